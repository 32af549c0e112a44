// One deformation pass: gathering, the ten seats, twins, the host's brackets,
// failures, turbo mode and the polygon-mesh rebuild.
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "pass/shape_context.h"
#include "pass/pass.h"
#include "tests/pass/pass_fixture.h"
#include "tests/model/reference_weights.h"
#include "vask_release.h"

namespace engine_test {
namespace {

class pass : public scene_fixture {
protected:
    static std::vector<vec3> shifted(const std::vector<vec3>& v, vec3 by) {
        std::vector<vec3> out;
        for (vec3 p : v) out.push_back(vask::vec3_add(p, by));
        return out;
    }
    static void expect_points(const std::vector<vec3>& got, const std::vector<vec3>& want,
                              float tol = 1e-5f) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            expect_vec(got[i], want[i], tol);
        }
    }
    bool logged(const std::string& event) const {
        for (const std::string& e : s.log())
            if (e == event) return true;
        return false;
    }
};

TEST_F(pass, NothingMovedGivesTheReferenceInTheCopysFrame) {
    add_sphere_deformer({0, 0, 0}, 1, {});
    node* t = add_empty_target();
    node* ref_part = s.add_part("reference", t);
    ref_part->set_transformation(vask::mat4_translation({3, 0, 0}));
    node* ref = s.add_grid("mesh", 3, 3, 2.0f, ref_part);
    node* copy_part = s.add_part("copy", t);
    copy_part->set_transformation(rows({0, 2, 0}, {-2, 0, 0}, {0, 0, 2}, {0, 1, 0}));
    node* copy = s.add_grid("mesh", 3, 3, 2.0f, copy_part);
    for (vec3& v : copy->vertices()) v = {9, 9, 9};

    ASSERT_TRUE(run());
    for (size_t i = 0; i < ref->vertices().size(); ++i) {
        SCOPED_TRACE(i);
        expect_vec(vask::transform_point(copy->vertices()[i], copy->local_to_world()),
                   vask::transform_point(ref->vertices()[i], ref->local_to_world()));
    }
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
    EXPECT_TRUE(s.messages().empty());
}

TEST_F(pass, GathersActiveUnmarkedDeformersDepthFirst) {
    // The plus marks number the deformers that must be gathered, in order.
    deformer_spec d;
    add_deformer(d, "first+");
    add_deformer(d, "marked!");
    add_deformer(d, "a!b++");
    d.active = false;
    add_deformer(d, "inactive");
    d.active = true;
    node* group = s.add_part("group", vask_part);
    node* inner = s.add_part("inner", group);
    add_deformer(d, "nested+++", inner);
    add_deformer(d, "last++++");

    vask::deformer_list list;
    ASSERT_TRUE(vask::stock_vask_information(vask_part, list, vask_part->handle()));
    std::vector<int32_t> order;
    for (const auto& p : list) order.push_back(p->plus_level);
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(pass, WithoutDeformersNoBracketIsOpened) {
    deformer_spec d;
    d.active = false;
    add_deformer(d);
    add_deformer(deformer_spec{}, "off!");
    add_target();
    EXPECT_FALSE(run());
    EXPECT_FALSE(logged("begin_scene_update"));
    EXPECT_TRUE(s.messages().empty());
}

TEST_F(pass, DeadSeatsAndSwitchedOffTargetsAreSkipped) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* first = add_target(0.0f);
    node* gone = add_target(0.0f);
    node* off = add_target(-0.01f);
    node* last = add_target(0.0f);
    s.remove(gone);
    const auto ref = reference_of(first)->vertices();
    ASSERT_TRUE(run());
    expect_points(copy_of(first)->vertices(), shifted(ref, {0, 0, 1}));
    expect_points(copy_of(off)->vertices(), ref);
    expect_points(copy_of(last)->vertices(), shifted(ref, {0, 0, 1}));
    EXPECT_TRUE(s.messages().empty());
}

TEST_F(pass, AFailingSeatEndsThePassWithTheBracketClosed) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* before = add_target();
    // A shape carrying a [TARGET] key that is not a part.
    node* wrong = s.add_grid("not a part", 1, 1, 1);
    vask::write_key_record(wrong, vask::ids::own_key, 0, wrong->handle());
    link(wrong);
    node* after = add_target();
    const auto ref = reference_of(before)->vertices();

    EXPECT_FALSE(run());
    expect_points(copy_of(before)->vertices(), shifted(ref, {0, 0, 1}));
    expect_points(copy_of(after)->vertices(), ref);
    ASSERT_EQ(s.messages().size(), 1u);
    EXPECT_EQ(s.messages()[0], "Error occurred in attach_vasks.");
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
    EXPECT_TRUE(logged("end_scene_update"));
}

