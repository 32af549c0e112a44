/*
 * Reads Wavefront OBJ text into an obj_mesh and writes meshes back out as OBJ. read_obj pulls
 * lines through line_reader, splits each line into words and acts on the first word. Vertex,
 * texture-coordinate and normal statements append data; face statements resolve their corner
 * indices through one index_kind per kind; name statements set a value that start_run attaches to
 * the next face. Forward indices are checked only after the last line, and unsupported statements
 * gather in a set that obj_notice turns into one sentence through joined. write_obj walks the
 * faces in order, and run_cursor writes each run's statement just before that run's first face.
 */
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
    // file_ keeps a reference to file, so the caller's string must outlive the reader. The buffer
    // starts at 1 MiB and grows only when a single line fills it.
    line_reader(const std::string& file) : file_(file) {
        fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw tool_error(file + ": cannot open: " + std::strerror(errno));
        buffer_.resize(size_t{1} << 20);
    }
    // The constructor throws when open fails, so the destructor only ever closes a descriptor that
    // was opened.
    ~line_reader() { ::close(fd_); }
    // Copying is deleted so that only one reader closes the descriptor.
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // Returns the next line without its '\n'. A '\r' before it stays, and split treats it as a
    // blank. The view points into the buffer, and the next call may move or grow that buffer, so
    // the view ends there. A last line with no newline is still returned, and a file that ends in
    // '\n' gives no empty line after it.
    bool next(std::string_view& line) {
        for (;;) {
            const char* from = buffer_.data() + begin_;
            if (const void* nl = std::memchr(from, '\n', end_ - begin_)) {
                const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - from);
                line = std::string_view(from, n);
                begin_ += n + 1;
                return true;
            }
            // The input is exhausted. Any bytes left over form a final unterminated line; with
            // none left, the lines are done.
            if (at_end_) {
                if (begin_ == end_) return false;
                line = std::string_view(from, end_ - begin_);
                begin_ = end_;
                return true;
            }
            // No newline is in hand yet, so read more and search again from the same line start.
            more();
        }
    }
    // The first bytes of the file (for telling what kind of file it is).
    std::string_view head() {
        // Reads the first chunk when nothing has been read yet. The chunk stays in the buffer with
        // begin_ at 0, so next() still starts from the first byte.
        if (end_ == 0 && !at_end_) more();
        return std::string_view(buffer_.data(), std::min<size_t>(end_, 512));
    }

private:
    void more() {
        // Moves the unread tail of the current line to the front, which is why views returned
        // earlier stop being valid.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        // When a whole 1 MiB buffer holds one line with no newline, the buffer doubles to 2 MiB so
        // the read below has room.
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // one very long line
        for (;;) {
            // One read per call, and a short read is enough because next() loops until it finds a
            // newline or the end.
            const ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw tool_error(file_ + ": cannot read: " + std::strerror(errno));
            // At end of file n is 0, so the addition below leaves end_ unchanged.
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

// '\n' is absent because lines are already split there. '\r' counts as a blank so that CRLF files
// split cleanly.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line, split at blanks.
struct words {
    std::vector<std::string_view> w;
    size_t count = 0;
};
// Reuses out.w across lines, so count, not w.size(), says how many words are valid. Each view
// points into line.
void split(std::string_view line, words& out) {
    out.count = 0;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) break;
        const size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        // Grows only when a line has more words than any line before it.
        if (out.count == out.w.size()) out.w.emplace_back();
        out.w[out.count++] = line.substr(start, i - start);
    }
}

// from_chars does not accept a leading '+', so one is skipped first. The whole word must be
// consumed and the result finite. For example "+1.5" gives 1.5, while "1.5x", "inf" and "nan"
// fail.
bool parse_float(std::string_view w, float& out) {
    const char* first = w.data();
    const char* last = w.data() + w.size();
    if (first != last && *first == '+') ++first;
    const auto r = std::from_chars(first, last, out);
    return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
}

