#pragma once
// The [TARGET]'s own "dialog": checks its structure and offers to select its
// [VASK] part.
#include "plugin/host_api.h"

namespace vask {

// True when the shape was handled as a [TARGET]; false when it is not a usable
// one (the caller then opens the [VASK] part dialog).
bool property_of_TARGET(shape_interface* shape);

}  // namespace vask
