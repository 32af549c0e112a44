// The studio's frames, as `vask studio` builds them for the page, over a
// tube of about N vertices and its copy (as the demo arm and its [TARGET]):
//
//   studio_frame/step:0/vertices:N  the first frame of a page: both meshes
//                                   whole (the copy's triangles shared)
//   studio_frame/step:1/vertices:N  a drag step's frame: moved vertices of
//                                   the copy found by comparison and sent
//                                   (moved: the share of the copy's vertices)
//
// Counters: bytes, the frame's size. CPU time is what the host thread spends
// on it, whatever else runs on the machine (the "encode" of Server-Timing).
//
//   out-NAME/bin/vask_bench --benchmark_filter=studio_frame

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/scene.h"
#include "tools/studio_frame.h"

namespace {

// A tube along x: rings of `around` vertices, quads between them.
vhost::node* add_tube(vhost::scene& s, const std::string& name, long n) {
    const int around = 64;
    const int rings = static_cast<int>(n / around);
    std::vector<vask::vec3> v;
    std::vector<std::vector<int>> f;
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < around; ++i) {
            const double a = 2 * 3.14159265358979323846 * i / around;
            v.push_back({12.0f * j / rings, 0.6f * static_cast<float>(std::cos(a)),
                         0.6f * static_cast<float>(std::sin(a))});
        }
    for (int j = 0; j + 1 < rings; ++j)
        for (int i = 0; i < around; ++i)
            f.push_back({j * around + i, j * around + (i + 1) % around, (j + 1) * around + (i + 1) % around,
                         (j + 1) * around + i});
    return s.add_mesh(name, std::move(v), std::move(f));
}

void studio_frame(benchmark::State& state) {
    const bool full = state.range(0) == 0;
    const long n = state.range(1);
    vhost::scene s;
    add_tube(s, "reference", n);
    vhost::node* copy = add_tube(s, "copy", n);
    vask::tool::frame_encoder enc;
    enc.encode(s, true);
    // A drag step moves a stretch of the copy (the demo's sphere: about 30 %).
    const size_t count = copy->data().vertices.size();
    const size_t from = count / 3, to = from + count * 3 / 10;
    size_t bytes = 0;
    float lift = 0;
    for (auto _ : state) {
        if (!full) {
            state.PauseTiming();
            lift += 0.001f;
            auto& v = copy->vertices();
            for (size_t i = from; i < to; ++i) v[i].y += lift;
            state.ResumeTiming();
        }
        const std::string f = enc.encode(s, full);
        bytes = f.size();
        benchmark::DoNotOptimize(f.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    if (!full) state.counters["moved"] = static_cast<double>(to - from) / static_cast<double>(count);
}

void studio_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"step", "vertices"})->Unit(benchmark::kMillisecond);
    for (long n : {50'000L, 200'000L}) {
        b->Args({0, n});
        b->Args({1, n});
    }
}

}  // namespace

BENCHMARK(studio_frame)->Apply(studio_cases);
