// Temporary stand-in until the pass lands (deleted by that work).
#include "engine/pass.h"

namespace vask {
bool attach_vasks(bool, bool, int32_t) { return false; }
}  // namespace vask
