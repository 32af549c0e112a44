// What deformers and tendons draw, and the live morph that follows drawing.
#include <algorithm>

#include "display/live_morph.h"
#include "display/wireframes.h"
#include "tests/plugin/frame_fixture.h"

namespace frame_test {
namespace {

using vask::flags::kind_line;
using vask::flags::kind_muscle;
using vask::flags::kind_sphere;

// Fixture that adds one "[VASK] 1" part; each test hangs its deformers and tendons under it and
// reads back what their wireframes drew.
class wireframes : public world {
protected:
    wireframes() { vask_part = add_vask("[VASK] 1"); }

    // Clears the scene's drawing first, so the result holds only this shape's calls; the reference
    // points into that drawing, so the next draw replaces it. Attribute 0 draws deformers,
    // attribute 1 tendons.
    const std::vector<vhost::draw_call>& draw(node* shape, int attribute = 0) {
        s.clear_drawing();
        app.attribute(attribute)->make_wireframe(shape, s.drawing_context());
        return s.drawing();
    }

    // A points count of 0 matches calls of any length; otherwise the count must match exactly,
    // which tells 2-point ticks, 3-point arrow wings and 10-point capsule loops apart. The
    // pointers stay valid only while d is unchanged.
    static std::vector<const vhost::draw_call*> calls(const std::vector<vhost::draw_call>& d,
                                                      const std::string& kind, size_t points = 0) {
        std::vector<const vhost::draw_call*> out;
        for (const auto& c : d)
            if (c.call == kind && (points == 0 || c.points.size() == points)) out.push_back(&c);
        return out;
    }

    // Builds the muscle record from both tendons' handles and current matrices, then sets its
    // ranges before writing it into a fresh deformer part under the [VASK] part.
    node* muscle_between(node* t1, node* t2, float min_range, float max_range) {
        node* m = s.add_part("V.A.S.K.(muscle)", vask_part, vask::part_deformer);
        const int32_t keys[2] = {t1->handle(), t2->handle()};
        const mat4 now[2] = {t1->transformation_matrix(), t2->transformation_matrix()};
        vask::Muscle_basic_class r(keys, now);
        r.min_range = min_range;
        r.max_range = max_range;
        r.write_to(m);
        return m;
    }

    node* vask_part;
};

// With scale 2 and range 1.5, the range sphere has scale 2 × 1.5 = 3. Each axis gets a line from
// the centre to 2.4 (1.2 × 2) and a tick from -1.8 to -2.4 on the negative side.
TEST_F(wireframes, SphereDrawsAxesTicksAndItsRange) {
    const mat4 m = rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0});
    node* d = add_deformer(vask_part, kind_sphere, m, m, false, 1.5f);
    const auto& got = draw(d);
    const auto spheres = calls(got, "sphere");
    ASSERT_EQ(spheres.size(), 2u);
    expect_matrix(spheres[0]->matrix, m);
    expect_matrix(spheres[1]->matrix, rows({3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {0, 0, 0}));
    const auto lines = calls(got, "polyline");
    ASSERT_EQ(lines.size(), 6u);
    for (int axis = 0; axis < 3; ++axis) {
        vec3 unit{};
        (&unit.x)[axis] = 1.0f;
        expect_vec(lines[2 * axis]->points[0], {0, 0, 0});
        expect_vec(lines[2 * axis]->points[1], vask::vec3_scale(unit, 2.4f));
        expect_vec(lines[2 * axis + 1]->points[0], vask::vec3_scale(unit, -1.8f));
        expect_vec(lines[2 * axis + 1]->points[1], vask::vec3_scale(unit, -2.4f));
    }

    // A range of exactly 1 adds no second sphere, because the range sphere would match the body
    // sphere.
    node* exact = add_deformer(vask_part, kind_sphere, m, m, false, 1.0f);
    EXPECT_EQ(calls(draw(exact), "sphere").size(), 1u);
}

// The line runs 10 along z. Its arrow wings are 0.5 wide and 1.25 deep (an eighth of 10), two
// wings at each end, and the tick is 2 long at the midpoint z = 5.
TEST_F(wireframes, LineDrawsArrowHeadsTickAndCapsules) {
    const mat4 m = rows({10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {0, 0, 0});
    node* d = add_deformer(vask_part, kind_line, m, m, false, 0.0f, 0.0f);
    const auto& got = draw(d);
    EXPECT_TRUE(calls(got, "polyline", 10).empty()) << "ranges 0 and 0: no capsule";
    const auto wings = calls(got, "polyline", 3);
    ASSERT_EQ(wings.size(), 4u);
    expect_vec(wings[0]->points[0], {-0.5f, 0, 1.25f});
    expect_vec(wings[0]->points[1], {0, 0, 0});
    expect_vec(wings[0]->points[2], {0.5f, 0, 1.25f});
    expect_vec(wings[3]->points[0], {0, -0.5f, 8.75f});
    expect_vec(wings[3]->points[1], {0, 0, 10});
    const auto straight = calls(got, "polyline", 2);
    ASSERT_EQ(straight.size(), 2u);
    expect_vec(straight[1]->points[0], {0, 0, 5});
    expect_vec(straight[1]->points[1], {0, 2, 5});

    // Range 1 gives closed loops reaching 1 beyond each end: from z = -1 to z = 11 with the radius
    // 1 sideways.
    node* one = add_deformer(vask_part, kind_line, m, m, false, 1.0f, 1.0f);
    const auto loops = calls(draw(one), "polyline", 10);
    ASSERT_EQ(loops.size(), 2u) << "min 1, max 1: one capsule of two loops";
    EXPECT_TRUE(loops[0]->closed);
    expect_vec(loops[0]->points[0], {0, 0, -1});
    expect_vec(loops[0]->points[2], {-1, 0, 0});
    expect_vec(loops[1]->points[2], {0, -1, 0});
    expect_vec(loops[0]->points[5], {0, 0, 11});
}

// The antenna reaches 10 along x from the origin (1, 2, 3), ending at (11, 2, 3), and the sphere
// is scaled 2, a fifth of the tendon's 10.
TEST_F(wireframes, TendonDrawsItsAntennaAndASphereOfAFifthOfIt) {
    node* t = add_tendon(vask_part, rows({10, 0, 0}, {0, 10, 0}, {0, 0, 10}, {1, 2, 3}));
    const auto& got = draw(t, 1);
    ASSERT_EQ(got.size(), 2u);
    expect_vec(got[0].points[1], {11, 2, 3});
    expect_matrix(got[1].matrix, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 3}));
}

