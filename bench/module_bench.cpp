// The C++ side of posing from Python: what `scene.set_joint("elbow", X)`
// followed by `mesh.vertices` does, driven from C++.
//
//   module_pose/vertices:1000000   the demo's arm rigged on a 1,000,000-vertex
//                                  tube (as `vask demo` rigs it): one
//                                  `joint elbow` change through the script
//                                  runner, its pass, and one copy of the
//                                  deformed copy's vertices into a new buffer
//   module_pose/vertices:50000     the same on the demo's own 50,000 vertices
//
// When VASK_BENCH_SAVE_DIR names a folder, each case first saves its rig
// there as arm-VERTICES.json, so bench/python_bench.py can time the same
// pass from Python on the very same scene and give the ratio (the goal:
// Python within 1.1 times this). A case fails when its copy does not hold
// about the vertices it claims.
//
//   out-perf/bin/vask_bench --benchmark_filter='^module_pose/' --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugin/host_api.h"
#include "tools/demo.h"
#include "tools/plugin_path.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"

namespace {

void module_pose(benchmark::State& state) {
    const int vertices = static_cast<int>(state.range(0));
    vhost::host_app app{vhost::plugin_library::load(vask::tool::find_plugin("r4"))};
    std::ostringstream out, notes;
    vask::tool::script_runner runner{app, out, notes};
    std::vector<vask::vec3> rest;
    std::vector<std::vector<int>> faces;
    vask::tool::sweep_demo_arm(app, vertices, {}, [](int, const std::vector<vask::vec3>&) {}, rest, faces);
    const vhost::node* copy = nullptr;
    for (const vhost::node* n : app.host_scene().all_nodes())
        if (n->stream_bytes(vask::ids::linked_part_key) && n->sons().size() == 2) copy = n->sons()[1];
    if (!copy || copy->data().vertices.size() < static_cast<size_t>(vertices) * 9 / 10 ||
        copy->data().vertices.size() > static_cast<size_t>(vertices) * 11 / 10)
        return state.SkipWithError("the rig's copy does not hold about the vertices the case claims");
    if (const char* dir = std::getenv("VASK_BENCH_SAVE_DIR"))
        vask::tool::save_scene_file(app.host_scene(),
                                    (std::filesystem::path(dir) / ("arm-" + std::to_string(vertices) + ".json")).string());
    const std::vector<std::string> angles{"30", "60", "90", "120"};
    size_t step = 0;
    for (auto _ : state) {
        runner.run_words({"joint", "elbow", angles[step++ % angles.size()]});
        const std::vector<vask::vec3>& v = copy->data().vertices;
        std::vector<vask::vec3> taken(v.begin(), v.end());  // as mesh.vertices copies them into a new array
        benchmark::DoNotOptimize(taken.data());
    }
    state.counters["vertices"] = static_cast<double>(copy->data().vertices.size());
}

}  // namespace

BENCHMARK(module_pose)->Arg(1'000'000)->Arg(50'000)->ArgName("vertices")->Unit(benchmark::kMillisecond)->UseRealTime();
