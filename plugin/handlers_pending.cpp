// Temporary stand-in until the handlers land (deleted by that work).
#include "plugin/handlers.h"

namespace vask {
void handle_shapes_moved(host_interface*, int32_t, shape_interface**) {}
void handle_joint_changed(host_interface*, int32_t, shape_interface**) {}
void handle_shapes_moved_2(host_interface*, int32_t, shape_interface**) {}
void handle_active_shape_notice(host_interface*) {}
}  // namespace vask
