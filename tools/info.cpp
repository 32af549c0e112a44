#include <algorithm>
#include <cstdio>

#include "engine/geometry.h"

#include "tools/cli.h"
#include "tools/info_records.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"

namespace vask::tool {

namespace {

std::string hex32(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return std::string(buf) == "-0" ? "0" : buf;
}

std::string point_text(const double (&p)[3]) {
    return "(" + number_text(p[0]) + ", " + number_text(p[1]) + ", " + number_text(p[2]) + ")";
}

// Where a mesh lies in the scene's frame (the frame of tool points and of a
// top-level shape's coordinates): its box, its size and the mean of its
// vertices, to place a rig on a mesh made elsewhere.
std::string mesh_bounds_text(const vhost::node& n, size_t indent) {
    const std::vector<vec3>& vertices = n.data().vertices;
    const std::string pad(indent, ' ');
    if (vertices.empty()) return pad + "no vertices\n";
    const mat4 frame = n.local_frame();
    double low[3], high[3], sum[3] = {0, 0, 0};
    for (size_t i = 0; i < vertices.size(); ++i) {
        const vec3 w = transform_point(vertices[i], frame);
        const double c[3] = {w.x, w.y, w.z};
        for (int k = 0; k < 3; ++k) {
            low[k] = i == 0 ? c[k] : std::min(low[k], c[k]);
            high[k] = i == 0 ? c[k] : std::max(high[k], c[k]);
            sum[k] += c[k];
        }
    }
    double size[3], centroid[3];
    for (int k = 0; k < 3; ++k) {
        size[k] = high[k] - low[k];
        centroid[k] = sum[k] / static_cast<double>(vertices.size());
    }
    return pad + "box " + point_text(low) + " to " + point_text(high) + ", size " + point_text(size) + "\n" + pad +
           "centroid " + point_text(centroid) + " (the mean of its " + std::to_string(vertices.size()) +
           " vertices)\n";
}

}  // namespace

// One line a shape: "@HANDLE TYPE [kind K] "NAME" ID:SIZE ...", in scene order,
// and with records what shape_records_text tells below it.
std::string scene_tree_text(const vhost::scene& s, bool records, bool bounds) {
    std::string out;
    std::vector<std::pair<const vhost::node*, size_t>> stack{{s.top(), 0}};
    while (!stack.empty()) {
        const auto [n, depth] = stack.back();
        stack.pop_back();
        out.append(depth * 2, ' ');
        out += "@" + std::to_string(n->handle()) + " " + type_word(n->type());
        if (n->is_part()) out += " kind " + std::to_string(n->part_kind_value());
        out += " \"" + n->name_utf8() + "\"";
        for (int32_t id : n->stream_ids())
            out += " " + hex32(id) + ":" + std::to_string(n->stream_bytes(id).value_or(std::vector<uint8_t>{}).size());
        out += '\n';
        if (bounds && n->type() == shape_polygon_mesh) out += mesh_bounds_text(*n, depth * 2 + 4);
        if (records) out += shape_records_text(s, *n, depth * 2 + 4);
        for (auto it = n->sons().rbegin(); it != n->sons().rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return out;
}

// The host checks what the document check cannot (as for load); the meshes
// stay empty unless their bounds are asked for.
std::string scene_file_outline(const std::string& file, bool records, bool bounds) {
    vhost::scene s;
    doc_to_scene(read_scene_file(file, bounds), s, file);
    return scene_tree_text(s, records, bounds);
}

const char* type_word(int32_t type) {
    switch (type) {
        case shape_part: return "part";
        case shape_light: return "light";
        case shape_line: return "line";
        case shape_sphere: return "sphere";
        case shape_disk: return "disk";
        case shape_polygon_mesh: return "mesh";
        default: return "unknown";
    }
}

}  // namespace vask::tool
