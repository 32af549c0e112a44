// The simulated host's scene: order, handles, lookups, frames and joints.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <utility>

#include "host/host.h"

using namespace vhost;
using vask::mat4;
using vask::vec3;

namespace {

void expect_point_near(vec3 a, vec3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// top / A(part) / {B(part) / {m1}, m2} , C(part)
struct small_tree {
    // Members initialise in declaration order, so the scene exists before the builders run; a
    // builder given no parent puts the shape last under the top.
    scene s;
    node* a = s.add_part("A");
    node* b = s.add_part("B", a);
    node* m1 = s.add_grid("m1", 1, 1, 2.0f, b);
    node* m2 = s.add_grid("m2", 1, 1, 2.0f, a);
    // C is added after A's whole subtree, so it comes last in pre-order with sequence number 5.
    node* c = s.add_part("C");
};

}  // namespace

TEST(HostScene, SequenceNumbersArePreOrderWithTheTopAtZero) {
    small_tree t;
    const std::vector<node*> expected{t.s.top(), t.a, t.b, t.m1, t.m2, t.c};
    // all_nodes lists every parent before its sons and a son's whole subtree before that son's
    // next brother.
    ASSERT_EQ(t.s.all_nodes(), expected);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i]->sequence_number(), static_cast<int>(i));
        EXPECT_EQ(t.s.shape_at_sequence(static_cast<int>(i)), expected[i]);
    }
    // With six nodes the numbers run 0 to 5; a number outside that range gives null instead of
    // throwing.
    EXPECT_EQ(t.s.shape_at_sequence(6), nullptr);
    EXPECT_EQ(t.s.shape_at_sequence(-1), nullptr);
}

