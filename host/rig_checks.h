#pragma once
// Why a user action changed nothing, as our host can tell from the scene: the
// texts of its `warning:` lines. The plug-in stays silent in these cases by
// design; the host says what happened. Everything here reads the scene
// through the host's own accessors (no plug-in call, no counted operation).

#include <string>
#include <vector>

#include "host/scene.h"

namespace vhost {

// The [VASK] part the plug-in works with for a shape: the shape itself when
// it is a part carrying a [VASK] part record, else its nearest such ancestor.
node* vask_part_of(const node* shape);

// How a shape is named in the host's lines: its name in quotes, or @HANDLE
// when it has none.
std::string shape_word(const node* shape);

// Why `tool muscle` made nothing from this selection; "" when the selection
// offers a pair of tendons in one [VASK] part (the plug-in then said why).
std::string why_no_muscle(const std::vector<node*>& selection);

// Why the plug-in's command showed nothing for the shape (null: nothing was
// active); always a text.
std::string why_nothing_opened(const node* shape);

// For joints just turned: one text for each [VASK] part they reach whose
// targets cannot deform (not confirmed, not Active, no [TARGET], every
// [TARGET] switched off, no fixed deformer), for joints whose deformers lie
// in no [VASK] part, and for joints inside a [VASK] part that hold no
// deformer. Empty when all is well.
std::vector<std::string> why_joints_deform_nothing(const scene& s,
                                                   const std::vector<node*>& joints);

}  // namespace vhost