TEST_F(pass, AShortRecordIsLeftOutWithItsMessage) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* broken = add_sphere_deformer({0, 0, 0}, 10, {5, 0, 0});
    auto b = *broken->stream_bytes(vask::ids::deformer_record);
    b.resize(60);
    broken->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, b);
    node* t = add_target();
    ASSERT_TRUE(run());
    expect_points(copy_of(t)->vertices(), shifted(reference_of(t)->vertices(), {0, 0, 1}));
    ASSERT_EQ(s.messages().size(), 1u);
    EXPECT_EQ(s.messages()[0], "Error occurred in stock_vask_information.");
}

TEST_F(pass, TwinsOfAnotherTypeAreLeftAlone) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* t = add_empty_target();
    node* ref_part = s.add_part("reference", t);
    s.add_grid("a", 1, 1, 1, ref_part);
    node* ref_b = s.add_grid("b", 2, 2, 1, ref_part);
    node* copy_part = s.add_part("copy", t);
    node* odd = s.add_sphere("odd", at_scale({1, 1, 1}, 0.5f), copy_part);
    node* copy_b = s.add_grid("b", 2, 2, 1, copy_part);
    ASSERT_TRUE(run());
    EXPECT_EQ(odd->data().matrix, at_scale({1, 1, 1}, 0.5f));
    expect_points(copy_b->vertices(), shifted(ref_b->vertices(), {0, 0, 1}));
}

TEST_F(pass, EachReleaseBracketsTheShapeItsOwnWay) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* t = add_target();
    ASSERT_TRUE(run());
    const std::string h = "@" + std::to_string(copy_of(t)->handle());
    EXPECT_TRUE(logged("prepare_shape @" + std::to_string(reference_of(t)->handle())));
    if constexpr (vask::release::is_r5) {
        EXPECT_TRUE(logged("begin_shape_edit " + h));
        EXPECT_TRUE(logged("end_shape_edit " + h));
        EXPECT_FALSE(logged("edit_query " + h));
    } else {
        EXPECT_TRUE(logged("edit_query " + h));
        EXPECT_TRUE(logged("prepare_shape " + h));
        EXPECT_TRUE(logged("finish_shape " + h));
        EXPECT_FALSE(logged("begin_shape_edit " + h));
    }
    EXPECT_EQ(s.bracket_depth(vhost::bracket::shape_edit), 0);
}

TEST_F(pass, TurboModeDeformsOnlyInsideTheChangedRegionFacesIncluded) {
    add_sphere_deformer({0, 0, 0}, 10, {0, 0, 1});
    node* t = add_target(0.0f, 4, 1, 4.0f);  // vertices at x = -2 .. 2
    const float just_below_zero = std::nextafter(0.0f, -1.0f);
    for (float max_x : {0.0f, just_below_zero}) {
        SCOPED_TRACE(max_x);
        for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
        region.clear();
        region.add({-10, -10, -10}, {max_x, 10, 10});
        ASSERT_TRUE(run(true));
        const auto& ref = reference_of(t)->vertices();
        const auto& copy = copy_of(t)->vertices();
        for (size_t i = 0; i < ref.size(); ++i) {
            const bool inside = ref[i].x <= max_x;
            expect_vec(copy[i], inside ? vask::vec3_add(ref[i], {0, 0, 1}) : vec3{7, 7, 7});
        }
    }
}

// Turbo steps keep the reference's piece boxes for as long as its geometry
// stamp holds, so a far piece is not read again; a change of the reference
// through the host gives a new stamp, and the next step sees it.
TEST_F(pass, TurboStepsReadAFarPieceAgainOnlyAfterTheReferenceChanged) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});
    node* t = add_target(0.0f, 40, 40, 20.0f);  // 1681 vertices 0.5 apart; vertex 0 at (-10, -10)
    node* ref = reference_of(t);
    const vec3 moved_in{0.25f, 0.25f, 0.0f};
    auto step = [&] {
        for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
        region.clear();
        region.add({-1, -1, -1}, {1, 1, 1});
        ASSERT_TRUE(run(true));
    };
    step();
    const std::vector<vec3> first = copy_of(t)->vertices();
    // Behind the host's back (no new stamp): the kept box of vertex 0's
    // piece still says it lies far outside the region.
    const_cast<vec3&>(std::as_const(*ref).data().vertices[0]) = moved_in;
    step();
    expect_vec(copy_of(t)->vertices()[0], {7, 7, 7});
    expect_vec(copy_of(t)->vertices()[840], {0, 0, 1});  // the centre is deformed as before
    // Found through the kept tree of boxes, every vertex is what the first
    // step, which read the whole mesh, made of it.
    const std::vector<vec3>& second = copy_of(t)->vertices();
    for (size_t i = 0; i < first.size(); ++i) ASSERT_TRUE(same_bits(second[i], first[i])) << i;

    ref->write_vertices(0, 1, &moved_in);  // the same value, through the host
    step();
    expect_vec(copy_of(t)->vertices()[0], vask::vec3_add(moved_in, {0, 0, 1}));
}

