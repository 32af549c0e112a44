// Surfaces control point by control point, and the shapes moved as a whole by
// the blend at one representative point: line objects, disks, spheres, lights.
#include "pass/pass.h"
#include "tests/pass/pass_fixture.h"
#include "vask_release.h"

namespace engine_test {
namespace {

vhost::control_point point_at(vec3 anchor, vec3 handle_offset, bool pair = false) {
    vhost::control_point p;
    p.anchor = anchor;
    for (int k = 0; k < 4; ++k) {
        const float sign = k % 2 ? -1.0f : 1.0f;
        p.handles[k] = vask::vec3_add(anchor, vask::vec3_scale(handle_offset, sign * (1 + k / 2)));
        p.has_handle[k] = true;
    }
    p.pair_flags[0] = p.pair_flags[1] = pair;
    return p;
}

class shapes : public scene_fixture {
protected:
    // A [TARGET] whose reference and copy are surface parts of one line each.
    void surfaces(const std::vector<vhost::control_point>& points) {
        node* t = add_empty_target();
        reference = s.add_surface("reference", t);
        s.add_line("line", points, false, reference);
        copy = s.add_surface("copy", t);
        std::vector<vhost::control_point> blank(points.size());
        for (auto& p : blank) p.anchor = p.handles[0] = p.handles[1] = p.handles[2] = p.handles[3] = {7, 7, 7};
        s.add_line("line", blank, false, copy);
    }
    vhost::control_point& ref_point(size_t i) { return reference->sons()[0]->control_points()[i]; }
    vhost::control_point& copy_point(size_t i) { return copy->sons()[0]->control_points()[i]; }
    // Two shapes of the same kind in a new [TARGET].
    template <class Make>
    void pair(Make make) {
        node* t = add_empty_target();
        reference = make("reference", t);
        copy = make("copy", t);
    }

    node* reference = nullptr;
    node* copy = nullptr;
};

TEST_F(shapes, SurfacePointsMoveRigidlyWithTheBlendAtTheirAnchor) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1}, 3.0f);  // reaches out to 3
    surfaces({point_at({1, 0, 0}, {0.5f, 0, 0}, true), point_at({10, 0, 0}, {1, 0, 0}, true)});
    ref_point(0).has_handle[2] = false;
    ASSERT_TRUE(run(false, false));
    const vhost::control_point& c = copy_point(0);
    expect_vec(c.anchor, {1, 0, 1});
    expect_vec(c.handles[0], {1.5f, 0, 1});
    expect_vec(c.handles[3], {0, 0, 1});
    EXPECT_TRUE(c.pair_flags[0] && c.pair_flags[1]);
    // On hosts that say which handles exist, a missing one is cleared.
    EXPECT_EQ(c.has_handle[2], !(vask::release::is_r5 || s.host_version() > 32000));
    // Beyond every reach: nothing of the control point changes.
    expect_vec(copy_point(1).anchor, {7, 7, 7});
    expect_vec(copy_point(1).handles[1], {7, 7, 7});
    EXPECT_FALSE(copy_point(1).pair_flags[0]);
}

TEST_F(shapes, OlderR4HostsWriteAllFourHandles) {
    if constexpr (vask::release::is_r5) GTEST_SKIP() << "R5 hosts always say which handles exist";
    s.set_host_version(30303);
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});
    surfaces({point_at({1, 0, 0}, {0.5f, 0, 0})});
    ref_point(0).has_handle[2] = false;
    for (bool adjust : {false, true}) {
        ASSERT_TRUE(run(false, adjust));
        EXPECT_TRUE(copy_point(0).has_handle[2]);
        expect_vec(copy_point(0).handles[2], {2, 0, 1});
    }
}

TEST_F(shapes, AutoAdjustWithOneDeformationEverywhereKeepsHandlesRigid) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});
    add_sphere_deformer({3, 0, 0}, 1, {0, 0, 1});
    surfaces({point_at({1.5f, 0, 0}, {0.5f, 0.2f, 0}, true), point_at({1.5f, 1, 0}, {0.3f, 0, 0})});
    ref_point(0).has_handle[1] = false;
    ref_point(1).handles[0] = ref_point(1).anchor;  // a handle sitting on its anchor
    for (int32_t level : {-3, 0, 3}) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(run(false, true, level));
        for (size_t i = 0; i < 2; ++i)
            for (int k = 0; k < 4; ++k)
                if (ref_point(i).has_handle[k])
                    expect_vec(copy_point(i).handles[k],
                               vask::vec3_add(ref_point(i).handles[k], {0, 0, 1}));
        expect_vec(copy_point(1).handles[0], copy_point(1).anchor);
        if (vask::release::is_r5 || s.host_version() > 32000) {
            EXPECT_FALSE(copy_point(0).has_handle[1]);
        }
    }
}

TEST_F(shapes, AutoAdjustReAimsPairedHandlesAlongTheAnchorsBlend) {
    // Two deformers moving differently: the handle's length comes from the
    // shifted fall-off, its direction from the anchor's blend.
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 2});
    add_sphere_deformer({4, 0, 0}, 1, {0, 2, 0});
    surfaces({point_at({2, 0, 0}, {0, 0.5f, 0}, true), point_at({2, 0, 0}, {0, 0.5f, 0}, false)});
    ASSERT_TRUE(run(false, true, 3));
    const vhost::control_point& paired = copy_point(0);
    const vhost::control_point& free = copy_point(1);
    expect_vec(paired.anchor, free.anchor);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        // Same length as the free handle's offset from the anchor moved at level 7.
        const float len = vask::vec3_length(vask::vec3_sub(free.handles[k], free.anchor));
        EXPECT_GT(len, 0.0f);
        EXPECT_NEAR(vask::vec3_length(vask::vec3_sub(paired.handles[k], paired.anchor)), len, 0.2f);
    }
    EXPECT_TRUE(paired.pair_flags[0]);
    EXPECT_FALSE(free.pair_flags[0]);
}

