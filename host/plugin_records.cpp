// Reading the plug-in's records from their documented layouts.

#include "host/plugin_records.h"

#include <bit>
#include <cstdio>

#include "host/internal.h"

namespace vhost::records {

namespace {

// Walks a byte vector from the front, and each read moves at forward by the item's size. Only
// has() compares against the length, so callers check the size before they read.
struct reader {
    const bytes& b;
    size_t at = 0;

    bool has(size_t n) const { return at + n <= b.size(); }
    int32_t i32() {
        // Items are big-endian, and load_be32 turns the four bytes at at into a native integer.
        const auto v = static_cast<int32_t>(internal::load_be32(b.data() + at));
        at += 4;
        return v;
    }
    // A float is the same four big-endian bytes reinterpreted bit for bit, with no numeric
    // conversion.
    float f32() { return std::bit_cast<float>(static_cast<uint32_t>(i32())); }
    int8_t i8() { return static_cast<int8_t>(b[at++]); }
    // Four rows of three floats; the fourth column is not stored.
    vask::mat4 rows() {
        // Starting from the identity gives the unstored fourth column the identity's values, so
        // rows() reads 12 floats, which is 48 bytes.
        vask::mat4 m = vask::identity_matrix;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) m.at(r, c) = f32();
        return m;
    }
};

// A null problem pointer drops the message.
void say(std::string* problem, std::string text) {
    if (problem) *problem = std::move(text);
}

}  // namespace

std::optional<part_record> read_part_record(const bytes& b, std::string* problem) {
    // The 44 bytes are the flags word and ten four-byte seats.
    if (b.size() < part_record_min_size) {
        say(problem, std::to_string(b.size()) + " bytes; a [VASK] part record holds at least " +
                         std::to_string(part_record_min_size));
        return std::nullopt;
    }
    reader r{b};
    part_record p;
    p.flags = r.i32();
    for (int32_t& seat : p.seats) seat = r.i32();
    // The tail is optional. Records of 44 to 47 bytes give neither extra, 48 bytes give the turbo
    // area, and 49 or more also give the handle level byte at offset 48.
    if (r.has(4)) {
        p.turbo_area = r.f32();
        p.has_turbo_area = true;
        if (r.has(1)) {
            p.handle_level = r.i8();
            p.has_handle_level = true;
        }
    }
    return p;
}

std::optional<deformer_record> read_deformer_record(const bytes& b, std::string* problem) {
    if (b.size() < 4) {
        say(problem, std::to_string(b.size()) + " bytes; a deformer record starts with its flags word");
        return std::nullopt;
    }
    reader r{b};
    deformer_record d;
    d.flags = r.i32();
    // Bits 12 to 14 pick the kind. For example, flags 0x1001 is an active muscle, while 0x3000
    // matches no kind and is refused below.
    d.kind = d.flags & 0x7000;
    d.active = (d.flags & 0x1) != 0;
    d.show_wireframe = (d.flags & 0x2) != 0;
    // The sizes add up as follows: 4 flag bytes, 1 falloff byte and 3 floats make 17 bytes, two
    // 48-byte matrices bring that to 113, and six matrices (288) plus four more items (16) make
    // 321 for a muscle.
    const size_t need = d.kind == kind_muscle ? muscle_size : line_sphere_size;
    if (d.kind != kind_muscle && d.kind != kind_sphere && d.kind != kind_line) {
        say(problem, "unknown kind " + kind_name(d.kind));
        return std::nullopt;
    }
    if (b.size() < need) {
        say(problem, std::to_string(b.size()) + " bytes; a " + kind_name(d.kind) +
                         " record holds " + std::to_string(need));
        return std::nullopt;
    }
    d.falloff = r.i8();
    d.max_range = r.f32();
    d.min_range = r.f32();
    d.strength = r.f32();
    if (d.kind != kind_muscle) {
        d.scale_strength = (d.flags & 0x4) != 0;
        d.basis = r.rows();
        d.current = r.rows();
        return d;
    }
    // Six matrices interleaved element by element: [r][c] of each in turn.
    vask::mat4* six[6] = {&d.muscle_basis,    &d.muscle_basis_inverse, &d.tendon1_current,
                          &d.tendon1_basis_inverse, &d.tendon2_current, &d.tendon2_basis_inverse};
    // The matrices start from the identity, as in rows(). Then each [row][col] is read once for
    // each matrix in the listed order, so the first six floats are element [0][0] of the six, and
    // the seventh is muscle_basis [0][1].
    for (vask::mat4* m : six) *m = vask::identity_matrix;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            for (vask::mat4* m : six) m->at(row, col) = r.f32();
    d.tendon1_key = r.i32();
    d.tendon2_key = r.i32();
    d.center_bulge = r.f32();
    d.basis_scale_ratio = r.f32();
    return d;
}

std::optional<int32_t> read_key(const bytes& b, std::string* problem) {
    if (b.size() < 4) {
        say(problem, std::to_string(b.size()) + " bytes; a key record holds one int32");
        return std::nullopt;
    }
    reader r{b};
    return r.i32();
}

std::string kind_name(int32_t kind) {
    switch (kind) {
        case kind_muscle: return "muscle";
        case kind_sphere: return "sphere";
        case kind_line: return "line";
        default: {
            char buf[24];
            // Unknown kinds print as hexadecimal, for instance 0x3000, and the 24-byte buffer
            // holds any unsigned 32-bit value.
            std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(kind));
            return buf;
        }
    }
}

bytes key_bytes(int32_t key) {
    // Writes four big-endian bytes, the layout reader::i32 reads back, so read_key(key_bytes(k))
    // gives k.
    bytes b(4);
    internal::store_be32(b.data(), static_cast<uint32_t>(key));
    return b;
}

}  // namespace vhost::records
