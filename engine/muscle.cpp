/*
 * Turns a muscle record's tendon matrices into its current shape, then into a deformation matrix
 * for a position t along it. muscle_shape_of carries the fixed basis along each tendon, squares
 * both frames up, aims them along the line between the tendons, and derives stretch, twist and end
 * scale. muscle_deformation then combines those per point with t. A stretch or end scale that is
 * not finite falls back to 1.
 */
#include "engine/muscle.h"

#include <cmath>
#include <numbers>

namespace vask {

muscle_shape muscle_shape_of(const muscle_tendons& m) {
    // The basis frame carried along by each tendon since the basis was fixed.
    mat4 f1 = straighten_frame(
        mat4_mul(mat4_mul(m.muscle_basis, m.tendon1_basis_inverse), m.tendon1_current));
    mat4 f2 = straighten_frame(
        mat4_mul(mat4_mul(m.muscle_basis, m.tendon2_basis_inverse), m.tendon2_current));

    // d joins the translation rows of the two tendons. Both frames are turned so that their row 2
    // lies along it.
    const vec3 d = vec3_sub(m.tendon2_current.row(3), m.tendon1_current.row(3));
    mat4_mul_in_place(f1, rotation_between(f1.row(2), d));
    mat4_mul_in_place(f2, rotation_between(f2.row(2), d));

    muscle_shape s;
    s.muscle_basis_inverse = m.muscle_basis_inverse;
    s.center_bulge = m.center_bulge;
    // For example, |d| = 6 with a row 2 of length 4 gives a stretch of 1.5.
    s.stretch = vec3_length(d) / vec3_length(f1.row(2));
    // A frame whose axis has no length cannot measure a stretch: none is applied.
    if (!std::isfinite(s.stretch)) s.stretch = 1.0f;
    s.muscle_current_frame = f1;
    s.muscle_current_frame.set_row(2, vec3_scale(f1.row(2), s.stretch));
    s.muscle_current_frame.set_row(3, m.tendon1_current.row(3));

    // The twist is measured between the two frames' row 1, about f1's aimed axis.
    s.twist = twist_between(f1.row(1), f2.row(1), f1.row(2));

    s.end_scale = scale_ratio_of(m.tendon1_current, m.tendon2_current) / m.basis_scale_ratio;
    // A zero ratio or a zero antenna would make every point it reaches infinite.
    if (!std::isfinite(s.end_scale)) s.end_scale = 1.0f;
    return s;
}

mat4 muscle_deformation(const muscle_shape& m, float t) {
    // 1 − cos 2πt is 0 at both ends and 2 at t = 0.5. For example, stretch 0.5, center_bulge 1 and
    // t = 0.5 give a bulge of 2·0.5·1 = 1. There is no bulge when the stretch is 1.
    const double bulge = (1.0 - std::cos(2.0 * std::numbers::pi * t)) * (1.0 - m.stretch) *
                         m.center_bulge;
    // The scale blends linearly from 1 at t = 0 to end_scale at t = 1, plus the bulge. For
    // example, end_scale 2 and t = 1 give s = 2.
    const double s = 1.0 + bulge + static_cast<double>(t) * (m.end_scale - 1.0);
    const double theta = static_cast<double>(t * m.twist);
    const float a = static_cast<float>(s * std::sin(theta));
    const float b = static_cast<float>(s * std::cos(theta));
    // Rotates rows 0 and 1 by theta and scales them by s, leaving row 2 and the translation as
    // they are.
    const mat4 r = mat4_from_values(b, a, 0, 0, -a, b, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return mat4_mul(mat4_mul(m.muscle_basis_inverse, r), m.muscle_current_frame);
}

float scale_ratio_of(const mat4& first, const mat4& second) {
    return vec3_length(second.row(0)) / vec3_length(first.row(0));
}

float twist_between(vec3 u, vec3 w, vec3 z) {
    // Rounding can push the cosine slightly past ±1, so the branches below clamp it before acos.
    const float c = vec3_dot(u, w) / std::sqrt(vec3_dot(u, u) * vec3_dot(w, w));
    float angle;
    if (c > 1.0f) {
        angle = 0.0f;
    } else if (c < -1.0f) {
        angle = std::numbers::pi_v<float>;
    } else if (std::isnan(c)) {
        angle = 0.0f;  // a zero-length axis has no turn to measure
    } else {
        angle = std::acos(c);
    }
    if (vec3_dot(vec3_cross(u, w), z) > 0.0f) angle = -angle;
    return angle;
}

mat4 rotation_between(vec3 a, vec3 b) {
    vec3_normalize(a);
    vec3_normalize(b);
    vec3 h = vec3_add(a, b);
    vec3_normalize(h);
    // With h halfway between a and b, the quaternion (a×h, a·h) turns by twice the angle from a to
    // h, which is the angle from a to b.
    const vec3 v = vec3_cross(a, h);
    const float w = vec3_dot(a, h);
    const float x = v.x, y = v.y, z = v.z;
    return mat4_from_values(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                            2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                            2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,
                            0, 0, 0, 1);
}

// b = c×a and then a = c×b make both rows perpendicular to row 2. Each is rescaled to row 0's old
// length, with b negated. Rows 2 and 3 are kept.
mat4 straighten_frame(const mat4& g) {
    vec3 a = g.row(0);
    const vec3 c = g.row(2);
    const float len = vec3_normalize(a);
    vec3 b = vec3_cross(c, a);
    vec3_normalize(b);
    b = vec3_scale(b, -len);
    a = vec3_cross(c, b);
    vec3_normalize(a);
    a = vec3_scale(a, len);
    return mat4_from_rows(a, b, c, g.row(3));
}

}  // namespace vask
