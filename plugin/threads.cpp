#include "plugin/threads.h"

#include <cstdlib>
#include <memory>
#include <thread>

namespace vask {

namespace {

struct workers {
    bool made = false;
    int32_t chosen = 0;  // use_worker_threads; 0: the setting
    std::unique_ptr<worker_pool> pool;
};

// Destroyed when the library is unloaded (or the program ends): the pool's
// destructor stops and joins its threads then.
workers& state() {
    static workers w;
    return w;
}

int32_t configured_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    const int32_t fallback = cores == 0 ? 1 : static_cast<int32_t>(cores > 256 ? 256 : cores);
    return thread_count_from(std::getenv("VASK_THREADS"), fallback);
}

}  // namespace

worker_pool* plugin_workers() {
    workers& w = state();
    if (!w.made) {
        const int32_t n = w.chosen > 0 ? w.chosen : configured_threads();
        if (n > 1) w.pool = std::make_unique<worker_pool>(n);
        w.made = true;
    }
    return w.pool.get();
}

void use_worker_threads(int32_t threads) {
    workers& w = state();
    w.pool.reset();
    w.made = false;
    w.chosen = threads;
}

}  // namespace vask
