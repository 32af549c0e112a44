// Property dialogs of spheres, lines, muscles and tendons: items, scaling,
// validation and refusal, the matrix dialog, the tendon's muscle list.
#include <sstream>

#include "model/placement.h"
#include "ui/deformer_dialogs.h"
#include "ui/dialogs.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using vask::flags::kind_line;
using vask::flags::kind_sphere;

// Sets up one [VASK] part named "[VASK] 5" with morph_on_drag and two active deformers under it.
// The sphere has max range 1.5 and min range -1. The line has max range 5 and min range 1. The
// tests below build on these values.
class deformer_dialogs : public ui_world {
protected:
    void SetUp() override {
        vask_part = add_vask("[VASK] 5", nullptr, vask::part_flags::morph_on_drag);
        // Routes the dialog code under test to this fake host, which replays the queued answers
        // and records dialogs and boxes.
        vask::current_host = &s;
        sphere = add_deformer(vask_part, kind_sphere,
                              frame_test::rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 2, 3}),
                              vask::identity_matrix, true, 1.5f, -1.0f);
        line = add_deformer(vask_part, kind_line, vask::identity_matrix, vask::identity_matrix,
                            true, 5.0f, 1.0f);
    }

    // The part block as it follows the own items, from its group title.
    std::vector<item> part_group() {
        // The part dialog block: a kind 9 title naming the part, then one kind 1 "Active" item.
        return {{9, "Property of \"[VASK] 5\"", ""}, {1, "Active", ""}};
    }

    node* vask_part = nullptr;
    node* sphere = nullptr;
    node* line = nullptr;
};

TEST_F(deformer_dialogs, sphere_items_and_percentages) {
    // Queues a cancel for the next dialog, so only the deformer's own dialog opens.
    answer(false);
    EXPECT_TRUE(vask::info_vasks(sphere));
    ASSERT_EQ(s.dialogs().size(), 1u);  // cancelled: no part dialog after it
    const vhost::dialog_record& d = last_dialog();
    EXPECT_EQ(d.title, "V.A.S.K.sphere info");
    // For a sphere: the nine own items, then the part group starting at item 9, then a closing
    // kind 10 at item 24.
    ASSERT_EQ(d.items.size(), 25u);
    expect_items(d, 0,
                 {{9, "Property of this V.A.S.K.", ""},
                  {1, "Activate this V.A.S.K.", ""},
                  {1, "Show wireframe", ""},
                  {2, "Fall off strength/1/2/3/4/5/6/7/8", ""},
                  {4, "Max range", "%"},
                  {4, "Strength", "%"},
                  {1, "Scale Strength with volume", ""},
                  {1, "Watch current matrix", ""},
                  {10, "", ""}});
    expect_items(d, 9, part_group());
    EXPECT_EQ(d.items[24].kind, 10);
    // The fall-off choice index is the stored fall-off minus one, because the first label is
    // choice 1.
    EXPECT_EQ(d.values_before[3].x, 3);  // fall-off 4
    // Max range 1.5 is shown as a percentage: 1.5 × 100 = 150.
    EXPECT_EQ(d.values_before[4].x, 150.0);
    EXPECT_EQ(d.values_before[5].x, 100.0);
}

TEST_F(deformer_dialogs, line_and_muscle_items) {
    node* t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    node* muscle = s.add_part("M", vask_part, vask::part_deformer);
    // A muscle is built from its two tendons' handles, each with an identity matrix.
    const int32_t keys[2] = {t1->handle(), t2->handle()};
    const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
    vask::Muscle_basic_class(keys, m).write_to(muscle);

    // One cancel for each of the two info_vasks calls below, used in call order.
    answer(false);
    answer(false);
    vask::info_vasks(line);
    vask::info_vasks(muscle);
    ASSERT_EQ(s.dialogs().size(), 2u);
    const vhost::dialog_record& l = s.dialogs()[0];
    EXPECT_EQ(l.title, "V.A.S.K.line info");
    // A line has one more own item than a sphere (the min range), so its part group starts at item
    // 10 and its closing item is 25.
    ASSERT_EQ(l.items.size(), 26u);
    expect_items(l, 4,
                 {{4, "Max range(from [VASK] part local)", "mm"},
                  {4, "Min range(from [VASK] part local)", "mm"},
                  {4, "Strength", "%"},
                  {1, "Scale Strength with length", ""},
                  {1, "Watch current matrix", ""},
                  {10, "", ""}});
    expect_items(l, 10, part_group());
    EXPECT_EQ(l.items[25].kind, 10);
    // Line ranges are in mm and are shown unscaled, unlike the sphere's percentage.
    EXPECT_EQ(l.values_before[4].x, 5.0);
    EXPECT_EQ(l.values_before[5].x, 1.0);

    const vhost::dialog_record& md = s.dialogs()[1];
    EXPECT_EQ(md.title, "V.A.S.K.muscle info");
    ASSERT_EQ(md.items.size(), 25u);
    expect_items(md, 4,
                 {{4, "Max range(from [VASK] part local)", "mm"},
                  {4, "Min range(from [VASK] part local)", "mm"},
                  {4, "Strength", "%"},
                  {4, "Center buldge( recommend between 0 to 1.0)", ""},
                  {10, "", ""}});
    expect_items(md, 9, part_group());
}

