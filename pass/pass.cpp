/*
 * Runs one deformation pass over the [TARGET]s of a [VASK] part. attach_vasks gathers the active
 * deformers through stock_vask_information and resolves them once into a pass_run with shared
 * scratch. It then reads the part record's target seats. A [TARGET] is used when it has at least
 * two sons and its joint value is not negative; its first son is the reference and the next
 * brother is the copy. attach_to_tree walks the copy subtree, and attach_to_shape pairs each shape
 * with the twin that lies the same sequence offset earlier, then dispatches to the per-kind
 * adapter inside the host's edit bracket. The seat loop runs inside one scene_update_scope, and
 * failures print through report_failure and make the result false.
 */
#include "pass/pass.h"

#include <memory>
#include <string>
#include <vector>

#include "model/part_records.h"
#include "model/records.h"
#include "pass/deform_kinds.h"
#include "plugin/engine_choices.h"
#include "plugin/scopes.h"
#include "plugin/shape_walk.h"
#include "plugin/shared_state.h"
#include "vask_release.h"

namespace vask {

namespace {

// The host's edit bracket around one shape: edit_query/prepare_shape/
// finish_shape on R4 hosts, begin_shape_edit/end_shape_edit on R5 hosts.
class shape_edit {
public:
    // On R5 hosts the bracket always counts as open. On R4 it counts as open only when edit_query
    // says so, yet prepare_shape is called either way.
    explicit shape_edit(shape_interface* shape) : shape_(shape) {
        if constexpr (release::is_r5) {
            shape_->begin_shape_edit();
            open_ = true;
        } else {
            open_ = shape_->edit_query();
            shape_->prepare_shape();
        }
    }
    // Closes only what was opened, so a refused R4 edit_query also skips finish_shape.
    ~shape_edit() {
        if (!open_) return;
        try {
            if constexpr (release::is_r5)
                shape_->end_shape_edit();
            else
                shape_->finish_shape();
        } catch (...) {
            // A failing close must not escape a destructor; the pass reports
            // failures where they happen.
        }
    }
    // A copy would close the same bracket twice.
    shape_edit(const shape_edit&) = delete;
    shape_edit& operator=(const shape_edit&) = delete;

private:
    shape_interface* shape_;
    bool open_ = false;
};

// Non-parts and shapes without a part view are not surfaces here.
bool is_surface_part(shape_interface* shape) {
    part_interface* part = shape->as_part();
    return part && part->part_kind() == part_deformer;
}

}  // namespace

// Non-part shapes add nothing. A part of another kind is searched son by son, and a son's false is
// dropped, so only a failure in this shape's own work returns false. A deformer part is added when
// its record opens, its flags have active set, its name does not end in '!', and admit_to_pass
// accepts it.
bool stock_vask_information(shape_interface* shape, deformer_list& list, int32_t stop) {
    try {
        if (shape->shape_type() != shape_part) return true;
        part_interface* part = shape->as_part();
        if (!part || part->part_kind() != part_deformer) {
            for_each_son(shape, [&](shape_interface* son) {
                stock_vask_information(son, list, stop);
            });
            return true;
        }
        stream_ref record = open_stream(shape, ids::deformer_record);
        // A deformer part without a record is skipped, not treated as an error.
        if (!record) return true;
        const int32_t f = read_deformer_flags(record.get());
        const std::string name = shape->name();
        // For example, "arm!" is left out even with the active flag set, while an empty name is
        // never marked.
        const bool marked_inactive = !name.empty() && name.back() == '!';
        if ((f & flags::active) && !marked_inactive) {
            std::unique_ptr<Vask_class> d = make_deformer(shape, record.get(), stop, f);
            // A basis without an inverse (or matrices beyond float range)
            // would pull every point it reaches anywhere: left out.
            if (admit_to_pass(*d, shape)) list.push_back(std::move(d));
        }
        return true;
    } catch (...) {
        report_failure(shape, "Error occurred in stock_vask_information.");
        return false;
    }
}

// The twin lies offset places earlier in the host sequence. For example, with the reference at 7
// and the copy at 12 (offset 5), a shape at 15 pairs with 10. A missing twin or one of another
// type returns false before any edit opens.
bool attach_to_shape(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                     const pass_run& run) {
    host_interface* host = shape->host();
    shape_interface* twin = host->shape_at_sequence(shape->sequence_number() - offset);
    if (!twin || twin->shape_type() != shape->shape_type()) return false;

    shape_context c;
    c.copy = shape;
    c.reference = twin;
    c.target_level = plus_level_of(shape, copy_child->shape_handle());
    c.run = &run;
    // Position parameters are cleared for each shape, so no values from the previous shape leak
    // into this one.
    for (int32_t i = 0; i < run.count; ++i) run.params[i] = 0.0f;

    // The bracket stays open across the adapter call and closes when this function returns.
    shape_edit edit(shape);
    const int32_t type = shape->shape_type();
    // Parts map through their inside frames and other shapes through their local frames. Both
    // compose with copy_child's transforms, so the morph frame is copy_child's local frame.
    if (type == shape_part) {
        c.to_morph_frame = mat4_mul(twin->inside_local_to_world(), copy_child->world_to_local());
        c.to_copy_frame = mat4_mul(copy_child->local_to_world(), shape->inside_world_to_local());
    } else {
        c.to_morph_frame = mat4_mul(twin->local_to_world(), copy_child->world_to_local());
        c.to_copy_frame = mat4_mul(copy_child->local_to_world(), shape->world_to_local());
    }
    // Unknown types are left alone. The adapters' results are not passed on: the return is true
    // once a twin was found.
    switch (type) {
        case shape_part: attach_to_surface(c); break;
        case shape_light: attach_to_light(c); break;
        case shape_line: {
            line_interface* line = shape->line_view();
            if (line && line->is_revolved())
                attach_to_revolved_polygon(c);
            else
                attach_to_polygon(c);
            break;
        }
        case shape_sphere: attach_to_sphere(c); break;
        case shape_disk: attach_to_disk(c); break;
        case shape_polygon_mesh: attach_to_polygonmesh(c); break;
        default: break;
    }
    return true;
}

// The walk stops at non-parts and surface parts, which are deformed whole. Other parts act as
// groups whose sons are visited, and attach_to_shape's false is ignored.
void attach_to_tree(shape_interface* shape, shape_interface* copy_child, int32_t offset,
                    const pass_run& run) {
    if (shape->shape_type() != shape_part || is_surface_part(shape)) {
        attach_to_shape(shape, copy_child, offset, run);
        return;
    }
    for_each_son(shape, [&](shape_interface* son) {
        attach_to_tree(son, copy_child, offset, run);
    });
}

bool attach_vasks(const pass_context& context) {
    shape_interface* vask_part = context.vask_part;
    // A missing part or host, or nothing gathered, returns false without printing.
    if (!vask_part) return false;
    try {
        host_interface* host = context.host;
        if (!host) return false;
        deformer_list list;
        // The walk starts at the [VASK] part itself, and its handle is the stop value every
        // deformer receives.
        const bool gathered = stock_vask_information(vask_part, list, vask_part->shape_handle());
        if (!gathered || list.empty()) return false;

        // Everything the per-point loops need, once per pass.
        const std::vector<resolved_deformer> deformers = resolve_deformers(list);
        // One buffer holds both scratch arrays: weights first, then params, each count floats. For
        // example, 3 deformers give 6 floats with params starting at index 3. run points into this
        // buffer and into deformers, so both must outlive every use of run.
        std::vector<float> scratch(2 * deformers.size());
        pass_run run;
        run.context = &context;
        run.deformers = deformers.data();
        run.count = static_cast<int32_t>(deformers.size());
        run.weights = scratch.data();
        run.params = scratch.data() + deformers.size();
        run.pool = plugin_workers();
        run.path = kernel_path_in_use();
        run.boxes = &plugin_box_cache();

        // One scene update spans all seats and closes on return or throw.
        scene_update_scope bracket(host);
        try {
            stream_ref record = open_stream(vask_part, ids::part_record);
            if (!record) throw error();
            target_seat_reader seats(record.get());
            for (int seat = 0; seat < seat_count; ++seat) {
                // A key is read for every seat, including seats whose shape is never found, so the
                // reader stays aligned with the record.
                const int32_t key = seats.next();
                shape_interface* target = find_shape_by_key(host, ids::own_key, key);
                if (!target) continue;
                // A missing target is skipped, but a target that is not a part aborts the whole
                // pass.
                if (target->shape_type() != shape_part) throw error();
                part_interface* part = target->as_part();
                if (!part || part->son_count() < 2) continue;
                // A [TARGET] is always made with a joint; one without has no
                // switch and counts as on.
                joint_interface* joint = target->joint_of();
                const float value = joint ? joint->current_value() : 0.0f;
                shape_interface* reference = target->first_son();
                // The reference is prepared before the switch test, so a target that is switched
                // off still gets its reference prepared.
                reference->prepare_shape();
                // A negative joint value switches the target off.
                if (value < 0.0f) continue;
                const int32_t ref = reference->sequence_number();
                if (ref <= 0) throw error();
                shape_interface* copy = reference->next_brother();
                if (!copy) throw error();
                // The copy must come after the reference in sequence; a zero or negative offset
                // aborts the pass.
                const int32_t offset = copy->sequence_number() - ref;
                if (offset <= 0) throw error();
                // The copy is both the subtree root and copy_child, so every shape below it is
                // measured in the copy's local frame.
                attach_to_tree(copy, copy, offset, run);
            }
        } catch (...) {
            // One failing seat stops the remaining seats, while earlier seats keep their
            // deformation.
            report_failure(vask_part, "Error occurred in attach_vasks.");
            return false;
        }
        return true;
    } catch (...) {
        // Gathering and resolving open no bracket; only memory can fail here.
        report_failure(vask_part, "Error occurred in attach_vasks.");
        return false;
    }
}

}  // namespace vask
