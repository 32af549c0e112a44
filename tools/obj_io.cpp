#include "tools/obj_io.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <sstream>

#include <tiny_obj_loader.h>

#include "tools/file_io.h"
#include "tools/scene_doc.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

bool parse_float(const std::string& w, float& out) {
    const char* first = w.data();
    if (!w.empty() && w[0] == '+') ++first;
    const auto r = std::from_chars(first, w.data() + w.size(), out);
    return r.ec == std::errc() && r.ptr == w.data() + w.size() && std::isfinite(out);
}

// What the checking pass learns: where each face line is, and what the file
// holds that a polygon mesh does not.
struct obj_scan {
    long vertex_count = 0;
    std::vector<long> face_lines;
    std::set<std::string> dropped;
};

// Checks every vertex and face line before the loader sees the file: the
// loader quietly reads a bad number as 0 and keeps indices out of range.
obj_scan scan_obj(const std::string& text, const std::string& file) {
    obj_scan scan;
    std::vector<std::pair<long, long>> positive;  // (line, largest positive index)
    std::istringstream in(text);
    long line_number = 0;
    for (std::string line; std::getline(in, line);) {
        ++line_number;
        const auto fail = [&](const std::string& what) {
            throw tool_error(file + ":" + std::to_string(line_number) + ": " + what);
        };
        const auto w = words_of(line);
        if (w.empty() || w[0][0] == '#') continue;
        const std::string& key = w[0];
        if (key == "v") {
            if (w.size() < 4 || w.size() > 8)
                fail("a vertex needs 3 coordinates (found " + std::to_string(w.size() - 1) + ")");
            for (size_t i = 1; i < w.size(); ++i) {
                float f;
                if (!parse_float(w[i], f)) fail("\"" + w[i] + "\" is not a finite number");
            }
            if (w.size() == 5) scan.dropped.insert("vertex weights");
            if (w.size() >= 7) scan.dropped.insert("vertex colours");
            ++scan.vertex_count;
        } else if (key == "f") {
            if (w.size() < 4) fail("a face needs at least 3 vertices");
            long largest = 0;
            for (size_t i = 1; i < w.size(); ++i) {
                const std::string& item = w[i];
                const auto slash = item.find('/');
                const std::string index_text = item.substr(0, slash);
                long index = 0;
                const auto r = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
                if (r.ec != std::errc() || r.ptr != index_text.data() + index_text.size() || index == 0)
                    fail("\"" + item + "\" is not a vertex index");
                if (index < 0 && -index > scan.vertex_count)
                    fail("relative index " + std::to_string(index) + " reaches before the first vertex");
                largest = std::max(largest, index);
                if (slash != std::string::npos) {
                    const auto second = item.find('/', slash + 1);
                    if (second == std::string::npos || second > slash + 1)
                        scan.dropped.insert("texture coordinates");
                    if (second != std::string::npos && second + 1 < item.size())
                        scan.dropped.insert("normals");
                }
            }
            if (largest > 0) positive.emplace_back(line_number, largest);
            scan.face_lines.push_back(line_number);
        } else if (key == "vt") {
            scan.dropped.insert("texture coordinates");
        } else if (key == "vn") {
            scan.dropped.insert("normals");
        } else if (key == "mtllib" || key == "usemtl") {
            scan.dropped.insert("materials");
        } else if (key == "g" || key == "o") {
            scan.dropped.insert("groups");
        } else if (key == "s") {
            if (w.size() > 1 && w[1] != "off" && w[1] != "0") scan.dropped.insert("smoothing groups");
        } else if (key == "l" || key == "p") {
            scan.dropped.insert("lines and points");
        } else {
            scan.dropped.insert("\"" + key + "\" statements");
        }
    }
    for (const auto& [at, largest] : positive)
        if (largest > scan.vertex_count)
            throw tool_error(file + ":" + std::to_string(at) + ": vertex index " + std::to_string(largest) +
                             " out of range (the file has " + std::to_string(scan.vertex_count) +
                             " vertices)");
    return scan;
}

