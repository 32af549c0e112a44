// Temporary stand-in until the ver.2 update lands (deleted by that work).
#include "scene/legacy.h"

namespace vask {
void make_wireframe_ver2(shape_interface*, void*) {}
}  // namespace vask
