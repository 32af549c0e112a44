// Finding the [VASK] part, the reset walk with its changed region, and the
// [TARGET] refresh walk.
#include "model/placement.h"
#include "scene/discovery.h"
#include "tests/plugin/frame_fixture.h"

namespace frame_test {
namespace {

using vask::flags::kind_line;
using vask::flags::kind_muscle;
using vask::flags::kind_sphere;

class discovery : public world {};

// The search walks up the parents and stops at the first [VASK] part. The mesh under plain answers
// outer, the deformer in inner answers inner, and a part asked about itself answers itself. Quiet
// mode opens no box.
TEST_F(discovery, FindsTheNearestVaskPartUpwards) {
    node* outer = add_vask("outer");
    node* plain = s.add_part("plain", outer);
    node* inner = add_vask("inner", plain);
    node* in_outer = s.add_grid("mesh", 1, 1, 1.0f, plain);
    node* in_inner = add_deformer(inner, kind_sphere, vask::identity_matrix, vask::identity_matrix);
    struct {
        node* shape;
        node* want;
    } const cases[] = {{outer, outer}, {plain, outer}, {in_outer, outer},
                       {inner, inner}, {in_inner, inner}};
    for (const auto& c : cases)
        EXPECT_EQ(vask::find_VASK_part(c.shape, true), c.want) << c.shape->name_utf8();
    EXPECT_TRUE(s.boxes().empty());
}

// The same failed search opens no box in quiet mode and exactly one box when not quiet.
TEST_F(discovery, NoVaskPartGivesOneBoxUnlessQuiet) {
    vask::current_host = &s;
    node* mesh = s.add_grid("mesh", 1, 1, 1.0f, s.add_part("plain"));
    EXPECT_EQ(vask::find_VASK_part(mesh, true), nullptr);
    EXPECT_TRUE(s.boxes().empty());
    EXPECT_EQ(vask::find_VASK_part(mesh, false), nullptr);
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, "Couldn't find \"[VASK]\" part.");
}

// The region grows from the recorded matrix, not the new placement at z = 50. For the sphere, the
// origin (10,0,0) is widened by each row's length: x 10±2, y ±3, z ±1. For the line, it spans from
// the origin (1,1,1) to origin plus the third row, giving y from 1 to -4.
TEST_F(discovery, MovedDeformersGrowTheRegionByTheirExtent) {
    struct {
        const char* name;
        int32_t kind;
        mat4 basis;
        vec3 lo, hi;
    } const cases[] = {
        {"sphere", kind_sphere, rows({2, 0, 0}, {0, -3, 0}, {0, 0, 1}, {10, 0, 0}), {8, -3, -1},
         {12, 3, 1}},
        {"line", kind_line, rows({1, 0, 0}, {0, 0, 1}, {0, -5, 0}, {1, 1, 1}), {1, -4, 1},
         {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh scene, globals and stored host, so regions and records from the
        // sphere case cannot reach the line case.
        s.reset();
        reset_globals();
        vask::current_host = &s;
        node* v = add_vask("[VASK] 1");
        // Placed somewhere else than its record says: it has moved.
        const mat4 now = vask::mat4_translation({0, 0, 50});
        // The deformer is nested under a plain part, so the walk must descend through shapes that
        // are not [VASK] parts.
        node* d = s.add_part("d", s.add_part("plain", v), vask::part_deformer);
        d->set_transformation(now);
        vask::Vask_basic_class{.kind = c.kind, .active = true, .show_wireframe = true, .falloff = 4,
                               .max_range = 1.0f, .min_range = c.kind == kind_sphere ? -1.0f : 0.0f,
                               .strength = 1.0f, .basis_matrix = c.basis, .scale_strength = false,
                               .current_matrix = c.basis}
            .write_to(d);
        vask::region_box region;
        EXPECT_TRUE(vask::reset_all_vasks(v, v, region));
        expect_vec(region.min, c.lo);
        expect_vec(region.max, c.hi);
        const vask::Vask_basic_class r = read_vask(d);
        expect_matrix(r.current_matrix, now);
        expect_matrix(r.basis_matrix, c.basis);  // the basis is never touched here

        // Nothing moved since: the second walk rewrites nothing.
        const auto bytes = record_bytes(d);
        // The region is cleared so the second walk's contribution can be checked on its own.
        region.clear();
        EXPECT_TRUE(vask::reset_all_vasks(v, v, region));
        EXPECT_TRUE(region.empty());
        EXPECT_EQ(record_bytes(d), bytes);
    }
}

// Both tendons have moved from the recorded identity matrices. The region comes from the muscle
// basis: origin (1,1,1) to origin plus the third row (0,4,-2), giving y 1..5 and z 1..-1.
TEST_F(discovery, MusclesFollowTheirTendonsAndAreSkippedWhenOneIsGone) {
    vask::current_host = &s;
    node* v = add_vask("[VASK] 1");
    node* t1 = add_tendon(v, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}));
    node* t2 = add_tendon(v, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 10}));
    node* m = s.add_part("m", v, vask::part_deformer);
    const int32_t keys[2] = {t1->handle(), t2->handle()};
    const mat4 old[2] = {vask::identity_matrix, vask::identity_matrix};
    vask::Muscle_basic_class rec(keys, old);
    rec.muscle_basis = rows({1, 0, 0}, {0, 1, 0}, {0, 4, -2}, {1, 1, 1});
    rec.write_to(m);

    vask::region_box region;
    EXPECT_TRUE(vask::reset_all_vasks(v, v, region));
    expect_vec(region.min, {1, 1, -1});
    expect_vec(region.max, {1, 5, 1});
    expect_matrix(read_muscle(m).tendon2_current, t2->transformation_matrix());

    // With t2 gone the muscle is skipped even though t1 moved: the region stays empty and the
    // record is unchanged.
    s.remove(t2);
    t1->set_transformation(vask::mat4_translation({7, 7, 7}));
    const auto bytes = record_bytes(m);
    region.clear();
    EXPECT_TRUE(vask::reset_all_vasks(v, v, region));
    EXPECT_TRUE(region.empty());
    EXPECT_EQ(record_bytes(m), bytes);
}

