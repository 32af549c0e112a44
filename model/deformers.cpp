/*
 * Builds the run-time deformers of a pass from their stored records and prepares them for the
 * point loops. make_deformer reads one record from an open stream and builds a Line_Sphere_class
 * or a Muscle_class, with a plus level taken from shape names. admit_to_pass screens out a
 * deformer whose matrices cannot move points and prints a one-time notice for its part.
 * resolve_deformers turns the pass's list into resolved_deformer values. Spheres and lines work
 * out their inverse and relative matrix once, at build time; a muscle works out its current frame
 * from its tendons at build time, then deforms at the parameter t set before each
 * deformation_matrix call.
 */
#include "model/deformers.h"

#include <cmath>
#include <string>

#include "engine/deformer.h"
#include "plugin/shared_state.h"
#include "ui/texts.h"

namespace vask {


// --- base -----------------------------------------------------------------------

void Vask_class::set_position_parameter(float) {}
// Muscles do not override this, so only a sphere or line whose record sets scale_strength scales
// strength.
bool Vask_class::scales_strength() const { return false; }

// --- spheres and lines ----------------------------------------------------------

Line_Sphere_class::Line_Sphere_class(const Vask_basic_class& r, int32_t plus_level_) {
    take_header(r);
    basis_matrix = r.basis_matrix;
    current_matrix = r.current_matrix;
    scale_strength = r.scale_strength;
    // The inverse is computed here, not read from the record; a singular basis is not caught here
    // but by has_usable_matrices, which keeps such a deformer out of a pass.
    basis_inverse = mat4_inverse(basis_matrix);
    // Worked out once, so deformation_matrix and deformation_element only read it back.
    relative_matrix = mat4_mul(basis_inverse, current_matrix);
    plus_level = plus_level_;
}

bool Line_Sphere_class::scales_strength() const { return scale_strength; }
mat4 Line_Sphere_class::deformation_matrix() { return relative_matrix; }
// Reads one element without copying the whole matrix.
float Line_Sphere_class::deformation_element(int row, int col) const {
    return relative_matrix.at(row, col);
}

// --- muscles ----------------------------------------------------------------------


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

    // Current frame, stretch, twist and end scale are not read from the record; they are
    // recomputed from the record's tendon matrices each time a muscle is built.
    const muscle_shape now = muscle_shape_of(tendons());
    current_matrix = now.muscle_current_frame;
    stretch = now.stretch;
    twist = now.twist;
    end_scale = now.end_scale;
    plus_level = plus_level_;
}

// The base version ignores t, so calling this on a sphere or line has no effect.
void Muscle_class::set_position_parameter(float t_) { t = t_; }

// Uses the t from the last set_position_parameter call, or 0 when none was made.
mat4 Muscle_class::deformation_matrix() { return muscle_deformation(shape(), t); }

muscle_tendons Muscle_class::tendons() const {
    return {basis_matrix,    basis_inverse,         tendon1_current, tendon1_basis_inverse,
            tendon2_current, tendon2_basis_inverse, center_bulge,    basis_scale_ratio};
}

// basis_scale_ratio is not part of the shape; it enters only through tendons().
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
    // The caller has already read the flags word, so the stream is positioned at the rest of the
    // record; any kind other than muscle is read as a Vask_basic_class.
    if (kind_of(flags_word) == deformer_kind::muscle) {
        Muscle_basic_class record;
        record.read_from(stream);
        return std::make_unique<Muscle_class>(record, plus_level_of(part, vask_handle));
    }
    Vask_basic_class record;
    record.read_from(stream);
    return std::make_unique<Line_Sphere_class>(record, plus_level_of(part, vask_handle));
}

// The shared checks come first; the casts then add the checks of each subclass, and any other
// subclass passes on the shared checks alone.
bool has_usable_matrices(const Vask_class& d) {
    if (!mat4_invertible(d.basis_matrix) || !mat4_finite(d.basis_inverse) ||
        !mat4_finite(d.current_matrix))
        return false;
    // A muscle's tendon inverses must be invertible, not only finite.
    if (const auto* m = dynamic_cast<const Muscle_class*>(&d))
        return mat4_invertible(m->tendon1_basis_inverse) &&
               mat4_invertible(m->tendon2_basis_inverse) && mat4_finite(m->tendon1_current) &&
               mat4_finite(m->tendon2_current) && std::isfinite(m->center_bulge);
    if (const auto* ls = dynamic_cast<const Line_Sphere_class*>(&d))
        return mat4_finite(ls->relative_matrix);
    return true;
}

bool admit_to_pass(const Vask_class& d, shape_interface* part) {
    // On success the part's unusable_matrix notice is forgotten; on failure first_notice decides
    // whether the line is printed.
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

// --- resolved for the point loops -------------------------------------------------

resolved_deformer resolve_deformer(const Vask_class& d) {
    // Muscles resolve from their tendon set; every other deformer resolves from its basis and
    // current matrices.
    if (const auto* m = dynamic_cast<const Muscle_class*>(&d)) {
        return resolve_muscle({.tendons = m->tendons(),
                               .max_range = d.max_range,
                               .min_range = d.min_range,
                               .strength = d.strength,
                               .falloff = d.falloff,
                               .plus_level = d.plus_level});
    }
    return resolve_sphere_or_line({.basis = d.basis_matrix,
                                   .current = d.current_matrix,
                                   .max_range = d.max_range,
                                   .min_range = d.min_range,
                                   .strength = d.strength,
                                   .falloff = d.falloff,
                                   .scale_strength = d.scales_strength(),
                                   .plus_level = d.plus_level});
}

std::vector<resolved_deformer> resolve_deformers(const deformer_list& list) {
    std::vector<resolved_deformer> out;
    out.reserve(list.size());
    // Output index i belongs to list entry i.
    for (const auto& d : list) out.push_back(resolve_deformer(*d));
    return out;
}

// --- plus levels -----------------------------------------------------------------------

int32_t plus_level_of(shape_interface* shape, int32_t stop_handle) {
    // The first name ending in '*' or '+' decides. For example, a part "Bone" under "Leg++" gives
    // 2, while "Leg+*" gives 0. The shape whose handle is stop_handle still has its own name
    // checked before the walk stops, and a null parent also ends it with 0.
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
