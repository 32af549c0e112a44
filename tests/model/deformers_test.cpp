// Run-time deformers built from their records: spheres, lines and muscles,
// short records, the frame helpers and plus levels.
#include <cmath>
#include <memory>
#include <numbers>

#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

using owned = std::unique_ptr<vask::Vask_class>;

class deformers : public scene_fixture {
protected:
    // Reads the flags word from the part's deformer record and lets make_deformer choose the
    // run-time class from it, passing the fixture's [VASK] part handle.
    owned build(node* part) {
        vask::stream_ref st = vask::open_stream(part, vask::ids::deformer_record);
        const int32_t f = vask::read_deformer_flags(st.get());
        return vask::make_deformer(part, st.get(), vask_part->handle(), f);
    }
    // A reference dynamic_cast throws std::bad_cast when the deformer is not a muscle, so a wrong
    // kind fails the test at once.
    vask::Muscle_class& muscle(const owned& d) { return dynamic_cast<vask::Muscle_class&>(*d); }
};

TEST_F(deformers, SphereBuiltFromItsRecordCarriesBasisToCurrent) {
    // The sphere's current placement is its basis moved by (0,0,5). Its deformation is therefore
    // that translation, whose row-3 z element is 5.
    node* n = add_sphere_deformer({1, 2, 3}, 2.0f, {0, 0, 5});
    owned d = build(n);
    auto* ls = dynamic_cast<vask::Line_Sphere_class*>(d.get());
    ASSERT_NE(ls, nullptr);
    expect_matrix(d->deformation_matrix(), vask::mat4_translation({0, 0, 5}));
    EXPECT_EQ(ls->deformation_element(3, 2), 5.0f);
    // basis_inverse holds the inverse of basis_matrix once the deformer is built.
    expect_matrix(vask::mat4_mul(d->basis_matrix, d->basis_inverse), vask::identity_matrix);

    // A sphere that has not moved gives exactly the identity, compared without tolerance.
    node* still = add_sphere_deformer({1, 2, 3}, 2.0f, {0, 0, 0});
    EXPECT_EQ(build(still)->deformation_matrix(), vask::identity_matrix);
}

TEST_F(deformers, EachKindIsBuiltAndAShortRecordBuildsNothing) {
    owned sphere = build(add_sphere_deformer({0, 0, 0}, 1, {0, 0, 0}));
    owned muscle_d = build(add_muscle(vask::identity_matrix, vask::mat4_translation({0, 0, 10})));
    EXPECT_NE(dynamic_cast<vask::Line_Sphere_class*>(sphere.get()), nullptr);
    EXPECT_NE(dynamic_cast<vask::Muscle_class*>(muscle_d.get()), nullptr);

    // Each length is one byte short of a full record: 112 of a sphere's 113 and 320 of a muscle's
    // 321, with keep > 200 choosing the muscle. Building from either raises host_read_failure
    // instead of returning a partial deformer.
    for (size_t keep : {113u - 1, 321u - 1}) {
        node* n = keep > 200 ? add_muscle(vask::identity_matrix, vask::identity_matrix)
                             : add_sphere_deformer({0, 0, 0}, 1, {0, 0, 0});
        auto b = *n->stream_bytes(vask::ids::deformer_record);
        b.resize(keep);
        n->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, b);
        EXPECT_THROW(build(n), vhost::host_read_failure);
    }
}

TEST_F(deformers, UntouchedMuscleIsTheIdentityEverywhere) {
    // With tendon 2 still at its basis distance of 10, the muscle has stretch 1, no twist and end
    // scale 1. Every position along it is therefore the identity.
    owned d = build(add_muscle(vask::identity_matrix, vask::mat4_translation({0, 0, 10}), 0.7f));
    vask::Muscle_class& m = muscle(d);
    EXPECT_FLOAT_EQ(m.stretch, 1.0f);
    EXPECT_FLOAT_EQ(m.twist, 0.0f);
    EXPECT_FLOAT_EQ(m.end_scale, 1.0f);
    expect_matrix(m.current_matrix, m.basis_matrix);
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        SCOPED_TRACE(t);
        m.set_position_parameter(t);
        expect_matrix(m.deformation_matrix(), vask::identity_matrix);
    }
}

