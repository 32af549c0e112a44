/*
 * Turns the scene into frames for the page: a 4-byte length, a JSON head padded with spaces, then
 * 4-aligned binary sections that the head points into by byte offset. frame_encoder keeps state
 * between calls: the frame counter, the last tree text sent and, for each mesh, the vertices and
 * counts it last sent. That lets later frames carry the tree only when it changed, and a mesh only
 * as the vertices that moved. encode with full set drops that state, so the next frame carries the
 * tree and every mesh whole.
 */
#include "tools/studio_frame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

namespace vask::tool {

namespace {

using nlohmann::json;

// Maps a shape type to the name the page uses; any type not listed here becomes "other".
const char* type_name(int32_t type) {
    switch (type) {
        case shape_part: return "part";
        case shape_light: return "light";
        case shape_line: return "line";
        case shape_sphere: return "sphere";
        case shape_disk: return "disk";
        case shape_polygon_mesh: return "mesh";
        default: return "other";
    }
}

// A target is a custom-joint or slider part that owns a linked-part stream; its first son's
// subtree is drawn as ghost.
bool is_target(const vhost::node& n) {
    return n.is_part() &&
           (n.part_kind_value() == part_custom_joint || n.part_kind_value() == part_slider) &&
           n.stream_owner(ids::linked_part_key).has_value();
}

// Binary sections of a frame, each aligned to 4 bytes.
class blob {
public:
    // Appends count elements, then pads the buffer to a multiple of 4 bytes, and returns the byte
    // offset where they begin. For example, three uint16_t at offset 0 fill 6 bytes, the buffer
    // grows to 8, the call returns 0 and the next add starts at 8.
    template <class T>
    size_t add(const T* data, size_t count) {
        const size_t at = bytes_.size();
        bytes_.resize(at + count * sizeof(T));
        if (count) std::memcpy(bytes_.data() + at, data, count * sizeof(T));
        bytes_.resize((bytes_.size() + 3) & ~size_t{3});
        return at;
    }
    const std::string& bytes() const { return bytes_; }

private:
    // A std::string used as a plain byte buffer; it is the frame's binary part as is.
    std::string bytes_;
};

// Line segments in world coordinates, as pairs of points.
class segments {
public:
    // Fewer than two points draw nothing; the closing segment needs more than two, since with two
    // it would retrace the only segment.
    void polyline(const std::vector<vec3>& pts, bool closed, const mat4& frame) {
        const size_t n = pts.size();
        if (n < 2) return;
        for (size_t i = 0; i + 1 < n; ++i) segment(pts[i], pts[i + 1], frame);
        if (closed && n > 2) segment(pts[n - 1], pts[0], frame);
    }
    // The unit circle in the plane of rows i and j of m (placed in world).
    void circle(const mat4& m, int i, int j) {
        // Each circle is a 40-sided polygon: it places cos in axis i and sin in axis j for each
        // step and hands the points to polyline, closed.
        constexpr int steps = 40;
        std::vector<vec3> pts;
        for (int k = 0; k < steps; ++k) {
            const double a = 2.0 * 3.14159265358979323846 * k / steps;
            vec3 p;
            float* axes[3] = {&p.x, &p.y, &p.z};
            *axes[i] = static_cast<float>(std::cos(a));
            *axes[j] = static_cast<float>(std::sin(a));
            pts.push_back(p);
        }
        polyline(pts, true, m);
    }
    // A sphere is outlined by three circles, in the xy, yz and zx planes of m.
    void sphere(const mat4& m) {
        circle(m, 0, 1);
        circle(m, 1, 2);
        circle(m, 2, 0);
    }
    // Draws three segments of length 2r through p, one along each local axis, by setting the a-th
    // component of d to r.
    void cross(vec3 p, float r, const mat4& frame) {
        for (int a = 0; a < 3; ++a) {
            vec3 d;
            (&d.x)[a] = r;
            segment(vask::vec3_sub(p, d), vask::vec3_add(p, d), frame);
        }
    }
    const std::vector<float>& values() const { return v_; }
    // Which shape drew which floats: [handle, first float, float count]...
    void owner(int32_t handle) {
        // Repeated calls for the same handle extend one range; a new handle first closes the
        // previous range's count.
        if (!ranges_.empty() && ranges_.back()[0] == handle) return;
        close_range();
        // The range starts at the current float count with count 0 until close_range fills it in.
        ranges_.push_back({handle, static_cast<int64_t>(v_.size()), 0});
    }
    // Shapes that drew nothing (count 0) are left out. For example, owner(5) followed by two
    // segments gives [5, 0, 12].
    json ranges() {
        close_range();
        json a = json::array();
        for (const auto& r : ranges_)
            if (r[2] > 0) a.push_back({r[0], r[1], r[2]});
        return a;
    }

private:
    void close_range() {
        // The count is the floats added since the range's start.
        if (!ranges_.empty()) ranges_.back()[2] = static_cast<int64_t>(v_.size()) - ranges_.back()[1];
    }
    std::vector<std::array<int64_t, 3>> ranges_;
    // Both ends go to world coordinates through frame, and each kept segment adds six floats.
    void segment(vec3 a, vec3 b, const mat4& frame) {
        const vec3 wa = transform_point(a, frame), wb = transform_point(b, frame);
        if (!std::isfinite(wa.x) || !std::isfinite(wa.y) || !std::isfinite(wa.z) ||
            !std::isfinite(wb.x) || !std::isfinite(wb.y) || !std::isfinite(wb.z))
            return;  // a point that is not finite is left out
        v_.insert(v_.end(), {wa.x, wa.y, wa.z, wb.x, wb.y, wb.z});
    }
    std::vector<float> v_;
};

// Sends the 16 floats in stored order; entries that are not finite become 0, so the JSON holds
// only numbers.
json matrix_json(const mat4& m) {
    json a = json::array();
    for (float v : m.m) a.push_back(std::isfinite(v) ? v : 0.0f);
    return a;
}

// Lines draw their anchor points, spheres and disks draw with their own matrix combined with the
// node's frame, and lights draw a cross of radius 0.2 at their position. Other types add nothing.
void outline(const vhost::node& n, segments& out) {
    const mat4 frame = n.local_frame();
    const vhost::shape_data& d = n.data();
    switch (n.type()) {
        case shape_line: {
            std::vector<vec3> pts;
            for (const auto& p : d.points) pts.push_back(p.anchor);
            out.polyline(pts, d.closed, frame);
            break;
        }
        case shape_sphere: out.sphere(mat4_mul(d.matrix, frame)); break;
        case shape_disk: out.circle(mat4_mul(d.matrix, frame), 0, 1); break;
        case shape_light: out.cross(d.position, 0.2f, frame); break;
        default: break;
    }
}

// Fans over each face; indices outside the mesh are left out. Index is
// uint16_t for meshes of up to 65,536 vertices (half the bytes), else uint32_t.
template <class Index>
std::vector<Index> triangles(const vhost::shape_data& d) {
    // A face of k vertices gives k−2 triangles that share its first vertex; the quad [0,1,2,3]
    // gives (0,1,2) and (0,2,3). Faces with fewer than three indices give none, and a triangle
    // with any index out of range is dropped whole.
    std::vector<Index> t;
    const size_t n = d.vertices.size();
    auto ok = [n](int i) { return i >= 0 && static_cast<size_t>(i) < n; };
    for (const auto& f : d.faces)
        for (size_t k = 1; k + 1 < f.size(); ++k)
            if (ok(f[0]) && ok(f[k]) && ok(f[k + 1]))
                t.insert(t.end(), {Index(f[0]), Index(f[k]), Index(f[k + 1])});
    return t;
}

}  // namespace

// The first matching check wins, so the order decides the role. Shapes that are not parts get "".
std::string shape_role(const vhost::node& n) {
    if (!n.is_part()) return "";
    if (n.stream_owner(ids::part_record)) return "vask";
    // The first four bytes of the deformer record are read big-endian as flags, and muscle wins
    // over sphere, which wins over line. A record shorter than four bytes falls through to the
    // checks below.
    if (auto rec = n.stream_bytes(ids::deformer_record); rec && rec->size() >= 4) {
        const uint32_t flags = (uint32_t((*rec)[0]) << 24) | (uint32_t((*rec)[1]) << 16) |
                               (uint32_t((*rec)[2]) << 8) | (*rec)[3];
        if (flags & 0x1000) return "muscle";
        if (flags & 0x2000) return "sphere";
        if (flags & 0x4000) return "line";
        return "deformer";
    }
    if (n.stream_owner(ids::tendon_record)) return "tendon";
    if (is_target(n)) return "target";
    if (n.stream_owner(ids::group_key)) return "group";
    if (n.is_joint()) return "joint";
    return "";
}

std::string frame_encoder::tree_json(const vhost::scene& s, const std::string& file) {
    json nodes = json::array();
    // Shapes under the first son of a [TARGET] are the untouched reference.
    std::unordered_map<int32_t, bool> ghost;
    for (const vhost::node* n : s.all_nodes()) {
        const vhost::node* p = n->parent_node();
        // A node is ghost when its parent is ghost or it is a target's first son. A parent not yet
        // visited counts as not ghost, because operator[] inserts false.
        const bool g = p && (ghost[p->handle()] || (is_target(*p) && !p->sons().empty() && p->sons()[0] == n));
        ghost[n->handle()] = g;
        int depth = 0;
        // depth counts the ancestors, so a node without a parent has depth 0.
        for (const vhost::node* q = p; q; q = q->parent_node()) ++depth;
        json j = {{"h", n->handle()},
                  {"parent", p ? p->handle() : 0},
                  {"depth", depth},
                  {"name", n->name_utf8()},
                  {"type", type_name(n->type())},
                  {"kind", n->part_kind_value()},
                  {"role", shape_role(*n)},
                  {"ghost", g}};
        if (n->is_joint()) {
            const int32_t k = n->part_kind_value();
            // Any joint kind other than slider, rotation or custom is sent as "four".
            j["joint"] = k == part_slider                   ? "slider"
                         : k == vhost::part_rotation_joint ? "rotation"
                         : k == part_custom_joint           ? "custom"
                                                            : "four";
            j["default"] = n->data().joint_default;
        }
        if (n->type() == shape_polygon_mesh) j["vertices"] = n->data().vertices.size();
        nodes.push_back(std::move(j));
    }
    json sel = json::array();
    for (const vhost::node* n : s.selection()) sel.push_back(n->handle());
    json tree = {{"language", s.japanese() ? "ja" : "en"}, {"file", file}, {"selection", sel},
                 {"nodes", nodes}};
    return tree.dump();
}

// Each call numbers its frame one higher. The result text, when not empty, must be JSON text,
// since it is parsed into the head.
std::string frame_encoder::encode(const vhost::scene& s, bool full, const std::string& file,
                                  const std::string& result) {
    if (full) {
        meshes_.clear();
        last_tree_.clear();
    }
    blob data;
    json head = {{"frame", ++frame_number_}};
    if (!result.empty()) head["result"] = json::parse(result);
    std::string tree = tree_json(s, file);
    // The tree goes out only when its text differs from the last one sent; after a full reset it
    // always goes out.
    if (tree != last_tree_) {
        head["tree"] = json::parse(tree);
        last_tree_ = std::move(tree);
    }

    json places = json::object();
    json meshes = json::array();
    // Whole meshes of this frame: a copy has its reference's faces, which
    // then travel once.
    std::vector<const vhost::node*> sent_whole;
    segments shape_lines, ghost_lines;
    std::unordered_map<int32_t, bool> ghost;
    std::unordered_map<int32_t, bool> seen;
    for (const vhost::node* n : s.all_nodes()) {
        const vhost::node* p = n->parent_node();
        const bool g = p && (ghost[p->handle()] || (is_target(*p) && !p->sons().empty() && p->sons()[0] == n));
        ghost[n->handle()] = g;
        const mat4 frame = n->local_frame();
        json place = {{"frame", matrix_json(frame)}};
        if (n->is_part()) {
            place["world"] = matrix_json(mat4_mul(n->data().transformation, frame));
            if (n->is_joint()) place["value"] = n->data().joint_current;
        }
        places[std::to_string(n->handle())] = std::move(place);
        (g ? ghost_lines : shape_lines).owner(n->handle());
        outline(*n, g ? ghost_lines : shape_lines);
        if (n->type() != shape_polygon_mesh) continue;

        // Marked seen before the unchanged-stamp skip below, so a skipped mesh is not listed as
        // removed.
        seen[n->handle()] = true;
        const vhost::shape_data& d = n->data();
        mesh_state& st = meshes_[n->handle()];
        // A mesh goes whole when its vertex count or face count changed, or when no stamp is
        // stored yet (0). Faces are compared by count only, so edited faces that keep the same
        // count do not resend triangles.
        const bool whole = st.vertices.size() != d.vertices.size() || st.faces != d.faces.size() ||
                           st.stamp == 0;
        if (!whole && st.stamp == n->stamp()) continue;
        json m = {{"h", n->handle()}, {"count", d.vertices.size()}};
        if (whole) {
            m["positions"] = data.add(reinterpret_cast<const float*>(d.vertices.data()), d.vertices.size() * 3);
            // A mesh already sent whole in this frame, with as many vertices and identical faces,
            // lends its triangle offsets. That twin is always in meshes, because whole meshes are
            // always added.
            const auto same = std::find_if(sent_whole.begin(), sent_whole.end(), [&](const vhost::node* o) {
                return o->data().vertices.size() == d.vertices.size() && o->data().faces == d.faces;
            });
            if (same != sent_whole.end()) {
                const json& twin = *std::find_if(meshes.begin(), meshes.end(),
                                                 [&](const json& e) { return e["h"] == (*same)->handle(); });
                for (const char* key : {"triangles", "triangle_count", "index_bytes"}) m[key] = twin[key];
            } else if (d.vertices.size() <= 65536) {
                const std::vector<uint16_t> tris = triangles<uint16_t>(d);
                m["triangles"] = data.add(tris.data(), tris.size());
                m["triangle_count"] = tris.size() / 3;
                m["index_bytes"] = 2;
            } else {
                const std::vector<uint32_t> tris = triangles<uint32_t>(d);
                m["triangles"] = data.add(tris.data(), tris.size());
                m["triangle_count"] = tris.size() / 3;
                m["index_bytes"] = 4;
            }
            sent_whole.push_back(n);
        } else {
            // A delta compares each vertex byte for byte with the stored copy. If vertices 3 and 7
            // changed, moved is 2, the indices section is [3,7] and the positions section holds
            // six floats.
            std::vector<uint32_t> moved;
            std::vector<float> pos;
            for (size_t i = 0; i < d.vertices.size(); ++i) {
                const vec3& a = d.vertices[i];
                const vec3& b = st.vertices[i];
                if (std::memcmp(&a, &b, sizeof(vec3)) == 0) continue;
                moved.push_back(static_cast<uint32_t>(i));
                pos.insert(pos.end(), {a.x, a.y, a.z});
            }
            if (!moved.empty()) {
                m["moved"] = moved.size();
                m["indices"] = data.add(moved.data(), moved.size());
                m["positions"] = data.add(pos.data(), pos.size());
            }
        }
        // The stored state takes this frame's vertices and counts on both paths, so the next delta
        // compares against what was just sent.
        st.stamp = n->stamp();
        st.faces = d.faces.size();
        st.vertices = d.vertices;
        // A delta in which the stamp changed but no vertex moved is not sent.
        if (whole || m.contains("moved")) meshes.push_back(std::move(m));
    }
    json removed = json::array();
    // Cached meshes not seen in this frame are listed in removed and forgotten; after a full reset
    // the list is empty.
    for (auto it = meshes_.begin(); it != meshes_.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        removed.push_back(it->first);
        it = meshes_.erase(it);
    }

    segments wire;
    // Script drawing: a handle with no node uses the identity frame, and a call that is not
    // "sphere" is drawn as a polyline.
    for (const vhost::draw_call& c : s.drawing()) {
        const vhost::node* n = s.by_handle(c.shape);
        const mat4 frame = n ? n->local_frame() : identity_matrix;
        wire.owner(c.shape);
        if (c.call == "sphere") wire.sphere(mat4_mul(c.matrix, frame));
        else wire.polyline(c.points, c.closed, frame);
    }
    // Each section adds its floats to the blob and gives their byte offset, float count and
    // per-shape ranges. They go in after the mesh data, in the order wire, lines, ghost lines.
    auto section = [&](segments& seg) {
        return json{{"offset", data.add(seg.values().data(), seg.values().size())},
                    {"floats", seg.values().size()},
                    {"shapes", seg.ranges()}};
    };
    head["places"] = std::move(places);
    head["meshes"] = std::move(meshes);
    head["removed"] = std::move(removed);
    head["wireframe"] = section(wire);
    head["lines"] = section(shape_lines);
    head["ghost_lines"] = section(ghost_lines);

    std::string text = head.dump();
    // The head is padded with spaces so that 4 plus its length is a multiple of 4. A 10-byte head
    // becomes 12, and the binary part starts at byte 16.
    text.resize((text.size() + 4 + 3) / 4 * 4 - 4, ' ');  // binary part starts 4-aligned
    const uint32_t len = static_cast<uint32_t>(text.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &len, 4);  // little-endian, as the page reads it
    out += text;
    out += data.bytes();
    return out;
}

}  // namespace vask::tool
