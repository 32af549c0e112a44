#pragma once
// The plug-in's command: the property dialog of the shape at hand.
#include "plugin/host_api.h"

namespace vask {

// Looks at the shape and opens the deformer, [TARGET] or [VASK] part dialog.
bool info_vasks(shape_interface* shape);

}  // namespace vask
