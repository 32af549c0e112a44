#pragma once
// Finding the enclosing [VASK] part, bringing deformer records up to date with
// where their parts and tendons are now, and the [TARGET] refresh walk.

#include <cstdint>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

// The part itself when it carries 0x400000f1, else the nearest ancestor that
// does; null when none. With quiet false a missing part shows a message box.
shape_interface* find_VASK_part(shape_interface* shape, bool quiet);

// Placement of a deformer part (own transformation x local_to_world x
// inside world_to_local of vask_part), in [VASK]-part-local coordinates.
mat4 placement_in_vask(shape_interface* part, shape_interface* vask_part);

bool reset_all_vasks(shape_interface* shape);
bool tendon_currents(int32_t key1, int32_t key2, mat4 out[2]);
void tendon_matrices(shape_interface* tendon1, shape_interface* tendon2, mat4 out[2]);
void refresh_targets(shape_interface* shape);

}  // namespace vask