std::string joined(const std::set<std::string>& items) {
    // Stable, readable order: the common ones first.
    static const char* order[] = {"texture coordinates", "normals", "materials", "groups",
                                  "smoothing groups", "lines and points", "vertex colours",
                                  "vertex weights"};
    std::vector<std::string> list;
    for (const char* o : order)
        if (items.count(o)) list.push_back(o);
    for (const auto& i : items)
        if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) s += i + 1 == list.size() ? " and " : ", ";
        s += list[i];
    }
    return s;
}

}  // namespace

obj_mesh read_obj(const std::string& file) {
    const std::string text = read_whole_file(file);
    const obj_scan scan = scan_obj(text, file);
    if (scan.vertex_count == 0) throw tool_error(file + ": no vertices");

    tinyobj::ObjReaderConfig config;
    config.triangulate = false;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    // Materials are not kept, so no material file is looked for.
    if (!reader.ParseFromString(text, "", config)) {
        std::string what = reader.Error();
        while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
        throw tool_error(file + ": " + (what.empty() ? std::string("not a readable OBJ file") : what));
    }

    obj_mesh mesh;
    const auto& v = reader.GetAttrib().vertices;
    if (static_cast<long>(v.size() / 3) != scan.vertex_count)
        throw tool_error(file + ": read " + std::to_string(v.size() / 3) + " vertices of " +
                         std::to_string(scan.vertex_count));
    mesh.vertices.reserve(v.size() / 3);
    for (size_t i = 0; i + 2 < v.size(); i += 3) mesh.vertices.push_back({v[i], v[i + 1], v[i + 2]});

    for (const auto& shape : reader.GetShapes()) {
        size_t offset = 0;
        for (const auto corners : shape.mesh.num_face_vertices) {
            const size_t face_number = mesh.faces.size();
            const std::string where =
                face_number < scan.face_lines.size()
                    ? file + ":" + std::to_string(scan.face_lines[face_number])
                    : file + ": face " + std::to_string(face_number + 1);
            std::vector<int> face;
            face.reserve(corners);
            for (size_t k = 0; k < corners; ++k) {
                const int index = shape.mesh.indices.at(offset + k).vertex_index;
                if (index < 0 || index >= static_cast<int>(mesh.vertices.size()))
                    throw tool_error(where + ": vertex index out of range (the file has " +
                                     std::to_string(mesh.vertices.size()) + " vertices)");
                face.push_back(index);
            }
            if (face.size() < 3) throw tool_error(where + ": a face needs at least 3 vertices");
            offset += corners;
            mesh.faces.push_back(std::move(face));
        }
    }
    if (mesh.faces.size() != scan.face_lines.size())
        throw tool_error(file + ": read " + std::to_string(mesh.faces.size()) + " faces of " +
                         std::to_string(scan.face_lines.size()));
    mesh.dropped.assign(scan.dropped.begin(), scan.dropped.end());
    return mesh;
}

std::string obj_notice(const std::string& file, const obj_mesh& mesh) {
    if (mesh.dropped.empty()) return "";
    const std::set<std::string> items(mesh.dropped.begin(), mesh.dropped.end());
    return "notice: " + file + ": " + joined(items) + " are not kept";
}

std::string obj_text(const std::string& name, const std::vector<vec3>& vertices,
                     const std::vector<std::vector<int>>& faces) {
    std::string out = "# ";
    for (char c : name) out += (c == '\n' || c == '\r') ? ' ' : c;
    out += '\n';
    for (const vec3& p : vertices)
        out += "v " + float_text(p.x) + " " + float_text(p.y) + " " + float_text(p.z) + "\n";
    for (const auto& f : faces) {
        out += 'f';
        for (int i : f) out += " " + std::to_string(i + 1);
        out += '\n';
    }
    return out;
}

}  // namespace vask::tool
