// Draw, dialog, [TARGET], move, joint, drag, copy: the artist's cycle through
// the vask program, in this binary's release and in both languages.
#ifdef VASK_HAVE_TOOLKIT

#include "tests/e2e/e2e_fixture.h"

using namespace vask_e2e;

namespace {

// Each test gets a fresh session built for one language, so strings the program prints or writes
// are compared against that language's own texts through lang.
class WorkingCycle : public testing::TestWithParam<const language*> {
protected:
    session s{*GetParam()};
    const language& lang = *GetParam();
};

// The copy of "[TARGET] 4" against its reference.
struct target_meshes {
    // Both lists come from the same [TARGET] in the same order, so index i names one vertex in the
    // reference ("#skin") and its deformed copy ("skin").
    std::vector<vec3> reference, copy;
};

target_meshes meshes_of(vhost::scene& sc) {
    return {find(sc, "/[TARGET] 4/#skin")->vertices(), find(sc, "/[TARGET] 4/skin")->vertices()};
}

// Checks all 16 elements within 1e-5, so rounding from matrix arithmetic passes; the failure
// message names the element index and what is being compared.
void expect_rows(const mat4& got, const mat4& want, const char* what) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " element " << i;
}

// A uniform scale of 1.5 (the sphere's radius) with zero translation in elements 12 to 14; the
// move and drag tests alter element 14, the z offset.
const mat4 sphere_at_origin{{1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1}};

}  // namespace

TEST_P(WorkingCycle, DrawingOutsideAnyPartMakesANewPartAroundTheSphere) {
    const run_result r = s.run("draw.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    // Expected in order: the box saying no part holds the drawing, the two new-part messages, then
    // an empty message.
    EXPECT_EQ(r.out, std::string("box: ") + lang.no_vask_part + "\nmessage: " + lang.new_part_1 +
                         "\nmessage: " + lang.new_part_2 + "\nmessage: \n");

    auto sc = s.load("drawn.json");
    const auto& top = sc->top()->sons();
    // Exactly two top shapes: the sister mesh first and the part made for it second.
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0]->name_utf8(), "skin");  // the sister the part was made for
    vhost::node* part = top[1];
    // The part's name is built from its own handle, so the check reads the handle back rather than
    // fixing a number.
    EXPECT_EQ(part->name_utf8(), "[VASK] " + std::to_string(part->handle()));
    ASSERT_EQ(part->sons().size(), 1u);
    vhost::node* sphere = part->sons()[0];
    EXPECT_EQ(sphere->name_utf8(), lang.sphere_name);
    EXPECT_EQ(sphere->part_kind_value(), 1);

    const auto rec = stream_of(part, 0x400000f1);
    // 49 bytes: an int of flags at 0, ten 4-byte seats at 4 to 43 (the last at 4 + 4 × 9 = 40), a
    // float at 44 and one byte at 48.
    ASSERT_EQ(rec.size(), 49u);
    // Set against the 5 expected after confirmation (active, morph on drag), 6 and 5 share the
    // morph-on-drag bit and differ in fresh versus active.
    EXPECT_EQ(int_at(rec, 0), 6);  // fresh, morph on drag, not active
    for (int seat = 0; seat < 10; ++seat) EXPECT_EQ(int_at(rec, 4 + 4 * seat), 0);
    EXPECT_EQ(float_at(rec, 44), 100.0f);
    EXPECT_EQ(rec[48], 1);
    // The 0x400000f2 stream holds the shape's own handle; the [TARGET] checks below use the same
    // stream the same way.
    EXPECT_EQ(int_at(stream_of(part, 0x400000f2), 0), part->handle());

    const auto def = stream_of(sphere, 0x400000f0);
    ASSERT_EQ(def.size(), 113u);
    // Freshly drawn, basis and current matrices are the same; after confirmation the flags gain
    // the low bit and become 0x03002003.
    EXPECT_EQ(int_at(def, record_flags), 0x03002002);  // sphere, wireframe shown, inactive
    expect_rows(matrix_at(def, record_basis), sphere_at_origin, "basis");
    expect_rows(matrix_at(def, record_current), sphere_at_origin, "current");
}

