// Line objects, revolved line objects, disks, spheres and lights: each moved
// as a whole by the shape blend G taken at one representative point, so that
// it stays a valid shape of its kind.
#include <cmath>

#include "pass/deform_kinds.h"
#include "plugin/shared_state.h"

namespace vask {

namespace {

// outside_region makes an adapter return false without editing. untouched returns true and leaves
// the copy as it is.
enum class verdict { outside_region, untouched, moved };

// Judges the shape at its representative point (morph frame) and builds G.
verdict judge(const shape_context& c, vec3 at, bool turbo_mode, mat4& g) {
    // In turbo mode the region test comes first, so shapes outside the region cost no weight
    // computation.
    if (turbo_mode && !c.run->region().contains(at)) return verdict::outside_region;
    const float total = combine_at(c, at, 0);
    if (total == 0.0f) return verdict::untouched;
    // A blend that cannot be represented counts as untouched, and the copy is left unchanged.
    if (!shape_blend(c, total, g)) return verdict::untouched;
    return verdict::moved;
}

// X (morph frame) moved by G into the copy's frame; unmoved if the move
// cannot be represented.
vec3 carry(const shape_context& c, const mat4& g, vec3 x) {
    // x is moved by G in the morph frame, then mapped into the copy's frame. If the result is not
    // finite, x only changes frame.
    const vec3 moved = transform_point(transform_point(x, g), c.to_copy_frame);
    return vec3_finite(moved) ? moved : transform_point(x, c.to_copy_frame);
}
mat4 carry(const shape_context& c, const mat4& g, const mat4& a) {
    // The shape's own matrix is followed by G, then by the frame change, with the same fallback to
    // the frame change alone.
    const mat4 moved = mat4_mul(mat4_mul(a, g), c.to_copy_frame);
    return mat4_finite(moved) ? moved : mat4_mul(a, c.to_copy_frame);
}

vec3 to_morph(const shape_context& c, vec3 x) { return transform_point(x, c.to_morph_frame); }
mat4 to_morph(const shape_context& c, const mat4& a) { return mat4_mul(a, c.to_morph_frame); }

// The foot of the perpendicular from x to the axis (row 3 a point, row 2 the
// direction). An axis without direction has no foot: x judges itself.
vec3 foot_on_axis(const mat4& axis, vec3 x) {
    // For example, with o = (0,0,0), a = (0,0,2) and x = (1,1,3), a normalises to (0,0,1), the dot
    // product is 3 and the foot is (0,0,3).
    const vec3 o = axis.row(3);
    vec3 a = axis.row(2);
    const float len = vec3_length(a);
    // The negated test also catches a NaN length, not only zero.
    if (!(len > 0.0f)) return x;
    vec3_divide(a, len);
    const vec3 foot = vec3_add(o, vec3_scale(a, vec3_dot(vec3_sub(x, o), a)));
    return vec3_finite(foot) ? foot : x;
}

// The host's shape-edit bracket of a line object, closed on every path.
class line_edit {
public:
    explicit line_edit(shape_interface* s) : s_(s) { s_->begin_shape_edit(); }
    ~line_edit() {
        try {
            close();
        } catch (...) {
            // Already failing: the member reports the first failure.
        }
    }
    // s_ is cleared before end_shape_edit runs, so a throwing close is never repeated by the
    // destructor.
    void close() {
        if (!s_) return;
        shape_interface* s = s_;
        s_ = nullptr;
        s->end_shape_edit();
    }
    line_edit(const line_edit&) = delete;
    line_edit& operator=(const line_edit&) = delete;

private:
    shape_interface* s_;
};

// Every control point of the reference, moved by G, written to the copy.
void carry_control_points(const shape_context& c, const mat4& g, line_interface* reference,
                          line_interface* copy, int32_t n) {
    // Each point's anchor and four handles are moved by G, while the two pair flags are copied
    // unchanged.
    for (int32_t i = 0; i < n; ++i) {
        const vec3 anchor = reference->anchor_point(i);
        const vec3 h1 = reference->handle_point(i, 1);
        const vec3 h2 = reference->handle_point(i, 2);
        const bool f1 = reference->pair_flag(i, 1);
        const vec3 h3 = reference->handle_point(i, 3);
        const vec3 h4 = reference->handle_point(i, 4);
        const bool f2 = reference->pair_flag(i, 2);
        copy->set_anchor_point(i, carry(c, g, to_morph(c, anchor)));
        copy->set_handle_point(i, 1, carry(c, g, to_morph(c, h1)));
        copy->set_handle_point(i, 2, carry(c, g, to_morph(c, h2)));
        copy->set_pair_flag(i, 1, f1);
        copy->set_handle_point(i, 3, carry(c, g, to_morph(c, h3)));
        copy->set_handle_point(i, 4, carry(c, g, to_morph(c, h4)));
        copy->set_pair_flag(i, 2, f2);
    }
}

// Runs body and turns any failure into its line and false.
template <class Body>
bool guarded(const shape_context& c, const char* failure, Body body) {
    try {
        // Anything thrown inside body, including a failed view lookup, ends as one printed line
        // and false.
        return body();
    } catch (...) {
        report_failure(c.copy, failure);
        return false;
    }
}

line_interface* line_of(shape_interface* s) {
    line_interface* l = s->line_view();
    // Throwing here lets guarded report the missing line view.
    if (!l) throw error();
    return l;
}

}  // namespace

bool attach_to_polygon(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    return guarded(c, "Error occurred in attach_to_polygon.", [&] {
        const int32_t n = c.copy->point_count();
        // An empty shape or differing point counts return false without a message.
        if (n == 0 || n != c.reference->point_count()) return false;
        line_interface* reference = line_of(c.reference);
        line_interface* copy = line_of(c.copy);
        // An extruded body is judged at its middle; its far end is carried
        // along to rebuild the extrusion afterwards.
        vec3 at, far_end;
        const vec3 center = reference->center_point();
        if (reference->is_extruded()) {
            const vec3 e = reference->extrusion();
            far_end = to_morph(c, vec3_add(center, e));
            // For example, with centre (0,0,0) and extrusion (0,0,4), the judge point is (0,0,2)
            // and the far end (0,0,4), both taken into the morph frame.
            at = to_morph(c, vec3_add(center, vec3_scale(e, 0.5f)));
        } else {
            at = to_morph(c, center);
            far_end = at;
        }
        mat4 g;
        const verdict v = judge(c, at, turbo_mode, g);
        if (v == verdict::outside_region) return false;
        if (v == verdict::untouched) return true;
        line_edit edit(c.copy);
        carry_control_points(c, g, reference, copy, n);
        // The edit closes before the extrusion is set, and the extrusion is measured from the
        // copy's new centre.
        edit.close();
        if (copy->is_extruded())
            copy->set_extrusion(vec3_sub(carry(c, g, far_end), copy->center_point()));
        return true;
    });
}

bool attach_to_revolved_polygon(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    return guarded(c, "Error occurred in attach_to_revolved_polygon.", [&] {
        const int32_t n = c.copy->point_count();
        if (n == 0 || n != c.reference->point_count()) return false;
        line_interface* reference = line_of(c.reference);
        line_interface* copy = line_of(c.copy);
        const mat4 axis = to_morph(c, reference->revolution_axis());
        // A revolved body is judged where its centre projects onto the axis.
        const vec3 at = foot_on_axis(axis, to_morph(c, reference->center_point()));
        mat4 g;
        const verdict v = judge(c, at, turbo_mode, g);
        if (v == verdict::outside_region) return false;
        if (v == verdict::untouched) return true;
        line_edit edit(c.copy);
        carry_control_points(c, g, reference, copy, n);
        edit.close();
        // The axis is carried as a whole matrix, so its point and direction both follow G.
        copy->set_revolution_axis(carry(c, g, axis));
        return true;
    });
}

bool attach_to_disk(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    return guarded(c, "Error occurred in attach_to_disk.", [&] {
        disk_interface* reference = c.reference->disk_view();
        disk_interface* copy = c.copy->disk_view();
        if (!reference || !copy) throw error();
        const mat4 matrix = to_morph(c, reference->disk_matrix());
        const vec3 center = matrix.row(3);
        mat4 g;
        if (copy->is_revolved()) {
            const mat4 axis = to_morph(c, reference->revolution_axis());
            // A revolved disk is judged at the axis foot of its centre, like a revolved line.
            const verdict v = judge(c, foot_on_axis(axis, center), turbo_mode, g);
            if (v == verdict::outside_region) return false;
            if (v == verdict::untouched) return true;
            copy->set_disk_matrix(carry(c, g, matrix));
            copy->set_revolution_axis(carry(c, g, axis));
            return true;
        }
        // The region is asked at the centre, before the middle of an extrusion.
        if (turbo_mode && !c.run->region().contains(center)) return false;
        const vec3 far_end =
            to_morph(c, vec3_add(reference->disk_center(), reference->extrusion()));
        const vec3 at = reference->is_extruded()
                            ? vec3_scale(vec3_add(center, far_end), 0.5f)
                            : center;
        // The region was already tested at the centre, so judge cannot return outside_region here.
        const verdict v = judge(c, at, false, g);
        if (v == verdict::untouched) return true;
        const mat4 moved = carry(c, g, matrix);
        copy->set_disk_matrix(moved);
        // The extrusion is measured from the moved matrix's row 3, the disk's new centre.
        if (copy->is_extruded()) copy->set_extrusion(vec3_sub(carry(c, g, far_end), moved.row(3)));
        return true;
    });
}

bool attach_to_sphere(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    return guarded(c, "Error occurred in attach_to_sphere.", [&] {
        sphere_interface* reference = c.reference->sphere_view();
        sphere_interface* copy = c.copy->sphere_view();
        if (!reference || !copy) throw error();
        const mat4 matrix = to_morph(c, reference->sphere_matrix());
        mat4 g;
        const verdict v = judge(c, matrix.row(3), turbo_mode, g);
        if (v == verdict::outside_region) return false;
        if (v == verdict::untouched) return true;
        copy->set_sphere_matrix(carry(c, g, matrix));
        return true;
    });
}

bool attach_to_light(const shape_context& c) {
    const bool turbo_mode = c.run->settings().turbo_mode;
    return guarded(c, "Error occurred in attach_to_light.", [&] {
        light_interface* reference = c.reference->light_view();
        light_interface* copy = c.copy->light_view();
        if (!reference || !copy) throw error();
        const vec3 position = reference->light_position();
        // The aim point is position plus direction; for example, position (1,0,0) with direction
        // (0,1,0) gives aim (1,1,0).
        const vec3 aim = vec3_add(position, reference->light_direction());
        mat4 g;
        const verdict v = judge(c, to_morph(c, position), turbo_mode, g);
        if (v == verdict::outside_region) return false;
        if (v == verdict::untouched) return true;
        copy->set_light_position(carry(c, g, to_morph(c, position)));
        copy->set_light_direction(
            vec3_sub(carry(c, g, to_morph(c, aim)), copy->light_position()));
        return true;
    });
}

}  // namespace vask
