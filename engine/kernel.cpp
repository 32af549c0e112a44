#include "engine/kernel.h"

#include <cmath>

namespace vask {

namespace {

// transform_point, spelled out so that it inlines into the loops; the same
// operations in the same order.
inline vec3 xform(vec3 p, const mat4& m) {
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

inline float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

inline bool finite(vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline const mat4& matrix_for(const resolved_deformer& d, float t, mat4& scratch) {
    if (!d.is_muscle) return d.deformation;
    scratch = muscle_deformation(d.muscle, t);
    return scratch;
}

}  // namespace

float falloff_measure(float d2, int32_t n) {
    int k;
    if (n < -2 || n > 11)
        k = 2;
    else if (n <= 1)
        k = 1;
    else if (n >= 8)
        k = 8;
    else
        k = n;
    switch (k) {
        case 1: return std::sqrt(d2);
        case 3: return d2 * std::sqrt(d2);
        case 4: return d2 * d2;
        case 5: return std::sqrt(d2) * d2 * d2;
        case 6: return d2 * d2 * d2;
        case 7: return std::sqrt(d2) * d2 * d2 * d2;
        case 8: return (d2 * d2) * (d2 * d2);
        default: return d2;
    }
}

float volume_ratio(const mat4& basis, const mat4& current) {
    auto p = [](const mat4& m) {
        float product = 1.0f;
        for (int j = 0; j < 3; ++j) {
            const float c = m.at(0, j) * m.at(0, j) + m.at(1, j) * m.at(1, j) +
                            m.at(2, j) * m.at(2, j);
            product = product * c;
        }
        return product;
    };
    return std::sqrt(p(current) / p(basis));
}

float deformer_influence(const resolved_deformer& d, vec3 p, int32_t falloff_shift, float& t) {
    const vec3 q = xform(p, d.basis_inverse);
    float d2;
    if (d.is_sphere) {
        const float l = std::sqrt(dot(q, q));
        if (!(l > 1.0f)) return -1.0f;
        if (d.max_range > 1.0f && l > d.max_range) return 0.0f;
        const vec3 dp = sub(p, d.origin);
        d2 = dot(dp, dp) * (l - 1.0f) / l;
    } else {
        const float z = q.z;
        vec3 nearest;
        if (!(z > 0.0f)) {
            nearest = d.origin;
            t = 0.0f;
        } else if (z >= 1.0f) {
            nearest = {d.origin.x + d.axis.x, d.origin.y + d.axis.y, d.origin.z + d.axis.z};
            t = 1.0f;
        } else {
            nearest = {d.origin.x + z * d.axis.x, d.origin.y + z * d.axis.y,
                       d.origin.z + z * d.axis.z};
            if (d.basis_w != 1.0f) {
                nearest.x /= d.basis_w;
                nearest.y /= d.basis_w;
                nearest.z /= d.basis_w;
            }
            t = z;
        }
        const vec3 dn = sub(p, nearest);
        d2 = dot(dn, dn);
        if (!(d2 > d.min_range2)) return -1.0f;
        if (d.max_range > 0.0f && d2 > d.max_range2) return 0.0f;
    }
    const float m = falloff_measure(d2, d.falloff - falloff_shift);
    const float w = d.weight_strength / m;
    // A measure that underflowed (a point practically on the deformer) gives
    // no representable weight: the deformer holds the point as inside.
    if (std::isinf(w)) return -1.0f;
    if (std::isnan(w)) return 0.0f;
    return w;
}

float combine_weights(const resolved_deformer* d, int32_t n, vec3 p, int32_t target_level,
                      int32_t falloff_shift, float* weights, float* ts) {
    float total = 0.0f;
    bool inside = false;
    for (int32_t i = 0; i < n; ++i) {
        float w = 0.0f;
        if (d[i].plus_level <= target_level) w = deformer_influence(d[i], p, falloff_shift, ts[i]);
        weights[i] = w;
        if (w < 0.0f)
            inside = true;
        else if (!inside)
            total += w;
    }
    return settle_weights(weights, n, total, inside, [d](int32_t i) { return d[i].strength; });
}

mat4 blend_weights(const resolved_deformer* d, int32_t n, const float* weights, const float* ts) {
    mat4 acc = zero_matrix;
    mat4 scratch;
    for (int32_t i = 0; i < n; ++i) {
        const float w = weights[i];
        if (w == 0.0f) continue;
        const mat4& m = matrix_for(d[i], ts[i], scratch);
        for (int j = 0; j < 16; ++j) acc.m[j] += m.m[j] * w;
    }
    acc.m[15] = 1.0f;
    return acc;
}

bool move_point(const resolved_deformer* d, int32_t n, const float* weights, const float* ts,
                vec3 p, float total, const mat4& blend, const mat4& to_copy, vec3& out) {
    const float r = 1.0f / total;
    vec3 x = xform(p, blend);
    x = {r * x.x, r * x.y, r * x.z};
    vec3 y = xform(x, to_copy);
    if (finite(y)) {
        out = y;
        return true;
    }
    // Very large weights can overflow the plain sum; the same blend with the
    // weights divided by the total first stays in range.
    mat4 acc = zero_matrix;
    mat4 scratch;
    for (int32_t i = 0; i < n; ++i) {
        if (weights[i] == 0.0f) continue;
        const float w = weights[i] * r;
        const mat4& m = matrix_for(d[i], ts[i], scratch);
        for (int j = 0; j < 16; ++j) acc.m[j] += m.m[j] * w;
    }
    acc.m[15] = 1.0f;
    y = xform(xform(p, acc), to_copy);
    if (!finite(y)) return false;
    out = y;
    return true;
}

}  // namespace vask
