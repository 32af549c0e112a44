#pragma once
// The deformer record (stream 0x400000f0): one per sphere, line and muscle part.
// Stored as host stream items (int32, float, char) with no padding; matrices as
// 4 rows of 3 floats in [VASK]-part-local coordinates, column 3 implied (0,0,0,1).
//
// Sphere/line record, 113 bytes: flags@0, falloff@4, max_range@5, min_range@9,
// strength@13, basis_matrix@17, current_matrix@65.
// Muscle record, 321 bytes: the header, then 72 floats from offset 17 in which
// element [r][c] of muscle_basis, muscle_basis_inverse, tendon1_current,
// tendon1_basis_inverse, tendon2_current, tendon2_basis_inverse follow each
// other; tendon1_key@305, tendon2_key@309, center_bulge@313,
// basis_scale_ratio@317.

#include <cstdint>

#include "engine/geometry.h"
#include "engine/muscle.h"
#include "plugin/host_api.h"

namespace vask {

namespace flags {
inline constexpr int32_t active = 0x1;
inline constexpr int32_t show_wireframe = 0x2;
inline constexpr int32_t scale_strength = 0x4;
inline constexpr int32_t kind_mask = 0x7000;
inline constexpr int32_t kind_muscle = 0x1000;
inline constexpr int32_t kind_sphere = 0x2000;
inline constexpr int32_t kind_line = 0x4000;
inline constexpr int32_t record_version_3 = 0x03000000;
}  // namespace flags

inline constexpr int32_t sphere_line_record_size = 113;
inline constexpr int32_t muscle_record_size = 321;

// The kind a flags word names, by the first of its kind bits that is set
// (0x1000, then 0x2000, then 0x4000). The system writes exactly one.
enum class deformer_kind : int32_t { none = 0, muscle = 0x1000, sphere = 0x2000, line = 0x4000 };
inline deformer_kind kind_of(int32_t flags_word) {
    if (flags_word & flags::kind_muscle) return deformer_kind::muscle;
    if (flags_word & flags::kind_sphere) return deformer_kind::sphere;
    if (flags_word & flags::kind_line) return deformer_kind::line;
    return deformer_kind::none;
}

// The flags word of the deformer record in an open stream (it leaves the
// stream just after it). Every reader starts here; a short stream raises the
// host's read failure.
int32_t read_deformer_flags(stream_interface* stream);

// Whether the record in an open stream is a muscle hanging on the tendon of
// tendon_key. Reads only the flags word and the two keys, so a muscle record
// cut short after its keys still answers.
bool muscle_uses_tendon(stream_interface* stream, int32_t tendon_key);

// The key a one-int key record holds (from its start).
int32_t read_key(stream_interface* stream);

// The reading and writing of the sphere and line record, a plain value:
// build one with named fields, e.g. Vask_basic_class{.kind = flags::kind_line,
// .active = true, .min_range = 0.5f}.
struct Vask_basic_class {
    int32_t kind = flags::kind_sphere;
    bool active = false;
    bool show_wireframe = true;
    int8_t falloff = 4;
    float max_range = 1.0f;
    float min_range = -1.0f;
    float strength = 1.0f;
    mat4 basis_matrix = identity_matrix;
    bool scale_strength = false;
    mat4 current_matrix = identity_matrix;

    // Reads the whole record from an open stream; false when there is none.
    // A short stream raises the host's read failure and leaves this as it was.
    bool read_from(stream_interface* stream);
    bool write_to(shape_interface* shape) const;
    bool write_with_current(shape_interface* shape, const mat4& current) const;
    bool write_with_matrices(shape_interface* shape, const mat4& basis, const mat4& current) const;
    bool read_ver2(stream_interface* stream);
    int32_t flags_word() const;
};

// The muscle record.
struct Muscle_basic_class {
    int32_t kind = flags::kind_muscle;
    bool active = false;
    bool show_wireframe = true;
    int8_t falloff = 4;
    float max_range = 0.0f;
    float min_range = 0.0f;
    float strength = 1.0f;
    mat4 muscle_basis = identity_matrix;
    int32_t tendon1_key = 0;
    int32_t tendon2_key = 0;
    mat4 tendon1_current = identity_matrix;
    mat4 tendon2_current = identity_matrix;
    mat4 tendon1_basis_inverse = identity_matrix;
    mat4 tendon2_basis_inverse = identity_matrix;
    mat4 muscle_basis_inverse = identity_matrix;
    float center_bulge = 0.0f;
    float basis_scale_ratio = 1.0f;

    Muscle_basic_class() = default;
    // A new, inactive muscle between two tendons (keys and placements).
    Muscle_basic_class(const int32_t keys[2], const mat4 matrices[2]);

    // Reads the whole record from an open stream; false when there is none or
    // it is of another kind (then only kind, active and show_wireframe are
    // taken). A short stream raises the host's read failure.
    bool read_from(stream_interface* stream);
    bool write_to(shape_interface* shape) const;
    bool write_with_tendons(shape_interface* shape, const mat4 tendon_currents[2]) const;
    int32_t flags_word() const;
};

// The strength a record holds, as every reader takes it: a negative value (or
// one that is not a number) reads as 0, no influence. Taken as stored, a
// negative strength would count every point it reaches as inside the deformer
// and pin it there.
inline float stored_strength(float s) { return s >= 0.0f ? s : 0.0f; }


}  // namespace vask
