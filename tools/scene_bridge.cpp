/*
 * Moves a scene between its file form, a scene_doc, and the host's scene tree, in both directions.
 * doc_to_scene resets the scene with the root, fills each shape from its document while adding
 * sons through the scene, then sets the host fields and the pose tracks. scene_writer goes the
 * other way, writing JSON text straight into a byte_sink without recursion and keeping a path of
 * son indexes so any failure names the shape's pointer. save_scene_file writes through
 * write_file_atomically and scene_file_text produces a string.
 */
#include "tools/scene_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "host/limits.h"
#include "tools/json_pull.h"
#include "tools/pose_file.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// Pairs each document kind with the host's shape type code; reading looks up by kind, writing by
// code, through the same table.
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
    // A kind not in the table gives 0.
    for (const auto& e : type_codes)
        if (e.kind == k) return e.code;
    return 0;
}

bool is_surface_part(const vhost::node& n) {
    // A deformer part whose sons are all lines; such a part always has "surface_state" written,
    // even when false, while other parts have it only when true.
    if (n.part_kind_value() != part_deformer || n.sons().empty()) return false;
    for (const vhost::node* son : n.sons())
        if (son->type() != shape_line) return false;
    return true;
}

// ---- reading: the document into a scene -----------------------------------

void fill(vhost::node& n, shape_doc& s, vhost::scene& sc, const std::string& file, const std::string& at) {
    // Streams are moved out of the document, which is consumed. d is a reference into the node, so
    // the assignments below change the node itself.
    for (auto& st : s.streams) n.set_stream(st.id, st.owner, std::move(st.data));
    vhost::shape_data& d = n.data();
    switch (s.kind) {
        case shape_kind::part: {
            d.transformation = s.transformation;
            n.set_part_kind(s.part_kind);
            // set_part_kind runs first so is_joint judges the new kind; a joint block on a
            // non-joint part is refused with its pointer.
            if (s.joint && !n.is_joint())
                throw tool_error(file + ": " + at + "/joint: part_kind " + std::to_string(s.part_kind) +
                                 " is not a joint");
            if (s.joint) {
                d.joint_current = s.joint->current;
                d.joint_default = s.joint->default_value;
                // The four-number values are copied only when the document has them.
                if (s.joint->current4) std::copy(s.joint->current4->begin(), s.joint->current4->end(), d.joint4_current);
                if (s.joint->default4) std::copy(s.joint->default4->begin(), s.joint->default4->end(), d.joint4_default);
            }
            // An absent surface_state reads as false.
            d.surface_state = s.surface_state.value_or(false);
            for (size_t i = 0; i < s.sons.size(); ++i) {
                shape_doc& son = s.sons[i];
                const std::string son_at = at + "/sons/" + std::to_string(i);
                vhost::node* child = nullptr;
                try {
                    // add_shape's failures are rethrown with the son's place, for example
                    // "scene.json: /root/sons/2: ...". The son is then filled in turn, so
                    // recursion is as deep as the document's nesting.
                    child = sc.add_shape(type_code(son.kind), son.name, &n, son.handle);
                } catch (const std::exception& e) {
                    throw tool_error(file + ": " + son_at + ": " + e.what());
                }
                fill(*child, son, sc, file, son_at);
            }
            break;
        }
        case shape_kind::mesh:
            d.vertices = std::move(s.vertices);
            d.faces = std::move(s.faces);
            d.attributes = std::move(s.attributes);
            break;
        case shape_kind::line:
            // Cleared so the node ends up with exactly the document's points.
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
        // A sphere takes only its matrix; a disk adds the sweep fields of a line but has no
        // points.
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

// ---- writing: a scene as the file ------------------------------------------
//
// Layout, the same bytes as ever: objects one field a line, two spaces of
// indent a level; small objects of plain values (host, joint, stream) and
// lists of plain values on one line; lists of short lists (vertices, faces,
// handles) on one line when they hold at most 16 numbers, else one item a
// line. Indent stops growing past max_indent levels, so a deep scene's
// lines do not grow with its depth.

constexpr int max_indent = 64;

class scene_writer {
public:
    // file_ is held by reference and used only in failure messages; the caller's string must
    // outlive the writer.
    scene_writer(byte_sink& out, const std::string& file) : out_(out), file_(file) {}

    // Writes the header fields in a fixed order, then the shape tree, then the optional animation.
    void run(vhost::scene& s) {
        text("{\n  \"format\": \"vask-scene\",\n  \"version\": 1,\n  \"host\": {\"language\": ");
        text(s.japanese() ? "\"ja\"" : "\"en\"");
        text(", \"host_version\": ");
        whole(s.host_version());
        text(", \"length_unit\": ");
        whole(s.length_unit());
        text(", \"next_handle\": ");
        whole(s.next_handle());
        text("},\n  \"root\": ");
        // The tree without recursion: a stack of open parts and the next son of each.
        struct open_part {
            const vhost::node* part;
            size_t next;
            int level;
        };
        std::vector<open_part> open;
        // The root's object sits inside the top-level object, hence level 1. shape_head returns
        // true only for a part with sons, so only such parts are pushed.
        if (shape_head(*s.top(), 1)) open.push_back({s.top(), 0, 1});
        while (!open.empty()) {
            // top is not used after the push_back below, which may move the elements.
            open_part& top = open.back();
            const auto& sons = top.part->sons();
            if (top.next < sons.size()) {
                if (top.next > 0) text(",\n");
                // A son's object is two levels below its part: "sons" is at level + 1 and its
                // items one deeper. Root 1, son 3, grandson 5.
                indent(top.level + 2);
                const vhost::node* son = sons[top.next++];
                const int level = top.level + 2;
                // The index is pushed before shape_head so its failures name this son; it is
                // popped again at once when the son is finished, else when its list of sons
                // closes.
                path_.push_back(top.next - 1);
                if (shape_head(*son, level)) open.push_back({son, 0, level});
                else path_.pop_back();
            } else {
                // Closes the list of sons, then the part's object.
                close_list(top.level + 1);
                close_object(top.level);
                open.pop_back();
                // The root has no entry in path_, so it is empty when the root closes.
                if (!path_.empty()) path_.pop_back();
            }
        }
        // Pose tracks only where the scene has some: a scene without them
        // writes the same bytes as before there were any.
        if (s.animation()) {
            text(",\n  \"animation\": ");
            // With indent 2 the joint lines start at four spaces, inside the scene's object.
            write_pose_json(out_, *s.animation(), 2);
        }
        text("\n}\n");
    }

private:
    void text(std::string_view s) { out_.append(s); }
    void indent(int level) {
        // room reserves space in the sink and advance commits what was written. A shape at level
        // 100 still gets 128 spaces.
        const size_t n = static_cast<size_t>(std::min(level, max_indent)) * 2;
        char* p = out_.room(n);
        std::memset(p, ' ', n);
        out_.advance(p + n);
    }
    void whole(int64_t v) {
        // 24 bytes hold any int64_t: at most 19 digits and a sign.
        char* p = out_.room(24);
        out_.advance(std::to_chars(p, p + 24, v).ptr);
    }
    // False when v is not finite (nothing written).
    bool real(float v) {
        if (!std::isfinite(v)) return false;
        char* p = out_.room(32);
        out_.advance(float_chars(p, v));
        return true;
    }
    void boolean(bool b) { text(b ? "true" : "false"); }
    void key(int level, const char* name, bool first = false) {
        // first leaves out the comma that separates a field from the one before.
        if (!first) text(",\n");
        indent(level);
        out_.put('"');
        text(name);
        text("\": ");
    }
    void close_list(int level) {
        out_.put('\n');
        indent(level);
        out_.put(']');
    }
    void close_object(int level) {
        out_.put('\n');
        indent(level);
        out_.put('}');
    }

    // The place of a value of the shape being written.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        // path_ {2, 0} with where "/matrix" gives "/root/sons/2/sons/0/matrix".
        std::string at = "/root";
        for (size_t i : path_) at += "/sons/" + std::to_string(i);
        throw tool_error(file_ + ": cannot save " + at + where + ": " + what);
    }
    static std::string index(size_t i) { return "/" + std::to_string(i); }

    void string(const std::string& s, const char* field) {
        static constexpr char hex[] = "0123456789abcdef";
        out_.put('"');
        const auto* b = reinterpret_cast<const unsigned char*>(s.data());
        size_t i = 0;
        while (i < s.size()) {
            const unsigned char c = b[i];
            // Bytes from 0x80 up must begin a complete UTF-8 sequence; utf8_length gives its
            // length, 0 when invalid, and the sequence is copied unchanged.
            if (c >= 0x80) {
                const size_t len = utf8_length(b + i, s.size() - i);
                if (len == 0) fail(std::string("/") + field, "text is not valid UTF-8");
                text(std::string_view(s.data() + i, len));
                i += len;
                continue;
            }
            ++i;
            switch (c) {
                case '"': text("\\\""); break;
                case '\\': text("\\\\"); break;
                case '\b': text("\\b"); break;
                case '\f': text("\\f"); break;
                case '\n': text("\\n"); break;
                case '\r': text("\\r"); break;
                case '\t': text("\\t"); break;
                default:
                    if (c < 0x20) {
                        const char e[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                        text(std::string_view(e, 6));
                    } else {
                        out_.put(static_cast<char>(c));
                    }
            }
        }
        out_.put('"');
    }

    // Floats of a list, ", " between them; where names the list for a failure.
    void reals(const float* v, int n, const std::string& where) {
        out_.put('[');
        for (int i = 0; i < n; ++i) {
            if (i) text(", ");
            // The first value that is not finite fails with its index, for example "/matrix/5".
            if (!real(v[i])) fail(where + index(static_cast<size_t>(i)), "not a finite number");
        }
        out_.put(']');
    }
    void vector(vec3 v, const std::string& where) {
        const float f[3] = {v.x, v.y, v.z};
        reals(f, 3, where);
    }
    void matrix(const mat4& m, const std::string& where) { reals(m.m, 16, where); }

    // A list of short lists: on one line when it holds at most 16 numbers.
    template <class Item, class Size, class Write>
    void short_lists(const std::vector<Item>& items, Size size_of, Write write_item, int level) {
        if (items.empty()) return text("[]");
        // Counting stops once past 16, so a long list is classed after a few items. Five vertices
        // are 15 numbers and go on one line; six are 18 and go one a line.
        size_t numbers = 0;
        for (const auto& it : items) {
            numbers += size_of(it);
            if (numbers > 16) break;
        }
        const bool one_line = numbers <= 16;
        out_.put('[');
        if (!one_line) out_.put('\n');
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) text(one_line ? ", " : ",\n");
            // Items on their own lines sit one level below the list.
            if (!one_line) indent(level + 1);
            write_item(items[i], i);
        }
        if (!one_line) {
            out_.put('\n');
            indent(level);
        }
        out_.put(']');
    }

    // Writes the shape's object at level up to its sons; answers whether it
    // left a list of sons open (then the caller writes them and closes it).
    bool shape_head(const vhost::node& n, int level) {
        // Fields come in a fixed order: handle, type, name, streams when there are any, then the
        // fields of the type. A part with sons returns true with "sons": [ left open for the
        // caller; a part without sons writes [] and closes itself.
        const int in = level + 1;
        out_.put('{');
        out_.put('\n');
        key(in, "handle", true);
        whole(n.handle());
        key(in, "type");
        const char* type = nullptr;
        // Looks the code up in the same table that reading uses; a code not listed cannot be
        // written and fails.
        for (const auto& e : type_codes)
            if (e.code == n.type()) type = shape_kind_name(e.kind);
        if (!type) fail("", "shape type " + std::to_string(n.type()) + " has no place in a scene file");
        out_.put('"');
        text(type);
        out_.put('"');
        key(in, "name");
        string(n.name_utf8(), "name");
        const std::vector<int32_t> ids = n.stream_ids();
        if (!ids.empty()) {
            key(in, "streams");
            text("[\n");
            for (size_t i = 0; i < ids.size(); ++i) {
                if (i) text(",\n");
                indent(in + 1);
                stream(ids[i], n);
            }
            close_list(in);
        }
        const vhost::shape_data& d = n.data();
        switch (n.type()) {
            case shape_part: {
                key(in, "transformation");
                matrix(d.transformation, "/transformation");
                key(in, "part_kind");
                whole(n.part_kind_value());
                if (n.is_joint()) joint(n, in);
                // surface_state is written when true, or for a surface part even when false.
                if (d.surface_state || is_surface_part(n)) {
                    key(in, "surface_state");
                    boolean(d.surface_state);
                }
                key(in, "sons");
                if (n.sons().empty()) {
                    text("[]");
                    close_object(level);
                    return false;
                }
                text("[\n");
                return true;
            }
            case shape_polygon_mesh:
                key(in, "vertices");
                short_lists(
                    d.vertices, [](const vec3&) { return size_t{3}; },
                    [&](const vec3& v, size_t i) { vector(v, "/vertices" + index(i)); }, in);
                key(in, "faces");
                short_lists(
                    d.faces, [](const std::vector<int>& f) { return f.size(); },
                    [&](const std::vector<int>& f, size_t) {
                        out_.put('[');
                        for (size_t k = 0; k < f.size(); ++k) {
                            if (k) text(", ");
                            whole(f[k]);
                        }
                        out_.put(']');
                    },
                    in);
                mesh_attributes(d, in);
                break;
            case shape_line:
                key(in, "points");
                // An empty list stays on the field's line; each point is an object on its own
                // lines.
                if (d.points.empty()) {
                    text("[]");
                } else {
                    text("[\n");
                    for (size_t i = 0; i < d.points.size(); ++i) {
                        if (i) text(",\n");
                        indent(in + 1);
                        point(d.points[i], in + 1, "/points" + index(i));
                    }
                    close_list(in);
                }
                key(in, "closed");
                boolean(d.closed);
                sweep(d, in);
                break;
            case shape_sphere:
                key(in, "matrix");
                matrix(d.matrix, "/matrix");
                break;
            case shape_disk:
                key(in, "matrix");
                matrix(d.matrix, "/matrix");
                sweep(d, in);
                break;
            case shape_light:
                key(in, "position");
                vector(d.position, "/position");
                key(in, "direction");
                vector(d.direction, "/direction");
                break;
        }
        close_object(level);
        return false;
    }

    // The optional fields of a mesh, each written only when it holds
    // something, so a mesh without them is written as ever.
    void mesh_attributes(const vhost::shape_data& d, int in) {
        // Each optional field is written only when it holds something, in a fixed order; the
        // per-face lists come right after their shared lists.
        const vhost::mesh_attributes& a = d.attributes;
        if (!a.texcoords.empty()) {
            key(in, "texcoords");
            short_lists(
                a.texcoords, [](const std::array<float, 2>&) { return size_t{2}; },
                [&](const std::array<float, 2>& t, size_t i) { reals(t.data(), 2, "/texcoords" + index(i)); }, in);
        }
        corner_lists(d, a.corner_texcoords, "face_texcoords", in);
        if (!a.normals.empty()) {
            key(in, "normals");
            short_lists(
                a.normals, [](const vec3&) { return size_t{3}; },
                [&](const vec3& v, size_t i) { vector(v, "/normals" + index(i)); }, in);
        }
        corner_lists(d, a.corner_normals, "face_normals", in);
        if (!a.material_libraries.empty()) {
            key(in, "material_libraries");
            out_.put('[');
            for (size_t i = 0; i < a.material_libraries.size(); ++i) {
                if (i) text(", ");
                string(a.material_libraries[i], "material_libraries");
            }
            out_.put(']');
        }
        name_runs(a.materials, "materials", in);
        name_runs(a.groups, "groups", in);
        name_runs(a.objects, "objects", in);
        if (!a.smoothing.empty()) {
            key(in, "smoothing");
            short_lists(
                a.smoothing, [](const vhost::smoothing_run&) { return size_t{2}; },
                [&](const vhost::smoothing_run& r, size_t) {
                    out_.put('[');
                    whole(r.first_face);
                    text(", ");
                    whole(r.group);
                    out_.put(']');
                },
                in);
        }
    }
    // One list a face, as the faces are written; a face without is [].
    void corner_lists(const vhost::shape_data& d, const std::vector<int32_t>& corners, const char* field, int in) {
        // corners is flat, one entry per corner of each face in face order, and at walks through
        // it. A face whose first entry is negative is written [] but still advances at by its
        // size: faces of 3 and 4 corners start at 0 and 3, and at ends at 7.
        if (corners.empty()) return;
        key(in, field);
        size_t at = 0;
        // The layout is decided by the faces' sizes, so these lists break into lines exactly as
        // "faces" does.
        short_lists(
            d.faces, [](const std::vector<int>& f) { return f.size(); },
            [&](const std::vector<int>& f, size_t) {
                out_.put('[');
                if (corners[at] >= 0)
                    for (size_t k = 0; k < f.size(); ++k) {
                        if (k) text(", ");
                        whole(corners[at + k]);
                    }
                out_.put(']');
                at += f.size();
            },
            in);
    }
    void name_runs(const std::vector<vhost::face_run>& runs, const char* field, int in) {
        if (runs.empty()) return;
        key(in, field);
        short_lists(
            runs, [](const vhost::face_run&) { return size_t{2}; },
            [&](const vhost::face_run& r, size_t) {
                out_.put('[');
                whole(r.first_face);
                text(", ");
                string(r.name, field);
                out_.put(']');
            },
            in);
    }

    void stream(int32_t id, const vhost::node& n) {
        static constexpr char digits[] = "0123456789abcdef";
        // Writes the 32-bit pattern as eight hex digits, highest nibble first: 255 gives
        // "0x000000ff" and -1 gives "0xffffffff".
        const auto hex32 = [&](int32_t v) {
            const auto u = static_cast<uint32_t>(v);
            char b[12] = {'"', '0', 'x'};
            for (int i = 0; i < 8; ++i) b[3 + i] = digits[(u >> (28 - 4 * i)) & 15];
            b[11] = '"';
            text(std::string_view(b, 12));
        };
        text("{\"id\": ");
        hex32(id);
        text(", \"owner\": ");
        // A missing owner is written as 0 and missing bytes as an empty data string.
        hex32(n.stream_owner(id).value_or(0));
        text(", \"data\": \"");
        // Each byte becomes two lowercase hex digits.
        for (uint8_t byte : n.stream_bytes(id).value_or(std::vector<uint8_t>{})) {
            out_.put(digits[byte >> 4]);
            out_.put(digits[byte & 15]);
        }
        text("\"}");
    }

    void joint(const vhost::node& n, int in) {
        const vhost::shape_data& d = n.data();
        key(in, "joint");
        // Joint kinds other than part_joint4 get {current, default} on one line; part_joint4 gets
        // an object of four fields over several lines.
        if (n.part_kind_value() != part_joint4) {
            text("{\"current\": ");
            if (!real(d.joint_current)) fail("/joint/current", "not a finite number");
            text(", \"default\": ");
            if (!real(d.joint_default)) fail("/joint/default", "not a finite number");
            out_.put('}');
            return;
        }
        text("{\n");
        key(in + 1, "current", true);
        if (!real(d.joint_current)) fail("/joint/current", "not a finite number");
        key(in + 1, "default");
        if (!real(d.joint_default)) fail("/joint/default", "not a finite number");
        key(in + 1, "current4");
        reals(d.joint4_current, 4, "/joint/current4");
        key(in + 1, "default4");
        reals(d.joint4_default, 4, "/joint/default4");
        close_object(in);
    }

    void point(const vhost::control_point& p, int level, const std::string& where) {
        text("{\n");
        // A point is its anchor, four handles, four has_handle flags and two pair flags, each
        // field on its own line.
        key(level + 1, "anchor", true);
        vector(p.anchor, where + "/anchor");
        key(level + 1, "handles");
        out_.put('[');
        for (int k = 0; k < 4; ++k) {
            if (k) text(", ");
            vector(p.handles[k], where + "/handles" + index(static_cast<size_t>(k)));
        }
        out_.put(']');
        key(level + 1, "has_handle");
        out_.put('[');
        for (int k = 0; k < 4; ++k) {
            if (k) text(", ");
            boolean(p.has_handle[k]);
        }
        out_.put(']');
        key(level + 1, "pair_flags");
        out_.put('[');
        boolean(p.pair_flags[0]);
        text(", ");
        boolean(p.pair_flags[1]);
        out_.put(']');
        close_object(level);
    }

    void sweep(const vhost::shape_data& d, int in) {
        // Shared by lines and disks: extrusion, revolved and revolution_axis.
        key(in, "extrusion");
        vector(d.extrusion, "/extrusion");
        key(in, "revolved");
        boolean(d.revolved);
        key(in, "revolution_axis");
        matrix(d.revolution_axis, "/revolution_axis");
    }

    byte_sink& out_;
    const std::string& file_;
    std::vector<size_t> path_;  // son indexes from the top to the shape being written
};

}  // namespace

