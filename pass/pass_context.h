#pragma once
// What a pass starts from and what every shape of it shares.

#include <cstdint>

#include "engine/deformer.h"
#include "engine/geometry.h"
#include "engine/kernel.h"
#include "engine/piece_boxes.h"
#include "engine/worker_pool.h"
#include "model/part_records.h"
#include "plugin/host_api.h"

namespace vask {

// One pass over a [VASK] part's [TARGET]s. Each entry point builds it once
// (prepare_pass, display/live_morph.h) and hands it down whole: nothing below
// reads the plug-in's globals.
struct pass_context {
    host_interface* host = nullptr;
    shape_interface* vask_part = nullptr;
    region_box region;        // the turbo region: where deformers moved, padded
    pass_settings settings;   // the part record's, read once
};

// What attach_vasks sets up once for every shape of the pass: the resolved
// deformers with their scratch, and what the plug-in keeps for the engine.
struct pass_run {
    const pass_context* context = nullptr;
    const resolved_deformer* deformers = nullptr;
    int32_t count = 0;
    float* weights = nullptr;  // count floats, scratch
    float* params = nullptr;   // count floats, scratch: position parameters
    worker_pool* pool = nullptr;             // threads for the points of big meshes, or none
    kernel_path path = kernel_path::scalar;  // the point loops' instruction set
    piece_box_cache* boxes = nullptr;        // turbo mode's kept boxes, or none

    const pass_settings& settings() const { return context->settings; }
    const region_box& region() const { return context->region; }
};

}  // namespace vask
