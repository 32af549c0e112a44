// Temporary stand-in until copy handling lands (deleted by that work).
#include "scene/copies.h"

namespace vask {
bool check_copied_shape(shape_interface*) { return true; }
bool check_copied_tendon(shape_interface*) { return true; }
}  // namespace vask
