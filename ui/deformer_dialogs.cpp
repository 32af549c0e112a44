/*
 * Builds and runs the property dialogs of a [VASK] part's deformers: spheres, lines, muscles and
 * tendons. Sphere, line and muscle dialogs are described by constant tables of dialog_field, each
 * tying an item index to a record member through a member pointer. run_deformer_form appends those
 * items, shows the record, asks, reads every item back and judges all answers before writing any
 * of them into a copy of the record. property_of_vasks picks the dialog from the streams the shape
 * carries, and on OK the part side is saved with save_part_side_and_run_actions. It refuses with a
 * message box when current_vask_part is null.
 */
#include "ui/deformer_dialogs.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/kernel.h"
#include "model/muscle_frame.h"
#include "model/placement.h"
#include "plugin/shared_state.h"
#include "ui/targets.h"
#include "ui/texts.h"
#include "ui/ui_util.h"

namespace vask {

namespace internal {
namespace {

// What an own item of a deformer dialog holds; this also fixes its kind.
enum class field_use : uint8_t {
    check,           // check box: a bool of the record
    falloff_choice,  // choice list: choice i is falloff i + 1; only 1..8 are accepted
    number,          // number: a float of the record as stored
    percent,         // number: a float of the record × 100; entered × 0.01 is stored
    watch_matrix,    // check box shown unticked; ticked, the matrix dialog follows OK
};

// The test an entered number must pass besides being finite, made on the
// number as entered (so in percent for a percent item).
enum class lower_bound : uint8_t { none, at_least, above };

// Upper end of the stored falloff range checked in answers_accepted: a choice of 8 or more, or a
// negative one, refuses the whole input.
inline constexpr int32_t falloff_choice_count = 8;

// One own item of a deformer dialog: where it sits, what it shows, where its
// value lives in the record and what input it accepts.
template <class Record>
struct dialog_field {
    // Must equal the field's position in its table plus one, as the static_asserts check, because
    // answers are stored and looked up at index - 1.
    int32_t index = 0;  // item index in the dialog
    field_use use = field_use::check;
    txt label{};
    const char* unit = nullptr;  // null: no unit text
    // At most one of flag, choice and number is read, chosen by use. A watch_matrix item reads
    // none of them, since its tick goes into accepted_input and not into the record.
    bool Record::*flag = nullptr;      // for check
    int8_t Record::*choice = nullptr;  // for falloff_choice
    float Record::*number = nullptr;   // for number and percent
    // The bound is tested against limit on the number as entered. For the sphere's max range,
    // at_least 100 means 100 in the dialog, which is stored as 1.0.
    lower_bound bound = lower_bound::none;
    float limit = 0.0f;
    // Tested against that item's entered value. 0 can mean none only because index 0 is the group
    // head, never a field.
    int32_t not_below = 0;  // index of a number item this one must not be below; 0: none
};

// A deformer dialog: its title and its own items. The items sit between a
// group "Property of this V.A.S.K." (index 0) and its end; the part group
// follows them.
template <class Record>
struct deformer_form {
    txt title;
    std::span<const dialog_field<Record>> fields;
};

// Item indexes come from the order in which items are appended after the group head at 0, so each
// table must list exactly indexes 1..N in order. The static_asserts below check this at compile
// time.
template <class Record, size_t N>
constexpr bool indexes_follow_the_group(const dialog_field<Record> (&fields)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (fields[i].index != static_cast<int32_t>(i) + 1) return false;
    return true;
}

using sphere_line = Vask_basic_class;
using muscle = Muscle_basic_class;

// Max range is a percent of at least 100, and strength must be strictly above 0 %. There is no min
// range item, because run_sphere_dialog always sets min_range to -1.
constexpr dialog_field<sphere_line> sphere_fields[] = {
    {.index = 1, .use = field_use::check, .label = txt::item_activate,
     .flag = &sphere_line::active},
    {.index = 2, .use = field_use::check, .label = txt::item_show_wireframe,
     .flag = &sphere_line::show_wireframe},
    {.index = 3, .use = field_use::falloff_choice, .label = txt::item_falloff,
     .choice = &sphere_line::falloff},
    {.index = 4, .use = field_use::percent, .label = txt::item_max_range, .unit = "%",
     .number = &sphere_line::max_range, .bound = lower_bound::at_least, .limit = 100.0f},
    {.index = 5, .use = field_use::percent, .label = txt::item_strength, .unit = "%",
     .number = &sphere_line::strength, .bound = lower_bound::above, .limit = 0.0f},
    {.index = 6, .use = field_use::check, .label = txt::item_scale_volume,
     .flag = &sphere_line::scale_strength},
    {.index = 7, .use = field_use::watch_matrix, .label = txt::item_watch_matrix},
};

// A negative strength would pin every point a line or muscle reaches.
constexpr dialog_field<sphere_line> line_fields[] = {
    {.index = 1, .use = field_use::check, .label = txt::item_activate,
     .flag = &sphere_line::active},
    {.index = 2, .use = field_use::check, .label = txt::item_show_wireframe,
     .flag = &sphere_line::show_wireframe},
    {.index = 3, .use = field_use::falloff_choice, .label = txt::item_falloff,
     .choice = &sphere_line::falloff},
    {.index = 4, .use = field_use::number, .label = txt::item_max_range_local, .unit = "mm",
     .number = &sphere_line::max_range, .not_below = 5},
    {.index = 5, .use = field_use::number, .label = txt::item_min_range_local, .unit = "mm",
     .number = &sphere_line::min_range, .bound = lower_bound::at_least, .limit = 0.0f},
    {.index = 6, .use = field_use::percent, .label = txt::item_strength, .unit = "%",
     .number = &sphere_line::strength, .bound = lower_bound::at_least, .limit = 0.0f},
    {.index = 7, .use = field_use::check, .label = txt::item_scale_length,
     .flag = &sphere_line::scale_strength},
    {.index = 8, .use = field_use::watch_matrix, .label = txt::item_watch_matrix},
};

// Items 1..6 match the line table, including max range not below item 5. Item 7, center bulge,
// only has to be finite. There is no watch-matrix item; run_muscle_dialog calls fix_muscle_frame
// instead when the muscle is first activated.
constexpr dialog_field<muscle> muscle_fields[] = {
    {.index = 1, .use = field_use::check, .label = txt::item_activate, .flag = &muscle::active},
    {.index = 2, .use = field_use::check, .label = txt::item_show_wireframe,
     .flag = &muscle::show_wireframe},
    {.index = 3, .use = field_use::falloff_choice, .label = txt::item_falloff,
     .choice = &muscle::falloff},
    {.index = 4, .use = field_use::number, .label = txt::item_max_range_local, .unit = "mm",
     .number = &muscle::max_range, .not_below = 5},
    {.index = 5, .use = field_use::number, .label = txt::item_min_range_local, .unit = "mm",
     .number = &muscle::min_range, .bound = lower_bound::at_least, .limit = 0.0f},
    {.index = 6, .use = field_use::percent, .label = txt::item_strength, .unit = "%",
     .number = &muscle::strength, .bound = lower_bound::at_least, .limit = 0.0f},
    {.index = 7, .use = field_use::number, .label = txt::item_center_bulge,
     .number = &muscle::center_bulge},
};

static_assert(indexes_follow_the_group(sphere_fields));
static_assert(indexes_follow_the_group(line_fields));
static_assert(indexes_follow_the_group(muscle_fields));

// Each form's span views its constexpr table, which lives for the whole program, so the forms
// never dangle.
constexpr deformer_form<sphere_line> sphere_form{txt::sphere_info_title, sphere_fields};
constexpr deformer_form<sphere_line> line_form{txt::line_info_title, line_fields};
constexpr deformer_form<muscle> muscle_form{txt::muscle_info_title, muscle_fields};

// Gives the host item kind appended for each use; watch_matrix is appended as a check box, like
// check. The throw after the switch is reached only for a value outside the enum.
int32_t item_kind_of(field_use use) {
    switch (use) {
        case field_use::check:
        case field_use::watch_matrix: return item_check_box;
        case field_use::falloff_choice: return item_choice_list;
        case field_use::number:
        case field_use::percent: return item_number;
    }
    throw error();
}

// One item's answer as read back, before it is judged.
struct field_answer {
    // Only the member that matches the item's use is filled; the others keep their zero defaults.
    bool checked = false;
    int32_t chosen = 0;
    float entered = 0.0f;
};

// What an accepted deformer dialog gives back.
template <class Record>
struct accepted_input {
    Record copy;                // the record with the entered values in stored form
    bool watch_matrix = false;  // "Watch current matrix" was ticked
};

// A null dialog from the host throws error, which reaches the catch in property_of_vasks.
dialog_ref new_dialog(txt title) {
    dialog_ref dialog(current_host->create_dialog());
    if (!dialog) throw error();
    dialog->set_title(tr(title));
    return dialog;
}

// Group "Property of "<part>"" with the part block; answers its first index.
int32_t append_part_group(dialog_interface* dialog, const std::string& target_list) {
    const std::string title =
        format_text(tr(txt::property_of_title), current_vask_part->name().c_str());
    // append_item answers the index of the item it added, so begin + 1 is the first part item, as
    // long as append_part_items appends directly after the head. set_part_items and get_part_items
    // address the part block from that index.
    const int32_t begin = dialog->append_item(item_group_begin, title.c_str(), nullptr);
    append_part_items(dialog, target_list);
    dialog->append_item(item_group_end, "", nullptr);
    return begin + 1;
}

// A percent item shows the stored fraction × 100, so a stored strength of 0.5 shows 50. A stored
// falloff of 3 shows as choice 2. A watch_matrix item always starts unticked, whatever the record
// holds.
template <class Record>
void show_field(dialog_interface* dialog, const dialog_field<Record>& f, const Record& record) {
    switch (f.use) {
        case field_use::check: dialog->set_bool(f.index, record.*f.flag); break;
        case field_use::watch_matrix: dialog->set_bool(f.index, false); break;
        case field_use::falloff_choice: dialog->set_int(f.index, record.*f.choice - 1); break;
        case field_use::number: dialog->set_float(f.index, record.*f.number); break;
        case field_use::percent: dialog->set_float(f.index, record.*f.number * 100.0f); break;
    }
}

field_answer read_field(dialog_interface* dialog, int32_t index, field_use use) {
    field_answer a;
    switch (use) {
        case field_use::check:
        case field_use::watch_matrix: a.checked = dialog->get_bool(index); break;
        case field_use::falloff_choice: a.chosen = dialog->get_int(index); break;
        case field_use::number:
        case field_use::percent: a.entered = dialog->get_float(index); break;
    }
    return a;
}

// Whether every answer passes its item's test.
template <class Record>
bool answers_accepted(std::span<const dialog_field<Record>> fields,
                      const std::vector<field_answer>& answers) {
    // Answers hold one entry per field in table order, so index - 1 finds the answer of the item
    // at that index.
    auto entered_at = [&](int32_t index) {
        return answers[static_cast<size_t>(index - 1)].entered;
    };
    for (const dialog_field<Record>& f : fields) {
        const field_answer& a = answers[static_cast<size_t>(f.index - 1)];
        if (f.use == field_use::falloff_choice) {
            // Choice -1 gives falloff 0 and is refused; choices 0..7 give 1..8.
            const int32_t falloff = a.chosen + 1;
            if (falloff < 1 || falloff > falloff_choice_count) return false;
        }
        if (f.use != field_use::number && f.use != field_use::percent) continue;
        // Infinities and NaN are refused before any bound is tested. The bounds are written as !(x
        // >= limit) so that a NaN would fail them as well.
        if (!std::isfinite(a.entered)) return false;
        if (f.bound == lower_bound::at_least && !(a.entered >= f.limit)) return false;
        if (f.bound == lower_bound::above && !(a.entered > f.limit)) return false;
        // For a line, a max range of 3 mm with a min range of 5 mm is refused, because item 4 must
        // be at least item 5's entered value.
        if (f.not_below != 0 && !(a.entered >= entered_at(f.not_below))) return false;
    }
    return true;
}

template <class Record>
accepted_input<Record> take_answers(std::span<const dialog_field<Record>> fields,
                                    const std::vector<field_answer>& answers,
                                    const Record& record) {
    // The copy starts from the record, so members without an item, such as the matrices, keep
    // their values.
    accepted_input<Record> input{record};
    for (const dialog_field<Record>& f : fields) {
        const field_answer& a = answers[static_cast<size_t>(f.index - 1)];
        switch (f.use) {
            case field_use::check: input.copy.*f.flag = a.checked; break;
            case field_use::watch_matrix: input.watch_matrix = a.checked; break;
            case field_use::falloff_choice:
                input.copy.*f.choice = static_cast<int8_t>(a.chosen + 1);
                break;
            case field_use::number: input.copy.*f.number = a.entered; break;
            // An entered 150 % is stored as 1.5.
            case field_use::percent: input.copy.*f.number = a.entered * 0.01f; break;
        }
    }
    return input;
}

void refuse_input() { current_host->message_box(tr(txt::invalid_numbers), 0); }

// Runs a deformer dialog from its form: builds the items, shows the record and
// the part block, asks, reads every item back and judges the input. Nothing on
// Cancel, and nothing (after the "invalid numbers" box) when refused; `flags`
// and `choices` take the part block's answers whenever OK was chosen.
template <class Record>
std::optional<accepted_input<Record>> run_deformer_form(const deformer_form<Record>& form,
                                                        const Record& record, int32_t& flags,
                                                        part_dialog_choices& choices,
                                                        const std::string& target_list) {
    // The fresh state is taken from flags before the dialog is built and handed to set_part_items
    // below.
    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(form.title);
    // Group head at index 0, so the form's fields land at indexes 1..N, as their index values
    // expect.
    dialog->append_item(item_group_begin, tr(txt::property_of_this), nullptr);
    for (const dialog_field<Record>& f : form.fields)
        dialog->append_item(item_kind_of(f.use), tr(f.label), f.unit);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);

