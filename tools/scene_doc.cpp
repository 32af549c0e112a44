#include "tools/scene_doc.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// Numbers are parsed straight into 32-bit floats (strtof), so a written
// shortest form reads back to the very same value.
using fjson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                   std::int64_t, std::uint64_t, float>;

constexpr const char* format_name = "vask-scene";
constexpr int format_version = 1;

struct kind_entry {
    shape_kind kind;
    const char* name;
};
constexpr kind_entry kind_names[] = {
    {shape_kind::part, "part"},     {shape_kind::light, "light"}, {shape_kind::line, "line"},
    {shape_kind::sphere, "sphere"}, {shape_kind::disk, "disk"},   {shape_kind::mesh, "mesh"},
};

const char* type_name(const fjson& j) {
    switch (j.type()) {
        case fjson::value_t::null: return "null";
        case fjson::value_t::object: return "an object";
        case fjson::value_t::array: return "a list";
        case fjson::value_t::string: return "a text";
        case fjson::value_t::boolean: return "true/false";
        case fjson::value_t::number_float: return "a fractional number";
        case fjson::value_t::number_integer:
        case fjson::value_t::number_unsigned: return "a whole number";
        default: return "something else";
    }
}

std::string pointer_token(const std::string& key) {
    std::string t;
    for (char c : key) {
        if (c == '~') t += "~0";
        else if (c == '/') t += "~1";
        else t += c;
    }
    return t;
}

// Reads one checked document; every failure names the file and the JSON pointer.
class reader {
public:
    explicit reader(const std::string& file) : file_(file) {}

    [[noreturn]] void fail(const std::string& at, const std::string& what) const {
        throw tool_error(file_ + ": " + (at.empty() ? std::string("/") : at) + ": " + what);
    }