// The document is taken by value so its vectors can be moved into the nodes. The root is created
// by reset, then the whole tree is filled, and next_handle is set only after every shape has been
// added.
void doc_to_scene(scene_doc doc, vhost::scene& s, const std::string& file) {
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
    // Any language but "ja" is stored as not Japanese.
    s.set_japanese(doc.language == "ja");
    s.set_host_version(doc.host_version);
    s.set_length_unit(doc.length_unit);
    s.set_animation(std::move(doc.animation));
}

std::unique_ptr<vhost::scene> load_scene_file(const std::string& file) {
    auto s = std::make_unique<vhost::scene>();
    doc_to_scene(read_scene_file(file), *s, file);
    return s;
}

void write_scene(vhost::scene& s, byte_sink& out, const std::string& file) {
    // Writes into out without any file handling; file only names the place in messages.
    scene_writer(out, file).run(s);
}

void save_scene_file(vhost::scene& s, const std::string& file) {
    // A tool_error from the writer leaves the callback and so ends the save.
    write_file_atomically(file, [&](byte_sink& out) { write_scene(s, out, file); });
}

std::string scene_file_text(vhost::scene& s, const std::string& file) {
    return produce_text([&](byte_sink& out) { write_scene(s, out, file); });
}

}  // namespace vask::tool
