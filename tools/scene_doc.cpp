/*
 * Reads a scene file's JSON into a scene_doc and checks it as it goes, reporting each fault with
 * the file name and the JSON pointer of the value at fault. A reader pulls tokens from json_pull
 * in file order. document() reads the top object, shape() reads each shape and recurses through
 * its sons, and helpers for objects, lists, numbers and hex texts keep path_ in step so fail() can
 * spell the pointer. A shape's fields are matched against the fields_of table only after the whole
 * object is read, since its type may come last. With geometry off, the vertex, face, texture
 * coordinate and normal lists are skipped unread.
 */
#include "tools/scene_doc.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_set>

#include "host/limits.h"
#include "tools/json_pull.h"
#include "tools/pose_file.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// The top object's "format" text must equal this, and "version" must equal format_version exactly,
// so any other version is refused whether newer or older.
constexpr const char* format_name = "vask-scene";
constexpr int format_version = 1;

struct kind_entry {
    shape_kind kind;
    const char* name;
};
// One table serves both ways: shape() maps a "type" text to its kind, and shape_kind_name maps a
// kind back to its text for messages.
constexpr kind_entry kind_names[] = {
    {shape_kind::part, "part"},     {shape_kind::light, "light"}, {shape_kind::line, "line"},
    {shape_kind::sphere, "sphere"}, {shape_kind::disk, "disk"},   {shape_kind::mesh, "mesh"},
};

// The fields a shape object may hold, and which types take which. A new
// optional field is a name here, a bit in the types that take it and a case
// in reader::shape_field.
enum shape_field : int {
    // The order here gives the bit number used in the masks below and must match shape_field_names
    // entry by entry; f_count is 28, so every field fits one bit of a uint32_t.
    f_handle, f_type, f_name, f_streams,
    f_transformation, f_part_kind, f_joint, f_surface_state, f_sons,
    f_vertices, f_faces,
    f_texcoords, f_face_texcoords, f_normals, f_face_normals,
    f_material_libraries, f_materials, f_groups, f_objects, f_smoothing,
    f_points, f_closed, f_extrusion, f_revolved, f_revolution_axis,
    f_matrix, f_position, f_direction,
    f_count
};
// Indexed by shape_field; shape() finds a key's field by a linear search of this table.
constexpr const char* shape_field_names[f_count] = {
    "handle", "type", "name", "streams",
    "transformation", "part_kind", "joint", "surface_state", "sons",
    "vertices", "faces",
    "texcoords", "face_texcoords", "normals", "face_normals",
    "material_libraries", "materials", "groups", "objects", "smoothing",
    "points", "closed", "extrusion", "revolved", "revolution_axis",
    "matrix", "position", "direction",
};
constexpr uint32_t bit(int f) { return uint32_t{1} << f; }
// Every type allows these; handle and type are required by shape() itself rather than by the
// required masks.
constexpr uint32_t common_fields = bit(f_handle) | bit(f_type) | bit(f_name) | bit(f_streams);
constexpr uint32_t sweep_fields = bit(f_extrusion) | bit(f_revolved) | bit(f_revolution_axis);
// The per-corner and per-face attributes that only a mesh takes.
constexpr uint32_t mesh_attribute_fields = bit(f_texcoords) | bit(f_face_texcoords) | bit(f_normals) |
                                           bit(f_face_normals) | bit(f_material_libraries) | bit(f_materials) |
                                           bit(f_groups) | bit(f_objects) | bit(f_smoothing);

// allowed is the set of fields a type may carry and required the set it must carry; both are
// bitmasks over shape_field.
struct type_fields {
    uint32_t allowed;
    uint32_t required;
};
// A part needs nothing beyond handle and type, a mesh needs vertices but not faces, a line needs
// points, spheres and disks need a matrix and a light needs a position. A kind outside the switch
// allows only the common fields.
type_fields fields_of(shape_kind k) {
    switch (k) {
        case shape_kind::part:
            return {common_fields | bit(f_transformation) | bit(f_part_kind) | bit(f_joint) |
                        bit(f_surface_state) | bit(f_sons),
                    0};
        case shape_kind::mesh:
            return {common_fields | bit(f_vertices) | bit(f_faces) | mesh_attribute_fields, bit(f_vertices)};
        case shape_kind::line:
            return {common_fields | bit(f_points) | bit(f_closed) | sweep_fields, bit(f_points)};
        case shape_kind::sphere: return {common_fields | bit(f_matrix), bit(f_matrix)};
        case shape_kind::disk: return {common_fields | bit(f_matrix) | sweep_fields, bit(f_matrix)};
        case shape_kind::light:
            return {common_fields | bit(f_position) | bit(f_direction), bit(f_position)};
    }
    return {common_fields, 0};
}