    const fjson::object_t& object(const fjson& j, const std::string& at) const {
        if (!j.is_object()) fail(at, std::string("expected an object, found ") + type_name(j));
        return j.get_ref<const fjson::object_t&>();
    }
    const fjson::array_t& array(const fjson& j, const std::string& at) const {
        if (!j.is_array()) fail(at, std::string("expected a list, found ") + type_name(j));
        return j.get_ref<const fjson::array_t&>();
    }
    const fjson::array_t& array_of(const fjson& j, const std::string& at, size_t n) const {
        const auto& a = array(j, at);
        if (a.size() != n)
            fail(at, "expected a list of " + std::to_string(n) + " items, found " +
                         std::to_string(a.size()));
        return a;
    }
    std::string text(const fjson& j, const std::string& at) const {
        if (!j.is_string()) fail(at, std::string("expected a text, found ") + type_name(j));
        return j.get<std::string>();
    }
    bool boolean(const fjson& j, const std::string& at) const {
        if (!j.is_boolean()) fail(at, std::string("expected true or false, found ") + type_name(j));
        return j.get<bool>();
    }
    float number(const fjson& j, const std::string& at) const {
        if (!j.is_number()) fail(at, std::string("expected a number, found ") + type_name(j));
        const float v = j.get<float>();
        if (!std::isfinite(v)) fail(at, "number out of range");
        return v;
    }
    int32_t integer(const fjson& j, const std::string& at, int64_t lo = INT32_MIN,
                    int64_t hi = INT32_MAX) const {
        if (!j.is_number_integer())
            fail(at, std::string("expected a whole number, found ") + type_name(j));
        // Non-negative numbers arrive unsigned, possibly beyond int64.
        const bool in_range = j.is_number_unsigned()
                                  ? j.get<uint64_t>() <= static_cast<uint64_t>(hi) &&
                                        static_cast<int64_t>(j.get<uint64_t>()) >= lo
                                  : j.get<int64_t>() >= lo && j.get<int64_t>() <= hi;
        if (!in_range)
            fail(at, "number out of range " + std::to_string(lo) + " to " + std::to_string(hi));
        return static_cast<int32_t>(j.get<int64_t>());
    }
    vec3 vector(const fjson& j, const std::string& at) const {
        const auto& a = array_of(j, at, 3);
        return {number(a[0], at + "/0"), number(a[1], at + "/1"), number(a[2], at + "/2")};
    }
    mat4 matrix(const fjson& j, const std::string& at) const {
        const auto& a = array_of(j, at, 16);
        mat4 m;
        for (int i = 0; i < 16; ++i) m[i] = number(a[i], at + "/" + std::to_string(i));
        return m;
    }
    int32_t hex_id(const fjson& j, const std::string& at) const {
        const std::string s = text(j, at);
        uint32_t v = 0;
        const bool prefixed = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char* first = s.data() + 2;
        const char* last = s.data() + s.size();
        const auto r = prefixed ? std::from_chars(first, last, v, 16) : std::from_chars_result{};
        if (!prefixed || r.ec != std::errc() || r.ptr != last)
            fail(at, "expected an identifier like \"0x400000f0\", found \"" + s + "\"");
        return static_cast<int32_t>(v);
    }
    std::vector<uint8_t> hex_bytes(const fjson& j, const std::string& at) const {
        const std::string s = text(j, at);
        if (s.size() % 2 != 0)
            fail(at, "odd number of hex digits (" + std::to_string(s.size()) + ")");
        std::vector<uint8_t> bytes(s.size() / 2);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const auto r = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, bytes[i], 16);
            if (r.ec != std::errc() || r.ptr != s.data() + 2 * i + 2)
                fail(at, "not a hex digit at character " + std::to_string(2 * i + 1));
        }
        return bytes;
    }

    // Every key of an object must be one this shape type knows.
    void only_known(const fjson::object_t& o, const std::string& at,
                    std::initializer_list<const char*> known) const {
        for (const auto& [key, value] : o) {
            bool ok = false;
            for (const char* k : known) ok = ok || key == k;
            if (!ok) fail(at + "/" + pointer_token(key), "unknown field \"" + key + "\"");
        }
    }

    const fjson* field(const fjson::object_t& o, const char* key) const {
        const auto it = o.find(key);
        return it == o.end() ? nullptr : &it->second;
    }
    const fjson& required(const fjson::object_t& o, const std::string& at, const char* key) const {
        const fjson* f = field(o, key);
        if (!f) fail(at, std::string("missing field \"") + key + "\"");
        return *f;
    }

    shape_doc shape(const fjson& j, const std::string& at) {
        const auto& o = object(j, at);
        shape_doc s;
        s.handle = integer(required(o, at, "handle"), at + "/handle", 1, INT32_MAX);
        if (!seen_handles_.insert(s.handle).second)
            fail(at + "/handle", "handle " + std::to_string(s.handle) + " is used twice");
        max_handle_ = std::max(max_handle_, s.handle);

        const std::string type = text(required(o, at, "type"), at + "/type");
        bool known_type = false;
        for (const auto& k : kind_names)
            if (type == k.name) {
                s.kind = k.kind;
                known_type = true;
            }
        if (!known_type) fail(at + "/type", "unknown shape type \"" + type + "\"");

        if (const fjson* n = field(o, "name")) s.name = text(*n, at + "/name");
        if (const fjson* st = field(o, "streams")) streams(s, *st, at + "/streams");

        switch (s.kind) {
            case shape_kind::part: part(s, o, at); break;
            case shape_kind::mesh: mesh(s, o, at); break;
            case shape_kind::line: line(s, o, at); break;
            case shape_kind::sphere:
                only_known(o, at, {"handle", "type", "name", "streams", "matrix"});
                s.matrix = matrix(required(o, at, "matrix"), at + "/matrix");
                break;
            case shape_kind::disk:
                only_known(o, at, {"handle", "type", "name", "streams", "matrix", "extrusion",
                                   "revolved", "revolution_axis"});
                s.matrix = matrix(required(o, at, "matrix"), at + "/matrix");
                sweep(s, o, at);
                break;
            case shape_kind::light:
                only_known(o, at, {"handle", "type", "name", "streams", "position", "direction"});
                s.position = vector(required(o, at, "position"), at + "/position");
                if (const fjson* d = field(o, "direction")) s.direction = vector(*d, at + "/direction");
                break;
        }
        return s;
    }

    void streams(shape_doc& s, const fjson& j, const std::string& at) const {
        const auto& list = array(j, at);
        std::set<int32_t> ids;
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string here = at + "/" + std::to_string(i);
            const auto& o = object(list[i], here);
            only_known(o, here, {"id", "owner", "data"});
            stream_doc st;
            st.id = hex_id(required(o, here, "id"), here + "/id");
            st.owner = hex_id(required(o, here, "owner"), here + "/owner");
            st.data = hex_bytes(required(o, here, "data"), here + "/data");
            if (!ids.insert(st.id).second) fail(here + "/id", "stream identifier used twice");
            s.streams.push_back(std::move(st));
        }
    }

    void part(shape_doc& s, const fjson::object_t& o, const std::string& at) {
        only_known(o, at, {"handle", "type", "name", "streams", "transformation", "part_kind",
                           "joint", "surface_state", "sons"});
        if (const fjson* t = field(o, "transformation"))
            s.transformation = matrix(*t, at + "/transformation");
        if (const fjson* k = field(o, "part_kind")) s.part_kind = integer(*k, at + "/part_kind", 0);
        if (const fjson* j = field(o, "joint")) {
            const std::string here = at + "/joint";
            const auto& jo = object(*j, here);
            only_known(jo, here, {"current", "default", "current4", "default4"});
            joint_doc jd;
            jd.current = number(required(jo, here, "current"), here + "/current");
            jd.default_value = number(required(jo, here, "default"), here + "/default");
            for (auto [key, slot] : {std::pair{"current4", &jd.current4},
                                     std::pair{"default4", &jd.default4}}) {
                if (const fjson* v = field(jo, key)) {
                    const std::string vat = here + "/" + key;
                    const auto& a = array_of(*v, vat, 4);
                    std::array<float, 4> values{};
                    for (int i = 0; i < 4; ++i) values[i] = number(a[i], vat + "/" + std::to_string(i));
                    *slot = values;
                }
            }
            s.joint = jd;
        }
        if (const fjson* b = field(o, "surface_state")) s.surface_state = boolean(*b, at + "/surface_state");
        if (const fjson* sons = field(o, "sons")) {
            const auto& list = array(*sons, at + "/sons");
            // Every later walk of the tree recurses too; keep it well inside the stack.
            if (!list.empty() && ++depth_ > max_depth) fail(at + "/sons", "parts nested too deeply");
            for (size_t i = 0; i < list.size(); ++i)
                s.sons.push_back(shape(list[i], at + "/sons/" + std::to_string(i)));
            if (!list.empty()) --depth_;
        }
    }

    void mesh(shape_doc& s, const fjson::object_t& o, const std::string& at) const {
        only_known(o, at, {"handle", "type", "name", "streams", "vertices", "faces"});
        const auto& vs = array(required(o, at, "vertices"), at + "/vertices");
        s.vertices.reserve(vs.size());
        for (size_t i = 0; i < vs.size(); ++i)
            s.vertices.push_back(vector(vs[i], at + "/vertices/" + std::to_string(i)));
        if (s.vertices.size() > static_cast<size_t>(INT32_MAX))
            fail(at + "/vertices", "too many vertices");
        const auto count = static_cast<int64_t>(s.vertices.size());
        if (const fjson* fs = field(o, "faces")) {
            const auto& list = array(*fs, at + "/faces");
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string here = at + "/faces/" + std::to_string(i);
                const auto& f = array(list[i], here);
                if (f.size() < 3) fail(here, "a face needs at least 3 vertices");
                std::vector<int32_t> face;
                face.reserve(f.size());
                for (size_t k = 0; k < f.size(); ++k) {
                    const std::string kat = here + "/" + std::to_string(k);
                    if (!f[k].is_number_integer())
                        fail(kat, std::string("expected a whole number, found ") + type_name(f[k]));
                    const bool in_range = f[k].is_number_unsigned()
                                              ? f[k].get<uint64_t>() < static_cast<uint64_t>(count)
                                              : f[k].get<int64_t>() >= 0 && f[k].get<int64_t>() < count;
                    if (!in_range)
                        fail(kat, "face index " + f[k].dump() + " out of range (the mesh has " +
                                      std::to_string(count) + " vertices)");
                    face.push_back(static_cast<int32_t>(f[k].get<int64_t>()));
                }
                s.faces.push_back(std::move(face));
            }
        }
    }

    void sweep(shape_doc& s, const fjson::object_t& o, const std::string& at) const {
        if (const fjson* e = field(o, "extrusion")) s.extrusion = vector(*e, at + "/extrusion");
        if (const fjson* r = field(o, "revolved")) s.revolved = boolean(*r, at + "/revolved");
        if (const fjson* a = field(o, "revolution_axis"))
            s.revolution_axis = matrix(*a, at + "/revolution_axis");
    }

    void line(shape_doc& s, const fjson::object_t& o, const std::string& at) const {
        only_known(o, at, {"handle", "type", "name", "streams", "points", "closed", "extrusion",
                           "revolved", "revolution_axis"});
        const auto& list = array(required(o, at, "points"), at + "/points");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string here = at + "/points/" + std::to_string(i);
            const auto& po = object(list[i], here);
            only_known(po, here, {"anchor", "handles", "has_handle", "pair_flags"});
            control_point_doc p;
            p.anchor = vector(required(po, here, "anchor"), here + "/anchor");
            p.handles = {p.anchor, p.anchor, p.anchor, p.anchor};
            if (const fjson* h = field(po, "handles")) {
                const auto& a = array_of(*h, here + "/handles", 4);
                for (int k = 0; k < 4; ++k)
                    p.handles[k] = vector(a[k], here + "/handles/" + std::to_string(k));
            }
            if (const fjson* h = field(po, "has_handle")) {
                const auto& a = array_of(*h, here + "/has_handle", 4);
                for (int k = 0; k < 4; ++k)
                    p.has_handle[k] = boolean(a[k], here + "/has_handle/" + std::to_string(k));
            }
            if (const fjson* h = field(po, "pair_flags")) {
                const auto& a = array_of(*h, here + "/pair_flags", 2);
                for (int k = 0; k < 2; ++k)
                    p.pair_flags[k] = boolean(a[k], here + "/pair_flags/" + std::to_string(k));
            }
            s.points.push_back(p);
        }
        if (const fjson* c = field(o, "closed")) s.closed = boolean(*c, at + "/closed");
        sweep(s, o, at);
    }

    scene_doc document(const fjson& j) {
        const auto& o = object(j, "");
        only_known(o, "", {"format", "version", "host", "root"});
        if (text(required(o, "", "format"), "/format") != format_name)
            fail("/format", std::string("not a scene file (expected \"") + format_name + "\")");
        const int32_t version = integer(required(o, "", "version"), "/version");
        if (version != format_version)
            fail("/version", "version " + std::to_string(version) + " is not supported (only " +
                                 std::to_string(format_version) + ")");
        scene_doc doc;
        if (const fjson* h = field(o, "host")) {
            const auto& ho = object(*h, "/host");
            only_known(ho, "/host", {"language", "host_version", "length_unit", "next_handle"});
            if (const fjson* l = field(ho, "language")) {
                doc.language = text(*l, "/host/language");
                if (doc.language != "en" && doc.language != "ja")
                    fail("/host/language", "expected \"en\" or \"ja\", found \"" + doc.language + "\"");
            }
            if (const fjson* v = field(ho, "host_version"))
                doc.host_version = integer(*v, "/host/host_version", 0);
            if (const fjson* u = field(ho, "length_unit"))
                doc.length_unit = integer(*u, "/host/length_unit", 0);
            if (const fjson* n = field(ho, "next_handle"))
                doc.next_handle = integer(*n, "/host/next_handle", 1);
        }
        doc.root = shape(required(o, "", "root"), "/root");
        if (doc.root.kind != shape_kind::part) fail("/root/type", "the top shape must be a part");
        if (!field(o, "host") || !field(object(o.at("host"), "/host"), "next_handle")) {
            doc.next_handle = max_handle_ == INT32_MAX ? INT32_MAX : max_handle_ + 1;
        } else if (doc.next_handle <= max_handle_) {
            fail("/host/next_handle", "next_handle " + std::to_string(doc.next_handle) +
                                          " is not above the largest handle " +
                                          std::to_string(max_handle_));
        }
        return doc;
    }

