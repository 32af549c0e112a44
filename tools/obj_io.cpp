#include "tools/obj_io.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <unistd.h>

#include "tools/scene_doc.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// The file's lines, read a large chunk at a time; a line is good until the next.
class line_reader {
public:
    line_reader(const std::string& file) : file_(file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw tool_error(file + ": cannot open: " + std::strerror(errno));
        buffer_.resize(size_t{1} << 20);
    }
    ~line_reader() { ::close(fd_); }
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    bool next(std::string_view& line) {
        for (;;) {
            const char* from = buffer_.data() + begin_;
            if (const void* nl = std::memchr(from, '\n', end_ - begin_)) {
                const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - from);
                line = std::string_view(from, n);
                begin_ += n + 1;
                return true;
            }
            if (at_end_) {
                if (begin_ == end_) return false;
                line = std::string_view(from, end_ - begin_);
                begin_ = end_;
                return true;
            }
            more();
        }
    }
    // The first bytes of the file (for telling what kind of file it is).
    std::string_view head() {
        if (end_ == 0 && !at_end_) more();
        return std::string_view(buffer_.data(), std::min<size_t>(end_, 512));
    }

private:
    void more() {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one very long line
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw tool_error(file_ + ": cannot read: " + std::strerror(errno));
            if (n == 0) at_end_ = true;
            end_ += static_cast<size_t>(n);
            return;
        }
    }

    const std::string& file_;
    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;
    bool at_end_ = false;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line, split at blanks.
struct words {
    std::vector<std::string_view> w;
    size_t count = 0;
};
void split(std::string_view line, words& out) {
    out.count = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (out.count == out.w.size()) out.w.emplace_back();
        out.w[out.count++] = line.substr(start, i - start);
    }
}

bool parse_float(std::string_view w, float& out) {
    const char* first = w.data();
    const char* last = w.data() + w.size();
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
}

// What a message quotes of a word from the file: long ones are cut.
std::string quoted(std::string_view w) {
    return "\"" + std::string(w.substr(0, 80)) + (w.size() > 80 ? "\xE2\x80\xA6\"" : "\"");
}

