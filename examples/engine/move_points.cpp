// Moves points with a sphere, a line and a muscle, using nothing but the
// engine: no host, no scene, no record. Build it against vask_engine alone:
//
//   cmake --build out --target vask_engine_example && out/bin/vask_engine_example
//
// Every matrix has the axes in rows 0 to 2 and the position in row 3, and
// all are in one frame, the frame of the points.
#include <cstdio>
#include <vector>

#include "engine/deformer.h"
#include "engine/kernel.h"

int main() {
    using namespace vask;

    // A sphere of radius 1 at the origin, moved up by 0.5; it reaches out to
    // 3 radii.
    const mat4 ball = mat4_scaling({1, 1, 1});
    // A line from (3, 0, 0) to (3, 0, 4), pushed sideways by 0.3; points
    // within 0.2 of it follow it wholly, and it reaches out to 1.
    const mat4 line = mat4_from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 4}, {3, 0, 0});
    // A muscle along x from (-4, 0, 0) to (-4, 0, 6) whose far tendon turned
    // a quarter turn and moved 1 further away: it twists and stretches. It
    // reaches out to 2 from its axis.
    muscle_tendons m;
    m.muscle_basis = mat4_from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 6}, {-4, 0, 0});
    m.muscle_basis_inverse = mat4_inverse(m.muscle_basis);
    m.tendon1_current = mat4_translation({-4, 0, 0});
    m.tendon1_basis_inverse = mat4_inverse(m.tendon1_current);
    m.tendon2_basis_inverse = mat4_inverse(mat4_translation({-4, 0, 6}));
    m.tendon2_current = mat4_from_rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {-4, 0, 7});

    const std::vector<resolved_deformer> deformers = {
        resolve_sphere_or_line(
            {.basis = ball, .current = mat4_translation({0, 0, 0.5f}), .max_range = 3.0f}),
        resolve_sphere_or_line({.basis = line,
                                .current = mat4_mul(line, mat4_translation({0, 0.3f, 0})),
                                .max_range = 1.0f,
                                .min_range = 0.2f}),
        resolve_muscle({.tendons = m, .max_range = 2.0f, .min_range = 0.5f}),
    };

    const point_job job{.deformers = deformers.data(), .count = 3};
    point_deformer mover(job);

    const std::vector<vec3> in = {{0, 0, 2}, {3.1f, 0, 2}, {-3.5f, 0, 3}, {10, 10, 10}};
    std::vector<vec3> out(in.size());
    std::vector<uint8_t> moved(in.size());
    mover.run(in, out, moved);

    for (size_t i = 0; i < in.size(); ++i) {
        if (moved[i])
            std::printf("(%g, %g, %g) -> (%g, %g, %g)\n", in[i].x, in[i].y, in[i].z, out[i].x,
                        out[i].y, out[i].z);
        else  // no deformer reaches it: out[i] was left alone
            std::printf("(%g, %g, %g) stays\n", in[i].x, in[i].y, in[i].z);
    }
    return 0;
}