// Each own item shows its own field of the record (distinct values, so two
// crossed items would show), and what is entered there is what the next
// opening shows: the answer went back to the same field, in the same scale.
TEST_F(deformer_dialogs, each_item_shows_and_stores_its_own_field) {
    // Every field gets a value that differs from its neighbours, so two items mapped to the wrong
    // fields would show the wrong numbers.
    vask::Vask_basic_class sr = read_vask(sphere);
    sr.show_wireframe = false;
    sr.falloff = 6;
    sr.max_range = 2.5f;
    sr.strength = 0.75f;
    sr.scale_strength = true;
    sr.write_to(sphere);
    vask::Vask_basic_class lr = read_vask(line);
    lr.show_wireframe = false;
    lr.falloff = 2;
    lr.max_range = 7.0f;
    lr.min_range = 3.0f;
    lr.strength = 0.25f;
    lr.scale_strength = true;
    lr.write_to(line);
    node* muscle = s.add_part("M", vask_part, vask::part_deformer);
    vask::Muscle_basic_class mr;
    mr.active = true;
    mr.show_wireframe = false;
    mr.falloff = 7;
    mr.max_range = 9.0f;
    mr.min_range = 4.0f;
    mr.strength = 0.5f;
    mr.center_bulge = 0.375f;
    mr.write_to(muscle);

    struct kind_case {
        node* shape;
        std::vector<double> shown;  // items 1.. in order
        std::vector<double> entered;
    };
    // Sphere: falloff 6 shows as choice 5, max range 2.5 shows as 250 and strength 0.75 as 75.
    // Line: max range 7 and min range 3 stay in mm. Muscle: center bulge 0.375 is shown unscaled.
    const kind_case cases[] = {
        {sphere, {1, 0, 5, 250, 75, 1, 0}, {0, 1, 0, 300, 40, 0}},
        {line, {1, 0, 1, 7, 3, 25, 1, 0}, {0, 1, 7, 12, 6, 40, 0}},
        {muscle, {1, 0, 6, 9, 4, 50, 0.375}, {0, 1, 0, 11, 1, 80, 0.25}},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.shape->name_utf8());
        s.clear_records();
        // Answers are keyed by item index starting at 1, and each value is written as the text a
        // user would type.
        std::vector<std::pair<int, std::string>> answers;
        for (size_t i = 0; i < c.entered.size(); ++i) {
            std::ostringstream text;
            text << c.entered[i];
            answers.emplace_back(static_cast<int>(i + 1), text.str());
        }
        // The first opening takes the entered values. The second is cancelled and only shows what
        // was stored.
        answer(true, answers);
        answer(false);
        vask::info_vasks(c.shape);
        vask::info_vasks(c.shape);
        // No box was raised, so every entered value was accepted.
        EXPECT_TRUE(s.boxes().empty());
        ASSERT_EQ(s.dialogs().size(), 2u);
        for (size_t i = 0; i < c.shown.size(); ++i)
            EXPECT_EQ(s.dialogs()[0].values_before[i + 1].x, c.shown[i]) << "item " << i + 1;
        for (size_t i = 0; i < c.entered.size(); ++i)
            EXPECT_NEAR(s.dialogs()[1].values_before[i + 1].x, c.entered[i], 1e-4)
                << "item " << i + 1;
    }
}

