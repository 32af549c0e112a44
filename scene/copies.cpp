#include "scene/copies.h"

#include "model/part_records.h"
#include "model/placement.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "plugin/shape_walk.h"
#include "ui/texts.h"
#include "vask_release.h"

namespace vask {

bool check_copied_deformer(shape_interface* shape) {
    Vask_basic_class record;
    bool has_record = false;
    {
        stream_ref stream = open_stream(shape, ids::deformer_record);
        if (stream) {
            has_record = true;
            record.read_from(stream.get());
        }
    }
    if (!has_record) return check_copied_tendon(shape);
    // A copied sphere or line stays out of the pass until its basis is fixed again.
    if (kind_of(record.kind) != deformer_kind::muscle) {
        record.active = false;
        record.write_to(shape);
    }
    return true;
}

bool check_copied_tendon(shape_interface* shape) {
    if (!current_host) current_host = shape->host();
    int32_t old_key = 0;
    {
        stream_ref stream = open_stream(shape, ids::tendon_record);
        if (!stream) return true;
        old_key = read_key(stream.get());
    }
    const int32_t new_key = shape->shape_handle();
    write_key_record(shape, ids::tendon_record, ids::tendon_owner, new_key);
    shape->set_name(format_text(tr(current_host, txt::part_name_tendon), new_key).c_str());
    relink_muscles(shape->host()->scene_root(), old_key, new_key);
    return true;
}

namespace {

// Offers every deformer part below `shape` to relink_muscle. A muscle that
// cannot be relinked is left as it is and the others still are; answers
// whether all could be.
bool relink_all_muscles(shape_interface* shape, int32_t old_key, int32_t new_key) {
    const int32_t kind = part_kind_of(shape);
    if (kind < 0) return true;
    if (kind == part_deformer) {
        try {
            relink_muscle(shape, old_key, new_key);
            return true;
        } catch (...) {
            return false;
        }
    }
    bool all = true;
    for (shape_interface* son = shape->first_son(); son; son = next_son(son))
        all = relink_all_muscles(son, old_key, new_key) && all;
    return all;
}

}  // namespace

void relink_muscles(shape_interface* shape, int32_t old_key, int32_t new_key) {
    // The failure goes on to the copy check, which reports it once.
    if (!relink_all_muscles(shape, old_key, new_key)) throw error();
}

void relink_muscle(shape_interface* part, int32_t old_key, int32_t new_key) {
    host_interface* host = part->host();
    // Only muscles of the fresh copy are touched.
    for (shape_interface* s = part;; s = s->parent()) {
        if (!s || !host->in_copied_branch(s)) return;
        if (host->is_copied_root(s)) break;
    }
    Muscle_basic_class record;
    {
        stream_ref stream = open_stream(part, ids::deformer_record);
        if (!stream || !record.read_from(stream.get())) return;
    }
    int32_t t1 = record.tendon1_key;
    int32_t t2 = record.tendon2_key;
    if (t1 == old_key) {
        if (t2 != old_key) t1 = new_key;
    } else if (t2 == old_key) {
        t2 = new_key;
    }
    if (t1 == t2) throw error();  // both ends on one tendon

    // The tendons' placements are taken in the copy's own [VASK] part, not in
    // whichever part an earlier command left current.
    shape_interface* vask_part = find_VASK_part(part, true);
    mat4 m[2];
    if (!tendon_currents(host, vask_part, t1, t2, m)) return;
    const int32_t keys[2] = {t1, t2};
    Muscle_basic_class rebuilt(keys, m);
    rebuilt.falloff = record.falloff;
    rebuilt.max_range = record.max_range;
    rebuilt.min_range = record.min_range;
    rebuilt.strength = record.strength;
    rebuilt.write_to(part);
    part->set_name(format_text(tr(current_host, txt::part_name_muscle), t1, t2).c_str());
    if constexpr (!vask::release::is_r5) part->set_shape_matrix(identity_matrix);
}

bool check_copied_VASK(shape_interface* shape) {
    try {
        const int32_t key = shape->shape_handle();
        shape->set_name(format_text("[VASK] %d", key).c_str());
        part_record fresh;  // flags 6, empty seats, turbo_area 100.0
        write_part_record(shape, fresh, false);
        write_key_record(shape, ids::own_key, 0, key);
        return true;
    } catch (...) {
        print_line(shape->host(), "Error occurred in check_copied_VASK() of V.A.S.K.");
        return false;
    }
}

bool check_copied_TARGET(shape_interface* shape, stream_interface* linked_stream) {
    host_interface* host = shape->host();
    try {
        current_host = host;
        if (shape_interface* reference = shape->first_son()) reference->prepare_shape();
        const int32_t new_key = shape->shape_handle();
        write_key_record(shape, ids::own_key, 0, new_key);

        const int32_t linked_key = read_key(linked_stream);
        shape_interface* vask_part = find_shape_by_key(host, ids::own_key, linked_key);
        if (!vask_part) return true;
        stream_ref record_stream = open_stream(vask_part, ids::part_record);
        if (!record_stream || !has_stream(vask_part, ids::own_key)) return false;

        part_record record;
        read_part_record_by_size(record_stream.get(), record);
        record_stream.reset();
        const int seat = first_free_seat(record);
        if (seat >= 0) {
            record.target_seats[seat] = new_key;
            write_part_record(vask_part, record);
            return true;
        }
        host->message_box(
            format_text(tr(host, txt::copy_ten_targets), shape->name().c_str()).c_str(), 0);
        shape->delete_attribute_stream(ids::linked_part_key);
        shape->delete_attribute_stream(ids::own_key);
        shape->set_name(part_kind_of(shape) == part_slider ? "Slider" : "Custom joint");
        return false;
    } catch (...) {
        print_line(host, "Error occurred in check_copied_TARGET() of V.A.S.K.");
        return false;
    }
}

namespace {

// check_copied_shape for one shape of a copied branch. `reported` is shared by
// the whole branch: every copied tendon walks the same copied muscles, so one
// fault (a muscle with both ends on one tendon) can fail several sons; the
// branch still prints one line.
bool check_copied_tree(shape_interface* shape, bool& reported) {
    try {
        if (shape->shape_type() != shape_part) return true;
        const int32_t kind = part_kind_of(shape);
        if (kind == part_deformer) {
            check_copied_deformer(shape);
            return true;
        }
        // A copied [VASK] part is re-keyed and emptied before anything inside
        // it is looked at: whatever fails below, the copy never keeps the
        // original's key and seats, which would let its deformers drive the
        // original's [TARGET]s.
        const bool vask_part = kind == part_plain && has_stream(shape, ids::part_record) &&
                               has_stream(shape, ids::own_key);
        if (vask_part) check_copied_VASK(shape);
        // Every son is repaired; one that fails is left as it is, and the
        // failure goes on upwards without another message.
        bool all = true;
        for (shape_interface* son = shape->first_son(); son; son = next_son(son))
            all = check_copied_tree(son, reported) && all;
        if (kind == part_slider || kind == part_custom_joint) {
            stream_ref link = open_stream(shape, ids::linked_part_key);
            if (link && has_stream(shape, ids::own_key)) check_copied_TARGET(shape, link.get());
        }
        return all;
    } catch (...) {
        if (!reported) print_line(shape->host(), "Error occurred in check_copied_shape() of V.A.S.K.");
        reported = true;
        return false;
    }
}

}  // namespace

bool check_copied_shape(shape_interface* shape) {
    bool reported = false;
    return check_copied_tree(shape, reported);
}

}  // namespace vask
