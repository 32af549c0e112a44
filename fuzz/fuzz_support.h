#pragma once
// Shared by the fuzz targets: a host application around the linked plug-in,
// and the checks every target makes after the plug-in ran. A failed check
// aborts, which libFuzzer reports as a finding with the input that caused it.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/host.h"
#include "model/deformers.h"
#include "plugin/shared_state.h"

extern "C" {
void create_interface(const void* iid, int32_t index, void** out, void* r1, void* r2);
int32_t has_interface(const void* iid, void* reserved);
int32_t get_id(const void* iid, int32_t index, void* reserved);
const char* get_name(const void* iid, int32_t index, void* host, void* reserved);
int32_t get_interface_version(void* reserved);
bool is_resident(void* r1, void* r2, void* r3);
bool is_debug(void* reserved);
}

namespace vask_fuzz {

[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) finding(what);
}

inline std::unique_ptr<vhost::plugin_library> linked_plugin() {
    return std::make_unique<vhost::plugin_library>(&create_interface, &has_interface, &get_id,
                                                   &get_name, &get_interface_version,
                                                   &is_resident, &is_debug);
}

inline void reset_globals() {
    vask::current_host = nullptr;
    vask::current_vask_part = nullptr;
    vask::busy_shapes_moved = false;
    vask::busy_joint_changed = false;
    vask::busy_shapes_moved_2 = false;
    vask::busy_live_morph = false;
    vask::forget_all_notices();  // a new scene may sit where the last one did
}

inline bool finite(vask::vec3 p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

inline bool finite(const vask::mat4& m) {
    for (float v : m.m)
        if (!std::isfinite(v)) return false;
    return true;
}

// Every vertex, control point, matrix and light of the scene is finite.
inline bool geometry_finite(const vhost::scene& s) {
    for (const vhost::node* n : s.all_nodes()) {
        const vhost::shape_data& d = n->data();
        if (!finite(d.transformation) || !finite(d.matrix) || !finite(d.revolution_axis) ||
            !finite(d.position) || !finite(d.direction) || !finite(d.extrusion))
            return false;
        for (vask::vec3 p : d.vertices)
            if (!finite(p)) return false;
        for (const vhost::control_point& c : d.points) {
            if (!finite(c.anchor)) return false;
            for (vask::vec3 h : c.handles)
                if (!finite(h)) return false;
        }
    }
    return true;
}

// What holds after any entry point, whatever the scene held: brackets
// closed, busy flags clear. (Run-time deformers are owned by the pass's
// list; a leak would show under the sanitizers.)
inline void check_entry_point_left_clean(const vhost::scene& s) {
    using vhost::bracket;
    for (bracket b : {bracket::scene_update, bracket::creation, bracket::part,
                      bracket::deformer_part, bracket::target_part, bracket::shape_edit})
        check(s.bracket_depth(b) == 0, "a bracket was left open or closed twice");
    check(!vask::any_busy(), "a busy flag was left set");
}

}  // namespace vask_fuzz
