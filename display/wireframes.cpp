/*
 * Draws deformer wireframes (spheres, lines, muscles and tendons) with the shape's own draw calls,
 * then hands each placement to the live-morph checks. draw_sphere_or_line and draw_muscle read the
 * record and set current_vask_part. Both skip the drawing and the check when the record or the
 * tendons cannot be had. make_wireframe_ver2 converts parts that still carry a ver2 record and
 * reports the outcome.
 */
#include "display/wireframes.h"

#include <string>

#include "display/live_morph.h"
#include "engine/kernel.h"
#include "model/deformers.h"
#include "model/muscle_frame.h"
#include "model/placement.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "scene/legacy.h"
#include "ui/texts.h"
#include "vask_release.h"

namespace vask {

namespace {

// Fractions of an axis length: each sphere axis gets a mark from the centre out to 1.2, and a
// short one from -0.9 to -1.2 on the negative side.
constexpr float axis_mark_outer = 1.2f;
constexpr float axis_mark_inner = 0.9f;
constexpr float tendon_sphere_ratio = 0.2f;
constexpr float arrow_start = 0.125f;
constexpr float arrow_end = 0.875f;
constexpr float arrow_half_width = 0.05f;
// A tick at the middle of the line along y, four half-widths long: for a z length of 10 it is 2
// long.
constexpr float middle_tick = 0.5f;
constexpr float middle_tick_length = 4.0f;
constexpr float diagonal = 0.7071068f;

// a + s·b
vec3 along(vec3 a, vec3 b, float s) { return vec3_add(a, vec3_scale(b, s)); }

void line2(shape_interface* shape, void* context, vec3 a, vec3 b) {
    const vec3 pts[2] = {a, b};
    shape->draw_polyline(context, 2, pts, 0);
}

void line3(shape_interface* shape, void* context, vec3 a, vec3 b, vec3 c) {
    const vec3 pts[3] = {a, b, c};
    shape->draw_polyline(context, 3, pts, 0);
}

// Length ratio that stays finite: a zero-length axis gets no offset.
float safe_ratio(float num, float den) { return den > 0.0f ? num / den : 0.0f; }

// Two closed loops around the segment A-B: U along it, V and W across it.
// Points are taken through to_drawing when given.
void draw_capsule(shape_interface* shape, void* context, vec3 a, vec3 b, vec3 u, vec3 v,
                  vec3 w, const mat4* to_drawing) {
    // Each loop starts at a-u and runs round A's end through its 45° point, along the side to
    // b-across, round B's end through b+u, and back to a+across. With c = cos 45°, the corner
    // points lie on the circle of radius |across| when u and across are perpendicular and equally
    // long.
    const float c = diagonal;
    for (const vec3 across : {v, w}) {
        vec3 loop[10] = {
            vec3_sub(a, u),
            vec3_sub(vec3_sub(a, vec3_scale(across, c)), vec3_scale(u, c)),
            vec3_sub(a, across),
            vec3_sub(b, across),
            vec3_add(vec3_sub(b, vec3_scale(across, c)), vec3_scale(u, c)),
            vec3_add(b, u),
            vec3_add(vec3_add(b, vec3_scale(across, c)), vec3_scale(u, c)),
            vec3_add(b, across),
            vec3_add(a, across),
            vec3_sub(vec3_add(a, vec3_scale(across, c)), vec3_scale(u, c)),
        };
        // The loop is built in the frame of a, b, u, v and w, and only then taken through
        // to_drawing.
        if (to_drawing)
            for (vec3& p : loop) p = transform_point(p, *to_drawing);
        shape->draw_polyline(context, 10, loop, 1);
    }
}

void draw_sphere_wire(shape_interface* part, void* context, const mat4& m, float max_range) {
    part->draw_sphere(context, m);
    const vec3 t = m.row(3);
    for (int i = 0; i < 3; ++i) {
        const vec3 x = m.row(i);
        line2(part, context, t, along(t, x, axis_mark_outer));
        line2(part, context, along(t, x, -axis_mark_inner), along(t, x, -axis_mark_outer));
    }
    // max_range is in units of the sphere's own axes; at 1 or less its sphere would not lie
    // outside the first one, so it is left out.
    if (max_range > 1.0f) {
        mat4 range = m;
        for (int i = 0; i < 3; ++i) range.set_row(i, vec3_scale(m.row(i), max_range));
        part->draw_sphere(context, range);
    }
}

void draw_line_wire(shape_interface* part, void* context, const mat4& m, float max_range,
                    float min_range) {
    const vec3 x = m.row(0), y = m.row(1), z = m.row(2), t = m.row(3);
    const vec3 e = vec3_add(t, z);
    line2(part, context, t, e);

    const float lz = vec3_length(z);
    // q and q2 turn the half-width into multiples of x and y, so the offset is 0.05 of the z
    // length. For example, lz 4 and |x| 2 give q 0.1, an offset of 0.2. A zero-length x or y gives
    // no width.
    const float q = safe_ratio(arrow_half_width * lz, vec3_length(x));
    const float q2 = safe_ratio(arrow_half_width * lz, vec3_length(y));
    for (const auto& [base, tip] : {std::pair{along(t, z, arrow_start), t},
                                    std::pair{along(t, z, arrow_end), e}}) {
        line3(part, context, along(base, x, -q), tip, along(base, x, q));
        line3(part, context, along(base, y, -q2), tip, along(base, y, q2));
    }
    const vec3 h = along(t, z, middle_tick);
    line2(part, context, h, along(h, y, middle_tick_length * q2));

    // Ranges are measured in the line's own axes, scaled by its length.
    auto capsule = [&](float r) {
        const float s = safe_ratio(r, lz);
        // s is 0 both for a zero range and for a zero-length z, and then nothing is drawn. With lz
        // 4 and r 2, s is 0.5 and the caps reach 2 beyond each end.
        if (s == 0.0f) return;
        draw_capsule(part, context, t, e, vec3_scale(z, s), vec3_scale(x, s), vec3_scale(y, s),
                     nullptr);
    };
    if (min_range != 0.0f) capsule(min_range);
    // The outer capsule is drawn only when it lies beyond the inner one. Equal ranges draw one
    // capsule; a zero min_range with a positive max_range draws only the outer.
    if (min_range < max_range) capsule(max_range);
}

}  // namespace

void draw_tendon(shape_interface* tendon, void* context) {
    const mat4 m = tendon->shape_transformation();
    const vec3 t = m.row(3), x = m.row(0);
    line2(tendon, context, t, vec3_add(t, x));
    // The sphere's radius is 0.2 of the x axis length, axis-aligned at the tendon's origin: |x| 5
    // gives radius 1.
    const float r = tendon_sphere_ratio * vec3_length(x);
    mat4 s = mat4_scaling({r, r, r});
    s.set_row(3, t);
    tendon->draw_sphere(context, s);
}

void draw_sphere_or_line(shape_interface* part, void* context, stream_interface* record) {
    shape_interface* vask = find_VASK_part(part, true);
    if (!vask) return;
    // current_vask_part is set before the record is read, so it holds even when reading fails.
    current_vask_part = vask;
    part_interface* view = part->as_part();
    if (!view) return;
    const mat4 m = view->transformation();
    Vask_basic_class r;
    if (!r.read_from(record)) return;
    if (r.show_wireframe) {
        if (reaches_as_sphere(r.min_range))
            draw_sphere_wire(part, context, m, r.max_range);
        else
            draw_line_wire(part, context, m, r.max_range, r.min_range);
    }
    live_morph_check_sphere_or_line(vask, part, m, r);
}

void draw_muscle(shape_interface* part, void* context, stream_interface* record) {
    current_host = part->host();
    shape_interface* vask = find_VASK_part(part, true);
    if (!vask) return;
    current_vask_part = vask;
    Muscle_basic_class r;
    if (!r.read_from(record)) return;
    mat4 t[2];
    // Missing tendons give a message and marks in place of a drawing, and no live-morph check.
    if (!tendon_currents(part->host(), vask, r.tendon1_key, r.tendon2_key, t)) {
        show_missing_tendons(part);
        return;
    }
    const vec3 a = t[0].row(3), b = t[1].row(3);
    if (r.show_wireframe) {
        // a and b are in the vask part's inner local frame; to_drawing takes points from there
        // through world into this part's local frame.
        const mat4 to_drawing = mat4_mul(vask->inside_local_to_world(), part->world_to_local());
        line2(part, context, transform_point(a, to_drawing), transform_point(b, to_drawing));
        if (r.min_range != 0.0f || r.max_range != 0.0f) {
            // rot's row 2 points from a to b and rows 0 and 1 lie across it. Scaled by the radius,
            // they give the capsule's caps and sides.
            const mat4 rot = rotation_between({0.0f, 0.0f, 1.0f}, vec3_sub(b, a));
            auto capsule = [&](float radius) {
                draw_capsule(part, context, a, b, vec3_scale(rot.row(2), radius),
                             vec3_scale(rot.row(0), radius), vec3_scale(rot.row(1), radius),
                             &to_drawing);
            };
            if (r.min_range != 0.0f) capsule(r.min_range);
            if (r.min_range < r.max_range) capsule(r.max_range);
        }
    }
    live_morph_check_muscle(vask, part, t[0], t[1], r);
}

void show_missing_tendons(shape_interface* muscle) {
    host_interface* host = muscle->host();
    const std::string name = muscle->name();
    print_line(host, format_text(tr(host, txt::missing_tendons), name.c_str()));
    muscle->mark_shape();
    for (shape_interface* p = muscle->parent(); p; p = p->parent()) p->mark_part(1);
}

void make_wireframe_ver2(shape_interface* shape, void* context) {
    host_interface* host = shape->host();
    try {
        if (shape->shape_type() != shape_part) return;
        part_interface* part = shape->as_part();
        if (!part) return;
        stream_ref old_stream = open_stream(shape, ids::ver2_record);
        if (!old_stream) return;
        // A shape that could not be converted has said so once in this scene;
        // its streams have not changed since, so it is left alone at every
        // later redraw and drag step.
        if (notice_given(once_notice::ver2_not_updated, shape)) return;
        bool converted = false;
        switch (part->part_kind()) {
        case part_plain:
            // A plain part's old stream is closed before conversion; a deformer's is handed to the
            // conversion and closed afterwards.
            old_stream.reset();
            converted = Refreash_to_new_VASK(shape);
            break;
        case part_deformer:
            converted = Refreash_to_new_VASK(shape, old_stream.get());
            old_stream.reset();
            // On R4 builds with a host version up to 32000, the converted deformer is drawn at
            // once from its new record.
            if constexpr (!vask::release::is_r5) {
                if (host->host_version() <= 32000) {
                    if (stream_ref record = open_stream(shape, ids::deformer_record))
                        draw_sphere_or_line(shape, context, record.get());
                }
            }
            break;
        case part_slider:
        case part_custom_joint:
            old_stream.reset();
            converted = Refreash_to_new_TARGET(shape);
            break;
        default:
            break;
        }
        // The update notice only when new records were written.
        const txt notice = converted ? txt::updated_to_ver3 : txt::not_updated_from_ver2;
        // A converted shape is reported every time; an unconverted one only when first_notice
        // returns true.
        if (converted || first_notice(once_notice::ver2_not_updated, shape))
            print_line(host, format_text(tr(host, notice), shape->name().c_str()));
    } catch (...) {
        print_line(host, "Error occurred in make_wireframe() of V.A.S.K.");
        busy_live_morph = false;
    }
}

}  // namespace vask
