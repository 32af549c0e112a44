#pragma once
// The unit label the host dialog shows next to a length item.
#include "plugin/host_api.h"

namespace vask {

// "mm", "cm", "m", "km", "inch", "feet", "yard" or "mile" for the host's unit
// codes 0..7; null (no unit text) for any other code. The text is constant.
const char* length_unit_text(host_interface* host);

}  // namespace vask