// Escapes a key for a JSON pointer: "~" becomes "~0" and "/" becomes "~1", so the key "a/b" is
// spelt "a~1b" and cannot be mistaken for two levels.
std::string pointer_token(std::string_view key) {
    std::string t;
    for (char c : key) {
        if (c == '~') t += "~0";
        else if (c == '/') t += "~1";
        else t += c;
    }
    return t;
}

// A word from the file as quoted in a message: long ones are cut.
std::string quoted(std::string_view word) {
    // A word of 81 bytes or more keeps at most its first 80.
    constexpr size_t longest = 80;
    if (word.size() <= longest) return "\"" + std::string(word) + "\"";
    size_t cut = longest;
    while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    // The shortened word gets a closing mark before the quote, so the reader can see it was cut.
    return "\"" + std::string(word.substr(0, cut)) + "\xE2\x80\xA6\"";
}

// Reads one checked document in file order; every failure names the file and
// the JSON pointer of the value at fault. The pointer is kept as a list of
// keys and indexes and only spelt out for a message.
class reader {
public:
    // geometry says whether vertex, face, texture coordinate and normal lists are read or skipped;
    // in_ is borrowed and must outlive the reader.
    reader(json_pull& in, bool geometry) : in_(in), geometry_(geometry) {}

    // Reads the whole input as one scene document: the top object, then nothing after it. Fields
    // may come in any order, so the required fields and next_handle are checked only once the
    // object is done.
    scene_doc document() {
        scene_doc doc;
        bool have_format = false, have_version = false, have_root = false, have_next = false;
        // Index f follows this name list: 0 format, 1 version, 2 host, 3 root, 4 animation.
        object({"format", "version", "host", "root", "animation"}, [&](int f) {
            switch (f) {
                case 0:
                    if (text() != format_name)
                        fail(std::string("not a scene file (expected \"") + format_name + "\")");
                    have_format = true;
                    break;
                case 1: {
                    // A version outside the int32 range fails as out of range before the equality
                    // test.
                    const int32_t version = integer();
                    if (version != format_version)
                        fail("version " + std::to_string(version) + " is not supported (only " +
                             std::to_string(format_version) + ")");
                    have_version = true;
                    break;
                }
                case 2: have_next = host(doc); break;
                case 3:
                    shape(doc.root);
                    if (doc.root.kind != shape_kind::part) {
                        // object() has already pushed "root", so adding "type" makes the message
                        // point at /root/type.
                        path_.push_back({"type", 0});
                        fail("the top shape must be a part");
                    }
                    have_root = true;
                    break;
                // The pose file reader reads the animation tracks from the same stream and is
                // given its own pointer prefix.
                case 4: doc.animation = read_pose_tracks(in_, "/animation"); break;
            }
        });
        // Anything after the top object is refused.
        in_.expect_end();
        // These run with an empty path, so the pointer spelt is "/".
        if (!have_format) fail("missing field \"format\"");
        if (!have_version) fail("missing field \"version\"");
        if (!have_root) fail("missing field \"root\"");
        if (!have_next) {
            // Without a given next_handle, the next handle is one above the largest seen,
            // saturating: handles 1, 5 and 3 give 6, and a largest handle of INT32_MAX gives
            // INT32_MAX.
            doc.next_handle = max_handle_ == INT32_MAX ? INT32_MAX : max_handle_ + 1;
        } else if (doc.next_handle <= max_handle_) {
            // A given next_handle must exceed every handle in the tree, so 5 is refused when a
            // shape has handle 5; the path is set here because the host object is already closed.
            path_ = {{"host", 0}, {"next_handle", 0}};
            fail("next_handle " + std::to_string(doc.next_handle) + " is not above the largest handle " +
                 std::to_string(max_handle_));
        }
        return doc;
    }

private:
    // One step of the pointer; key points at a literal from a name table or shape_field_names,
    // never at key_, so it stays valid while key_ is reused.
    struct segment {
        const char* key;  // nullptr: a list index
        size_t index;
    };

