/*
 * Turns the plug-in streams of one shape into indented text lines. shape_records_text prints a
 * part's transformation and joint values, then walks the shape's stream ids and passes each
 * stream's bytes to a writer method chosen by id; an unknown id gets one line with its size. The
 * writer appends every line to one caller-owned string at a fixed indent, and it names keys by
 * scanning the whole scene for the shape whose stream begins with the key's bytes. All floats go
 * through num, so each prints in its shortest exact form.
 */
#include "tools/info_records.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>

#include "host/plugin_records.h"

namespace vask::tool {

namespace {

namespace ids = vask::ids;
namespace rec = vhost::records;

std::string num(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string hex32(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(v));
    return buf;
}

std::string row_text(vec3 v) { return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")"; }

// Rows 0 to 2 the axes, row 3 the position; all sixteen numbers only when the
// fourth column is not (0, 0, 0, 1).
std::string matrix_text(const mat4& m) {
    // Tested before the narrower case so that the common identity prints as one word.
    if (m == identity_matrix) return "identity";
    // When the fourth column is (0, 0, 0, 1) only the twelve meaningful numbers are shown, as rows
    // 0 to 3; otherwise all sixteen are shown in the storage order of m.m.
    if (m.at(0, 3) == 0 && m.at(1, 3) == 0 && m.at(2, 3) == 0 && m.at(3, 3) == 1)
        return "rows " + row_text(m.row(0)) + " " + row_text(m.row(1)) + " " +
               row_text(m.row(2)) + " " + row_text(m.row(3));
    std::string out = "16 numbers";
    for (float v : m.m) out += " " + num(v);
    return out;
}

// Holds the output string by reference, so every line method of one writer appends to the same
// text; the scene is used only for key lookups.
class writer {
public:
    writer(const vhost::scene& s, size_t indent, std::string& out)
        : scene_(s), pad_(indent, ' '), out_(out) {}

    // deeper adds spaces beyond the writer's indent; record details pass 2 so that they sit under
    // their heading line.
    void line(const std::string& text, size_t deeper = 0) {
        out_ += pad_;
        out_.append(deeper, ' ');
        out_ += text;
        out_ += '\n';
    }

    // A key and the shape whose stream `id` holds it, as the plug-in finds it.
    std::string key(int32_t key, int32_t id) const {
        // Zero is an empty seat or link, so it is named without a scan.
        if (key == 0) return "0 (none)";
        const rec::bytes want = rec::key_bytes(key);
        // The first shape in all_nodes order whose stream `id` starts with the key's bytes wins,
        // and a stream shorter than 4 bytes is passed over; a match prints as 7 -> "NAME"
        // (@HANDLE).
        for (const vhost::node* n : scene_.all_nodes()) {
            const auto b = n->stream_bytes(id);
            if (b && b->size() >= 4 && std::equal(want.begin(), want.end(), b->begin()))
                return std::to_string(key) + " -> \"" + n->name_utf8() + "\" (@" +
                       std::to_string(n->handle()) + ")";
        }
        return std::to_string(key) + " (no shape carries it)";
    }

    void part_record(const rec::bytes& b) {
        std::string problem;
        const auto p = rec::read_part_record(b, &problem);
        // On a failed read, the decoder's problem text is the only line written and no fields are
        // shown.
        if (!p) return line("[VASK] part record: cannot be read: " + problem);
        std::string flags = "[VASK] part record (" + std::to_string(b.size()) + " bytes): flags " +
                            hex32(p->flags);
        const struct {
            int32_t bit;
            const char* name;
        } bits[] = {{rec::part_active, "active"},
                    {rec::part_fresh, "fresh (its dialog was never confirmed)"},
                    {rec::morph_on_drag, "morph on mouse dragging"},
                    {rec::turbo_mode, "turbo mode"},
                    {rec::auto_adjust_handles, "auto adjust of anchor-point handles"}};
        std::string names;
        int32_t known = 0;
        // known gathers every named bit, so whatever is left in flags & ~known is shown together
        // as one hex figure after the names, e.g. "active, other bits 0x...".
        for (const auto& f : bits) {
            known |= f.bit;
            if (p->flags & f.bit) names += (names.empty() ? "" : ", ") + std::string(f.name);
        }
        if (p->flags & ~known) names += (names.empty() ? "" : ", ") + ("other bits " + hex32(p->flags & ~known));
        line(flags + (names.empty() ? "" : ": " + names));
        std::string seats;
        int empty = 0;
        // Seats are stored from index 0 but numbered 1 to 10 in the text; zero seats are counted,
        // not listed, so with seats 1 and 4 filled the line reads "1 = ...; 4 = ...; 8 empty".
        for (int i = 0; i < 10; ++i) {
            if (p->seats[i] == 0) {
                ++empty;
                continue;
            }
            seats += (seats.empty() ? "" : "; ") + std::to_string(i + 1) + " = " +
                     key(p->seats[i], ids::own_key);
        }
        if (seats.empty()) seats = "all 10 empty";
        else if (empty) seats += "; " + std::to_string(empty) + " empty";
        line("[TARGET] seats: " + seats, 2);
        // The has_ flags tell whether a value was stored or filled in with the decoder's default.
        // The handle level shown is the stored number plus 4, so stored 0 prints as "handle level
        // 4 (stored 0)".
        const std::string absent = " (not stored; read as the default)";
        line("turbo area " + num(p->turbo_area) + (p->has_turbo_area ? "" : absent) +
                 "; handle level " + std::to_string(p->handle_level + 4) + " (stored " +
                 std::to_string(p->handle_level) + ")" + (p->has_handle_level ? "" : absent),
             2);
    }

