// Pictures of big meshes: what `picture` costs, in CPU time and in memory
// beside the scene's own, and how big its SVG is.
//
//   picture/mesh:0/vertices:N/svg:S   a flat grid of about N vertices filling
//                                     the view (N = 1M is the goal's case)
//   picture/mesh:1/vertices:N/svg:S   a lumpy closed body of about N vertices
//                                     (62,250 quads), turned so that its back
//                                     does not lie exactly over its front
//
// Counters: scene_MB is what building the mesh added to the resident size;
// extra_MB the most the picture added above the resident size it started
// from (the kernel's peak, reset before each picture through
// /proc/self/clear_refs, after malloc_trim); peak_ratio (scene_MB + extra_MB) / scene_MB; bytes
// the size of the picture. Run one case per process for clean memory figures:
//
//   out-NAME/bin/vask_bench --benchmark_filter='picture/mesh:0/vertices:1000000/svg:0'

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/scene.h"
#include "tools/picture.h"

namespace {

// A field of /proc/self/status in kB (VmRSS:, VmHWM:); 0 when unknown.
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return 0;
}

// Hands the heap's free pages back, so that memory a case takes shows as new
// resident pages rather than reusing what an earlier case freed; then makes
// the kernel's peak resident size start again from the present one.
void settle() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// About n vertices on a sphere of rings x around quads, with bumps, stretched
// to a standing figure and turned 20 degrees about y and 10 about x.
void add_body(vhost::scene& s, long n) {
    const int around = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    const int rings = around - 1;
    std::vector<vask::vec3> v;
    std::vector<std::vector<int>> f;
    const double pi = 3.14159265358979323846;
    const double ay = 20 * pi / 180, ax = 10 * pi / 180;
    for (int j = 0; j <= rings; ++j) {
        const double th = pi * j / rings;
        for (int i = 0; i < around; ++i) {
            const double ph = 2 * pi * i / around;
            const double r = 1 + 0.15 * std::sin(5 * th) * std::cos(3 * ph);
            double x = r * std::sin(th) * std::cos(ph), y = 2.5 * r * std::cos(th), z = r * std::sin(th) * std::sin(ph);
            const double x1 = x * std::cos(ay) + z * std::sin(ay), z1 = -x * std::sin(ay) + z * std::cos(ay);
            const double y2 = y * std::cos(ax) - z1 * std::sin(ax), z2 = y * std::sin(ax) + z1 * std::cos(ax);
            v.push_back({static_cast<float>(x1), static_cast<float>(y2), static_cast<float>(z2)});
        }
    }
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < around; ++i) {
            const int a = j * around + i, b = j * around + (i + 1) % around;
            f.push_back({a, b, b + around, a + around});
        }
    s.add_mesh("body", std::move(v), std::move(f));
}

void picture(benchmark::State& state) {
    const long vertices = state.range(1);
    const bool svg = state.range(2) != 0;
    settle();
    const long before = status_kb("VmRSS:");
    auto s = std::make_unique<vhost::scene>();
    if (state.range(0) == 0) {
        const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(vertices)))) - 1;
        s->add_grid("grid", side, side, 10.0f);
    } else {
        add_body(*s, vertices);
    }
    const double scene_mb = static_cast<double>(status_kb("VmRSS:") - before) / 1024.0;

    vask::tool::picture_options options;
    long extra_kb = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        settle();
        const long start = status_kb("VmRSS:");
        const std::string out = vask::tool::render_picture(*s, {}, options, svg);
        extra_kb = std::max(extra_kb, status_kb("VmHWM:") - start);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    const double extra_mb = static_cast<double>(extra_kb) / 1024.0;
    state.counters["scene_MB"] = scene_mb;
    state.counters["extra_MB"] = extra_mb;
    state.counters["peak_ratio"] = scene_mb > 0 ? (scene_mb + extra_mb) / scene_mb : 0.0;
    state.counters["bytes"] = static_cast<double>(bytes);
}

void picture_cases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mesh", "vertices", "svg"});
    for (long svg : {0, 1}) {
        b->Args({0, 1'000'000, svg});
        b->Args({0, 250'000, svg});
        b->Args({1, 1'000'000, svg});
        b->Args({1, 62'500, svg});
    }
    b->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(picture)->Apply(picture_cases);
