// The fast point loops: the muscle matrix worked out in advance, the SSE2 and
// AVX2 paths against the scalar one bit for bit, and turbo mode's test of a
// block's box against the point-by-point rule. No scene: deformers are
// resolved from plain values.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/kernel.h"
#include "tests/engine/values.h"

namespace engine_test {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(kernel_paths, TheFastestPathIsChosenAndAMissingOneFallsBack) {
    EXPECT_TRUE(vask::kernel_path_available(vask::kernel_path::scalar));
    EXPECT_TRUE(vask::kernel_path_available(vask::fastest_kernel_path()));
    const vask::point_job job;
    EXPECT_EQ(vask::point_deformer(job).path(), vask::fastest_kernel_path());
    for (auto p : {vask::kernel_path::scalar, vask::kernel_path::sse2, vask::kernel_path::avx2}) {
        const auto want = vask::kernel_path_available(p) ? p : vask::fastest_kernel_path();
        EXPECT_EQ(vask::point_deformer(job, p).path(), want);
    }
}

TEST(muscle_plan, GivesTheBitsOfTheFullMatrixProduct) {
    struct shape_case {
        float stretch, twist, end_scale, center_bulge;
    };
    // Bulging and twisted; unstretched (no cosine needed); straight (no
    // twist); no bulge; negative bulge with a flipped frame.
    const shape_case shapes[] = {{0.8f, 0.7f, 1.3f, 0.4f},
                                 {1.0f, -1.1f, 0.9f, 0.5f},
                                 {1.25f, 0.0f, 1.0f, 0.3f},
                                 {0.6f, 2.5f, 1.7f, 0.0f},
                                 {0.7f, 0.3f, 0.5f, -0.8f}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (const shape_case& sc : shapes) {
        vask::muscle_shape m;
        m.stretch = sc.stretch;
        m.twist = sc.twist;
        m.end_scale = sc.end_scale;
        m.center_bulge = sc.center_bulge;
        m.muscle_basis_inverse = vask::mat4_inverse(
            rows({u(rng), u(rng), u(rng)}, {u(rng), -1, u(rng)}, {0.5f, u(rng), 4}, {u(rng), 2, -1}));
        m.muscle_current_frame = rows({u(rng), 1, u(rng)}, {-1, u(rng), 0.25f},
                                      {u(rng), u(rng), 6}, {u(rng), u(rng), u(rng)});
        m.muscle_current_frame.at(1, 3) = -0.0f;  // signs of zero must survive too
        const vask::muscle_plan plan = vask::make_muscle_plan(m);
        std::vector<float> ts = {0.0f, 1.0f, 0.5f, 1e-30f, std::nextafter(1.0f, 0.0f), 0.25f};
        for (int k = 0; k < 300; ++k) ts.push_back(std::uniform_real_distribution<float>(0, 1)(rng));
        for (float t : ts) {
            const mat4 want = vask::muscle_deformation(m, t);
            const mat4 got = vask::muscle_matrix(plan, t);
            for (int i = 0; i < 16; ++i)
                ASSERT_TRUE(same_bits(got[i], want[i])) << "t " << t << " element " << i;
        }
    }
}

// Deformers of every kind and rule, and points that meet each rule.
class paths : public deformer_values {
protected:
    void build_deformers() {
        add_sphere_deformer({0, 0, 0}, 2, {0.5f, 0, 0}, 3.0f);  // outer limit at 3 radii
        deformer_spec scaled;
        scaled.basis = at_scale({4, 1, 0}, 1);
        scaled.current = vask::mat4_mul(at_scale({4, 1, 0}, 1.5f), vask::mat4_translation({0, 1, 0}));
        scaled.scale_strength = true;
        scaled.falloff = 3;
        scaled.max_range = 0.5f;  // no outer limit
        add_deformer(scaled);
        add_line({-4, 0, -4}, {-4, 0, 4}, 0.3f, 6.0f, 5, 2.0f, {0, 0.5f, 0});
        // segment() keeps rows 0 and 1 as x and y: every line needs some z
        // to have a basis with an inverse, which a pass requires.
        add_line({3, -3, 1}, {-3, 3, 1.5f}, 0.0f, 0.0f, 1, 0.5f, {0.2f, 0, -0.3f});
        // Twisted and bulging, and one that is neither.
        add_muscle(vask::mat4_translation({0, 0, 0.5f}),
                   rows({0, 1.2f, 0}, {-1.2f, 0, 0}, {0, 0, 1.2f}, {0.5f, 0, 9}), 0.4f);
        add_muscle(vask::mat4_translation({1, 1, 0}), vask::mat4_translation({1, 1, 10}));
        // Only for shapes of plus level 2 or more.
        add_line({0, -5, 0}, {0, 5, 0.5f}, 0.1f, 0.0f, 4, 1.0f, {0, 0, 2}, "lifted++");
        // Strengths near half the largest float: their weights overflow the
        // sum, while the strengths themselves still add up.
        add_line({20, 0, -1}, {20, 0, 1}, 0.1f, 1.5f, 2, 1.7e38f, {0, 1, 0}, "huge");
        add_line({20, 0.1f, -1}, {20, 0.1f, 1}, 0.1f, 1.5f, 2, 1.7e38f, {0, -1, 0}, "huge");
        ASSERT_EQ(resolved.size(), 9u);
    }

    std::vector<vec3> points() {
        std::vector<vec3> p;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-9.0f, 12.0f);
        for (int k = 0; k < 3000; ++k) p.push_back({u(rng), u(rng) * 0.6f, u(rng)});
        for (int k = 0; k < 200; ++k) p.push_back({20.0f + u(rng) * 0.01f, 0.95f, u(rng) * 0.05f});
        // On a sphere's surface, at a line's minimum range, on a line, on
        // the muscles' axes, at their ends, and points that are not numbers.
        const vec3 special[] = {{2, 0, 0},  {-3.7f, 0, 0}, {-4, 0, 0}, {0, 0, 5}, {1, 1, 0},
                                {1, 1, 10}, {0, 0, 0},     {20, 0.25f, 0},
                                {nan, 0, 0}, {inf, 1, 1},  {0, -inf, 3}, {1e30f, 1e30f, 0}};
        for (vec3 q : special) p.push_back(q);
        return p;
    }

    // The points through one path: moved flags and results (unmoved points
    // keep a marker).
    void run_path(vask::kernel_path path, const vask::point_job& job, const std::vector<vec3>& in,
                  std::vector<vec3>& out, std::vector<uint8_t>& moved) {
        vask::point_deformer d(job, path);
        out.assign(in.size(), vec3{-7, -7, -7});
        moved.assign(in.size(), 2);
        // Uneven pieces, so that partly filled groups of lanes occur.
        for (size_t first = 0; first < in.size(); first += 1021) {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(1021, in.size() - first));
            d.run(in.data() + first, out.data() + first, moved.data() + first, n);
        }
    }

};

