// The run-time deformers of a pass resolved for the point loops: the weights
// and blend of the resolved structs agree bit for bit with those written
// straight from the deformers' virtual operations.
#include <random>
#include <vector>

#include "engine/kernel.h"
#include "tests/model/reference_weights.h"
#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

using resolving = resolved_fixture;

// Four deformers cover every kind the reference handles: a sphere, a sphere whose strength scales
// with its volume, a line and a muscle.
TEST_F(resolving, VirtualAndResolvedFormulationsAgreeBitForBit) {
    add_sphere_deformer({0, 0, 0}, 2, {0.5f, 0, 0}, 3.0f);
    deformer_spec scaled;
    scaled.basis = at_scale({4, 1, 0}, 1);
    // The current matrix is scaled by 1.5 against the basis, so scale_strength multiplies the
    // strength by the volume ratio.
    scaled.current = vask::mat4_mul(at_scale({4, 1, 0}, 1.5f), vask::mat4_translation({0, 1, 0}));
    scaled.scale_strength = true;
    scaled.falloff = 3;
    add_deformer(scaled);
    add_line({-4, 0, -4}, {-4, 0, 4}, 0.3f, 6.0f, 5, 2.0f, {0, 0.5f, 0});
    add_muscle(vask::mat4_translation({0, 0, 0.5f}),
               rows({0, 1.2f, 0}, {-1.2f, 0, 0}, {0, 0, 1.2f}, {0.5f, 0, 9}), 0.4f);
    // A plain part, not a deformer: the count of four below shows it is not gathered.
    s.add_part("ignored++", vask_part);
    gather();
    ASSERT_EQ(n(), 4);
    std::vector<float> w_virtual(4), w_kernel(4);
    // The fixed seed gives the same 3000 points on every run, so a failing k can be replayed.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-8.0f, 12.0f);
    for (int k = 0; k < 3000; ++k) {
        const vec3 p{u(rng), u(rng) * 0.5f, u(rng)};
        // The shift runs through -3 .. 3, moving every deformer's falloff both ways.
        const int32_t shift = k % 7 - 3;
        float total_virtual = 0;
        reference_weights(list, w_virtual.data(), p, total_virtual, 0, shift);
        const mat4 b_virtual = reference_blend(list, w_virtual.data());
        const float total_kernel = vask::combine_weights(resolved.data(), 4, p, 0, shift,
                                                         w_kernel.data(), params.data());
        const mat4 b_kernel = vask::blend_weights(resolved.data(), 4, w_kernel.data(), params.data());
        // On failure the stream prints k, the index of the point.
        ASSERT_TRUE(same_bits(total_virtual, total_kernel)) << k;
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(same_bits(w_virtual[i], w_kernel[i])) << k;
        for (int i = 0; i < 16; ++i) ASSERT_TRUE(same_bits(b_virtual[i], b_kernel[i])) << k;
    }
}

}  // namespace
}  // namespace engine_test
