#pragma once
// A reference for the kernel's weights: the influence and blend of the pass's
// run-time deformers written straight from their virtual operations, one
// deformer at a time. The kernel's resolved formulation must agree with it
// bit for bit.

#include <cmath>
#include <cstdint>

#include "engine/kernel.h"
#include "model/deformers.h"

namespace engine_test {

// -1 when p lies inside the deformer, 0 when it does not reach p, else a
// positive weight. Lines and muscles keep the position parameter of p.
inline float reference_influence(vask::Vask_class& d, vask::vec3 p, int32_t falloff_shift) {
    using namespace vask;
    const vec3 q = transform_point(p, d.basis_inverse);
    const vec3 origin = d.basis_matrix.row(3);
    float d2;
    if (reaches_as_sphere(d.min_range)) {
        const float l = vec3_length(q);
        if (!(l > 1.0f)) return -1.0f;
        if (d.max_range > 1.0f && l > d.max_range) return 0.0f;
        const vec3 dp = vec3_sub(p, origin);
        d2 = vec3_dot(dp, dp) * (l - 1.0f) / l;
    } else {
        const vec3 axis = d.basis_matrix.row(2);
        const float w = d.basis_matrix.at(3, 3);
        vec3 nearest;
        if (!(q.z > 0.0f)) {
            nearest = origin;
            d.set_position_parameter(0.0f);
        } else if (q.z >= 1.0f) {
            nearest = vec3_add(origin, axis);
            d.set_position_parameter(1.0f);
        } else {
            nearest = vec3_add(origin, vec3_scale(axis, q.z));
            if (w != 1.0f) vec3_divide(nearest, w);
            d.set_position_parameter(q.z);
        }
        const vec3 dn = vec3_sub(p, nearest);
        d2 = vec3_dot(dn, dn);
        if (!(d2 > d.min_range * d.min_range)) return -1.0f;
        if (d.max_range > 0.0f && d2 > d.max_range * d.max_range) return 0.0f;
    }
    const float m = falloff_measure(d2, d.falloff - falloff_shift);
    float strength = d.strength;
    if (d.scales_strength()) strength = strength * volume_ratio(d.basis_matrix, d.current_matrix);
    const float weight = strength / m;
    if (std::isinf(weight)) return -1.0f;
    if (std::isnan(weight)) return 0.0f;
    return weight;
}

// Fills weights (one per deformer of the list, in list order) and total.
inline void reference_weights(const vask::deformer_list& list, float* weights, vask::vec3 p,
                              float& total, int32_t target_level, int32_t falloff_shift) {
    float sum = 0.0f;
    bool inside = false;
    const auto n = static_cast<int32_t>(list.size());
    for (int32_t i = 0; i < n; ++i) {
        float w = 0.0f;
        if (list[i]->plus_level <= target_level) w = reference_influence(*list[i], p, falloff_shift);
        weights[i] = w;
        if (w < 0.0f)
            inside = true;
        else if (!inside)
            sum += w;
    }
    total = vask::settle_weights(weights, n, sum, inside,
                                 [&](int32_t i) { return list[i]->strength; });
}

// Σ wᵢ·deformation_matrix()ᵢ over the deformers with wᵢ ≠ 0; element [3][3] 1.
inline vask::mat4 reference_blend(const vask::deformer_list& list, const float* weights) {
    vask::mat4 acc = vask::zero_matrix;
    for (size_t i = 0; i < list.size(); ++i)
        if (weights[i] != 0.0f)
            vask::mat4_add_in_place(acc, vask::mat4_scaled(list[i]->deformation_matrix(), weights[i]));
    acc.at(3, 3) = 1.0f;
    return acc;
}

}  // namespace engine_test
