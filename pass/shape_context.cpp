/*
 * Turns the pass's resolved deformers into motion for one shape. combine_at fills the run's shared
 * weights and params scratch for one point and returns the total. deform_point and shape_blend
 * then read that scratch, so they give the blend of the most recently combined point, and any
 * combine in between changes their result. report_failure is the common path for failure messages.
 */
#include "pass/shape_context.h"

#include <cmath>

#include "engine/muscle.h"
#include "plugin/shared_state.h"

namespace vask {

// --- one shape ---------------------------------------------------------------------

float combine_at(const shape_context& c, vec3 p, int32_t falloff_shift) {
    // Writes count weights and count params into the run's scratch and returns their total.
    return combine_weights(c.run->deformers, c.run->count, p, c.target_level, falloff_shift, c.run->weights,
                           c.run->params);
}

vec3 deform_point(const shape_context& c, vec3 p, float& total, mat4& blend,
                  int32_t falloff_shift) {
    total = combine_at(c, p, falloff_shift);
    // When no deformer reaches the point, only the frame changes.
    if (total == 0.0f) return transform_point(p, c.to_copy_frame);
    blend = blend_weights(c.run->deformers, c.run->count, c.run->weights, c.run->params);
    vec3 out;
    // When move_point cannot represent the result, the point comes back unmoved and total is reset
    // to 0. blend still holds the weighted sum computed just above.
    if (move_point(c.run->deformers, c.run->count, c.run->weights, c.run->params, p, total, blend, c.to_copy_frame,
                   out))
        return out;
    total = 0.0f;
    return transform_point(p, c.to_copy_frame);
}

bool shape_blend(const shape_context& c, float total, mat4& g) {
    // Callers pass a non-zero total; for example, a total of 0.5 gives r = 2.
    const float r = 1.0f / total;
    const mat4 sum = blend_weights(c.run->deformers, c.run->count, c.run->weights, c.run->params);
    mat4 out;
    for (int i = 0; i < 16; ++i) out.m[i] = sum.m[i] * r;
    bool finite = true;
    for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(out.m[i]);
    // Scaling each weight before summing keeps large terms in range. For example, weights of 1e30
    // with a total of 2e30 each become 0.5.
    if (!finite) {
        // The plain sum overflowed; weights divided by the total first stay in range.
        out = zero_matrix;
        mat4 scratch;
        for (int32_t i = 0; i < c.run->count; ++i) {
            if (c.run->weights[i] == 0.0f) continue;
            const float w = c.run->weights[i] * r;
            const resolved_deformer& d = c.run->deformers[i];
            // Muscles are evaluated at their position parameter, and other deformers use their
            // fixed matrix.
            scratch = d.is_muscle ? muscle_deformation(d.muscle, c.run->params[i]) : d.deformation;
            for (int j = 0; j < 16; ++j) out.m[j] += scratch.m[j] * w;
        }
        finite = true;
        for (int i = 0; i < 16; ++i) finite = finite && std::isfinite(out.m[i]);
        if (!finite) return false;
    }
    // Column 3 is reset to (0, 0, 0, 1) whatever the weighted sum left there, so G has no
    // projective part.
    out.at(0, 3) = 0.0f;
    out.at(1, 3) = 0.0f;
    out.at(2, 3) = 0.0f;
    out.at(3, 3) = 1.0f;
    g = out;
    return true;
}

// A null shape prints nothing.
void report_failure(shape_interface* shape, const char* text) noexcept {
    try {
        if (shape) print_line(shape->host(), text);
    } catch (...) {
        // The host cannot even print: nothing more to tell.
    }
}

}  // namespace vask
