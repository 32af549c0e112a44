// The [VASK] part dialog: its items, the fresh proposals, the level mapping,
// the batch actions with the skip handle, joints and seat selection.
#include <algorithm>

#include "model/placement.h"
#include "ui/dialogs.h"
#include "ui/part_dialog.h"
#include "ui/units.h"
#include "vask_release.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using vask::part_flags::morph_on_drag;
using vask::part_flags::part_active;
using vask::part_flags::part_fresh;

// Fixture with a part named Body and a [VASK] part. The plug-in's current host and current [VASK]
// part point at them, so property_of_VASK needs no arguments.
class part_dialog : public ui_world {
protected:
    void SetUp() override {
        body = s.add_part("Body");
        vask_part = add_vask("[VASK] 5");
        // Both globals must be set before any call to property_of_VASK;
        // missing_records_show_nothing clears the part pointer to test the null case.
        vask::current_host = &s;
        vask::current_vask_part = vask_part;
    }

    // Counts exact matches of an event name in the host log; tests that clear the records first
    // see only the events of their own call.
    int count_log(const std::string& event) const {
        return static_cast<int>(std::count(s.log().begin(), s.log().end(), event));
    }

    node* body = nullptr;
    node* vask_part = nullptr;
};

TEST(length_units, codes_and_their_texts) {
    vhost::scene sc;
    // Covers codes 0 to 7 and the out-of-range codes 8 and -1, for which length_unit_text is
    // expected to return a null pointer instead of a text.
    const std::pair<int, const char*> table[] = {
        {0, "mm"}, {1, "cm"}, {2, "m"}, {3, "km"}, {4, "inch"}, {5, "feet"}, {6, "yard"},
        {7, "mile"}, {8, nullptr}, {-1, nullptr}};
    for (const auto& [code, text] : table) {
        sc.set_length_unit(code);
        const char* got = vask::length_unit_text(&sc);
        if (text)
            EXPECT_STREQ(got, text) << code;
        else
            EXPECT_EQ(got, nullptr) << code;
    }
}

TEST_F(part_dialog, items_title_and_unit) {
    // Code 2 is "m" in the table above, so the turbo area item (kind 4) is expected to carry that
    // unit.
    s.set_length_unit(2);
    // One answer is queued for each expected dialog; false cancels it, so nothing is written back.
    answer(false);
    ASSERT_TRUE(vask::property_of_VASK());
    const vhost::dialog_record& d = last_dialog();
    EXPECT_EQ(d.title, "\"[VASK] 5\" info");
    ASSERT_EQ(d.items.size(), 14u);
    // With no seat filled, each of the ten seats shows as ten stars, after the "select [TARGET]"
    // label and the blank first choice.
    const std::string dead = "/**********";
    std::string list = "select [TARGET]/ ";
    for (int i = 0; i < 10; ++i) list += dead;
    expect_items(d, 0,
                 {{1, "Active", ""},
                  {1, "Morph on mouse dragging", ""},
                  {1, "Auto adjust of anchor-point handles", ""},
                  {2, "Auto adjust level of handles/1/2/3/4/5/6/7", ""},
                  {1, "Turbo mode", ""},
                  {4, "Turbo mode area", "m"},
                  {9, "When you close this dialog, ", ""},
                  {2, "Every V.A.S.K. in this [VASK] / /fix basis matrix/remove basis matrix", ""},
                  {2, "Every V.A.S.K.'s wireframe in this [VASK] / /show/hide", ""},
                  {2,
                   "Every V.A.S.K.'s name in this [VASK] / /put \"!\" inactive mark./delete \"!\" "
                   "inactive mark.",
                   ""},
                  {2, "Every joint in this [VASK] / /reset value./set current value to default.", ""},
                  {1, "Set sister of this [VASK] to new [TARGET].", ""},
                  {2, list, ""},
                  {10, "", ""}});
}

