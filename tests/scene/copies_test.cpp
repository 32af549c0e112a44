// Repairing copies: a copied [VASK] part with its deformers, tendons and
// muscle; [TARGET] copies taking a seat or refused; a tendon copied alone.
#include <algorithm>

#include "scene/copies.h"
#include "vask_release.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using vask::ids::linked_part_key;
using vask::ids::own_key;
using vask::ids::tendon_record;

// Fixture holding an active [VASK] part with a sphere, a line, two tendons and one muscle. The
// muscle is linked to both tendons and has non-default settings, so a copy can be checked field by
// field.
class copies : public ui_world {
protected:
    void SetUp() override {
        vask_part = add_vask("[VASK] 1", nullptr, vask::part_flags::part_active);
        sphere = add_deformer(vask_part, vask::flags::kind_sphere, vask::identity_matrix,
                              vask::identity_matrix, true);
        line = add_deformer(vask_part, vask::flags::kind_line, vask::identity_matrix,
                            vask::identity_matrix, true, 3.0f, 1.0f);
        // t1 is scaled by 2 along x at the origin, and t2 is unscaled at (0,0,10). Distinct
        // matrices let the copied muscle's tendon2_current be told apart.
        t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
        t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
        muscle = s.add_part("V.A.S.K.(muscle)", vask_part, vask::part_deformer);
        // The muscle sits at (0,4,0), so a copy that keeps the placement can be told from one
        // reset to the identity.
        muscle->set_transformation(frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 4, 0}));
        const int32_t keys[2] = {t1->handle(), t2->handle()};
        const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
        vask::Muscle_basic_class r(keys, m);
        // active, falloff 6, the two ranges and strength 0.25 all differ from defaults. A copy
        // showing them proves they were carried over, and active proves the copy turns it off.
        r.active = true;
        r.falloff = 6;
        r.max_range = 4.0f;
        r.min_range = 0.5f;
        r.strength = 0.25f;
        r.write_to(muscle);
    }

    // The copy of `original` inside the copied subtree `root`.
    static node* twin(node* root, node* source_root, node* original) {
        // Records the position of each node among its parent's sons, from original up to
        // source_root. Each index is inserted at the front, so the path runs from the root down.
        // original must lie inside source_root, or the walk climbs past it.
        std::vector<size_t> path;
        for (node* n = original; n != source_root; n = n->parent_node()) {
            const auto& sons = n->parent_node()->sons();
            path.insert(path.begin(), std::find(sons.begin(), sons.end(), n) - sons.begin());
        }
        node* n = root;
        // Replays the same son indices on the copied subtree; this relies on the copy keeping son
        // order.
        for (size_t i : path) n = n->sons()[i];
        return n;
    }

    // A [TARGET] linked to the [VASK] part, and its copy under the copy notification.
    node* copy_target(int32_t kind = vask::part_custom_joint) {
        // Slider targets get a different name from custom-joint ones; the kind is also passed on
        // to add_target.
        node* target = add_target(kind == vask::part_slider ? "[TARGET] s" : "[TARGET] 1",
                                  vask_part, kind);
        // Two sons give the target a subtree, so the copy carries more than a single node.
        s.add_part("#ref", target);
        s.add_part("copy", target);
        node* c = s.copy_subtree(target);
        // The copied root is set only while check_copied_shape runs and is cleared afterwards, so
        // later calls are not taken as part of this copy.
        s.set_copied_root(c);
        EXPECT_TRUE(vask::check_copied_shape(c));
        s.set_copied_root(nullptr);
        return c;
    }

    node* vask_part = nullptr;
    node* sphere = nullptr;
    node* line = nullptr;
    node* t1 = nullptr;
    node* t2 = nullptr;
    node* muscle = nullptr;
};

