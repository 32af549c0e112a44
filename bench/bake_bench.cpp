// A bake of the demo's elbow sweep against the passes it runs and the bytes
// it writes: is a bake bound by the pass, not by writing?
//
//   bake/case:0   one joint change of the demo's elbow and its pass (the
//                 demo's 50,000-vertex arm, as `vask demo` rigs it)
//   bake/case:1   the whole `bake elbow 0 150 48 COPY FILE.glb`, through the
//                 script runner: 48 joint changes and passes, recording,
//                 putting the scene back, writing the file
//   bake/case:2   writing the same number of bytes through the same safe
//                 writer (temporary file, fsync, rename): the disk's share
//
// Counters: per_frame_ms (cases 1 and 2 divided by 48), bytes (the .glb's size).
// The goal: per frame, case 1 minus case 2 (both divided by 48) is at most
// 1.5 times case 0. bench/ratios.py does not read these; docs/performance.md
// gives the command and the figures.
//
//   out-perf/bin/vask_bench --benchmark_filter='^bake/' --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugin/host_api.h"
#include "tools/demo.h"
#include "tools/file_io.h"
#include "tools/plugin_path.h"
#include "tools/script.h"

namespace {

constexpr int bake_frames = 48;

struct bake_rig {
    vhost::host_app app{vhost::plugin_library::load(vask::tool::find_plugin("r4"))};
    std::ostringstream out, notes;
    vask::tool::script_runner runner{app, out, notes};
    std::filesystem::path dir;
    std::string copy;  // @handle of the [TARGET]'s copy
    size_t bytes = 0;  // of the last bake's file

    bake_rig() {
        std::vector<vask::vec3> rest;
        std::vector<std::vector<int>> faces;
        vask::tool::sweep_demo_arm(app, vask::tool::demo_options{}.vertices, {}, [](int, const std::vector<vask::vec3>&) {},
                                   rest, faces);
        for (const vhost::node* n : app.host_scene().all_nodes())
            if (n->stream_bytes(vask::ids::linked_part_key) && n->sons().size() == 2)
                copy = "@" + std::to_string(n->sons()[1]->handle());
        dir = std::filesystem::temp_directory_path() / ("vask-bake-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~bake_rig() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void run(const std::string& line) { runner.run_text(line + "\n", "bench.vask", dir.string()); }
};

bake_rig& rig() {
    static bake_rig r;
    return r;
}

void bake(benchmark::State& state) {
    bake_rig& r = rig();
    if (r.copy.empty()) return state.SkipWithError("the demo rig has no [TARGET]");
    const std::string line = "bake elbow 0 150 " + std::to_string(bake_frames) + " " + r.copy + " bake.glb";
    r.run(line);  // once before timing: the file's size for case 2
    r.bytes = std::filesystem::file_size(r.dir / "bake.glb");
    const std::string bytes(r.bytes, 'x');
    int step = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        switch (state.range(0)) {
            case 0: r.run("joint elbow " + std::to_string(30 + 30 * (step++ % 4))); break;
            case 1: r.run(line); break;
            default: vask::tool::write_file_atomically((r.dir / "bytes.bin").string(), bytes); break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Milliseconds a frame: the case's time shared out over the bake's frames.
    if (state.range(0) != 0)
        state.counters["per_frame_ms"] = seconds * 1e3 / static_cast<double>(state.iterations()) / bake_frames;
    state.counters["bytes"] = static_cast<double>(r.bytes);
}

}  // namespace

BENCHMARK(bake)->DenseRange(0, 2)->ArgName("case")->Unit(benchmark::kMillisecond)->UseRealTime();
