/*
 * Turns the host's move, joint and active-shape notices into deformation passes. guarded wraps
 * each notice: it skips the notice while any pass is busy, marks its own flag busy for the
 * duration, and prints a failure line instead of letting an exception out. For each shape that
 * holds deformer or tendon records, the update loops find its VASK part, skip parts already
 * handled earlier in the same notice, and run a pass for it. In non-R5 builds, moved parts on
 * older hosts also get their muscle group's deformer matrices reset.
 */
#include "plugin/handlers.h"

#include <optional>
#include <vector>

#include "display/live_morph.h"
#include "model/placement.h"
#include "pass/pass.h"
#include "model/creation.h"
#include "model/part_records.h"
#include "plugin/scopes.h"
#include "plugin/shape_walk.h"
#include "plugin/shared_state.h"
#include "scene/discovery.h"
#include "vask_release.h"

namespace vask {

namespace {

// Hosts up to this version leave a moved muscle part's own matrix in place;
// the muscle group then carries stale placements unless they are reset.
constexpr int32_t last_host_keeping_muscle_matrix = 32000;

template <class Body>
void guarded(host_interface* host, bool& flag, const char* failure, Body body) {
    current_host = host;
    if (any_busy()) return;  // raised by our own pass: dropped, not queued
    // The flag stays set until body returns or throws, so notices raised during the pass hit the
    // check above.
    const busy_scope busy(flag);
    try {
        body();
    } catch (...) {
        print_line(host, failure);
    }
}

// The [VASK] part of shapes[i], or null when an earlier entry holds the same.
shape_interface* distinct_vask_part(std::vector<shape_interface*>& found, size_t i,
                                    shape_interface* shape) {
    // For example, if shapes A and B share VASK part P, found[0] becomes P and found[1] becomes
    // null, so the second entry's pass gets null instead of repeating P.
    shape_interface* vask = find_VASK_part(shape, true);
    for (size_t j = 0; j < i && vask; ++j)
        if (found[j] == vask) vask = nullptr;
    found[i] = vask;
    return vask;
}

bool carries_deformer_record(shape_interface* shape) {
    return has_stream(shape, ids::deformer_record);
}

void reset_muscle_matrices(shape_interface* group) {
    // Only deformer parts carrying a deformer record are reset to the identity matrix; other sons
    // keep their matrices.
    for_each_son(group, [](shape_interface* son) {
        if (part_kind_of(son) == part_deformer && carries_deformer_record(son))
            son->set_shape_matrix(identity_matrix);
    });
}

}  // namespace

void handle_shapes_moved(host_interface* host, int32_t count, shape_interface** shapes) {
    guarded(host, busy_shapes_moved, "Error occured in shapes_moved() of V.A.S.K.",
            [&] { update_moved_parts(count, shapes); });
}

void handle_joint_changed(host_interface* host, int32_t count, shape_interface** shapes) {
    guarded(host, busy_joint_changed,
            "Error occured in current_joint_value_changed() of V.A.S.K.",
            [&] { update_changed_shapes(count, shapes); });
}

void handle_shapes_moved_2(host_interface* host, int32_t count, shape_interface** shapes) {
    guarded(host, busy_shapes_moved_2, "Error occured in shapes_moved() of V.A.S.K.",
            [&] { update_changed_shapes(count, shapes); });
}

void handle_active_shape_notice(host_interface* host) {
    try {
        current_host = host;
        refresh_targets(host->active_shape());
    } catch (...) {
        // The walk is a courtesy refresh; it has nothing to report.
    }
}

bool holds_deformer_records(shape_interface* part) {
    if (!part) return false;
    part_interface* view = part->as_part();
    if (!view) return false;
    // A deformer part answers from its own streams. Any other part answers true if some part among
    // its sons does, searched depth first.
    if (view->part_kind() == part_deformer)
        return has_stream(part, ids::deformer_record) || has_stream(part, ids::tendon_record);
    for (shape_interface* son = part->first_son(); son; son = next_son(son))
        if (son->shape_type() == shape_part && holds_deformer_records(son)) return true;
    return false;
}

void update_changed_shapes(int32_t count, shape_interface** shapes) {
    if (count <= 0 || !shapes) return;
    std::vector<shape_interface*> found(static_cast<size_t>(count), nullptr);
    for (size_t i = 0; i < found.size(); ++i) {
        if (!holds_deformer_records(shapes[i])) continue;
        // current_vask_part may be null here for a duplicate, and run_pass_for_part is still
        // called with it.
        current_vask_part = distinct_vask_part(found, i, shapes[i]);
        run_pass_for_part(current_vask_part);
    }
}

void update_moved_parts(int32_t count, shape_interface** shapes) {
    if (count <= 0 || !shapes) return;
    std::vector<shape_interface*> found(static_cast<size_t>(count), nullptr);
    for (size_t i = 0; i < found.size(); ++i) {
        shape_interface* shape = shapes[i];
        if (!shape || shape->shape_type() != shape_part || !holds_deformer_records(shape))
            continue;
        current_vask_part = distinct_vask_part(found, i, shape);
        run_pass_for_part(current_vask_part);
        // The reset runs only when a VASK part was found and the host is unknown or no newer than
        // last_host_keeping_muscle_matrix.
        if constexpr (!release::is_r5) {
            if (!current_vask_part) continue;
            if (current_host && current_host->host_version() > last_host_keeping_muscle_matrix)
                continue;
            if (shape_interface* group = muscle_group(current_host, false))
                reset_muscle_matrices(group);
        }
    }
}

void run_pass_for_part(shape_interface* vask_part) {
    // The same preparation as a live pass: reset walk, record, padded region.
    const std::optional<pass_context> context = prepare_pass(vask_part);
    // Without a prepared context, or with the part switched off in its settings, no vasks are
    // attached.
    if (context && context->settings.part_active) attach_vasks(*context);
}

}  // namespace vask
