// How far deformers move a point: reach, inside points, fall-off, the 1 %
// threshold, plus levels and numbers that cannot be represented, over
// deformers resolved from plain values (no scene).
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/kernel.h"
#include "tests/engine/values.h"

namespace engine_test {
namespace {

// Tests add deformers through the deformer_values helpers, then call gather, then query. The
// scratch arrays must match resolved's size before any call to total_at or moved.
class influence : public deformer_values {
protected:
    // Sizes the scratch for the deformers added.
    void gather() {
        // combine_weights writes one weight and one parameter per deformer into these arrays.
        weights.assign(resolved.size(), 0.0f);
        params.assign(resolved.size(), 0.0f);
    }
    // Returns the summed weight; weights and params are left filled for the test to read
    // afterwards.
    float total_at(vec3 p, int32_t target_level = 0, int32_t shift = 0) {
        return vask::combine_weights(resolved.data(), n(), p, target_level, shift, weights.data(),
                                     params.data());
    }
    // The tests read -1 as the point being inside the deformer and 0 as the point being out of its
    // reach; t is discarded.
    float weight_of(int i, vec3 p, int32_t shift = 0) {
        float t = 0;
        return vask::deformer_influence(resolved.at(i), p, shift, t);
    }
    // A zero total means nothing reaches p, so p comes back unmoved without calling move_point.
    vec3 moved(vec3 p, int32_t target_level = 0) {
        const float total = total_at(p, target_level);
        if (total == 0.0f) return p;
        const mat4 m = vask::blend_weights(resolved.data(), n(), weights.data(), params.data());
        vec3 out{};
        EXPECT_TRUE(vask::move_point(resolved.data(), n(), weights.data(), params.data(), p,
                                     total, m, vask::identity_matrix, out));
        return out;
    }
    std::vector<float> weights, params;
};

TEST_F(influence, PointsOnTheSurfaceOrAtMinimumRangeAreInside) {
    add_sphere_deformer({0, 0, 0}, 1.0f, {});
    add_line({5, 0, 0}, {5, 0, 10}, 0.5f, 0.0f);
    gather();
    // For a unit sphere at the origin, a point on the surface and a point inside both give -1.
    EXPECT_EQ(weight_of(0, {1, 0, 0}), -1.0f);
    EXPECT_EQ(weight_of(0, {0, 0.3f, 0}), -1.0f);
    EXPECT_GT(weight_of(0, {1.001f, 0, 0}), 0.0f);
    // Exactly 0.5 from the line equals its minimum range, which still counts as inside.
    EXPECT_EQ(weight_of(1, {5.5f, 0, 5}), -1.0f);
    EXPECT_EQ(weight_of(1, {5, 0, -0.5f}), -1.0f);  // beyond the start, measured from it
    EXPECT_GT(weight_of(1, {5.5001f, 0, 5}), 0.0f);
}

TEST_F(influence, InsidePointsFollowOnlyTheirHoldersByStrength) {
    deformer_spec a;
    // Both deformers have a basis of scale 2 at the origin, so (0.5, 0, 0) lies inside each of
    // them.
    a.basis = at_scale({0, 0, 0}, 2);
    a.current = at_scale({0, 0, 4}, 2);
    add_deformer(a);
    deformer_spec b = a;
    b.current = at_scale({4, 0, 0}, 2);
    b.strength = 3.0f;
    add_deformer(b);
    add_line({0, -3, -5}, {0, -3, 5}, 0.0f, 0.0f, 1, 1000.0f, {0, 100, 0});  // strong, outside
    gather();
    EXPECT_FLOAT_EQ(total_at({0.5f, 0, 0}), 4.0f);
    EXPECT_EQ(weights[0], 1.0f);
    EXPECT_EQ(weights[1], 3.0f);
    EXPECT_EQ(weights[2], 0.0f);
    // Strengths 1 and 3 split the move 1/4 and 3/4: a moves by 4 in z and b moves by 4 in x,
    // giving (0.5 + 3, 0, 1).
    expect_vec(moved({0.5f, 0, 0}), {0.5f + 3.0f, 0, 1.0f});
}

TEST(settle_weights, OnePercentOfTheTotalIsTheThreshold) {
    struct {
        const char* name;
        std::vector<float> w;
        std::vector<float> want;
        float want_total;
    } const cases[] = {
        {"100, 0.5, 1: threshold 1.015", {100, 0.5f, 1}, {100, 0, 0}, 100},
        {"exactly one percent survives", {99, 1}, {99, 1}, 100},
        {"nothing reaches", {0, 0}, {0, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> w = c.w;
        float total = 0;
        for (float x : w) total += x;
        // With a total of 101.5, the threshold is 1.015, so 0.5 and 1 drop out and the total is
        // recomputed as 100; with {99, 1}, the 1 is exactly 1 % and stays.
        const float got = vask::settle_weights(w.data(), static_cast<int32_t>(w.size()), total,
                                               false, [](int32_t) { return 0.0f; });
        EXPECT_EQ(w, c.want);
        EXPECT_FLOAT_EQ(got, c.want_total);
    }
}

TEST_F(influence, PlusLevelsKeepDeformersOffShapesBelowThem) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});
    resolved.back().plus_level = 2;  // a part named "sphere++"
    gather();
    ASSERT_EQ(resolved[0].plus_level, 2);
    // A plus level of 2 gives no weight to target level 1, but does reach levels 2 and up.
    EXPECT_EQ(total_at({3, 0, 0}, 1), 0.0f);
    EXPECT_GT(total_at({3, 0, 0}, 2), 0.0f);
    EXPECT_GT(total_at({3, 0, 0}, 5), 0.0f);
}

TEST_F(influence, MaximumRangeLimitsAndItsAbsence) {
    add_sphere_deformer({0, 0, 0}, 1, {}, 1.0f);   // no limit
    add_sphere_deformer({0, 0, 0}, 1, {}, 2.0f);   // out to twice its radius
    add_line({0, 0, 0}, {0, 0, 1}, 0.0f, 0.0f);    // no limit
    add_line({0, 0, 0}, {0, 0, 1}, 0.0f, 5.0f);
    gather();
    EXPECT_GT(weight_of(0, {1000, 0, 0}), 0.0f);
    EXPECT_GT(weight_of(1, {1.9f, 0, 0}), 0.0f);
    // With an outer limit of 2 radii, 1.9 is reached and 2.1 is not.
    EXPECT_EQ(weight_of(1, {2.1f, 0, 0}), 0.0f);
    EXPECT_GT(weight_of(2, {0, 1000, 0}), 0.0f);
    EXPECT_GT(weight_of(3, {0, 5, 0.5f}), 0.0f);
    // The line's maximum range of 5 is absolute: 5 away is reached and 5.01 is not.
    EXPECT_EQ(weight_of(3, {0, 5.01f, 0.5f}), 0.0f);
}

TEST_F(influence, FallOffPowersAndTheirShifts) {
    // A point 2 from a line (d² = 4), 2 from a unit sphere's centre (d² = 2).
    struct {
        int8_t falloff;
        int32_t shift;
        float line, sphere;
    } const cases[] = {
        {4, 0, 1.0f / 16, 1.0f / 4},   {1, 3, 1.0f / 2, 1 / std::sqrt(2.0f)},
        {8, -3, 1.0f / 256, 1.0f / 16}, {2, -3, 1.0f / 32, 1 / (4 * std::sqrt(2.0f))},
        {3, 0, 1.0f / 8, 1 / (2 * std::sqrt(2.0f))},
        {9, -3, 1.0f / 4, 1.0f / 2},  // outside the table: the square
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "falloff " << int(c.falloff) << " shift " << c.shift);
        resolved.clear();
        add_line({0, 0, 0}, {0, 0, 10}, 0, 0, c.falloff);
        deformer_spec sp;
        sp.falloff = c.falloff;
        add_deformer(sp);
        gather();
        // The expected values equal the measure raised to -p/2, where p is falloff minus shift
        // kept within 1 to 8. For example, falloff 2 with shift -3 acts as p = 5, giving 4^-2.5 =
        // 1/32.
        EXPECT_FLOAT_EQ(weight_of(0, {2, 0, 5}, c.shift), c.line);
        EXPECT_FLOAT_EQ(weight_of(1, {2, 0, 0}, c.shift), c.sphere);
    }
}