private:
    std::string file_;
    static constexpr int max_depth = 256;
    std::set<int32_t> seen_handles_;
    int32_t max_handle_ = 0;
    int depth_ = 0;
};

// ---- writing ---------------------------------------------------------------

std::string hex_id_text(int32_t v) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(v), 16);
    std::string digits(buf, r.ptr);
    return "0x" + std::string(8 - digits.size(), '0') + digits;
}

std::string hex_bytes_text(const std::vector<uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

fjson vector_json(vec3 v) { return fjson::array({v.x, v.y, v.z}); }
fjson matrix_json(const mat4& m) {
    fjson a = fjson::array();
    for (int i = 0; i < 16; ++i) a.push_back(m[i]);
    return a;
}

fjson shape_json(const shape_doc& s) {
    fjson j = fjson::object();
    j["handle"] = s.handle;
    j["type"] = shape_kind_name(s.kind);
    j["name"] = s.name;
    if (!s.streams.empty()) {
        fjson list = fjson::array();
        for (const auto& st : s.streams)
            list.push_back({{"id", hex_id_text(st.id)},
                            {"owner", hex_id_text(st.owner)},
                            {"data", hex_bytes_text(st.data)}});
        j["streams"] = std::move(list);
    }
    switch (s.kind) {
        case shape_kind::part: {
            j["transformation"] = matrix_json(s.transformation);
            j["part_kind"] = s.part_kind;
            if (s.joint) {
                fjson jj = {{"current", s.joint->current}, {"default", s.joint->default_value}};
                if (s.joint->current4) jj["current4"] = *s.joint->current4;
                if (s.joint->default4) jj["default4"] = *s.joint->default4;
                j["joint"] = std::move(jj);
            }
            if (s.surface_state) j["surface_state"] = *s.surface_state;
            fjson sons = fjson::array();
            for (const auto& son : s.sons) sons.push_back(shape_json(son));
            j["sons"] = std::move(sons);
            break;
        }
        case shape_kind::mesh: {
            fjson vs = fjson::array();
            for (const auto& v : s.vertices) vs.push_back(vector_json(v));
            j["vertices"] = std::move(vs);
            j["faces"] = s.faces;
            break;
        }
        case shape_kind::line: {
            fjson ps = fjson::array();
            for (const auto& p : s.points) {
                fjson h = fjson::array();
                for (const auto& v : p.handles) h.push_back(vector_json(v));
                ps.push_back({{"anchor", vector_json(p.anchor)},
                              {"handles", std::move(h)},
                              {"has_handle", p.has_handle},
                              {"pair_flags", p.pair_flags}});
            }
            j["points"] = std::move(ps);
            j["closed"] = s.closed;
            j["extrusion"] = vector_json(s.extrusion);
            j["revolved"] = s.revolved;
            j["revolution_axis"] = matrix_json(s.revolution_axis);
            break;
        }
        case shape_kind::sphere: j["matrix"] = matrix_json(s.matrix); break;
        case shape_kind::disk:
            j["matrix"] = matrix_json(s.matrix);
            j["extrusion"] = vector_json(s.extrusion);
            j["revolved"] = s.revolved;
            j["revolution_axis"] = matrix_json(s.revolution_axis);
            break;
        case shape_kind::light:
            j["position"] = vector_json(s.position);
            j["direction"] = vector_json(s.direction);
            break;
    }
    return j;
}

// Layout: small objects of plain values on one line, other objects one
// field a line; lists of plain values on one line; lists
// of short lists on one line when that stays short, else one item a line.
class emitter {
public:
    explicit emitter(const std::string& file) : file_(file) {}

    std::string run(const fjson& j) {
        value(j, "", 0);
        out_ += '\n';
        return std::move(out_);
    }

private:
    [[noreturn]] void fail(const std::string& at, const std::string& what) const {
        throw tool_error(file_ + ": cannot save " + (at.empty() ? std::string("/") : at) + ": " + what);
    }

    static bool scalar(const fjson& j) { return !j.is_structured(); }
    static bool flat(const fjson& j) {
        if (!j.is_array()) return scalar(j);
        for (const auto& e : j)
            if (!scalar(e)) return false;
        return true;
    }

    void indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }

    void value(const fjson& j, const std::string& at, int depth) {
        switch (j.type()) {
            case fjson::value_t::object: {
                if (j.empty()) {
                    out_ += "{}";
                    return;
                }
                if (j.size() <= 4 && std::all_of(j.begin(), j.end(), scalar)) {
                    out_ += "{";
                    bool first_field = true;
                    for (const auto& [key, v] : j.items()) {
                        out_ += first_field ? "" : ", ";
                        first_field = false;
                        out_ += fjson(key).dump() + ": ";
                        value(v, at + "/" + pointer_token(key), depth + 1);
                    }
                    out_ += "}";
                    return;
                }
                out_ += "{\n";
                bool first = true;
                for (const auto& [key, v] : j.items()) {
                    if (!first) out_ += ",\n";
                    first = false;
                    indent(depth + 1);
                    out_ += fjson(key).dump();
                    out_ += ": ";
                    value(v, at + "/" + pointer_token(key), depth + 1);
                }
                out_ += '\n';
                indent(depth);
                out_ += '}';
                return;
            }
            case fjson::value_t::array: {
                bool all_flat = true;
                size_t numbers = 0;
                for (const auto& e : j) {
                    all_flat = all_flat && flat(e);
                    numbers += e.is_array() ? e.size() : 1;
                }
                const bool nested = std::any_of(j.begin(), j.end(), [](const fjson& e) { return e.is_array(); });
                if (j.empty() || (all_flat && (!nested || numbers <= 16))) {
                    out_ += '[';
                    for (size_t i = 0; i < j.size(); ++i) {
                        if (i) out_ += ", ";
                        value(j[i], at + "/" + std::to_string(i), depth + 1);
                    }
                    out_ += ']';
                    return;
                }
                out_ += "[\n";
                for (size_t i = 0; i < j.size(); ++i) {
                    if (i) out_ += ",\n";
                    indent(depth + 1);
                    value(j[i], at + "/" + std::to_string(i), depth + 1);
                }
                out_ += '\n';
                indent(depth);
                out_ += ']';
                return;
            }
            case fjson::value_t::number_float: {
                const float v = j.get<float>();
                if (!std::isfinite(v)) fail(at, "not a finite number");
                out_ += float_text(v);
                return;
            }
            case fjson::value_t::string:
                try {
                    out_ += j.dump(-1, ' ', false, fjson::error_handler_t::strict);
                } catch (const fjson::type_error&) {
                    fail(at, "text is not valid UTF-8");
                }
                return;
            default: out_ += j.dump(); return;
        }
    }

    std::string file_;
    std::string out_;
};

}  // namespace

const char* shape_kind_name(shape_kind k) {
    for (const auto& e : kind_names)
        if (e.kind == k) return e.name;
    return "?";
}

std::string float_text(float v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    if (s == "-0") s = "-0.0";
    return s;
}

scene_doc parse_scene_json(const std::string& text, const std::string& file) {
    fjson j;
    try {
        j = fjson::parse(text);
    } catch (const fjson::exception& e) {
        // Also a number beyond the float range ("number overflow parsing '1e39'").
        std::string what = e.what();
        const auto close = what.find("] ");
        if (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) what = what.substr(close + 2);
        throw tool_error(file + ": not valid JSON: " + what);
    }
    reader r(file);
    return r.document(j);
}

std::string write_scene_json(const scene_doc& doc, const std::string& file) {
    fjson j = fjson::object();
    j["format"] = format_name;
    j["version"] = format_version;
    j["host"] = {{"language", doc.language},
                 {"host_version", doc.host_version},
                 {"length_unit", doc.length_unit},
                 {"next_handle", doc.next_handle}};
    j["root"] = shape_json(doc.root);
    return emitter(file).run(j);
}

}  // namespace vask::tool
