#pragma once
// One shape of a pass as the per-kind adapters see it, and how far the
// deformers move a point of it and the blend that moves it.
//
// Points are in the morph frame (the local frame of the [TARGET]'s copy child).

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "pass/pass_context.h"
#include "plugin/host_api.h"

namespace vask {

// One shape of a pass: the copy shape S, its reference twin T, and the frames
// between them and the morph frame.
struct shape_context {
    shape_interface* copy = nullptr;       // S, rewritten
    shape_interface* reference = nullptr;  // T, read only
    mat4 to_morph_frame;  // T's local (or inside) frame -> morph frame
    mat4 to_copy_frame;   // morph frame -> S's local (or inside) frame
    int32_t target_level = 0;
    const pass_run* run = nullptr;  // what every shape of the pass shares
};

// Weights and total of p (morph frame) against every deformer of the context.
float combine_at(const shape_context& c, vec3 p, int32_t falloff_shift);

// Moves one point (morph frame) into S's frame. With no deformer reaching it
// (total 0) the point comes back unmoved and blend is left as it was;
// otherwise blend receives the weighted sum. A result that cannot be
// represented also comes back unmoved, with total set to 0.
vec3 deform_point(const shape_context& c, vec3 p, float& total, mat4& blend,
                  int32_t falloff_shift);

// The shape blend G at the point last combined: (Σ wᵢ·Dᵢ)/total with column 3
// (0, 0, 0, 1). false (g untouched) when it cannot be represented.
bool shape_blend(const shape_context& c, float total, mat4& g);

// Prints one failure line through the shape's host; never throws.
void report_failure(shape_interface* shape, const char* text) noexcept;

}  // namespace vask
