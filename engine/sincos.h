#pragma once
// The sine and cosine the muscle maths uses, on every kernel path: one
// algorithm (engine/sincos_lanes.h), here for one double at a time; the SSE2
// and AVX2 point loops run the same operations per lane and give these bits.
//
// Accuracy against the library's sin and cos (tests/engine/sincos_test.cpp):
// within 1 ulp in double for |x| ≤ 256, and the library's own results beyond
// that and for NaN and ±inf. Rounded to float, as the muscle's s·sin θ and
// s·cos θ are, the results are the library's bits except when a double lies
// within an ulp of halfway between two floats.

namespace vask {

void sin_cos(double x, double& sin_x, double& cos_x);
double cos_of(double x);

}  // namespace vask
