// One point of a shape moved through the pass's shape context.
#include <vector>

#include "pass/shape_context.h"
#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

class shape_point : public scene_fixture {
protected:
    // Gathers the deformers of the [VASK] part and resolves them.
    void gather() {
        list.clear();
        ASSERT_TRUE(vask::stock_vask_information(vask_part, list, vask_part->handle()));
        resolved = vask::resolve_deformers(list);
        weights.assign(resolved.size(), 0.0f);
        params.assign(resolved.size(), 0.0f);
    }
    int32_t n() const { return static_cast<int32_t>(resolved.size()); }
    void add_line(vec3 a, vec3 b, float min_range, float max_range, int8_t falloff = 4,
                  float strength = 1.0f, vec3 moved_by = {}, const std::string& name = "line") {
        deformer_spec d;
        d.kind = vask::flags::kind_line;
        d.basis = segment(a, b);
        d.current = vask::mat4_mul(d.basis, vask::mat4_translation(moved_by));
        d.min_range = min_range;
        d.max_range = max_range;
        d.falloff = falloff;
        d.strength = strength;
        add_deformer(d, name);
    }

    vask::deformer_list list;
    std::vector<vask::resolved_deformer> resolved;
    std::vector<float> weights, params;
};

TEST_F(shape_point, APointNoDeformerReachesStaysAndKeepsTheBlend) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1}, 2.0f);
    gather();
    vask::shape_context c;
    c.deformers = resolved.data();
    c.count = n();
    c.weights = weights.data();
    c.params = params.data();
    c.to_copy_frame = vask::mat4_translation({10, 0, 0});
    float total = -1;
    mat4 blend = vask::zero_matrix;
    blend.at(0, 0) = 7;
    expect_vec(vask::deform_point(c, {5, 0, 0}, total, blend, 0), {15, 0, 0});
    EXPECT_EQ(total, 0.0f);
    EXPECT_EQ(blend.at(0, 0), 7.0f);
    expect_vec(vask::deform_point(c, {1.5f, 0, 0}, total, blend, 0), {11.5f, 0, 1});
}

}  // namespace
}  // namespace engine_test
