#pragma once
// Vectors and matrices in the host's convention: row vectors, row-major 4x4,
// rows 0..2 the axes, row 3 the translation; mat4_mul(A, B) applies A first.
// Every stored, passed or returned component is a 32-bit float.

namespace vask {

struct vec3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct mat4 {
    float m[16] = {};  // element (r, c) at 4*r + c
    float& at(int r, int c) { return m[4 * r + c]; }
    float at(int r, int c) const { return m[4 * r + c]; }
    float& operator[](int i) { return m[i]; }
    float operator[](int i) const { return m[i]; }
    vec3 row(int r) const { return {m[4 * r], m[4 * r + 1], m[4 * r + 2]}; }
    void set_row(int r, vec3 v) {
        m[4 * r] = v.x;
        m[4 * r + 1] = v.y;
        m[4 * r + 2] = v.z;
    }
};

bool operator==(const mat4& a, const mat4& b);  // exact, all sixteen elements
inline bool operator!=(const mat4& a, const mat4& b) { return !(a == b); }

extern const vec3 zero_vector;        // (0, 0, 0)
extern const vec3 unit_scale_vector;  // (1, 1, 1)
extern const mat4 identity_matrix;
extern const mat4 zero_matrix;

vec3 vec3_add(vec3 a, vec3 b);
vec3 vec3_sub(vec3 a, vec3 b);
vec3 vec3_scale(vec3 a, float s);
void vec3_divide(vec3& a, float s);  // true division, not a multiplication by 1/s
float vec3_dot(vec3 a, vec3 b);
vec3 vec3_cross(vec3 a, vec3 b);
bool vec3_equal(vec3 a, vec3 b);  // exact
// Scales a to unit length and returns the old length; leaves it alone and
// returns 0 when the length is 0, NaN, or its reciprocal overflows.
float vec3_normalize(vec3& a);
float vec3_length(vec3 a);  // sqrt of the dot product, rounded to float

mat4 mat4_from_values(float v0, float v1, float v2, float v3, float v4, float v5, float v6,
                      float v7, float v8, float v9, float v10, float v11, float v12,
                      float v13, float v14, float v15);
mat4 mat4_mul(const mat4& a, const mat4& b);
void mat4_mul_in_place(mat4& a, const mat4& b);
void mat4_add_in_place(mat4& a, const mat4& b);
mat4 mat4_scaled(const mat4& a, float s);
// Inverse of an affine matrix; a singular upper-left 3x3 gives the input back.
mat4 mat4_inverse(const mat4& m);
// Every element a finite number.
bool mat4_finite(const mat4& m);
// m is finite and mat4_inverse gives its true, finite inverse: the upper-left
// 3x3 has a determinant that is not 0 and whose reciprocal does not overflow.
bool mat4_invertible(const mat4& m);
float minor3(const mat4& m, int r0, int r1, int r2, int c0, int c1, int c2);
// p as a row vector times M; divided by M[3][3] only when that is not exactly 1.
// Inline, so that the per-point loops get it without a call.
inline vec3 transform_point(vec3 p, const mat4& m) {
    vec3 q{p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12],
           p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13],
           p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14]};
    if (m.m[15] != 1.0f) {
        q.x /= m.m[15];
        q.y /= m.m[15];
        q.z /= m.m[15];
    }
    return q;
}

// Convenience builders (identity with the given rows / translation).
mat4 mat4_from_rows(vec3 r0, vec3 r1, vec3 r2, vec3 r3);
mat4 mat4_translation(vec3 t);
mat4 mat4_scaling(vec3 s);

}  // namespace vask
