#pragma once
// The creation commands behind the four creation tools, and the two parts
// they make on demand: a new [VASK] part and a [VASK] part's muscle group.
// Every command stores the host as current_host, runs inside one scene-update
// bracket, reports its own failures and never lets an exception out.

#include <cstdint>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

// Orientation codes of the line and tendon tools (the view they were drawn in;
// the depth axis of each view is x, y, z).
enum creation_view : int32_t { view_x = 0, view_y = 1, view_z = 2 };

// Points and radius in the host's creation-input coordinates.
bool fix_sphere_vasks(host_interface* host, vec3 centre, float r);
bool fix_line_vasks(host_interface* host, vec3 p1, vec3 p2, int32_t orientation);
bool fix_tendon_vasks(host_interface* host, vec3 p1, vec3 p2, int32_t orientation);
// Muscles between consecutive selected tendons of one [VASK] part.
bool fix_muscle_vasks(host_interface* host);

// Placement before conversion, in creation-input coordinates: rows 0..2 the
// axes, row 3 the first point. An orientation other than 0, 1, 2 throws error.
mat4 sphere_placement(vec3 centre, float r);
mat4 line_placement(vec3 p1, vec3 p2, int32_t orientation);
mat4 tendon_placement(vec3 p1, vec3 p2, int32_t orientation);

// A new "[VASK] %d" part holding the deformer part that is the active shape.
shape_interface* new_vask_part(host_interface* host);
// The "[Muscles] %d" group of current_vask_part; with create, made when missing.
shape_interface* muscle_group(host_interface* host, bool create);

}  // namespace vask
