/*
 * Recomputes a muscle record's frame from its two tendons and, when that cannot be done, names the
 * cause in a message box. fix_muscle_frame first takes the tendons' current matrices from the
 * scene if tendon_currents succeeds, otherwise keeping those already in the record. It then builds
 * a basis from the two tendon positions and tendon 1's first axis, and stores the scale ratio
 * between the tendons. Each failing check shows one message through show_muscle_fix_message and
 * returns false. Fields written before that point stay changed, so a false return can leave the
 * record partly updated.
 */
#include "model/muscle_frame.h"

#include <cmath>
#include <string>

#include "model/part_records.h"
#include "model/placement.h"
#include "plugin/shared_state.h"
#include "ui/texts.h"

namespace vask {

namespace {

std::string tendon_name(host_interface* host, int32_t key) {
    // The tendon is looked up by its record key, so the name shown is its present one.
    if (shape_interface* tendon = find_shape_by_key(host, ids::tendon_record, key))
        return tendon->name();
    // The tendon is gone: show the name it was given when it was made.
    return format_text(tr(host, txt::part_name_tendon), static_cast<int>(key));
}

}  // namespace

void show_muscle_fix_message(muscle_fix_message which, shape_interface* muscle,
                             int32_t tendon_key) {
    host_interface* host = current_host;
    // Without current_host no message is shown at all.
    if (!host) return;
    const std::string muscle_name = muscle ? muscle->name() : std::string();
    std::string text;
    switch (which) {
        case muscle_fix_message::same_place:
            text = format_text(tr(host, txt::muscle_fix_same_place), muscle_name.c_str());
            break;
        case muscle_fix_message::antenna_direction:
            text = format_text(tr(host, txt::muscle_fix_antenna_direction),
                               tendon_name(host, tendon_key).c_str(), muscle_name.c_str());
            break;
        case muscle_fix_message::antenna_zero:
            // The Japanese text names the tendon only; the muscle argument is unused there.
            text = format_text(tr(host, txt::muscle_fix_antenna_zero),
                               tendon_name(host, tendon_key).c_str(), muscle_name.c_str());
            break;
    }
    host->message_box(text.c_str(), 0);
}

bool fix_muscle_frame(Muscle_basic_class& record, shape_interface* muscle,
                      shape_interface* vask_part) {
    mat4 t[2];
    // If the scene lookup fails, the currents already in the record are used.
    if (tendon_currents(current_host, vask_part, record.tendon1_key, record.tendon2_key, t)) {
        record.tendon1_current = t[0];
        record.tendon2_current = t[1];
    }
    // Both inverses are written before any check below, so they are updated even when the function
    // returns false.
    record.tendon1_basis_inverse = mat4_inverse(record.tendon1_current);
    record.tendon2_basis_inverse = mat4_inverse(record.tendon2_current);

    const vec3 p1 = record.tendon1_current.row(3);
    const vec3 p2 = record.tendon2_current.row(3);
    const vec3 d = vec3_sub(p2, p1);
    // Exact equality: only tendons at exactly the same position are refused here.
    if (vec3_equal(d, zero_vector)) {
        show_muscle_fix_message(muscle_fix_message::same_place, muscle, 0);
        return false;
    }
    vec3 a = record.tendon1_current.row(0);
    // n is perpendicular to both the line between the tendons and tendon 1's first axis;
    // vec3_normalize normalises in place and returns the length.
    vec3 n = vec3_cross(d, a);
    // A cross product that cannot be normalised (zero, or out of float range)
    // gives no direction either.
    if (vec3_equal(n, zero_vector) || vec3_normalize(n) == 0.0f) {
        show_muscle_fix_message(muscle_fix_message::antenna_direction, muscle, record.tendon1_key);
        return false;
    }
    const float la = vec3_normalize(a);
    if (la == 0.0f) {
        show_muscle_fix_message(muscle_fix_message::antenna_zero, muscle, record.tendon1_key);
        return false;
    }
    // Both side axes take the length of tendon 1's first axis. For a=(2,0,0) and d=(0,0,5):
    // n=(0,10,0) becomes (0,2,0), and b=(-10,0,0) becomes (-2,0,0).
    n = vec3_scale(n, la);
    vec3 b = vec3_cross(d, n);
    if (vec3_normalize(b) == 0.0f) {
        show_muscle_fix_message(muscle_fix_message::antenna_direction, muscle, record.tendon1_key);
        return false;
    }
    b = vec3_scale(b, la);

    // d is not normalised, so the third axis spans the full distance from tendon 1 to tendon 2,
    // with origin at tendon 1.
    record.muscle_basis = mat4_from_rows(b, n, d, p1);
    record.muscle_basis_inverse = mat4_inverse(record.muscle_basis);

    // Tendon 2's first axis is checked only for zero length; its direction is not used here.
    vec3 a2 = record.tendon2_current.row(0);
    if (vec3_normalize(a2) == 0.0f) {
        show_muscle_fix_message(muscle_fix_message::antenna_zero, muscle, record.tendon2_key);
        return false;
    }
    // A ratio that is not finite is reported against tendon 2.
    const float ratio = scale_ratio_of(record.tendon1_current, record.tendon2_current);
    if (!std::isfinite(ratio)) {
        show_muscle_fix_message(muscle_fix_message::antenna_zero, muscle, record.tendon2_key);
        return false;
    }
    record.basis_scale_ratio = ratio;
    return true;
}

}  // namespace vask
