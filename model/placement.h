#pragma once
// Where a deformer stands: the [VASK] part that holds it, its placement in
// that part's frame, and where a muscle's two tendons are now.

#include <cstdint>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

// The shape's host, or current_host when the shape cannot tell (null, or a
// host that fails).
host_interface* host_of(shape_interface* shape);

// The part itself when it carries 0x400000f1, else the nearest ancestor that
// does; null when none. With quiet false a missing part shows a message box.
shape_interface* find_VASK_part(shape_interface* shape, bool quiet);

// Placement of a deformer part (own transformation x local_to_world x
// inside world_to_local of vask_part), in [VASK]-part-local coordinates.
mat4 placement_in_vask(shape_interface* part, shape_interface* vask_part);

// Both tendons' placements in the frame of vask_part (null: the [VASK] part
// of tendon2; throws when there is none).
void tendon_matrices(shape_interface* vask_part, shape_interface* tendon1,
                     shape_interface* tendon2, mat4 out[2]);
// The same for the tendons found by their keys in host's scene; false (and
// out untouched) when either cannot be found.
bool tendon_currents(host_interface* host, shape_interface* vask_part, int32_t key1,
                     int32_t key2, mat4 out[2]);

}  // namespace vask
