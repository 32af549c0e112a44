#pragma once
// The per-point maths of a deformation pass over plain structs: every run-time
// deformer is resolved once per pass into a resolved_deformer, and the loops
// over points run over an array of them with no virtual call and no allocation.
//
// Frames: every point p and every deformer matrix here is in the morph frame
// (the local frame of the [TARGET]'s copy child), where the deformers'
// [VASK]-part-local matrices apply unchanged.
//
// Each step is a fixed sequence of float operations (no contraction, see the
// build flags), so a later block-of-points version that performs the same
// operations per lane gives bit-identical results. sqrt is correctly rounded
// in every instruction set; the muscle's sin and cos are the only library
// calls and would stay scalar per lane.

#include <cstdint>

#include "engine/geometry.h"
#include "model/deformers.h"

namespace vask {

struct resolved_deformer {
    // How the reach is measured: from a sphere (min_range exactly -1.0) or
    // from a segment (lines and muscles). Independent of the deformation kind.
    bool is_sphere = true;
    // How the point is carried: by a muscle's matrix for its t, or by the
    // fixed relative matrix of a sphere or line.
    bool is_muscle = false;
    int32_t falloff = 4;
    int32_t plus_level = 0;
    float min_range = 0.0f;
    float max_range = 0.0f;
    float min_range2 = 0.0f;       // min_range², the inside limit of lines and muscles
    float max_range2 = 0.0f;       // max_range², their outer limit
    float strength = 1.0f;         // the plain strength, used for inside points
    float weight_strength = 1.0f;  // the strength already scaled by volume when it scales
    mat4 basis_inverse;            // B⁻¹: morph frame -> basis-local
    vec3 origin;                   // O, row 3 of B
    vec3 axis;                     // Z, row 2 of B
    float basis_w = 1.0f;          // B[3][3]
    mat4 deformation;              // spheres and lines: relative_matrix
    muscle_shape muscle;           // muscles: what shapes the matrix for each t
};

// The weight of d at p: -1 when p is inside, 0 when d does not reach p, else
// positive. A weight too large to represent counts as inside. t receives the
// position parameter along a segment; a sphere leaves it alone.
float deformer_influence(const resolved_deformer& d, vec3 p, int32_t falloff_shift, float& t);

// The fall-off measure: d2 raised to k/2 for n = falloff - shift (see the .cpp).
float falloff_measure(float d2, int32_t n);

// √(P(C)/P(B)) with P the product of the squared lengths of the columns of
// the upper-left 3x3 block: the volume ratio of a scaled sphere or line.
float volume_ratio(const mat4& basis, const mat4& current);

// Turns raw weights (as influence gives them, total summed while no inside
// point was seen) into the weights that move the point; answers the total.
// strength_of(i) gives the plain strength of deformer i.
template <class Strength>
float settle_weights(float* w, int32_t n, float total, bool inside, Strength strength_of);

// Weights (and muscle parameters ts) of all n deformers at p; answers total.
float combine_weights(const resolved_deformer* d, int32_t n, vec3 p, int32_t target_level,
                      int32_t falloff_shift, float* weights, float* ts);

// Σ wᵢ·Dᵢ over the deformers with wᵢ ≠ 0, element [3][3] set to 1.
mat4 blend_weights(const resolved_deformer* d, int32_t n, const float* weights, const float* ts);

// p moved by a blend and total, into to_copy: transform(scale(transform(p, M), 1/total)).
// false when the result is not finite even after a normalised retry; out then
// is untouched.
bool move_point(const resolved_deformer* d, int32_t n, const float* weights, const float* ts,
                vec3 p, float total, const mat4& blend, const mat4& to_copy, vec3& out);

// ---------------------------------------------------------------------------

template <class Strength>
float settle_weights(float* w, int32_t n, float total, bool inside, Strength strength_of) {
    if (!inside && !(total <= 3.4028235e38f) && n > 0) {
        // The sum overflowed: the point sits practically on the deformers whose
        // weights carried it there, so they hold it as if it were inside.
        const float huge = 3.4028235e38f / static_cast<float>(n);
        for (int32_t i = 0; i < n; ++i)
            if (w[i] >= huge) {
                w[i] = -1.0f;
                inside = true;
            }
    }
    if (inside) {
        total = 0.0f;
        for (int32_t i = 0; i < n; ++i) {
            if (w[i] < 0.0f) {
                w[i] = strength_of(i);
                total += w[i];
            } else {
                w[i] = 0.0f;
            }
        }
        return total;
    }
    const float threshold = total * 0.01f;
    for (int32_t i = 0; i < n; ++i) {
        if (w[i] < threshold) {
            total -= w[i];
            w[i] = 0.0f;
        }
    }
    return total;
}

}  // namespace vask