TEST_F(part_dialog, japanese_title_and_labels) {
    s.set_japanese(true);
    answer(false);
    ASSERT_TRUE(vask::property_of_VASK());
    const vhost::dialog_record& d = last_dialog();
    EXPECT_EQ(d.title, "「[VASK] 5」情報");
    EXPECT_EQ(d.items[0].label, "アクティブ");
    // substr counts UTF-8 bytes: the 8 ASCII bytes, three 3-byte characters and "/ /" make exactly
    // 20.
    EXPECT_EQ(d.items[12].label.substr(0, 20), "[TARGET]を選択/ /");
}

TEST_F(part_dialog, fresh_part_proposes_once_and_only_when_confirmed) {
    // Cancelled: the proposals come again.
    answer(false);
    ASSERT_TRUE(vask::property_of_VASK());
    // values_before holds what the dialog showed before the answer. While part_fresh is set, the
    // basis item shows "fix basis matrix" (1), the joint item shows "set current value to default"
    // (2), and the sister box is ticked.
    EXPECT_EQ(last_dialog().values_before[7].x, 1);
    EXPECT_EQ(last_dialog().values_before[10].x, 2);
    EXPECT_EQ(last_dialog().values_before[11].x, 1);
    // A cancelled dialog leaves part_fresh set, so the next opening proposes the same actions
    // again.
    EXPECT_EQ(read_part(vask_part).part_flags, part_fresh | morph_on_drag);

    // Confirmed unchanged: the sister becomes a [TARGET] and the bit is gone.
    answer(true);
    // Confirming applies the proposals: Body is wrapped in a new [TARGET] named after the [VASK]
    // part's handle, and that [TARGET] fills seat 0.
    ASSERT_TRUE(vask::property_of_VASK());
    EXPECT_EQ(read_part(vask_part).part_flags, morph_on_drag);
    ASSERT_EQ(body->parent_node()->name_utf8(), "[TARGET] " + std::to_string(vask_part->handle()));
    EXPECT_EQ(read_part(vask_part).target_seats[0], body->parent_node()->handle());

    answer(false);
    ASSERT_TRUE(vask::property_of_VASK());
    // With part_fresh gone, each of the three items falls back to 0, the blank choice.
    EXPECT_EQ(last_dialog().values_before[7].x, 0);
    EXPECT_EQ(last_dialog().values_before[10].x, 0);
    EXPECT_EQ(last_dialog().values_before[11].x, 0);
}

TEST_F(part_dialog, flags_and_level_read_back) {
    struct level_case {
        int8_t stored;
        int shown;
        int chosen;
        int8_t stored_after;
    };
    // The shown index is the stored level plus 3, and the stored level is the chosen index minus
    // 3. Stored 1 shows 4, choosing 0 stores -3 and choosing 6 stores 3, so the seven choices
    // cover levels -3 to 3.
    const level_case cases[] = {{1, 4, 0, -3}, {-3, 0, 6, 3}, {0, 3, 4, 1}, {3, 6, 3, 0}};
    for (const level_case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stored));
        vask::part_record r;
        r.part_flags = 0x40 | morph_on_drag;  // an unknown bit is kept
        r.handle_level = c.stored;
        r.turbo_area = 12.5f;
        vask::write_part_record(vask_part, r);
        // Items 0, 2 and 4 are ticked, item 1 is unticked, and 33.25 is typed as the turbo area;
        // the read-back expects bit 0x40 to survive next to the bits this answer sets.
        answer(true, {{0, "1"}, {1, "0"}, {2, "1"}, {3, std::to_string(c.chosen)}, {4, "1"},
                      {5, "33.25"}});
        ASSERT_TRUE(vask::property_of_VASK());
        EXPECT_EQ(last_dialog().values_before[3].x, c.shown);
        // The turbo area is shown as stored, 12.5, before the typed value replaces it.
        EXPECT_EQ(last_dialog().values_before[5].x, 12.5);
        const vask::part_record back = read_part(vask_part);
        EXPECT_EQ(back.handle_level, c.stored_after);
        EXPECT_EQ(back.part_flags, 0x40 | 0x1 | 0x10 | 0x8);
        EXPECT_EQ(back.turbo_area, 33.25f);
    }
}

