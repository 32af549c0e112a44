/*
 * Runs the [VASK] part dialog and the batch actions that a confirmed part item block asks for.
 * info_vasks sets the shared current_host and current_vask_part, then sends a deformer to
 * property_of_vasks and a slider or custom joint to property_of_TARGET; any other shape, or a
 * dialog that could not be shown, ends in property_of_VASK. That dialog reads a part_side, runs
 * the item block through run_part_dialog, and on OK save_part_side_and_run_actions writes the
 * record and calls show_VASK_dialog. show_VASK_dialog resets or rebases the joints, walks the
 * deformers for basis, name and wireframe changes, may make the sister a [TARGET] and selects the
 * chosen seat.
 */
#include "ui/part_dialog.h"

#include <cmath>

#include "display/live_morph.h"
#include "model/placement.h"
#include "pass/pass.h"
#include "model/records.h"
#include "model/muscle_frame.h"
#include "plugin/shared_state.h"
#include "ui/deformer_dialogs.h"
#include "ui/dialogs.h"
#include "ui/target_dialog.h"
#include "ui/targets.h"
#include "ui/texts.h"
#include "ui/ui_util.h"
#include "ui/units.h"
#include "vask_release.h"

namespace vask {

namespace internal {
namespace {

// Offsets of the part item block from its first index.
enum part_item : int32_t {
    // The order must match the appends in append_part_items: set_part_items and get_part_items
    // address each item as first plus this offset, and part_item_count (14) covers pi_active
    // through pi_group_end.
    pi_active = 0,
    pi_morph_on_drag = 1,
    pi_auto_adjust = 2,
    pi_handle_level = 3,
    pi_turbo_mode = 4,
    pi_turbo_area = 5,
    pi_group_begin = 6,
    pi_basis = 7,
    pi_wireframe = 8,
    pi_name_mark = 9,
    pi_joint = 10,
    pi_sister = 11,
    pi_target_list = 12,
    pi_group_end = 13,
};

// Changes only `bit` and keeps every other bit of the flags word; for example, flags 0b0101 with
// bit 0b0100 and on false gives 0b0001.
void set_flag(int32_t& flags, int32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// Post-order over the parts below `shape` that are not deformers (the shape
// itself last): f gets every part that has a joint.
template <class F>
void for_each_joint(shape_interface* shape, F& f) {
    // A negative kind or a deformer ends this branch, so nothing below a deformer is visited;
    // every other part has its sons walked before its own joint is handed to f.
    const int32_t kind = part_kind_of(shape);
    if (kind < 0 || kind == part_deformer) return;
    for (shape_interface* son = shape->first_son(); son; son = next_son(son))
        for_each_joint(son, f);
    if (joint_interface* joint = shape->joint_of()) f(shape, joint);
}

bool four_number_joint(shape_interface* part) {
    // Only the r5 release has four-number joints; in other releases every joint goes through the
    // single-value calls.
    if constexpr (vask::release::is_r5) return part_kind_of(part) == part_joint4;
    return false;
}

void set_joint_defaults(shape_interface* vask_part) {
    auto f = [](shape_interface* part, joint_interface* joint) {
        // Copies each joint's current value into its default, four numbers at a time for a
        // four-number joint, so a later reset_joint_values returns to the pose in place now.
        if (four_number_joint(part)) {
            float v[4];
            joint->current_value4(v);
            joint->set_default_value4(v);
        } else {
            joint->set_default_value(joint->current_value());
        }
    };
    for_each_joint(vask_part, f);
}

void reset_joint_values(shape_interface* vask_part) {
    auto f = [](shape_interface* part, joint_interface* joint) {
        // The reverse copy: each joint's default becomes its current value.
        if (four_number_joint(part)) {
            float v[4];
            joint->default_value4(v);
            joint->set_current_value4(v);
        } else {
            joint->set_current_value(joint->default_value());
        }
    };
    for_each_joint(vask_part, f);
}

// The part is stored inactive while its joints change, so that nothing deforms
// half-way; one pass at the end deforms the [TARGET]s for the final values.
void reset_joints_and_deform(shape_interface* vask_part) {
    part_record record;
    {
        // The braces release the record stream before write_part_record rewrites the same record;
        // a missing stream throws, and show_VASK_dialog reports it.
        stream_ref stream = open_stream(vask_part, ids::part_record);
        if (!stream) throw error();
        read_part_record_by_size(stream.get(), record);
    }
    part_record inactive = record;
    // Only the active bit is cleared; every other flag and field is written unchanged, and the
    // original record goes back once the joints are reset.
    inactive.part_flags &= ~part_flags::part_active;
    write_part_record(vask_part, inactive);
    reset_joint_values(vask_part);
    write_part_record(vask_part, record);

    // The shared host and part are pointed at this part before prepare_pass runs; a part stored
    // inactive gets no pass at all.
    current_host = vask_part->host();
    current_vask_part = vask_part;
    if (record.part_flags & part_flags::part_active) {
        // The joints moved deformers: bring their records and the changed
        // region up to date first, as for any joint change.
        if (const std::optional<pass_context> context = prepare_pass(vask_part))
            attach_vasks(*context);
    }
}

// With fix true every deformer's basis is marked active, with fix false inactive; the deformer
// whose handle is skip, and any without a deformer record, is left alone.
void basis_walk(shape_interface* vask_part, bool fix, int32_t skip) {
    auto f = [&](shape_interface* deformer) {
        if (deformer->shape_handle() == skip) return;
        stream_ref stream = open_stream(deformer, ids::deformer_record);
        if (!stream) return;
        if (kind_of(read_deformer_flags(stream.get())) == deformer_kind::muscle) {
            Muscle_basic_class muscle;
            if (!muscle.read_from(stream.get())) return;
            // The stream is released before write_to stores the record back.
            stream.reset();
            // An inactive muscle being fixed becomes active only when fix_muscle_frame succeeds;
            // an active muscle stays active under fix, and every muscle goes inactive when
            // removing.
            if (!muscle.active && fix)
                muscle.active = fix_muscle_frame(muscle, deformer, vask_part);
            else
                muscle.active = fix;
            muscle.write_to(deformer);
        } else {
            Vask_basic_class record;
            record.read_from(stream.get());
            stream.reset();
            // A non-muscle deformer that is inactive first takes its placement in the part as both
            // basis and current matrix, whether fixing or removing; an active one keeps its
            // matrices.
            if (!record.active) {
                const mat4 placement = placement_in_vask(deformer, vask_part);
                record.basis_matrix = placement;
                record.current_matrix = placement;
            }
            record.active = fix;
            record.write_to(deformer);
        }
    };
    for_each_deformer(vask_part, f);
}

// Only deformers with a deformer record are renamed. put adds one trailing '!' unless one is
// there, so "arm" becomes "arm!" and "arm!" stays; removing strips exactly one, so "arm!!" becomes
// "arm!".
void name_walk(shape_interface* vask_part, bool put) {
    auto f = [&](shape_interface* deformer) {
        if (!has_stream(deformer, ids::deformer_record)) return;
        std::string name = deformer->name();
        const bool marked = !name.empty() && name.back() == '!';
        if (put && !marked) {
            name += '!';
            deformer->set_name(name.c_str());
        } else if (!put && marked) {
            name.pop_back();
            deformer->set_name(name.c_str());
        }
    };
    for_each_deformer(vask_part, f);
}

void wireframe_walk(shape_interface* vask_part, bool show, int32_t skip) {
    auto f = [&](shape_interface* deformer) {
        if (deformer->shape_handle() == skip) return;
        stream_ref stream = open_stream(deformer, ids::deformer_record);
        if (!stream) return;
        Vask_basic_class record;
        record.read_from(stream.get());
        // The base record is read first only to learn the kind; a muscle is then read again in its
        // own class and written back through it, and other deformers through the base record.
        if (kind_of(record.kind) == deformer_kind::muscle) {
            Muscle_basic_class muscle;
            if (!muscle.read_from(stream.get())) return;
            stream.reset();
            muscle.show_wireframe = show;
            muscle.write_to(deformer);
        } else {
            stream.reset();
            record.show_wireframe = show;
            record.write_to(deformer);
        }
    };
    for_each_deformer(vask_part, f);
}

}  // namespace
}  // namespace internal

// One-shot: the first call on a fresh flags word answers true and clears the bit, so a second call
// on the same word answers false.
bool take_part_fresh(int32_t& flags) {
    if (!(flags & part_flags::part_fresh)) return false;
    flags &= ~part_flags::part_fresh;
    return true;
}

// Texts come through current_host, which must be set first. The turbo area field carries the
// host's length unit, and the last choice list is the caller's [TARGET] list, whose index is read
// back as selected_seat.
void append_part_items(dialog_interface* dialog, const std::string& target_list) {
    host_interface* host = current_host;
    dialog->append_item(item_check_box, tr(host, txt::item_active), nullptr);
    dialog->append_item(item_check_box, tr(host, txt::item_morph_on_drag), nullptr);
    dialog->append_item(item_check_box, tr(host, txt::item_auto_adjust), nullptr);
    dialog->append_item(item_choice_list, tr(host, txt::item_handle_level), nullptr);
    dialog->append_item(item_check_box, tr(host, txt::item_turbo_mode), nullptr);
    dialog->append_item(item_number, tr(host, txt::item_turbo_area), length_unit_text(host));
    dialog->append_item(item_group_begin, tr(host, txt::item_when_close), nullptr);
    dialog->append_item(item_choice_list, tr(host, txt::item_basis_action), nullptr);
    dialog->append_item(item_choice_list, tr(host, txt::item_wireframe_action), nullptr);
    dialog->append_item(item_choice_list, tr(host, txt::item_name_action), nullptr);
    dialog->append_item(item_choice_list, tr(host, txt::item_joint_action), nullptr);
    dialog->append_item(item_check_box, tr(host, txt::item_sister_target), nullptr);
    dialog->append_item(item_choice_list, target_list.c_str(), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
}

void set_part_items(dialog_interface* dialog, int32_t flags, bool fresh,
                    const part_dialog_choices& choices, int32_t first) {
    using namespace internal;
    dialog->set_bool(first + pi_active, (flags & part_flags::part_active) != 0);
    dialog->set_bool(first + pi_morph_on_drag, (flags & part_flags::morph_on_drag) != 0);
    dialog->set_bool(first + pi_auto_adjust, (flags & part_flags::auto_adjust_handles) != 0);
    // The stored level -3..3 maps to list index 0..6, so a stored 1 shows as index 4.
    dialog->set_int(first + pi_handle_level, choices.handle_level + 3);
    dialog->set_bool(first + pi_turbo_mode, (flags & part_flags::turbo_mode) != 0);
    dialog->set_float(first + pi_turbo_area, choices.turbo_area);
    // A fresh part proposes fixing the basis (1) and making the current joint values the defaults
    // (2); otherwise both start at none.
    dialog->set_int(first + pi_basis, fresh ? 1 : 0);
    dialog->set_int(first + pi_joint, fresh ? 2 : 0);
    // The sister check box is ticked only for a fresh part, and only when sister_may_become_TARGET
    // allows it for current_vask_part.
    dialog->set_bool(first + pi_sister, fresh && sister_may_become_TARGET(current_vask_part));
}

void get_part_items(dialog_interface* dialog, int32_t& flags, part_dialog_choices& choices,
                    int32_t first) {
    using namespace internal;
    set_flag(flags, part_flags::part_active, dialog->get_bool(first + pi_active));
    set_flag(flags, part_flags::morph_on_drag, dialog->get_bool(first + pi_morph_on_drag));
    set_flag(flags, part_flags::auto_adjust_handles, dialog->get_bool(first + pi_auto_adjust));
    set_flag(flags, part_flags::turbo_mode, dialog->get_bool(first + pi_turbo_mode));
    // A level outside the list, or an area that is not a number, keeps the
    // stored value: either would spoil every later pass.
    const int32_t level = dialog->get_int(first + pi_handle_level);
    // The inverse of the +3 in set_part_items: index 4 gives the stored level 1.
    if (level >= 0 && level <= 6) choices.handle_level = static_cast<int8_t>(level - 3);
    const float area = dialog->get_float(first + pi_turbo_area);
    if (std::isfinite(area)) choices.turbo_area = area;
    // show_VASK_dialog acts only on values 1 and 2 of each action and on seats 1..seat_count; any
    // other value does nothing there.
    choices.basis_action = dialog->get_int(first + pi_basis);
    choices.wireframe_action = dialog->get_int(first + pi_wireframe);
    choices.name_mark_action = dialog->get_int(first + pi_name_mark);
    choices.joint_action = dialog->get_int(first + pi_joint);
    choices.make_sister_target = dialog->get_bool(first + pi_sister);
    choices.selected_seat = dialog->get_int(first + pi_target_list);
}

bool run_part_dialog(shape_interface* part, int32_t& flags, part_dialog_choices& choices,
                     const std::string& target_list) {
    // part_fresh is cleared in the caller's copy even on Cancel. property_of_VASK writes the
    // record only when the dialog is confirmed, so a cancelled dialog leaves the stored part still
    // fresh.
    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog(current_host->create_dialog());
    // Without a dialog the error is thrown to the caller's catch.
    if (!dialog) throw error();
    dialog->set_title(format_text(tr(txt::vask_info_title), part->name().c_str()).c_str());
    append_part_items(dialog.get(), target_list);
    set_part_items(dialog.get(), flags, fresh, choices, 0);
    // The items are read back only on OK, so a cancel leaves flags (apart from part_fresh) and
    // choices as they were.
    const bool ok = dialog->ask();
    if (ok) get_part_items(dialog.get(), flags, choices, 0);
    return ok;
}

void show_VASK_dialog(shape_interface* part, const int32_t seats[seat_count],
                      const part_dialog_choices& choices, int32_t own_key, int32_t skip) {
    host_interface* host = part->host();
    try {
        // The joint action runs first, so the basis walk that follows takes placements with the
        // joints as that action left them.
        if (choices.joint_action == 1) {
            internal::reset_joints_and_deform(part);
        } else if (choices.joint_action == 2) {
            // The scope guard closes the bracket even when setting the defaults throws.
            host->begin_scene_update();
            internal::scope_exit end_update([host] { host->end_scene_update(); });
            internal::set_joint_defaults(part);
        }
        if (choices.basis_action == 1 || choices.basis_action == 2)
            internal::basis_walk(part, choices.basis_action == 1, skip);
        if (choices.name_mark_action == 1 || choices.name_mark_action == 2)
            internal::name_walk(part, choices.name_mark_action == 1);
        if (choices.wireframe_action == 1 || choices.wireframe_action == 2)
            internal::wireframe_walk(part, choices.wireframe_action == 1, skip);
        if (choices.make_sister_target) set_TARGET(part, own_key);
        const int32_t seat = choices.selected_seat;
        // Seat n is target_seats[n-1]; an empty seat, or a key that finds no shape, selects
        // nothing.
        if (seat >= 1 && seat <= seat_count && seats[seat - 1] != 0) {
            if (shape_interface* target = find_shape_by_key(host, ids::own_key, seats[seat - 1]))
                host->select_shape(target->shape_handle());
        }
    } catch (...) {
        // A failure in any action skips the actions after it, and this line is its only report.
        print_line(host, "Error occurred in show_VASK_dialog.");
    }
}

std::optional<part_side> read_part_side(shape_interface* part) {
    part_side side;  // record presets: turbo_area 100.0, handle_level 1
    side.part = part;
    stream_ref record_stream = open_stream(part, ids::part_record);
    stream_ref key_stream = open_stream(part, ids::own_key);
    // Both streams must exist; nothing has been written when either is missing.
    if (!record_stream || !key_stream) return std::nullopt;
    // get_TARGET_list reads the record into side.record, empties seats whose [TARGET] is gone and
    // writes the record back, so the part is rewritten even if the dialog is later cancelled.
    std::optional<std::string> list = get_TARGET_list(part, record_stream.get(), side.record);
    if (!list) return std::nullopt;
    side.target_list = std::move(*list);
    side.own_key = read_key(key_stream.get());
    // The choices start from the record so that set_part_items shows the stored area and level.
    side.choices.turbo_area = side.record.turbo_area;
    side.choices.handle_level = side.record.handle_level;
    side.choices.selected_seat = 0;
    return side;
}

void save_part_side_and_run_actions(part_side& side, int32_t flags, int32_t skip) {
    // The record is written before the actions run: reset_joints_and_deform and set_TARGET read it
    // back from the part, and a later write of side.record would drop the new seat that set_TARGET
    // stores.
    side.record.part_flags = flags;
    side.record.turbo_area = side.choices.turbo_area;
    side.record.handle_level = side.choices.handle_level;
    write_part_record(side.part, side.record);
    show_VASK_dialog(side.part, side.record.target_seats, side.choices, side.own_key, skip);
}

// True once a part record has been read, whether the dialog was confirmed or cancelled.
bool property_of_VASK() {
    host_interface* host = current_host;
    try {
        if (!current_vask_part) return false;
        std::optional<part_side> side = read_part_side(current_vask_part);
        if (!side) return false;
        int32_t flags = side->record.part_flags;
        if (run_part_dialog(side->part, flags, side->choices, side->target_list))
            save_part_side_and_run_actions(*side, flags, 0);
        return true;
    } catch (...) {
        print_line(host, "Error occurred in property_of_VASK.");
        return false;
    }
}

bool info_vasks(shape_interface* shape) {
    // The host is taken before the try so that the catch can print through it; with a null shape
    // it is the shared current_host.
    host_interface* host = shape ? shape->host() : current_host;
    try {
        if (!shape) return false;
        current_host = host;
        // The shared host and part are set before any dialog, because the item block's texts and
        // sister proposal read them.
        current_vask_part = find_VASK_part(shape, true);
        if (shape->shape_type() == shape_part) {
            const int32_t kind = part_kind_of(shape);
            bool shown = false;
            if (kind == part_deformer)
                shown = property_of_vasks(shape);
            else if (kind == part_slider || kind == part_custom_joint)
                shown = property_of_TARGET(shape);
            // Any part shape ends in true, even when property_of_VASK finds no [VASK] part to
            // show.
            if (!shown) property_of_VASK();
            return true;
        }
        // A shape that is not a part needs an enclosing [VASK] part to open anything.
        if (!current_vask_part) return false;
        property_of_VASK();
        return true;
    } catch (...) {
        print_line(host, "Error occurred in info_vasks.");
        return false;
    }
}

}  // namespace vask
