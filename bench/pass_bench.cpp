// Deformation passes over a [TARGET]'s grid mesh, run as a user would: a
// scene with a [VASK] part, active deformers (spheres, lines and muscles
// mixed), and a [TARGET] holding the reference and the copy mesh.
//
//   kernel_floor  the per-point maths alone over plain arrays: points in,
//                 points out, deformers resolved once, no host call. Its
//                 setup checks that it gives the pass's bits.
//   pass          attach_vasks through our host: records read, run-time
//                 deformers built, every vertex read and written through the
//                 host's mesh interface.
//   pass_of_lines the pass over 10 line deformers (bench/compare-envelope.sh).
//   drag_step     one step of dragging a small sphere, through our host: the
//                 sphere's part moves, then the live check that a redraw runs
//                 (reset, region, pass), with turbo mode off and on. With
//                 spread 0 the grid is 10 units wide, so its region holds 1 %
//                 of any mesh; with spread 1 the grid grows with the mesh at
//                 the density of 100k vertices, so the region holds about the
//                 same thousand vertices whatever the mesh size.
//   precomputed_blend  the weighted matrix blend alone, weights known.
//   pass_threads  the pass on the fastest path with 1, 2, ... worker threads
//                 (VASK_THREADS), in wall time. Every other case runs on one
//                 thread, so that its CPU time is the whole cost.
//
// path: 0 scalar, 1 SSE2, 2 AVX2 (a path the CPU lacks is reported skipped).
// A case whose scene is not what it claims fails, and the program then ends
// with status 1: every deformer of the scene must take part in its pass (a
// deformer the pass leaves out would leave every "per pair" figure counted
// for pairs that were never computed), and the path and thread count the
// case names must be the ones that ran.
// lying: 0 muscles stand up from the grid, 1 they lie on it (see add_deformer).
// "pairs/s" counts vertex-deformer pairs per second; peak_MB is the peak
// resident size of the process (getrusage) after the case ran, setup_MB the
// same before its timed loop. bench/ratios.py turns one run into the ratios.
//
//   out-NAME/bin/vask_bench --benchmark_filter=kernel_floor
//   out-NAME/bin/vask_bench --benchmark_filter='pass/vertices:1000000/deformers:10/path:2/lying:0'

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/live_morph.h"
#include "pass/shape_context.h"
#include "engine/kernel.h"
#include "pass/pass.h"
#include "host/host.h"
#include "model/deformers.h"
#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "plugin/engine_choices.h"

