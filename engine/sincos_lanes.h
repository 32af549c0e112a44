#pragma once
// Sine and cosine in double over lanes: one algorithm for every instruction
// set. Each function is a template over a lane type D (one double, two SSE2
// or four AVX2 lanes) that supplies set, add, sub, mul, neg, abs, eq, or_,
// not_le (true on NaN), select, bits, load and store of doubles. Every lane
// performs the same double operations in the same order as the scalar
// instance, so every path gives the same bits (no FMA: see the build flags).
//
// Method: k = x·2/π rounded to an integer, r = x - k·π/2 with π/2 in three
// parts (the first two short enough that k·part is exact), then the Taylor
// polynomials of sin and cos on |r| ≤ π/4, cut where the next term is below
// a fiftieth of an ulp, and the quadrant k mod 4 swaps and negates them.
// Arguments beyond trig_reduced_limit (and NaN, ±inf) take the library's
// functions, lane by lane: they never occur in the muscle maths, and there
// they keep the library's bits.
//
// This header is included once per instruction set, inside that file's
// target setting; it must not define anything that does not depend on D.

#include <cmath>

namespace vask::internal {

// Beyond this, the library's sin and cos are used.
inline constexpr double trig_reduced_limit = 256.0;
inline constexpr double trig_two_over_pi = 0x1.45f306dc9c883p-1;
inline constexpr double trig_half_pi_1 = 0x1.921fb544p+0;   // 33 bits
inline constexpr double trig_half_pi_2 = 0x1.0b4611a6p-34;  // 33 bits
inline constexpr double trig_half_pi_3 = 0x1.3198a2e037073p-69;
// Adding and taking away 1.5·2^52 rounds to the nearest integer (ties to even).
inline constexpr double trig_round_magic = 0x1.8p52;

// x reduced to r in [-π/4, π/4] plus which of sin r, cos r each answer
// takes and with which sign.
template <class D>
struct trig_reduced {
    typename D::v r, r2;
    typename D::m swap, negate_sin, negate_cos, library;
};

template <class D>
inline trig_reduced<D> trig_reduce(typename D::v x) {
    using v = typename D::v;
    trig_reduced<D> q;
    const v magic = D::set(trig_round_magic);
    const v k = D::sub(D::add(D::mul(x, D::set(trig_two_over_pi)), magic), magic);
    q.r = D::sub(D::sub(D::sub(x, D::mul(k, D::set(trig_half_pi_1))),
                        D::mul(k, D::set(trig_half_pi_2))),
                 D::mul(k, D::set(trig_half_pi_3)));
    q.r2 = D::mul(q.r, q.r);
    // k/4 less its nearest integer is 0, 0.25, ±0.5 or -0.25 for k mod 4 = 0, 1, 2, 3.
    const v quarter = D::mul(k, D::set(0.25));
    const v f = D::sub(quarter, D::sub(D::add(quarter, magic), magic));
    const v af = D::abs(f);
    const typename D::m half = D::eq(af, D::set(0.5));
    q.swap = D::eq(af, D::set(0.25));
    q.negate_sin = D::or_(half, D::eq(f, D::set(-0.25)));
    q.negate_cos = D::or_(half, D::eq(f, D::set(0.25)));
    q.library = D::not_le(D::abs(x), D::set(trig_reduced_limit));
    return q;
}

// sin r = r + r·r²·(-1/3! + r²·(1/5! - ...)), up to r^17.
template <class D>
inline typename D::v trig_sin_poly(typename D::v r, typename D::v r2) {
    using v = typename D::v;
    v p = D::set(1.0 / 355687428096000.0);  // 1/17!
    p = D::add(D::mul(p, r2), D::set(-1.0 / 1307674368000.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 6227020800.0));
    p = D::add(D::mul(p, r2), D::set(-1.0 / 39916800.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 362880.0));
    p = D::add(D::mul(p, r2), D::set(-1.0 / 5040.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 120.0));
    p = D::add(D::mul(p, r2), D::set(-1.0 / 6.0));
    return D::add(r, D::mul(D::mul(r, r2), p));
}

// cos r = 1 - r²/2 + r⁴·(1/4! + r²·(-1/6! + ...)), up to r^16. With
// w = 1 - r²/2 rounded, (1 - w) - r²/2 is exactly what that rounding lost;
// it is added back with the small terms, so only the last sum rounds.
template <class D>
inline typename D::v trig_cos_poly(typename D::v r2) {
    using v = typename D::v;
    v p = D::set(1.0 / 20922789888000.0);  // 1/16!
    p = D::add(D::mul(p, r2), D::set(-1.0 / 87178291200.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 479001600.0));
    p = D::add(D::mul(p, r2), D::set(-1.0 / 3628800.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 40320.0));
    p = D::add(D::mul(p, r2), D::set(-1.0 / 720.0));
    p = D::add(D::mul(p, r2), D::set(1.0 / 24.0));
    const v one = D::set(1.0);
    const v half_r2 = D::mul(r2, D::set(0.5));
    const v w = D::sub(one, half_r2);
    const v lost = D::sub(D::sub(one, w), half_r2);
    return D::add(w, D::add(lost, D::mul(D::mul(r2, r2), p)));
}

// The lanes beyond the reduced range, from the library.
template <class D, class F>
inline typename D::v trig_library_lanes(typename D::v x, typename D::v value, typename D::m library,
                                        F fn) {
    const int bits = D::bits(library);
    if (!bits) return value;
    alignas(32) double xs[D::width], vs[D::width];
    D::store(xs, x);
    D::store(vs, value);
    for (int j = 0; j < D::width; ++j)
        if (bits & (1 << j)) vs[j] = fn(xs[j]);
    return D::load(vs);
}

template <class D>
inline void sin_cos_lanes(typename D::v x, typename D::v& sin_x, typename D::v& cos_x) {
    const trig_reduced<D> q = trig_reduce<D>(x);
    const typename D::v s = trig_sin_poly<D>(q.r, q.r2);
    const typename D::v c = trig_cos_poly<D>(q.r2);
    const typename D::v s1 = D::select(q.swap, c, s);
    const typename D::v c1 = D::select(q.swap, s, c);
    // r + r³·p is +0 for r = -0: sin(±0) is ±0.
    sin_x = D::select(D::eq(x, D::set(0.0)), x, D::select(q.negate_sin, D::neg(s1), s1));
    cos_x = D::select(q.negate_cos, D::neg(c1), c1);
    sin_x = trig_library_lanes<D>(x, sin_x, q.library, [](double a) { return std::sin(a); });
    cos_x = trig_library_lanes<D>(x, cos_x, q.library, [](double a) { return std::cos(a); });
}

// The cosine alone: the same bits as sin_cos_lanes's.
template <class D>
inline typename D::v cos_lanes(typename D::v x) {
    const trig_reduced<D> q = trig_reduce<D>(x);
    const typename D::v c = D::select(q.swap, trig_sin_poly<D>(q.r, q.r2), trig_cos_poly<D>(q.r2));
    const typename D::v c1 = D::select(q.negate_cos, D::neg(c), c);
    return trig_library_lanes<D>(x, c1, q.library, [](double a) { return std::cos(a); });
}

}  // namespace vask::internal
