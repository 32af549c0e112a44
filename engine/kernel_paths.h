#pragma once
// The instruction-set paths of the point loops (engine/kernel.cpp chooses,
// engine/kernel_sse2.cpp and engine/kernel_avx2.cpp run them).

#include <cstdint>

#include "engine/kernel.h"

namespace vask::internal {

#if defined(__x86_64__) || defined(__i386__)
inline constexpr bool sse2_built = true;
inline constexpr bool avx2_built = true;
#else
inline constexpr bool sse2_built = false;
inline constexpr bool avx2_built = false;
#endif
inline constexpr int max_lanes = 8;

bool cpu_has_avx2();

// What one shape's block loops share.
struct lanes_context {
    const point_job* job;
    const int32_t* eligible;  // deformers that can reach the shape, in list order
    const int32_t* powers;    // their fall-off powers
    const uint8_t* finite;    // 1: a sphere or line whose matrix is all finite
    int32_t eligible_count;
    float* lanes;             // 2 · eligible_count · max_lanes floats
    float* weights;           // job->count floats, for the scalar rescue
    float* params;
};

int32_t run_points_sse2(const lanes_context& c, const vec3* in, vec3* out, uint8_t* moved,
                        int32_t count);
int32_t run_points_avx2(const lanes_context& c, const vec3* in, vec3* out, uint8_t* moved,
                        int32_t count);
// Test hooks: engine/sincos_lanes.h on each path's lanes, n a multiple of 4.
// sin_x and cos_x from the sine-and-cosine form, cos_only from the cosine alone.
void sin_cos_sse2(const double* x, double* sin_x, double* cos_x, double* cos_only, int32_t n);
void sin_cos_avx2(const double* x, double* sin_x, double* cos_x, double* cos_only, int32_t n);
// The box of count points; false when a coordinate is not finite.
bool bounds_scalar(const vec3* in, int32_t count, vec3& lo, vec3& hi);
bool bounds_sse2(const vec3* in, int32_t count, vec3& lo, vec3& hi);
bool bounds_avx2(const vec3* in, int32_t count, vec3& lo, vec3& hi);

}  // namespace vask::internal
