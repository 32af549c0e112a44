#pragma once
// A muscle between two tendons: its frame now, worked out from the matrices
// its record holds, and the deformation it gives a point at position t along
// it. Every matrix is in the frame where the muscle's record applies (the
// [VASK] part's local frame, which is also the pass's morph frame).

#include "engine/geometry.h"

namespace vask {

// The matrices and numbers a muscle record holds.
struct muscle_tendons {
    mat4 muscle_basis = identity_matrix;           // the muscle's frame when it was fixed
    mat4 muscle_basis_inverse = identity_matrix;   // its inverse, as stored
    mat4 tendon1_current = identity_matrix;        // tendon 1 when last reset
    mat4 tendon1_basis_inverse = identity_matrix;  // inverse of tendon 1 when fixed
    mat4 tendon2_current = identity_matrix;
    mat4 tendon2_basis_inverse = identity_matrix;
    float center_bulge = 0.0f;
    float basis_scale_ratio = 1.0f;  // |tendon 2 row 0| / |tendon 1 row 0| when fixed
};

// What shapes a muscle's deformation for a position parameter t.
struct muscle_shape {
    mat4 muscle_basis_inverse = identity_matrix;
    mat4 muscle_current_frame = identity_matrix;
    float stretch = 1.0f;
    float twist = 0.0f;
    float end_scale = 1.0f;
    float center_bulge = 0.0f;
};

// The muscle's shape now: the basis carried along by each tendon, turned onto
// the line between them, stretched to its length and twisted between its ends.
muscle_shape muscle_shape_of(const muscle_tendons& m);

// mat4_mul(mat4_mul(muscle_basis_inverse, R(t)), muscle_current_frame)
mat4 muscle_deformation(const muscle_shape& m, float t);

// |row 0 of second| / |row 0 of first|
float scale_ratio_of(const mat4& first, const mat4& second);
// The rotation that turns direction a onto direction b (identity when opposite).
mat4 rotation_between(vec3 a, vec3 b);
// Rows 0 and 1 made perpendicular to row 2, both with row 0's old length.
mat4 straighten_frame(const mat4& g);
// The angle that turns u onto w, negative when the turn is about +z.
float twist_between(vec3 u, vec3 w, vec3 z);

}  // namespace vask
