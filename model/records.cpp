/*
 * Reads and writes the deformer record of spheres, lines and muscles as host stream items. Every
 * reader begins with read_deformer_flags at offset 0 and then reads the fields in exact layout
 * order. The fields after the flags word go into a copy that is assigned only after the last read,
 * so a read failure partway through leaves them as they were. Writers rebuild the whole record
 * through rewrite_record, composing the flags word from the fields plus the version bit.
 */
#include "model/records.h"

#include <cstring>

#include "plugin/shared_state.h"

namespace vask {

namespace {

// A stored matrix is 4 rows of 3 floats; column 3 is implied (0, 0, 0, 1).
mat4 read_matrix(stream_interface* s) {
    // Starting from identity supplies the implied fourth column (0,0,0,1), which is not stored.
    mat4 m = identity_matrix;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) m.at(r, c) = s->stream_read_float();
    return m;
}

void write_matrix(stream_interface* s, const mat4& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) s->stream_write_float(m.at(r, c));
}

void write_header(stream_interface* s, int32_t flags_word, int8_t falloff, float max_range,
                  float min_range, float strength) {
    // The header is a 4-byte flags word, a 1-byte falloff and three floats, 17 bytes in all, which
    // is why the matrices start at offset 17.
    s->stream_write_int(flags_word);
    s->stream_write_char(falloff);
    s->stream_write_float(max_range);
    s->stream_write_float(min_range);
    s->stream_write_float(strength);
}

// Both writers answer false when the host gives no stream to write into.
bool write_sphere_line(shape_interface* shape, const Vask_basic_class& r, const mat4& basis,
                       const mat4& current) {
    return rewrite_record(shape, ids::deformer_record, ids::deformer_owner,
                          [&](stream_interface* s) {
                              write_header(s, r.flags_word(), r.falloff, r.max_range,
                                           r.min_range, r.strength);
                              write_matrix(s, basis);
                              write_matrix(s, current);
                          });
}

void close_fourth_columns(mat4* const (&ms)[6]) {
    for (mat4* m : ms) {
        // The interleaved reads fill only columns 0 to 2, and the copy holds whatever column 3
        // this object had, so the implied (0,0,0,1) is set here.
        m->at(0, 3) = 0.0f;
        m->at(1, 3) = 0.0f;
        m->at(2, 3) = 0.0f;
        m->at(3, 3) = 1.0f;
    }
}

// Six matrices, interleaved element by element in the order listed below.
bool write_muscle(shape_interface* shape, const Muscle_basic_class& r, const mat4& t1_current,
                  const mat4& t2_current, float ratio) {
    // This order fixes the interleave. For element [0][0] the six floats are muscle_basis, its
    // inverse, tendon1's current, tendon1's basis inverse, tendon2's current and tendon2's basis
    // inverse; then [0][1] follows, and so on, 4 × 3 × 6 = 72 floats.
    const mat4* const six[6] = {&r.muscle_basis,    &r.muscle_basis_inverse,
                                &t1_current,        &r.tendon1_basis_inverse,
                                &t2_current,        &r.tendon2_basis_inverse};
    return rewrite_record(shape, ids::deformer_record, ids::deformer_owner,
                          [&](stream_interface* s) {
                              write_header(s, r.flags_word(), r.falloff, r.max_range,
                                           r.min_range, r.strength);
                              for (int row = 0; row < 4; ++row)
                                  for (int c = 0; c < 3; ++c)
                                      for (const mat4* m : six) s->stream_write_float(m->at(row, c));
                              s->stream_write_int(r.tendon1_key);
                              s->stream_write_int(r.tendon2_key);
                              s->stream_write_float(r.center_bulge);
                              // The ratio comes from the caller so that write_with_tendons can
                              // store one recomputed from new tendon placements.
                              s->stream_write_float(ratio);
                          });
}

}  // namespace

int32_t read_deformer_flags(stream_interface* stream) {
    stream->stream_seek(0);
    return stream->stream_read_int();
}

bool muscle_uses_tendon(stream_interface* stream, int32_t tendon_key) {
    if (kind_of(read_deformer_flags(stream)) != deformer_kind::muscle) return false;
    stream->stream_skip(301);  // to tendon1_key at 305
    if (stream->stream_read_int() == tendon_key) return true;
    // The second key, at 309, is read only when the first does not match.
    return stream->stream_read_int() == tendon_key;
}

int32_t read_key(stream_interface* stream) {
    stream->stream_seek(0);
    return stream->stream_read_int();
}

// --- spheres and lines --------------------------------------------------------

int32_t Vask_basic_class::flags_word() const {
    // kind is ORed in as the field holds it, so the word carries whatever kind bits are set there.
    int32_t f = kind | flags::record_version_3;
    if (active) f |= flags::active;
    if (show_wireframe) f |= flags::show_wireframe;
    if (scale_strength) f |= flags::scale_strength;
    return f;
}

