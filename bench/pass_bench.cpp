// One deformation pass over a [TARGET]'s mesh, run as a user would: a scene
// with a [VASK] part, active deformers (spheres, lines, muscles) that reach
// every vertex, and a [TARGET] holding the reference and the copy mesh; then
// attach_vasks. The baseline applies precomputed weights to the same points
// with a plain weighted matrix blend.
//
//   out-NAME/bin/vask_bench                          all cases
//   out-NAME/bin/vask_bench --benchmark_filter=-vertices:1000000   without the 1M-vertex cases
//
// "pairs/s" counts vertex-deformer pairs per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/pass.h"
#include "host/host.h"
#include "model/deformers.h"
#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"

namespace {

using vask::mat4;
using vask::vec3;

constexpr float grid_size = 10.0f;

// Grid side for about this many vertices: (side + 1)² vertices.
int side_for(int vertices) { return static_cast<int>(std::lround(std::sqrt(vertices))) - 1; }

void add_deformer(vhost::scene& s, vhost::node* vask_part, int i) {
    const float a = 0.7f * static_cast<float>(i);
    const vec3 c{3.5f * std::cos(a), 3.5f * std::sin(a), 0.5f};
    vhost::node* part = s.add_part("deformer", vask_part, vask::part_deformer);
    switch (i % 3) {
        case 0: {  // sphere, moved and grown a little; no outer limit
            const mat4 basis = vask::mat4_from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, c);
            const mat4 current = vask::mat4_from_rows({1.2f, 0, 0}, {0, 1.2f, 0}, {0, 0, 1.2f},
                                                      vask::vec3_add(c, {0, 0, 0.4f}));
            vask::Vask_basic_class(vask::flags::kind_sphere, true, true, 4, 1.0f, -1.0f, 1.0f,
                                   basis, i % 2 == 0, current)
                .write_to(part);
            break;
        }
        case 1: {  // line, shifted sideways; no outer limit
            const mat4 basis = vask::mat4_from_rows({1, 0, 0}, {0, 1, 0}, {2, 1, 0}, c);
            const mat4 current = vask::mat4_mul(basis, vask::mat4_translation({0, 0.3f, 0.2f}));
            vask::Vask_basic_class(vask::flags::kind_line, true, true, 4, 0.0f, 0.2f, 1.0f,
                                   basis, false, current)
                .write_to(part);
            break;
        }
        default: {  // muscle between tendons, shortened and twisted
            const int32_t keys[2] = {0, 0};
            const mat4 fixed[2] = {vask::mat4_translation(c),
                                   vask::mat4_translation(vask::vec3_add(c, {0, 0, 4}))};
            vask::Muscle_basic_class m(keys, fixed);
            m.active = true;
            m.min_range = 0.2f;
            m.max_range = 0.0f;
            m.center_bulge = 0.5f;
            m.muscle_basis = vask::mat4_from_rows({-1, 0, 0}, {0, 1, 0}, {0, 0, 4}, c);
            m.muscle_basis_inverse = vask::mat4_inverse(m.muscle_basis);
            m.tendon2_current = vask::mat4_from_rows({0.9f, 0.3f, 0}, {-0.3f, 0.9f, 0}, {0, 0, 1},
                                                     vask::vec3_add(c, {0.2f, 0, 3.5f}));
            m.write_to(part);
            break;
        }
    }
}

struct pass_scene {
    vhost::scene s;
    vhost::node* vask_part = nullptr;
    vhost::node* copy = nullptr;

    pass_scene(int vertices, int deformers) {
        vask_part = s.add_part("[VASK] 1");
        vask::part_record r;
        r.part_flags = vask::part_flags::part_active;
        vhost::node* target = s.add_joint("[TARGET]", vask::part_custom_joint, 0.0f, 0.0f);
        vask::write_key_record(target, vask::ids::own_key, 0, target->handle());
        r.target_seats[0] = target->handle();
        vask::write_part_record(vask_part, r);
        vask::write_key_record(vask_part, vask::ids::own_key, 0, vask_part->handle());
        for (int i = 0; i < deformers; ++i) add_deformer(s, vask_part, i);
        const int side = side_for(vertices);
        s.add_grid("reference", side, side, grid_size, target);
        copy = s.add_grid("copy", side, side, grid_size, target);
    }
};

void set_counters(benchmark::State& state, size_t vertices, int deformers) {
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["pairs/s"] = benchmark::Counter(
        static_cast<double>(vertices) * deformers, benchmark::Counter::kIsIterationInvariantRate);
}

void pass_over_mesh(benchmark::State& state) {
    const int deformers = static_cast<int>(state.range(1));
    pass_scene scene(static_cast<int>(state.range(0)), deformers);
    vask::current_host = &scene.s;
    vask::current_vask_part = scene.vask_part;
    vask::changed_region.clear();
    for (auto _ : state) {
        if (!vask::attach_vasks(false, false, 1)) state.SkipWithError("the pass failed");
        benchmark::DoNotOptimize(scene.copy->vertices().data());
    }
    set_counters(state, scene.copy->vertices().size(), deformers);
    vask::current_host = nullptr;
    vask::current_vask_part = nullptr;
}

// The same points blended with weights known in advance: Σ wᵢ·Dᵢ, then p·M.
void precomputed_blend(benchmark::State& state) {
    const int side = side_for(static_cast<int>(state.range(0)));
    const int deformers = static_cast<int>(state.range(1));
    const size_t n = static_cast<size_t>(side + 1) * static_cast<size_t>(side + 1);
    std::vector<vec3> points(n), out(n);
    for (size_t i = 0; i < n; ++i)
        points[i] = {static_cast<float>(i % (side + 1)), static_cast<float>(i / (side + 1)), 0};
    std::vector<mat4> matrices(static_cast<size_t>(deformers));
    for (int d = 0; d < deformers; ++d)
        matrices[d] = vask::mat4_translation({0.01f * d, 0.02f, 0.03f});
    std::vector<float> weights(n * static_cast<size_t>(deformers), 1.0f / deformers);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i) {
            mat4 m = vask::zero_matrix;
            const float* w = &weights[i * static_cast<size_t>(deformers)];
            for (int d = 0; d < deformers; ++d)
                for (int j = 0; j < 16; ++j) m.m[j] += matrices[d].m[j] * w[d];
            m.m[15] = 1.0f;
            out[i] = vask::transform_point(points[i], m);
        }
        benchmark::DoNotOptimize(out.data());
    }
    set_counters(state, n, deformers);
}

void cases(benchmark::internal::Benchmark* b) {
    for (int v : {10'000, 100'000, 1'000'000})
        for (int d : {1, 10, 30}) b->Args({v, d});
    b->ArgNames({"vertices", "deformers"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(pass_over_mesh)->Apply(cases);
BENCHMARK(precomputed_blend)->Apply(cases);

BENCHMARK_MAIN();
