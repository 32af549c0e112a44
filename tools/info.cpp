#include <cstdio>

#include "tools/cli.h"
#include "tools/info_records.h"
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

void tree_lines(const vhost::scene& s, const vhost::node& n, int depth, bool records,
                std::string& out) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += "@" + std::to_string(n.handle()) + " " + type_word(n.type());
    if (n.is_part()) out += " kind " + std::to_string(n.part_kind_value());
    out += " \"" + n.name_utf8() + "\"";
    for (int32_t id : n.stream_ids())
        out += " " + hex32(id) + ":" + std::to_string(n.stream_bytes(id).value_or(std::vector<uint8_t>{}).size());
    out += '\n';
    if (records) out += shape_records_text(s, n, static_cast<size_t>(depth) * 2 + 4);
    for (const vhost::node* son : n.sons()) tree_lines(s, *son, depth + 1, records, out);
}

}  // namespace

std::string scene_tree_text(const vhost::scene& s, bool records) {
    std::string out;
    tree_lines(s, *s.top(), 0, records, out);
    return out;
}

}  // namespace vask::tool
