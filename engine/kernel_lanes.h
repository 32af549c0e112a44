#pragma once
// The per-point maths of engine/kernel.cpp run over several points at once.
//
// Everything here is a template over a lane type L (four SSE2 lanes, eight
// AVX2 lanes) that supplies loads, stores, the four arithmetic operations,
// sqrt, comparisons with C's meaning (false on NaN, except not_gt, not_le and
// ne, which are true on NaN as !(a > b), !(a <= b) and a != b are), and
// select; and L::doubles, double lanes for engine/sincos_lanes.h whose
// from_floats and to_floats convert as static_cast does. Each lane performs
// exactly the float (and, for muscles, double) operations of the scalar
// path, in the same order, and a choice that C makes by a branch is made by
// select after both sides were computed; so every lane gives the scalar
// path's bits. Points that need the scalar path's rare rescues (a sum of
// weights that overflowed, a result that is not finite) are handed to it.
//
// This header is included once per instruction set, inside that file's
// target setting; it must not define anything that does not depend on L.

#include <numbers>

#include "engine/kernel_paths.h"
#include "engine/sincos_lanes.h"

namespace vask::internal {

template <class L>
struct lanes3 {
    typename L::f x, y, z;
};

// transform_point per lane.
template <class L>
inline lanes3<L> lanes_xform(const lanes3<L>& p, const mat4& m) {
    lanes3<L> q;
    q.x = L::add(L::add(L::add(L::mul(p.x, L::set(m.m[0])), L::mul(p.y, L::set(m.m[4]))),
                        L::mul(p.z, L::set(m.m[8]))),
                 L::set(m.m[12]));
    q.y = L::add(L::add(L::add(L::mul(p.x, L::set(m.m[1])), L::mul(p.y, L::set(m.m[5]))),
                        L::mul(p.z, L::set(m.m[9]))),
                 L::set(m.m[13]));
    q.z = L::add(L::add(L::add(L::mul(p.x, L::set(m.m[2])), L::mul(p.y, L::set(m.m[6]))),
                        L::mul(p.z, L::set(m.m[10]))),
                 L::set(m.m[14]));
    if (m.m[15] != 1.0f) {
        const typename L::f w = L::set(m.m[15]);
        q.x = L::div(q.x, w);
        q.y = L::div(q.y, w);
        q.z = L::div(q.z, w);
    }
    return q;
}

template <class L>
inline typename L::f lanes_dot(const lanes3<L>& a, const lanes3<L>& b) {
    return L::add(L::add(L::mul(a.x, b.x), L::mul(a.y, b.y)), L::mul(a.z, b.z));
}

template <class L>
inline typename L::f lanes_measure(typename L::f d2, int32_t k) {
    switch (k) {
        case 1: return L::sqrt(d2);
        case 3: return L::mul(d2, L::sqrt(d2));
        case 4: return L::mul(d2, d2);
        case 5: return L::mul(L::mul(L::sqrt(d2), d2), d2);
        case 6: return L::mul(L::mul(d2, d2), d2);
        case 7: return L::mul(L::mul(L::mul(L::sqrt(d2), d2), d2), d2);
        case 8: return L::mul(L::mul(d2, d2), L::mul(d2, d2));
        default: return d2;
    }
}

// deformer_influence per lane; t receives the position parameter (0 for a
// sphere, whose parameter the scalar path never sets and keeps at 0).
template <class L>
inline typename L::f lanes_influence(const resolved_deformer& d, const lanes3<L>& p, int32_t k,
                                     typename L::f& t) {
    using f = typename L::f;
    const f zero = L::zero();
    const f one = L::set(1.0f);
    const lanes3<L> q = lanes_xform(p, d.basis_inverse);
    f d2, in, out_of_reach;
    if (d.is_sphere) {
        const f l = L::sqrt(lanes_dot(q, q));
        in = L::not_gt(l, one);
        out_of_reach = d.max_range > 1.0f ? L::gt(l, L::set(d.max_range)) : zero;
        const lanes3<L> dp{L::sub(p.x, L::set(d.origin.x)), L::sub(p.y, L::set(d.origin.y)),
                           L::sub(p.z, L::set(d.origin.z))};
        d2 = L::div(L::mul(lanes_dot(dp, dp), L::sub(l, one)), l);
        t = zero;
    } else {
        const f z = q.z;
        const f at_start = L::not_gt(z, zero);
        const f at_end = L::ge(z, one);
        lanes3<L> mid{L::add(L::set(d.origin.x), L::mul(z, L::set(d.axis.x))),
                      L::add(L::set(d.origin.y), L::mul(z, L::set(d.axis.y))),
                      L::add(L::set(d.origin.z), L::mul(z, L::set(d.axis.z)))};
        if (d.basis_w != 1.0f) {
            const f w = L::set(d.basis_w);
            mid.x = L::div(mid.x, w);
            mid.y = L::div(mid.y, w);
            mid.z = L::div(mid.z, w);
        }
        const lanes3<L> nearest{
            L::select(at_start, L::set(d.origin.x),
                      L::select(at_end, L::set(d.origin.x + d.axis.x), mid.x)),
            L::select(at_start, L::set(d.origin.y),
                      L::select(at_end, L::set(d.origin.y + d.axis.y), mid.y)),
            L::select(at_start, L::set(d.origin.z),
                      L::select(at_end, L::set(d.origin.z + d.axis.z), mid.z))};
        t = L::select(at_start, zero, L::select(at_end, one, z));
        const lanes3<L> dn{L::sub(p.x, nearest.x), L::sub(p.y, nearest.y),
                           L::sub(p.z, nearest.z)};
        d2 = lanes_dot(dn, dn);
        in = L::not_gt(d2, L::set(d.min_range2));
        out_of_reach = d.max_range > 0.0f ? L::gt(d2, L::set(d.max_range2)) : zero;
    }
    const f m = lanes_measure<L>(d2, k);
    f w = L::div(L::set(d.weight_strength), m);
    const f minus_one = L::set(-1.0f);
    w = L::select(L::eq(L::abs(w), L::set(__builtin_inff())), minus_one, w);
    w = L::select(L::unordered(w, w), zero, w);
    w = L::select(out_of_reach, zero, w);
    return L::select(in, minus_one, w);
}

// The twelve elements of a blend that moving a point reads: columns 0 to 2.
inline constexpr int blend_elements[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};

// rotation_of (engine/kernel.cpp) over D::width lanes of doubles: (a, b) of
// R(t) for t and θ = t·twist (a float product, as there).
template <class D>
inline void muscle_rotation_lanes(const muscle_plan& m, const float* t, const float* theta, float* a,
                                  float* b) {
    using v = typename D::v;
    const v one = D::set(1.0);
    const v td = D::from_floats(t);
    v bulge = D::set(0.0);
    if (!m.flat)
        bulge = D::mul(D::mul(D::sub(one, cos_lanes<D>(D::mul(D::set(2.0 * std::numbers::pi), td))),
                              D::set(m.one_minus_stretch)),
                       D::set(m.center_bulge));
    const v s = D::add(D::add(one, bulge), D::mul(td, D::set(m.end_scale_minus_one)));
    const v th = D::from_floats(theta);
    v sn, cs;
    sin_cos_lanes<D>(th, sn, cs);
    const typename D::m zero = D::eq(th, D::set(0.0));
    sn = D::select(zero, th, sn);
    cs = D::select(zero, one, cs);
    D::to_floats(a, D::mul(s, sn));
    D::to_floats(b, D::mul(s, cs));
}

// acc += M·w in the lanes of take, for a muscle whose M depends on each
// lane's t: (a, b) per lane in double (muscle_rotation_lanes), the two
// matrix products across the lanes.
template <class L>
inline void lanes_add_muscle(const muscle_plan& m, typename L::f take, const float* ts,
                             typename L::f w, typename L::f* acc) {
    using f = typename L::f;
    const int bits = L::bits(take);
    // Points beyond an end all take the same matrix, worked out once.
    const f t = L::load(ts);
    const mat4* end = nullptr;
    if ((L::bits(L::eq(t, L::zero())) & bits) == bits)
        end = &m.at_0;
    else if ((L::bits(L::eq(t, L::set(1.0f))) & bits) == bits)
        end = &m.at_1;
    if (end) {
        for (int k = 0; k < 12; ++k)
            acc[k] = L::select(take, L::add(acc[k], L::mul(L::set(end->m[blend_elements[k]]), w)),
                               acc[k]);
        return;
    }
    alignas(32) float theta[L::width], a[L::width], b[L::width];
    L::store(theta, L::mul(t, L::set(m.twist)));
    for (int j = 0; j < L::width; j += L::doubles::width)
        muscle_rotation_lanes<typename L::doubles>(m, ts + j, theta + j, a + j, b + j);
    const f av = L::load(a), bv = L::load(b), nav = L::neg(av);
    const mat4& A = m.basis_inverse;
    const mat4& F = m.frame;
    for (int r = 0; r < 4; ++r) {
        const f z2 = L::set(m.a_zero[r][0]), z3 = L::set(m.a_zero[r][1]);
        const f a0 = L::set(A.at(r, 0)), a1 = L::set(A.at(r, 1));
        const f p0 = L::add(L::add(L::add(L::add(L::zero(), L::mul(a0, bv)), L::mul(a1, nav)), z2), z3);
        const f p1 = L::add(L::add(L::add(L::add(L::zero(), L::mul(a0, av)), L::mul(a1, bv)), z2), z3);
        for (int c = 0; c < 3; ++c) {
            const f q = L::add(L::add(L::add(L::add(L::zero(), L::mul(p0, L::set(F.at(0, c)))),
                                             L::mul(p1, L::set(F.at(1, c)))),
                                      L::set(m.q_fixed[r][c][0])),
                               L::set(m.q_fixed[r][c][1]));
            f& s = acc[3 * r + c];
            s = L::select(take, L::add(s, L::mul(q, w)), s);
        }
    }
}

template <class L>
int32_t run_points(const lanes_context& c, const vec3* in, vec3* out, uint8_t* moved,
                   int32_t count) {
    using f = typename L::f;
    constexpr int W = L::width;
    const point_job& job = *c.job;
    const f zero = L::zero();
    alignas(32) float bx[W], by[W], bz[W], lane_index[W];
    for (int j = 0; j < W; ++j) lane_index[j] = static_cast<float>(j);
    const f lanes_of = L::load(lane_index);
    const f largest = L::set(3.4028235e38f);
    int32_t moved_count = 0;

    for (int32_t g = 0; g < count; g += W) {
        const int n = count - g < W ? count - g : W;
        for (int j = 0; j < W; ++j) {
            const vec3& v = in[g + (j < n ? j : n - 1)];
            bx[j] = v.x;
            by[j] = v.y;
            bz[j] = v.z;
        }
        for (int j = 0; j < n; ++j) moved[g + j] = 0;
        const lanes3<L> p =
            lanes_xform(lanes3<L>{L::load(bx), L::load(by), L::load(bz)}, job.to_morph_frame);
        f active = L::lt(lanes_of, L::set(static_cast<float>(n)));
        if (job.turbo_mode) {
            const f outside = L::or_(
                L::or_(L::or_(L::lt(p.x, L::set(job.region.min.x)),
                              L::lt(p.y, L::set(job.region.min.y))),
                       L::or_(L::lt(p.z, L::set(job.region.min.z)),
                              L::gt(p.x, L::set(job.region.max.x)))),
                L::or_(L::gt(p.y, L::set(job.region.max.y)), L::gt(p.z, L::set(job.region.max.z))));
            active = L::andnot(active, outside);
        }
        if (!L::bits(active)) continue;

        // Raw weights and the total summed while no inside point was seen.
        f total = zero, inside = zero;
        for (int32_t e = 0; e < c.eligible_count; ++e) {
            f t;
            const f w = lanes_influence<L>(job.deformers[c.eligible[e]], p, c.powers[e], t);
            L::store(c.lanes + 2 * e * W, w);
            L::store(c.lanes + 2 * e * W + W, t);
            inside = L::or_(inside, L::lt(w, zero));
            total = L::select(inside, total, L::add(total, w));
        }
        // A sum that overflowed is settled by the scalar path.
        f rescue = L::and_(active, L::andnot(L::not_le(total, largest), inside));

        // settle_weights, both branches, chosen per lane.
        const f threshold = L::mul(total, L::set(0.01f));
        const bool any_inside = L::bits(L::and_(inside, active)) != 0;
        f kept_total = total, inside_total = zero;
        for (int32_t e = 0; e < c.eligible_count; ++e) {
            float* wp = c.lanes + 2 * e * W;
            const f w = L::load(wp);
            const f small = L::lt(w, threshold);
            kept_total = L::select(small, L::sub(kept_total, w), kept_total);
            f settled = L::select(small, zero, w);
            if (any_inside) {
                const f holds = L::lt(w, zero);
                const f s = L::set(job.deformers[c.eligible[e]].strength);
                inside_total = L::select(holds, L::add(inside_total, s), inside_total);
                settled = L::select(inside, L::select(holds, s, zero), settled);
            }
            L::store(wp, settled);
        }
        total = L::select(inside, inside_total, kept_total);
        const f go = L::andnot(L::and_(active, L::ne(total, zero)), rescue);

        if (L::bits(go)) {
            // Σ wᵢ·Dᵢ over the weights that are not 0, in list order.
            f acc[12];
            for (f& a : acc) a = zero;
            for (int32_t e = 0; e < c.eligible_count; ++e) {
                const f w = L::load(c.lanes + 2 * e * W);
                const f take = L::and_(go, L::ne(w, zero));
                if (!L::bits(take)) continue;
                const resolved_deformer& d = job.deformers[c.eligible[e]];
                if (d.is_muscle) {
                    lanes_add_muscle<L>(d.plan, take, c.lanes + 2 * e * W + W, w, acc);
                } else if (c.finite[e]) {
                    // M finite: in a lane that takes nothing w is 0 and M·0 is
                    // ±0, and adding ±0 leaves a sum that is never -0 as it
                    // was; lanes outside go are not used. No select needed.
                    for (int k = 0; k < 12; ++k)
                        acc[k] = L::add(acc[k], L::mul(L::set(d.deformation.m[blend_elements[k]]), w));
                } else {
                    for (int k = 0; k < 12; ++k)
                        acc[k] = L::select(
                            take, L::add(acc[k], L::mul(L::set(d.deformation.m[blend_elements[k]]), w)),
                            acc[k]);
                }
            }
            // move_point: p·blend (element [3][3] is 1: no division), times
            // 1/total, into the copy's frame.
            const f r = L::div(L::set(1.0f), total);
            const lanes3<L> x{
                L::mul(r, L::add(L::add(L::add(L::mul(p.x, acc[0]), L::mul(p.y, acc[3])), L::mul(p.z, acc[6])), acc[9])),
                L::mul(r, L::add(L::add(L::add(L::mul(p.x, acc[1]), L::mul(p.y, acc[4])), L::mul(p.z, acc[7])), acc[10])),
                L::mul(r, L::add(L::add(L::add(L::mul(p.x, acc[2]), L::mul(p.y, acc[5])), L::mul(p.z, acc[8])), acc[11]))};
            const lanes3<L> y = lanes_xform(x, job.to_copy_frame);
            const f finite = L::and_(L::and_(L::le(L::abs(y.x), largest), L::le(L::abs(y.y), largest)),
                                     L::le(L::abs(y.z), largest));
            const f done = L::and_(go, finite);
            rescue = L::or_(rescue, L::andnot(go, finite));
            L::store(bx, y.x);
            L::store(by, y.y);
            L::store(bz, y.z);
            const int done_bits = L::bits(done);
            for (int j = 0; j < n; ++j)
                if (done_bits & (1 << j)) {
                    out[g + j] = {bx[j], by[j], bz[j]};
                    moved[g + j] = 1;
                    ++moved_count;
                }
        }
        if (const int rescue_bits = L::bits(rescue)) {
            for (int j = 0; j < n; ++j)
                if (rescue_bits & (1 << j)) {
                    const bool ok = deform_one_point(job, c.weights, c.params, in[g + j], out[g + j]);
                    moved[g + j] = ok ? 1 : 0;
                    moved_count += ok ? 1 : 0;
                }
        }
    }
    return moved_count;
}

// The box of the points, scanning their floats W at a time; coordinate k of
// the box collects the lanes whose float index is k modulo 3.
template <class L>
bool lanes_bounds(const vec3* in, int32_t count, vec3& lo, vec3& hi) {
    using f = typename L::f;
    constexpr int W = L::width;
    static_assert(sizeof(vec3) == 3 * sizeof(float));
    const float* v = &in[0].x;
    const int32_t floats = 3 * count;
    f low[3], high[3];
    for (int k = 0; k < 3; ++k) {
        low[k] = L::set(__builtin_inff());
        high[k] = L::set(-__builtin_inff());
    }
    f nonfinite = L::zero();  // v - v is 0 for finite v, NaN otherwise
    int32_t i = 0;
    for (; i + 3 * W <= floats; i += 3 * W)
        for (int k = 0; k < 3; ++k) {
            const f x = L::load(v + i + k * W);
            low[k] = L::min(low[k], x);
            high[k] = L::max(high[k], x);
            nonfinite = L::add(nonfinite, L::sub(x, x));
        }
    if (L::bits(L::unordered(nonfinite, nonfinite))) return false;
    float box[2][3] = {{__builtin_inff(), __builtin_inff(), __builtin_inff()},
                       {-__builtin_inff(), -__builtin_inff(), -__builtin_inff()}};
    alignas(32) float l[W], h[W];
    for (int k = 0; k < 3; ++k) {
        L::store(l, low[k]);
        L::store(h, high[k]);
        for (int j = 0; j < W; ++j) {
            const int axis = (k * W + j) % 3;
            box[0][axis] = l[j] < box[0][axis] ? l[j] : box[0][axis];
            box[1][axis] = h[j] > box[1][axis] ? h[j] : box[1][axis];
        }
    }
    for (; i < floats; ++i) {
        const float x = v[i];
        if (!(x - x == 0.0f)) return false;
        const int axis = i % 3;
        box[0][axis] = x < box[0][axis] ? x : box[0][axis];
        box[1][axis] = x > box[1][axis] ? x : box[1][axis];
    }
    lo = {box[0][0], box[0][1], box[0][2]};
    hi = {box[1][0], box[1][1], box[1][2]};
    return true;
}

}  // namespace vask::internal