// What a message quotes of a word from the file: long ones are cut.
std::string quoted(std::string_view w) {
    // Keeps at most the first 80 bytes of w inside the quotes, adding a trailing marker when w was
    // longer.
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

// The known phrases come first in a fixed order, then the rest in the set's sorted order. For
// example, {"a", "lines and points", "vertex colours"} gives "lines and points, vertex colours and
// a".
std::string joined(const std::set<std::string>& items) {
    // Stable, readable order: the common ones first.
    static const char* order[] = {"lines and points", "vertex colours", "vertex weights",
                                  "third texture coordinates (w)"};
    std::vector<std::string> list;
    for (const char* o : order)
        if (items.count(o)) list.push_back(o);
    for (const auto& i : items)
        if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
    std::string s;
    for (size_t i = 0; i < list.size(); ++i) {
        // Puts ", " between items and " and " before the last one, so two items read "x and y".
        if (i) s += i + 1 == list.size() ? " and " : ", ";
        s += list[i];
    }
    return s;
}

}  // namespace

namespace {

// One kind of index a face corner gives (vertex, texture coordinate,
// normal): 1-based, or negative counting back from the last one so far. An
// index past those read so far may name one further down the file; the
// largest such is checked at the end.
struct index_kind {
    const char* what;    // "vertex", ...
    const char* plural;  // "vertices", ...
    // How many of this kind have been read so far; a negative index counts back from this number.
    long count = 0;    // read so far
    // The line of the first forward reference, and the largest forward index seen since then.
    long forward_line = 0, forward_largest = 0;

    // False with why set when the text is no index of this kind.
    bool resolve(std::string_view text, long line, int32_t& out, std::string& why) {
        // Rejects 0, non-numbers and trailing characters. A negative index is relative: with count
        // 5, -1 gives 0-based 4 and -6 fails. A positive index gives index-1, and when it is past
        // count it is only recorded as a forward reference.
        long index = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), index);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size() || index == 0) {
            why = quoted(text) + " is not a " + what + " index";
            return false;
        }
        if (index < 0) {
            if (-index > count) {
                why = "relative index " + std::to_string(index) + " reaches before the first " + what;
                return false;
            }
            out = static_cast<int32_t>(count + index);
            return true;
        }
        if (index > count && index > forward_largest) {
            if (forward_line == 0) forward_line = line;
            forward_largest = index;
        }
        out = index <= INT32_MAX ? static_cast<int32_t>(index - 1) : 0;
        return true;
    }
    void check_forward(const std::string& file) const {
        if (forward_largest > count)
            throw tool_error(file + ":" + std::to_string(forward_line) + ": " + what + " index " +
                             std::to_string(forward_largest) + " out of range (the file has " + std::to_string(count) +
                             " " + plural + ")");
    }
};

// Length of the valid UTF-8 sequence at the start of t, or 0.
size_t utf8_sequence(std::string_view t) {
    // t must not be empty. Lead bytes 0xC0, 0xC1 and 0xF5 and above give n 0, and a sequence cut
    // short by the end of t is rejected.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(t[i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || t.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    // No overlong forms, surrogates or code points past U+10FFFF.
    if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
        (c == 0xF4 && b(1) > 0x8F))
        return 0;
    return n;
}

// The words after the statement's keyword, one blank between them, as
// UTF-8: names that older tools wrote in Latin-1 (a byte that starts no
// valid UTF-8 sequence) are read as Latin-1, so "caf\xe9" becomes "café",
// and every scene file can hold them.
std::string rest_of(const words& w) {
    // The words are joined with single spaces, so runs of tabs and spaces collapse. A statement
    // with no words after its keyword gives "".
    std::string s;
    for (size_t i = 1; i < w.count; ++i) {
        if (i > 1) s += ' ';
        std::string_view t = w.w[i];
        while (!t.empty()) {
            const size_t n = utf8_sequence(t);
            if (n > 0) {
                s.append(t.substr(0, n));
                t.remove_prefix(n);
            } else {
                // A byte that starts no valid sequence is taken as a Latin-1 code point and
                // written as two bytes. For example 0xE9 becomes 0xC3 0xA9.
                const auto c = static_cast<unsigned char>(t[0]);
                s += static_cast<char>(0xC0 | (c >> 6));
                s += static_cast<char>(0x80 | (c & 0x3F));
                t.remove_prefix(1);
            }
        }
    }
    return s;
}

