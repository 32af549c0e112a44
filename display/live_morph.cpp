/*
 * Compares a deformer's present placement with the one its record holds; on a change it either
 * runs a pass or rewrites the record to the new placement, all under busy_live_morph so that the
 * redraws this causes skip the check.
 */
#include "display/live_morph.h"

#include "pass/pass.h"
#include "plugin/scopes.h"
#include "plugin/shared_state.h"
#include "scene/discovery.h"

namespace vask {

namespace {

void run_live_pass(shape_interface* vask_part) {
    // prepare_pass runs the reset walk even when the part is inactive or morph-on-drag is off;
    // only the attaching is skipped then.
    const std::optional<pass_context> context = prepare_pass(vask_part);
    if (context && context->settings.part_active && context->settings.morph_on_drag)
        attach_vasks(*context);
}

}  // namespace

std::optional<pass_context> prepare_pass(shape_interface* vask_part) {
    if (!vask_part) return std::nullopt;
    pass_context context;
    context.vask_part = vask_part;
    context.host = vask_part->host();
    reset_all_vasks(vask_part, vask_part, context.region);
    stream_ref record = open_stream(vask_part, ids::part_record);
    if (!record) return std::nullopt;
    context.settings = read_part_record_for_run(record.get());
    context.region.pad(context.settings.turbo_area);
    return context;
}

void live_morph_check_sphere_or_line(shape_interface* vask_part, shape_interface* part,
                                     const mat4& m, const Vask_basic_class& record) {
    if (any_busy() || !vask_part) return;
    // The part's placement in vask_part's inner local frame, the frame record.current_matrix is
    // compared in.
    const mat4 now = mat4_mul(mat4_mul(m, part->local_to_world()),
                              vask_part->inside_world_to_local());
    if (now == record.current_matrix) return;
    const busy_scope busy(busy_live_morph);
    if (record.active)
        run_live_pass(vask_part);
    else
        record.write_with_matrices(part, now, now);
}

void live_morph_check_muscle(shape_interface* vask_part, shape_interface* part, const mat4& t1,
                             const mat4& t2, const Muscle_basic_class& record) {
    if (any_busy() || !vask_part) return;
    // Nothing happens only when both tendons are unchanged; one moved tendon is enough.
    if (t1 == record.tendon1_current && t2 == record.tendon2_current) return;
    const busy_scope busy(busy_live_morph);
    if (record.active) {
        run_live_pass(vask_part);
    } else {
        const mat4 t[2] = {t1, t2};
        record.write_with_tendons(part, t);
    }
}

}  // namespace vask