// The tendons lie at z = 0 and z = 10 in the [VASK] part's frame. After the muscle moves under a
// holder shifted by 5 in x, every drawn point is offset by -5.
TEST_F(wireframes, MuscleDrawsItsSegmentAndCapsulesInTheDrawingSpace) {
    node* t1 = add_tendon(vask_part, vask::identity_matrix);
    node* t2 = add_tendon(vask_part, vask::mat4_translation({0, 0, 10}));
    node* holder = s.add_part("holder", vask_part);
    holder->set_transformation(vask::mat4_translation({5, 0, 0}));
    node* m = muscle_between(t1, t2, 0.0f, 1.0f);
    s.move(m, holder, 0);
    const auto& got = draw(m);
    const auto segment = calls(got, "polyline", 2);
    ASSERT_EQ(segment.size(), 1u);
    // Drawn in the holder's inside frame, which is 5 along x from the [VASK] part's.
    expect_vec(segment[0]->points[0], {-5, 0, 0});
    expect_vec(segment[0]->points[1], {-5, 0, 10});
    const auto loops = calls(got, "polyline", 10);
    ASSERT_EQ(loops.size(), 2u);
    expect_vec(loops[0]->points[0], {-5, 0, -1});
    expect_vec(loops[0]->points[5], {-5, 0, 11});
}

// Removing one tendon leaves the muscle unable to draw. Each redraw must add one more message and
// must not be silenced after the first, and the shape and its part are marked in the log.
TEST_F(wireframes, MuscleWithoutTendonsIsReportedAndMarkedOnEveryRedraw) {
    node* t1 = add_tendon(vask_part, vask::identity_matrix);
    node* t2 = add_tendon(vask_part, vask::mat4_translation({0, 0, 10}));
    node* m = muscle_between(t1, t2, 0.0f, 1.0f);
    s.remove(t2);
    for (int redraw = 1; redraw <= 2; ++redraw) {
        EXPECT_TRUE(draw(m).empty());
        EXPECT_EQ(s.messages().size(), static_cast<size_t>(redraw));
    }
    EXPECT_EQ(s.messages()[0], "Can't find tendons of V.A.S.K.muscle\"V.A.S.K.(muscle)\".");
    const auto& log = s.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "mark_shape @" + std::to_string(m->handle())),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "mark_part @" + std::to_string(vask_part->handle()) + " 1"),
              log.end());
}

// Cutting the record to 30 bytes makes it unreadable; the failure is reported as a message, and
// the live-morph flag must not stay set afterwards.
TEST_F(wireframes, AFailureWhileDrawingIsReportedAndClearsTheLiveFlag) {
    const mat4 m = vask::identity_matrix;
    node* d = add_deformer(vask_part, kind_sphere, m, m);
    auto bytes = record_bytes(d);
    bytes.resize(30);
    d->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, bytes);
    draw(d);
    EXPECT_EQ(s.messages(), std::vector<std::string>{"Error occurred in make_wireframe() of V.A.S.K."});
    EXPECT_FALSE(vask::busy_live_morph);
}

