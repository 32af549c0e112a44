#pragma once
// The [VASK] part dialog: the part's settings, and the batch actions carried
// out over its deformers and joints when a dialog showing them is confirmed.
// The same block of part items ends every deformer property dialog.
#include <cstdint>
#include <optional>
#include <string>

#include "model/part_records.h"
#include "plugin/host_api.h"

namespace vask {

// What the part item block returns besides the flags word.
struct part_dialog_choices {
    bool make_sister_target = false;
    int32_t selected_seat = 0;     // 0 none, 1..10 the seat
    int32_t basis_action = 0;      // 0 none, 1 fix, 2 remove
    int32_t name_mark_action = 0;  // 0 none, 1 put "!", 2 delete it
    int32_t wireframe_action = 0;  // 0 none, 1 show, 2 hide
    int32_t joint_action = 0;      // 0 none, 1 reset values, 2 current values to defaults
    float turbo_area = default_turbo_area;
    int8_t handle_level = default_handle_level;  // stored form, -3..3
};

// The [VASK] part's side of a dialog that ends with the part item block: what
// is read before the dialog is shown, and saved when it is confirmed.
struct part_side {
    shape_interface* part = nullptr;
    part_record record;       // as get_TARGET_list left it (normalised, written back)
    std::string target_list;  // the "select [TARGET]" choice list
    int32_t own_key = 0;
    part_dialog_choices choices;
};

// Reads the part record (rewriting it in normalised form), the [TARGET] list
// and the part's key, and fills the choices from the record. Nothing when the
// part lacks its record or key stream, or its record cannot be read.
std::optional<part_side> read_part_side(shape_interface* part);

// After a confirmed dialog: writes the part record with the edited flags and
// choices, then carries out the chosen batch actions (skipping the deformer
// whose shape_handle is `skip`).
void save_part_side_and_run_actions(part_side& side, int32_t flags, int32_t skip);

// Number of items append_part_items adds (group begin and end included).
inline constexpr int32_t part_item_count = 14;

// The [VASK] part dialog for current_vask_part; false when there is none or it
// lacks its records.
bool property_of_VASK();

// Builds, asks and reads back the dialog; true when confirmed. part_fresh is
// cleared in `flags` (the caller's copy) before anything is shown.
bool run_part_dialog(shape_interface* part, int32_t& flags, part_dialog_choices& choices,
                     const std::string& target_list);

// Item block addressed from index `first` (texts through current_host). A
// fresh part proposes its three actions, the sister check box only when the
// sister of current_vask_part may become a [TARGET] (ui/targets.h).
void append_part_items(dialog_interface* dialog, const std::string& target_list);
void set_part_items(dialog_interface* dialog, int32_t flags, bool fresh,
                    const part_dialog_choices& choices, int32_t first);
void get_part_items(dialog_interface* dialog, int32_t& flags, part_dialog_choices& choices,
                    int32_t first);

// Clears part_fresh in flags and answers whether it was set.
bool take_part_fresh(int32_t& flags);

// Carries out the chosen batch actions in their fixed order (it shows no
// dialog; the name is the one the system has always used). The basis and
// wireframe walks leave alone the deformer whose shape_handle is `skip`.
void show_VASK_dialog(shape_interface* part, const int32_t seats[seat_count],
                      const part_dialog_choices& choices, int32_t own_key, int32_t skip);

}  // namespace vask
