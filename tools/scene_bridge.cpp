#include "tools/scene_bridge.h"

#include <utility>

#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

struct type_entry {
    shape_kind kind;
    int32_t code;
};
constexpr type_entry type_codes[] = {
    {shape_kind::part, shape_part},     {shape_kind::light, shape_light},
    {shape_kind::line, shape_line},     {shape_kind::sphere, shape_sphere},
    {shape_kind::disk, shape_disk},     {shape_kind::mesh, shape_polygon_mesh},
};

int32_t type_code(shape_kind k) {
    for (const auto& e : type_codes)
        if (e.kind == k) return e.code;
    return 0;
}

shape_kind kind_of(int32_t code) {
    for (const auto& e : type_codes)
        if (e.code == code) return e.kind;
    throw tool_error("shape type " + std::to_string(code) + " has no place in a scene file");
}

bool is_surface_part(const vhost::node& n) {
    if (n.part_kind_value() != part_deformer || n.sons().empty()) return false;
    for (const vhost::node* son : n.sons())
        if (son->type() != shape_line) return false;
    return true;
}

shape_doc shape_of(vhost::node& n) {
    shape_doc s;
    s.handle = n.handle();
    s.kind = kind_of(n.type());
    s.name = n.name_utf8();
    for (int32_t id : n.stream_ids())
        s.streams.push_back({id, n.stream_owner(id).value_or(0), n.stream_bytes(id).value_or(std::vector<uint8_t>{})});
    const vhost::shape_data& d = std::as_const(n).data();
    switch (s.kind) {
        case shape_kind::part:
            s.transformation = d.transformation;
            s.part_kind = n.part_kind_value();
            if (n.is_joint()) {
                joint_doc j{d.joint_current, d.joint_default, std::nullopt, std::nullopt};
                if (n.part_kind_value() == part_joint4) {
                    j.current4 = std::array<float, 4>{};
                    j.default4 = std::array<float, 4>{};
                    std::copy(d.joint4_current, d.joint4_current + 4, j.current4->begin());
                    std::copy(d.joint4_default, d.joint4_default + 4, j.default4->begin());
                }
                s.joint = j;
            }
            if (d.surface_state || is_surface_part(n)) s.surface_state = d.surface_state;
            for (vhost::node* son : n.sons()) s.sons.push_back(shape_of(*son));
            break;
        case shape_kind::mesh:
            s.vertices = d.vertices;
            s.faces.reserve(d.faces.size());
            for (const auto& f : d.faces) s.faces.emplace_back(f.begin(), f.end());
            break;
        case shape_kind::line:
            for (const auto& p : d.points) {
                control_point_doc c;
                c.anchor = p.anchor;
                for (int k = 0; k < 4; ++k) {
                    c.handles[k] = p.handles[k];
                    c.has_handle[k] = p.has_handle[k];
                }
                c.pair_flags = {p.pair_flags[0], p.pair_flags[1]};
                s.points.push_back(c);
            }
            s.closed = d.closed;
            s.extrusion = d.extrusion;
            s.revolved = d.revolved;
            s.revolution_axis = d.revolution_axis;
            break;
        case shape_kind::sphere: s.matrix = d.matrix; break;
        case shape_kind::disk:
            s.matrix = d.matrix;
            s.extrusion = d.extrusion;
            s.revolved = d.revolved;
            s.revolution_axis = d.revolution_axis;
            break;
        case shape_kind::light:
            s.position = d.position;
            s.direction = d.direction;
            break;
    }
    return s;
}

