#pragma once
// The deformation pass over the [TARGET]s of current_vask_part.
#include <cstdint>

namespace vask {

// Runs one pass; true when it ran over all seats. The caller sets
// current_vask_part and changed_region first.
bool attach_vasks(bool auto_adjust_handles, bool turbo_mode, int32_t handle_level);

}  // namespace vask