TEST_F(discovery, ResetFailurePrintsOnceAndEndsTheWalk) {
    vask::current_host = &s;
    node* v = add_vask("[VASK] 1");
    node* d = add_deformer(s.add_part("p", s.add_part("q", v)), kind_sphere,
                           vask::mat4_translation({1, 0, 0}), vask::identity_matrix);
    // A record cut short: the host's read failure reaches the walk.
    auto bytes = record_bytes(d);
    // Cutting the record to 20 bytes makes the read fail. The walk returns false after a single
    // error line.
    bytes.resize(20);
    d->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, bytes);
    vask::region_box region;
    EXPECT_FALSE(vask::reset_all_vasks(v, v, region));
    EXPECT_EQ(s.messages(), std::vector<std::string>{"Error occurred in reset_all_vasks."});
}

TEST_F(discovery, TendonMatricesNeedSomeVaskPart) {
    vask::current_host = &s;
    node* t1 = add_tendon(nullptr, vask::identity_matrix);
    node* t2 = add_tendon(nullptr, vask::identity_matrix);
    mat4 out[2];
    // Without any [VASK] part, working out the tendon matrices throws vask::error.
    EXPECT_THROW(vask::tendon_matrices(nullptr, t1, t2, out), vask::error);
}

TEST_F(discovery, RefreshPreparesReferencesOfOutermostTargetsOnly) {
    // Joints become [TARGET]s here by getting an own key equal to their handle. The unkeyed slider
    // below is therefore not a target.
    auto target = [&](const char* name, int32_t kind, node* parent) {
        node* t = s.add_joint(name, kind, 0.0f, 0.0f, parent);
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        return t;
    };
    node* outer = target("outer", vask::part_custom_joint, nullptr);
    node* outer_ref = s.add_part("reference", outer);
    s.add_grid("inner reference", 1, 1, 1.0f, target("inner", vask::part_custom_joint, outer_ref));
    node* deformer = s.add_part("deformer", nullptr, vask::part_deformer);
    s.add_grid("hidden", 1, 1, 1.0f, target("in deformer", vask::part_custom_joint, deformer));
    node* slider = s.add_joint("plain slider", vask::part_slider, 0.0f, 0.0f);  // no key
    node* slider_ref = s.add_grid("slider reference", 1, 1, 1.0f,
                                  target("slider target", vask::part_slider, slider));
    // Only outermost targets get their references prepared, in scene order. The target inside
    // outer's reference and the one under a deformer are skipped. The keyed target under the
    // unkeyed slider counts as outermost.
    vask::refresh_targets(s.top());
    EXPECT_EQ(prepared(), (std::vector<int32_t>{outer_ref->handle(), slider_ref->handle()}));
}

}  // namespace
}  // namespace frame_test