// A run of faces starts at the next face when its value changes.
template <class Run, class Value>
void start_run(std::vector<Run>& runs, int32_t next_face, Value Run::*field, const Value& value) {
    if (!runs.empty() && runs.back().first_face == next_face) {
        runs.back().*field = value;  // nothing used the one before
        if (runs.size() > 1 && runs[runs.size() - 2].*field == value) runs.pop_back();
        return;
    }
    // The value equals the open run's value, so the face joins that run. For example, "usemtl A",
    // f, "usemtl A", f gives a single run starting at the first of those faces.
    if (!runs.empty() && runs.back().*field == value) return;
    // A new value opens a run at next_face. Faces read before the first statement of a kind belong
    // to no run of that kind.
    Run r;
    r.first_face = next_face;
    r.*field = value;
    runs.push_back(std::move(r));
}

}  // namespace

obj_mesh read_obj(const std::string& file) {
    line_reader lines(file);
    // OBJ is text: a NUL byte near the start marks a binary file (a .glb, a
    // binary STL, a picture).
    if (lines.head().find('\0') != std::string_view::npos) throw tool_error(file + ": not an OBJ file");

    obj_mesh mesh;
    vhost::mesh_attributes& a = mesh.attributes;
    std::set<std::string> dropped;
    std::string first_statement;
    // One index_kind per kind, so relative indices count back within their own kind.
    index_kind vertex{"vertex", "vertices"}, texcoord{"texture coordinate", "texture coordinates"},
        normal{"normal", "normals"};
    // Statements that start a run take effect at the next face; a run that
    // would start at face 0 with no value (faces before any usemtl) is none.
    vhost::face_run material, group, object;
    vhost::smoothing_run smoothing;
    bool material_set = false, group_set = false, object_set = false, smoothing_set = false;
    // Counts of faces that gave texture-coordinate or normal indices, used to create each
    // per-corner list when its first such face arrives.
    long faces_with_texcoords = 0, faces_with_normals = 0;
    // The number of corners in the faces so far, used to back-fill a per-corner list that starts
    // late.
    size_t corner_total = 0;
    std::vector<int> face;
    std::vector<int32_t> face_vt, face_vn;
    words w;
    std::string why;
    std::string_view line;
    long line_number = 0;
    while (lines.next(line)) {
        ++line_number;
        // A byte-order mark is skipped on the first line only.
        if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte-order mark
        split(line, w);
        // Lines with no words, and lines whose first word begins with '#', are skipped before any
        // statement is counted.
        if (w.count == 0 || w.w[0][0] == '#') continue;
        const auto fail = [&](const std::string& what) {
            throw tool_error(file + ":" + std::to_string(line_number) + ": " + what);
        };
        const std::string_view key = w.w[0];
        // Kept for the "not an OBJ file" test after the loop, cut to 80 bytes.
        if (first_statement.empty()) first_statement = std::string(key.substr(0, 80));
        if (key == "v") {
            // Takes 3 to 7 numbers: 4 numbers mark a weight, and 6 or 7 numbers mark colours. Only
            // the first three are kept.
            if (w.count < 4 || w.count > 8)
                fail("a vertex needs 3 coordinates (found " + std::to_string(w.count - 1) + ")");
            float c[7];
            for (size_t i = 1; i < w.count; ++i)
                if (!parse_float(w.w[i], c[i - 1])) fail(quoted(w.w[i]) + " is not a finite number");
            if (w.count == 5) dropped.insert("vertex weights");
            if (w.count >= 7) dropped.insert("vertex colours");
            // The cap keeps every 0-based vertex index within int32_t.
            if (mesh.vertices.size() == static_cast<size_t>(INT32_MAX)) fail("too many vertices");
            mesh.vertices.push_back({c[0], c[1], c[2]});
            ++vertex.count;
        } else if (key == "f") {
            if (w.count < 4) fail("a face needs at least 3 vertices");
            face.clear();
            face_vt.clear();
            face_vn.clear();
            for (size_t i = 1; i < w.count; ++i) {
                const std::string_view item = w.w[i];
                // Corner forms: "3" is a vertex only, "3/7" adds a texture coordinate, "3//5" a
                // normal, "3/7/5" both. For "3//5", slash is 1 and second is 2, so vt_text is
                // empty and vn_text is "5".
                const auto slash = item.find('/');
                int32_t index = 0;
                if (!vertex.resolve(item.substr(0, slash), line_number, index, why)) fail(why);
                face.push_back(index);
                std::string_view vt_text, vn_text;
                if (slash != std::string_view::npos) {
                    const auto second = item.find('/', slash + 1);
                    vt_text = item.substr(slash + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                      : second - slash - 1);
                    if (second != std::string_view::npos) vn_text = item.substr(second + 1);
                }
                // Every corner of a face gives the same kinds of index.
                if (i > 1 && (vt_text.empty() != face_vt.empty() || vn_text.empty() != face_vn.empty()))
                    fail(quoted(item) + ": the corners of a face must all give texture coordinates and normals, or "
                         "all leave them out, alike");
                if (!vt_text.empty()) {
                    if (!texcoord.resolve(vt_text, line_number, index, why)) fail(why);
                    face_vt.push_back(index);
                }
                if (!vn_text.empty()) {
                    if (!normal.resolve(vn_text, line_number, index, why)) fail(why);
                    face_vn.push_back(index);
                }
            }
            const auto next_face = static_cast<int32_t>(mesh.faces.size());
            if (mesh.faces.size() == static_cast<size_t>(INT32_MAX)) fail("too many faces");
            // A kind gets runs only after its first statement, and start_run adds one only when
            // the value has changed.
            if (material_set) start_run(a.materials, next_face, &vhost::face_run::name, material.name);
            if (group_set) start_run(a.groups, next_face, &vhost::face_run::name, group.name);
            if (object_set) start_run(a.objects, next_face, &vhost::face_run::name, object.name);
            if (smoothing_set) start_run(a.smoothing, next_face, &vhost::smoothing_run::group, smoothing.group);
            // Per-corner lists are made the first time a face has some.
            if (!face_vt.empty() && faces_with_texcoords++ == 0) a.corner_texcoords.assign(corner_total, -1);
            if (!face_vn.empty() && faces_with_normals++ == 0) a.corner_normals.assign(corner_total, -1);
            // Example: the first face with texture coordinates comes after 10 corners, so 10
            // entries of -1 precede its own values. From then on every face appends, keeping one
            // entry per corner. If no face has them, the list stays empty, and write_obj reads
            // that as none.
            if (faces_with_texcoords > 0) {
                if (face_vt.empty()) a.corner_texcoords.insert(a.corner_texcoords.end(), face.size(), -1);
                else a.corner_texcoords.insert(a.corner_texcoords.end(), face_vt.begin(), face_vt.end());
            }
            if (faces_with_normals > 0) {
                if (face_vn.empty()) a.corner_normals.insert(a.corner_normals.end(), face.size(), -1);
                else a.corner_normals.insert(a.corner_normals.end(), face_vn.begin(), face_vn.end());
            }
            corner_total += face.size();
            mesh.faces.emplace_back(face.begin(), face.end());
        } else if (key == "vt") {
            if (w.count < 2 || w.count > 4)
                fail("a texture coordinate needs 1 to 3 numbers (found " + std::to_string(w.count - 1) + ")");
            // Missing numbers default to 0, so "vt 0.5" gives (0.5, 0). Only u and v are kept, and
            // a non-zero w is reported as dropped.
            float c[3] = {0.0f, 0.0f, 0.0f};
            for (size_t i = 1; i < w.count; ++i)
                if (!parse_float(w.w[i], c[i - 1])) fail(quoted(w.w[i]) + " is not a finite number");
            if (c[2] != 0.0f) dropped.insert("third texture coordinates (w)");
            a.texcoords.push_back({c[0], c[1]});
            ++texcoord.count;
        } else if (key == "vn") {
            if (w.count != 4) fail("a normal needs 3 numbers (found " + std::to_string(w.count - 1) + ")");
            float c[3];
            for (size_t i = 1; i < w.count; ++i)
                if (!parse_float(w.w[i], c[i - 1])) fail(quoted(w.w[i]) + " is not a finite number");
            a.normals.push_back({c[0], c[1], c[2]});
            ++normal.count;
        } else if (key == "mtllib") {
            if (w.count < 2) fail("mtllib needs a file name");
            // All the words after mtllib are joined into one string, so a name with spaces stays
            // whole.
            a.material_libraries.push_back(rest_of(w));
        } else if (key == "usemtl") {
            if (w.count < 2) fail("usemtl needs a material name");
            material.name = rest_of(w);
            material_set = true;
        } else if (key == "g") {
            // "g" or "o" with no name sets an empty name, which still starts a run when it differs
            // from the current one.
            group.name = rest_of(w);
            group_set = true;
        } else if (key == "o") {
            object.name = rest_of(w);
            object_set = true;
        } else if (key == "s") {
            // "s" alone and "s off" give group 0, the same as "s 0". A number must be whole, at
            // least 0 and fit int32_t.
            int32_t g = 0;
            if (w.count > 2) fail("a smoothing group is one number or \"off\"");
            if (w.count == 2 && w.w[1] != "off") {
                const std::string_view t = w.w[1];
                const auto r = std::from_chars(t.data(), t.data() + t.size(), g);
                if (r.ec != std::errc() || r.ptr != t.data() + t.size() || g < 0)
                    fail(quoted(t) + " is not a smoothing group (a number from 0, or off)");
            }
            smoothing.group = g;
            smoothing_set = true;
        } else if (key == "l" || key == "p") {
            dropped.insert("lines and points");
        } else {
            // Every other keyword, including vp and the free-form statements, is named in the
            // notice. For example, "cstype" is listed as "cstype" in quotes followed by "
            // statements".
            dropped.insert(quoted(key) + " statements");
        }
    }
    // With no vertex, a file whose first statement is a keyword OBJ does not have is called not
    // OBJ. An empty or comment-only file gives "no vertices".
    if (vertex.count == 0) {
        if (!first_statement.empty() && !obj_keyword(first_statement)) throw tool_error(file + ": not an OBJ file");
        throw tool_error(file + ": no vertices");
    }
    // Forward references are checked here, because vertices later in the file may satisfy them.
    vertex.check_forward(file);
    texcoord.check_forward(file);
    normal.check_forward(file);
    // Taken from the set, so the names are unique and sorted.
    mesh.dropped.assign(dropped.begin(), dropped.end());
    return mesh;
}

