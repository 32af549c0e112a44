/*
 * Float vector and matrix arithmetic in the row-vector, row-major convention: element (r, c) sits
 * at 4*r + c, and mat4_mul(a, b) applies a first. The inverse and the invertibility test work on
 * affine matrices through 3x3 minors. mat4_mul sums in a fixed order, which the muscle code in
 * kernel.cpp mirrors to get identical rounding.
 */
#include "engine/geometry.h"

#include <cmath>

namespace vask {

const vec3 zero_vector{0.0f, 0.0f, 0.0f};
const vec3 unit_scale_vector{1.0f, 1.0f, 1.0f};
const mat4 identity_matrix = mat4_from_values(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
const mat4 zero_matrix{};

bool operator==(const mat4& a, const mat4& b) {
    // Written as !(==) so that a NaN element makes two matrices unequal, while +0 and -0 still
    // compare equal.
    for (int i = 0; i < 16; ++i)
        if (!(a.m[i] == b.m[i])) return false;
    return true;
}

vec3 vec3_add(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 vec3_sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 vec3_scale(vec3 a, float s) { return {s * a.x, s * a.y, s * a.z}; }

void vec3_divide(vec3& a, float s) {
    a.x /= s;
    a.y /= s;
    a.z /= s;
}

float vec3_dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vec3 vec3_cross(vec3 a, vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool vec3_equal(vec3 a, vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

float vec3_length(vec3 a) { return std::sqrt(vec3_dot(a, a)); }

float vec3_normalize(vec3& a) {
    const float len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    // A NaN or zero length leaves a unchanged. So does a length whose reciprocal overflows to
    // infinity.
    if (std::isnan(len) || len <= 0.0f) return 0.0f;
    const float inv = 1.0f / len;
    if (std::isinf(inv) || std::isnan(inv)) return 0.0f;
    a.x *= inv;
    a.y *= inv;
    a.z *= inv;
    return len;
}

mat4 mat4_from_values(float v0, float v1, float v2, float v3, float v4, float v5, float v6,
                      float v7, float v8, float v9, float v10, float v11, float v12,
                      float v13, float v14, float v15) {
    mat4 r;
    const float v[16] = {v0, v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12, v13, v14, v15};
    for (int i = 0; i < 16; ++i) r.m[i] = v[i];
    return r;
}

mat4 mat4_mul(const mat4& a, const mat4& b) {
    mat4 c;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col) {
            float s = 0.0f;
            // Each element sums from 0.0f over k in order 0..3, one product at a time.
            for (int k = 0; k < 4; ++k) s += a.m[4 * r + k] * b.m[4 * k + col];
            c.m[4 * r + col] = s;
        }
    return c;
}

void mat4_mul_in_place(mat4& a, const mat4& b) { a = mat4_mul(a, b); }

void mat4_add_in_place(mat4& a, const mat4& b) {
    for (int i = 0; i < 16; ++i) a.m[i] += b.m[i];
}

mat4 mat4_scaled(const mat4& a, float s) {
    mat4 r;
    for (int i = 0; i < 16; ++i) r.m[i] = a.m[i] * s;
    return r;
}

float minor3(const mat4& m, int r0, int r1, int r2, int c0, int c1, int c2) {
    const float a00 = m.at(r0, c0), a01 = m.at(r0, c1), a02 = m.at(r0, c2);
    const float a10 = m.at(r1, c0), a11 = m.at(r1, c1), a12 = m.at(r1, c2);
    const float a20 = m.at(r2, c0), a21 = m.at(r2, c1), a22 = m.at(r2, c2);
    // Determinant of the 3x3 picked by the given rows and columns, expanded as six triple products
    // in this fixed order.
    return a00 * a11 * a22 + a10 * a02 * a21 + a01 * a20 * a12 - a21 * a12 * a00 -
           a22 * a01 * a10 - a11 * a20 * a02;
}

mat4 mat4_inverse(const mat4& m) {
    // For an affine matrix, whose column 3 is (0, 0, 0, 1), this 3x3 determinant equals the full
    // 4x4 determinant.
    const float d = minor3(m, 0, 1, 2, 0, 1, 2);
    if (d == 0.0f) return m;
    const float r = 1.0f / d;
    mat4 out;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            if (i == 3 && j == 3) continue;
            int rows[3], cols[3];
            // Dropping row j and column i takes the minor of the transposed position, so sign
            // times minor over d is adjugate entry (i, j).
            for (int k = 0, n = 0; k < 4; ++k)
                if (k != j) rows[n++] = k;
            for (int k = 0, n = 0; k < 4; ++k)
                if (k != i) cols[n++] = k;
            const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
            out.at(i, j) = sign * r * minor3(m, rows[0], rows[1], rows[2], cols[0], cols[1], cols[2]);
        }
    out.at(3, 3) = 1.0f;
    return out;
}

bool mat4_finite(const mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

bool mat4_invertible(const mat4& m) {
    // A zero determinant is rejected up front. The inverse is still checked, because 1/d can
    // overflow for a tiny d.
    if (!mat4_finite(m) || minor3(m, 0, 1, 2, 0, 1, 2) == 0.0f) return false;
    return mat4_finite(mat4_inverse(m));
}

mat4 mat4_from_rows(vec3 r0, vec3 r1, vec3 r2, vec3 r3) {
    // Starting from identity keeps column 3 at (0, 0, 0, 1), so the result is affine.
    mat4 m = identity_matrix;
    m.set_row(0, r0);
    m.set_row(1, r1);
    m.set_row(2, r2);
    m.set_row(3, r3);
    return m;
}

mat4 mat4_translation(vec3 t) { return mat4_from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, t); }

mat4 mat4_scaling(vec3 s) { return mat4_from_rows({s.x, 0, 0}, {0, s.y, 0}, {0, 0, s.z}, {0, 0, 0}); }

}  // namespace vask