TEST_P(WorkingCycle, ThreeSelectedTendonsMakeTwoMusclesInTheGroup) {
    s.run_steps({{"draw.vask", ""}});
    const run_result r = s.run("muscles.vask", "drawn.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    auto sc = s.load("muscles.json");
    vhost::node* part = find(*sc, "[VASK] 4");
    // Five sons: the sphere, the three tendons at indices 1 to 3, and the muscle group.
    ASSERT_EQ(part->sons().size(), 5u);
    for (int i = 1; i <= 3; ++i) {
        vhost::node* t = part->sons()[i];
        EXPECT_EQ(t->name_utf8(), fill(lang.tendon_name, {std::to_string(t->handle())}));
        // A tendon's 0x400000f5 stream keys it by its own handle, and its name embeds the same
        // number.
        EXPECT_EQ(int_at(stream_of(t, 0x400000f5), 0), t->handle());
    }
    vhost::node* group = part->sons()[4];  // created as the part's last son
    EXPECT_EQ(group->name_utf8(), "[Muscles] 4");
    // The group's 0x400000f6 stream holds 4, the handle of the part it belongs to.
    EXPECT_EQ(int_at(stream_of(group, 0x400000f6), 0), 4);
    ASSERT_EQ(group->sons().size(), 2u);
    // The three tendons have handles 5, 6 and 7, and each muscle joins a neighbouring pair: 5 to
    // 6, then 6 to 7.
    const int pairs[2][2] = {{5, 6}, {6, 7}};
    for (int m = 0; m < 2; ++m) {
        vhost::node* muscle = group->sons()[m];
        const auto rec = stream_of(muscle, 0x400000f0);
        // A muscle record is 321 bytes, with its two tendon handles at offsets 305 and 309.
        ASSERT_EQ(rec.size(), 321u);
        EXPECT_EQ(int_at(rec, 0), 0x03001002);  // muscle, wireframe shown, not fixed yet
        EXPECT_EQ(int_at(rec, 305), pairs[m][0]);
        EXPECT_EQ(int_at(rec, 309), pairs[m][1]);
        EXPECT_EQ(muscle->name_utf8(),
                  fill(lang.muscle_name, {std::to_string(pairs[m][0]), std::to_string(pairs[m][1])}));
    }
}

TEST_P(WorkingCycle, ConfirmedFirstDialogFixesBasesSetsDefaultsAndMakesTheTarget) {
    s.run_steps({{"draw.vask", ""}});
    const run_result r = s.run("confirm.vask", "drawn.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // Dialog items are dropped from the output, so only the sequence of dialogs is compared: the
    // part's dialog, then the sphere's.
    EXPECT_EQ(without_dialog_items(r.out),
              "dialog: " + fill(lang.part_dialog, {"[VASK] 4"}) + "\ndialog: " + lang.sphere_dialog + "\n");

    auto sc = s.load("confirmed.json");
    vhost::node* part = find(*sc, "[VASK] 4");
    vhost::node* target = find(*sc, "[TARGET] 4");
    const auto rec = stream_of(part, 0x400000f1);
    ASSERT_EQ(rec.size(), 49u);
    EXPECT_EQ(int_at(rec, 0), 5);  // active, morph on drag; fresh cleared
    // Seat 0, at offset 4, now holds the new [TARGET]'s handle.
    EXPECT_EQ(int_at(rec, 4), target->handle());
    EXPECT_EQ(float_at(rec, 44), 100.0f);
    EXPECT_EQ(rec[48], 1);

    // The sister became the reference of a [TARGET] linked both ways.
    EXPECT_EQ(target->part_kind_value(), 9);
    // The [TARGET]'s 0x400000f3 stream points back to part 4, and the part's seat points at the
    // [TARGET], linking both ways.
    EXPECT_EQ(int_at(stream_of(target, 0x400000f3), 0), 4);
    EXPECT_EQ(int_at(stream_of(target, 0x400000f2), 0), target->handle());
    ASSERT_EQ(target->sons().size(), 2u);
    // The original sister (handle 2) now sits under the [TARGET] as "#skin"; the second son is the
    // new "skin" copy.
    EXPECT_EQ(target->sons()[0]->handle(), 2);
    EXPECT_EQ(target->sons()[0]->name_utf8(), "#skin");
    EXPECT_EQ(target->sons()[1]->name_utf8(), "skin");
    const target_meshes m = meshes_of(*sc);
    // The copy has 81 vertices; the loop compares only x and z with the reference.
    ASSERT_EQ(m.copy.size(), 81u);
    for (size_t i = 0; i < m.copy.size(); ++i) {
        EXPECT_EQ(m.copy[i].x, m.reference[i].x);
        EXPECT_EQ(m.copy[i].z, m.reference[i].z);
    }

    const auto def = stream_of(find(*sc, "@3"), 0x400000f0);
    EXPECT_EQ(int_at(def, record_flags), 0x03002003);  // basis fixed
    // 2.0 is the default reach: twice the radius, so 3.0 for this sphere of radius 1.5.
    EXPECT_EQ(float_at(def, record_max_range), 2.0f);
    expect_rows(matrix_at(def, record_basis), sphere_at_origin, "basis");

    const vhost::shape_data& bend = find(*sc, "bend")->data();
    EXPECT_EQ(bend.joint_current, 30.0f);
    EXPECT_EQ(bend.joint_default, 30.0f);
}

TEST_P(WorkingCycle, MovedSphereDeformsTheCopyWithinItsReachOnly) {
    s.run_steps({{"draw.vask", ""}, {"confirm.vask", "drawn.json"}});
    // move.vask lifts the sphere by 1 along z; the copy must follow within the sphere's reach and
    // nowhere else.
    const run_result r = s.run("move.vask", "confirmed.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    auto sc = s.load("moved.json");
    const target_meshes m = meshes_of(*sc);
    const vec3 centre{0, 0, 0};
    int near = 0, far = 0;
    for (size_t i = 0; i < m.copy.size(); ++i) {
        const float d = distance(m.reference[i], centre);
        SCOPED_TRACE("vertex " + std::to_string(i));
        // Reach is 2.0 × 1.5 = 3.0; vertices between 2.999 and 3.001 from the centre are left
        // unchecked so rounding at the boundary cannot decide the test.
        if (d < 2.999f) {  // within 200 % of the radius 1.5: with the only deformer there, all the way
            ++near;
            EXPECT_NEAR(m.copy[i].x, m.reference[i].x, 1e-5f);
            EXPECT_NEAR(m.copy[i].y, m.reference[i].y, 1e-5f);
            EXPECT_NEAR(m.copy[i].z, m.reference[i].z + 1.0f, 1e-5f);
        } else if (d > 3.001f) {
            ++far;
            EXPECT_EQ(m.copy[i].x, m.reference[i].x);
            EXPECT_EQ(m.copy[i].y, m.reference[i].y);
            EXPECT_EQ(m.copy[i].z, m.reference[i].z);
        }
    }
    // Both minimum counts make sure each branch actually ran on a real set of vertices.
    EXPECT_GT(near, 20);
    EXPECT_GT(far, 30);
    // The reference itself is never touched.
    EXPECT_EQ(m.reference[40].z, 0.0f);
}

TEST_P(WorkingCycle, CancelledFirstDialogStaysFreshAndProposesAgain) {
    s.run_steps({{"draw.vask", ""}});
    const run_result r = s.run("cancel.vask", "drawn.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_dialog_items(r.out), "dialog: " + fill(lang.part_dialog, {"[VASK] 4"}) + "\n");

    auto sc = s.load("cancelled.json");
    // Flags stay 6: still fresh, still not active.
    EXPECT_EQ(int_at(stream_of(find(*sc, "[VASK] 4"), 0x400000f1), 0), 6);
    // Only the sister and the part are at the top: cancelling made no [TARGET].
    EXPECT_EQ(sc->top()->sons().size(), 2u);  // no [TARGET]
    EXPECT_EQ(int_at(stream_of(find(*sc, "@3"), 0x400000f0), record_flags) & flag_active, 0);

    // The next opening offers the same three actions, and OK takes them.
    s.run_steps({{"confirm.vask", "cancelled.json"}});
    auto again = s.load("confirmed.json");
    // Confirming from the cancelled scene clears the fresh bit, as a first confirmation does.
    EXPECT_EQ(int_at(stream_of(find(*again, "[VASK] 4"), 0x400000f1), 0) & part_fresh, 0);
    EXPECT_EQ(find(*again, "[TARGET] 4")->sons().size(), 2u);
    EXPECT_EQ(find(*again, "bend")->data().joint_default, 30.0f);

    // What the dialogs showed: the three proposals while fresh, blanks after.
    const struct {
        const char* scene;
        // What dialog items 7, 10 and 11 held before the user touched them; 1, 2, 1 while the part
        // is fresh, all zero once confirmed.
        double basis, joints, sister;  // items 7, 10 and 11
    } shown[] = {{"cancelled.json", 1, 2, 1}, {"confirmed.json", 0, 0, 0}};
    for (const auto& c : shown) {
        SCOPED_TRACE(c.scene);
        in_process host;
        // The in-process host runs cancel.vask on each scene so the items the dialog showed can be
        // read from the recorded dialog.
        vhost::scene& hs = host.run(s, c.scene, "cancel.vask");
        ASSERT_EQ(hs.dialogs().size(), 1u);
        const auto& v = hs.dialogs()[0].values_before;
        // The dialog has 14 items; 7 to 11 are the proposed actions checked below.
        ASSERT_EQ(v.size(), 14u);
        EXPECT_EQ(v[7].x, c.basis);
        EXPECT_EQ(v[10].x, c.joints);
        EXPECT_EQ(v[11].x, c.sister);
        EXPECT_EQ(v[8].x, 0);  // wireframe and name actions are never proposed
        EXPECT_EQ(v[9].x, 0);
    }
}

TEST_P(WorkingCycle, RefusedSphereInputShowsTheBoxAndWritesNothing) {
    s.run_steps({{"draw.vask", ""}});
    const run_result r = s.run("refuse.vask", "drawn.json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The host names the item the plug-in refused, after the plug-in's box.
    EXPECT_EQ(without_dialog_items(r.out),
              std::string("dialog: ") + lang.sphere_dialog + "\nbox: " + lang.invalid_input +
                  "\ndialog-refused: item 4 \"" + lang.max_range +
                  "\" = 99: below 100; a sphere's Max range is a percentage of its radius, 100 or more\n");

    auto before = s.load("drawn.json");
    auto after = s.load("refused.json");
    // Equal node counts allow the loop to pair nodes by index; it then checks that each pair has
    // the same handle, name, stream ids and stream bytes.
    ASSERT_EQ(after->all_nodes().size(), before->all_nodes().size());
    for (size_t i = 0; i < before->all_nodes().size(); ++i) {
        const vhost::node* b = before->all_nodes()[i];
        const vhost::node* a = after->all_nodes()[i];
        SCOPED_TRACE(b->name_utf8());
        EXPECT_EQ(a->handle(), b->handle());
        EXPECT_EQ(a->name_utf8(), b->name_utf8());
        EXPECT_EQ(a->stream_ids(), b->stream_ids());
        for (int32_t id : b->stream_ids()) EXPECT_EQ(stream_of(a, id), stream_of(b, id));
    }
}

TEST_P(WorkingCycle, JointCarryingADeformerReDeformsTheCopyOnce) {
    s.run_steps({{"draw.vask", ""}, {"elbow.vask", "drawn.json"}});
    const run_result r = s.run("bend.vask", "elbow.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    auto sc = s.load("bent.json");
    const auto def = stream_of(find(*sc, "@6"), 0x400000f0);
    // The elbow sphere turned 90° about z (x maps to y) and placed at (0, 2, 0), with no scaling.
    const mat4 swung{{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1}};
    expect_rows(matrix_at(def, record_current), swung, "elbow sphere current");
    const target_meshes m = meshes_of(*sc);
    // (2, 0, 0) is the elbow sphere's centre and follows it alone; the origin
    // lies inside the unmoved first sphere and stays.
    EXPECT_NEAR(m.copy[42].x, 0.0f, 1e-5f);
    // Vertex 42, at (2, 0, 0), turns with the elbow to (0, 2, 0).
    EXPECT_NEAR(m.copy[42].y, 2.0f, 1e-5f);
    EXPECT_NEAR(m.copy[40].x, 0.0f, 1e-6f);
    EXPECT_NEAR(m.copy[40].y, 0.0f, 1e-6f);

    // Counting the rebuilds needs the host's log: the same scripts, run by
    // the program's script runner in this process with this release's library.
    in_process host;
    vhost::scene& hs = host.run(s, "elbow.json", "bend.vask");
    const int32_t copy = find(hs, "/[TARGET] 4/skin")->handle();
    // Counts log entries that end a rebuild of the copy, by either finish_shape or end_shape_edit
    // on its handle; one bend must give exactly one.
    int rebuilds = 0;
    for (const std::string& e : hs.log())
        if (e == "finish_shape @" + std::to_string(copy) || e == "end_shape_edit @" + std::to_string(copy))
            ++rebuilds;
    EXPECT_EQ(rebuilds, 1);
}

TEST_P(WorkingCycle, DragMorphsTheCopyAtEveryStepOnlyWithMorphOnDragging) {
    // morph-off.vask turns morph on drag off, producing still.json, so the same drag runs with the
    // option on and off.
    s.run_steps({{"draw.vask", ""}, {"confirm.vask", "drawn.json"}, {"morph-off.vask", "confirmed.json"}});
    const struct {
        const char* scene;
        bool morphs;
    } cases[] = {{"confirmed.json", true}, {"still.json", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        const run_result r = s.run("drag.vask", c.scene);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // step1.obj and step2.obj are snapshots of the copy after each of the two drag steps.
        const std::vector<vec3> step[2] = {obj_vertices(s.path("step1.obj")), obj_vertices(s.path("step2.obj"))};
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(step[k].size(), 81u);
            // Each step lifts by 0.5: with morphing, 0.5 after step 1 and 1.0 after step 2;
            // without, the copy stays flat.
            const float lift = c.morphs ? 0.5f * float(k + 1) : 0.0f;
            EXPECT_NEAR(step[k][40].z, lift, 1e-5f) << "step " << k + 1;  // the centre vertex
            EXPECT_EQ(step[k][0].z, 0.0f) << "step " << k + 1;            // a corner, out of reach
        }
        // The record follows the sphere either way; its basis stays.
        auto sc = s.load("dragged.json");
        const auto def = stream_of(find(*sc, "@3"), 0x400000f0);
        mat4 lifted = sphere_at_origin;
        // Element 14 is the z translation: the drag ends with the sphere 1 higher.
        lifted[14] = 1.0f;
        expect_rows(matrix_at(def, record_current), lifted, "current");
        expect_rows(matrix_at(def, record_basis), sphere_at_origin, "basis");
    }
}

TEST_P(WorkingCycle, CopiedVaskPartGetsFreshKeysAndInactiveDeformers) {
    s.run_steps({{"draw.vask", ""}, {"muscles.vask", "drawn.json"}, {"confirm.vask", "muscles.json"}});
    const run_result r = s.run("copy-vask.vask", "confirmed.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    auto sc = s.load("copied.json");
    vhost::node* source = find(*sc, "[VASK] 4");
    // The copy is placed after its source, making it the last top shape.
    vhost::node* copy = sc->top()->sons().back();  // right after its source, the last top shape
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->name_utf8(), "[VASK] " + std::to_string(copy->handle()));
    const auto rec = stream_of(copy, 0x400000f1);
    // 48 bytes: the trailing byte at 48 is absent and reads as 1.
    ASSERT_EQ(rec.size(), 48u);  // written without the handle level, which reads as 1
    // 6 again: fresh and inactive, as a freshly drawn part is, with all ten seats empty.
    EXPECT_EQ(int_at(rec, 0), 6);
    for (int seat = 0; seat < 10; ++seat) EXPECT_EQ(int_at(rec, 4 + 4 * seat), 0);
    EXPECT_EQ(float_at(rec, 44), 100.0f);
    EXPECT_EQ(int_at(stream_of(copy, 0x400000f2), 0), copy->handle());

    // Sources stay fixed and keyed as they were.
    EXPECT_EQ(int_at(stream_of(find(*sc, "@3"), 0x400000f0), 0) & flag_active, flag_active);
    // Copying leaves the source sphere @3 and @9 active and the source tendon @5 keyed by 5.
    EXPECT_EQ(int_at(stream_of(find(*sc, "@9"), 0x400000f0), 0) & flag_active, flag_active);
    EXPECT_EQ(int_at(stream_of(find(*sc, "@5"), 0x400000f5), 0), 5);

    const auto& sons = copy->sons();
    ASSERT_GE(sons.size(), 5u);
    // The copied sphere has the same flags as one just drawn, not yet confirmed.
    EXPECT_EQ(int_at(stream_of(sons[0], 0x400000f0), 0), 0x03002002);  // the sphere, switched off
    int32_t tendon[3];
    for (int i = 0; i < 3; ++i) {
        // Each copied tendon gets a key and a name from its own new handle.
        tendon[i] = sons[1 + i]->handle();
        EXPECT_EQ(int_at(stream_of(sons[1 + i], 0x400000f5), 0), tendon[i]);
        EXPECT_EQ(sons[1 + i]->name_utf8(), fill(lang.tendon_name, {std::to_string(tendon[i])}));
    }
    const auto& muscles = sons[4]->sons();
    ASSERT_EQ(muscles.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        const auto mrec = stream_of(muscles[m], 0x400000f0);
        EXPECT_EQ(int_at(mrec, 0) & flag_active, 0);
        // Copied muscles are inactive and point to the copied tendons, keeping the 0-1 and 1-2
        // pairing of the source.
        EXPECT_EQ(int_at(mrec, 305), tendon[m]);
        EXPECT_EQ(int_at(mrec, 309), tendon[m + 1]);
        EXPECT_EQ(muscles[m]->name_utf8(),
                  fill(lang.muscle_name, {std::to_string(tendon[m]), std::to_string(tendon[m + 1])}));
    }
}

// A [TARGET]'s key streams have no owning component: the copy is repaired
// only if the host tells every attribute component about copies.
TEST_P(WorkingCycle, CopiedTargetGetsItsOwnKeyAndASeat) {
    s.run_steps({{"draw.vask", ""}, {"confirm.vask", "drawn.json"}});
    const run_result r = s.run("copy-target.vask", "confirmed.json");
    ASSERT_EQ(r.status, 0) << r.err;

    auto sc = s.load("copied.json");
    const auto& top = sc->top()->sons();
    // Three top shapes: the source [TARGET], its copy right after it, then the part.
    ASSERT_EQ(top.size(), 3u);
    vhost::node* source = top[0];
    vhost::node* copy = top[1];
    EXPECT_EQ(int_at(stream_of(source, 0x400000f2), 0), source->handle());
    EXPECT_EQ(int_at(stream_of(copy, 0x400000f2), 0), copy->handle());
    // The copy gets its own 0x400000f2 key but still points to part 4.
    EXPECT_EQ(int_at(stream_of(copy, 0x400000f3), 0), 4);
    const auto rec = stream_of(find(*sc, "[VASK] 4"), 0x400000f1);
    EXPECT_EQ(int_at(rec, 4), source->handle());
    // The part's second seat, at offset 8, now holds the copy.
    EXPECT_EQ(int_at(rec, 8), copy->handle());
}

TEST_P(WorkingCycle, MuscleWithoutItsTendonIsNamedOnEveryRedraw) {
    s.run_steps({{"draw.vask", ""}, {"muscles.vask", "drawn.json"}});
    const run_result r = s.run("missing-tendon.vask", "muscles.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string muscle = fill(lang.muscle_name, {"5", "6"});
    // The block for one redraw: a message naming the muscle on tendons 5 and 6, then marks from
    // that muscle up through its group and part, then an empty mark.
    const std::string once = "message: " + fill(lang.missing_tendons, {muscle}) + "\nmarked: " + muscle +
                             "\nmarked: [Muscles] 4\nmarked: [VASK] 4\nmarked: \n";
    EXPECT_EQ(r.out, once + once);  // the muscle on tendons 6 and 7 draws quietly
}

// Every test runs once per language; language_name names each instance.
INSTANTIATE_TEST_SUITE_P(Languages, WorkingCycle, testing::Values(&english, &japanese), language_name);

#endif  // VASK_HAVE_TOOLKIT