// A piece holding a vertex that is not a number has no box: it is read and
// its finite vertices inside the region still move, on the step that takes
// the boxes and on the one that finds pieces through the kept boxes.
TEST_F(pass, TurboStepsMoveTheFiniteVerticesBesideOneThatIsNotANumber) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});
    node* t = add_target(0.0f, 40, 40, 20.0f);  // 1681 vertices 0.5 apart; vertex 840 at the centre
    const vec3 not_a_number{std::numeric_limits<float>::quiet_NaN(), 0, 0};
    reference_of(t)->write_vertices(832, 1, &not_a_number);  // the centre's piece: 832 .. 895
    for (const char* step : {"boxes taken", "boxes kept"}) {
        SCOPED_TRACE(step);
        for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
        region.clear();
        region.add({-1, -1, -1}, {1, 1, 1});
        ASSERT_TRUE(run(true));
        const auto& ref = reference_of(t)->vertices();
        const auto& copy = copy_of(t)->vertices();
        size_t inside = 0;
        for (size_t i = 832; i < 896; ++i) {
            SCOPED_TRACE(i);
            if (i == 832 || !region.contains(ref[i])) {
                expect_vec(copy[i], {7, 7, 7});
                continue;
            }
            ++inside;
            expect_vec(copy[i], vask::vec3_add(ref[i], {0, 0, 1}));
        }
        EXPECT_EQ(inside, 10u);  // x = -1 .. 1 on the centre's row and the next
    }
}

TEST_F(pass, MeshesOfDifferentSizesAndUnreachedVerticesKeepTheirPositions) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1}, 2.0f);  // reaches out to 2
    node* t = add_target(0.0f, 4, 4, 8.0f);              // vertices 2 apart
    for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
    ASSERT_TRUE(run());
    const auto& ref = reference_of(t)->vertices();
    const auto& copy = copy_of(t)->vertices();
    for (size_t i = 0; i < ref.size(); ++i) {
        const bool reached = vask::vec3_length(ref[i]) <= 2.0f;
        expect_vec(copy[i], reached ? vask::vec3_add(ref[i], {0, 0, 1}) : vec3{7, 7, 7});
    }

    copy_of(t)->vertices().push_back({0, 0, 0});
    const auto before = copy_of(t)->vertices();
    ASSERT_TRUE(run());
    expect_points(copy_of(t)->vertices(), before, 0.0f);
}

TEST_F(pass, BlockRebuildMatchesThePointByPointBlend) {
    add_sphere_deformer({1, 1, 0}, 2, {0.3f, 0, 0.7f}, 4.0f);
    add_muscle(vask::mat4_translation({0, 0.2f, 0}),
               rows({1.1f, 0, 0}, {0, 1.1f, 0}, {0, 0, 1.1f}, {0, 0, 7}), 0.5f);
    deformer_spec line;
    line.kind = vask::flags::kind_line;
    line.basis = segment({-3, 2, -2}, {-3, 2, 2});
    line.current = vask::mat4_mul(line.basis, vask::mat4_translation({0, 0.5f, 0}));
    line.min_range = 0.25f;
    line.max_range = 0.0f;
    line.falloff = 6;
    add_deformer(line);
    node* t = add_target(0.0f, 80, 60, 10.0f);  // 4941 vertices, several blocks
    ASSERT_TRUE(run());

    vask::deformer_list list;
    vask::stock_vask_information(vask_part, list, vask_part->handle());
    std::vector<float> w(3);
    const auto& ref = reference_of(t)->vertices();
    const auto& copy = copy_of(t)->vertices();
    for (size_t i = 0; i < ref.size(); ++i) {
        float total = 0;
        reference_weights(list, w.data(), ref[i], total, 0, 0);
        vec3 want = ref[i];
        if (total != 0.0f) {
            const mat4 m = reference_blend(list, w.data());
            want = vask::vec3_scale(vask::transform_point(ref[i], m), 1.0f / total);
        }
        ASSERT_TRUE(same_bits(copy[i], want)) << "vertex " << i;
    }
}