TEST_F(paths, EveryPathGivesTheScalarBits) {
    build_deformers();
    const std::vector<vec3> in = points();
    struct job_case {
        const char* what;
        bool turbo;
        int32_t target_level;
        int32_t shift;
        mat4 to_morph;
        mat4 to_copy;
    };
    const mat4 turned = rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0.5f, -1, 2});
    mat4 projective = vask::identity_matrix;
    projective.at(3, 3) = 2.0f;
    const job_case cases[] = {
        {"plain", false, 0, 0, vask::identity_matrix, vask::identity_matrix},
        {"turbo", true, 0, 0, vask::identity_matrix, vask::identity_matrix},
        {"plus level 2, frames", false, 2, 0, turned, vask::mat4_inverse(turned)},
        {"fall-off shift +3", false, 0, 3, vask::identity_matrix, turned},
        {"fall-off shift -3", true, 1, -3, turned, vask::identity_matrix},
        {"frame with [3][3] 2", false, 0, 0, projective, projective},
    };
    for (const job_case& jc : cases) {
        SCOPED_TRACE(jc.what);
        vask::point_job job;
        job.deformers = resolved.data();
        job.count = static_cast<int32_t>(resolved.size());
        job.target_level = jc.target_level;
        job.falloff_shift = jc.shift;
        job.to_morph_frame = jc.to_morph;
        job.to_copy_frame = jc.to_copy;
        job.turbo_mode = jc.turbo;
        job.region.min = {-3, -2, -5};
        job.region.max = {6, 4, 5};
        std::vector<vec3> want, got;
        std::vector<uint8_t> want_moved, got_moved;
        run_path(vask::kernel_path::scalar, job, in, want, want_moved);
        size_t moved = 0;
        for (uint8_t m : want_moved) moved += m;
        EXPECT_GT(moved, 200u);  // the case does move points
        for (vask::kernel_path path : paths_here()) {
            SCOPED_TRACE(name_of(path));
            run_path(path, job, in, got, got_moved);
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(got_moved[i], want_moved[i]) << "point " << i;
                ASSERT_TRUE(same_bits(got[i], want[i])) << "point " << i;
            }
        }
    }
}

