#pragma once
// Updating shapes that still carry data of the previous major version (ver.2).
#include "plugin/host_api.h"

namespace vask {

// The conversions, each answering whether it converted (failures are printed).
bool Refreash_to_new_VASK(shape_interface* part);                              // [VASK] part
bool Refreash_to_new_VASK(shape_interface* part, stream_interface* old_stream);  // deformer
bool Refreash_to_new_TARGET(shape_interface* part);

}  // namespace vask
