/*
 * Holds one process-wide set of engine choices, made lazily on first request and reset only
 * through the test hooks: the worker pool, the kernel path and the box cache.
 */
#include "plugin/engine_choices.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

namespace vask {

namespace {

// Destroyed when the library is unloaded (or the program ends): the pool's
// destructor stops and joins its threads then.
struct choices {
    bool made = false;
    int32_t chosen_threads = 0;  // use_worker_threads; 0: the setting
    std::unique_ptr<worker_pool> pool;
    std::optional<kernel_path> path;
    piece_box_cache boxes;
};

choices& state() {
    static choices c;
    return c;
}

int32_t configured_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // A core count of 0 (unknown) becomes 1 and larger counts are capped at 256; this fallback
    // applies when the variable gives no usable count.
    const int32_t fallback = cores == 0 ? 1 : static_cast<int32_t>(cores > 256 ? 256 : cores);
    return thread_count_from(std::getenv("VASK_THREADS"), fallback);
}

}  // namespace

worker_pool* plugin_workers() {
    choices& c = state();
    if (!c.made) {
        const int32_t n = c.chosen_threads > 0 ? c.chosen_threads : configured_threads();
        if (n > 1) c.pool = std::make_unique<worker_pool>(n);
        // made becomes true even when no pool was built, so a single-thread choice is not
        // recomputed on every pass.
        c.made = true;
    }
    return c.pool.get();
}

void use_worker_threads(int32_t threads) {
    choices& c = state();
    c.pool.reset();
    // Clearing made lets the next plugin_workers call build a new pool with the new count.
    c.made = false;
    c.chosen_threads = threads;
}

kernel_path kernel_path_in_use() {
    choices& c = state();
    if (!c.path) c.path = fastest_kernel_path();
    return *c.path;
}

kernel_path use_kernel_path(kernel_path path) {
    state().path = kernel_path_available(path) ? path : fastest_kernel_path();
    return *state().path;
}

piece_box_cache& plugin_box_cache() { return state().boxes; }

}  // namespace vask
