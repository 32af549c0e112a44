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
//   bake/case:3   `bake --poses` of 240 frames with the elbow and the twist
//                 keyed together, to a .pc2 point cache streamed frame by frame
//   bake/case:4   writing the same number of bytes as case 3 through the same
//                 safe writer
//
// Counters: per_frame_ms (cases 1 and 2 divided by 48, cases 3 and 4 by 240),
// bytes (the file's size); case 3 also peak_growth_mb, how far the process's
// peak resident memory grew during its first bake (no frame is kept, so it
// should stay near 0). The goals: per frame, case 1 minus case 2 is at most
// 1.5 times case 0; case 3 minus case 4 at most 1.2 times case 0. Case 3
// fails when the copy is not the demo's 50,000-vertex arm or the cache is
// not 240 frames of it. bench/ratios.py does not read these; docs/performance.md
// gives the command and the figures.
//
//   out-perf/bin/vask_bench --benchmark_filter='^bake/' --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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
constexpr int pose_frames = 240;

// The elbow and the twist keyed together, both moving on every frame.
const char* pose_file = R"({"fps": 24, "frames": [1, 240], "joints": {
  "elbow": [[1, 0, "smooth"], [120, 150, "smooth"], [240, 30, "smooth"]],
  "twist": [[1, 0, "linear"], [240, 90, "linear"]]}})";

double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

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

void bake_poses(benchmark::State& state, bake_rig& r) {
    std::ofstream(r.dir / "poses.json") << pose_file;
    const std::string line = "bake --poses poses.json " + r.copy + " bake.pc2";
    const double before = peak_mb();
    r.run(line);
    const double growth = peak_mb() - before;
    r.bytes = std::filesystem::file_size(r.dir / "bake.pc2");
    const vhost::node* copy = r.app.host_scene().find(r.copy);
    const size_t vertices = copy->data().vertices.size();
    if (vertices < 45000 || r.bytes != 32 + size_t{pose_frames} * vertices * 12)
        return state.SkipWithError("the bake is not 240 frames of the demo's 50,000-vertex arm");
    const std::string bytes(r.bytes, 'x');
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (state.range(0) == 3) r.run(line);
        else vask::tool::write_file_atomically((r.dir / "bytes.bin").string(), bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["per_frame_ms"] = seconds * 1e3 / static_cast<double>(state.iterations()) / pose_frames;
    state.counters["bytes"] = static_cast<double>(r.bytes);
    if (state.range(0) == 3) state.counters["peak_growth_mb"] = growth;
}

void bake(benchmark::State& state) {
    bake_rig& r = rig();
    if (r.copy.empty()) return state.SkipWithError("the demo rig has no [TARGET]");
    if (state.range(0) >= 3) return bake_poses(state, r);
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

BENCHMARK(bake)->DenseRange(0, 4)->ArgName("case")->Unit(benchmark::kMillisecond)->UseRealTime();
