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
// build flags), so the block-of-points versions (engine/kernel_lanes.h), which
// perform the same operations per lane, give bit-identical results. sqrt and
// division are correctly rounded in every instruction set; the muscle's sin
// and cos are the only library calls and stay scalar per lane.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/geometry.h"
#include "engine/muscle.h"

namespace vask {

// A muscle's deformation for its parameter t, with everything that does not
// depend on t worked out once. muscle_matrix gives the same bits as
// muscle_deformation: the products (B⁻¹·R(t))·F keep their order of
// operations; only products of t-free factors are taken in advance.
struct muscle_plan {
    mat4 basis_inverse;     // A = muscle_basis_inverse
    mat4 frame;             // F = muscle_current_frame
    float a_zero[4][2];     // A[r][2]·0 and A[r][3]·0: the t-free terms of columns 0, 1 of A·R
    float p_fixed[4][2];    // columns 2 and 3 of A·R, which hold no t
    float q_fixed[4][4][2]; // (A·R)[r][2]·F[2][c] and (A·R)[r][3]·F[3][c]
    double one_minus_stretch = 0.0;
    double end_scale_minus_one = 0.0;
    double center_bulge = 0.0;
    float twist = 0.0f;
    float rot_at_0[2];  // (a, b) of R(t) at t = 0 and t = 1, the ends every
    float rot_at_1[2];  // point beyond the muscle takes
    mat4 at_0, at_1;    // the whole matrix at those ends
};
muscle_plan make_muscle_plan(const muscle_shape& m);
// (a, b) = s·(sin θ, cos θ) of R(t), as muscle_deformation rounds them.
void muscle_rotation(const muscle_plan& m, float t, float& a, float& b);
// The rows 0..3, columns 0..3 of (A·R)·F from a and b.
mat4 muscle_matrix_from(const muscle_plan& m, float a, float b);
mat4 muscle_matrix(const muscle_plan& m, float t);

// How a deformer's reach is measured: from a sphere when its min range is
// exactly -1.0 (what every sphere record holds), else from a segment.
inline bool reaches_as_sphere(float min_range) { return min_range == -1.0f; }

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
    muscle_plan plan;              // muscles: the same, worked out for fast use
};

// The weight of d at p: -1 when p is inside, 0 when d does not reach p, else
// positive. A weight too large to represent counts as inside. t receives the
// position parameter along a segment; a sphere leaves it alone.
float deformer_influence(const resolved_deformer& d, vec3 p, int32_t falloff_shift, float& t);

// The fall-off measure: d2 raised to k/2 for n = falloff - shift (see the .cpp).
float falloff_measure(float d2, int32_t n);
// k of the fall-off measure for n = falloff - shift.
int32_t falloff_power(int32_t n);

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

// --- points of one shape in blocks ----------------------------------------------

// How the point loops run: one point at a time, or four (SSE2) or eight (AVX2)
// points per step. Every path gives the same bits.
enum class kernel_path : int32_t { scalar = 0, sse2 = 1, avx2 = 2 };
// Whether this CPU (and this build) can run a path.
bool kernel_path_available(kernel_path path);
// The widest path this CPU can run.
kernel_path fastest_kernel_path();

// What the point loops of one shape need.
struct point_job {
    const resolved_deformer* deformers = nullptr;  // the pass's list, in list order
    int32_t count = 0;
    int32_t target_level = 0;
    int32_t falloff_shift = 0;
    mat4 to_morph_frame = identity_matrix;  // the reference's frame -> morph frame
    mat4 to_copy_frame = identity_matrix;   // morph frame -> the copy's frame
    bool turbo_mode = false;                // move only points inside region
    region_box region{};                    // changed_region, morph frame
};

// Moves the points of one shape through the deformers, a block at a time.
// Built once per shape: it holds the scratch every block reuses, so nothing
// is allocated per point.
class point_deformer {
public:
    // path: the instruction set the loops use; a path the CPU lacks falls back
    // to the fastest one. The caller owns the choice.
    explicit point_deformer(const point_job& job, kernel_path path = fastest_kernel_path());
    // in: count points in the reference's frame. out[j] receives point j moved
    // into the copy's frame and moved[j] is 1, or out[j] is left alone and
    // moved[j] is 0 (outside the region, reached by no deformer, or not
    // representable). Answers how many points moved.
    int32_t run(const vec3* in, vec3* out, uint8_t* moved, int32_t count);
    // The same over spans of one length.
    int32_t run(std::span<const vec3> in, std::span<vec3> out, std::span<uint8_t> moved) {
        return run(in.data(), out.data(), moved.data(), static_cast<int32_t>(in.size()));
    }
    // Turbo mode's test, in two halves so that boxes can be kept from one
    // pass to the next: the bounding box of count points (false when one is
    // not finite), and whether no point of a box lo..hi can lie inside the
    // region. The second is never true outside turbo mode.
    bool bounds(const vec3* in, int32_t count, vec3& lo, vec3& hi) const;
    bool box_outside_region(vec3 lo, vec3 hi) const;

    const point_job& job() const { return job_; }
    kernel_path path() const { return path_; }

private:
    point_job job_;
    std::vector<int32_t> eligible_;  // deformers whose plus level reaches the shape
    std::vector<int32_t> powers_;    // their fall-off powers k
    std::vector<uint8_t> finite_;    // 1: a sphere or line whose matrix is all finite
    std::vector<float> weights_;     // scalar path: one per deformer
    std::vector<float> params_;
    std::vector<float> lanes_;       // block paths: weights and t per eligible deformer and lane
    kernel_path path_;
};

// One point as the scalar path moves it; false when it keeps its place.
bool deform_one_point(const point_job& job, float* weights, float* params, vec3 in, vec3& out);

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
