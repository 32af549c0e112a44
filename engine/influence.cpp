/*
 * Resolves deformer objects and moves the points of one shape. resolve_deformers turns each
 * deformer of a list into a resolved_deformer once per pass. deform_point then weighs one point
 * and carries it into the copy frame. shape_blend forms one normalized matrix from the weights the
 * last combine left. report_failure prints a message without letting an exception escape.
 */
#include "engine/influence.h"

#include <cmath>

namespace vask {

// --- resolved once per pass -----------------------------------------------------

resolved_deformer resolve_deformer(Vask_class& d) {
    resolved_deformer r;
    r.is_sphere = reaches_as_sphere(d.min_range);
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
    // A muscle's matrix depends on its parameter t, so it keeps a shape and plan instead of one
    // deformation matrix.
    if (auto* m = dynamic_cast<Muscle_class*>(&d)) {
        r.is_muscle = true;
        r.muscle = m->shape();
        r.plan = make_muscle_plan(r.muscle);
    } else {
        r.deformation = d.deformation_matrix();
    }
    return r;
}

std::vector<resolved_deformer> resolve_deformers(const deformer_list& list) {
    std::vector<resolved_deformer> out;
    out.reserve(list.size());
    for (const auto& d : list) out.push_back(resolve_deformer(*d));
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
    // A zero total means no deformer reaches the point. The point is only carried into the copy
    // frame, and blend is left untouched.
    if (total == 0.0f) return transform_point(p, c.to_copy_frame);
    blend = blend_weights(c.deformers, c.count, c.weights, c.params);
    vec3 out;
    if (move_point(c.deformers, c.count, c.weights, c.params, p, total, blend, c.to_copy_frame,
                   out))
        return out;
    // When both blends overflow, total is reported as 0, the same as for an unreached point.
    total = 0.0f;
    return transform_point(p, c.to_copy_frame);
}

bool shape_blend(const shape_context& c, float total, mat4& g) {
    // Reads c.weights and c.params as the last combine_at left them, so it must follow that call
    // and use its total.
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
    // Column 3 is forced to (0, 0, 0, 1), so g is affine whatever the blended matrices held there.
    out.at(0, 3) = 0.0f;
    out.at(1, 3) = 0.0f;
    out.at(2, 3) = 0.0f;
    out.at(3, 3) = 1.0f;
    g = out;
    return true;
}

void report_failure(shape_interface* shape, const char* text) noexcept {
    // A throw from the host is swallowed. A null shape falls back to current_host.
    try {
        print_line(shape ? shape->host() : current_host, text);
    } catch (...) {
        // The host cannot even print: nothing more to tell.
    }
}

}  // namespace vask
