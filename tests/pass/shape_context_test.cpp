// One point of a shape moved through the pass's shape context.
#include <vector>

#include "pass/shape_context.h"
#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

using shape_point = resolved_fixture;

TEST_F(shape_point, APointNoDeformerReachesStaysAndKeepsTheBlend) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1}, 2.0f);
    gather();
    vask::pass_run run;
    run.deformers = resolved.data();
    run.count = n();
    run.weights = weights.data();
    run.params = params.data();
    vask::shape_context c;
    c.run = &run;
    c.to_copy_frame = vask::mat4_translation({10, 0, 0});
    float total = -1;
    mat4 blend = vask::zero_matrix;
    blend.at(0, 0) = 7;
    // Point 5 lies beyond the reach of 2, so it is only mapped through to_copy_frame, and 5 + 10
    // gives x 15. total is reset from -1 to 0 and the blend keeps its 7.
    expect_vec(vask::deform_point(c, {5, 0, 0}, total, blend, 0), {15, 0, 0});
    EXPECT_EQ(total, 0.0f);
    EXPECT_EQ(blend.at(0, 0), 7.0f);
    // At 1.5 the point is inside the reach, so it takes the deformer's whole move of z + 1 before
    // the x + 10 shift, giving (11.5, 0, 1).
    expect_vec(vask::deform_point(c, {1.5f, 0, 0}, total, blend, 0), {11.5f, 0, 1});
}

}  // namespace
}  // namespace engine_test
