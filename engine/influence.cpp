#include "engine/influence.h"

#include <cmath>

namespace vask {

// --- over the list of run-time deformers -------------------------------------

float influence_of(Vask_class* d, vec3 p, int32_t falloff_shift) {
    const vec3 q = transform_point(p, d->basis_inverse);
    const vec3 origin = d->basis_matrix.row(3);
    float d2;
    if (d->min_range == -1.0f) {
        const float l = vec3_length(q);
        if (!(l > 1.0f)) return -1.0f;
        if (d->max_range > 1.0f && l > d->max_range) return 0.0f;
        const vec3 dp = vec3_sub(p, origin);
        d2 = vec3_dot(dp, dp) * (l - 1.0f) / l;
    } else {
        const vec3 axis = d->basis_matrix.row(2);
        const float w = d->basis_matrix.at(3, 3);
        vec3 nearest;
        if (!(q.z > 0.0f)) {
            nearest = origin;
            d->set_position_parameter(0.0f);
        } else if (q.z >= 1.0f) {
            nearest = vec3_add(origin, axis);
            d->set_position_parameter(1.0f);
        } else {
            nearest = vec3_add(origin, vec3_scale(axis, q.z));
            if (w != 1.0f) vec3_divide(nearest, w);
            d->set_position_parameter(q.z);
        }
        const vec3 dn = vec3_sub(p, nearest);
        d2 = vec3_dot(dn, dn);
        if (!(d2 > d->min_range * d->min_range)) return -1.0f;
        if (d->max_range > 0.0f && d2 > d->max_range * d->max_range) return 0.0f;
    }
    const float m = falloff_measure(d2, d->falloff - falloff_shift);
    float strength = d->strength;
    if (d->scales_strength()) strength = strength * volume_ratio(d->basis_matrix, d->current_matrix);
    const float weight = strength / m;
    if (std::isinf(weight)) return -1.0f;  // see deformer_influence
    if (std::isnan(weight)) return 0.0f;
    return weight;
}

void combine_influences(Vask_class* list, float* weights, vec3 p, float& total,
                        int32_t target_level, int32_t falloff_shift) {
    float sum = 0.0f;
    bool inside = false;
    int32_t n = 0;
    for (Vask_class* d = list; d; d = d->next, ++n) {
        float w = 0.0f;
        if (d->plus_level <= target_level) w = influence_of(d, p, falloff_shift);
        weights[n] = w;
        if (w < 0.0f)
            inside = true;
        else if (!inside)
            sum += w;
    }
    // settle_weights asks for strengths in increasing order: walk along.
    Vask_class* cursor = list;
    int32_t at = 0;
    total = settle_weights(weights, n, sum, inside, [&](int32_t i) {
        for (; at < i; ++at) cursor = cursor->next;
        return cursor->strength;
    });
}

mat4 blend_deformers(Vask_class* list, const float* weights) {
    mat4 acc = zero_matrix;
    int32_t i = 0;
    for (Vask_class* d = list; d; d = d->next, ++i)
        if (weights[i] != 0.0f) mat4_add_in_place(acc, mat4_scaled(d->deformation_matrix(), weights[i]));
    acc.at(3, 3) = 1.0f;
    return acc;
}

// --- resolved once per pass -----------------------------------------------------

resolved_deformer resolve_deformer(Vask_class& d) {
    resolved_deformer r;
    r.is_sphere = d.min_range == -1.0f;
    r.falloff = d.falloff;
    r.plus_level = d.plus_level;
    r.min_range = d.min_range;
    r.max_range = d.max_range;
    r.min_range2 = d.min_range * d.min_range;
    r.max_range2 = d.max_range * d.max_range;
    r.strength = d.strength;
    r.weight_strength = d.strength;
    if (d.scales_strength())
        r.weight_strength = d.strength * volume_ratio(d.basis_matrix, d.current_matrix);
    r.basis_inverse = d.basis_inverse;
    r.origin = d.basis_matrix.row(3);
    r.axis = d.basis_matrix.row(2);
    r.basis_w = d.basis_matrix.at(3, 3);
    if (auto* m = dynamic_cast<Muscle_class*>(&d)) {
        r.is_muscle = true;
        r.muscle = m->shape();
        r.plan = make_muscle_plan(r.muscle);
    } else {
        r.deformation = d.deformation_matrix();
    }
    return r;
}

std::vector<resolved_deformer> resolve_deformers(Vask_class* list) {
    std::vector<resolved_deformer> out;
    for (Vask_class* d = list; d; d = d->next) out.push_back(resolve_deformer(*d));
    return out;
}

// --- one shape ---------------------------------------------------------------------

float combine_at(const shape_context& c, vec3 p, int32_t falloff_shift) {
    return combine_weights(c.deformers, c.count, p, c.target_level, falloff_shift, c.weights,
                           c.params);
}

vec3 deform_point(const shape_context& c, vec3 p, float& total, mat4& blend,
                  int32_t falloff_shift) {
    total = combine_at(c, p, falloff_shift);
    if (total == 0.0f) return transform_point(p, c.to_copy_frame);
    blend = blend_weights(c.deformers, c.count, c.weights, c.params);
    vec3 out;
    if (move_point(c.deformers, c.count, c.weights, c.params, p, total, blend, c.to_copy_frame,
                   out))
        return out;
    total = 0.0f;
    return transform_point(p, c.to_copy_frame);
}

bool shape_blend(const shape_context& c, float total, mat4& g) {
    const float r = 1.0f / total;
    const mat4 sum = blend_weights(c.deformers, c.count, c.weights, c.params);
    mat4 out;
    for (int i = 0; i < 16; ++i) out.m[i] = sum.m[i] * r;
    bool finite = true;
    for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(out.m[i]);
    if (!finite) {
        // The plain sum overflowed; weights divided by the total first stay in range.
        out = zero_matrix;
        mat4 scratch;
        for (int32_t i = 0; i < c.count; ++i) {
            if (c.weights[i] == 0.0f) continue;
            const float w = c.weights[i] * r;
            const resolved_deformer& d = c.deformers[i];
            scratch = d.is_muscle ? muscle_deformation(d.muscle, c.params[i]) : d.deformation;
            for (int j = 0; j < 16; ++j) out.m[j] += scratch.m[j] * w;
        }
        finite = true;
        for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(out.m[i]);
        if (!finite) return false;
    }
    out.at(0, 3) = 0.0f;
    out.at(1, 3) = 0.0f;
    out.at(2, 3) = 0.0f;
    out.at(3, 3) = 1.0f;
    g = out;
    return true;
}

void report_failure(shape_interface* shape, const char* text) noexcept {
    try {
        print_line(shape ? shape->host() : current_host, text);
    } catch (...) {
        // The host cannot even print: nothing more to tell.
    }
}

}  // namespace vask
