/*
 * The one-double instance of the lane sine and cosine. scalar_doubles supplies each operation on a
 * plain double with bool masks, so sin_cos and cos_of follow the SSE2 and AVX2 lanes operation for
 * operation.
 */
#include "engine/sincos.h"

#include <cmath>

#include "engine/sincos_lanes.h"

namespace vask {

namespace {

// One lane: plain doubles, masks are bools.
struct scalar_doubles {
    using v = double;
    using m = bool;
    static constexpr int width = 1;
    static v set(double x) { return x; }
    static v add(v a, v b) { return a + b; }
    static v sub(v a, v b) { return a - b; }
    static v mul(v a, v b) { return a * b; }
    static v neg(v a) { return -a; }
    static v abs(v a) { return std::fabs(a); }
    static m eq(v a, v b) { return a == b; }
    // Written as !(a <= b) rather than a > b, so a NaN gives true and takes the library path.
    static m not_le(v a, v b) { return !(a <= b); }
    static m or_(m a, m b) { return a || b; }
    static v select(m c, v a, v b) { return c ? a : b; }
    // Lane 0 maps to bit 1, as the 1 << j test in trig_library_lanes expects.
    static int bits(m c) { return c ? 1 : 0; }
    static v load(const double* p) { return *p; }
    static void store(double* p, v a) { *p = a; }
};

}  // namespace

void sin_cos(double x, double& sin_x, double& cos_x) {
    internal::sin_cos_lanes<scalar_doubles>(x, sin_x, cos_x);
}

double cos_of(double x) { return internal::cos_lanes<scalar_doubles>(x); }

}  // namespace vask