// Statements of the OBJ format, the ones a polygon mesh here does not hold
// included: a file with no vertex whose first statement is none of these is
// not an OBJ file.
bool obj_keyword(std::string_view k) {
    static constexpr std::string_view known[] = {
        "v", "vt", "vn", "vp", "f", "l", "p", "g", "o", "s", "mtllib", "usemtl", "maplib", "usemap",
        "cstype", "deg", "bmat", "step", "curv", "curv2", "surf", "parm", "trim", "hole", "scrv",
        "sp", "end", "con", "mg", "bevel", "c_interp", "d_interp", "lod", "shadow_obj", "trace_obj",
        "ctech", "stech", "call", "csh"};
    return std::find(std::begin(known), std::end(known), k) != std::end(known);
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
    line_reader lines(file);
    // OBJ is text: a NUL byte near the start marks a binary file (a .glb, a
    // binary STL, a picture).
    if (lines.head().find('\0') != std::string_view::npos) throw tool_error(file + ": not an OBJ file");

    obj_mesh mesh;
    std::set<std::string> dropped;
    std::string first_statement;
    // Faces that name a vertex further down the file: checked at the end.
    std::vector<std::pair<long, long>> forward;  // (line, largest index)
    std::vector<int> face;
    words w;
    std::string_view line;
    long line_number = 0;
    while (lines.next(line)) {
        ++line_number;
        if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte-order mark
        split(line, w);
        if (w.count == 0 || w.w[0][0] == '#') continue;
        const auto fail = [&](const std::string& what) {
            throw tool_error(file + ":" + std::to_string(line_number) + ": " + what);
        };
        const std::string_view key = w.w[0];
        if (first_statement.empty()) first_statement = std::string(key.substr(0, 80));
        if (key == "v") {
            if (w.count < 4 || w.count > 8)
                fail("a vertex needs 3 coordinates (found " + std::to_string(w.count - 1) + ")");
            float c[7];
            for (size_t i = 1; i < w.count; ++i)
                if (!parse_float(w.w[i], c[i - 1])) fail(quoted(w.w[i]) + " is not a finite number");
            if (w.count == 5) dropped.insert("vertex weights");
            if (w.count >= 7) dropped.insert("vertex colours");
            if (mesh.vertices.size() == static_cast<size_t>(INT32_MAX)) fail("too many vertices");
            mesh.vertices.push_back({c[0], c[1], c[2]});
        } else if (key == "f") {
            if (w.count < 4) fail("a face needs at least 3 vertices");
            const long count = static_cast<long>(mesh.vertices.size());
            long largest = 0;
            face.clear();
            for (size_t i = 1; i < w.count; ++i) {
                const std::string_view item = w.w[i];
                const auto slash = item.find('/');
                const std::string_view index_text = item.substr(0, slash);
                long index = 0;
                const auto r = std::from_chars(index_text.data(), index_text.data() + index_text.size(), index);
                if (r.ec != std::errc() || r.ptr != index_text.data() + index_text.size() || index == 0)
                    fail(quoted(item) + " is not a vertex index");
                if (index < 0 && -index > count)
                    fail("relative index " + std::to_string(index) + " reaches before the first vertex");
                largest = std::max(largest, index);
                // An index past the vertices read so far is checked at the end.
                face.push_back(index < 0 ? static_cast<int>(count + index) : index <= INT32_MAX ? static_cast<int>(index - 1) : 0);
                if (slash != std::string_view::npos) {
                    const auto second = item.find('/', slash + 1);
                    if (second == std::string_view::npos || second > slash + 1) dropped.insert("texture coordinates");
                    if (second != std::string_view::npos && second + 1 < item.size()) dropped.insert("normals");
                }
            }
            if (largest > count) forward.emplace_back(line_number, largest);
            mesh.faces.emplace_back(face.begin(), face.end());
        } else if (key == "vt") {
            dropped.insert("texture coordinates");
        } else if (key == "vn") {
            dropped.insert("normals");
        } else if (key == "mtllib" || key == "usemtl") {
            dropped.insert("materials");
        } else if (key == "g" || key == "o") {
            dropped.insert("groups");
        } else if (key == "s") {
            if (w.count > 1 && w.w[1] != "off" && w.w[1] != "0") dropped.insert("smoothing groups");
        } else if (key == "l" || key == "p") {
            dropped.insert("lines and points");
        } else {
            dropped.insert(quoted(key) + " statements");
        }
    }
    const long count = static_cast<long>(mesh.vertices.size());
    if (count == 0) {
        if (!first_statement.empty() && !obj_keyword(first_statement)) throw tool_error(file + ": not an OBJ file");
        throw tool_error(file + ": no vertices");
    }
    for (const auto& [at, largest] : forward)
        if (largest > count)
            throw tool_error(file + ":" + std::to_string(at) + ": vertex index " + std::to_string(largest) +
                             " out of range (the file has " + std::to_string(count) + " vertices)");
    mesh.dropped.assign(dropped.begin(), dropped.end());
    return mesh;
}

std::string obj_notice(const std::string& file, const obj_mesh& mesh) {
    if (mesh.dropped.empty()) return "";
    const std::set<std::string> items(mesh.dropped.begin(), mesh.dropped.end());
    return "notice: " + file + ": " + joined(items) + " are not kept";
}

void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces) {
    out.append("# ");
    for (char c : name) out.put((c == '\n' || c == '\r') ? ' ' : c);
    out.put('\n');
    for (const vec3& p : vertices) {
        char* at = out.room(3 * 32 + 4);
        *at++ = 'v';
        for (float c : {p.x, p.y, p.z}) {
            *at++ = ' ';
            at = float_chars(at, c);
        }
        *at++ = '\n';
        out.advance(at);
    }
    for (const auto& f : faces) {
        out.put('f');
        for (int i : f) {
            char* at = out.room(16);
            *at++ = ' ';
            out.advance(std::to_chars(at, at + 15, static_cast<long>(i) + 1).ptr);
        }
        out.put('\n');
    }
}

std::string obj_text(const std::string& name, const std::vector<vec3>& vertices,
                     const std::vector<std::vector<int>>& faces) {
    return produce_text([&](byte_sink& out) { write_obj(out, name, vertices, faces); });
}

}  // namespace vask::tool