void fill(vhost::node& n, const shape_doc& s, vhost::scene& sc, const std::string& file,
          const std::string& at) {
    for (const auto& st : s.streams) n.set_stream(st.id, st.owner, st.data);
    vhost::shape_data& d = n.data();
    switch (s.kind) {
        case shape_kind::part: {
            d.transformation = s.transformation;
            n.set_part_kind(s.part_kind);
            if (s.joint && !n.is_joint())
                throw tool_error(file + ": " + at + "/joint: part_kind " + std::to_string(s.part_kind) +
                                 " is not a joint");
            if (s.joint) {
                d.joint_current = s.joint->current;
                d.joint_default = s.joint->default_value;
                if (s.joint->current4) std::copy(s.joint->current4->begin(), s.joint->current4->end(), d.joint4_current);
                if (s.joint->default4) std::copy(s.joint->default4->begin(), s.joint->default4->end(), d.joint4_default);
            }
            d.surface_state = s.surface_state.value_or(false);
            for (size_t i = 0; i < s.sons.size(); ++i) {
                const shape_doc& son = s.sons[i];
                const std::string son_at = at + "/sons/" + std::to_string(i);
                vhost::node* child = nullptr;
                try {
                    child = sc.add_shape(type_code(son.kind), son.name, &n, son.handle);
                } catch (const std::exception& e) {
                    throw tool_error(file + ": " + son_at + ": " + e.what());
                }
                fill(*child, son, sc, file, son_at);
            }
            break;
        }
        case shape_kind::mesh:
            d.vertices = s.vertices;
            d.faces.clear();
            d.faces.reserve(s.faces.size());
            for (const auto& f : s.faces) d.faces.emplace_back(f.begin(), f.end());
            break;
        case shape_kind::line:
            d.points.clear();
            for (const auto& c : s.points) {
                vhost::control_point p;
                p.anchor = c.anchor;
                for (int k = 0; k < 4; ++k) {
                    p.handles[k] = c.handles[k];
                    p.has_handle[k] = c.has_handle[k];
                }
                p.pair_flags[0] = c.pair_flags[0];
                p.pair_flags[1] = c.pair_flags[1];
                d.points.push_back(p);
            }
            d.closed = s.closed;
            d.extrusion = s.extrusion;
            d.revolved = s.revolved;
            d.revolution_axis = s.revolution_axis;
            break;
        case shape_kind::sphere: d.matrix = s.matrix; break;
        case shape_kind::disk:
            d.matrix = s.matrix;
            d.extrusion = s.extrusion;
            d.revolved = s.revolved;
            d.revolution_axis = s.revolution_axis;
            break;
        case shape_kind::light:
            d.position = s.position;
            d.direction = s.direction;
            break;
    }
}

}  // namespace

scene_doc scene_to_doc(vhost::scene& s) {
    scene_doc doc;
    doc.language = s.japanese() ? "ja" : "en";
    doc.host_version = s.host_version();
    doc.length_unit = s.length_unit();
    doc.next_handle = s.next_handle();
    doc.root = shape_of(*s.top());
    return doc;
}

void doc_to_scene(const scene_doc& doc, vhost::scene& s, const std::string& file) {
    try {
        s.reset(doc.root.handle, doc.root.name);
    } catch (const std::exception& e) {
        throw tool_error(file + ": /root: " + e.what());
    }
    fill(*s.top(), doc.root, s, file, "/root");
    try {
        s.set_next_handle(doc.next_handle);
    } catch (const std::exception& e) {
        throw tool_error(file + ": /host/next_handle: " + e.what());
    }
    s.set_japanese(doc.language == "ja");
    s.set_host_version(doc.host_version);
    s.set_length_unit(doc.length_unit);
}

std::unique_ptr<vhost::scene> load_scene_file(const std::string& file) {
    const scene_doc doc = parse_scene_json(read_whole_file(file), file);
    auto s = std::make_unique<vhost::scene>();
    doc_to_scene(doc, *s, file);
    return s;
}

void save_scene_file(vhost::scene& s, const std::string& file) {
    scene_doc doc;
    try {
        doc = scene_to_doc(s);
    } catch (const tool_error& e) {
        throw tool_error(file + ": cannot save: " + e.what());
    }
    write_file_atomically(file, write_scene_json(doc, file));
}

}  // namespace vask::tool
