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
// Each case builds the rig, saves it as arm-VERTICES.json and loads that file
// into a fresh host, as the module's Scene.load does. When
// VASK_BENCH_SAVE_DIR names a folder the file is saved there and kept, so
// bench/python_bench.py can time the same from Python on the very same scene
// and give the ratio (the goal: Python within 1.1 times this). A case fails
// when its copy does not hold about the vertices it claims.
//
//   out-perf/bin/vask_bench --benchmark_filter='^module_pose/' --benchmark_repetitions=3

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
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

// The rig saved where VASK_BENCH_SAVE_DIR says, or into a folder of the
// system's temporary folder, as arm-VERTICES.json; answers the file.
std::string save_demo_arm(int vertices) {
    vhost::host_app app{vhost::plugin_library::load(vask::tool::find_plugin("r4"))};
    std::vector<vask::vec3> rest;
    std::vector<std::vector<int>> faces;
    vask::tool::sweep_demo_arm(app, vertices, {}, [](int, const std::vector<vask::vec3>&) {}, rest, faces);
    const char* dir = std::getenv("VASK_BENCH_SAVE_DIR");
    const std::filesystem::path folder = dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path();
    const std::string file = (folder / ("arm-" + std::to_string(vertices) + ".json")).string();
    vask::tool::save_scene_file(app.host_scene(), file);
    return file;
}

void module_pose(benchmark::State& state) {
    const int vertices = static_cast<int>(state.range(0));
    // Loaded from the saved file, as the module's Scene.load does.
    const std::string file = save_demo_arm(vertices);
    vhost::host_app app{vhost::plugin_library::load(vask::tool::find_plugin("r4")), vask::tool::load_scene_file(file)};
    if (!std::getenv("VASK_BENCH_SAVE_DIR")) std::filesystem::remove(file);
    std::ostringstream out, notes;
    vask::tool::script_runner runner{app, out, notes};
    const vhost::node* copy = app.host_scene().find("/arm/[TARGET] 5/arm_tube");
    if (!copy || copy->data().vertices.size() < static_cast<size_t>(vertices) * 9 / 10 ||
        copy->data().vertices.size() > static_cast<size_t>(vertices) * 11 / 10)
        return state.SkipWithError("the rig's copy does not hold about the vertices the case claims");
    const std::vector<std::string> angles{"30", "60", "90", "120"};
    size_t step = 0;
    for (auto _ : state) {
        runner.run_words({"joint", "elbow", angles[step++ % angles.size()]});
        const std::vector<vask::vec3>& v = copy->data().vertices;
        // As mesh.vertices copies them: one memcpy into a new, uninitialised array.
        std::unique_ptr<float[]> taken(new float[v.size() * 3]);
        std::memcpy(taken.get(), v.data(), v.size() * sizeof(vask::vec3));
        benchmark::DoNotOptimize(taken.get());
    }
    state.counters["vertices"] = static_cast<double>(copy->data().vertices.size());
}

}  // namespace

BENCHMARK(module_pose)->Arg(1'000'000)->Arg(50'000)->ArgName("vertices")->Unit(benchmark::kMillisecond)->UseRealTime();
