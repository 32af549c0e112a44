#pragma once
// The deformation pass over the [TARGET]s of one [VASK] part.
#include <cstdint>

#include "model/deformers.h"
#include "pass/pass_context.h"
#include "pass/shape_context.h"
#include "plugin/host_api.h"

namespace vask {

// Runs one pass; true when it ran over all seats.
bool attach_vasks(const pass_context& context);

// Appends the active deformers found under shape (depth first, sons in host
// order) to list; stop is the shape_handle of the [VASK] part. false when
// this shape's own record could not be read (message printed).
bool stock_vask_information(shape_interface* shape, deformer_list& list, int32_t stop);

// Walks a copy subtree: parts of kind 1 (surfaces) and non-parts are deformed.
void attach_to_tree(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                    const pass_run& run);
// Deforms one shape from its twin at sequence - offset; false when it has no
// twin of its own type.
bool attach_to_shape(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                     const pass_run& run);

}  // namespace vask