    for (const dialog_field<Record>& f : form.fields) show_field(dialog.get(), f, record);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    // Cancel returns before anything is read, so flags and choices stay as they were passed in.
    if (!dialog->ask()) return std::nullopt;

    std::vector<field_answer> answers;
    for (const dialog_field<Record>& f : form.fields)
        answers.push_back(read_field(dialog.get(), f.index, f.use));
    // The part items are read before judging, so flags and choices carry the part block's answers
    // even when the own items are refused.
    get_part_items(dialog.get(), flags, choices, first);
    // All answers are judged before any is taken. One bad number refuses the whole dialog, and the
    // caller gets nothing to write.
    if (!answers_accepted(form.fields, answers)) {
        refuse_input();
        return std::nullopt;
    }
    return take_answers(form.fields, answers, record);
}

mat4 matrix_of_rows(const vec3 rows[4]) {
    return mat4_from_rows(rows[0], rows[1], rows[2], rows[3]);
}

}  // namespace
}  // namespace internal

// Shows a sphere or line record's basis and current matrices as four rows of three numbers each
// and lets them be edited. On OK it writes the basis into copy when basis_shown, and moves the
// deformer part so that it sits at the entered current matrix. copy.current_matrix itself is not
// changed here.
void matrix_info_dialog(Vask_basic_class& copy, bool basis_shown, shape_interface* shape,
                        shape_interface* vask_part) {
    // Each matrix is a group of four rows of three numbers: the basis rows at
    // items 1..4, the current rows at 7..10.
    constexpr int32_t basis_rows_at = 1;
    // The first group head takes 0, its rows 1..4, its end 5 and the second head 6, so the current
    // rows start at 7.
    constexpr int32_t current_rows_at = 7;
    dialog_ref dialog = internal::new_dialog(txt::matrix_info_title);
    dialog->append_item(item_group_begin, tr(txt::item_basis_matrix), nullptr);
    for (int r = 0; r < 4; ++r) dialog->append_item(item_three_numbers, "", nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    dialog->append_item(item_group_begin, tr(txt::item_current_matrix), nullptr);
    for (int r = 0; r < 4; ++r) dialog->append_item(item_three_numbers, "", nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    for (int r = 0; r < 4; ++r) {
        // When basis_shown is false, the basis rows show zeros and whatever is entered there is
        // ignored below.
        dialog->set_vec3(basis_rows_at + r, basis_shown ? copy.basis_matrix.row(r) : zero_vector);
        dialog->set_vec3(current_rows_at + r, copy.current_matrix.row(r));
    }
    if (!dialog->ask()) return;

    vec3 basis_rows[4], current_rows[4];
    for (int r = 0; r < 4; ++r) {
        basis_rows[r] = dialog->get_vec3(basis_rows_at + r);
        current_rows[r] = dialog->get_vec3(current_rows_at + r);
    }
    const mat4 basis = internal::matrix_of_rows(basis_rows);
    const mat4 current = internal::matrix_of_rows(current_rows);
    // Non-finite entries refuse the whole dialog before either matrix is used, so copy and the
    // part stay unchanged.
    if (!mat4_finite(basis) || !mat4_finite(current)) {
        internal::refuse_input();
        return;
    }
    if (basis_shown) copy.basis_matrix = basis;
    // An unchanged current matrix leaves the part's transformation alone; a basis edit still stays
    // in copy.
    if (current == copy.current_matrix) return;
    // The part's own transformation that puts it at `current` in the [VASK]
    // part's inside frame: the part lives in its parent's inside frame.
    shape_interface* parent = shape->parent();
    part_interface* deformer = shape->as_part();
    if (!parent || !deformer) throw error();
    // Composes current with the [VASK] part's inside local-to-world and the parent's inside
    // world-to-local, carrying a placement in the [VASK] part's frame into the parent's frame,
    // where the part's own transformation lives.
    const mat4 moved = mat4_mul(
        current, mat4_mul(vask_part->inside_local_to_world(), parent->inside_world_to_local()));
    if (!mat4_finite(moved)) {
        internal::refuse_input();
        return;
    }
    // Written straight to the host part, not into the record, and before the caller's write_to.
    deformer->set_transformation(moved);
}

bool run_sphere_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list) {
    auto input = internal::run_deformer_form(internal::sphere_form, record, flags, choices,
                                             target_list);
    if (!input) return false;
    input->copy.min_range = -1.0f;  // what makes the record a sphere
    // The matrix dialog runs before write_to so that an edited basis is saved with the record.
    // basis_shown is record.active, so an inactive record's basis cannot be edited.
    if (input->watch_matrix)
        matrix_info_dialog(input->copy, record.active, shape, current_vask_part);
    input->copy.write_to(shape);
    return true;
}

bool run_line_dialog(shape_interface* shape, const Vask_basic_class& record, int32_t& flags,
                     part_dialog_choices& choices, const std::string& target_list) {
    auto input = internal::run_deformer_form(internal::line_form, record, flags, choices,
                                             target_list);
    if (!input) return false;
    if (input->watch_matrix)
        matrix_info_dialog(input->copy, record.active, shape, current_vask_part);
    input->copy.write_to(shape);
    return true;
}

bool run_muscle_dialog(shape_interface* shape, const Muscle_basic_class& record, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list) {
    auto input = internal::run_deformer_form(internal::muscle_form, record, flags, choices,
                                             target_list);
    if (!input) return false;
    Muscle_basic_class& copy = input->copy;
    // fix_muscle_frame runs only on the change from inactive to active, and its answer decides
    // whether the muscle stays active.
    if (!record.active && copy.active) copy.active = fix_muscle_frame(copy, shape, current_vask_part);
    copy.write_to(shape);
    return true;
}

// Appends, without clearing, the handle of each deformer under vask_part whose deformer record
// says it uses the tendon with tendon_key.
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
    // Each muscle adds a '/' and its entry. A handle the host no longer finds adds only the '/',
    // so the list's positions still line up with muscles.
    std::string text = " / ";
    for (int32_t handle : muscles) {
        text += '/';
        if (shape_interface* muscle = host->shape_by_handle(handle))
            text += internal::choice_entry(muscle->name());
    }
    return text;
}