TEST_F(influence, StrengthScalesWithVolumeButInsidePointsUseThePlainStrength) {
    deformer_spec d;
    d.basis = at_scale({0, 0, 0}, 1);
    d.current = at_scale({0, 0, 0}, 2);
    d.strength = 0.5f;
    d.falloff = 2;
    d.scale_strength = true;
    add_deformer(d);
    gather();
    // Going from scale 1 to scale 2 multiplies the volume by 8, so the strength becomes 0.5 × 8 =
    // 4 before the fall-off divides it by 2.
    EXPECT_FLOAT_EQ(weight_of(0, {2, 0, 0}), 0.5f * 8.0f / 2.0f);
    total_at({0.5f, 0, 0});
    // An inside point gets the unscaled strength 0.5.
    EXPECT_EQ(weights[0], 0.5f);
}

TEST_F(influence, WeightsTooLargeToRepresentHoldThePoint) {
    // Fall-off 8 a millionth away from a line: the measure underflows to 0.
    add_line({0, 0, 0}, {0, 0, 10}, 0.0f, 0.0f, 8, 1.0f, {0, 0, 1});
    add_sphere_deformer({3, 0, 5}, 1, {1, 0, 0});
    gather();
    const vec3 p{1e-6f, 0, 5};
    EXPECT_EQ(weight_of(0, p), -1.0f);
    // Only the line holds the point, so the total is its strength of 1 and the sphere adds
    // nothing.
    EXPECT_FLOAT_EQ(total_at(p), 1.0f);
    // The point takes the line's move of (0, 0, 1) alone.
    expect_vec(moved(p), {1e-6f, 0, 6});
}

TEST_F(influence, AnOverflowingSumStillGivesAFinitePoint) {
    // Two lines whose weights at p are each near the largest float.
    add_line({0, 0, 0}, {0, 0, 10}, 0, 0, 8, 1.0f, {0, 0, 2});
    add_line({0, 0, 0}, {0, 0, 10}, 0, 0, 8, 1.0f, {0, 0, 4});
    gather();
    const vec3 p{1.6e-5f, 0, 5};
    ASSERT_GT(weight_of(0, p), 1e38f);
    const vec3 q = moved(p);
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z));
    // Near-equal weights average the moves of 2 and 4 to 3, so z goes from 5 to 8.
    EXPECT_NEAR(q.z, 8.0f, 1e-4f);

    // One huge weight with a large translation overflows the plain blend.
    std::vector<float> w{3e38f}, t{0};
    const mat4 m = vask::blend_weights(resolved.data(), 1, w.data(), t.data());
    vec3 out{};
    ASSERT_TRUE(vask::move_point(resolved.data(), 1, w.data(), t.data(), {1, 2, 3}, 3e38f, m,
                                 vask::identity_matrix, out));
    // A single weight equal to the total applies the first line's move of (0, 0, 2) in full: z
    // goes 3 → 5.
    expect_vec(out, {1, 2, 5});
}

}  // namespace
}  // namespace engine_test