// Adds a target under the [VASK] part. A morph pass counts as run when that target's handle shows
// up among the prepared ones.
class live_morph : public wireframes {
protected:
    live_morph() {
        reference = add_target(vask_part);
    }
    // Reads the whole part record, releases the read stream, then writes the record back with only
    // the flags changed.
    void set_part_flags(int32_t f) {
        vask::part_record r;
        vask::stream_ref st = vask::open_stream(vask_part, vask::ids::part_record);
        vask::read_part_record_by_size(st.get(), r);
        st.reset();
        r.part_flags = f;
        vask::write_part_record(vask_part, r);
    }
    bool pass_ran() const {
        const auto p = prepared();
        return std::find(p.begin(), p.end(), reference->handle()) != p.end();
    }
    node* reference;
};

// The still sphere has equal current and basis matrices, so nothing moved. The moved line is drawn
// while a joint change is busy, which must draw but leave both records and the targets untouched.
TEST_F(live_morph, NothingHappensWhenNothingMovedOrSomethingIsBusy) {
    set_part_flags(vask::part_flags::part_active | vask::part_flags::morph_on_drag);
    const mat4 at = vask::mat4_translation({1, 0, 0});
    node* still = add_deformer(vask_part, kind_sphere, at, at, true);
    node* moved = add_deformer(vask_part, kind_line, vask::mat4_translation({2, 0, 0}), at, false,
                               1.0f, 0.0f);
    const auto still_bytes = record_bytes(still), moved_bytes = record_bytes(moved);
    draw(still);
    vask::busy_joint_changed = true;
    EXPECT_FALSE(draw(moved).empty()) << "a busy redraw still draws";
    vask::busy_joint_changed = false;
    EXPECT_EQ(record_bytes(still), still_bytes);
    EXPECT_EQ(record_bytes(moved), moved_bytes);
    EXPECT_FALSE(pass_ran());
}

// An inactive line morphs nothing when dragged; its record simply takes the new matrix (translated
// 3 along x) as both basis and current.
TEST_F(live_morph, DraggingAnInactiveLineRewritesItsRecordWithoutAPass) {
    set_part_flags(vask::part_flags::part_active | vask::part_flags::morph_on_drag);
    add_deformer(vask_part, kind_sphere, vask::identity_matrix, vask::identity_matrix, true);
    const mat4 was = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {0, 0, 0});
    const mat4 now = rows({1, 0, 0}, {0, 1, 0}, {0, 0, 5}, {3, 0, 0});
    node* line = add_deformer(vask_part, kind_line, now, was, false, 1.0f, 0.0f);
    draw(line);
    const vask::Vask_basic_class r = read_vask(line);
    expect_matrix(r.basis_matrix, now);
    expect_matrix(r.current_matrix, now);
    EXPECT_FALSE(pass_ran());
    EXPECT_FALSE(vask::busy_live_morph);
}

// Each case starts from cleared records, so pass_ran sees only this draw. The current matrix
// follows the sphere in both cases, while the basis stays at identity.
TEST_F(live_morph, DraggingAnActiveSphereMorphsOnlyWithMorphOnDrag) {
    struct {
        int32_t flags;
        bool pass;
    } const cases[] = {
        {vask::part_flags::part_active | vask::part_flags::morph_on_drag, true},
        {vask::part_flags::part_active, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        set_part_flags(c.flags);
        s.clear_records();
        const mat4 now = vask::mat4_translation({4, 0, 0});
        node* sphere = add_deformer(vask_part, kind_sphere, now, vask::identity_matrix, true);
        draw(sphere);
        EXPECT_EQ(pass_ran(), c.pass);
        expect_matrix(read_vask(sphere).current_matrix, now);  // the reset walk follows it
        expect_matrix(read_vask(sphere).basis_matrix, vask::identity_matrix);
        s.clear_records();
        draw(sphere);
        EXPECT_FALSE(pass_ran()) << "the next redraw at the same place does nothing";
    }
}

// Tendon 2's x scale goes from 2 to 6, so the stored basis scale ratio becomes 6 / 2 = 3. Its
// current matrix is copied from the tendon, while the basis inverse written at creation is kept.
TEST_F(live_morph, AnInactiveMuscleFollowsItsTendons) {
    node* t1 = add_tendon(vask_part, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 10}));
    node* m = muscle_between(t1, t2, 0.0f, 0.0f);
    const mat4 basis_inverse = read_muscle(m).tendon2_basis_inverse;
    t2->set_transformation(rows({6, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 3, 10}));
    draw(m);
    const vask::Muscle_basic_class r = read_muscle(m);
    expect_matrix(r.tendon2_current, t2->transformation_matrix());
    EXPECT_FLOAT_EQ(r.basis_scale_ratio, 3.0f);
    expect_matrix(r.tendon2_basis_inverse, basis_inverse);  // the bases stay
}

}  // namespace
}  // namespace frame_test
