// Temporary stand-in until discovery and reset land (deleted by that work).
#include "scene/discovery.h"

namespace vask {
shape_interface* find_VASK_part(shape_interface*, bool) { return nullptr; }
mat4 placement_in_vask(shape_interface*, shape_interface*) { return identity_matrix; }
bool reset_all_vasks(shape_interface*) { return true; }
bool tendon_currents(int32_t, int32_t, mat4*) { return false; }
void tendon_matrices(shape_interface*, shape_interface*, mat4*) {}
void refresh_targets(shape_interface*) {}
}  // namespace vask
