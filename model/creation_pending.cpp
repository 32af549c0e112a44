// Temporary stand-in until the creation commands land (deleted by that work).
#include "model/creation.h"

namespace vask {
bool fix_sphere_vasks(host_interface*, vec3, float) { return false; }
bool fix_line_vasks(host_interface*, vec3, vec3, int32_t) { return false; }
bool fix_tendon_vasks(host_interface*, vec3, vec3, int32_t) { return false; }
bool fix_muscle_vasks(host_interface*) { return false; }
}  // namespace vask
