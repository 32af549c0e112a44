#pragma once
// Bringing deformer records up to date with where their parts and tendons are
// now (the reset walk), and the [TARGET] refresh walk.

#include <cstdint>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

// The reset walk below shape: every deformer's record is brought up to date
// with where its part (or a muscle's tendons) stands now in vask_part's
// frame, and region grows around each one that moved. false (one line
// printed) when the walk could not finish.
bool reset_all_vasks(shape_interface* shape, shape_interface* vask_part, region_box& region);
void refresh_targets(shape_interface* shape);

}  // namespace vask