TEST_F(part_dialog, missing_records_show_nothing) {
    // Without its own-key stream the part no longer counts as a [VASK] part, so no dialog opens.
    vask_part->remove_stream(vask::ids::own_key);
    EXPECT_FALSE(vask::property_of_VASK());
    // A null current part is refused the same way, still without a dialog.
    vask::current_vask_part = nullptr;
    EXPECT_FALSE(vask::property_of_VASK());
    EXPECT_TRUE(s.dialogs().empty());
}

TEST_F(part_dialog, info_vasks_dispatch) {
    // A mesh outside the [VASK] part: info_vasks returns false and shows nothing.
    node* mesh = s.add_mesh("loose", {{0, 0, 0}}, {});
    EXPECT_FALSE(vask::info_vasks(mesh));
    EXPECT_TRUE(s.dialogs().empty());

    // A mesh inside the part, and a deformer part without records: both end in
    // the part dialog.
    node* inner = s.add_mesh("inner", {{0, 0, 0}}, {}, vask_part);
    node* bare = s.add_part("bare", vask_part, vask::part_deformer);
    // Two answers for the two dialogs expected below, used in call order.
    answer(false);
    answer(false);
    EXPECT_TRUE(vask::info_vasks(inner));
    EXPECT_TRUE(vask::info_vasks(bare));
    ASSERT_EQ(s.dialogs().size(), 2u);
    EXPECT_EQ(s.dialogs()[1].title, "\"[VASK] 5\" info");
}

// Adds two deformers under the [VASK] part. The sphere has scale 2 at (1,2,3) and an identity
// stored matrix. The line sits at identity, has its stored matrix moved to (9,9,9), and is created
// with the extra true flag.
class batch : public part_dialog {
protected:
    void SetUp() override {
        part_dialog::SetUp();
        sphere = add_deformer(vask_part, vask::flags::kind_sphere,
                              frame_test::rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 3}),
                              vask::identity_matrix);
        stored = frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {9, 9, 9});
        line = add_deformer(vask_part, vask::flags::kind_line, vask::identity_matrix, stored, true,
                            5.0f, 1.0f);
    }

    // Calls the dialog's worker directly with the part's stored seats, bypassing the dialog; the
    // default skip of 0 is used where no deformer is to be skipped.
    void run(vask::part_dialog_choices c, int32_t skip = 0) {
        const vask::part_record r = read_part(vask_part);
        vask::show_VASK_dialog(vask_part, r.target_seats, c, 5, skip);
    }

    node* sphere = nullptr;
    node* line = nullptr;
    mat4 stored;
};

TEST_F(batch, fixing_takes_the_present_placement_only_for_inactive_deformers) {
    vask::part_dialog_choices c;
    // Basis action 1 is "fix basis matrix".
    c.basis_action = 1;
    run(c);
    const auto sr = read_vask(sphere);
    EXPECT_TRUE(sr.active);
    // The sphere takes its present transformation as both its basis and its current matrix.
    frame_test::expect_matrix(sr.basis_matrix, sphere->transformation_matrix());
    frame_test::expect_matrix(sr.current_matrix, sphere->transformation_matrix());
    const auto lr = read_vask(line);
    EXPECT_TRUE(lr.active);
    // The line keeps its stored basis instead of taking its present identity placement.
    EXPECT_EQ(lr.basis_matrix, stored);

    // Action 2, "remove basis matrix", deactivates both; the line's current matrix goes back to
    // its stored basis.
    c.basis_action = 2;
    run(c);
    EXPECT_FALSE(read_vask(sphere).active);
    EXPECT_FALSE(read_vask(line).active);
    EXPECT_EQ(read_vask(line).current_matrix, stored);
}