TEST_F(deformers, ShortenedMuscleBulgesAtItsMiddle) {
    // Tendon 2 moved from 10 to 8 along the axis: stretch 0.8.
    owned d = build(add_muscle(vask::identity_matrix, vask::mat4_translation({0, 0, 8}), 0.5f));
    vask::Muscle_class& m = muscle(d);
    EXPECT_FLOAT_EQ(m.stretch, 0.8f);
    m.set_position_parameter(0.5f);
    // A point one unit off the axis at the middle moves out to 1.2 and along to 4.
    expect_vec(vask::transform_point({1, 0, 5}, m.deformation_matrix()), {1.2f, 0, 4});
    // At the first tendon, parameter 0, the point does not move.
    m.set_position_parameter(0.0f);
    expect_vec(vask::transform_point({1, 0, 0}, m.deformation_matrix()), {1, 0, 0});
}

TEST_F(deformers, SecondTendonTurnedAQuarterTwistsTheMuscle) {
    // quarter turns x onto y about z and sits 10 along z, so the twist is a quarter turn. Only its
    // size is checked, not its sign.
    const mat4 quarter = rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 10});
    owned d = build(add_muscle(vask::identity_matrix, quarter));
    vask::Muscle_class& m = muscle(d);
    EXPECT_NEAR(std::fabs(m.twist), std::numbers::pi_v<float> / 2, 1e-6f);
    // At the far end the cross-section has turned with the tendon.
    m.set_position_parameter(1.0f);
    // quarter maps (1,0,0) to (0,1,10), so the muscle's far end must carry (1,0,10) to that same
    // point.
    expect_vec(vask::transform_point({1, 0, 10}, m.deformation_matrix()),
               vask::transform_point({1, 0, 0}, quarter));
}

TEST_F(deformers, ScaledSecondTendonWidensTowardsIt) {
    // Tendon 2 is scaled 2 on each axis, so end_scale is 2. Halfway along, the cross-section is
    // scaled 1.5, between 1 and 2. z stays at 5 because the tendons are still 10 apart.
    owned d = build(add_muscle(vask::identity_matrix,
                               rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 10})));
    vask::Muscle_class& m = muscle(d);
    EXPECT_FLOAT_EQ(m.end_scale, 2.0f);
    m.set_position_parameter(0.5f);
    expect_vec(vask::transform_point({1, 0, 5}, m.deformation_matrix()), {1.5f, 0, 5});
}

TEST_F(deformers, DegenerateMuscleNumbersStayFinite) {
    // A zero scale ratio would make end_scale infinite, coincident tendons a
    // zero stretch: neither may reach a point as NaN or infinity.
    owned d = build(add_muscle(vask::identity_matrix, vask::identity_matrix, 0.5f, 0.0f));
    // Beyond the derived numbers, every matrix element is checked at both ends and at the middle.
    vask::Muscle_class& m = muscle(d);
    EXPECT_TRUE(std::isfinite(m.end_scale));
    EXPECT_TRUE(std::isfinite(m.twist));
    for (float t : {0.0f, 0.5f, 1.0f}) {
        m.set_position_parameter(t);
        for (float e : m.deformation_matrix().m) EXPECT_TRUE(std::isfinite(e));
    }
}