TEST(HostScene, CopyLandsRightAfterItsOriginalAndEveryTwinIsAtOneOffset) {
    small_tree t;
    t.a->set_stream(0x400000f0, 0x400000f3, {1, 2, 3});
    // The copy becomes A's next brother, placed before C, and it repeats A's subtree in the same
    // pre-order shape.
    node* copy = t.s.copy_subtree(t.a);
    EXPECT_EQ(copy->sister(), t.a);
    EXPECT_EQ(t.a->next_brother(), copy);
    EXPECT_EQ(copy->next_brother(), t.c);
    const int offset = copy->sequence_number() - t.a->sequence_number();
    // The offset is the size of A's subtree (A, B, m1, m2 = 4), so each twin sits exactly four
    // places after its original.
    EXPECT_EQ(offset, 4);
    for (node* original : {t.a, t.b, t.m1, t.m2}) {
        auto* twin = static_cast<node*>(t.s.shape_at_sequence(original->sequence_number() + offset));
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(twin->name_utf8(), original->name_utf8());
        EXPECT_NE(twin->handle(), original->handle());
        EXPECT_EQ(twin->vertices().size(), original->vertices().size());
    }
    EXPECT_EQ(copy->stream_bytes(0x400000f0), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy->stream_owner(0x400000f0), 0x400000f3);
    // The copy's stream is its own.
    copy->set_stream(0x400000f0, 0x400000f3, {9});
    // Writing to the copy leaves A's bytes as they were, so copying gave the copy separate stream
    // bytes.
    EXPECT_EQ(t.a->stream_bytes(0x400000f0), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(HostScene, HandlesAreNeverReused) {
    small_tree t;
    // C was built last, so its handle is the highest handed out so far.
    const int highest = t.c->handle();
    const int inside = t.b->handle();
    t.s.remove(t.a);
    // Removing A takes its sons with it, so B's handle no longer resolves.
    EXPECT_EQ(t.s.by_handle(inside), nullptr);
    node* fresh = t.s.add_part("fresh");
    // The next handle follows the highest ever given, and the removed ones are not filled in
    // again.
    EXPECT_EQ(fresh->handle(), highest + 1);
    // A handle already held by a live shape cannot be chosen as the next one.
    EXPECT_THROW(t.s.set_next_handle(fresh->handle()), std::invalid_argument);
    // Jumping ahead is allowed, and the next builder takes exactly that handle.
    t.s.set_next_handle(100);
    EXPECT_EQ(t.s.add_part("later")->handle(), 100);
    EXPECT_THROW(t.s.add_shape(vask::shape_part, "dup", nullptr, 100), std::invalid_argument);
    EXPECT_THROW(t.s.remove(t.s.top()), std::invalid_argument);
}

TEST(HostScene, RemovalRenumbersAndDropsTheSelection) {
    small_tree t;
    t.s.select({t.m1, t.c});
    // Removing B drops m1 too, and the numbers close up: top 0, A 1, m2 2, C 3.
    t.s.remove(t.b);
    EXPECT_EQ(t.m2->sequence_number(), 2);
    EXPECT_EQ(t.c->sequence_number(), 3);
    // m1 left along with B, so only C stays selected and becomes the active shape.
    EXPECT_EQ(t.s.selected_count(), 1);
    EXPECT_EQ(t.s.active_shape(), t.c);
    // With B gone, m2 is A's first son and so has no sister before it.
    EXPECT_FALSE(t.m2->has_sister());
}

TEST(HostScene, FindNamesShapesByHandlePathOrUniqueName) {
    small_tree t;
    t.s.add_part("m1", t.c);  // second "m1"
    // A handle is written as "@" followed by its decimal number.
    EXPECT_EQ(t.s.find("@" + std::to_string(t.b->handle())), t.b);
    EXPECT_EQ(t.s.find("/A/B/m1"), t.m1);
    EXPECT_EQ(t.s.find("/"), t.s.top());
    // A bare name resolves only when exactly one shape holds it; the second m1 added under C makes
    // "m1" fail below.
    EXPECT_EQ(t.s.find("m2"), t.m2);
    struct bad_word {
        const char* word;
        const char* says;
    };
    for (const bad_word& w : {bad_word{"m1", "2 shapes"}, bad_word{"nothing", "no shape"},
                              bad_word{"@999", "no shape"}, bad_word{"@x", "not a shape handle"},
                              bad_word{"/A/X", "leads nowhere"}, bad_word{"", "empty"}}) {
        try {
            t.s.find(w.word);
            ADD_FAILURE() << "no error for " << w.word;
        } catch (const std::runtime_error& e) {
            // Every refused word raises a runtime_error whose message contains the phrase listed
            // with it.
            EXPECT_NE(std::string(e.what()).find(w.says), std::string::npos) << e.what();
        }
    }
}

TEST(HostScene, BuildersRefuseWhatWouldBreakTheScene) {
    scene s;
    node* mesh = s.add_grid("g", 1, 1, 1.0f);
    // Only parts take sons, so a mesh is refused as a parent.
    EXPECT_THROW(s.add_part("inside a mesh", mesh), std::invalid_argument);
    EXPECT_THROW(s.add_mesh("bad face", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}),
                 std::invalid_argument);
    EXPECT_THROW(s.add_mesh("nan", {{NAN, 0, 0}}, {}), std::invalid_argument);
    EXPECT_THROW(s.add_grid("g0", 0, 3, 1.0f), std::invalid_argument);
    EXPECT_THROW(s.add_tube("t", 1.0f, 1.0f, 1, 2), std::invalid_argument);
    EXPECT_THROW(s.add_joint("j", 4, 0.0f, 0.0f), std::invalid_argument);
    // The top plus g: no refused builder left a node behind.
    EXPECT_EQ(s.all_nodes().size(), 2u);  // nothing half-made
}

TEST(HostScene, GridAndTubeAreLaidOutAsDescribed) {
    scene s;
    // Two by one cells make 3 × 2 = 6 vertices in rows of three, centred on the origin, so a size
    // of 4 spans -2 to 2 on both axes.
    node* g = s.add_grid("g", 2, 1, 4.0f);
    ASSERT_EQ(g->vertices().size(), 6u);
    expect_point_near(g->vertices()[0], {-2, -2, 0});
    expect_point_near(g->vertices()[2], {2, -2, 0});
    expect_point_near(g->vertices()[3], {-2, 2, 0});
    ASSERT_EQ(g->faces().size(), 2u);
    EXPECT_EQ(g->faces()[1], (std::vector<int>{1, 2, 5, 4}));

    // Sixteen vertices are four rings of four points, radius 1, running along x from 0 to 3; the
    // twelve faces are three bands of four quads.
    node* t = s.add_tube("t", 1.0f, 3.0f, 3, 4);
    ASSERT_EQ(t->vertices().size(), 16u);
    ASSERT_EQ(t->faces().size(), 12u);
    expect_point_near(t->vertices()[0], {0, 1, 0});
    expect_point_near(t->vertices()[1], {0, 0, 1});
    expect_point_near(t->vertices()[15], {3, 0, -1});
    // The last quad of the first band wraps index 3 back round to 0.
    EXPECT_EQ(t->faces()[3], (std::vector<int>{3, 0, 4, 7}));  // closes round the ring
}

TEST(HostScene, GeometryStampChangesWithEveryChangeOfAMeshAndIsNeverShared) {
    scene s;
    node* g = s.add_grid("g", 2, 2, 4.0f);
    node* other = s.add_grid("other", 2, 2, 4.0f);
    // Two identical grids still get different stamps.
    EXPECT_NE(g->geometry_stamp(), other->geometry_stamp());

    const vec3 p{1, 2, 3};
    vec3 out[2];
    const struct {
        const char* what;
        std::function<void()> act;
        bool changes;
    } cases[] = {
        {"vertex", [&] { (void)g->vertex(0); }, false},
        {"read_vertices", [&] { g->read_vertices(0, 2, out); }, false},
        {"const data", [&] { (void)std::as_const(*g).data().vertices.size(); }, false},
        {"set_vertex", [&] { g->set_vertex(1, p); }, true},
        {"write_vertices", [&] { g->write_vertices(0, 1, &p); }, true},
        {"vertices()", [&] { g->vertices()[2] = p; }, true},
        {"data()", [&] { g->data().vertices.push_back(p); }, true},
        {"apply_matrix", [&] { g->apply_matrix(vask::mat4_translation({0, 0, 1})); }, true},
    };
    // The reads through vertex, read_vertices and const data() keep the stamp; every write,
    // including one made through the non-const vertices() or data(), changes it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = g->geometry_stamp();
        c.act();
        EXPECT_EQ(g->geometry_stamp() != before, c.changes);
    }

    // A copy holds the same vertices under a stamp of its own.
    node* copy = s.copy_subtree(g);
    EXPECT_NE(copy->geometry_stamp(), g->geometry_stamp());
    // A part has no geometry, so asking for its stamp is a usage error.
    EXPECT_THROW(s.add_part("P")->geometry_stamp(), host_usage_error);
}

