#pragma once
// Property dialogs of spheres, lines, muscles and tendons. Each ends with the
// item block of the enclosing [VASK] part, so that one OK saves both.
#include <cstdint>
#include <string>
#include <vector>

#include "model/records.h"
#include "plugin/host_api.h"
#include "ui/part_dialog.h"

namespace vask {

// True when a dialog was shown (confirmed or not); false when none could be,
// so that the caller opens the [VASK] part dialog instead.
bool property_of_vasks(shape_interface* shape);

bool line_sphere_properties(shape_interface* shape, stream_interface* record_stream);
bool muscle_properties(shape_interface* shape, stream_interface* record_stream);
bool tendon_properties(shape_interface* shape, stream_interface* tendon_stream);

// Each runs its dialog on `record` (edited in a copy, written only when the
// input is accepted); true when confirmed and accepted. `flags` and `choices`
// are the part block's values in and out.
bool run_sphere_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list);
bool run_line_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                     part_dialog_choices& choices, const std::string& target_list);
bool run_muscle_dialog(shape_interface* shape, const Muscle_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list);
// `picked`: the handle of the muscle chosen in the list, or 0.
bool run_tendon_dialog(shape_interface* shape, stream_interface* tendon_stream, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list,
                       int32_t& picked);

// Shows the basis (zero rows unless basis_shown) and current matrix of `copy`;
// on OK takes edited basis rows into the copy and moves the deformer part when
// the current rows were changed.
void matrix_info_dialog(Vask_basic_class& copy, bool basis_shown, shape_interface* shape,
                        shape_interface* vask_part);

// The muscles hanging on a tendon, by shape handle, in walk order.
void collect_tendon_muscles(shape_interface* vask_part, std::vector<int32_t>& muscles,
                            int32_t tendon_key);
std::string muscle_list_text(host_interface* host, const std::vector<int32_t>& muscles);
// 0 for index 0 (or one past the list), else the handle of the index-th muscle.
int32_t pick_listed_muscle(const std::vector<int32_t>& muscles, int32_t index);

}  // namespace vask
