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
// Needs current_host, and current_vask_part or tendons inside a [VASK] part.
bool fix_muscle_frame(Muscle_basic_class& record, shape_interface* muscle);

// Both tendons' placements in [VASK]-part-local coordinates; false (and out
// untouched) when either tendon cannot be found by its key.
bool fetch_tendon_matrices(int32_t tendon1_key, int32_t tendon2_key, mat4 out[2]);

enum class muscle_fix_message { same_place = 0, antenna_direction = 1, antenna_zero = 2 };

// One refusal box naming the muscle and (messages 1 and 2) the tendon of
// tendon_key; a tendon that cannot be found is shown as "V.A.S.K.(tendon) KEY".
void show_muscle_fix_message(muscle_fix_message which, shape_interface* muscle,
                             int32_t tendon_key);

}  // namespace vask