TEST_F(shapes, ASurfaceInAnotherStateIsFlippedAndUnreachedPointsTakeTheReference) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1}, 2.0f);
    surfaces({point_at({10, 0, 0}, {1, 0, 0})});
    reference->data().surface_state = true;
    ASSERT_TRUE(run(false, true));
    EXPECT_TRUE(copy->data().surface_state);
    expect_vec(copy_point(0).anchor, {10, 0, 0});
    expect_vec(copy_point(0).handles[1], {9, 0, 0});
}

TEST_F(shapes, SpheresMoveWithTheDeformerHoldingTheirCentre) {
    add_sphere_deformer({0, 0, 0}, 2, {1, 0, 0}, 3.0f);
    pair([&](const char* name, node* t) { return s.add_sphere(name, at_scale({0.5f, 0, 0}, 0.3f), t); });
    node* far_target = add_empty_target();
    s.add_sphere("reference", at_scale({20, 0, 0}, 1), far_target);
    node* far_copy = s.add_sphere("copy", at_scale({20, 0, 1}, 1), far_target);
    ASSERT_TRUE(run());
    expect_matrix(copy->data().matrix, at_scale({1.5f, 0, 0}, 0.3f));
    EXPECT_EQ(far_copy->data().matrix, at_scale({20, 0, 1}, 1));
}

TEST_F(shapes, LineObjectsAreJudgedAtTheMiddleOfTheirExtrusion) {
    // Reaches 1.5 around (0, 0, 2): the middle of the extrusion, not its base.
    add_sphere_deformer({0, 0, 2}, 0.5f, {1, 0, 0}, 3.0f);
    pair([&](const char* name, node* t) {
        node* l = s.add_line(name, {point_at({-0.2f, 0, 0}, {0.1f, 0, 0}), point_at({0.2f, 0, 0}, {0.1f, 0, 0})},
                             false, t);
        l->data().extrusion = {0, 0, 4};
        return l;
    });
    ASSERT_TRUE(run());
    expect_vec(copy->control_points()[0].anchor, {0.8f, 0, 0});
    expect_vec(copy->control_points()[1].handles[2], {1.4f, 0, 0});
    expect_vec(copy->data().extrusion, {0, 0, 4});

    // A copy with another number of points is left as it is.
    copy->control_points().push_back(point_at({5, 5, 5}, {}));
    const auto before = copy->control_points()[0].anchor;
    s.remove(vask_part->sons().front());
    add_sphere_deformer({0, 0, 2}, 0.5f, {0, 3, 0}, 3.0f);
    ASSERT_TRUE(run());
    expect_vec(copy->control_points()[0].anchor, before);
}

TEST_F(shapes, LightsKeepOrTurnTheirDirectionWithTheDeformation) {
    deformer_spec turn;  // a quarter turn about z around the origin
    turn.basis = at_scale({0, 0, 0}, 2);
    turn.current = rows({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {0, 0, 0});
    add_deformer(turn);
    pair([&](const char* name, node* t) { return s.add_light(name, {1, 0, 0}, {1, 0, 0}, t); });
    ASSERT_TRUE(run());
    expect_vec(copy->data().position, {0, 1, 0});
    expect_vec(copy->data().direction, {0, 1, 0});

    s.remove(vask_part->sons().front());
    add_sphere_deformer({0, 0, 0}, 2, {0, 0, 5});
    ASSERT_TRUE(run());
    expect_vec(copy->data().position, {1, 0, 5});
    expect_vec(copy->data().direction, {1, 0, 0});
}

TEST_F(shapes, RevolvedDisksAreJudgedOnTheirAxis) {
    // The disk's centre lies 5 off the axis, beyond the deformer's reach;
    // the foot of the axis is inside it.
    add_sphere_deformer({0, 0, 3}, 1, {0, 0, 1}, 2.0f);
    pair([&](const char* name, node* t) {
        node* d = s.add_disk(name, at_scale({5, 0, 3}, 1), t);
        d->data().revolved = true;
        return d;
    });
    ASSERT_TRUE(run());
    expect_vec(copy->data().matrix.row(3), {5, 0, 4});
    expect_vec(copy->data().revolution_axis.row(3), {0, 0, 1});
}

TEST_F(shapes, TurboModeJudgesTheWholeShapeAtItsRepresentativePoint) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    pair([&](const char* name, node* t) { return s.add_sphere(name, at_scale({3, 0, 0}, 2), t); });
    region.clear();
    region.add({-1, -1, -1}, {2, 1, 1});  // holds part of the sphere, not its centre
    ASSERT_TRUE(run(true));
    EXPECT_EQ(copy->data().matrix, at_scale({3, 0, 0}, 2));
    region.add({-1, -1, -1}, {3, 1, 1});
    ASSERT_TRUE(run(true));
    expect_matrix(copy->data().matrix, at_scale({3, 0, 1}, 2));
}

}  // namespace
}  // namespace engine_test