// Choice 0 and any out-of-range choice give 0, meaning no muscle; choice i gives muscles[i - 1].
int32_t pick_listed_muscle(const std::vector<int32_t>& muscles, int32_t index) {
    if (index < 1 || index > static_cast<int32_t>(muscles.size())) return 0;
    return muscles[static_cast<size_t>(index - 1)];
}

bool run_tendon_dialog(shape_interface* shape, stream_interface* tendon_stream, int32_t& flags,
                       part_dialog_choices& choices, const std::string& target_list,
                       int32_t& picked) {
    using namespace internal;
    // Reset first, so that Cancel and the paths that throw leave no old pick behind.
    picked = 0;
    const int32_t tendon_key = read_key(tendon_stream);
    std::vector<int32_t> muscles;
    collect_tendon_muscles(current_vask_part, muscles, tendon_key);
    const std::string list = muscle_list_text(shape->host(), muscles);

    const bool fresh = take_part_fresh(flags);
    dialog_ref dialog = new_dialog(txt::tendon_info_title);
    dialog->append_item(item_group_begin, tr(txt::item_muscle_list), nullptr);
    const int32_t muscle_list_at = dialog->append_item(item_choice_list, list.c_str(), nullptr);
    dialog->append_item(item_group_end, "", nullptr);
    const int32_t first = append_part_group(dialog.get(), target_list);
    set_part_items(dialog.get(), flags, fresh, choices, first);
    if (!dialog->ask()) return false;
    const int32_t index = dialog->get_int(muscle_list_at);
    get_part_items(dialog.get(), flags, choices, first);
    // The handle is only passed back; tendon_properties selects it after the part side is saved.
    picked = pick_listed_muscle(muscles, index);
    return true;
}