    void deformer_record(const rec::bytes& b) {
        std::string problem;
        const auto d = rec::read_deformer_record(b, &problem);
        if (!d) return line("deformer record: cannot be read: " + problem);
        std::string flags;
        if (d->active) flags += "active";
        if (d->show_wireframe) flags += std::string(flags.empty() ? "" : ", ") + "show wireframe";
        if (d->scale_strength) flags += std::string(flags.empty() ? "" : ", ") + "scale strength";
        // With no flag set, both states are spelled out; with some flags set but not active, "not
        // active" is put in front.
        if (flags.empty()) flags = "not active, wireframe hidden";
        else if (!d->active) flags = "not active, " + flags;
        // The version is the top byte of flags: flags 0x02000001 give version 2.
        line("deformer record (" + std::to_string(b.size()) + " bytes): " + rec::kind_name(d->kind) +
             "; flags " + hex32(d->flags) + ": " + flags + "; version " +
             std::to_string((static_cast<uint32_t>(d->flags) >> 24) & 0xff));
        // Shown both as a fraction and as a percentage: 0.5 gives "0.5 (50 %)".
        const std::string strength = "strength " + num(d->strength) + " (" +
                                     num(d->strength * 100.0f) + " %)";
        const std::string falloff = "fall-off " + std::to_string(d->falloff);
        // A sphere's max range counts relative to its radius. Other kinds give their ranges in
        // scene units of the part; a line adds length scaling and any remaining kind adds the
        // center bulge.
        if (d->kind == rec::kind_sphere) {
            line(falloff + "; max range " + num(d->max_range) + " (" + num(d->max_range * 100.0f) +
                     " % of the radius); min range " + num(d->min_range) + "; " + strength +
                     "; scale strength with volume " + (d->scale_strength ? "on" : "off"),
                 2);
        } else {
            line(falloff + "; max range " + num(d->max_range) + ", min range " +
                     num(d->min_range) + " (scene units of the [VASK] part); " + strength +
                     (d->kind == rec::kind_line
                          ? std::string("; scale strength with length ") +
                                (d->scale_strength ? "on" : "off")
                          : "; center bulge " + num(d->center_bulge)),
                 2);
        }
        // A muscle record has two tendon keys and six matrices in place of the single basis and
        // current pair.
        if (d->kind != rec::kind_muscle) {
            line("basis matrix: " + matrix_text(d->basis), 2);
            line("current matrix: " + matrix_text(d->current), 2);
        } else {
            line("tendon 1: key " + key(d->tendon1_key, ids::tendon_record) + "; tendon 2: key " +
                     key(d->tendon2_key, ids::tendon_record) + "; basis scale ratio " +
                     num(d->basis_scale_ratio),
                 2);
            line("muscle basis: " + matrix_text(d->muscle_basis), 2);
            line("muscle basis inverse: " + matrix_text(d->muscle_basis_inverse), 2);
            line("tendon 1 current: " + matrix_text(d->tendon1_current), 2);
            line("tendon 1 basis inverse: " + matrix_text(d->tendon1_basis_inverse), 2);
            line("tendon 2 current: " + matrix_text(d->tendon2_current), 2);
            line("tendon 2 basis inverse: " + matrix_text(d->tendon2_basis_inverse), 2);
        }
        // Bytes past the fixed size for the kind are counted but not shown.
        const size_t size = d->kind == rec::kind_muscle ? rec::muscle_size : rec::line_sphere_size;
        if (b.size() > size)
            line(std::to_string(b.size() - size) + " bytes beyond the record", 2);
    }

    void key_record(const rec::bytes& b, const std::string& what, int32_t target_id) {
        std::string problem;
        const auto k = rec::read_key(b, &problem);
        if (!k) return line(what + ": cannot be read: " + problem);
        // A target_id of 0 prints the key as a bare number; any other id is looked up in that
        // stream of every shape.
        line(what + ": " + (target_id ? key(*k, target_id) : std::to_string(*k)));
    }