TEST_F(batch, the_skipped_deformer_keeps_its_record_but_not_its_name) {
    // The raw record bytes are kept, so the skipped sphere's record can be checked byte for byte.
    const auto before = sphere->stream_bytes(vask::ids::deformer_record);
    vask::part_dialog_choices c;
    c.basis_action = 1;
    c.wireframe_action = 2;
    c.name_mark_action = 1;
    run(c, sphere->handle());
    EXPECT_EQ(sphere->stream_bytes(vask::ids::deformer_record), before);
    // The name mark is still applied to the skipped deformer, unlike the basis and wireframe
    // actions.
    EXPECT_EQ(sphere->name_utf8(), "V.A.S.K.(sphere)!");
    EXPECT_TRUE(read_vask(line).active);
    EXPECT_FALSE(read_vask(line).show_wireframe);
}

TEST_F(batch, name_marks) {
    struct name_case {
        const char* before;
        int action;
        const char* after;
    };
    // Action 1 adds "!" only when it is absent and action 2 removes it only when present; an empty
    // name gains "!", and removing from an empty name leaves it empty.
    const name_case cases[] = {{"a", 1, "a!"}, {"a!", 1, "a!"}, {"a!", 2, "a"},
                               {"a", 2, "a"},  {"", 1, "!"},    {"", 2, ""}};
    for (const name_case& c : cases) {
        sphere->set_name_utf8(c.before);
        vask::part_dialog_choices ch;
        ch.name_mark_action = c.action;
        run(ch);
        EXPECT_EQ(sphere->name_utf8(), c.after) << c.before << " action " << c.action;
    }
}

TEST_F(batch, muscles_are_fixed_from_their_tendons_and_shown_or_hidden) {
    // Two tendons: one scaled 2 along x at the origin, one unscaled at (0,0,10).
    node* t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    node* muscle = s.add_part("V.A.S.K.(muscle)", vask_part, vask::part_deformer);
    const int32_t keys[2] = {t1->handle(), t2->handle()};
    const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
    // The muscle is stored with identity matrices, so any basis read back comes from the fix
    // action.
    vask::Muscle_basic_class(keys, m).write_to(muscle);

    vask::part_dialog_choices c;
    c.basis_action = 1;
    c.wireframe_action = 2;
    run(c);
    const auto mr = read_muscle(muscle);
    EXPECT_TRUE(mr.active);
    EXPECT_FALSE(mr.show_wireframe);
    // The third row of the expected basis, (0,0,10), matches the offset between the two tendons'
    // origins.
    frame_test::expect_matrix(mr.muscle_basis,
                              frame_test::rows({-2, 0, 0}, {0, 2, 0}, {0, 0, 10}, {0, 0, 0}));
    EXPECT_EQ(mr.tendon1_key, t1->handle());
}

// Fixture with a slider joint (current 5, default 0) under the [VASK] part, a sphere deformer
// riding on it, and a second slider (current 7, default 1) inside that deformer.
class joints : public part_dialog {
protected:
    void SetUp() override {
        part_dialog::SetUp();
        slider = s.add_joint("slider", vask::part_slider, 5.0f, 0.0f, vask_part);
        // A sphere that rides on the slider: the stored placement is where it is now.
        sphere = add_deformer(slider, vask::flags::kind_sphere, vask::identity_matrix,
                              vask::identity_matrix, true);
        // The sphere's basis and current matrices are rewritten to its present placement in the
        // [VASK] part.
        sphere_record_follows_part();
        inner = s.add_joint("inside deformer", vask::part_slider, 7.0f, 1.0f, sphere);
    }

    void sphere_record_follows_part() {
        const mat4 at = vask::placement_in_vask(sphere, vask_part);
        auto r = read_vask(sphere);
        r.write_with_matrices(sphere, at, at);
    }

    // Writes a fresh part record with a known turbo area and handle level, so tests can check that
    // a joint action changes neither.
    void set_part(int32_t flags) {
        vask::part_record r;
        r.part_flags = flags;
        r.turbo_area = 7.5f;
        r.handle_level = -2;
        vask::write_part_record(vask_part, r);
    }