TEST(HostFrames, NestedPartsComposeTransformationsInsideOut) {
    scene s;
    node* outer = s.add_part("outer");
    outer->set_transformation(vask::mat4_translation({10, 0, 0}));
    node* inner = s.add_part("inner", outer);
    inner->set_transformation(vask::mat4_scaling({2, 2, 2}));
    node* sphere = s.add_sphere("s", vask::identity_matrix, inner);

    // A son lives in its parent's inside frame.
    EXPECT_EQ(inner->local_to_world(), outer->inside_local_to_world());
    EXPECT_EQ(sphere->local_to_world(), inner->inside_local_to_world());
    // The inner scale is applied first and the outer translation after it: 1 scaled by 2 is 2,
    // plus 10 gives 12.
    expect_point_near(vask::transform_point({1, 0, 0}, sphere->local_to_world()), {12, 0, 0});
    expect_point_near(vask::transform_point({12, 0, 0}, sphere->world_to_local()), {1, 0, 0});
    // Inverting inner's inside frame: (1,1,1) less 10 in x is (-9,1,1), and halving gives
    // (-4.5,0.5,0.5).
    expect_point_near(vask::transform_point({1, 1, 1}, inner->inside_world_to_local()),
                      {-4.5f, 0.5f, 0.5f});
    // Only parts carry a transformation of their own.
    EXPECT_EQ(inner->shape_transformation(), vask::mat4_scaling({2, 2, 2}));
    EXPECT_EQ(sphere->shape_transformation(), vask::identity_matrix);
    EXPECT_EQ(s.top()->local_to_world(), vask::identity_matrix);
}

