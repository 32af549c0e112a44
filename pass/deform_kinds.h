#pragma once
// The per-kind rebuilding of one copy shape from its reference twin, with the
// pass's settings (turbo mode, handles) taken from c.run. Each
// catches its own failures, prints its own line through the copy's host and
// answers false; what it wrote before the failure stays written.

#include <cstdint>

#include "pass/shape_context.h"

namespace vask {

// Polygon meshes: every vertex moved by the blend at that vertex.
bool attach_to_polygonmesh(const shape_context& c);

// Surface parts: every control point, with the optional re-aiming of handles.
bool attach_to_surface(const shape_context& c);
void attach_to_surface_point(const shape_context& c, control_points_interface* copy,
                             control_points_interface* reference, int32_t i);
// The handle h' re-aimed along the anchor's own blend (copy frame).
vec3 adjust_handle(const shape_context& c, float total, vec3 p0, vec3 p_level, vec3 h_moved,
                   vec3 h_reference, const mat4& blend);

// Shapes moved as a whole by the shape blend at one representative point.
bool attach_to_polygon(const shape_context& c);
bool attach_to_revolved_polygon(const shape_context& c);
bool attach_to_disk(const shape_context& c);
bool attach_to_sphere(const shape_context& c);
bool attach_to_light(const shape_context& c);

}  // namespace vask