TEST_F(deformer_dialogs, sphere_bounds) {
    struct sphere_case {
        const char* max_range;
        const char* strength;
        bool accepted;
        float stored_max;
    };
    // The cases run in order on the same sphere, so a refused case leaves the max range stored by
    // the case before it. 99 % is refused. 100 % is accepted and stored as 1.0. Zero strength is
    // refused. 1e39 does not fit in a float and is refused.
    const sphere_case cases[] = {{"99", "100", false, 1.5f},
                                 {"100", "100", true, 1.0f},
                                 {"250", "0", false, 1.0f},
                                 {"1e39", "50", false, 1.0f}};
    for (const sphere_case& c : cases) {
        SCOPED_TRACE(std::string(c.max_range) + " " + c.strength);
        s.clear_records();
        const auto part_before = vask_part->stream_bytes(vask::ids::part_record);
        // Item 10 is the part group's "Active" item. Setting it shows whether the part block gets
        // saved.
        answer(true, {{4, c.max_range}, {5, c.strength}, {10, "1"}});
        EXPECT_TRUE(vask::info_vasks(sphere));
        const auto r = read_vask(sphere);
        EXPECT_EQ(r.max_range, c.stored_max);
        if (c.accepted) {
            EXPECT_TRUE(s.boxes().empty());
            EXPECT_EQ(r.strength, 1.0f);
            EXPECT_EQ(r.min_range, -1.0f);
            EXPECT_EQ(read_part(vask_part).part_flags & vask::part_flags::part_active, 1);
        } else {
            ASSERT_EQ(s.boxes().size(), 1u);
            EXPECT_EQ(s.boxes()[0].text, "Some inputted numbers are invalid. ");
            // Refused: not even the part block is saved.
            const auto part_after = vask_part->stream_bytes(vask::ids::part_record);
            EXPECT_EQ(part_after, part_before);
        }
    }
}

TEST_F(deformer_dialogs, line_bounds) {
    struct line_case {
        const char* max_range;
        const char* min_range;
        const char* strength;
        const char* falloff_index;
        bool accepted;
    };
    // The cases run in order on the same line. The accepted case shows that max equal to min, zero
    // strength and choice 7 (stored as fall-off 8) are all allowed. Each later case is refused:
    // max below min, negative min, negative strength, strength too big for a float, and max range
    // too big for a float.
    const line_case cases[] = {{"10", "10", "0", "7", true},   {"9", "10", "100", "3", false},
                               {"5", "-1", "100", "3", false}, {"5", "0", "-50", "3", false},
                               {"5", "0", "1e39", "3", false}, {"1e39", "0", "100", "3", false}};
    for (const line_case& c : cases) {
        SCOPED_TRACE(std::string(c.max_range) + " " + c.min_range + " " + c.strength);
        s.clear_records();
        const auto before = line->stream_bytes(vask::ids::deformer_record);
        answer(true, {{4, c.max_range}, {5, c.min_range}, {6, c.strength}, {3, c.falloff_index}});
        EXPECT_TRUE(vask::info_vasks(line));
        if (c.accepted) {
            const auto r = read_vask(line);
            EXPECT_EQ(r.max_range, 10.0f);
            EXPECT_EQ(r.min_range, 10.0f);
            EXPECT_EQ(r.strength, 0.0f);
            EXPECT_EQ(r.falloff, 8);
            EXPECT_TRUE(s.boxes().empty());
        } else {
            // A refusal must leave the stored record byte-for-byte unchanged.
            EXPECT_EQ(line->stream_bytes(vask::ids::deformer_record), before);
            EXPECT_EQ(s.boxes().size(), 1u);
        }
    }
}

TEST_F(deformer_dialogs, a_minus_one_min_range_means_a_sphere_whatever_the_kind) {
    vask::Vask_basic_class r = read_vask(line);
    // A min range of -1 alone makes the dialog treat this line-kind record as a sphere.
    r.min_range = -1.0f;
    r.max_range = 2.0f;
    r.write_to(line);
    answer(false);
    vask::info_vasks(line);
    EXPECT_EQ(last_dialog().title, "V.A.S.K.sphere info");
}

