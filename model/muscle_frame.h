#pragma once
// Fixing a muscle's frame from its two tendons: the muscle's own basis, the
// tendons' placements at that moment (and their inverses) and the ratio of
// their antenna lengths.

#include <cstdint>

#include "engine/geometry.h"
#include "model/records.h"
#include "plugin/host_api.h"

namespace vask {

// Sets the frame fields of record (read from muscle's deformer record); the
// caller stores the answer in `active` and writes the record. On false the
// user has seen why, and some fields may already be replaced.
// The tendons' placements are taken in vask_part's frame (null: the [VASK]
// part of the second tendon). The refusal boxes go through current_host.
bool fix_muscle_frame(Muscle_basic_class& record, shape_interface* muscle,
                      shape_interface* vask_part);

enum class muscle_fix_message { same_place = 0, antenna_direction = 1, antenna_zero = 2 };

// One refusal box naming the muscle and (messages 1 and 2) the tendon of
// tendon_key; a tendon that cannot be found is shown as "V.A.S.K.(tendon) KEY".
void show_muscle_fix_message(muscle_fix_message which, shape_interface* muscle,
                             int32_t tendon_key);

}  // namespace vask
