// The point loops four points at a time with SSE2, which every x86-64 CPU has.
#include "engine/kernel_paths.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cmath>
#include <numbers>

#include "engine/kernel_lanes.h"

namespace vask::internal {

namespace {

// Two doubles per register, used by sincos_lanes.h and by kernel_lanes.h. A mask is the same
// register type, with all bits set in each lane where the comparison held.
struct sse2_doubles {
    using v = __m128d;
    using m = __m128d;
    static constexpr int width = 2;
    static v set(double x) { return _mm_set1_pd(x); }
    static v add(v a, v b) { return _mm_add_pd(a, b); }
    static v sub(v a, v b) { return _mm_sub_pd(a, b); }
    static v mul(v a, v b) { return _mm_mul_pd(a, b); }
    // XOR with -0.0 flips only the sign bit, so zeros, infinities and NaNs keep every other bit.
    // abs on the next line clears that same bit with andnot.
    static v neg(v a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static v abs(v a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
    static m eq(v a, v b) { return _mm_cmpeq_pd(a, b); }
    // The comparison is true on unordered lanes, so a NaN lane comes out true. sincos_lanes.h
    // relies on this to send NaN to the library functions.
    static m not_le(v a, v b) { return _mm_cmpnle_pd(a, b); }
    static m or_(m a, m b) { return _mm_or_pd(a, b); }
    // A bitwise blend: lanes where c is all ones take a, the others take b. It needs masks from
    // the comparisons, not arbitrary bit patterns.
    static v select(m c, v a, v b) { return _mm_or_pd(_mm_and_pd(c, a), _mm_andnot_pd(c, b)); }
    // movemask reads each lane's sign bit, so lane j sets bit j. This matches the 1 << j test in
    // trig_library_lanes.
    static int bits(m c) { return _mm_movemask_pd(c); }
    static v load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, v a) { _mm_storeu_pd(p, a); }
    // Loads 64 bits, exactly the two floats p[0] and p[1], and widens them to two doubles. Nothing
    // beyond p[1] is read.
    static v from_floats(const float* p) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    // Narrows both doubles to floats under the current rounding mode and stores only the low 64
    // bits. So p[0] and p[1] are written and p[2] onward is untouched.
    static void to_floats(float* p, v a) {
        _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(a));
    }
};

// Four float lanes per register. The double maths goes through sse2_doubles two lanes at a time.
struct sse2_lanes {
    using doubles = sse2_doubles;
    using f = __m128;
    static constexpr int width = 4;
    static f load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, f v) { _mm_storeu_ps(p, v); }
    static f set(float x) { return _mm_set1_ps(x); }
    static f zero() { return _mm_setzero_ps(); }
    static f add(f a, f b) { return _mm_add_ps(a, b); }
    static f sub(f a, f b) { return _mm_sub_ps(a, b); }
    static f mul(f a, f b) { return _mm_mul_ps(a, b); }
    static f div(f a, f b) { return _mm_div_ps(a, b); }
    static f sqrt(f a) { return _mm_sqrt_ps(a); }
    static f min(f a, f b) { return _mm_min_ps(a, b); }
    static f max(f a, f b) { return _mm_max_ps(a, b); }
    static f neg(f a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static f abs(f a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static f lt(f a, f b) { return _mm_cmplt_ps(a, b); }
    static f le(f a, f b) { return _mm_cmple_ps(a, b); }
    static f gt(f a, f b) { return _mm_cmpgt_ps(a, b); }
    static f ge(f a, f b) { return _mm_cmpge_ps(a, b); }
    static f eq(f a, f b) { return _mm_cmpeq_ps(a, b); }
    static f ne(f a, f b) { return _mm_cmpneq_ps(a, b); }
    // Unlike le, which is false on NaN, this is true whenever a > b fails, including when either
    // lane is NaN.
    static f not_gt(f a, f b) { return _mm_cmpngt_ps(a, b); }
    static f not_le(f a, f b) { return _mm_cmpnle_ps(a, b); }
    static f unordered(f a, f b) { return _mm_cmpunord_ps(a, b); }
    static f and_(f a, f b) { return _mm_and_ps(a, b); }
    static f or_(f a, f b) { return _mm_or_ps(a, b); }
    // The operands are swapped relative to the intrinsic, which computes ~first & second. So this
    // gives a & ~b.
    static f andnot(f a, f b) { return _mm_andnot_ps(b, a); }  // a and not b
    static f select(f m, f a, f b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
    static int bits(f m) { return _mm_movemask_ps(m); }
};

}  // namespace

// Both this and bounds_sse2 only instantiate the shared templates of kernel_lanes.h with
// sse2_lanes and return their results unchanged.
int32_t run_points_sse2(const lanes_context& c, const vec3* in, vec3* out, uint8_t* moved,
                        int32_t count) {
    return run_points<sse2_lanes>(c, in, out, moved, count);
}

bool bounds_sse2(const vec3* in, int32_t count, vec3& lo, vec3& hi) {
    return lanes_bounds<sse2_lanes>(in, count, lo, hi);
}

void sin_cos_sse2(const double* x, double* sin_x, double* cos_x, double* cos_only, int32_t n) {
    using D = sse2_doubles;
    // Steps by whole pairs. With n a multiple of 4, every element is covered: n = 8 runs i = 0, 2,
    // 4, 6.
    for (int32_t i = 0; i + D::width <= n; i += D::width) {
        D::v s, c;
        sin_cos_lanes<D>(D::load(x + i), s, c);
        D::store(sin_x + i, s);
        D::store(cos_x + i, c);
        // The cosine is computed again from x by cos_lanes, so a test can compare its bits with
        // those of the sine-and-cosine form.
        D::store(cos_only + i, cos_lanes<D>(D::load(x + i)));
    }
}

}  // namespace vask::internal

#else

namespace vask::internal {
// Not reached: kernel_path_available answers false without x86.
int32_t run_points_sse2(const lanes_context&, const vec3*, vec3*, uint8_t*, int32_t) { return 0; }
bool bounds_sse2(const vec3*, int32_t, vec3&, vec3&) { return false; }
void sin_cos_sse2(const double*, double*, double*, double*, int32_t) {}
}  // namespace vask::internal

#endif
