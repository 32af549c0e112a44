#pragma once
// Vectors in double precision for the bend figures: the differences they
// show are small against the coordinates.

#include <cmath>

#include "engine/geometry.h"

namespace vask::tool {

struct dvec {
    double x = 0, y = 0, z = 0;
};
inline dvec d(vec3 v) { return {v.x, v.y, v.z}; }
inline dvec operator+(dvec a, dvec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline dvec operator-(dvec a, dvec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline dvec operator*(dvec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(dvec a, dvec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline dvec cross(dvec a, dvec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double length(dvec a) { return std::sqrt(dot(a, a)); }

}  // namespace vask::tool