    // Spells path_ as a JSON pointer, so {root, sons, 2, vertices, 7} becomes
    // "/root/sons/2/vertices/7"; the empty path is the whole document, "/".
    std::string pointer() const {
        std::string at;
        for (const auto& s : path_) at += s.key ? "/" + pointer_token(s.key) : "/" + std::to_string(s.index);
        return at.empty() ? "/" : at;
    }
    // Most reader failures go through here or fail_at_key, naming the file and then the pointer.
    [[noreturn]] void fail(const std::string& what) const {
        throw tool_error(in_.file() + ": " + pointer() + ": " + what);
    }

    // What the next value is, for "expected X, found Y" (reads a number to tell).
    std::string found() {
        // For a number the value is consumed to tell whole from fractional; this is only called
        // just before failing, so losing the value does not matter.
        switch (in_.peek()) {
            case json_pull::kind::object: return "an object";
            case json_pull::kind::array: return "a list";
            case json_pull::kind::string: return "a text";
            case json_pull::kind::boolean: return "true/false";
            case json_pull::kind::null: return "null";
            case json_pull::kind::number: return in_.read_number().integral ? "a whole number" : "a fractional number";
        }
        return "something else";
    }
    void need(json_pull::kind k, const char* what) {
        if (in_.peek() != k) fail(std::string("expected ") + what + ", found " + found());
    }

    // An object of known fields: on_field(index into names) for each, in the
    // file's order; an unknown or repeated field is refused.
    template <class F>
    void object(std::initializer_list<const char*> names, F&& on_field) {
        need(json_pull::kind::object, "an object");
        in_.begin_object();
        // seen is a bitmask by name index, so a name list may hold at most 32 names; the lists
        // used here hold 3 to 5.
        uint32_t seen = 0;
        // key_ is shared by all levels; each key is matched by linear search, and an f equal to
        // the list's size means no name matched.
        for (bool more = in_.first_key(key_); more; more = in_.next_key(key_)) {
            int f = 0;
            for (const char* n : names) {
                if (key_ == n) break;
                ++f;
            }
            if (f == static_cast<int>(names.size())) fail_at_key("unknown field " + quoted(key_));
            if (seen & bit(f)) fail_at_key("field " + quoted(key_) + " appears twice");
            seen |= bit(f);
            // The field's name stays on the path while on_field reads its value and is popped
            // afterwards, so failures nested inside name it.
            path_.push_back({names.begin()[f], 0});
            on_field(f);
            path_.pop_back();
        }
    }
    // The key is not on path_ yet, so a dummy index segment is pushed and then cut off at its last
    // "/", leaving the enclosing object's pointer. Inside /root/sons/2, a bad key "x" gives
    // "/root/sons/2/x"; the key is escaped because it comes straight from the file.
    [[noreturn]] void fail_at_key(const std::string& what) {
        path_.push_back({nullptr, 0});
        std::string at = pointer();
        at.resize(at.rfind('/'));
        throw tool_error(in_.file() + ": " + at + "/" + pointer_token(key_) + ": " + what);
    }

    // A list: on_item(index) for each.
    template <class F>
    size_t list(F&& on_item) {
        // The index segment is updated in place for each item, so failures inside on_item point at
        // that item; the item count is returned.
        need(json_pull::kind::array, "a list");
        in_.begin_array();
        path_.push_back({nullptr, 0});
        size_t n = 0;
        for (bool more = in_.first_item(); more; more = in_.next_item(), ++n) {
            path_.back().index = n;
            on_item(n);
        }
        path_.pop_back();
        return n;
    }
    // A list of exactly n items, each read by on_item(index).
    template <class F>
    void fixed_list(size_t n, F&& on_item) {
        // Extra items are skipped rather than read, so the count is the list's true length. Four
        // numbers where a vector is expected are read as three, the fourth is skipped, and the
        // read then fails with "expected a list of 3 items, found 4" at the list's own pointer.
        const size_t count = list([&](size_t i) {
            if (i < n) on_item(i);
            else in_.skip_value();
        });
        if (count != n)
            fail("expected a list of " + std::to_string(n) + " items, found " + std::to_string(count));
    }

