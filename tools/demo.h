#pragma once
// `vask demo`: the built-in sample. It builds an arm as an artist would (a
// tube, tendons, muscles, a sphere and a line deformer, the [VASK] part
// dialog), bends the elbow and drags a deformer, by writing a host script
// step by step and running each piece with the script runner, so that the
// script written at the end reproduces the run. See docs/demo.md.

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "host/host.h"

namespace vask::tool {

struct demo_options {
    std::string out_dir = "vask-demo";
    int vertices = 50000;  // about this many in the tube
};

// Where the sample puts things, in world units: inches (the scene's length
// unit), so that other programs, which take the unit into account, see an
// arm 30 cm long; the rig's ranges were tuned at this size. The tube runs
// along x from 0 to tube_length; the tendons stand on its axis, the elbow
// joint turns the forearm (from elbow_x on) about z.
struct demo_layout {
    static constexpr int length_unit = 4;  // inches, as `set length-unit` takes it
    static constexpr float tube_radius = 0.6f;
    static constexpr float tube_length = 12.0f;
    static constexpr float shoulder_x = 1.0f;
    static constexpr float elbow_x = 6.5f;
    static constexpr float wrist_x = 11.0f;
    static constexpr float joint_band = 1.8f;
    // Before still_before the copy stays where the reference is (up to
    // rounding); past rigid_forearm_from it turns with the forearm as one
    // piece (apart from the twist): no elbow muscle reaches there.
    static constexpr float still_before = 2.0f;
    static constexpr float rigid_forearm_from = 9.5f;  // rings this near the elbow count for the thinnest ring
    static constexpr int bends[5] = {30, 60, 90, 120, 150};  // elbow values, degrees
    static constexpr int twist_degrees = 90;                  // the forearm's turn about its axis
    static constexpr const char* dragged_tendon = "biceps head";
    static constexpr float drag_by = 0.8f;                   // along x, towards the elbow
    static constexpr int bake_frames = 48;     // the sweep from 0 to the last bend
    static constexpr int strip_frames = 6;     // its strip of pictures (at most 9)
    static constexpr float strip_spacing = 14.0f;  // between the strip's arms, along x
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
// The demo's rig alone, for the bend-quality benchmark: built in app's
// (empty) scene as run_demo builds it, then the elbow set to each of degrees
// in turn, one pass each; pose gets the copy's vertices after each pass.
// rest_vertices and rest_faces get the reference tube.
void sweep_demo_arm(vhost::host_app& app, int vertices, const std::vector<int>& degrees,
                    const std::function<void(int, const std::vector<vec3>&)>& pose, std::vector<vec3>& rest_vertices,
                    std::vector<std::vector<int>>& rest_faces);

void run_demo(vhost::host_app& app, const demo_options& options, std::ostream& out);

}  // namespace vask::tool
