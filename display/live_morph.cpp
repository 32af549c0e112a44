#include "display/live_morph.h"

#include "pass/pass.h"
#include "plugin/scopes.h"
#include "plugin/shared_state.h"
#include "scene/discovery.h"

namespace vask {

namespace {

void run_live_pass() {
    const std::optional<pass_settings> s = prepare_live_pass();
    if (!s) return;
    const int32_t f = s->part_flags;
    if ((f & part_flags::part_active) && (f & part_flags::morph_on_drag))
        attach_vasks((f & part_flags::auto_adjust_handles) != 0,
                     (f & part_flags::turbo_mode) != 0, s->handle_level);
}

}  // namespace

std::optional<pass_settings> prepare_live_pass() {
    changed_region.clear();
    reset_all_vasks(current_vask_part);
    stream_ref record = open_stream(current_vask_part, ids::part_record);
    if (!record) return std::nullopt;
    const pass_settings s = read_part_record_for_run(record.get());
    changed_region.pad(s.turbo_area);
    return s;
}

void live_morph_check_sphere_or_line(shape_interface* part, const mat4& m,
                                     const Vask_basic_class& record) {
    if (any_busy() || !current_vask_part) return;
    const mat4 now = mat4_mul(mat4_mul(m, part->local_to_world()),
                              current_vask_part->inside_world_to_local());
    if (now == record.current_matrix) return;
    const busy_scope busy(busy_live_morph);
    if (record.active)
        run_live_pass();
    else
        record.write_with_matrices(part, now, now);
}

void live_morph_check_muscle(shape_interface* part, const mat4& t1, const mat4& t2,
                             const Muscle_basic_class& record) {
    if (any_busy() || !current_vask_part) return;
    if (t1 == record.tendon1_current && t2 == record.tendon2_current) return;
    const busy_scope busy(busy_live_morph);
    if (record.active) {
        run_live_pass();
    } else {
        const mat4 t[2] = {t1, t2};
        record.write_with_tendons(part, t);
    }
}

}  // namespace vask
