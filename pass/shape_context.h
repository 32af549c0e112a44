#pragma once
// One shape of a pass as the per-kind adapters see it, and how far the
// deformers move a point of it and the blend that moves it.
//
// Points are in the morph frame (the local frame of the [TARGET]'s copy child).

#include <cstdint>
#include <vector>

#include "engine/geometry.h"
#include "engine/kernel.h"
#include "engine/piece_boxes.h"
#include "engine/worker_pool.h"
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
    const resolved_deformer* deformers = nullptr;
    int32_t count = 0;
    float* weights = nullptr;  // count floats, scratch
    float* params = nullptr;   // count floats, scratch: position parameters
    region_box region;         // changed_region of the pass
    worker_pool* pool = nullptr;  // threads for the points of big meshes, or none
    kernel_path path = kernel_path::scalar;  // the point loops' instruction set
    piece_box_cache* boxes = nullptr;        // turbo mode's kept boxes, or none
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
