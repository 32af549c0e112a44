// The point loops eight points at a time with AVX2. Only the functions in
// this file are compiled for AVX2 (the library itself runs on any x86-64);
// they are called only when the CPU reports AVX2 (engine/kernel.cpp).
// Headers are included before the target setting, so nothing shared with
// other files is ever compiled for AVX2. FMA stays off: a fused multiply-add
// would round differently from the other paths.
#include "engine/kernel_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cmath>
#include <numbers>

#pragma GCC push_options
#pragma GCC target("avx2")

#include "engine/kernel_lanes.h"

namespace vask::internal {

namespace {

// Four double lanes, used as avx2_lanes::doubles, so the muscle code makes two passes of four to
// cover one block of eight float lanes.
struct avx2_doubles {
    using v = __m256d;
    using m = __m256d;
    static constexpr int width = 4;
    static v set(double x) { return _mm256_set1_pd(x); }
    static v add(v a, v b) { return _mm256_add_pd(a, b); }
    static v sub(v a, v b) { return _mm256_sub_pd(a, b); }
    static v mul(v a, v b) { return _mm256_mul_pd(a, b); }
    // neg flips only the sign bit and abs clears it, so 0 becomes -0 under neg and NaN stays NaN,
    // as unary minus and fabs do in the scalar path.
    static v neg(v a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static v abs(v a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    static m eq(v a, v b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    // The unordered predicate is true when either side is NaN, which gives the meaning of !(a <=
    // b).
    static m not_le(v a, v b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
    static m or_(m a, m b) { return _mm256_or_pd(a, b); }
    // blendv picks its second operand where the mask's sign bit is set, so the operands are
    // swapped to give a where c holds and b elsewhere.
    static v select(m c, v a, v b) { return _mm256_blendv_pd(b, a, c); }
    // Packs the sign bit of each of the four lanes into bits 0 to 3.
    static int bits(m c) { return _mm256_movemask_pd(c); }
    static v load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, v a) { _mm256_storeu_pd(p, a); }
    // Loads four floats and widens each exactly to double; to_floats narrows four doubles back
    // with round to nearest.
    static v from_floats(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static void to_floats(float* p, v a) { _mm_storeu_ps(p, _mm256_cvtpd_ps(a)); }
};

// Eight float lanes; every comparison answers a mask of all-ones or all-zero lanes held in a float
// register, which select, and_, or_ and bits consume.
struct avx2_lanes {
    using doubles = avx2_doubles;
    using f = __m256;
    static constexpr int width = 8;
    static f load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, f v) { _mm256_storeu_ps(p, v); }
    static f set(float x) { return _mm256_set1_ps(x); }
    static f zero() { return _mm256_setzero_ps(); }
    static f add(f a, f b) { return _mm256_add_ps(a, b); }
    static f sub(f a, f b) { return _mm256_sub_ps(a, b); }
    static f mul(f a, f b) { return _mm256_mul_ps(a, b); }
    static f div(f a, f b) { return _mm256_div_ps(a, b); }
    static f sqrt(f a) { return _mm256_sqrt_ps(a); }
    static f min(f a, f b) { return _mm256_min_ps(a, b); }
    static f max(f a, f b) { return _mm256_max_ps(a, b); }
    static f neg(f a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static f abs(f a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    static f lt(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static f le(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static f gt(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static f ge(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static f eq(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    // NEQ_UQ and NGT_UQ are true on NaN, as a != b and !(a > b) are in C.
    static f ne(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static f not_gt(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_NGT_UQ); }
    static f not_le(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_NLE_UQ); }
    static f unordered(f a, f b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
    static f and_(f a, f b) { return _mm256_and_ps(a, b); }
    static f or_(f a, f b) { return _mm256_or_ps(a, b); }
    // The intrinsic computes (not first) and second, hence the swapped operands.
    static f andnot(f a, f b) { return _mm256_andnot_ps(b, a); }  // a and not b
    static f select(f m, f a, f b) { return _mm256_blendv_ps(b, a, m); }
    static int bits(f m) { return _mm256_movemask_ps(m); }
};

}  // namespace

// Eight points per step; whatever needs the scalar rescues is handed on inside run_points.
int32_t run_points_avx2(const lanes_context& c, const vec3* in, vec3* out, uint8_t* moved,
                        int32_t count) {
    return run_points<avx2_lanes>(c, in, out, moved, count);
}

bool bounds_avx2(const vec3* in, int32_t count, vec3& lo, vec3& hi) {
    return lanes_bounds<avx2_lanes>(in, count, lo, hi);
}

// Only whole groups of four are done: for n = 10 the loop runs at i = 0 and 4, and elements 8 and
// 9 are left untouched. cos_only comes from cos_lanes, separately from the cosine of
// sin_cos_lanes.
void sin_cos_avx2(const double* x, double* sin_x, double* cos_x, double* cos_only, int32_t n) {
    using D = avx2_doubles;
    for (int32_t i = 0; i + D::width <= n; i += D::width) {
        D::v s, c;
        sin_cos_lanes<D>(D::load(x + i), s, c);
        D::store(sin_x + i, s);
        D::store(cos_x + i, c);
        D::store(cos_only + i, cos_lanes<D>(D::load(x + i)));
    }
}

}  // namespace vask::internal

#pragma GCC pop_options

namespace vask::internal {

// Compiled after pop_options, so it runs on any x86-64; the init call fills the CPU data that
// __builtin_cpu_supports reads.
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace vask::internal

#else

namespace vask::internal {
// Not reached: kernel_path_available answers false without x86.
bool cpu_has_avx2() { return false; }
// Stubs answer no moved points and no box.
int32_t run_points_avx2(const lanes_context&, const vec3*, vec3*, uint8_t*, int32_t) { return 0; }
bool bounds_avx2(const vec3*, int32_t, vec3&, vec3&) { return false; }
void sin_cos_avx2(const double*, double*, double*, double*, int32_t) {}
}  // namespace vask::internal

#endif
