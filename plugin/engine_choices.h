#pragma once
// What the plug-in hands the engine at every pass, kept for the life of the
// library behind its entry points: its worker threads, the instruction-set
// path of the point loops, and the kept boxes of turbo mode.
//
// The threads: their number comes from the environment variable VASK_THREADS
// (a whole number from 1 to 256; 1 keeps everything on the host's thread),
// else from the number of cores. They start at the first pass over a mesh big
// enough to share out, and stop when the library is unloaded.

#include <cstdint>

#include "engine/kernel.h"
#include "engine/piece_boxes.h"
#include "engine/worker_pool.h"

namespace vask {

// The pool, made on first use; null when there is only one thread to use.
worker_pool* plugin_workers();
// Test and benchmark hook: from now on use `threads` threads (0: as the
// setting says). The old pool's threads are stopped first.
void use_worker_threads(int32_t threads);

// The path the point loops take: the fastest one unless a test chose another.
kernel_path kernel_path_in_use();
// Test and benchmark hook: the path from now on; a path the CPU lacks falls
// back to the fastest one. Answers the path now in use.
kernel_path use_kernel_path(kernel_path path);

// The boxes kept from one turbo pass to the next.
piece_box_cache& plugin_box_cache();

}  // namespace vask
