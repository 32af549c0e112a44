#pragma once
// After a deformer's wireframe is drawn: has it moved since its record was
// last written? Then run a pass at once (active deformers) or let the record
// follow the part (deformers whose basis is not fixed).

#include <optional>

#include "engine/geometry.h"
#include "model/part_records.h"
#include "model/records.h"
#include "plugin/host_api.h"

namespace vask {

// M: the part's transformation; record: as just read by the drawing.
// Needs current_vask_part. Does nothing while any busy flag is set.
void live_morph_check_sphere_or_line(shape_interface* part, const mat4& m,
                                     const Vask_basic_class& record);
// t1, t2: the tendons' present placements in [VASK]-part-local coordinates.
void live_morph_check_muscle(shape_interface* part, const mat4& t1, const mat4& t2,
                             const Muscle_basic_class& record);

// For current_vask_part: empties changed_region, runs the reset walk, reads
// the part record and pads the region by its turbo_area. Answers the record's
// settings, or nothing (region left unpadded) when the part has no record.
std::optional<pass_settings> prepare_live_pass();

}  // namespace vask
