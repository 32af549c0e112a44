#include "ui/deformer_dialogs.h"

#include <cmath>
#include <optional>

#include "model/muscle_frame.h"
#include "plugin/shared_state.h"
#include "scene/discovery.h"
#include "ui/targets.h"
#include "ui/texts.h"
#include "ui/ui_util.h"

namespace vask {

namespace internal {
namespace {

// The [VASK] part's side of a deformer dialog, read before it is shown.
struct part_side {
    shape_interface* part = nullptr;
    part_record record;
    std::string target_list;
    int32_t own_key = 0;
    part_dialog_choices choices;
};

// Steps shared by every deformer dialog: the part's records and the [TARGET]
// list (which rewrites the part record in normalised form).
std::optional<part_side> read_part_side() {
    part_side side;
    side.part = current_vask_part;
    stream_ref record_stream = open_stream(side.part, ids::part_record);
    stream_ref key_stream = open_stream(side.part, ids::own_key);
    if (!record_stream || !key_stream) return std::nullopt;
    std::optional<std::string> list = get_TARGET_list(side.part, record_stream.get(), side.record);
    if (!list) return std::nullopt;
    side.target_list = std::move(*list);
    key_stream->stream_seek(0);
    side.own_key = key_stream->stream_read_int();
    side.choices.turbo_area = side.record.turbo_area;
    side.choices.handle_level = side.record.handle_level;
    side.choices.selected_seat = 0;
    return side;
}

// After an accepted dialog: the part record, then the batch actions.
void save_part_side(part_side& side, int32_t flags, int32_t skip) {
    side.record.part_flags = flags;
    side.record.turbo_area = side.choices.turbo_area;
    side.record.handle_level = side.choices.handle_level;
    write_part_record(side.part, side.record);
    show_VASK_dialog(side.part, side.record.target_seats, side.choices, side.own_key, skip);
}

dialog_ref new_dialog(txt title) {
    dialog_ref dialog(current_host->create_dialog());
    if (!dialog) throw error();
    dialog->set_title(tr(title));
    return dialog;
}

// Items 0..3 of the sphere, line and muscle dialogs.
void append_own_head(dialog_interface* dialog) {
    dialog->append_item(item_group_begin, tr(txt::property_of_this), nullptr);
    dialog->append_item(item_check_box, tr(txt::item_activate), nullptr);
    dialog->append_item(item_check_box, tr(txt::item_show_wireframe), nullptr);
    dialog->append_item(item_choice_list, tr(txt::item_falloff), nullptr);
}

template <class Record>
void set_own_head(dialog_interface* dialog, const Record& record) {
    dialog->set_bool(1, record.active);
    dialog->set_bool(2, record.show_wireframe);
    dialog->set_int(3, record.falloff - 1);
}

// Reads items 1..3; false when the fall-off is outside 1..8.
template <class Record>
bool get_own_head(dialog_interface* dialog, Record& copy) {
    copy.active = dialog->get_bool(1);
    copy.show_wireframe = dialog->get_bool(2);
    const int32_t falloff = dialog->get_int(3) + 1;
    if (falloff < 1 || falloff > 8) return false;
    copy.falloff = static_cast<int8_t>(falloff);
    return true;
}

// Group "Property of "<part>"" with the part block; answers its first index.
int32_t append_part_group(dialog_interface* dialog, const std::string& target_list) {
    const std::string title =
        format_text(tr(txt::property_of_title), current_vask_part->name().c_str());
    const int32_t begin = dialog->append_item(item_group_begin, title.c_str(), nullptr);
    append_part_items(dialog, target_list);
    dialog->append_item(item_group_end, "", nullptr);
    return begin + 1;
}

bool all_finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

void refuse_input() { current_host->message_box(tr(txt::invalid_numbers), 0); }

mat4 matrix_of_rows(const vec3 rows[4]) {
    return mat4_from_rows(rows[0], rows[1], rows[2], rows[3]);
}

bool finite_matrix(const mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace
}  // namespace internal

void matrix_info_dialog(Vask_basic_class& copy, bool basis_shown, shape_interface* shape,
                        shape_interface* vask_part) {
    dialog_ref dialog = internal::new_dialog(txt::matrix_info_title);
    dialog->append_item(item_group_begin, tr(txt::item_basis_matrix), nullptr);
    for (int r = 0; r < 4; ++r) dialog->append_item(item_three_numbers, "", nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    dialog->append_item(item_group_begin, tr(txt::item_current_matrix), nullptr);
    for (int r = 0; r < 4; ++r) dialog->append_item(item_three_numbers, "", nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    for (int r = 0; r < 4; ++r) {
        dialog->set_vec3(1 + r, basis_shown ? copy.basis_matrix.row(r) : zero_vector);
        dialog->set_vec3(7 + r, copy.current_matrix.row(r));
    }
    if (!dialog->ask()) return;

    vec3 basis_rows[4], current_rows[4];
    for (int r = 0; r < 4; ++r) {
        basis_rows[r] = dialog->get_vec3(1 + r);
        current_rows[r] = dialog->get_vec3(7 + r);
    }
    const mat4 basis = internal::matrix_of_rows(basis_rows);
    const mat4 current = internal::matrix_of_rows(current_rows);
    if (!internal::finite_matrix(basis) || !internal::finite_matrix(current)) {
        internal::refuse_input();
        return;
    }
    if (basis_shown) copy.basis_matrix = basis;
    if (current == copy.current_matrix) return;
    // The part's own transformation that puts it at `current` in the [VASK]
    // part's inside frame: the part lives in its parent's inside frame.
    shape_interface* parent = shape->parent();
    part_interface* deformer = shape->as_part();
    if (!parent || !deformer) throw error();
    const mat4 moved = mat4_mul(
        current, mat4_mul(vask_part->inside_local_to_world(), parent->inside_world_to_local()));
    if (!internal::finite_matrix(moved)) {
        internal::refuse_input();
        return;
    }
    deformer->set_transformation(moved);
}

bool run_sphere_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list) {
    using namespace internal;
    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(txt::sphere_info_title);
    append_own_head(dialog.get());
    dialog->append_item(item_number, tr(txt::item_max_range), "%");
    dialog->append_item(item_number, tr(txt::item_strength), "%");
    dialog->append_item(item_check_box, tr(txt::item_scale_volume), nullptr);
    dialog->append_item(item_check_box, tr(txt::item_watch_matrix), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);

    set_own_head(dialog.get(), record);
    dialog->set_float(4, record.max_range * 100.0f);
    dialog->set_float(5, record.strength * 100.0f);
    dialog->set_bool(6, record.scale_strength);
    dialog->set_bool(7, false);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    if (!dialog->ask()) return false;

    Vask_basic_class copy = record;
    const bool falloff_ok = get_own_head(dialog.get(), copy);
    const float max_range = dialog->get_float(4);
    const float strength = dialog->get_float(5);
    copy.scale_strength = dialog->get_bool(6);
    const bool watch = dialog->get_bool(7);
    get_part_items(dialog.get(), flags, choices, first);
    if (!falloff_ok || !all_finite({max_range, strength}) || !(max_range >= 100.0f) ||
        !(strength > 0.0f)) {
        refuse_input();
        return false;
    }
    copy.min_range = -1.0f;
    if (watch) matrix_info_dialog(copy, record.active, shape, current_vask_part);
    copy.max_range = max_range * 0.01f;
    copy.strength = strength * 0.01f;
    copy.write_to(shape);
    return true;
}

bool run_line_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                     part_dialog_choices& choices, const std::string& target_list) {
    using namespace internal;
    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(txt::line_info_title);
    append_own_head(dialog.get());
    dialog->append_item(item_number, tr(txt::item_max_range_local), "mm");
    dialog->append_item(item_number, tr(txt::item_min_range_local), "mm");
    dialog->append_item(item_number, tr(txt::item_strength), "%");
    dialog->append_item(item_check_box, tr(txt::item_scale_length), nullptr);
    dialog->append_item(item_check_box, tr(txt::item_watch_matrix), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);

    set_own_head(dialog.get(), record);
    dialog->set_float(4, record.max_range);
    dialog->set_float(5, record.min_range);
    dialog->set_float(6, record.strength * 100.0f);
    dialog->set_bool(7, record.scale_strength);
    dialog->set_bool(8, false);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    if (!dialog->ask()) return false;

    Vask_basic_class copy = record;
    const bool falloff_ok = get_own_head(dialog.get(), copy);
    copy.max_range = dialog->get_float(4);
    copy.min_range = dialog->get_float(5);
    const float strength = dialog->get_float(6);
    copy.scale_strength = dialog->get_bool(7);
    const bool watch = dialog->get_bool(8);
    get_part_items(dialog.get(), flags, choices, first);
    // A negative strength would pin every point the line reaches.
    if (!falloff_ok || !all_finite({copy.max_range, copy.min_range, strength}) ||
        !(copy.max_range >= copy.min_range) || !(copy.min_range >= 0.0f) ||
        !(strength >= 0.0f)) {
        refuse_input();
        return false;
    }
    if (watch) matrix_info_dialog(copy, record.active, shape, current_vask_part);
    copy.strength = strength * 0.01f;
    copy.write_to(shape);
    return true;
}

bool run_muscle_dialog(shape_interface* shape, const Muscle_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list) {
    using namespace internal;
    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(txt::muscle_info_title);
    append_own_head(dialog.get());
    dialog->append_item(item_number, tr(txt::item_max_range_local), "mm");
    dialog->append_item(item_number, tr(txt::item_min_range_local), "mm");
    dialog->append_item(item_number, tr(txt::item_strength), "%");
    dialog->append_item(item_number, tr(txt::item_center_bulge), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);

    set_own_head(dialog.get(), record);
    dialog->set_float(4, record.max_range);
    dialog->set_float(5, record.min_range);
    dialog->set_float(6, record.strength * 100.0f);
    dialog->set_float(7, record.center_bulge);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    if (!dialog->ask()) return false;

    Muscle_basic_class copy = record;
    const bool falloff_ok = get_own_head(dialog.get(), copy);
    copy.max_range = dialog->get_float(4);
    copy.min_range = dialog->get_float(5);
    const float strength = dialog->get_float(6);
    copy.center_bulge = dialog->get_float(7);
    get_part_items(dialog.get(), flags, choices, first);
    if (!falloff_ok ||
        !all_finite({copy.max_range, copy.min_range, strength, copy.center_bulge}) ||
        !(copy.max_range >= copy.min_range) || !(copy.min_range >= 0.0f) ||
        !(strength >= 0.0f)) {
        refuse_input();
        return false;
    }
    copy.strength = strength * 0.01f;
    if (!record.active && copy.active) copy.active = fix_muscle_frame(copy, shape);
    copy.write_to(shape);
    return true;
}

bool muscle_uses_tendon(stream_interface* record_stream, int32_t tendon_key) {
    record_stream->stream_seek(0);
    const int32_t word = record_stream->stream_read_int();
    if ((word & flags::kind_mask) != flags::kind_muscle) return false;
    record_stream->stream_skip(301);
    if (record_stream->stream_read_int() == tendon_key) return true;
    return record_stream->stream_read_int() == tendon_key;
}

void collect_tendon_muscles(shape_interface* vask_part, std::vector<int32_t>& muscles,
                            int32_t tendon_key) {
    auto f = [&](shape_interface* deformer) {
        stream_ref stream = open_stream(deformer, ids::deformer_record);
        if (stream && muscle_uses_tendon(stream.get(), tendon_key))
            muscles.push_back(deformer->shape_handle());
    };
    internal::for_each_deformer(vask_part, f);
}

std::string muscle_list_text(host_interface* host, const std::vector<int32_t>& muscles) {
    std::string text = " / ";
    for (int32_t handle : muscles) {
        text += '/';
        if (shape_interface* muscle = host->shape_by_handle(handle))
            text += internal::choice_entry(muscle->name());
    }
    return text;
}

int32_t pick_listed_muscle(const std::vector<int32_t>& muscles, int32_t index) {
    if (index < 1 || index > static_cast<int32_t>(muscles.size())) return 0;
    return muscles[static_cast<size_t>(index - 1)];
}

bool run_tendon_dialog(shape_interface* shape, stream_interface* tendon_stream, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list,
                       int32_t& picked) {
    using namespace internal;
    picked = 0;
    tendon_stream->stream_seek(0);
    const int32_t tendon_key = tendon_stream->stream_read_int();
    std::vector<int32_t> muscles;
    collect_tendon_muscles(current_vask_part, muscles, tendon_key);
    const std::string list = muscle_list_text(shape->host(), muscles);

    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(txt::tendon_info_title);
    dialog->append_item(item_group_begin, tr(txt::item_muscle_list), nullptr);
    dialog->append_item(item_choice_list, list.c_str(), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    if (!dialog->ask()) return false;
    const int32_t index = dialog->get_int(1);
    get_part_items(dialog.get(), flags, choices, first);
    picked = pick_listed_muscle(muscles, index);
    return true;
}

bool line_sphere_properties(shape_interface* shape, stream_interface* record_stream) {
    Vask_basic_class record;
    if (!record.read_from(record_stream)) return false;
    std::optional<internal::part_side> side = internal::read_part_side();
    if (!side) return false;
    if (!record.active) {
        const mat4 placement = placement_in_vask(shape, side->part);
        record.basis_matrix = placement;
        record.current_matrix = placement;
    }
    int32_t flags = side->record.part_flags;
    const bool sphere = record.min_range == -1.0f;
    const bool accepted =
        sphere ? run_sphere_dialog(shape, record, flags, side->choices, side->target_list)
               : run_line_dialog(shape, record, flags, side->choices, side->target_list);
    if (accepted) internal::save_part_side(*side, flags, shape->shape_handle());
    return true;
}

bool muscle_properties(shape_interface* shape, stream_interface* record_stream) {
    Muscle_basic_class record;
    if (!record.read_from(record_stream)) return false;
    std::optional<internal::part_side> side = internal::read_part_side();
    if (!side) return false;
    int32_t flags = side->record.part_flags;
    if (run_muscle_dialog(shape, record, flags, side->choices, side->target_list))
        internal::save_part_side(*side, flags, shape->shape_handle());
    return true;
}

bool tendon_properties(shape_interface* shape, stream_interface* tendon_stream) {
    std::optional<internal::part_side> side = internal::read_part_side();
    if (!side) return false;
    int32_t flags = side->record.part_flags;
    int32_t picked = 0;
    if (run_tendon_dialog(shape, tendon_stream, flags, side->choices, side->target_list,
                          picked)) {
        internal::save_part_side(*side, flags, 0);
        if (picked != 0) shape->host()->select_shape(picked);
    }
    return true;
}

bool property_of_vasks(shape_interface* shape) {
    host_interface* host = shape->host();
    try {
        if (!current_vask_part) {
            host->message_box(tr(host, txt::no_vask_in_ancestors), 0);
            return false;
        }
        if (stream_ref record = open_stream(shape, ids::deformer_record)) {
            record->stream_seek(0);
            const int32_t word = record->stream_read_int();
            return (word & flags::kind_muscle) ? muscle_properties(shape, record.get())
                                                : line_sphere_properties(shape, record.get());
        }
        if (stream_ref tendon = open_stream(shape, ids::tendon_record))
            return tendon_properties(shape, tendon.get());
        return false;
    } catch (...) {
        print_line(host, "Error occurred in property_of_vasks.");
        return false;
    }
}

}  // namespace vask
