/*
 * Makes a copy's surface control points follow the reference shape through the pass's deformers.
 * attach_to_surface first checks that the copy and the reference agree in point count and son
 * count, and brings the copy's surface state in line with the reference. It then runs
 * attach_to_surface_point for every index. Each control point is moved in one of two ways. With
 * auto-adjusted handles, it is deformed at a handle level and adjust_handle re-aims its paired
 * handles. Otherwise one blend matrix moves the anchor and all handles together. Any exception
 * inside is reported through report_failure and answered with false.
 */
#include <cmath>

#include "engine/kernel.h"
#include "pass/deform_kinds.h"
#include "plugin/shared_state.h"
#include "vask_release.h"

namespace vask {

namespace {

// Hosts above this version say which handles exist; R5 hosts always do.
constexpr int32_t handle_query_version = 32000;

// When this is false, every handle 1 to 4 counts as present, because takes keeps its default of
// true.
bool asks_handles(const shape_context& c) {
    if constexpr (release::is_r5) return true;
    return c.copy->host()->host_version() > handle_query_version;
}

}  // namespace

// Gives a handle placed in the direction of the blended reference handle s, measured from the new
// anchor p0, at the distance the moved handle keeps from the handle-level anchor. For example, if
// h_moved - p_level has length 2 (l2 = 4) and dir = (3,0,0), then dir is scaled by sqrt(4/9) =
// 2/3, giving p0 + (2,0,0).
vec3 adjust_handle(const shape_context& c, float total, vec3 p0, vec3 p_level, vec3 h_moved,
                   vec3 h_reference, const mat4& blend) {
    // A zero total cannot be inverted into r, so the reference handle is only carried into the
    // copy frame.
    if (total == 0.0f) return transform_point(h_reference, c.to_copy_frame);
    const vec3 d = vec3_sub(h_moved, p_level);
    const float l2 = vec3_dot(d, d);
    const float r = 1.0f / total;
    const vec3 s =
        transform_point(vec3_scale(transform_point(h_reference, blend), r), c.to_copy_frame);
    const vec3 dir = vec3_sub(s, p0);
    // A zero direction would divide by zero in the scale below.
    if (vec3_equal(dir, zero_vector)) return p0;
    const vec3 out = vec3_add(p0, vec3_scale(dir, std::sqrt(l2 / vec3_dot(dir, dir))));
    // A direction too short to measure its length: keep the carried handle.
    if (!vec3_finite(out)) return vec3_finite(s) ? s : transform_point(h_reference, c.to_copy_frame);
    return out;
}

// Writes copy point i from reference point i, with the anchor and handles 1 to 4 read in the morph
// frame. In turbo mode, an anchor outside the run's region leaves the copy point untouched.
void attach_to_surface_point(const shape_context& c, control_points_interface* copy,
                             control_points_interface* reference, int32_t i) {
    const pass_run& run = *c.run;
    const bool turbo_mode = run.settings().turbo_mode;
    const bool auto_adjust_handles = run.settings().auto_adjust_handles;
    const int32_t handle_level = run.settings().handle_level;
    const vec3 p = transform_point(reference->anchor_point(i), c.to_morph_frame);
    if (turbo_mode && !run.region().contains(p)) return;

    const bool query = asks_handles(c);
    // Slot 0 is never used, so that k can index handles 1 to 4 directly.
    bool takes[5] = {false, true, true, true, true};  // handles 1..4
    vec3 h[5];
    for (int k = 1; k <= 4; ++k) {
        if (query) takes[k] = reference->has_handle(i, k);
        if (takes[k]) h[k] = transform_point(reference->handle_point(i, k), c.to_morph_frame);
    }
    const bool f1 = reference->pair_flag(i, 1);
    const bool f2 = reference->pair_flag(i, 2);

    // total and blend go to every deform_point call below and then to adjust_handle.
    if (auto_adjust_handles) {
        float total = 0.0f;
        mat4 blend = identity_matrix;
        vec3 moved[5];
        for (int k = 1; k <= 4; ++k) {
            if (takes[k]) {
                moved[k] = deform_point(c, h[k], total, blend, handle_level);
                copy->set_handle_point(i, k, moved[k]);
            } else {
                copy->clear_handle(i, k);
            }
        }
        const vec3 p_level = deform_point(c, p, total, blend, handle_level);
        // Level 0 gives the anchor that is written, while p_level is only the base for measuring
        // handle lengths.
        const vec3 p0 = deform_point(c, p, total, blend, 0);
        copy->set_anchor_point(i, p0);
        const bool pair[3] = {false, f1, f2};
        // (k + 1) / 2 maps handles 1 and 2 to flag f1, and handles 3 and 4 to flag f2; only
        // handles under a set flag are re-aimed.
        for (int k = 1; k <= 4; ++k)
            if (pair[(k + 1) / 2] && takes[k])
                copy->set_handle_point(
                    i, k, adjust_handle(c, total, p0, p_level, moved[k], h[k], blend));
        copy->set_pair_flag(i, 1, f1);
        copy->set_pair_flag(i, 2, f2);
        return;
    }

    const float total = combine_at(c, p, 0);
    // A zero combined weight means nothing moves this point, so the copy keeps it as is.
    if (total == 0.0f) return;
    const mat4 m = blend_weights(run.deformers, run.count, run.weights, run.params);
    // Every point of the control point moves with the blend at the anchor; if
    // any of them cannot be represented, the control point stays as it is.
    vec3 anchor, moved[5];
    if (!move_point(run.deformers, run.count, run.weights, run.params, p, total, m, c.to_copy_frame,
                    anchor))
        return;
    for (int k = 1; k <= 4; ++k)
        if (takes[k] && !move_point(run.deformers, run.count, run.weights, run.params, h[k], total, m,
                                    c.to_copy_frame, moved[k]))
            return;
    copy->set_anchor_point(i, anchor);
    for (int k = 1; k <= 4; ++k) {
        if (takes[k])
            copy->set_handle_point(i, k, moved[k]);
        else
            copy->clear_handle(i, k);
        // The first flag is written once both of its handles are set, and the second once handles
        // 3 and 4 are.
        if (k == 2) copy->set_pair_flag(i, 1, f1);
        if (k == 4) copy->set_pair_flag(i, 2, f2);
    }
}

bool attach_to_surface(const shape_context& c) {
    try {
        const int32_t n = c.copy->point_count();
        // An empty copy, or one whose point count differs from the reference's, makes no change
        // and answers false.
        if (n == 0 || n != c.reference->point_count()) return false;
        part_interface* copy = c.copy->as_part();
        part_interface* reference = c.reference->as_part();
        // Thrown errors land in the catch below, which reports them and answers false.
        if (!copy || !reference) throw error();
        // The state is aligned before the son counts are compared, so a copy rejected there may
        // already have been toggled.
        if (copy->surface_state() != reference->surface_state()) copy->toggle_surface_state();
        if (copy->son_count() != reference->son_count()) return false;
        control_points_interface* copy_points = copy->surface_points();
        control_points_interface* reference_points = reference->surface_points();
        if (!copy_points || !reference_points) throw error();
        for (int32_t i = 0; i < n; ++i)
            attach_to_surface_point(c, copy_points, reference_points, i);
        return true;
    } catch (...) {
        report_failure(c.copy, "Error occurred in attach_to_surface.");
        return false;
    }
}

}  // namespace vask
