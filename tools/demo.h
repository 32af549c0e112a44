#pragma once
// `vask demo`: the built-in sample. It builds an arm as an artist would (a
// tube, tendons, muscles, a sphere and a line deformer, the [VASK] part
// dialog), bends the elbow and drags a deformer, by writing a host script
// step by step and running each piece with the script runner, so that the
// script written at the end reproduces the run. See docs/demo.md.

#include <iosfwd>
#include <string>

#include "host/host.h"

namespace vask::tool {

struct demo_options {
    std::string out_dir = "vask-demo";
    int vertices = 50000;  // about this many in the tube
};

// Where the sample puts things, in world units. The tube runs along x from
// 0 to tube_length; the tendons stand on its axis, the elbow joint turns the
// forearm (from elbow_x on) about z.
struct demo_layout {
    static constexpr float tube_radius = 0.6f;
    static constexpr float tube_length = 12.0f;
    static constexpr float shoulder_x = 2.0f;
    static constexpr float elbow_x = 6.5f;
    static constexpr float wrist_x = 11.0f;
    static constexpr float muscle_reach = 1.5f;  // the muscles' max range
    static constexpr float deformer_y = 0.7f;    // sphere centre and line, just above the tube
    static constexpr int bends[3] = {30, 60, 90};  // elbow values, degrees
};

// Segments along and vertices around a tube of about `vertices` vertices.
struct tube_size {
    int segments = 1;
    int ring = 3;
};
tube_size demo_tube_size(int vertices);

// Runs the sample against app (a fresh scene) and writes into options.out_dir:
// demo.vask (the script), scene.json, one OBJ and one PNG per pose, and
// demo-output.txt (what the host printed). One line per step on out.
// tool_error naming the step or the script line on failure; the script as
// far as it ran is still written.
void run_demo(vhost::host_app& app, const demo_options& options, std::ostream& out);

}  // namespace vask::tool
