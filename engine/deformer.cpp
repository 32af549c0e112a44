/*
 * Turns plain sphere, line or muscle values into the resolved_deformer the point loops read. A
 * shared helper fills the reach and falloff fields. A sphere or line then adds its inverse basis
 * and a deformation matrix. A muscle instead takes its tendons' basis inverse and a muscle_plan.
 */
#include "engine/deformer.h"

namespace vask {

namespace {

void resolve_reach(resolved_deformer& r, const mat4& basis, float min_range, float max_range,
                   float strength, int32_t falloff, int32_t plus_level) {
    r.is_sphere = reaches_as_sphere(min_range);
    r.falloff = falloff;
    r.plus_level = plus_level;
    r.min_range = min_range;
    r.max_range = max_range;
    // Squared ranges let the point loops compare squared distances without taking a root.
    r.min_range2 = min_range * min_range;
    r.max_range2 = max_range * max_range;
    r.strength = strength;
    r.weight_strength = strength;
    r.origin = basis.row(3);
    r.axis = basis.row(2);
    r.basis_w = basis.at(3, 3);
}

}  // namespace

resolved_deformer resolve_sphere_or_line(const sphere_line_values& v) {
    resolved_deformer r;
    resolve_reach(r, v.basis, v.min_range, v.max_range, v.strength, v.falloff, v.plus_level);
    // Only the weight strength scales with volume; strength keeps the raw value.
    if (v.scale_strength) r.weight_strength = v.strength * volume_ratio(v.basis, v.current);
    r.basis_inverse = mat4_inverse(v.basis);
    r.deformation = mat4_mul(r.basis_inverse, v.current);
    return r;
}

resolved_deformer resolve_muscle(const muscle_values& v) {
    resolved_deformer r;
    const muscle_tendons& m = v.tendons;
    resolve_reach(r, m.muscle_basis, v.min_range, v.max_range, v.strength, v.falloff,
                  v.plus_level);
    r.basis_inverse = m.muscle_basis_inverse;
    r.is_muscle = true;
    r.muscle = muscle_shape_of(m);
    r.plan = make_muscle_plan(r.muscle);
    return r;
}

}  // namespace vask