TEST(HostFrames, EachJointKindMovesItsInsideAsDocumented) {
    struct joint_case {
        int kind;
        float value;
        vec3 expected;  // where the inside point (1, 0, 0) lands in world
    };
    // Each joint is translated to x=5. A motionless joint takes the inside point to (6,0,0); a
    // slider at 2.5 adds 2.5 in z; a 90-degree turn takes (1,0,0) to (0,1,0), then adds 5 in x.
    const joint_case cases[] = {
        {vask::part_slider, 2.5f, {1 + 5, 0, 2.5f}},  // along its own z
        {part_rotation_joint, 90.0f, {5, 1, 0}},      // about its own z, degrees
        {vask::part_custom_joint, 7.0f, {6, 0, 0}},   // no motion
        {vask::part_joint4, 7.0f, {6, 0, 0}},         // no motion
    };
    for (const joint_case& c : cases) {
        scene s;
        node* j = s.add_joint("j", c.kind, c.value, 0.0f);
        j->set_transformation(vask::mat4_translation({5, 0, 0}));
        ASSERT_NE(j->joint_of(), nullptr) << c.kind;
        expect_point_near(vask::transform_point({1, 0, 0}, j->inside_local_to_world()), c.expected);
        // The joint's own frame is not moved by its value.
        EXPECT_EQ(j->local_to_world(), vask::identity_matrix);
    }
    scene s;
    // A part built as a plain part carries no joint.
    EXPECT_EQ(s.add_part("plain")->joint_of(), nullptr);
    node* slider = s.add_joint("slider", vask::part_slider, 0.0f, 0.0f);
    // A slider accepts a negative value, which moves the inside origin to z = -1.
    slider->set_current_value(-1.0f);
    expect_point_near(vask::transform_point({0, 0, 0}, slider->inside_local_to_world()), {0, 0, -1});
}

TEST(HostFrames, SurfacePartNumbersControlPointsAcrossItsLineObjects) {
    scene s;
    node* surf = s.add_surface("surface");
    control_point p;
    std::vector<control_point> two(2, p), three(3, p);
    two[1].anchor = {1, 0, 0};
    three[0].anchor = {2, 0, 0};
    s.add_line("l1", two, false, surf);
    s.add_grid("not a line", 1, 1, 1.0f, surf);
    node* l2 = s.add_line("l2", three, false, surf);
    // l1 gives points 0 and 1 and l2 gives points 2 to 4; the grid is not a line, so it adds none,
    // for five in all.
    EXPECT_EQ(surf->point_count(), 5);
    auto* pts = surf->as_part()->surface_points();
    EXPECT_EQ(pts->anchor_point(1).x, 1.0f);
    EXPECT_EQ(pts->anchor_point(2).x, 2.0f);
    // Point 4 is l2's third control point, and handle 3 of it shows up as its has_handle[2] flag.
    pts->set_handle_point(4, 3, {7, 7, 7});
    EXPECT_TRUE(l2->control_points()[2].has_handle[2]);
    pts->clear_handle(4, 3);
    EXPECT_FALSE(l2->control_points()[2].has_handle[2]);
    // Point 5 is one past the last, and handle number 5 is refused the same way.
    EXPECT_THROW(pts->anchor_point(5), host_usage_error);
    EXPECT_THROW(pts->handle_point(0, 5), host_usage_error);
}
