#pragma once
// The deformation pass over the [TARGET]s of current_vask_part.
#include <cstdint>

#include "model/deformers.h"
#include "pass/shape_context.h"
#include "plugin/host_api.h"

namespace vask {

// Runs one pass; true when it ran over all seats. The caller sets
// current_vask_part and changed_region first.
bool attach_vasks(bool auto_adjust_handles, bool turbo_mode, int32_t handle_level);

// Appends the active deformers found under shape (depth first, sons in host
// order) to list; stop is the shape_handle of the [VASK] part. false when
// this shape's own record could not be read (message printed).
bool stock_vask_information(shape_interface* shape, deformer_list& list, int32_t stop);

// What one pass hands down to every shape of a copy subtree.
struct pass_settings_for_tree {
    bool auto_adjust_handles = false;
    int32_t handle_level = 0;
    bool turbo_mode = false;
    const resolved_deformer* deformers = nullptr;
    int32_t count = 0;
    float* weights = nullptr;  // count floats
    float* params = nullptr;   // count floats
    region_box region;
    worker_pool* pool = nullptr;
    kernel_path path = kernel_path::scalar;
    piece_box_cache* boxes = nullptr;
};

// Walks a copy subtree: parts of kind 1 (surfaces) and non-parts are deformed.
void attach_to_tree(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                    const pass_settings_for_tree& settings);
// Deforms one shape from its twin at sequence - offset; false when it has no
// twin of its own type.
bool attach_to_shape(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                     const pass_settings_for_tree& settings);

}  // namespace vask
