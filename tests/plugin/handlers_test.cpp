// Moves and joint changes: one pass per [VASK] part, busy flags, the part
// record's settings, and the identity step for muscles of old R4 hosts.
#include "display/live_morph.h"
#include "plugin/handlers.h"
#include "tests/plugin/frame_fixture.h"
#include "vask_release.h"

namespace frame_test {
namespace {

using vask::flags::kind_sphere;
using vask::part_flags::part_active;

// Built here rather than copied from vask::identity_matrix, whose own
// initialisation in another file may not have run yet.
const mat4 unit_sphere = vask::mat4_from_values(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// Fixture on top of world whose helpers build an active [VASK] part and read back, in order, which
// [TARGET] references the handlers prepared.
class handlers : public world {
protected:
    // [VASK] part with an active sphere and one [TARGET]; answers the sphere.
    node* vask_with_target(const std::string& name, node*& vask, node*& reference) {
        // part_active is set here, so a handler that reaches this part runs a full pass and not
        // only the record refresh shown in InactivePartRefreshesRecordsButDeformsNothing.
        vask = add_vask(name, nullptr, vask::part_flags::new_part | part_active);
        reference = add_target(vask);
        return add_deformer(vask, kind_sphere, unit_sphere, unit_sphere, true);
    }

    // The handlers take an array of shape_interface pointers, so the nodes are converted element
    // by element into a vector whose data() is passed on.
    std::vector<vask::shape_interface*> list(std::initializer_list<node*> nodes) {
        return {nodes.begin(), nodes.end()};
    }

    // The passes over the given [TARGET] references, in order: each pass
    // prepares the reference of every [TARGET] it visits once.
    std::vector<int32_t> passes_over(std::initializer_list<node*> references) const {
        // prepared() holds every preparation in call order, including ones for shapes the test
        // does not track; only handles among the given references are kept. A reference prepared
        // twice appears twice, so equality checks also catch repeated passes.
        std::vector<int32_t> out;
        for (int32_t h : prepared())
            for (node* r : references)
                if (r->handle() == h) out.push_back(h);
        return out;
    }
};

// Four shapes in two parts: B is listed first, then A, then B again, then A's second sphere. The
// expected order B, A shows passes follow the first listing and that repeats and sibling deformers
// add no pass. The second call lists the parts themselves as A, B, A and gets A, B.
TEST_F(handlers, EachVaskPartGetsOnePassInTheOrderOfItsFirstListedPart) {
    node *a, *b, *ref_a, *ref_b;
    node* sphere_a = vask_with_target("A", a, ref_a);
    node* sphere_b = vask_with_target("B", b, ref_b);
    node* sphere_a2 = add_deformer(a, kind_sphere, unit_sphere, unit_sphere, true);
    auto shapes = list({sphere_b, sphere_a, sphere_b, sphere_a2});
    app.attribute(0)->current_joint_value_changed(&s, 4, shapes.data());
    EXPECT_EQ(passes_over({ref_a, ref_b}), (std::vector<int32_t>{ref_b->handle(), ref_a->handle()}));

    // Clears the preparations of the first call so the second expectation sees only
    // shapes_moved_2.
    s.clear_records();
    shapes = list({a, b, a});
    app.attribute(0)->shapes_moved_2(&s, 3, shapes.data());
    EXPECT_EQ(passes_over({ref_a, ref_b}), (std::vector<int32_t>{ref_a->handle(), ref_b->handle()}));
    // Both calls ran without error output, and every busy flag was cleared on the way out.
    EXPECT_TRUE(s.messages().empty());
    EXPECT_FALSE(vask::any_busy());
}

// The grid sits under part A but is not itself a part, so shapes_moved does nothing for it;
// listing A itself then yields exactly one pass.
TEST_F(handlers, FirstShapesMovedSkipsShapesThatAreNotParts) {
    node *a, *ref_a;
    vask_with_target("A", a, ref_a);
    node* mesh = s.add_grid("loose", 1, 1, 1.0f, a);
    auto shapes = list({mesh});
    app.attribute(0)->shapes_moved(&s, 1, shapes.data());
    EXPECT_TRUE(prepared().empty());
    shapes = list({a});
    app.attribute(0)->shapes_moved(&s, 1, shapes.data());
    EXPECT_EQ(passes_over({ref_a}), std::vector<int32_t>{ref_a->handle()});
}

// Each of the four busy flags is set in turn, and all three handlers are called while it is set.
TEST_F(handlers, AnyBusyFlagDropsTheNotificationSilently) {
    node *a, *ref_a;
    node* sphere = vask_with_target("A", a, ref_a);
    // The sphere is placed off its recorded spot, so any pass that ran would rewrite its record;
    // the byte comparison at the end proves none did.
    sphere->set_transformation(vask::mat4_translation({5, 0, 0}));  // moved
    const auto before = record_bytes(sphere);
    auto shapes = list({sphere});
    for (bool* flag : {&vask::busy_shapes_moved, &vask::busy_joint_changed,
                       &vask::busy_shapes_moved_2, &vask::busy_live_morph}) {
        *flag = true;
        app.attribute(0)->shapes_moved(&s, 1, shapes.data());
        app.attribute(0)->current_joint_value_changed(&s, 1, shapes.data());
        app.attribute(0)->shapes_moved_2(&s, 1, shapes.data());
        // A handler that returns early must not clear a flag it did not set, or the running work
        // would lose its guard.
        EXPECT_TRUE(*flag) << "the flag of the running work stays set";
        *flag = false;
    }
    EXPECT_TRUE(prepared().empty());
    EXPECT_EQ(record_bytes(sphere), before);
    EXPECT_TRUE(s.messages().empty());
    EXPECT_EQ(vask::current_host, &s) << "the host is stored before the flags are looked at";
}

// With part_active clear, the joint handler still brings the sphere's record up to date with its
// placement at (3,0,0), but prepares no [TARGET] reference.
TEST_F(handlers, InactivePartRefreshesRecordsButDeformsNothing) {
    node* a = add_vask("A", nullptr, vask::part_flags::new_part);  // part_active clear
    node* ref = add_target(a);
    node* sphere = add_deformer(a, kind_sphere, vask::mat4_translation({3, 0, 0}), unit_sphere, true);
    auto shapes = list({sphere});
    app.attribute(0)->current_joint_value_changed(&s, 1, shapes.data());
    expect_matrix(read_vask(sphere).current_matrix, vask::mat4_translation({3, 0, 0}));
    EXPECT_TRUE(prepared().empty());
    (void)ref;
}

// Two record lengths. 44 bytes is the flags int plus ten seat ints (4 + 40), and the region
// padding falls back to 100. 49 bytes adds a turbo float and one char (4 + 44 + 1), and its turbo
// of 5 becomes the padding.
TEST_F(handlers, PassSettingsComeFromThePartRecordWithDefaultsForShortRecords) {
    struct {
        const char* name;
        int size;  // 44: seats only, 49: whole record
        float turbo;
        float expect_pad;
    } const cases[] = {{"44-byte record", 44, 0.0f, 100.0f}, {"whole record", 49, 5.0f, 5.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node* a = s.add_part(c.name);
        {
            vask::stream_ref st = vask::new_stream(a, vask::ids::part_record, 0);
            st->stream_write_int(0);  // inactive: only the preparation runs
            // Ten seat ints, all zero, so no [TARGET] is linked.
            for (int i = 0; i < 10; ++i) st->stream_write_int(0);
            // Only the whole-record case appends the turbo float and the trailing char.
            if (c.size == 49) {
                st->stream_write_float(c.turbo);
                st->stream_write_char(1);
            }
        }
        // prepare_pass is called directly, so the settings it reads come only from the record
        // written above.
        const std::optional<vask::pass_context> context = vask::prepare_pass(a);
        ASSERT_TRUE(context);
        EXPECT_FALSE(context->settings.part_active);
        // Nothing moved: the empty region (min (1,0,0), max 0) padded on every side.
        expect_vec(context->region.min, {1 - c.expect_pad, -c.expect_pad, -c.expect_pad});
        expect_vec(context->region.max, {c.expect_pad, c.expect_pad, c.expect_pad});
    }
}

// The host is made to fail partway through the handler. The handler must report one error line,
// catch the failure and still leave no busy flag set.
TEST_F(handlers, FailureInTheBodyPrintsOnceAndClearsTheFlag) {
    node *a, *ref_a;
    node* sphere = vask_with_target("A", a, ref_a);
    auto shapes = list({sphere});
    s.set_fault_at(1);
    app.attribute(0)->current_joint_value_changed(&s, 1, shapes.data());
    // The fault is switched off before the checks, so later fixture work is not affected.
    s.set_fault_at(0);
    ASSERT_FALSE(s.messages().empty());
    EXPECT_EQ(s.messages().back(), "Error occured in current_joint_value_changed() of V.A.S.K.");
    EXPECT_FALSE(vask::any_busy());
}

// Host 32000 resets the moved muscle to the identity only in the non-R5 build. Host 32001 never
// resets it.
TEST_F(handlers, MovedMusclesOfOldR4HostsGetTheIdentity) {
    struct {
        int32_t host_version;
        bool reset;
    } const cases[] = {{32000, !vask::release::is_r5}, {32001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host_version);
        // Each case starts from a fresh scene and fresh globals, so the host version and stored
        // host of one case do not leak into the next.
        s.reset();
        reset_globals();
        s.set_host_version(c.host_version);
        node* a = add_vask("A");
        node* group = s.add_part("[Muscles]", a);
        // The group's key record points at part A's handle, linking the muscle group to that
        // [VASK] part.
        vask::write_key_record(group, vask::ids::group_key, 0, a->handle());
        node* muscle = s.add_part("V.A.S.K.(muscle) 1, 2", group, vask::part_deformer);
        const int32_t keys[2] = {101, 102};  // no such tendons: the reset leaves it alone
        const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
        vask::Muscle_basic_class(keys, m).write_to(muscle);
        const mat4 moved = vask::mat4_translation({1, 2, 3});
        // Any placement other than the identity would do; (1,2,3) makes it visible whether the
        // handler kept or replaced it.
        muscle->set_transformation(moved);
        auto shapes = list({muscle});
        app.attribute(0)->shapes_moved(&s, 1, shapes.data());
        expect_matrix(muscle->transformation_matrix(), c.reset ? vask::identity_matrix : moved);
    }
}

}  // namespace
}  // namespace frame_test