// Copying the whole part: it is renamed and rekeyed with its new handle and gets a fresh 48-byte
// record (flags 6, empty seats, turbo 100, handle level 1). Its deformers are made inactive, its
// tendons are rekeyed, and its muscle is relinked to the copied tendons.
TEST_F(copies, a_copied_vask_part_starts_empty_with_its_own_keys) {
    node* c = app.copy(vask_part);
    EXPECT_EQ(c->name_utf8(), "[VASK] " + std::to_string(c->handle()));
    EXPECT_EQ(key_of(c, own_key), c->handle());
    EXPECT_EQ(stream_size(c, vask::ids::part_record), 48u);
    const vask::part_record r = read_part(c);
    EXPECT_EQ(r.part_flags, 6);
    for (int32_t seat : r.target_seats) EXPECT_EQ(seat, 0);
    EXPECT_EQ(r.turbo_area, 100.0f);
    EXPECT_EQ(r.handle_level, 1);

    EXPECT_FALSE(read_vask(twin(c, vask_part, sphere)).active);
    EXPECT_FALSE(read_vask(twin(c, vask_part, line)).active);
    EXPECT_EQ(read_vask(twin(c, vask_part, line)).max_range, 3.0f);

    node* c1 = twin(c, vask_part, t1);
    node* c2 = twin(c, vask_part, t2);
    for (node* t : {c1, c2}) {
        EXPECT_EQ(key_of(t, tendon_record), t->handle());
        EXPECT_EQ(t->name_utf8(), "V.A.S.K.(tendon) " + std::to_string(t->handle()));
    }
    node* cm = twin(c, vask_part, muscle);
    const auto mr = read_muscle(cm);
    EXPECT_EQ(mr.tendon1_key, c1->handle());
    EXPECT_EQ(mr.tendon2_key, c2->handle());
    EXPECT_FALSE(mr.active);
    EXPECT_EQ(mr.falloff, 6);
    EXPECT_EQ(mr.max_range, 4.0f);
    EXPECT_EQ(mr.min_range, 0.5f);
    EXPECT_EQ(mr.strength, 0.25f);
    // The copied tendons sit where the originals do, inside the copy's own part.
    frame_test::expect_matrix(mr.tendon2_current,
                              frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    EXPECT_EQ(cm->name_utf8(), "V.A.S.K.(muscle) " + std::to_string(c1->handle()) + ", " +
                                   std::to_string(c2->handle()));
    // The R5 build keeps the copied muscle's placement, and other builds reset it to the identity.
    if constexpr (vask::release::is_r5)
        EXPECT_EQ(cm->transformation_matrix(), muscle->transformation_matrix());
    else
        EXPECT_EQ(cm->transformation_matrix(), vask::identity_matrix);

    // The originals are untouched.
    EXPECT_EQ(read_muscle(muscle).tendon1_key, t1->handle());
    EXPECT_TRUE(read_muscle(muscle).active);
    EXPECT_TRUE(read_vask(sphere).active);
    EXPECT_EQ(read_part(vask_part).part_flags, vask::part_flags::part_active);
}

// A tendon copied on its own is rekeyed and renamed, while the original tendon and the muscle
// still pointing at it keep their keys and their active state.
TEST_F(copies, a_tendon_copied_alone_gets_a_new_key_and_leaves_muscles_alone) {
    node* c = app.copy(t1);
    EXPECT_EQ(key_of(c, tendon_record), c->handle());
    EXPECT_EQ(c->name_utf8(), "V.A.S.K.(tendon) " + std::to_string(c->handle()));
    EXPECT_EQ(key_of(t1, tendon_record), t1->handle());
    EXPECT_EQ(read_muscle(muscle).tendon1_key, t1->handle());
    EXPECT_TRUE(read_muscle(muscle).active);
}

TEST_F(copies, a_target_copy_takes_the_first_free_seat) {
    // The record is rewritten with only the flags and ten seats (44 bytes), with seats 0 and 2
    // taken by 5 and 7, so seat 1 is the first free one.
    short_part_record(vask_part, 1);
    {
        vask::part_record r = read_part(vask_part);
        r.target_seats[0] = 5;
        r.target_seats[2] = 7;
        vask::stream_ref st = vask::new_stream(vask_part, vask::ids::part_record, 0);
        st->stream_write_int(r.part_flags);
        for (int32_t seat : r.target_seats) st->stream_write_int(seat);
    }
    // After the copy, seat 1 holds the copy's handle, seats 0 and 2 are unchanged, and the record
    // has grown to 49 bytes with turbo 100.
    node* c = copy_target();
    EXPECT_EQ(key_of(c, own_key), c->handle());
    EXPECT_EQ(key_of(c, linked_part_key), key_of(vask_part, own_key));
    const vask::part_record r = read_part(vask_part);
    EXPECT_EQ(r.target_seats[0], 5);
    EXPECT_EQ(r.target_seats[1], c->handle());
    EXPECT_EQ(r.target_seats[2], 7);
    EXPECT_EQ(r.part_flags, 1);
    EXPECT_EQ(stream_size(vask_part, vask::ids::part_record), 49u);
    EXPECT_EQ(r.turbo_area, 100.0f);
}

// With all ten seats taken, each kind of [TARGET] copy gets one message box. The copy is left
// without keys and with its plain kind name. The part record stays identical byte for byte, and
// the original target keeps its key.
TEST_F(copies, a_target_copy_is_refused_when_ten_seats_are_taken) {
    const std::pair<int32_t, const char*> kinds[] = {{vask::part_custom_joint, "Custom joint"},
                                                     {vask::part_slider, "Slider"}};
    for (const auto& [kind, plain_name] : kinds) {
        SCOPED_TRACE(plain_name);
        set_seats(vask_part, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        const auto before = vask_part->stream_bytes(vask::ids::part_record);
        // Clears earlier boxes, so the count of one belongs to this round only.
        s.clear_records();
        node* target = add_target("[TARGET] 1", vask_part, kind);
        node* c = s.copy_subtree(target);
        s.set_copied_root(c);
        EXPECT_TRUE(vask::check_copied_shape(c));
        ASSERT_EQ(s.boxes().size(), 1u);
        EXPECT_EQ(s.boxes()[0].text,
                  "[VASK] linked to \"[TARGET] 1\" already has 10 [TARGET]s. So cannot link this "
                  "[TARGET].");
        EXPECT_FALSE(c->stream_bytes(linked_part_key));
        EXPECT_FALSE(c->stream_bytes(own_key));
        EXPECT_EQ(c->name_utf8(), plain_name);
        EXPECT_EQ(vask_part->stream_bytes(vask::ids::part_record), before);
        EXPECT_TRUE(target->stream_bytes(own_key));
    }
}

// The linked [VASK] part no longer exists. The copy still gets its own key, but keeps the link
// value it was copied with.
TEST_F(copies, a_target_whose_vask_part_is_gone_keeps_its_link) {
    node* target = add_target("[TARGET] 1", vask_part);
    const int32_t link = key_of(target, linked_part_key);
    s.remove(vask_part);
    node* c = s.copy_subtree(target);
    s.set_copied_root(c);
    EXPECT_TRUE(vask::check_copied_shape(c));
    EXPECT_EQ(key_of(c, own_key), c->handle());
    EXPECT_EQ(key_of(c, linked_part_key), link);
}

// The muscle is moved under a holder, and both of its ends are pointed at the same tendon. Copying
// the holder together with a fresh tendon makes the check return false and print its error once.
TEST_F(copies, a_copied_muscle_with_both_ends_on_one_tendon_fails_the_check) {
    node* holder = s.add_part("holder", vask_part);
    s.move(muscle, holder, 0);
    vask::Muscle_basic_class r = read_muscle(muscle);
    r.tendon2_key = r.tendon1_key;
    r.write_to(muscle);
    add_tendon(holder, vask::identity_matrix);
    node* c = s.copy_subtree(holder);
    s.set_copied_root(c);
    EXPECT_FALSE(vask::check_copied_shape(c));
    EXPECT_TRUE(has_message("Error occurred in check_copied_shape() of V.A.S.K."));
}

}  // namespace
}  // namespace ui_test