    void choose(int action) {
        vask::part_dialog_choices c;
        c.joint_action = action;
        // Clearing the host records first lets count_log and bracket_depth see only this call.
        s.clear_records();
        vask::show_VASK_dialog(vask_part, read_part(vask_part).target_seats, c, 5, 0);
    }

    node* slider = nullptr;
    node* sphere = nullptr;
    node* inner = nullptr;
};

TEST_F(joints, reset_on_an_inactive_part_runs_no_pass) {
    set_part(morph_on_drag);
    choose(1);
    EXPECT_EQ(slider->data().joint_current, 0.0f);
    EXPECT_EQ(inner->data().joint_current, 7.0f);  // inside a deformer: left alone
    // With part_active clear, the reset changes the values but opens no scene-update pass.
    EXPECT_EQ(count_log("begin_scene_update"), 0);
    EXPECT_EQ(read_part(vask_part).part_flags, morph_on_drag);
}

TEST_F(joints, reset_on_an_active_part_runs_one_pass_at_the_end) {
    set_part(part_active | morph_on_drag);
    choose(1);
    EXPECT_EQ(slider->data().joint_current, 0.0f);
    // begin and end are each logged once: there is one pass after every joint is reset, not one
    // per joint.
    EXPECT_EQ(count_log("begin_scene_update"), 1);
    EXPECT_EQ(count_log("end_scene_update"), 1);
    const vask::part_record r = read_part(vask_part);
    EXPECT_EQ(r.part_flags, part_active | morph_on_drag);
    EXPECT_EQ(r.turbo_area, 7.5f);
    EXPECT_EQ(r.handle_level, -2);
    // The pass saw the sphere where the reset joint put it.
    frame_test::expect_matrix(read_vask(sphere).current_matrix,
                              vask::placement_in_vask(sphere, vask_part));
}

TEST_F(joints, current_values_become_defaults) {
    set_part(morph_on_drag);
    choose(2);
    EXPECT_EQ(slider->data().joint_default, 5.0f);
    EXPECT_EQ(inner->data().joint_default, 1.0f);
    // Setting defaults opens one scene-update bracket even on an inactive part, and closes it
    // again.
    EXPECT_EQ(count_log("begin_scene_update"), 1);
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
}

TEST_F(joints, four_number_joints_in_the_r5_build) {
    node* j4 = s.add_part("four", vask_part, vask::part_joint4);
    for (int i = 0; i < 4; ++i) {
        j4->data().joint4_current[i] = 1.0f + static_cast<float>(i);
        j4->data().joint4_default[i] = 0.0f;
    }
    set_part(morph_on_drag);
    choose(2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(j4->data().joint4_default[i], vask::release::is_r5 ? 1.0f + i : 0.0f) << i;
    // Reset after the copy: the slider's default is now 5, so its current stays 5.
    choose(1);
    EXPECT_EQ(slider->data().joint_current, 5.0f);
    if constexpr (vask::release::is_r5) {
        // In r5 a reset copies a changed default back into the matching current.
        j4->data().joint4_default[2] = 9.0f;
        choose(1);
        EXPECT_EQ(j4->data().joint4_current[2], 9.0f);
    }
}

TEST_F(part_dialog, choosing_a_seat_selects_its_target_and_dead_seats_nothing) {
    node* target = add_target("[TARGET] 5", vask_part);
    // Seat 0 holds a live [TARGET] and seat 1 a handle that no node has.
    set_seats(vask_part, {target->handle(), 777}, morph_on_drag);
    s.select({body});
    // Choice 0 of item 12 is the blank entry, so choice 2 is seat 1, the dead one, and the
    // selection stays on Body.
    answer(true, {{12, "2"}});
    ASSERT_TRUE(vask::property_of_VASK());
    EXPECT_EQ(s.active(), body);
    // Choice 1 is seat 0, whose [TARGET] becomes the active node.
    answer(true, {{12, "1"}});
    ASSERT_TRUE(vask::property_of_VASK());
    EXPECT_EQ(s.active(), target);
}

}  // namespace
}  // namespace ui_test
