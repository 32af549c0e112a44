/*
 * Keeps the [VASK] part's [TARGET] seats and builds new [TARGET]s from the part's sister.
 * get_TARGET_list turns the seat keys into a choice list and empties seats whose shape is gone.
 * set_TARGET saves the selection, needs a free seat from check_free_seat and a usable sister from
 * find_sister, and opens a scene-update bracket. It then has make_TARGET create the part, stores
 * the new key in the first free seat, has place_TARGET move the part beside the sister and fill
 * it, and restores the selection. make_TARGET and place_TARGET close the bracket themselves when
 * they fail, and set_TARGET tracks this in bracket_open.
 */
#include "ui/targets.h"

#include <cstring>
#include <vector>

#include "plugin/shared_state.h"
#include "ui/texts.h"
#include "ui/ui_util.h"

namespace vask {

namespace internal {

// Counts the shape itself plus, for a part, every shape below it, and null counts 0; a part with
// two plain sons gives 3.
int count_shapes(shape_interface* shape) {
    if (!shape) return 0;
    int n = 1;
    if (shape->shape_type() == shape_part) {
        for (shape_interface* son = shape->first_son(); son; son = next_son(son))
            n += count_shapes(son);
    }
    return n;
}

bool is_TARGET(shape_interface* shape) {
    // A slider or custom joint kind alone is not enough: the linked part key stream is what marks
    // it as a [TARGET].
    const int32_t kind = part_kind_of(shape);
    return (kind == part_slider || kind == part_custom_joint) &&
           has_stream(shape, ids::linked_part_key);
}

}  // namespace internal

std::optional<std::string> get_TARGET_list(shape_interface* part, stream_interface* stream,
                                           part_record& record) {
    host_interface* host = part->host();
    try {
        read_part_record_guarded(stream, record);
        std::string entries[seat_count];
        for (int i = 0; i < seat_count; ++i) {
            // A seat whose key finds no shape is emptied and shown as asterisks, so every seat
            // keeps its place in the list.
            shape_interface* target = find_shape_by_key(host, ids::own_key, record.target_seats[i]);
            if (target) {
                entries[i] = internal::choice_entry(target->name());
            } else {
                record.target_seats[i] = 0;
                entries[i] = "**********";
            }
        }
        // The record is written back whole on every call, changed or not.
        write_part_record(part, record);
        // The format takes exactly ten entries, one per seat, in seat order.
        return format_text(tr(host, txt::target_list), entries[0].c_str(), entries[1].c_str(),
                           entries[2].c_str(), entries[3].c_str(), entries[4].c_str(),
                           entries[5].c_str(), entries[6].c_str(), entries[7].c_str(),
                           entries[8].c_str(), entries[9].c_str());
    } catch (...) {
        print_line(host, "Error occurred in get_TARGET_list.");
        return std::nullopt;
    }
}

bool check_free_seat(stream_interface* stream, part_record& record) {
    read_part_record_by_size(stream, record);
    // first_free_seat answers a negative index when every seat is taken; the box is shown only
    // when a host is set.
    if (first_free_seat(record) >= 0) return true;
    if (current_host) current_host->message_box(tr(txt::ten_seats_used), 0);
    return false;
}

shape_interface* find_sister(shape_interface* part, int32_t& sister_handle) {
    if (!part->has_sister()) return nullptr;
    shape_interface* sister = part->sister();
    if (!sister) return nullptr;
    host_interface* host = part->host();
    // sister_handle is set as soon as a sister exists, even when the lookup or the check below
    // then returns null.
    sister_handle = sister->shape_handle();
    // The sister is fetched again through the host by its handle, and that shape is the one
    // checked and returned.
    shape_interface* shape = host->shape_by_handle(sister_handle);
    if (!shape) return nullptr;
    if (internal::is_TARGET(shape) || holds_VASK_part(shape)) {
        host->message_box(tr(host, txt::sister_already_target), 0);
        return nullptr;
    }
    host->select_shape(sister_handle);
    return shape;
}

bool holds_VASK_part(shape_interface* shape) {
    // Only parts can hold one; the walk stops at the first part with a part record, at any depth.
    if (shape->shape_type() != shape_part) return false;
    if (has_stream(shape, ids::part_record)) return true;
    for (shape_interface* son = shape->first_son(); son; son = internal::next_son(son))
        if (holds_VASK_part(son)) return true;
    return false;
}

bool sister_may_become_TARGET(shape_interface* part) {
    if (!part || !part->has_sister()) return true;  // the proposal fails quietly, as ever
    shape_interface* sister = part->sister();
    // Only holding a [VASK] part withholds the proposal; a sister that is already a [TARGET] is
    // still proposed, and find_sister refuses it later.
    return !sister || !holds_VASK_part(sister);
}

shape_interface* make_TARGET(int32_t& new_key, shape_interface* part, int32_t own_key) {
    host_interface* host = part->host();
    try {
        // An own_key of 42 gives the name "[TARGET] 42".
        const std::string name = format_text("[TARGET] %d", own_key);
        {
            // The guards end the target part and then the creation, in reverse order, when the
            // block closes, so the new part is finished before active_shape is read.
            host->begin_creation();
            internal::scope_exit end_creation([host] { host->end_creation(); });
            host->begin_target_part(name.c_str());
            internal::scope_exit end_target([host] { host->end_target_part(); });
            host->target_part_value_1(-1.0f);
            host->target_part_value_2(1.0f);
            host->target_part_value_3(1.0f);
        }
        shape_interface* target = host->active_shape();
        part_interface* target_part = target ? target->as_part() : nullptr;
        part_interface* vask_part = part->as_part();
        if (!target_part || !vask_part) throw error();
        // The new part takes the [VASK] part's transformation; its own shape handle becomes its
        // key, and its linked key points back at the [VASK] part's own_key.
        target_part->set_transformation(vask_part->transformation());
        new_key = target->shape_handle();
        write_key_record(target, ids::linked_part_key, 0, own_key);
        write_key_record(target, ids::own_key, 0, new_key);
        return target;
    } catch (...) {
        print_line(host, "Error occurred in make_TARGET.");
        // This closes the scene-update bracket that set_TARGET opened.
        host->end_scene_update();
        return nullptr;
    }
}

bool place_TARGET(shape_interface* target, int32_t sister_handle) {
    host_interface* host = target->host();
    try {
        if (!target->has_sister()) {
            // The host moves the shape one place per step; a host that never brings
            // the sister next to it must not hold us here for ever.
            const int limit = internal::count_shapes(host->scene_root()) + 1;
            host->arrange_step_first(1);
            for (int steps = 0;; ++steps) {
                shape_interface* sister = target->has_sister() ? target->sister() : nullptr;
                if (sister && sister->shape_handle() == sister_handle) break;
                if (steps >= limit) throw error();
                host->arrange_step_next(1);
            }
        }
        host->edit_step_a(1);
        host->edit_step_b(1);
        host->copy_active_transformed(zero_vector, unit_scale_vector, zero_vector, zero_vector);

        // The copy is the reference's next brother, so the [TARGET] must now hold at least two
        // sons.
        shape_interface* reference = target->first_son();
        shape_interface* copy = reference && !reference->end_of_sons() ? reference->next_brother()
                                                                       : nullptr;
        if (!reference || !copy) throw error();
        if (part_interface* ref_part = reference->as_part()) ref_part->reference_step();
        copy->finish_shape();

        const std::string name = reference->name();
        const char* allowed = host->name_char_set();
        // Without a host character set, the whole name counts as the run.
        const size_t run = allowed ? std::strspn(name.c_str(), allowed) : name.size();
        // '#' is prefixed unless it already occurs inside the leading run of allowed characters.
        // With a run of 3 over "arm", find gives npos and the name becomes "#arm"; "#arm" with '#'
        // allowed finds 0 and is kept.
        if (name.find('#') >= run) reference->set_name(("#" + name).c_str());

        host->close_step(1);
        return true;
    } catch (...) {
        print_line(host, "Error occurred in place_TARGET.");
        host->end_scene_update();
        return false;
    }
}

bool set_TARGET(shape_interface* part, int32_t own_key) {
    host_interface* host = part->host();
    // True only while this function owns the scene-update bracket; each callee that closes it on
    // failure is matched by clearing this first, so the catch does not close it twice.
    bool bracket_open = false;
    try {
        // The selection is saved first because find_sister and the creation change the active
        // shape.
        const int32_t count = host->selected_count();
        std::vector<int32_t> selection(count > 0 ? static_cast<size_t>(count) : 0);
        if (count > 0) host->get_selection(count, selection.data());

        part_record record;
        // part_flags starts at 0 before check_free_seat reads the record into it.
        record.part_flags = 0;
        {
            stream_ref stream = open_stream(part, ids::part_record);
            if (!stream || !check_free_seat(stream.get(), record)) return false;
        }
        int32_t sister_handle = 0;
        shape_interface* sister = find_sister(part, sister_handle);
        if (!sister) return false;
        sister->prepare_shape();
        host->begin_scene_update();
        bracket_open = true;

        int32_t new_key = 0;
        shape_interface* target = make_TARGET(new_key, part, own_key);
        if (!target) {
            bracket_open = false;  // closed by make_TARGET
            return false;
        }
        // check_free_seat has already found a free seat in this same record, so the index is not
        // negative.
        record.target_seats[first_free_seat(record)] = new_key;
        write_part_record(part, record);
        if (!place_TARGET(target, sister_handle)) {
            bracket_open = false;  // closed by place_TARGET
            return false;
        }
        // The saved selection is restored before the bracket is closed.
        host->set_selection(count > 0 ? count : 0, selection.data());
        bracket_open = false;
        host->end_scene_update();
        return true;
    } catch (...) {
        print_line(host, "Error occurred in set_TARGET() of V.A.S.K.");
        if (bracket_open) host->end_scene_update();
        return false;
    }
}

}  // namespace vask