// Points exactly on the rules' limits, each beside one or two deformers of
// its own, on every path: the random points above never land there.
class limits : public deformer_values {
protected:
    // Radius 1 about center.
    deformer_spec sphere(vec3 moved_by, float strength, float max_range = 1.0f, vec3 center = {}) {
        deformer_spec d;
        d.basis = at_scale(center, 1);
        d.current = at_scale(vask::vec3_add(center, moved_by), 1);
        d.strength = strength;
        d.max_range = max_range;
        return d;
    }
    deformer_spec line(float min_range, float max_range, vec3 moved_by) {
        deformer_spec d;  // along z from -1 to 1
        d.kind = 0x4000;
        d.basis = segment({0, 0, -1}, {0, 0, 1});
        d.current = vask::mat4_mul(d.basis, vask::mat4_translation(moved_by));
        d.min_range = min_range;
        d.max_range = max_range;
        return d;
    }
};

TEST_F(limits, EveryPathKeepsTheLimitsOfTheScalarRules) {
    struct limit_case {
        const char* what;
        std::vector<deformer_spec> deformers;
        vec3 point;
        bool moves;
        vec3 to;
    };
    // At (2, 0, 0) a unit sphere's measure is 4: strengths 99 and 1 give
    // weights 24.75 and 0.25, a total of 25 and a threshold of exactly 0.25.
    const limit_case cases[] = {
        {"a weight of exactly 1 % stays", {sphere({}, 99), sphere({0, 0, 100}, 1)}, {2, 0, 0}, true, {2, 0, 1}},
        {"a weight under 1 % goes", {sphere({}, 99.5f), sphere({0, 0, 100}, 0.5f)}, {2, 0, 0}, true, {2, 0, 0}},
        {"on a sphere's surface: inside", {sphere({0, 0, 1}, 0.5f), sphere({0, 5, 0}, 1, 1, {4, 0, 0})}, {1, 0, 0}, true, {1, 0, 1}},
        {"on a sphere's outer limit: reached", {sphere({0, 0, 1}, 1, 2)}, {2, 0, 0}, true, {2, 0, 1}},
        {"on a line's minimum range: inside", {line(0.5f, 0, {0, 0, 1}), sphere({0, 9, 0}, 1, 1, {4, 0, 0})}, {0.5f, 0, 0}, true, {0.5f, 0, 1}},
        {"on a line's maximum range: reached", {line(0, 1, {0, 1, 0})}, {1, 0, 0}, true, {1, 1, 0}},
        {"a strength of 0 beside another", {sphere({0, 0, 1}, 1), sphere({0, 9, 0}, 0)}, {2, 0, 0}, true, {2, 0, 1}},
        {"a strength of 0 alone", {sphere({0, 0, 1}, 0)}, {2, 0, 0}, false, {}},
        {"inside a sphere of strength 0", {sphere({0, 0, 1}, 0), sphere({0, 9, 0}, 1, 1, {4, 0, 0})}, {0.5f, 0, 0}, false, {}},
    };
    for (const limit_case& lc : cases) {
        SCOPED_TRACE(lc.what);
        resolved.clear();
        for (const deformer_spec& d : lc.deformers) add_deformer(d);
        vask::point_job job;
        job.deformers = resolved.data();
        job.count = n();
        // A full group of lanes and a part-filled one on the wider paths.
        const std::vector<vec3> in(11, lc.point);
        for (vask::kernel_path path : paths_here()) {
            SCOPED_TRACE(name_of(path));
            vask::point_deformer d(job, path);
            std::vector<vec3> out(in.size(), vec3{-7, -7, -7});
            std::vector<uint8_t> moved(in.size(), 2);
            d.run(in.data(), out.data(), moved.data(), static_cast<int32_t>(in.size()));
            for (size_t i = 0; i < in.size(); ++i) {
                ASSERT_EQ(moved[i], lc.moves ? 1 : 0) << "point " << i;
                if (lc.moves)
                    ASSERT_LT(vask::vec3_length(vask::vec3_sub(out[i], lc.to)), 1e-5f)
                        << "point " << i << " went to " << out[i].x << ", " << out[i].y << ", " << out[i].z;
            }
        }
    }
}

