#pragma once
// Repairing copies: fresh keys, names and links for copied shapes.
#include "plugin/host_api.h"

namespace vask {

bool check_copied_shape(shape_interface* shape);
bool check_copied_tendon(shape_interface* shape);

}  // namespace vask
