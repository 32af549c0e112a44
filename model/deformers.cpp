#include "model/deformers.h"

#include <cmath>
#include <new>
#include <numbers>
#include <string>

#include "plugin/shared_state.h"
#include "ui/texts.h"

namespace vask {

namespace {

// The angle that turns u onto w, negative when the turn is about +z.
float twist_between(vec3 u, vec3 w, vec3 z) {
    const float c = vec3_dot(u, w) / std::sqrt(vec3_dot(u, u) * vec3_dot(w, w));
    float angle;
    if (c > 1.0f) {
        angle = 0.0f;
    } else if (c < -1.0f) {
        angle = std::numbers::pi_v<float>;
    } else if (std::isnan(c)) {
        angle = 0.0f;  // a zero-length axis has no turn to measure
    } else {
        angle = std::acos(c);
    }
    if (vec3_dot(vec3_cross(u, w), z) > 0.0f) angle = -angle;
    return angle;
}

}  // namespace

// --- base -----------------------------------------------------------------------

void Vask_class::set_position_parameter(float) {}
bool Vask_class::scales_strength() const { return false; }

// --- spheres and lines ----------------------------------------------------------

Line_Sphere_class::Line_Sphere_class(const Vask_basic_class& r, int32_t plus_level_) {
    take_header(r);
    basis_matrix = r.basis_matrix;
    current_matrix = r.current_matrix;
    scale_strength = r.scale_strength;
    basis_inverse = mat4_inverse(basis_matrix);
    relative_matrix = mat4_mul(basis_inverse, current_matrix);
    plus_level = plus_level_;
}

bool Line_Sphere_class::scales_strength() const { return scale_strength; }
mat4 Line_Sphere_class::deformation_matrix() { return relative_matrix; }
float Line_Sphere_class::deformation_element(int row, int col) const {
    return relative_matrix.at(row, col);
}

// --- muscles ----------------------------------------------------------------------

mat4 muscle_deformation(const muscle_shape& m, float t) {
    const double bulge = (1.0 - std::cos(2.0 * std::numbers::pi * t)) * (1.0 - m.stretch) *
                         m.center_bulge;
    const double s = 1.0 + bulge + static_cast<double>(t) * (m.end_scale - 1.0);
    const double theta = static_cast<double>(t * m.twist);
    const float a = static_cast<float>(s * std::sin(theta));
    const float b = static_cast<float>(s * std::cos(theta));
    const mat4 r = mat4_from_values(b, a, 0, 0, -a, b, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return mat4_mul(mat4_mul(m.muscle_basis_inverse, r), m.muscle_current_frame);
}

Muscle_class::Muscle_class(const Muscle_basic_class& r, int32_t plus_level_) {
    take_header(r);
    basis_matrix = r.muscle_basis;
    basis_inverse = r.muscle_basis_inverse;
    tendon1_current = r.tendon1_current;
    tendon1_basis_inverse = r.tendon1_basis_inverse;
    tendon2_current = r.tendon2_current;
    tendon2_basis_inverse = r.tendon2_basis_inverse;
    center_bulge = r.center_bulge;
    basis_scale_ratio = r.basis_scale_ratio;

    // The basis frame carried along by each tendon since the basis was fixed.
    mat4 f1 = straighten_frame(
        mat4_mul(mat4_mul(basis_matrix, tendon1_basis_inverse), tendon1_current));
    mat4 f2 = straighten_frame(
        mat4_mul(mat4_mul(basis_matrix, tendon2_basis_inverse), tendon2_current));

    const vec3 d = vec3_sub(tendon2_current.row(3), tendon1_current.row(3));
    mat4_mul_in_place(f1, rotation_between(f1.row(2), d));
    mat4_mul_in_place(f2, rotation_between(f2.row(2), d));

    stretch = vec3_length(d) / vec3_length(f1.row(2));
    // A frame whose axis has no length cannot measure a stretch: none is applied.
    if (!std::isfinite(stretch)) stretch = 1.0f;
    current_matrix = f1;
    current_matrix.set_row(2, vec3_scale(f1.row(2), stretch));
    current_matrix.set_row(3, tendon1_current.row(3));

    twist = twist_between(f1.row(1), f2.row(1), f1.row(2));

    end_scale = scale_ratio_of(tendon1_current, tendon2_current) / basis_scale_ratio;
    // A zero ratio or a zero antenna would make every point it reaches infinite.
    if (!std::isfinite(end_scale)) end_scale = 1.0f;

    plus_level = plus_level_;
}

void Muscle_class::set_position_parameter(float t_) { t = t_; }

mat4 Muscle_class::deformation_matrix() { return muscle_deformation(shape(), t); }

muscle_shape Muscle_class::shape() const {
    muscle_shape m;
    m.muscle_basis_inverse = basis_inverse;
    m.muscle_current_frame = current_matrix;
    m.stretch = stretch;
    m.twist = twist;
    m.end_scale = end_scale;
    m.center_bulge = center_bulge;
    return m;
}

// --- building and destroying ------------------------------------------------------

std::unique_ptr<Vask_class> make_deformer(shape_interface* part, stream_interface* stream,
                                          int32_t vask_handle, int32_t flags_word) {
    if (kind_of(flags_word) == deformer_kind::muscle) {
        Muscle_basic_class record;
        record.read_from(stream);
        return std::make_unique<Muscle_class>(record, plus_level_of(part, vask_handle));
    }
    Vask_basic_class record;
    record.read_from(stream);
    return std::make_unique<Line_Sphere_class>(record, plus_level_of(part, vask_handle));
}

bool has_usable_matrices(const Vask_class& d) {
    if (!mat4_invertible(d.basis_matrix) || !mat4_finite(d.basis_inverse) ||
        !mat4_finite(d.current_matrix))
        return false;
    if (const auto* m = dynamic_cast<const Muscle_class*>(&d))
        return mat4_invertible(m->tendon1_basis_inverse) &&
               mat4_invertible(m->tendon2_basis_inverse) && mat4_finite(m->tendon1_current) &&
               mat4_finite(m->tendon2_current) && std::isfinite(m->center_bulge);
    if (const auto* ls = dynamic_cast<const Line_Sphere_class*>(&d))
        return mat4_finite(ls->relative_matrix);
    return true;
}

bool admit_to_pass(const Vask_class& d, shape_interface* part) {
    if (has_usable_matrices(d)) {
        forget_notice(once_notice::unusable_matrix, part);
        return true;
    }
    if (first_notice(once_notice::unusable_matrix, part)) {
        host_interface* host = part->host();
        print_line(host, format_text(tr(host, txt::unusable_matrix), part->name().c_str()));
    }
    return false;
}

// --- frame helpers -------------------------------------------------------------------

mat4 rotation_between(vec3 a, vec3 b) {
    vec3_normalize(a);
    vec3_normalize(b);
    vec3 h = vec3_add(a, b);
    vec3_normalize(h);
    const vec3 v = vec3_cross(a, h);
    const float w = vec3_dot(a, h);
    const float x = v.x, y = v.y, z = v.z;
    return mat4_from_values(1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0,
                            2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0,
                            2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0,
                            0, 0, 0, 1);
}

mat4 straighten_frame(const mat4& g) {
    vec3 a = g.row(0);
    const vec3 c = g.row(2);
    const float len = vec3_normalize(a);
    vec3 b = vec3_cross(c, a);
    vec3_normalize(b);
    b = vec3_scale(b, -len);
    a = vec3_cross(c, b);
    vec3_normalize(a);
    a = vec3_scale(a, len);
    return mat4_from_rows(a, b, c, g.row(3));
}

// --- plus levels -----------------------------------------------------------------------

int32_t plus_level_of(shape_interface* shape, int32_t stop_handle) {
    while (shape) {
        const std::string name = shape->name();
        if (!name.empty() && name.back() == '*') return 0;
        int32_t plus = 0;
        for (auto it = name.rbegin(); it != name.rend() && *it == '+'; ++it) ++plus;
        if (plus > 0) return plus;
        if (shape->shape_handle() == stop_handle) return 0;
        shape = shape->parent();
    }
    return 0;
}

}  // namespace vask