// A block is passed over when its box is known and lies outside the region,
// as the mesh rebuild asks it.
bool block_outside_region(const vask::point_deformer& d, const std::vector<vec3>& block) {
    vec3 lo, hi;
    return d.bounds(block.data(), static_cast<int32_t>(block.size()), lo, hi) &&
           d.box_outside_region(lo, hi);
}

TEST(block_outside_region, KeepsEveryBlockThatMightHoldAnInsidePoint) {
    struct block_case {
        const char* what;
        std::vector<vec3> points;
        mat4 to_morph;
        bool turbo;
        bool outside;
    };
    const vec3 lo{0, 0, 0}, hi{1, 1, 1};
    mat4 projective = vask::mat4_translation({5, 0, 0});
    projective.at(3, 3) = 2.0f;
    const mat4 turned = rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0});
    const std::vector<vec3> beside = {{2, 0.5f, 0.5f}, {3, 0.2f, 0.1f}, {2.5f, 0.9f, 0.9f}};
    const block_case cases[] = {
        {"beside", beside, vask::identity_matrix, true, true},
        {"beside, turbo off", beside, vask::identity_matrix, false, false},
        {"one point on the upper face", {{2, 0.5f, 0.5f}, {1, 0.5f, 0.5f}}, vask::identity_matrix, true, false},
        {"one point on the lower face", {{-2, 0.5f, 0.5f}, {0, 0.5f, 0.5f}}, vask::identity_matrix, true, false},
        {"just beyond the face", {{2, 0, 0}, {std::nextafter(1.0f, 2.0f), 0, 0}}, vask::identity_matrix, true, true},
        {"moved beside by the frame", {{0.5f, 0.5f, 0.5f}}, vask::mat4_translation({-3, 0, 0}), true, true},
        {"turned into the region", {{0.5f, -0.5f, 0.5f}}, turned, true, false},
        {"turned out of it", {{0.5f, 0.5f, 0.5f}}, turned, true, true},
        {"a point that is not a number", {{2, 0, 0}, {nan, 5, 5}}, vask::identity_matrix, true, false},
        {"an infinite point", {{2, 0, 0}, {inf, 0.5f, 0.5f}}, vask::identity_matrix, true, false},
        {"a frame with [3][3] not 1", {{2, 0, 0}}, projective, true, false},
    };
    for (vask::kernel_path path : paths_here()) {
        for (const block_case& bc : cases) {
            SCOPED_TRACE(std::string(bc.what) + " / " + name_of(path));
            vask::point_job job;
            job.to_morph_frame = bc.to_morph;
            job.turbo_mode = bc.turbo;
            job.region.min = lo;
            job.region.max = hi;
            const vask::point_deformer d(job, path);
            // Long enough that the lanes see every point, however many there are.
            std::vector<vec3> block;
            for (int k = 0; k < 9; ++k) block.insert(block.end(), bc.points.begin(), bc.points.end());
            EXPECT_EQ(block_outside_region(d, block), bc.outside);
        }
    }
}

}  // namespace
}  // namespace engine_test