namespace {

using vask::mat4;
using vask::vec3;

constexpr float grid_size = 10.0f;

// Set when a case failed: the run ends with status 1.
bool scene_faults = false;

void fail(benchmark::State& state, const std::string& why) {
    scene_faults = true;
    state.SkipWithError(why.c_str());
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Grid side for about this many vertices: (side + 1)² vertices.
int side_for(int vertices) { return static_cast<int>(std::lround(std::sqrt(vertices))) - 1; }

// Deformer i of a scene; its part is placed where its record says it is now,
// as the creation tools leave it.
// kinds 3 mixes spheres, lines and muscles, the muscles standing up from the
// grid (every vertex lies beyond a muscle's end); kinds 4 the same with the
// muscles lying on the grid, so that their spans cover part of it and those
// vertices take the muscle's bulge and twist; kinds 1 makes every one a line.
void add_deformer(vhost::scene& s, vhost::node* vask_part, int i, int kinds) {
    const float a = 0.7f * static_cast<float>(i);
    const vec3 c{3.5f * std::cos(a), 3.5f * std::sin(a), 0.5f};
    vhost::node* part = s.add_part("deformer", vask_part, vask::part_deformer);
    switch (kinds == 1 ? 1 : i % 3) {
        case 0: {  // sphere of radius 0.5, moved and grown a little; no outer limit
            const mat4 basis =
                vask::mat4_from_rows({0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.5f}, c);
            const mat4 current = vask::mat4_from_rows({0.6f, 0, 0}, {0, 0.6f, 0}, {0, 0, 0.6f},
                                                      vask::vec3_add(c, {0, 0, 0.4f}));
            vask::Vask_basic_class{.kind = vask::flags::kind_sphere, .active = true,
                                   .show_wireframe = true, .falloff = 4, .max_range = 1.0f,
                                   .min_range = -1.0f, .strength = 1.0f, .basis_matrix = basis,
                                   .scale_strength = i % 2 == 0, .current_matrix = current}
                .write_to(part);
            part->set_transformation(current);
            break;
        }
        case 1: {  // line from c to c + (2, 1, 0), shifted sideways; no outer limit
            // Rows 0 and 1 stand square to the axis, so that the basis has an
            // inverse (the pass leaves a deformer out without one) and the
            // parameter along the line is the plain projection onto it.
            const mat4 basis =
                vask::mat4_from_rows({0, 0, 1}, {-0.4472136f, 0.8944272f, 0}, {2, 1, 0}, c);
            const mat4 current = vask::mat4_mul(basis, vask::mat4_translation({0, 0.3f, 0.2f}));
            vask::Vask_basic_class{.kind = vask::flags::kind_line, .active = true,
                                   .show_wireframe = true, .falloff = 4, .max_range = 0.0f,
                                   .min_range = 0.2f, .strength = 1.0f, .basis_matrix = basis,
                                   .scale_strength = false, .current_matrix = current}
                .write_to(part);
            part->set_transformation(current);
            break;
        }
        default: {  // muscle between tendons, shortened and twisted
            const int32_t keys[2] = {0, 0};
            const bool lying = kinds == 4;
            // Standing: from c along z. Lying: from c on the grid along x.
            const vec3 start = lying ? vec3{c.x - 2.0f, c.y, 0.0f} : c;
            const vec3 axis = lying ? vec3{4, 0, 0} : vec3{0, 0, 4};
            const vec3 side = lying ? vec3{0, 0, 1} : vec3{-1, 0, 0};
            const mat4 fixed[2] = {vask::mat4_translation(start),
                                   vask::mat4_translation(vask::vec3_add(start, axis))};
            vask::Muscle_basic_class m(keys, fixed);
            m.active = true;
            m.min_range = 0.2f;
            m.max_range = 0.0f;
            m.center_bulge = 0.5f;
            m.muscle_basis = vask::mat4_from_rows(side, {0, 1, 0}, axis, start);
            m.muscle_basis_inverse = vask::mat4_inverse(m.muscle_basis);
            const vec3 end_now = vask::vec3_add(start, vask::vec3_scale(axis, 0.875f));
            m.tendon2_current = lying ? vask::mat4_from_rows({1, 0, 0}, {0, 0.9f, 0.3f},
                                                             {0, -0.3f, 0.9f}, end_now)
                                      : vask::mat4_from_rows({0.9f, 0.3f, 0}, {-0.3f, 0.9f, 0},
                                                             {0, 0, 1}, vask::vec3_add(end_now, {0.2f, 0, 0}));
            m.write_to(part);
            break;
        }
    }
}

struct pass_scene {
    vhost::scene s;
    vhost::node* vask_part = nullptr;
    vhost::node* reference = nullptr;
    vhost::node* copy = nullptr;
    std::vector<vhost::node*> deformers;

    pass_scene(int vertices, int deformer_count, int32_t part_flags = vask::part_flags::part_active,
               float turbo_area = vask::default_turbo_area, int kinds = 3,
               float size = grid_size) {
        vask_part = s.add_part("[VASK] 1");
        vask::part_record r;
        r.part_flags = part_flags;
        r.turbo_area = turbo_area;
        vhost::node* target = s.add_joint("[TARGET]", vask::part_custom_joint, 0.0f, 0.0f);
        vask::write_key_record(target, vask::ids::own_key, 0, target->handle());
        r.target_seats[0] = target->handle();
        vask::write_part_record(vask_part, r);
        vask::write_key_record(vask_part, vask::ids::own_key, 0, vask_part->handle());
        for (int i = 0; i < deformer_count; ++i) {
            add_deformer(s, vask_part, i, kinds);
            deformers.push_back(vask_part->sons().back());
        }
        const int side = side_for(vertices);
        reference = s.add_grid("reference", side, side, size, target);
        copy = s.add_grid("copy", side, side, size, target);
        vask::current_host = &s;
        vask::current_vask_part = vask_part;
    }
    // A whole pass with the part active, no turbo region.
    vask::pass_context context() {
        return {.host = &s, .vask_part = vask_part, .region = {},
                .settings = vask::pass_settings_of(vask::part_flags::part_active,
                                                   vask::default_turbo_area, 1)};
    }
    ~pass_scene() {
        vask::current_host = nullptr;
        vask::current_vask_part = nullptr;
    }
    pass_scene(const pass_scene&) = delete;
    pass_scene& operator=(const pass_scene&) = delete;

    // The case fails unless the pass gathers every deformer of the scene.
    bool every_deformer_takes_part(benchmark::State& state) {
        vask::deformer_list list;
        vask::stock_vask_information(vask_part, list, vask_part->handle());
        if (list.size() == deformers.size()) return true;
        fail(state, "only " + std::to_string(list.size()) + " of the scene's " +
                        std::to_string(deformers.size()) + " deformers take part in the pass");
        return false;
    }
};

// Chooses the case's path; false (case skipped) when the CPU lacks it.
bool take_path(benchmark::State& state, int64_t arg) {
    const auto path = static_cast<vask::kernel_path>(arg);
    if (!vask::kernel_path_available(path)) {
        state.SkipWithError("this CPU lacks the path");
        return false;
    }
    if (vask::use_kernel_path(path) != path) {
        fail(state, "the pass does not take the chosen path");
        return false;
    }
    return true;
}

// Puts the fastest path back when a case ends, however it ends.
struct fastest_path_after {
    ~fastest_path_after() { vask::use_kernel_path(vask::fastest_kernel_path()); }
};

// After the timed loop: the pass still took the case's path.
void check_path_kept(benchmark::State& state, int64_t arg) {
    if (vask::kernel_path_in_use() != static_cast<vask::kernel_path>(arg))
        fail(state, "the pass ran on another path than the case's");
}

void set_counters(benchmark::State& state, size_t vertices, int deformers, double setup_mb) {
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["pairs/s"] = benchmark::Counter(
        static_cast<double>(vertices) * deformers, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["setup_MB"] = setup_mb;
    state.counters["peak_MB"] = peak_rss_mb();
}

// The per-point maths of the pass over plain arrays.
void kernel_floor(benchmark::State& state) {
    const int deformers = static_cast<int>(state.range(1));
    pass_scene scene(static_cast<int>(state.range(0)), deformers, vask::part_flags::part_active,
                     vask::default_turbo_area, state.range(3) != 0 ? 4 : 3);
    const fastest_path_after restore;
    if (!take_path(state, state.range(2)) || !scene.every_deformer_takes_part(state)) return;
    const auto path = static_cast<vask::kernel_path>(state.range(2));

    vask::deformer_list list;
    vask::stock_vask_information(scene.vask_part, list, scene.vask_part->handle());
    const std::vector<vask::resolved_deformer> resolved = vask::resolve_deformers(list);
    vask::point_job job;
    job.deformers = resolved.data();
    job.count = static_cast<int32_t>(resolved.size());
    job.target_level = vask::plus_level_of(scene.copy, scene.copy->handle());
    job.to_morph_frame = vask::mat4_mul(scene.reference->local_to_world(), scene.copy->world_to_local());
    job.to_copy_frame = vask::mat4_mul(scene.copy->local_to_world(), scene.copy->world_to_local());
    vask::point_deformer kernel(job, path);
    if (kernel.path() != path) return fail(state, "the kernel does not take the chosen path");

    const std::vector<vec3> in = scene.reference->vertices();
    const auto n = static_cast<int32_t>(in.size());
    std::vector<vec3> out(in.size());
    std::vector<uint8_t> moved(in.size());

    // The floor is only a floor if it computes what the pass computes.
    if (!vask::attach_vasks(scene.context())) return fail(state, "the pass failed");
    kernel.run(in.data(), out.data(), moved.data(), n);
    const std::vector<vec3>& by_pass = scene.copy->vertices();
    for (int32_t i = 0; i < n; ++i) {
        const vec3 want = moved[i] ? out[i] : in[i];
        if (std::memcmp(&want, &by_pass[i], sizeof(vec3)) != 0)
            return fail(state, "the kernel's points differ from the pass's");
    }

    const double setup_mb = peak_rss_mb();
    for (auto _ : state) {
        kernel.run(in.data(), out.data(), moved.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    set_counters(state, in.size(), deformers, setup_mb);
}

void pass(benchmark::State& state) {
    const int deformers = static_cast<int>(state.range(1));
    pass_scene scene(static_cast<int>(state.range(0)), deformers, vask::part_flags::part_active,
                     vask::default_turbo_area, state.range(3) != 0 ? 4 : 3);
    const fastest_path_after restore;
    if (!take_path(state, state.range(2)) || !scene.every_deformer_takes_part(state)) return;
    const double setup_mb = peak_rss_mb();
    for (auto _ : state) {
        if (!vask::attach_vasks(scene.context())) return fail(state, "the pass failed");
        benchmark::DoNotOptimize(scene.copy->vertices().data());
    }
    check_path_kept(state, state.range(2));
    set_counters(state, scene.copy->vertices().size(), deformers, setup_mb);
}

// The pass over 10 lines only, as bench/compare-envelope.sh sets against
// envelope bones placed the same way.
void pass_of_lines(benchmark::State& state) {
    pass_scene scene(static_cast<int>(state.range(0)), 10, vask::part_flags::part_active,
                     vask::default_turbo_area, 1);
    if (!scene.every_deformer_takes_part(state)) return;
    const double setup_mb = peak_rss_mb();
    for (auto _ : state) {
        if (!vask::attach_vasks(scene.context())) return fail(state, "the pass failed");
        benchmark::DoNotOptimize(scene.copy->vertices().data());
    }
    check_path_kept(state, static_cast<int64_t>(vask::fastest_kernel_path()));
    set_counters(state, scene.copy->vertices().size(), 10, setup_mb);
}

// One redraw while the first sphere (radius 0.5, 1 % of the grid's area)
// is dragged: its part moves, and the live check runs as the drawing would.
void drag_step(benchmark::State& state) {
    const bool turbo = state.range(1) != 0;
    const int32_t flags = vask::part_flags::part_active | vask::part_flags::morph_on_drag |
                          (turbo ? vask::part_flags::turbo_mode : 0);
    const double vertices = static_cast<double>(state.range(0));
    const float size =
        state.range(2) != 0 ? grid_size * static_cast<float>(std::sqrt(vertices / 1e5)) : grid_size;
    pass_scene scene(static_cast<int>(state.range(0)), 10, flags, 0.01f, 3, size);
    if (!scene.every_deformer_takes_part(state)) return;
    vhost::node* sphere = scene.deformers.front();
    const mat4 home = sphere->transformation();
    const mat4 away = vask::mat4_mul(home, vask::mat4_translation({0.02f, 0.01f, 0}));
    auto step = [&](const mat4& to) {
        sphere->set_transformation(to);
        vask::Vask_basic_class record;
        vask::stream_ref stream = vask::open_stream(sphere, vask::ids::deformer_record);
        record.read_from(stream.get());
        vask::live_morph_check_sphere_or_line(scene.vask_part, sphere, sphere->transformation(), record);
    };
    // Records of the other deformers are brought up to date once, before.
    step(away);
    step(home);
    const double setup_mb = peak_rss_mb();
    bool there = false;
    for (auto _ : state) {
        there = !there;
        step(there ? away : home);
        benchmark::DoNotOptimize(scene.copy->vertices().data());
    }
    // The region of one more step, as the pass would take it.
    sphere->set_transformation(there ? home : away);
    const std::optional<vask::pass_context> last = vask::prepare_pass(scene.vask_part);
    if (!last) return fail(state, "no part record");
    size_t inside = 0;
    for (const vec3& v : scene.reference->vertices()) inside += last->region.contains(v);
    state.counters["region_share_%"] =
        100.0 * static_cast<double>(inside) / static_cast<double>(scene.copy->vertices().size());
    state.counters["region_vertices"] = static_cast<double>(inside);
    set_counters(state, scene.copy->vertices().size(), 10, setup_mb);
}

// The pass with the points shared out over `threads` threads, wall time.
void pass_threads(benchmark::State& state) {
    const int deformers = static_cast<int>(state.range(1));
    pass_scene scene(static_cast<int>(state.range(0)), deformers);
    if (!scene.every_deformer_takes_part(state)) return;
    const auto threads = static_cast<int32_t>(state.range(2));
    vask::use_worker_threads(threads);
    const vask::worker_pool* pool = vask::plugin_workers();
    if ((pool ? pool->threads() : 1) != threads) {
        vask::use_worker_threads(1);
        return fail(state, "the pass does not take the chosen number of threads");
    }
    const double setup_mb = peak_rss_mb();
    for (auto _ : state) {
        if (!vask::attach_vasks(scene.context())) {
            vask::use_worker_threads(1);
            return fail(state, "the pass failed");
        }
        benchmark::DoNotOptimize(scene.copy->vertices().data());
    }
    set_counters(state, scene.copy->vertices().size(), deformers, setup_mb);
    vask::use_worker_threads(1);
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
    const double setup_mb = peak_rss_mb();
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
    set_counters(state, n, deformers, setup_mb);
}

// 1M vertices × 10 deformers and 100k × 30, on every path.
void pass_cases(benchmark::internal::Benchmark* b) {
    for (int path = 0; path <= 2; ++path) {
        b->Args({1'000'000, 10, path, 0});
        b->Args({100'000, 30, path, 0});
        b->Args({1'000'000, 10, path, 1});
    }
    b->ArgNames({"vertices", "deformers", "path", "lying"})->Unit(benchmark::kMillisecond);
}

void drag_cases(benchmark::internal::Benchmark* b) {
    for (int v : {100'000, 1'000'000}) {
        for (int turbo : {0, 1}) b->Args({v, turbo, 0});
        b->Args({v, 1, 1});
    }
    b->ArgNames({"vertices", "turbo", "spread"})->Unit(benchmark::kMillisecond);
}

void thread_cases(benchmark::internal::Benchmark* b) {
    for (int v : {2'000, 5'000, 10'000, 100'000, 1'000'000})
        for (int threads : {1, 2}) b->Args({v, 10, threads});
    b->ArgNames({"vertices", "deformers", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void blend_cases(benchmark::internal::Benchmark* b) {
    b->Args({1'000'000, 10})->Args({100'000, 30});
    b->ArgNames({"vertices", "deformers"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(kernel_floor)->Apply(pass_cases);
BENCHMARK(pass)->Apply(pass_cases);
BENCHMARK(drag_step)->Apply(drag_cases);
BENCHMARK(pass_of_lines)->Arg(1'000'000)->ArgName("vertices")->Unit(benchmark::kMillisecond);
BENCHMARK(precomputed_blend)->Apply(blend_cases);
BENCHMARK(pass_threads)->Apply(thread_cases);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vask::use_worker_threads(1);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fprintf(stderr, "peak resident size of this run: %.1f MB\n", peak_rss_mb());
    if (scene_faults) std::fprintf(stderr, "a case's scene was not what it claims: see its error above\n");
    return scene_faults ? 1 : 0;
}