bool line_sphere_properties(shape_interface* shape, stream_interface* record_stream) {
    Vask_basic_class record;
    if (!record.read_from(record_stream)) return false;
    std::optional<part_side> side = read_part_side(current_vask_part);
    if (!side) return false;
    // An inactive record gets its current placement as both matrices, so the dialog shows where
    // the shape sits now.
    if (!record.active) {
        const mat4 placement = placement_in_vask(shape, side->part);
        record.basis_matrix = placement;
        record.current_matrix = placement;
    }
    int32_t flags = side->record.part_flags;
    // The stored min_range decides the dialog, since a sphere is marked by min_range -1.
    const bool sphere = reaches_as_sphere(record.min_range);
    const bool accepted =
        sphere ? run_sphere_dialog(shape, record, flags, side->choices, side->target_list)
               : run_line_dialog(shape, record, flags, side->choices, side->target_list);
    // Saved only on OK with accepted input. The answer is true even on Cancel, because false is
    // kept for a record or part side that could not be read.
    if (accepted) save_part_side_and_run_actions(*side, flags, shape->shape_handle());
    return true;
}

bool muscle_properties(shape_interface* shape, stream_interface* record_stream) {
    Muscle_basic_class record;
    if (!record.read_from(record_stream)) return false;
    std::optional<part_side> side = read_part_side(current_vask_part);
    if (!side) return false;
    int32_t flags = side->record.part_flags;
    if (run_muscle_dialog(shape, record, flags, side->choices, side->target_list))
        save_part_side_and_run_actions(*side, flags, shape->shape_handle());
    return true;
}

bool tendon_properties(shape_interface* shape, stream_interface* tendon_stream) {
    std::optional<part_side> side = read_part_side(current_vask_part);
    if (!side) return false;
    int32_t flags = side->record.part_flags;
    int32_t picked = 0;
    if (run_tendon_dialog(shape, tendon_stream, flags, side->choices, side->target_list,
                          picked)) {
        // A tendon passes 0 where other deformers pass their own handle; the picked muscle, if
        // any, is selected afterwards.
        save_part_side_and_run_actions(*side, flags, 0);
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
        // A deformer record is checked first, so a shape that has one is never opened as a tendon.
        if (stream_ref record = open_stream(shape, ids::deformer_record)) {
            return kind_of(read_deformer_flags(record.get())) == deformer_kind::muscle
                       ? muscle_properties(shape, record.get())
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
