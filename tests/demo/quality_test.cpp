// The bend figures of `vask demo` and the bend-quality benchmark, on small
// tubes moved in ways whose figures are known.
#ifdef VASK_HAVE_TOOLKIT

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

#include "tools/check_bend.h"
#include "tools/demo_quality.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;

namespace {

constexpr double pi = std::numbers::pi;

// An open tube along x from 0 to 4, radius 0.5, as `add tube` lays it out:
// 21 rings of 64 vertices (enough that a ring's width is within 0.2 % of a
// circle's whichever way it is measured), quads between consecutive rings.
struct small_tube {
    static constexpr int around = 64, rings = 21;
    std::vector<vec3> rest;
    std::vector<std::vector<int>> faces;
    small_tube() {
        for (int s = 0; s < rings; ++s)
            for (int r = 0; r < around; ++r) {
                const double a = 2 * pi * r / around;
                rest.push_back({4.0f * s / (rings - 1), static_cast<float>(0.5 * std::cos(a)),
                                static_cast<float>(0.5 * std::sin(a))});
            }
        for (int s = 0; s + 1 < rings; ++s)
            for (int r = 0; r < around; ++r) {
                const int a = s * around + r, b = s * around + (r + 1) % around;
                faces.push_back({a, b, b + around, a + around});
            }
    }
    std::vector<vec3> moved(const std::function<vec3(vec3)>& f) const {
        std::vector<vec3> out;
        for (vec3 p : rest) out.push_back(f(p));
        return out;
    }
};

// p turned by angle about z through (cx, 0, 0), x towards y.
vec3 turned(vec3 p, double angle, double cx) {
    const double x = p.x - cx, c = std::cos(angle), s = std::sin(angle);
    return {static_cast<float>(cx + c * x - s * p.y), static_cast<float>(s * x + c * p.y), p.z};
}

TEST(BendFigures, RigidMovesKeepEverythingAndAcrossScalingShowsInVolumeAndRings) {
    const small_tube t;
    const tube_rings rings = tube_rings_of(t.rest, t.faces);
    EXPECT_EQ(rings.ring_size, 64u);
    EXPECT_EQ(rings.ring_count, 21u);
    const struct {
        const char* what;
        std::function<vec3(vec3)> move;
        double volume, ring;
        double volume_within = 1e-5;
    } cases[] = {
        {"still", [](vec3 p) { return p; }, 1.0, 1.0},
        {"the whole tube turned 150 degrees", [](vec3 p) { return turned(p, 150 * pi / 180, 2.0); }, 1.0, 1.0},
        // Its quads bend a little out of plane: the faceted volume drops slightly.
        {"twisted about its axis", [](vec3 p) {
             const double a = 0.3 * p.x;
             return vec3{p.x, static_cast<float>(p.y * std::cos(a) - p.z * std::sin(a)),
                         static_cast<float>(p.y * std::sin(a) + p.z * std::cos(a))};
         }, 1.0, 1.0, 2e-3},
        {"scaled 1.5 across", [](vec3 p) { return vec3{p.x, 1.5f * p.y, 1.5f * p.z}; }, 2.25, 1.5},
        {"squashed to 0.6 in y only", [](vec3 p) { return vec3{p.x, 0.6f * p.y, p.z}; }, 0.6, 0.6},
    };
    for (const auto& c : cases) {
        const bend_figures f = measure_bend(rings, t.rest, t.faces, t.moved(c.move), 2.0, 1.0);
        EXPECT_NEAR(f.volume_ratio, c.volume, c.volume_within) << c.what;
        EXPECT_NEAR(f.thinnest_ring, c.ring, 3e-3) << c.what;
        EXPECT_EQ(f.folded_faces, 0u) << c.what;
    }
}

// Linear blend of still and turned by 120 degrees, half and half at x = 2:
// the ring there is flattened to cos 60 degrees in the bend plane, and the
// turned forearm alone does not count as folded.
TEST(BendFigures, LinearBlendFlattensTheJointRing) {
    const small_tube t;
    const tube_rings rings = tube_rings_of(t.rest, t.faces);
    const double angle = 120 * pi / 180;
    const auto posed = t.moved([&](vec3 p) {
        const double w = std::clamp((p.x - 1.0) / 2.0, 0.0, 1.0);
        const vec3 r = turned(p, angle, 2.0);
        return vec3{static_cast<float>((1 - w) * p.x + w * r.x), static_cast<float>((1 - w) * p.y + w * r.y), p.z};
    });
    const bend_figures f = measure_bend(rings, t.rest, t.faces, posed, 2.0, 1.0);
    EXPECT_NEAR(f.thinnest_ring, std::cos(angle / 2), 3e-3);
    EXPECT_DOUBLE_EQ(f.thinnest_at_x, 2.0);
    EXPECT_LT(f.volume_ratio, 0.95);
    EXPECT_EQ(f.folded_faces, 0u);
    // Rings out of the band are not looked at.
    EXPECT_GT(measure_bend(rings, t.rest, t.faces, posed, 0.2, 0.2).thinnest_ring, 0.99);
}

// The upper part of ring 10 pushed back past ring 9: the faces between them
// on that side face backwards; every other face is as it was.
TEST(BendFigures, FacesTurnedAgainstTheirRestNormalCountAsFolded) {
    const small_tube t;
    const tube_rings rings = tube_rings_of(t.rest, t.faces);
    std::vector<vec3> posed = t.rest;
    size_t pushed = 0;
    for (int k = 0; k < small_tube::around; ++k) {
        vec3& v = posed[10 * small_tube::around + k];
        if (v.y > 0.1f) v.x -= 0.3f, ++pushed;
    }
    // The faces with both ring-10 corners pushed, and perhaps the two at the
    // edges of the pushed run.
    const size_t folded = measure_bend(rings, t.rest, t.faces, posed, 2.0, 1.0).folded_faces;
    EXPECT_GE(folded, pushed - 1);
    EXPECT_LE(folded, pushed + 1);
}

TEST(BendFigures, ShapesThatAreNoTubeOfRingsAreRefused) {
    const small_tube t;
    std::vector<vec3> odd = t.rest;
    odd.pop_back();
    EXPECT_THROW(tube_rings_of(odd, t.faces), tool_error);
    std::vector<vec3> crooked = t.rest;
    crooked[40].x += 0.01f;
    EXPECT_THROW(tube_rings_of(crooked, t.faces), tool_error);
    const tube_rings rings = tube_rings_of(t.rest, t.faces);
    EXPECT_THROW(measure_bend(rings, t.rest, t.faces, odd, 2.0, 1.0), tool_error);
}

// Turns one pose a degree: steady or speeding up, no step stands out from
// its neighbours; one pose thrown off does, at that degree.
TEST(StepWatch, SmoothTurnsHaveNoPopAndAPoseThrownOffHasOne) {
    const small_tube t;
    auto sweep = [&](const std::function<double(int)>& degrees_at) {
        step_watch w;
        for (int a = 0; a <= 20; ++a) w.add_pose(a, t.moved([&](vec3 p) { return turned(p, degrees_at(a) * pi / 180, 0.0); }));
        return w;
    };
    const step_watch steady = sweep([](int a) { return a; });
    EXPECT_NEAR(steady.largest_step(), std::hypot(4.0, 0.5) * 2 * std::sin(pi / 360), 1e-4);
    EXPECT_NEAR(steady.largest_pop().ratio, 1.0, 1e-3);
    EXPECT_LT(sweep([](int a) { return 0.1 * a * a; }).largest_pop().ratio, 1.5);
    const step_watch::pop popped = sweep([](int a) { return a == 12 ? 27 : a; }).largest_pop();
    EXPECT_GT(popped.ratio, 10.0);
    EXPECT_EQ(popped.from_degrees, 11);  // 11 -> 12 turns 16 degrees, 12 -> 13 back 14
}

// The measures of any mesh, on the tube: its two open ends are holes that
// fans close as the tube measure closes them, so the volumes agree; a
// face turned over counts as folded, a face carried by a turn does not.
TEST(BendMeter, TakesTheTubesFiguresFromItsFacesAlone) {
    const small_tube t;
    const tube_rings rings = tube_rings_of(t.rest, t.faces);
    const bend_meter meter(t.rest, t.faces);
    EXPECT_FALSE(meter.closed());
    EXPECT_TRUE(meter.closable());
    EXPECT_EQ(meter.holes(), 2u);
    const double rest = meter.volume(t.rest);
    EXPECT_NEAR(rest, rings.rest_volume, 1e-9 * rings.rest_volume);
    const struct {
        const char* what;
        std::function<vec3(vec3)> move;
        size_t folded;
    } poses[] = {
        {"turned whole", [](vec3 p) { return turned(p, 2.0, 1.0); }, 0},
        {"bent at 2", [](vec3 p) { return p.x > 2 ? turned(p, 0.3, 2.0) : p; }, 0},
        {"squashed across", [](vec3 p) { return vec3{p.x, p.y * 0.5f, p.z}; }, 0},
    };
    for (const auto& pose : poses) {
        SCOPED_TRACE(pose.what);
        const std::vector<vec3> posed = t.moved(pose.move);
        EXPECT_NEAR(meter.volume(posed) / rest, measure_bend(rings, t.rest, t.faces, posed, 2.0, 1.0).volume_ratio, 1e-9);
        EXPECT_EQ(meter.folded_faces(posed), pose.folded);
    }
    std::vector<vec3> pushed = t.rest;
    size_t moved = 0;
    for (int k = 0; k < small_tube::around; ++k) {
        vec3& v = pushed[10 * small_tube::around + k];
        if (v.y > 0.1f) v.x -= 0.3f, ++moved;
    }
    const size_t folded = meter.folded_faces(pushed);
    EXPECT_GE(folded, moved - 1);
    EXPECT_LE(folded, 2 * moved + 2);  // faces on both sides of the pushed ring may turn over
}

TEST(BendMeter, ClosedMeshesAndHolesThatAreNoLoops) {
    // A cube of six quads, wound outwards: closed, its volume 1 (a unit cube).
    const std::vector<vec3> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<std::vector<int>> sides = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    const bend_meter closed(cube, sides);
    EXPECT_TRUE(closed.closed());
    EXPECT_NEAR(closed.volume(cube), 1.0, 1e-12);
    // Two triangles meeting at one vertex: the hole's edges pass that vertex
    // twice, so no fan closes it.
    const std::vector<vec3> bow = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    const std::vector<std::vector<int>> two = {{0, 1, 2}, {0, 3, 4}};
    EXPECT_FALSE(bend_meter(bow, two).closable());
}

TEST(BendMeter, BestRotationRecoversATurn) {
    const small_tube t;
    const std::vector<vec3> posed = t.moved([](vec3 p) { return turned(p, 0.7, 3.0); });
    const std::array<double, 4> q = best_rotation(t.rest, posed);
    // A turn of 0.7 about z: (cos 0.35, 0, 0, sin 0.35), up to sign.
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * q[0], std::cos(0.35), 1e-6);
    EXPECT_NEAR(sign * q[3], std::sin(0.35), 1e-6);
    EXPECT_NEAR(q[1], 0.0, 1e-6);
    EXPECT_NEAR(q[2], 0.0, 1e-6);
}

TEST(VertexHash, EqualBuffersOnlyHashAlike) {
    const small_tube t;
    std::vector<vec3> other = t.rest;
    EXPECT_EQ(vertex_hash(other), vertex_hash(t.rest));
    ASSERT_EQ(t.rest[0].z, 0.0f);
    other[0].z = -0.0f;  // equal as a number, one bit apart
    EXPECT_NE(vertex_hash(other), vertex_hash(t.rest));
    EXPECT_EQ(hash_text(0x12ab).size(), 16u);
}

}  // namespace

#endif  // VASK_HAVE_TOOLKIT
