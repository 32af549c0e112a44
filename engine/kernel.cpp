/*
 * Weighs and moves points by resolved deformers, and builds the muscle matrices they need. A point
 * in the morph frame gets a weight from each eligible deformer by distance and falloff, with a
 * negative weight meaning inside. The deformers' matrices are summed with those weights, and the
 * moved point is divided by the total. muscle_plan caches the parts of a muscle matrix that do not
 * depend on t. point_deformer runs blocks of points on a scalar, SSE2 or AVX2 path.
 */
#include "engine/kernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/kernel_paths.h"

namespace vask {

namespace {

inline float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// A sphere or line has one fixed matrix. A muscle's matrix is built for t into scratch, so the
// reference holds only until scratch is reused.
inline const mat4& matrix_for(const resolved_deformer& d, float t, mat4& scratch) {
    if (!d.is_muscle) return d.deformation;
    scratch = muscle_matrix(d.plan, t);
    return scratch;
}

// R(t)'s (a, b) exactly as muscle_deformation forms them, in double.
void rotation_of(const muscle_plan& m, float t, float& a, float& b) {
    // ((1 - cos)·(1 - stretch))·bulge is ±0 whatever the cosine when one
    // factor is 0 and the other finite, and 1 + ±0 is 1: the cosine is then
    // not needed.
    const bool flat = (m.one_minus_stretch == 0.0 && std::isfinite(m.center_bulge)) ||
                      (m.center_bulge == 0.0 && std::isfinite(m.one_minus_stretch));
    const double bulge =
        flat ? 0.0
             : (1.0 - std::cos(2.0 * std::numbers::pi * t)) * m.one_minus_stretch * m.center_bulge;
    // s is 1, plus a bulge that peaks at t = 0.5 where 1 - cos is 2, plus a ramp that makes s
    // equal end_scale at t = 1.
    const double s = 1.0 + bulge + static_cast<double>(t) * m.end_scale_minus_one;
    const double theta = static_cast<double>(t * m.twist);
    // sin(±0) is ±0 and cos(±0) is 1, exactly.
    const double sn = theta == 0.0 ? theta : std::sin(theta);
    const double cs = theta == 0.0 ? 1.0 : std::cos(theta);
    // a = s·sin and b = s·cos: a rotation by theta in the x-y plane scaled by s, each rounded once
    // to float.
    a = static_cast<float>(s * sn);
    b = static_cast<float>(s * cs);
}

}  // namespace

muscle_plan make_muscle_plan(const muscle_shape& shape) {
    muscle_plan m;
    // Caches what does not change with t, plus the full matrices at t = 0 and t = 1, which the
    // segment clamp in deformer_influence gives every point past either end.
    m.basis_inverse = shape.muscle_basis_inverse;
    m.frame = shape.muscle_current_frame;
    m.one_minus_stretch = 1.0 - shape.stretch;
    m.end_scale_minus_one = static_cast<double>(shape.end_scale) - 1.0;
    m.center_bulge = shape.center_bulge;
    m.twist = shape.twist;
    const mat4& a = m.basis_inverse;
    // Columns 2 and 3 of R(t) hold no t: those of A·R are fixed.
    const mat4 p = mat4_mul(a, identity_matrix);
    for (int r = 0; r < 4; ++r) {
        // Multiplying by 0.0f keeps what R's zero entries add in a full product: 0 for finite
        // entries, NaN for infinite or NaN ones.
        m.a_zero[r][0] = a.at(r, 2) * 0.0f;
        m.a_zero[r][1] = a.at(r, 3) * 0.0f;
        m.p_fixed[r][0] = p.at(r, 2);
        m.p_fixed[r][1] = p.at(r, 3);
        for (int c = 0; c < 4; ++c) {
            // Columns 2 and 3 of A·R are p's, so their products with frame rows 2 and 3 are taken
            // once per output element.
            m.q_fixed[r][c][0] = p.at(r, 2) * m.frame.at(2, c);
            m.q_fixed[r][c][1] = p.at(r, 3) * m.frame.at(3, c);
        }
    }
    rotation_of(m, 0.0f, m.rot_at_0[0], m.rot_at_0[1]);
    rotation_of(m, 1.0f, m.rot_at_1[0], m.rot_at_1[1]);
    m.at_0 = muscle_matrix_from(m, m.rot_at_0[0], m.rot_at_0[1]);
    m.at_1 = muscle_matrix_from(m, m.rot_at_1[0], m.rot_at_1[1]);
    return m;
}

void muscle_rotation(const muscle_plan& m, float t, float& a, float& b) {
    if (t == 0.0f) {
        a = m.rot_at_0[0];
        b = m.rot_at_0[1];
    } else if (t == 1.0f) {
        a = m.rot_at_1[0];
        b = m.rot_at_1[1];
    } else {
        rotation_of(m, t, a, b);
    }
}

mat4 muscle_matrix_from(const muscle_plan& m, float a, float b) {
    // mat4_mul sums from 0.0f in k order; the products with the t-free
    // entries of R and of A·R are the ones taken in advance.
    const mat4& A = m.basis_inverse;
    const mat4& F = m.frame;
    // R's column 0 is (b, -a, 0, 0) and column 1 is (a, b, 0, 0). p0 and p1 are columns 0 and 1 of
    // A·R, summed in mat4_mul's k order.
    const float na = -a;
    mat4 q;
    for (int r = 0; r < 4; ++r) {
        const float p0 = 0.0f + A.at(r, 0) * b + A.at(r, 1) * na + m.a_zero[r][0] + m.a_zero[r][1];
        const float p1 = 0.0f + A.at(r, 0) * a + A.at(r, 1) * b + m.a_zero[r][0] + m.a_zero[r][1];
        for (int c = 0; c < 4; ++c)
            q.at(r, c) = 0.0f + p0 * F.at(0, c) + p1 * F.at(1, c) + m.q_fixed[r][c][0] +
                         m.q_fixed[r][c][1];
    }
    return q;
}

mat4 muscle_matrix(const muscle_plan& m, float t) {
    if (t == 0.0f) return m.at_0;
    if (t == 1.0f) return m.at_1;
    float a, b;
    rotation_of(m, t, a, b);
    return muscle_matrix_from(m, a, b);
}

int32_t falloff_power(int32_t n) {
    // Out-of-range values give 2, -2..1 give 1 and 8..11 give 8. Example: falloff 1 with a shift
    // of 3 gives -2, hence 1.
    if (n < -2 || n > 11) return 2;
    if (n <= 1) return 1;
    if (n >= 8) return 8;
    return n;
}

float falloff_measure(float d2, int32_t n) {
    // Distance to the chosen power, from the squared distance d2. Example: d2 = 4 with power 3
    // gives 4·2 = 8, which is 2 cubed.
    switch (falloff_power(n)) {
        case 1: return std::sqrt(d2);
        case 3: return d2 * std::sqrt(d2);
        case 4: return d2 * d2;
        case 5: return std::sqrt(d2) * d2 * d2;
        case 6: return d2 * d2 * d2;
        case 7: return std::sqrt(d2) * d2 * d2 * d2;
        case 8: return (d2 * d2) * (d2 * d2);
        default: return d2;
    }
}

float volume_ratio(const mat4& basis, const mat4& current) {
    // Product of the squared lengths of the upper 3x3's three columns.
    auto p = [](const mat4& m) {
        float product = 1.0f;
        for (int j = 0; j < 3; ++j) {
            const float c = m.at(0, j) * m.at(0, j) + m.at(1, j) * m.at(1, j) +
                            m.at(2, j) * m.at(2, j);
            product = product * c;
        }
        return product;
    };
    // Example: current with every axis doubled makes each square 4 times larger and the product 64
    // times larger, so the ratio is 8.
    return std::sqrt(p(current) / p(basis));
}

float deformer_influence(const resolved_deformer& d, vec3 p, int32_t falloff_shift, float& t) {
    const vec3 q = transform_point(p, d.basis_inverse);
    float d2;
    if (d.is_sphere) {
        const float l = std::sqrt(dot(q, q));
        // A length of 1 or less, or NaN, is inside; -1 tells combine_weights so.
        if (!(l > 1.0f)) return -1.0f;
        if (d.max_range > 1.0f && l > d.max_range) return 0.0f;
        const vec3 dp = sub(p, d.origin);
        // Squared distance from the centre scaled by (l - 1)/l, which is 0 on the surface.
        // Example: l = 3 and |p - origin|² = 9 give d2 = 6.
        d2 = dot(dp, dp) * (l - 1.0f) / l;
    } else {
        const float z = q.z;
        vec3 nearest;
        // z at or below 0, or NaN, clamps to the start and z at 1 or more to the end. t records
        // where the nearest point lies; the sphere branch leaves t unchanged.
        if (!(z > 0.0f)) {
            nearest = d.origin;
            t = 0.0f;
        } else if (z >= 1.0f) {
            nearest = {d.origin.x + d.axis.x, d.origin.y + d.axis.y, d.origin.z + d.axis.z};
            t = 1.0f;
        } else {
            nearest = {d.origin.x + z * d.axis.x, d.origin.y + z * d.axis.y,
                       d.origin.z + z * d.axis.z};
            if (d.basis_w != 1.0f) {
                nearest.x /= d.basis_w;
                nearest.y /= d.basis_w;
                nearest.z /= d.basis_w;
            }
            t = z;
        }
        const vec3 dn = sub(p, nearest);
        d2 = dot(dn, dn);
        // Within min_range, or at a NaN distance, the point is inside the line.
        if (!(d2 > d.min_range2)) return -1.0f;
        if (d.max_range > 0.0f && d2 > d.max_range2) return 0.0f;
    }
    const float m = falloff_measure(d2, d.falloff - falloff_shift);
    const float w = d.weight_strength / m;
    // A measure that underflowed (a point practically on the deformer) gives
    // no representable weight: the deformer holds the point as inside.
    if (std::isinf(w)) return -1.0f;
    if (std::isnan(w)) return 0.0f;
    return w;
}

float combine_weights(const resolved_deformer* d, int32_t n, vec3 p, int32_t target_level,
                      int32_t falloff_shift, float* weights, float* ts) {
    // Weights go to weights[i] and each deformer's t to ts[i]. A deformer above the target plus
    // level gets weight 0.
    float total = 0.0f;
    bool inside = false;
    for (int32_t i = 0; i < n; ++i) {
        float w = 0.0f;
        if (d[i].plus_level <= target_level) w = deformer_influence(d[i], p, falloff_shift, ts[i]);
        weights[i] = w;
        // After any inside report, later weights are still stored but no longer added to total.
        if (w < 0.0f)
            inside = true;
        else if (!inside)
            total += w;
    }
    return settle_weights(weights, n, total, inside, [d](int32_t i) { return d[i].strength; });
}

mat4 blend_weights(const resolved_deformer* d, int32_t n, const float* weights, const float* ts) {
    mat4 acc = zero_matrix;
    mat4 scratch;
    for (int32_t i = 0; i < n; ++i) {
        const float w = weights[i];
        // Zero weights are skipped, so a non-finite matrix with no weight cannot turn the sum into
        // NaN.
        if (w == 0.0f) continue;
        const mat4& m = matrix_for(d[i], ts[i], scratch);
        for (int j = 0; j < 16; ++j) acc.m[j] += m.m[j] * w;
    }
    // Weights are not divided out here. m[15] = 1 makes transform_point skip its divide, and
    // move_point scales by 1/total.
    acc.m[15] = 1.0f;
    return acc;
}

bool move_point(const resolved_deformer* d, int32_t n, const float* weights, const float* ts,
                vec3 p, float total, const mat4& blend, const mat4& to_copy, vec3& out) {
    const float r = 1.0f / total;
    vec3 x = transform_point(p, blend);
    // Example: weights 1 and 3 sum to M1 + 3·M2, and scaling by 1/4 gives the weighted mean of the
    // two moved points.
    x = {r * x.x, r * x.y, r * x.z};
    vec3 y = transform_point(x, to_copy);
    if (vec3_finite(y)) {
        out = y;
        return true;
    }
    // Very large weights can overflow the plain sum; the same blend with the
    // weights divided by the total first stays in range.
    mat4 acc = zero_matrix;
    mat4 scratch;
    for (int32_t i = 0; i < n; ++i) {
        if (weights[i] == 0.0f) continue;
        const float w = weights[i] * r;
        const mat4& m = matrix_for(d[i], ts[i], scratch);
        for (int j = 0; j < 16; ++j) acc.m[j] += m.m[j] * w;
    }
    acc.m[15] = 1.0f;
    y = transform_point(transform_point(p, acc), to_copy);
    if (!vec3_finite(y)) return false;
    out = y;
    return true;
}

// --- points of one shape in blocks ----------------------------------------------

namespace {

inline bool outside_region(const point_job& job, vec3 p) { return !job.region.contains(p); }

}  // namespace

bool internal::bounds_scalar(const vec3* in, int32_t count, vec3& lo, vec3& hi) {
    // Empty input would return true with lo at +inf and hi at -inf; bounds() rejects count <= 0
    // first.
    constexpr float inf = __builtin_inff();
    vec3 l{inf, inf, inf}, h{-inf, -inf, -inf};
    for (int32_t j = 0; j < count; ++j) {
        const vec3 v = in[j];
        if (!vec3_finite(v)) return false;
        l = {std::min(l.x, v.x), std::min(l.y, v.y), std::min(l.z, v.z)};
        h = {std::max(h.x, v.x), std::max(h.y, v.y), std::max(h.z, v.z)};
    }
    lo = l;
    hi = h;
    return true;
}

bool kernel_path_available(kernel_path path) {
    switch (path) {
        case kernel_path::scalar: return true;
        case kernel_path::sse2: return internal::sse2_built;
        case kernel_path::avx2: return internal::avx2_built && internal::cpu_has_avx2();
    }
    return false;
}

kernel_path fastest_kernel_path() {
    if (kernel_path_available(kernel_path::avx2)) return kernel_path::avx2;
    if (kernel_path_available(kernel_path::sse2)) return kernel_path::sse2;
    return kernel_path::scalar;
}

bool deform_one_point(const point_job& job, float* weights, float* params, vec3 in, vec3& out) {
    // false leaves out unwritten: the point is outside the turbo region, has no weight, or moves
    // to a non-finite place.
    const vec3 p = transform_point(in, job.to_morph_frame);
    if (job.turbo_mode && outside_region(job, p)) return false;
    const float total = combine_weights(job.deformers, job.count, p, job.target_level,
                                        job.falloff_shift, weights, params);
    if (total == 0.0f) return false;
    const mat4 m = blend_weights(job.deformers, job.count, weights, params);
    return move_point(job.deformers, job.count, weights, params, p, total, m, job.to_copy_frame,
                      out);
}

point_deformer::point_deformer(const point_job& job, kernel_path path)
    : job_(job),
      weights_(static_cast<size_t>(job.count), 0.0f),
      params_(static_cast<size_t>(job.count), 0.0f),
      path_(kernel_path_available(path) ? path : fastest_kernel_path()) {
    // A deformer whose plus level is above the shape's gives every point a
    // weight of 0: the block paths leave it out altogether.
    for (int32_t i = 0; i < job.count; ++i) {
        if (job.deformers[i].plus_level > job.target_level) continue;
        eligible_.push_back(i);
        powers_.push_back(falloff_power(job.deformers[i].falloff - job.falloff_shift));
        const resolved_deformer& d = job.deformers[i];
        // Muscles are marked 0, since their matrices depend on t and no fixed matrix can be
        // checked.
        bool finite_matrix = !d.is_muscle;
        for (int k = 0; k < 16 && finite_matrix; ++k)
            finite_matrix = std::isfinite(d.deformation.m[k]);
        finite_.push_back(finite_matrix ? 1 : 0);
    }
    if (path_ != kernel_path::scalar)
        lanes_.assign(2 * eligible_.size() * internal::max_lanes, 0.0f);
}

// Returns how many points moved; moved[j] is 1 or 0 for each point.
int32_t point_deformer::run(const vec3* in, vec3* out, uint8_t* moved, int32_t count) {
    if (path_ != kernel_path::scalar) {
        const internal::lanes_context c{&job_,
                                        eligible_.data(),
                                        powers_.data(),
                                        finite_.data(),
                                        static_cast<int32_t>(eligible_.size()),
                                        lanes_.data(),
                                        weights_.data(),
                                        params_.data()};
        if (path_ == kernel_path::avx2) return internal::run_points_avx2(c, in, out, moved, count);
        return internal::run_points_sse2(c, in, out, moved, count);
    }
    int32_t n = 0;
    for (int32_t j = 0; j < count; ++j) {
        moved[j] = deform_one_point(job_, weights_.data(), params_.data(), in[j], out[j]) ? 1 : 0;
        n += moved[j];
    }
    return n;
}

bool point_deformer::bounds(const vec3* in, int32_t count, vec3& lo, vec3& hi) const {
    if (count <= 0) return false;
    return path_ == kernel_path::avx2   ? internal::bounds_avx2(in, count, lo, hi)
           : path_ == kernel_path::sse2 ? internal::bounds_sse2(in, count, lo, hi)
                                        : internal::bounds_scalar(in, count, lo, hi);
}

bool point_deformer::box_outside_region(vec3 lo, vec3 hi) const {
    const mat4& m = job_.to_morph_frame;
    // Only with turbo mode on and no divide by m[15] do the products below bound the transformed
    // coordinates.
    if (!job_.turbo_mode || m.m[15] != 1.0f) return false;
    // Rounding is monotonic, so the same products and sums taken over the
    // ends of each interval bound every point's transformed coordinate.
    // A bound that comes out NaN fails every test below: the block is kept.
    const float rmin[3] = {job_.region.min.x, job_.region.min.y, job_.region.min.z};
    const float rmax[3] = {job_.region.max.x, job_.region.max.y, job_.region.max.z};
    for (int c = 0; c < 3; ++c) {
        const float x0 = lo.x * m.m[c], x1 = hi.x * m.m[c];
        const float y0 = lo.y * m.m[4 + c], y1 = hi.y * m.m[4 + c];
        const float z0 = lo.z * m.m[8 + c], z1 = hi.z * m.m[8 + c];
        const float low = std::min(x0, x1) + std::min(y0, y1) + std::min(z0, z1) + m.m[12 + c];
        const float high = std::max(x0, x1) + std::max(y0, y1) + std::max(z0, z1) + m.m[12 + c];
        // The box is outside when its whole range on one axis misses the region. Example: x in [1,
        // 2] times -3 gives -3 and -6, so low takes -6 and high takes -3.
        if (high < rmin[c] || low > rmax[c]) return true;
    }
    return false;
}

}  // namespace vask