TEST_F(deformer_dialogs, activating_stores_the_placement_shown) {
    vask::Vask_basic_class r = read_vask(sphere);
    r.active = false;
    r.write_to(sphere);
    // Ticking item 1 activates the sphere, which stores the node's current transformation as both
    // its basis and its current matrix.
    answer(true, {{1, "1"}});
    vask::info_vasks(sphere);
    const auto back = read_vask(sphere);
    EXPECT_TRUE(back.active);
    frame_test::expect_matrix(back.basis_matrix, sphere->transformation_matrix());
    frame_test::expect_matrix(back.current_matrix, sphere->transformation_matrix());
}

TEST_F(deformer_dialogs, the_edited_deformer_is_left_out_of_the_batch) {
    // These indices are counted from the part group, which starts at item 10 for a line. The
    // deactivation reaches the sphere but not the line being edited, while the rename reaches
    // both.
    answer(true, {{11 + 7, "2"}, {11 + 9, "1"}});  // remove basis, put "!"
    vask::info_vasks(line);
    EXPECT_TRUE(read_vask(line).active);
    EXPECT_FALSE(read_vask(sphere).active);
    EXPECT_EQ(line->name_utf8(), "V.A.S.K.(line)!");
    EXPECT_EQ(sphere->name_utf8(), "V.A.S.K.(sphere)!");
}

TEST_F(deformer_dialogs, muscle_activation_fixes_its_frame) {
    node* t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    node* muscle = s.add_part("M", vask_part, vask::part_deformer);
    const int32_t keys[2] = {t1->handle(), t2->handle()};
    const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
    vask::Muscle_basic_class(keys, m).write_to(muscle);

    // Strength 50 is stored as 0.5, but center bulge 0.5 is stored as typed, unscaled.
    answer(true, {{1, "1"}, {4, "8"}, {5, "2"}, {6, "50"}, {7, "0.5"}});
    vask::info_vasks(muscle);
    const auto r = read_muscle(muscle);
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.max_range, 8.0f);
    EXPECT_EQ(r.min_range, 2.0f);
    EXPECT_EQ(r.strength, 0.5f);
    EXPECT_EQ(r.center_bulge, 0.5f);
    // The expected third row (0,0,10) matches the offset from t1's position to t2's. The first two
    // rows have length 2, which is t1's x scale.
    frame_test::expect_matrix(r.muscle_basis,
                              frame_test::rows({-2, 0, 0}, {0, 2, 0}, {0, 0, 10}, {0, 0, 0}));
}

// As for lines: a negative strength would pin every point the muscle reaches.
TEST_F(deformer_dialogs, muscle_refuses_a_negative_strength) {
    node* t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    node* muscle = s.add_part("M", vask_part, vask::part_deformer);
    const int32_t keys[2] = {t1->handle(), t2->handle()};
    const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
    vask::Muscle_basic_class(keys, m).write_to(muscle);
    // Take a snapshot so the test can show that refusing the strength writes nothing.
    const auto before = muscle->stream_bytes(vask::ids::deformer_record);

    answer(true, {{6, "-50"}});
    vask::info_vasks(muscle);
    EXPECT_EQ(muscle->stream_bytes(vask::ids::deformer_record), before);
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, "Some inputted numbers are invalid. ");
}

TEST_F(deformer_dialogs, tendon_lists_its_muscles_and_selects_the_pick) {
    node* t1 = add_tendon(vask_part, frame_test::rows({2, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}));
    node* t2 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 10}));
    node* t3 = add_tendon(vask_part, frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 5, 0}));
    // Builds a muscle between two tendons, so each tendon gets linked to the muscles that name it.
    auto add_muscle = [&](const char* name, node* a, node* b) {
        node* mp = s.add_part(name, vask_part, vask::part_deformer);
        const int32_t keys[2] = {a->handle(), b->handle()};
        const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
        vask::Muscle_basic_class(keys, m).write_to(mp);
        return mp;
    };
    add_muscle("M1", t1, t2);
    add_muscle("M2", t2, t3);
    node* m3 = add_muscle("M3", t3, t1);

    answer(true, {{1, "2"}});
    EXPECT_TRUE(vask::info_vasks(t1));
    const vhost::dialog_record& d = last_dialog();
    EXPECT_EQ(d.title, "V.A.S.K.tendon info");
    ASSERT_EQ(d.items.size(), 19u);
    // t1 is on M1 and M3 but not on M2. The list starts with a blank choice 0, so choice 2 is M3.
    expect_items(d, 0,
                 {{9, "List of V.A.S.K.(muscle) linked to this V.A.S.K.(tendon)...", ""},
                  {2, " / /M1/M3", ""},
                  {10, "", ""},
                  {9, "Property of \"[VASK] 5\"", ""},
                  {1, "Active", ""}});
    EXPECT_EQ(d.items[18].kind, 10);
    EXPECT_EQ(s.active(), m3);

    // A tendon on no muscle offers the blank choice only; picking nothing selects nothing.
    node* lone = add_tendon(vask_part, vask::identity_matrix);
    // Select something else first, so picking the blank choice can be seen to leave the selection
    // alone.
    s.select({sphere});
    answer(true, {{1, "0"}});
    vask::info_vasks(lone);
    EXPECT_EQ(last_dialog().items[1].label, " / ");
    EXPECT_EQ(s.active(), sphere);
}