std::string obj_notice(const std::string& file, const obj_mesh& mesh) {
    if (mesh.dropped.empty()) return "";
    // Rebuilt as a set because joined looks up its known phrases in one.
    const std::set<std::string> items(mesh.dropped.begin(), mesh.dropped.end());
    return "notice: " + file + ": " + joined(items) + " are not kept";
}

namespace {

// Newlines in the text become spaces, so a name cannot start a new statement. An empty text writes
// the keyword alone, such as "g".
void put_name_line(byte_sink& out, std::string_view keyword, const std::string& text) {
    out.append(keyword);
    if (!text.empty()) out.put(' ');
    for (char c : text) out.put((c == '\n' || c == '\r') ? ' ' : c);
    out.put('\n');
}

void put_floats(byte_sink& out, std::string_view keyword, const float* v, int n) {
    // Reserves 8 bytes for the keyword and newline plus 33 per number, writes into that space,
    // then passes the end reached to advance.
    char* at = out.room(8 + static_cast<size_t>(n) * 33);
    std::memcpy(at, keyword.data(), keyword.size());
    at += keyword.size();
    for (int i = 0; i < n; ++i) {
        *at++ = ' ';
        at = float_chars(at, v[i]);
    }
    *at++ = '\n';
    out.advance(at);
}

// Writes the statements of the runs that start at face f, in the order
// OBJ writers use (object, group, material, smoothing).
struct run_cursor {
    // The index of the next run of each kind. The runs must be in face order, since each kind only
    // looks at its next run.
    size_t object = 0, group = 0, material = 0, smoothing = 0;
    void at_face(byte_sink& out, const vhost::mesh_attributes& a, int32_t f) {
        if (object < a.objects.size() && a.objects[object].first_face == f) put_name_line(out, "o", a.objects[object++].name);
        if (group < a.groups.size() && a.groups[group].first_face == f) put_name_line(out, "g", a.groups[group++].name);
        if (material < a.materials.size() && a.materials[material].first_face == f)
            put_name_line(out, "usemtl", a.materials[material++].name);
        if (smoothing < a.smoothing.size() && a.smoothing[smoothing].first_face == f) {
            const int32_t g = a.smoothing[smoothing++].group;
            // Group 0 is written as "off", which read_obj reads back as 0.
            put_name_line(out, "s", g == 0 ? "off" : std::to_string(g));
        }
    }
};

}  // namespace

