#pragma once
// The plug-in's own worker threads for the point maths of a pass. Their
// number comes from the environment variable VASK_THREADS (a whole number
// from 1 to 256; 1 keeps everything on the host's thread), else from the
// number of cores. They start at the first pass over a mesh big enough to
// share out, and stop when the library is unloaded.

#include <cstdint>

#include "engine/worker_pool.h"

namespace vask {

// The pool, made on first use; null when there is only one thread to use.
worker_pool* plugin_workers();

// Test and benchmark hook: from now on use `threads` threads (0: as the
// setting says). The old pool's threads are stopped first.
void use_worker_threads(int32_t threads);

}  // namespace vask