TEST_F(deformer_dialogs, without_a_vask_part_the_box_and_then_nothing) {
    node* stray = s.add_part("stray", nullptr, vask::part_deformer);
    vask::Vask_basic_class().write_to(stray);
    // info_vasks still returns true when no [VASK] part is found. It shows the box instead of any
    // dialog.
    EXPECT_TRUE(vask::info_vasks(stray));
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, "Can't find a [VASK] part in the ancestors.");
    EXPECT_TRUE(s.dialogs().empty());
}

class matrix_dialog : public deformer_dialogs {
protected:
    // An inactive line inside a moved sub-part of a moved [VASK] part.
    void SetUp() override {
        deformer_dialogs::SetUp();
        vask_part->set_transformation(frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 0, 0}));
        node* arm = s.add_part("arm", vask_part);
        arm->set_transformation(frame_test::rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 3, 0}));
        nested = add_deformer(arm, kind_line,
                              frame_test::rows({1, 0, 0}, {0, 1, 0}, {0, 0, 4}, {1, 1, 1}),
                              vask::identity_matrix, false, 2.0f, 0.0f);
    }
    node* nested = nullptr;
};

TEST_F(matrix_dialog, shows_no_basis_for_an_inactive_deformer_and_moves_it_on_edit) {
    const mat4 before = nested->transformation_matrix();
    mat4 want = vask::placement_in_vask(nested, vask_part);
    want.set_row(3, {2, -4, 6});
    // Ticking item 8 in the line dialog opens the matrix dialog, which takes the second answer.
    answer(true, {{8, "1"}});
    // Items 1 to 4 are the basis rows and items 7 to 10 the current rows, so item 10 is the
    // current translation row.
    answer(true, {{1, "7,7,7"}, {10, "2,-4,6"}});
    vask::info_vasks(nested);
    ASSERT_EQ(s.dialogs().size(), 2u);
    const vhost::dialog_record& d = s.dialogs()[1];
    EXPECT_EQ(d.title, "V.A.S.K. matrix info");
    expect_items(d, 0,
                 {{9, "Basis Mtrix(from [VASK] part local)", ""},
                  {5, "", ""}, {5, "", ""}, {5, "", ""}, {5, "", ""},
                  {10, "", ""},
                  {9, "Current Mtrix(from [VASK] part local)", ""}});
    // The deformer is inactive, so all four basis rows are shown as zero.
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(d.values_before[r].x, 0.0) << r;

    // The edited row is where the part now is, seen from the [VASK] part.
    EXPECT_NE(nested->transformation_matrix(), before);
    frame_test::expect_matrix(vask::placement_in_vask(nested, vask_part), want);
    // The stored basis is the placement shown when the dialog opened, not the typed rows.
    const auto r = read_vask(nested);
    // The row typed into the basis (7,7,7) is not what gets stored.
    EXPECT_NE(r.basis_matrix.row(0).x, 7.0f);
}

TEST_F(matrix_dialog, unchanged_rows_leave_the_part_where_it_is) {
    const mat4 before = nested->transformation_matrix();
    answer(true, {{8, "1"}});
    // Accepting without edits returns the rows as shown, and this must not move the part even
    // slightly.
    answer(true);
    vask::info_vasks(nested);
    EXPECT_EQ(nested->transformation_matrix(), before);
}

}  // namespace
}  // namespace ui_test