void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces, const vhost::mesh_attributes& a) {
    // The name becomes a comment line, with newlines flattened so it stays on one line.
    out.append("# ");
    for (char c : name) out.put((c == '\n' || c == '\r') ? ' ' : c);
    out.put('\n');
    for (const std::string& library : a.material_libraries) put_name_line(out, "mtllib", library);
    run_cursor runs;
    // An object that starts with the first face is named before the vertices, as writers do.
    if (!a.objects.empty() && a.objects[0].first_face == 0 && !faces.empty()) {
        put_name_line(out, "o", a.objects[0].name);
        runs.object = 1;
    }
    for (const vec3& p : vertices) {
        const float v[3] = {p.x, p.y, p.z};
        put_floats(out, "v", v, 3);
    }
    for (const auto& t : a.texcoords) put_floats(out, "vt", t.data(), 2);
    for (const vec3& n : normal_of_corners(vertices, faces, a)) {
        const float v[3] = {n.x, n.y, n.z};
        put_floats(out, "vn", v, 3);
    }
    // An empty per-corner list means the faces carry no indices of that kind.
    const bool vt = !a.corner_texcoords.empty(), vn = !a.corner_normals.empty();
    // Counts corners across all faces, matching the one entry per corner that read_obj builds.
    size_t corner = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        runs.at_face(out, a, static_cast<int32_t>(f));
        out.put('f');
        for (int i : faces[f]) {
            // 40 bytes cover a space, a slash and up to three numbers of at most 12 characters
            // each (39 in all). Each index plus 1 fits in 10 digits.
            char* at = out.room(40);
            *at++ = ' ';
            // Adds 1 to return to OBJ's 1-based indices. The addition is done in long so that
            // INT32_MAX + 1 does not overflow.
            at = std::to_chars(at, at + 12, static_cast<long>(i) + 1).ptr;
            const int32_t t = vt ? a.corner_texcoords[corner] : -1;
            const int32_t n = vn ? a.corner_normals[corner] : -1;
            // Writes "v", "v/t", "v//n" or "v/t/n", so a corner with only a normal keeps the empty
            // texture slot.
            if (t >= 0 || n >= 0) {
                *at++ = '/';
                if (t >= 0) at = std::to_chars(at, at + 12, static_cast<long>(t) + 1).ptr;
                if (n >= 0) {
                    *at++ = '/';
                    at = std::to_chars(at, at + 12, static_cast<long>(n) + 1).ptr;
                }
            }
            out.advance(at);
            ++corner;
        }
        out.put('\n');
    }
}

void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces) {
    // Writes with empty attributes: no material libraries, texture coordinates, runs or corner
    // indices.
    write_obj(out, name, vertices, faces, vhost::mesh_attributes{});
}

std::string obj_text(const std::string& name, const std::vector<vec3>& vertices,
                     const std::vector<std::vector<int>>& faces) {
    // Writes the plain form with no attributes through produce_text and returns it as a string.
    return produce_text([&](byte_sink& out) { write_obj(out, name, vertices, faces); });
}

}  // namespace vask::tool