TEST(frame_helpers, RotationBetweenTurnsOneDirectionOntoAnother) {
    // Parallel directions give the exact identity whether they point the same way or opposite
    // ways. Their lengths, 3 and 2, play no part.
    EXPECT_EQ(vask::rotation_between({0, 0, 3}, {0, 0, 1}), vask::identity_matrix);
    EXPECT_EQ(vask::rotation_between({1, 0, 0}, {-2, 0, 0}), vask::identity_matrix);
    const vec3 a{1, 2, 3}, b{-2, 0.5f, 1};
    // For a general pair, the turned a points along b once both are normalised. Row 3 is zero, the
    // corner is 1, and the 3×3 part has determinant 1, so r keeps volume and handedness.
    const mat4 r = vask::rotation_between(a, b);
    vec3 turned = vask::transform_point(a, r), want = b;
    vask::vec3_normalize(turned);
    vask::vec3_normalize(want);
    expect_vec(turned, want);
    EXPECT_EQ(r.at(3, 3), 1.0f);
    EXPECT_TRUE(vask::vec3_equal(r.row(3), vask::zero_vector));
    EXPECT_NEAR(vask::minor3(r, 0, 1, 2, 0, 1, 2), 1.0f, 1e-5f);
}

TEST(frame_helpers, StraighteningKeepsRowTwoAndSquaresTheOthers) {
    // Row 2 and the translation row are kept. Rows 0 and 1 are made perpendicular to row 2 and to
    // each other, each with row 0's original length, here the square root of 5.
    const mat4 g = rows({2, 0, 1}, {0.5f, 3, 0}, {0, 0, 4}, {7, 8, 9});
    const mat4 f = vask::straighten_frame(g);
    EXPECT_TRUE(vask::vec3_equal(f.row(2), g.row(2)));
    EXPECT_TRUE(vask::vec3_equal(f.row(3), g.row(3)));
    const float len = vask::vec3_length(g.row(0));
    EXPECT_NEAR(vask::vec3_length(f.row(0)), len, 1e-5f);
    EXPECT_NEAR(vask::vec3_length(f.row(1)), len, 1e-5f);
    EXPECT_NEAR(vask::vec3_dot(f.row(0), f.row(2)), 0, 1e-5f);
    EXPECT_NEAR(vask::vec3_dot(f.row(1), f.row(2)), 0, 1e-5f);
    EXPECT_NEAR(vask::vec3_dot(f.row(0), f.row(1)), 0, 1e-5f);
}

// A shape's level comes from its own name and its parents' names up to the part with the stop
// handle. Trailing plus signs count. A star gives 0 to the shape and to the shapes under it. A
// plus that is not at the end counts nothing.
TEST_F(deformers, PlusLevelsComeFromTheNameChain) {
    node* outer = s.add_part("outer++", vask_part);
    node* inner = s.add_part("inner", outer);
    node* starred = s.add_part("starred*", outer);
    node* leaf = s.add_part("leaf", inner);
    node* plain = s.add_part("plain", vask_part);
    node* bang = s.add_part("+!", vask_part);
    struct {
        node* shape;
        int32_t want;
    } const cases[] = {{leaf, 2},  {inner, 2}, {starred, 0}, {s.add_part("x", starred), 0},
                       {plain, 0}, {bang, 0},  {s.add_part("+++", leaf), 3}};
    // "+++" under leaf gives 3, not 3 plus outer's 2, so the nearest name ending in plus signs
    // decides and the marks above it are not added.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape->name_utf8());
        EXPECT_EQ(vask::plus_level_of(c.shape, vask_part->handle()), c.want);
    }
    // The stop shape's own marks count; above it nothing does.
    vask_part->set_name_utf8("[VASK] 1+");
    // plain has no marks of its own, so the 1 comes from the renamed stop part.
    EXPECT_EQ(vask::plus_level_of(plain, vask_part->handle()), 1);
    vask_part->set_name_utf8("[VASK] 1");
    // top_marked lies outside the [VASK] part. below is its own stop shape, so the plus sign above
    // it is never reached.
    node* top_marked = s.add_part("top+");
    node* below = s.add_part("", top_marked);
    EXPECT_EQ(vask::plus_level_of(below, below->handle()), 0);
}

}  // namespace
}  // namespace engine_test
