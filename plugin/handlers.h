#pragma once
// The scene notifications of the deformer attribute: moves and joint changes
// reduced to one deformation pass per [VASK] part, guarded by the busy flags.

#include <cstdint>

#include "plugin/host_api.h"

namespace vask {

// Guarded entries: a notification that arrives while any busy flag is set is
// dropped. Each catches everything and prints its own failure line.
void handle_shapes_moved(host_interface* host, int32_t count, shape_interface** shapes);
void handle_joint_changed(host_interface* host, int32_t count, shape_interface** shapes);
void handle_shapes_moved_2(host_interface* host, int32_t count, shape_interface** shapes);
void handle_active_shape_notice(host_interface* host);

// Does the part, or a part inside it, carry a deformer or tendon record.
bool holds_deformer_records(shape_interface* part);
// One pass per distinct [VASK] part of the listed parts, in first-listed order.
void update_changed_shapes(int32_t count, shape_interface** shapes);
// As above for moved shapes (non-parts skipped); R4 builds also reset moved
// muscles of old hosts to the identity.
void update_moved_parts(int32_t count, shape_interface** shapes);
// Reset walk, region padding and (when active) the pass for vask_part.
void run_pass_for_part(shape_interface* vask_part);

}  // namespace vask