    std::string text() {
        need(json_pull::kind::string, "a text");
        std::string s;
        in_.read_string(s);
        return s;
    }
    bool boolean() {
        need(json_pull::kind::boolean, "true or false");
        return in_.read_boolean();
    }
    float number() {
        if (in_.peek() != json_pull::kind::number) fail("expected a number, found " + found());
        const json_pull::number n = in_.read_number();
        float v = 0.0f;
        // When the value rounds outside the float range, from_chars reports it as out of range and
        // leaves v untouched.
        const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec == std::errc::result_out_of_range) {
            // Beyond the float range: too small reads as 0 or a tiny float, as strtof does.
            v = std::strtof(std::string(n.text).c_str(), nullptr);
            // A value too large for a float, such as 1e39, becomes infinity under strtof and is
            // refused with the pointer.
            if (!std::isfinite(v))
                throw tool_error(in_.file() + ": not valid JSON: number overflow parsing '" +
                                 std::string(n.text.substr(0, 80)) + "' at " + pointer());
        }
        // A whole number keeps the sign of zero out: "-0" is the integer 0.
        if (n.integral && v == 0.0f) v = 0.0f;
        return v;
    }
    // Returns the value when it is a whole number within lo..hi. Otherwise it returns INT64_MIN
    // for a text starting with "-" and INT64_MAX for any other, both outside every range callers
    // pass, so callers need only test the range. kept, when given, receives the number's text for
    // messages; a fractional number fails here.
    int64_t whole(int64_t lo, int64_t hi, json_pull::number* kept = nullptr) {
        if (in_.peek() != json_pull::kind::number) fail("expected a whole number, found " + found());
        const json_pull::number n = in_.read_number();
        if (!n.integral) fail("expected a whole number, found a fractional number");
        if (kept) *kept = n;
        int64_t v = 0;
        const auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (r.ec != std::errc() || v < lo || v > hi) return n.text[0] == '-' ? INT64_MIN : INT64_MAX;
        return v;
    }
    // Fails on any value, or sentinel, outside lo..hi; integer(0) on -5 fails with "number out of
    // range 0 to 2147483647".
    int32_t integer(int64_t lo = INT32_MIN, int64_t hi = INT32_MAX) {
        const int64_t v = whole(lo, hi);
        if (v < lo || v > hi) fail("number out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<int32_t>(v);
    }
    vec3 vector() {
        vec3 v;
        // Items 0, 1 and 2 go to x, y and z.
        fixed_list(3, [&](size_t i) { (i == 0 ? v.x : i == 1 ? v.y : v.z) = number(); });
        return v;
    }
    mat4 matrix() {
        mat4 m;
        // The 16 numbers fill m in mat4's own index order, as the file gives them.
        fixed_list(16, [&](size_t i) { m[static_cast<int>(i)] = number(); });
        return m;
    }
    // Needs a "0x" or "0X" prefix followed only by hex digits, at least one, parsed as an unsigned
    // 32-bit value. A value above 32 bits fails, and the 32 bits are kept as an int32_t.
    int32_t hex_id() {
        const std::string s = text();
        uint32_t v = 0;
        const bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char* last = s.data() + s.size();
        const auto r = prefixed ? std::from_chars(s.data() + 2, last, v, 16) : std::from_chars_result{};
        if (!prefixed || r.ec != std::errc() || r.ptr != last)
            fail("expected an identifier like \"0x400000f0\", found " + quoted(s));
        return static_cast<int32_t>(v);
    }
    // Two hex digits per byte, in either case; an empty text gives zero bytes. A bad pair is
    // reported by the 1-based position of its first character, so "0g" fails at character 1 and
    // "00zz" at character 3.
    std::vector<uint8_t> hex_bytes() {
        const std::string s = text();
        if (s.size() % 2 != 0) fail("odd number of hex digits (" + std::to_string(s.size()) + ")");
        std::vector<uint8_t> bytes(s.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto r = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, bytes[i], 16);
            if (r.ec != std::errc() || r.ptr != s.data() + 2 * i + 2)
                fail("not a hex digit at character " + std::to_string(2 * i + 1));
        }
        return bytes;
    }

    // Returns whether next_handle was given, so document() knows whether to derive it or check it.
    // host_version and length_unit must be non-negative, and next_handle at least 1.
    bool host(scene_doc& doc) {
        bool next = false;
        object({"language", "host_version", "length_unit", "next_handle"}, [&](int f) {
            switch (f) {
                case 0:
                    doc.language = text();
                    if (doc.language != "en" && doc.language != "ja")
                        fail("expected \"en\" or \"ja\", found " + quoted(doc.language));
                    break;
                case 1: doc.host_version = integer(0); break;
                case 2: doc.length_unit = integer(0); break;
                case 3:
                    doc.next_handle = integer(1);
                    next = true;
                    break;
            }
        });
        return next;
    }

    // Reads one shape object. Unlike object(), it looks keys up in the full field list of every
    // type, because which fields belong depends on "type", which may come after them. Each value
    // is read as it comes and checked against the type once the object ends.
    void shape(shape_doc& s) {
        need(json_pull::kind::object, "an object");
        in_.begin_object();
        uint32_t seen = 0;
        // order keeps the file order of the fields, so the first one that does not belong, in file
        // order, is the one reported; repeats fail before being recorded, so at most f_count
        // entries are used.
        int order[f_count];
        int fields = 0;
        bool known_type = false;
        // The face indexes are checked against the vertex count once both are read.
        first_wide_face_ = {SIZE_MAX, 0, {}};
        for (bool more = in_.first_key(key_); more; more = in_.next_key(key_)) {
            int f = 0;
            while (f < f_count && key_ != shape_field_names[f]) ++f;
            if (f == f_count) fail_at_key("unknown field " + quoted(key_));
            if (seen & bit(f)) fail_at_key("field " + quoted(key_) + " appears twice");
            seen |= bit(f);
            order[fields++] = f;
            path_.push_back({shape_field_names[f], 0});
            // The type is resolved here rather than in shape_field because it sets s.kind, which
            // the checks after the loop use.
            if (f == f_type) {
                const std::string type = text();
                for (const auto& k : kind_names)
                    if (type == k.name) {
                        s.kind = k.kind;
                        known_type = true;
                    }
                if (!known_type) fail("unknown shape type " + quoted(type));
            } else {
                shape_field(s, f);
            }
            path_.pop_back();
        }
        // handle and type are required of every shape, whatever its kind.
        if (!(seen & bit(f_handle))) fail("missing field \"handle\"");
        if (!(seen & bit(f_type))) fail("missing field \"type\"");
        // fields_of is applied only now, once s.kind is final.
        const type_fields t = fields_of(s.kind);
        for (int i = 0; i < fields; ++i)
            if (!(t.allowed & bit(order[i]))) {
                path_.push_back({shape_field_names[order[i]], 0});
                fail(std::string("the field does not belong to a ") + shape_kind_name(s.kind));
            }
        for (int f = 0; f < f_count; ++f)
            if ((t.required & bit(f)) && !(seen & bit(f)))
                fail(std::string("missing field \"") + shape_field_names[f] + "\"");
        // Faces are checked before attributes, so an out-of-range face index is reported ahead of
        // any attribute fault; without geometry the lists were skipped and neither check runs.
        if (s.kind == shape_kind::mesh && geometry_) {
            check_faces(s);
            check_attributes(s);
        }
        corner_lists_.clear();
    }

    void shape_field(shape_doc& s, int f) {
        switch (f) {
            case f_handle:
                // Handles start at 1 and must be unique across the whole document, not only among
                // siblings; the largest is kept for next_handle.
                s.handle = integer(1, INT32_MAX);
                if (!seen_handles_.insert(s.handle).second)
                    fail("handle " + std::to_string(s.handle) + " is used twice");
                max_handle_ = std::max(max_handle_, s.handle);
                break;
            case f_name: s.name = text(); break;
            case f_streams: streams(s); break;
            case f_transformation: s.transformation = matrix(); break;
            case f_part_kind: s.part_kind = integer(0); break;
            case f_joint: joint(s); break;
            case f_surface_state: s.surface_state = boolean(); break;
            case f_sons: {
                // Every later walk of the tree stays within the host's depth.
                bool deeper = false;
                list([&](size_t) {
                    // depth_ rises once for each non-empty sons list open on the way down, checked
                    // at its first item, so an empty list adds no level. On failure the item's
                    // index segment is popped, so the pointer names the sons list.
                    if (!deeper && ++depth_ > vhost::max_depth) {
                        path_.pop_back();
                        fail("parts nested too deeply (at most " + std::to_string(vhost::max_depth) +
                             " levels below the top)");
                    }
                    deeper = true;
                    s.sons.emplace_back();
                    // Each son is built in place at the back of s.sons and read recursively,
                    // sharing key_, path_ and the handle set with its parent.
                    shape(s.sons.back());
                });
                if (deeper) --depth_;
                break;
            }
            case f_vertices:
                // Without geometry the value is skipped unread, whatever it holds; returning the
                // void call just leaves the switch.
                if (!geometry_) return in_.skip_value();
                vertices(s);
                break;
            case f_faces:
                if (!geometry_) return in_.skip_value();
                faces(s);
                break;
            case f_texcoords:
                if (!geometry_) return in_.skip_value();
                list([&](size_t) {
                    // Each texture coordinate is a pair of numbers.
                    std::array<float, 2> t{};
                    fixed_list(2, [&](size_t k) { t[k] = number(); });
                    s.attributes.texcoords.push_back(t);
                });
                break;
            case f_normals:
                if (!geometry_) return in_.skip_value();
                list([&](size_t) { s.attributes.normals.push_back(vector()); });
                break;
            case f_face_texcoords:
                if (!geometry_) return in_.skip_value();
                corner_indexes(s.attributes.corner_texcoords);
                break;
            case f_face_normals:
                if (!geometry_) return in_.skip_value();
                corner_indexes(s.attributes.corner_normals);
                break;
            // Material libraries, name runs and smoothing runs are read even without geometry.
            case f_material_libraries:
                list([&](size_t) { s.attributes.material_libraries.push_back(text()); });
                break;
            case f_materials: name_runs(s.attributes.materials); break;
            case f_groups: name_runs(s.attributes.groups); break;
            case f_objects: name_runs(s.attributes.objects); break;
            case f_smoothing:
                list([&](size_t) {
                    // Each smoothing run is a pair [first_face, group] of non-negative integers.
                    vhost::smoothing_run r;
                    fixed_list(2, [&](size_t k) {
                        if (k == 0) r.first_face = integer(0);
                        else r.group = integer(0);
                    });
                    s.attributes.smoothing.push_back(r);
                });
                break;
            case f_points: points(s); break;
            case f_closed: s.closed = boolean(); break;
            case f_extrusion: s.extrusion = vector(); break;
            case f_revolved: s.revolved = boolean(); break;
            case f_revolution_axis: s.revolution_axis = matrix(); break;
            case f_matrix: s.matrix = matrix(); break;
            case f_position: s.position = vector(); break;
            case f_direction: s.direction = vector(); break;
        }
    }

    // Stream ids must be unique within this shape's list, but the set is local, so two shapes may
    // use the same id. id, owner and data are all required.
    void streams(shape_doc& s) {
        std::unordered_set<int32_t> ids;
        list([&](size_t) {
            stream_doc st;
            bool field_seen[3] = {false, false, false};
            object({"id", "owner", "data"}, [&](int f) {
                field_seen[f] = true;
                if (f == 0) {
                    st.id = hex_id();
                    if (!ids.insert(st.id).second) fail("stream identifier used twice");
                } else if (f == 1) {
                    st.owner = hex_id();
                } else {
                    st.data = hex_bytes();
                }
            });
            const char* names[] = {"id", "owner", "data"};
            for (int f = 0; f < 3; ++f)
                if (!field_seen[f]) fail(std::string("missing field \"") + names[f] + "\"");
            s.streams.push_back(std::move(st));
        });
    }

    // current and default are required; current4 and default4 are optional four-number lists that
    // keep joint_doc's defaults when absent.
    void joint(shape_doc& s) {
        joint_doc jd;
        bool current = false, default_value = false;
        object({"current", "default", "current4", "default4"}, [&](int f) {
            if (f == 0) {
                jd.current = number();
                current = true;
            } else if (f == 1) {
                jd.default_value = number();
                default_value = true;
            } else {
                std::array<float, 4> values{};
                fixed_list(4, [&](size_t i) { values[i] = number(); });
                (f == 2 ? jd.current4 : jd.default4) = values;
            }
        });
        if (!current) fail("missing field \"current\"");
        if (!default_value) fail("missing field \"default\"");
        s.joint = jd;
    }

    // Only anchor is required. Missing handles become four copies of the anchor, while missing
    // has_handle and pair_flags keep control_point_doc's defaults.
    void points(shape_doc& s) {
        list([&](size_t) {
            control_point_doc p;
            bool anchor = false, handles = false;
            object({"anchor", "handles", "has_handle", "pair_flags"}, [&](int f) {
                if (f == 0) {
                    p.anchor = vector();
                    anchor = true;
                } else if (f == 1) {
                    fixed_list(4, [&](size_t k) { p.handles[k] = vector(); });
                    handles = true;
                } else if (f == 2) {
                    fixed_list(4, [&](size_t k) { p.has_handle[k] = boolean(); });
                } else {
                    fixed_list(2, [&](size_t k) { p.pair_flags[k] = boolean(); });
                }
            });
            if (!anchor) fail("missing field \"anchor\"");
            if (!handles) p.handles = {p.anchor, p.anchor, p.anchor, p.anchor};
            s.points.push_back(p);
        });
    }

    void vertices(shape_doc& s) {
        list([&](size_t i) {
            // Capping the count keeps every vertex index within int32_t, so a stored face index of
            // INT32_MAX is out of range for every mesh.
            if (i >= static_cast<size_t>(INT32_MAX)) fail("too many vertices");
            s.vertices.push_back(vector());
        });
    }

    // Indexes are kept as read; one that cannot be an index (negative, or
    // beyond any vertex count) is kept as INT32_MAX, out of range of every
    // mesh, and the first such is remembered with its text for the message.
    void faces(shape_doc& s) {
        // face is reused from one face to the next, and each face is copied into s.faces once
        // complete.
        std::vector<int32_t> face;
        list([&](size_t i) {
            face.clear();
            const size_t corners = list([&](size_t k) {
                json_pull::number text;
                // whole returns a sentinel for a negative or too-large index such as -1 or
                // 3000000000. That index is stored as INT32_MAX, and its text, up to 80
                // characters, is kept if it is the first such in this shape.
                const int64_t v = whole(0, INT32_MAX, &text);
                if (v < 0 || v > INT32_MAX) {
                    if (first_wide_face_.face == SIZE_MAX)
                        first_wide_face_ = {i, k, std::string(text.text.substr(0, 80))};
                    face.push_back(INT32_MAX);
                } else {
                    face.push_back(static_cast<int32_t>(v));
                }
            });
            // Faces with fewer than three corners are refused here, before the vertex count is
            // known.
            if (corners < 3) fail("a face needs at least 3 vertices");
            s.faces.emplace_back(face.begin(), face.end());
        });
    }

    // One list a face: its corners' indexes, or an empty list for a face
    // without. Kept flat with each list's length; check_attributes puts -1
    // for the corners of an empty list once the faces are known.
    void corner_indexes(std::vector<int32_t>& out) {
        // cl.out points into the shape being read; check_attributes uses it before that shape's
        // reading ends.
        corner_list cl{&out, {}};
        list([&](size_t) {
            const size_t before = out.size();
            // Each index is a non-negative int32; it is not tested here against the texture
            // coordinate or normal count.
            list([&](size_t) { out.push_back(integer(0)); });
            // The list's length is recorded so the flat indexes can later be split back into
            // faces.
            cl.sizes.push_back(out.size() - before);
        });
        corner_lists_.push_back(std::move(cl));
    }
    // Each run is a pair [first_face, name].
    void name_runs(std::vector<vhost::face_run>& out) {
        list([&](size_t) {
            vhost::face_run r;
            fixed_list(2, [&](size_t k) {
                if (k == 0) r.first_face = integer(0);
                else r.name = text();
            });
            out.push_back(std::move(r));
        });
    }

    // Puts the -1 entries of faces that gave an empty list, and checks the
    // attributes against the faces.
    void check_attributes(shape_doc& s) {
        for (corner_list& cl : corner_lists_) {
            // The field is told apart by which vector the list fills.
            const char* field = cl.out == &s.attributes.corner_texcoords ? "face_texcoords" : "face_normals";
            // With three faces, a face_normals of two lists fails with "expected one list a face
            // (3), found 2".
            if (cl.sizes.size() != s.faces.size()) {
                path_.push_back({field, 0});
                fail("expected one list a face (" + std::to_string(s.faces.size()) + "), found " +
                     std::to_string(cl.sizes.size()));
            }
            std::vector<int32_t> full;
            full.reserve(cl.out->size());
            size_t from = 0;
            // from walks the flat indexes. Faces of 3 and 4 corners with [[0,1,2],[]] give sizes
            // {3,0} and a full list 0,1,2,-1,-1,-1,-1, one entry per corner.
            for (size_t f = 0; f < cl.sizes.size(); ++f) {
                const size_t n = cl.sizes[f];
                if (n == 0) {
                    full.insert(full.end(), s.faces[f].size(), -1);
                } else if (n != s.faces[f].size()) {
                    path_.push_back({field, 0});
                    path_.push_back({nullptr, f});
                    fail("expected " + std::to_string(s.faces[f].size()) +
                         " indexes (one a corner of the face) or none, found " + std::to_string(n));
                } else {
                    full.insert(full.end(), cl.out->begin() + static_cast<long>(from),
                                cl.out->begin() + static_cast<long>(from + n));
                }
                from += n;
            }
            // A list of only empty lists is a mesh without.
            if (std::all_of(cl.sizes.begin(), cl.sizes.end(), [](size_t n) { return n == 0; })) full.clear();
            *cl.out = std::move(full);
        }
        corner_lists_.clear();
        // The host's check runs on the completed lists; a fault names a field, an item and, when
        // corner is not negative, a corner, all spelt into the pointer under the shape.
        if (const auto fault = vhost::find_attribute_fault(s.attributes, s.faces)) {
            path_.push_back({fault->field, 0});
            path_.push_back({nullptr, fault->item});
            if (fault->corner >= 0) path_.push_back({nullptr, static_cast<size_t>(fault->corner)});
            fail(fault->what);
        }
    }

    // Runs only once both vertices and faces are read, since either may come first. Any index at
    // or above the vertex count fails, and for the corner remembered by faces() the message shows
    // the file's own text instead of INT32_MAX.
    void check_faces(const shape_doc& s) {
        const auto count = static_cast<int64_t>(s.vertices.size());
        for (size_t i = 0; i < s.faces.size(); ++i)
            for (size_t k = 0; k < s.faces[i].size(); ++k) {
                const int32_t v = s.faces[i][k];
                if (v < count) continue;
                const bool wide = first_wide_face_.face == i && first_wide_face_.corner == k;
                path_.push_back({"faces", 0});
                path_.push_back({nullptr, i});
                path_.push_back({nullptr, k});
                fail("face index " + (wide ? first_wide_face_.text : std::to_string(v)) +
                     " out of range (the mesh has " + std::to_string(count) + " vertices)");
            }
    }

    json_pull& in_;
    bool geometry_;
    // The current pointer; pushes and pops pair up around each nested read, except that a failure
    // throws with its extra segments still on.
    std::vector<segment> path_;
    // The last object key read, shared by all levels; it holds only until the next key is read.
    std::string key_;
    // Handles of every shape read so far in the document, for the uniqueness check.
    std::unordered_set<int32_t> seen_handles_;
    int32_t max_handle_ = 0;
    // The number of open non-empty sons lists, compared with vhost::max_depth.
    int depth_ = 0;
    struct corner_list {
        std::vector<int32_t>* out;
        std::vector<size_t> sizes;  // a face's list length
    };
    // The current shape's corner lists, waiting for check_attributes.
    std::vector<corner_list> corner_lists_;
    // The first corner in the current shape whose index could not be an index, with its text; a
    // face of SIZE_MAX means there is none yet.
    struct {
        size_t face;
        size_t corner;
        std::string text;
    } first_wide_face_{SIZE_MAX, 0, {}};
};

}  // namespace