    // Data of the previous major version: converted at the next redraw.
    void ver2_record(const vhost::node& n, const rec::bytes& b) {
        const std::string note = " (ver.2 data; brought up to date at the next redraw)";
        // Reads a 32-bit big-endian integer: bytes 00 00 01 02 give 258. There is no bounds check
        // here, so each use below must be guarded by a size test that covers i + 3.
        auto at = [&](size_t i) {
            return static_cast<int32_t>(uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 |
                                        uint32_t(b[i + 2]) << 8 | uint32_t(b[i + 3]));
        };
        // Reinterprets the same four bytes as a float.
        auto fat = [&](size_t i) { return std::bit_cast<float>(static_cast<uint32_t>(at(i))); };
        // A shape that is not a part gets -1, which matches no branch below and so reaches the
        // last line.
        const int32_t kind = n.is_part() ? n.part_kind_value() : -1;
        // 44 bytes hold the flags word at offset 0 plus ten 4-byte seats at offsets 4 to 40.
        if (kind == 0 && b.size() >= 44) {
            std::string seats;
            for (int i = 0; i < 10; ++i) seats += " " + std::to_string(at(4 + 4 * size_t(i)));
            return line("[VASK] part record: flags " + hex32(at(0)) + "; seats" + seats + note);
        }
        if ((kind == 3 || kind == 9) && b.size() >= 4)
            return line("[TARGET] link: [VASK] part key " + std::to_string(at(0)) + note);
        if (kind == 1 && b.size() >= 116) {
            const int32_t flags = at(0);
            // Sphere or line is told apart by the exact bit pattern of the min range word, since
            // no kind field is read.
            const bool sphere = std::bit_cast<uint32_t>(fat(12)) == 0xBF800000u;
            line(std::string(sphere ? "sphere" : "line") + " deformer: flags " + hex32(flags) +
                 "; fall-off " + std::to_string(at(4) & 0xff) + "; max range " + num(fat(8)) +
                 ", min range " + num(fat(12)) + "; strength " + num(fat(16)) + note);
            // Each matrix is stored as 4 rows of 3 floats, which is 48 bytes: basis at offset 20,
            // current at 68, ending at 116 (the size tested above). The fourth column keeps its
            // identity values, so matrix_text prints the rows form.
            mat4 basis = identity_matrix, current = identity_matrix;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c) {
                    basis.at(r, c) = fat(20 + 4 * size_t(r * 3 + c));
                    current.at(r, c) = fat(68 + 4 * size_t(r * 3 + c));
                }
            line("basis matrix: " + matrix_text(basis), 2);
            line("current matrix: " + matrix_text(current), 2);
            return;
        }
        // Reached for any kind not handled above, or when the record is too short for its kind.
        line(std::to_string(b.size()) + " bytes of ver.2 data that a part of kind " +
             std::to_string(kind) + " does not carry" + note);
    }

private:
    const vhost::scene& scene_;
    std::string pad_;
    std::string& out_;
};

// Any other kind is simply called "joint".
const char* joint_word(int32_t kind) {
    switch (kind) {
        case vask::part_slider: return "slider";
        case vhost::part_rotation_joint: return "rotation";
        case vask::part_custom_joint: return "custom";
        case vask::part_joint4: return "four-number";
        default: return "joint";
    }
}

std::string four(const float v[4]) {
    return "(" + num(v[0]) + ", " + num(v[1]) + ", " + num(v[2]) + ", " + num(v[3]) + ")";
}

}  // namespace

std::string shape_records_text(const vhost::scene& s, const vhost::node& n, size_t indent) {
    std::string out;
    writer w(s, indent, out);
    // Every part gets its transformation; joints add their current and default values below it.
    if (n.is_part()) {
        w.line("transformation: " + matrix_text(n.transformation_matrix()));
        if (n.is_joint()) {
            const vhost::shape_data& d = n.data();
            // Four-number joints hold four-float current and default arrays, while every other
            // joint holds one number each.
            if (n.part_kind_value() == vask::part_joint4)
                w.line(std::string("joint: ") + joint_word(n.part_kind_value()) + ", current " +
                       four(d.joint4_current) + ", default " + four(d.joint4_default));
            else
                w.line(std::string("joint: ") + joint_word(n.part_kind_value()) + ", current " +
                       num(d.joint_current) + ", default " + num(d.joint_default));
        }
    }
    for (int32_t id : n.stream_ids()) {
        // A listed stream that yields no bytes is decoded as empty, which the readers then report
        // as unreadable.
        const rec::bytes b = n.stream_bytes(id).value_or(rec::bytes{});
        // Each known id goes to its decoder; for key streams, the last argument says in which
        // stream of other shapes the key is looked up (0 means print it bare).
        switch (id) {
            case ids::deformer_record: w.deformer_record(b); break;
            case ids::part_record: w.part_record(b); break;
            case ids::own_key: w.key_record(b, "own key", 0); break;
            case ids::linked_part_key: w.key_record(b, "[VASK] part key", ids::own_key); break;
            case ids::tendon_record: w.key_record(b, "tendon key", 0); break;
            case ids::group_key: w.key_record(b, "muscle group of [VASK] part key", ids::own_key); break;
            case ids::ver2_record: w.ver2_record(n, b); break;
            case ids::ver2_key: w.key_record(b, "own key (ver.2 data)", 0); break;
            default:
                w.line(hex32(id) + ": " + std::to_string(b.size()) +
                       " bytes, not a stream of the plug-in");
        }
    }
    return out;
}

}  // namespace vask::tool
