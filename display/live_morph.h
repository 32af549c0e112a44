#pragma once
// After a deformer's wireframe is drawn: has it moved since its record was
// last written? Then run a pass at once (active deformers) or let the record
// follow the part (deformers whose basis is not fixed). And the one way every
// entry point prepares a pass.

#include <optional>

#include "engine/geometry.h"
#include "model/records.h"
#include "pass/pass_context.h"
#include "plugin/host_api.h"

namespace vask {

// part is a deformer of vask_part; m: the part's transformation; record: as
// just read by the drawing. Does nothing while any busy flag is set.
void live_morph_check_sphere_or_line(shape_interface* vask_part, shape_interface* part,
                                     const mat4& m, const Vask_basic_class& record);
// t1, t2: the tendons' present placements in [VASK]-part-local coordinates.
void live_morph_check_muscle(shape_interface* vask_part, shape_interface* part, const mat4& t1,
                             const mat4& t2, const Muscle_basic_class& record);

// The context of a pass over vask_part: runs the reset walk (which grows the
// region around every deformer that moved), reads the part record once and
// pads the region by its turbo_area. Nothing when vask_part is null or has no
// record (the reset walk has run all the same).
std::optional<pass_context> prepare_pass(shape_interface* vask_part);

}  // namespace vask