bool Vask_basic_class::read_from(stream_interface* stream) {
    if (!stream) return false;
    // Read into a copy so that a short record leaves this object as it was.
    Vask_basic_class r(*this);
    const int32_t f = read_deformer_flags(stream);
    r.falloff = stream->stream_read_char();
    r.max_range = stream->stream_read_float();
    r.min_range = stream->stream_read_float();
    r.strength = stored_strength(stream->stream_read_float());
    r.basis_matrix = read_matrix(stream);
    r.current_matrix = read_matrix(stream);
    // The kind bits are kept as a raw mask, not passed through kind_of.
    r.kind = f & flags::kind_mask;
    r.active = (f & flags::active) != 0;
    r.show_wireframe = (f & flags::show_wireframe) != 0;
    r.scale_strength = (f & flags::scale_strength) != 0;
    *this = r;
    return true;
}

bool Vask_basic_class::read_ver2(stream_interface* stream) {
    if (!stream) return false;
    stream->stream_seek(0);
    Vask_basic_class r(*this);
    const int32_t f = stream->stream_read_int();
    // The ver.2 record stores falloff as a whole int; only its low byte is kept.
    r.falloff = static_cast<int8_t>(stream->stream_read_int() & 0xff);
    r.max_range = stream->stream_read_float();
    r.min_range = stream->stream_read_float();
    r.strength = stored_strength(stream->stream_read_float());
    r.basis_matrix = read_matrix(stream);
    r.current_matrix = read_matrix(stream);
    r.active = (f & flags::active) != 0;
    r.show_wireframe = (f & flags::show_wireframe) != 0;
    r.scale_strength = (f & flags::scale_strength) != 0;
    // Spheres are recognised by the exact bit pattern of -1.0.
    uint32_t bits = 0;
    std::memcpy(&bits, &r.min_range, sizeof bits);
    // memcpy makes this a test on exact bits, not a float comparison. Any other min_range makes
    // the record a line, and the ver.2 flags word plays no part in the kind.
    r.kind = bits == 0xBF800000u ? flags::kind_sphere : flags::kind_line;
    *this = r;
    return true;
}

bool Vask_basic_class::write_to(shape_interface* shape) const {
    // The three writers differ only in which matrices they store; every other field always comes
    // from this object.
    return write_sphere_line(shape, *this, basis_matrix, current_matrix);
}

bool Vask_basic_class::write_with_current(shape_interface* shape, const mat4& current) const {
    return write_sphere_line(shape, *this, basis_matrix, current);
}

bool Vask_basic_class::write_with_matrices(shape_interface* shape, const mat4& basis,
                                           const mat4& current) const {
    return write_sphere_line(shape, *this, basis, current);
}

// --- muscles ------------------------------------------------------------------

Muscle_basic_class::Muscle_basic_class(const int32_t keys[2], const mat4 matrices[2])
    : tendon1_key(keys[0]),
      tendon2_key(keys[1]),
      tendon1_current(matrices[0]),
      tendon2_current(matrices[1]),
      tendon1_basis_inverse(mat4_inverse(matrices[0])),
      tendon2_basis_inverse(mat4_inverse(matrices[1])),
      basis_scale_ratio(scale_ratio_of(matrices[0], matrices[1])) {}

int32_t Muscle_basic_class::flags_word() const {
    // No scale_strength bit is written for muscles, and kind_muscle is set whatever the kind field
    // holds.
    int32_t f = flags::record_version_3 | flags::kind_muscle;
    if (active) f |= flags::active;
    if (show_wireframe) f |= flags::show_wireframe;
    return f;
}

bool Muscle_basic_class::read_from(stream_interface* stream) {
    if (!stream) return false;
    const int32_t f = read_deformer_flags(stream);
    // These three are set on this object before the kind check, so a record of another kind still
    // hands its kind and state to the caller.
    kind = f & flags::kind_mask;
    active = (f & flags::active) != 0;
    show_wireframe = (f & flags::show_wireframe) != 0;
    if (kind_of(f) != deformer_kind::muscle) return false;

    // From here on a short stream throws before the copy is assigned, leaving falloff, ranges,
    // matrices and keys as they were.
    Muscle_basic_class r(*this);
    r.falloff = stream->stream_read_char();
    r.max_range = stream->stream_read_float();
    r.min_range = stream->stream_read_float();
    r.strength = stored_strength(stream->stream_read_float());
    mat4* const six[6] = {&r.muscle_basis,    &r.muscle_basis_inverse,
                          &r.tendon1_current, &r.tendon1_basis_inverse,
                          &r.tendon2_current, &r.tendon2_basis_inverse};
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 3; ++c)
            for (mat4* m : six) m->at(row, c) = stream->stream_read_float();
    close_fourth_columns(six);
    r.tendon1_key = stream->stream_read_int();
    r.tendon2_key = stream->stream_read_int();
    r.center_bulge = stream->stream_read_float();
    // basis_scale_ratio is taken as stored, not recomputed from the tendon matrices.
    r.basis_scale_ratio = stream->stream_read_float();
    *this = r;
    return true;
}

bool Muscle_basic_class::write_to(shape_interface* shape) const {
    return write_muscle(shape, *this, tendon1_current, tendon2_current, basis_scale_ratio);
}

bool Muscle_basic_class::write_with_tendons(shape_interface* shape,
                                            const mat4 tendon_currents[2]) const {
    // Both new placements and the ratio derived from them replace the stored ones; the bases,
    // inverses and keys keep this object's values.
    return write_muscle(shape, *this, tendon_currents[0], tendon_currents[1],
                        scale_ratio_of(tendon_currents[0], tendon_currents[1]));
}

}  // namespace vask
