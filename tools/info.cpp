#include <cstdio>

#include "tools/cli.h"
#include "tools/info_records.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"

namespace vask::tool {

namespace {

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

std::string hex32(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}

}  // namespace

// One line a shape: "@HANDLE TYPE [kind K] "NAME" ID:SIZE ...", in scene order,
// and with records what shape_records_text tells below it.
std::string scene_tree_text(const vhost::scene& s, bool records) {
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
        if (records) out += shape_records_text(s, *n, depth * 2 + 4);
        for (auto it = n->sons().rbegin(); it != n->sons().rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    return out;
}

// The host checks what the document check cannot (as for load); the meshes
// stay empty.
std::string scene_file_outline(const std::string& file, bool records) {
    vhost::scene s;
    doc_to_scene(read_scene_file(file, false), s, file);
    return scene_tree_text(s, records);
}

}  // namespace vask::tool