// Gives "?" for a kind missing from kind_names.
const char* shape_kind_name(shape_kind k) {
    for (const auto& e : kind_names)
        if (e.kind == k) return e.name;
    return "?";
}

// Writes v in to_chars's shortest round-trip form into out, which must hold 32 bytes, and returns
// the end. Negative zero would print as "-0", which number() reads back as the whole number 0 with
// a positive sign, so it is widened to "-0.0"; other whole values such as 1.0f print as "1" and
// read back equal.
char* float_chars(char* out, float v) {
    char* end = std::to_chars(out, out + 32, v).ptr;
    if (end - out == 2 && out[0] == '-' && out[1] == '0') {
        std::memcpy(out, "-0.0", 4);
        end = out + 4;
    }
    return end;
}

std::string float_text(float v) {
    char buf[32];
    return std::string(buf, float_chars(buf, v));
}

// Reads a document held in memory.
scene_doc parse_scene_json(std::string_view text, const std::string& file, bool geometry) {
    json_pull in(text, file);
    return reader(in, geometry).document();
}

scene_doc read_scene_file(const std::string& file, bool geometry, size_t chunk) {
    // guard closes the descriptor on every way out, including a throw from the reader; chunk is
    // handed to json_pull.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // The message carries the system's reason taken from errno.
    if (fd < 0) throw tool_error(file + ": cannot open: " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } guard{fd};
    json_pull in(fd, file, chunk);
    return reader(in, geometry).document();
}

}  // namespace vask::tool
