#pragma once
// Deformers from plain values: what a sphere, line or muscle record holds,
// turned into the resolved_deformer the point loops run over. Resolve each
// deformer once, then move any number of points with a point_deformer
// (engine/kernel.h).
//
// Frames: every matrix here is in the morph frame, the frame the points are
// given in (for the plug-in: the [VASK] part's local frame).

#include <cstdint>

#include "engine/geometry.h"
#include "engine/kernel.h"
#include "engine/muscle.h"

namespace vask {

// A sphere or a line segment. A sphere is the unit ball carried by basis; a
// line runs from row 3 of basis along row 2. Points move as the deformer
// moved from basis to current.
struct sphere_line_values {
    mat4 basis = identity_matrix;    // where it was when its basis was fixed
    mat4 current = identity_matrix;  // where it is now
    float max_range = 1.0f;  // sphere: outer limit in radii (1 or less: none); line: distance (0: none)
    float min_range = -1.0f;  // exactly -1: a sphere; else the line's inside distance
    float strength = 1.0f;
    int32_t falloff = 4;           // 1..8: how fast the weight falls with distance
    bool scale_strength = false;   // strength grows with the deformer's volume
    int32_t plus_level = 0;        // reaches only shapes of this plus level or more
};
resolved_deformer resolve_sphere_or_line(const sphere_line_values& v);

// A muscle strung between two tendons.
struct muscle_values {
    muscle_tendons tendons;
    float max_range = 0.0f;  // distance from the muscle's axis (0: no outer limit)
    float min_range = 0.0f;  // inside distance
    float strength = 1.0f;
    int32_t falloff = 4;
    int32_t plus_level = 0;
};
resolved_deformer resolve_muscle(const muscle_values& v);

}  // namespace vask