TEST_F(pass, PointsOnADeformerStayFinite) {
    deformer_spec line;
    line.kind = vask::flags::kind_line;
    line.basis = segment({0, 0, -1}, {0, 0, 1});
    line.current = vask::mat4_mul(line.basis, vask::mat4_translation({0, 0, 3}));
    line.min_range = 0.0f;
    line.max_range = 0.0f;
    line.falloff = 8;
    add_deformer(line);
    add_sphere_deformer({5, 5, 0}, 1, {1, 0, 0});
    node* t = add_empty_target();
    node* ref = s.add_mesh("reference", {{1e-7f, 0, 0}, {0, 2e-6f, 0.5f}, {1e-5f, 1e-5f, 0}, {0, 0, 0}}, {}, t);
    node* copy = s.add_mesh("copy", std::vector<vec3>(4), {}, t);
    ASSERT_TRUE(run());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const vec3 p = copy->vertices()[i];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        EXPECT_NEAR(p.z, ref->vertices()[i].z + 3.0f, 1e-3f);
    }
}

// A basis without an inverse, or matrices beyond float range, from an old or
// hand-made file: the deformer is left out, named once, and named again only
// after it was fine in between.
TEST_F(pass, DeformersWithoutUsableMatricesAreLeftOutAndNamedOnce) {
    add_sphere_deformer({0, 0, 0}, 1, {0, 0, 1});  // reaches every point: lifts the copy by 1
    const float inf = std::numeric_limits<float>::infinity();
    struct bad {
        const char* name;
        deformer_spec spec;
    };
    deformer_spec flat_sphere;
    flat_sphere.basis = flat_sphere.current = at_scale({3, 3, 0}, 0.0f);
    deformer_spec depth_line;  // drawn along the view's depth axis: rows 1 and 2 have no length
    depth_line.kind = vask::flags::kind_line;
    depth_line.min_range = depth_line.max_range = 0.0f;
    depth_line.basis = depth_line.current = rows({8, 0, 0}, {0, 0, 0}, {0, 0, 0}, {-4, 1, 0});
    deformer_spec far_current;
    far_current.current = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {inf, 0, 0});
    const bad cases[] = {{"flat sphere", flat_sphere}, {"depth line", depth_line}, {"far current", far_current}};
    for (const bad& c : cases) add_deformer(c.spec, c.name);
    // A muscle fixed while its first tendon had no inverse keeps that
    // tendon's own (singular) matrix as the "inverse".
    node* muscle = add_muscle(vask::identity_matrix, vask::mat4_translation({0, 0, 10}));
    muscle->set_name_utf8("flat tendon muscle");
    {
        vask::Muscle_basic_class r;
        r.read_from(vask::open_stream(muscle, vask::ids::deformer_record).get());
        r.tendon1_basis_inverse = at_scale({0, 0, 0}, 0.0f);
        r.write_to(muscle);
    }
    node* t = add_target();

    ASSERT_TRUE(run());
    expect_points(copy_of(t)->vertices(), shifted(reference_of(t)->vertices(), {0, 0, 1}));
    std::vector<std::string> told;
    for (const char* name : {"flat sphere", "depth line", "far current", "flat tendon muscle"})
        told.push_back(std::string("The matrix of \"") + name +
                       "\" can't be inverted or is out of range. So it takes no part in deformation.");
    EXPECT_EQ(s.messages(), told);

    ASSERT_TRUE(run());
    EXPECT_EQ(s.messages().size(), told.size());  // not again at the next pass

    // The flat sphere mended, then broken again: told anew.
    node* flat = s.find("flat sphere");
    deformer_spec mended = flat_sphere;
    mended.basis = mended.current = at_scale({3, 3, 0}, 1.0f);
    vask::Vask_basic_class{.active = true, .basis_matrix = mended.basis,
                           .current_matrix = mended.current}
        .write_to(flat);
    ASSERT_TRUE(run());
    EXPECT_EQ(s.messages().size(), told.size());
    vask::Vask_basic_class{.active = true, .basis_matrix = flat_sphere.basis,
                           .current_matrix = flat_sphere.current}
        .write_to(flat);
    ASSERT_TRUE(run());
    ASSERT_EQ(s.messages().size(), told.size() + 1);
    EXPECT_EQ(s.messages().back(), told[0]);
}

}  // namespace
}  // namespace engine_test
