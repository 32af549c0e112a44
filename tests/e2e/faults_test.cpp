// Where following the plain recipe would wreck a mesh, corrupt a scene or
// report a failure as success, the program does the sound thing instead:
// scenes built with host scripts and run through the vask program.
#ifdef VASK_HAVE_TOOLKIT

#include <algorithm>
#include <functional>

#include "tests/e2e/e2e_fixture.h"
#include "tools/scene_bridge.h"

using namespace vask_e2e;

namespace {

// The texts these cases add to the fixture's, in the same two languages.
struct fault_texts {
    const char* unusable_matrix;  // %s
    const char* not_updated;      // %s
    const char* sister_refused;
};

const fault_texts& texts_of(const language& lang) {
    static const fault_texts en{
        "The matrix of \"%s\" can't be inverted or is out of range. So it takes no part in deformation.",
        "\"%s\" couldn't be updated to V.A.S.K.ver.3 mode from ver.2 mode, and is left as it was.",
        "The sister is already a [TARGET].",
    };
    static const fault_texts ja{
        "「%s」のマトリクスが正しくないため、変形に使用しません。",
        "「%s」はV.A.S.K.ver.2からver.3対応へ更新できませんでした。元のまま残します。",
        "姉形状は既に[TARGET]登録されています。",
    };
    return &lang == &japanese ? ja : en;
}

class Faults : public testing::TestWithParam<const language*> {
protected:
    session s{*GetParam()};
    const language& lang = *GetParam();
    const fault_texts& text = texts_of(*GetParam());

    // A scene of the folder changed by hand, as an old or hand-made file would be.
    void edit_scene(const std::string& from, const std::string& to,
                    const std::function<void(vhost::scene&)>& edit) {
        auto sc = s.load(from);
        edit(*sc);
        vask::tool::save_scene_file(*sc, s.path(to));
    }
};

std::vector<uint8_t> with_float(std::vector<uint8_t> bytes, size_t at, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = uint8_t(bits >> (24 - 8 * i));
    return bytes;
}

}  // namespace

// --- deformers whose basis has no inverse ----------------------------------------

TEST_P(Faults, CreationToolsRefuseInputThatLeavesNoInverse) {
    const struct {
        const char* tool;
        const char* failure;
    } cases[] = {
        {"tool sphere 3 3 0 0", "Error occurred in fix_sphere_vasks."},
        {"tool sphere 3 3 0 1e-20", "Error occurred in fix_sphere_vasks."},  // r³ is 0 as a float
        {"tool line -4 1 0 4 1 0 0", "Error occurred in fix_line_vasks."},   // along view 0's depth axis
        {"tool tendon 0 0 -2 0 0 3 2", "Error occurred in fix_tendon_vasks."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        s.write_script("tool.vask", std::string("add grid skin 3 3 3\nselect skin\n") + c.tool +
                                        "\nsave tool.json\n");
        const run_result r = s.run_here("tool.vask");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_dialog_items(r.out), std::string("message: ") + c.failure + "\n");
        auto sc = s.load("tool.json");
        EXPECT_EQ(sc->all_nodes().size(), 2u);  // the top and the grid: nothing was made
    }
}

TEST_P(Faults, DeformerWithoutAnInverseTakesNoPartAndIsNamedOnce) {
    const run_result r = s.run("unusable.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string told = fill(text.unusable_matrix, {lang.sphere_name});
    EXPECT_EQ(without_dialog_items(r.out), std::string("box: ") + lang.no_vask_part + "\nmessage: " + lang.new_part_1 +
                         "\nmessage: " + lang.new_part_2 + "\nmessage: \ndialog: " +
                         fill(lang.part_dialog, {"[VASK] 4"}) + "\nmessage: " + told + "\n");

    // Nothing moved since the bases were fixed: every copy vertex is its
    // reference (up to the rounding of the blend's 1/total).
    auto sc = s.load("unusable.json");
    const std::vector<vec3> reference = find(*sc, "/[TARGET] 4/#skin")->vertices();
    const std::vector<vec3> still = obj_vertices(s.path("still.obj"));
    ASSERT_EQ(still.size(), 81u);
    for (size_t i = 0; i < still.size(); ++i) EXPECT_LE(distance(still[i], reference[i]), 1e-5f) << "vertex " << i;
    // Two moves of 0.001 by the other sphere move no vertex farther than that.
    const std::vector<vec3> nudged = obj_vertices(s.path("nudged.obj"));
    ASSERT_EQ(nudged.size(), 81u);
    float farthest = 0.0f;
    for (size_t i = 0; i < nudged.size(); ++i) farthest = std::max(farthest, distance(nudged[i], reference[i]));
    EXPECT_LE(farthest, 0.0021f);
    EXPECT_GT(farthest, 0.0019f);  // the vertex at the moving sphere's centre went along
}

// --- negative strength -------------------------------------------------------------

TEST_P(Faults, NegativeStrengthIsRefusedInTheDialogAndReadAsZeroFromAFile) {
    const run_result r = s.run("negative-strength.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_dialog_items(r.out.substr(r.out.find("dialog: "))),
              "dialog: " + fill(lang.part_dialog, {"[VASK] 4"}) + "\ndialog: V.A.S.K." +
                  (&lang == &japanese ? "(線分)情報" : "line info") + "\nbox: " + lang.invalid_input +
                  "\ndialog-refused: item 6 \"" + (&lang == &japanese ? "強さ" : "Strength") +
                  "\" = -50: below 0; Strength is 0 or more\n");
    auto sc = s.load("lined.json");
    const auto line_record = stream_of(find(*sc, "@5"), 0x400000f0);
    EXPECT_EQ(float_at(line_record, 13), 1.0f);  // as the line was made

    // The same scene from a file whose line holds -0.5: the line reaches
    // nothing, and lifting the sphere (which reaches every point) lifts all.
    edit_scene("lined.json", "negative.json", [&](vhost::scene& e) {
        vhost::node* line = e.find("@5");
        line->set_stream(0x400000f0, *line->stream_owner(0x400000f0), with_float(line_record, 13, -0.5f));
    });
    const run_result lifted = s.run("lift.vask", "negative.json");
    ASSERT_EQ(lifted.status, 0) << lifted.err;
    const std::vector<vec3> v = obj_vertices(s.path("lifted.obj"));
    ASSERT_EQ(v.size(), 81u);
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i].z, 1.0f, 1e-5f) << "vertex " << i;
}

// --- the sister of a copied [VASK] part ------------------------------------------

TEST_P(Faults, CopiedVaskPartNeverTakesItsOriginalInAsATarget) {
    s.run_steps({{"draw.vask", ""}, {"confirm.vask", "drawn.json"}});
    s.write_script("copy.vask", "copy \"[VASK] 4\"\nsave copied.json\n");
    ASSERT_EQ(s.run_here("copy.vask", "confirmed.json").status, 0);
    auto copied = s.load("copied.json");
    vhost::node* copy = copied->top()->sons().back();  // right after its original
    const std::string name = copy->name_utf8();
    const std::string at = "@" + std::to_string(copy->handle());

    // Confirming the copy's first dialog as proposed, and ticking the sister
    // check box explicitly: neither makes the original a [TARGET].
    const struct {
        const char* answer;
        bool box;
    } cases[] = {{"answer ok", false}, {"answer ok 11=1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        s.write_script("first.vask", std::string(c.answer) + "\ninvoke " + at + "\nsave first.json\n");
        const run_result r = s.run_here("first.vask", "copied.json");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(without_dialog_items(r.out), "dialog: " + fill(lang.part_dialog, {name}) + "\n" +
                             (c.box ? std::string("box: ") + text.sister_refused + "\n" : ""));
        auto sc = s.load("first.json");
        ASSERT_EQ(sc->all_nodes().size(), copied->all_nodes().size());
        vhost::node* original = find(*sc, "@4");
        EXPECT_EQ(original->name_utf8(), "[VASK] 4");
        EXPECT_EQ(original->parent_node(), sc->top());
        EXPECT_EQ(stream_of(original, 0x400000f1), stream_of(find(*copied, "@4"), 0x400000f1));
    }

    // The fresh copy's dialog offers the basis and joint actions but not the sister.
    in_process host;
    s.write_script("look.vask", "invoke " + at + "\n");
    vhost::scene& hs = host.run(s, "copied.json", "look.vask");
    ASSERT_EQ(hs.dialogs().size(), 1u);
    const auto& v = hs.dialogs()[0].values_before;
    ASSERT_EQ(v.size(), 14u);
    EXPECT_EQ(v[7].x, 1);
    EXPECT_EQ(v[10].x, 2);
    EXPECT_EQ(v[11].x, 0);
}

// --- a copy check that fails half-way ----------------------------------------------

TEST_P(Faults, FailedCopyCheckStillRekeysTheCopyAndRepairsTheRest) {
    s.run_steps({{"tendons.vask", ""}});
    const run_result r = s.run("failing-copy.vask", "tendons.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_dialog_items(r.out), "message: Error occurred in check_copied_shape() of V.A.S.K.\n");  // once

    auto sc = s.load("copied.json");
    vhost::node* copy = sc->top()->sons().back();
    ASSERT_NE(copy->handle(), 4);
    const int32_t key = copy->handle();
    EXPECT_EQ(copy->name_utf8(), "[VASK] " + std::to_string(key));
    EXPECT_EQ(int_at(stream_of(copy, 0x400000f2), 0), key);
    const auto rec = stream_of(copy, 0x400000f1);
    ASSERT_EQ(rec.size(), 48u);
    EXPECT_EQ(int_at(rec, 0), 6);
    for (int seat = 0; seat < 10; ++seat) EXPECT_EQ(int_at(rec, 4 + 4 * seat), 0);

    // Every copied tendon has its own key, and the muscle that can follow
    // its tendons over to the copy does; the one on a single tendon is left.
    const auto& sons = copy->sons();
    ASSERT_EQ(sons.size(), 4u);  // three tendons and the group
    int32_t tendon[3];
    for (int i = 0; i < 3; ++i) {
        tendon[i] = sons[i]->handle();
        EXPECT_EQ(int_at(stream_of(sons[i], 0x400000f5), 0), tendon[i]);
    }
    const auto& muscles = sons[3]->sons();
    ASSERT_EQ(muscles.size(), 2u);
    const auto stuck = stream_of(muscles[0], 0x400000f0);
    EXPECT_EQ(int_at(stuck, 305), 3);
    EXPECT_EQ(int_at(stuck, 309), 3);
    const auto moved = stream_of(muscles[1], 0x400000f0);
    EXPECT_EQ(int_at(moved, 305), tendon[0]);
    EXPECT_EQ(int_at(moved, 309), tendon[1]);
    EXPECT_EQ(muscles[1]->name_utf8(),
              fill(lang.muscle_name, {std::to_string(tendon[0]), std::to_string(tendon[1])}));
}

// --- ver.2 data that cannot be converted -------------------------------------------

TEST_P(Faults, Ver2ShapeThatCannotBeConvertedSaysSoOnceAndStaysAsItWas) {
    s.take_file("examples/ver2/ver2.json");
    // The [VASK] part loses its key stream, the line's record is cut short.
    edit_scene("ver2.json", "broken.json", [](vhost::scene& e) {
        e.find("@10")->remove_stream(0x40000003);
        vhost::node* line = e.find("@12");
        auto bytes = *line->stream_bytes(0x40000002);
        bytes.resize(20);
        line->set_stream(0x40000002, *line->stream_owner(0x40000002), bytes);
    });
    s.write_script("redraws.vask", "redraw\nredraw\ndrag @11 0 0 1 3\nsave after.json\n");
    const run_result r = s.run_here("redraws.vask", "broken.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_dialog_items(r.out), "message: " + fill(lang.updated, {"[TARGET] 10"}) + "\nmessage: " +
                         fill(text.not_updated, {"[VASK] 10"}) + "\nmessage: " +
                         fill(lang.updated, {"V.A.S.K.(sphere)"}) +
                         "\nmessage: Error occurred in Refreash_to_new_VASK.\nmessage: " +
                         fill(text.not_updated, {"V.A.S.K.(line)"}) + "\n");

    auto before = s.load("broken.json");
    auto after = s.load("after.json");
    for (const char* shape : {"@10", "@12"}) {
        SCOPED_TRACE(shape);
        EXPECT_EQ(find(*after, shape)->stream_ids(), find(*before, shape)->stream_ids());
        for (int32_t id : find(*before, shape)->stream_ids())
            EXPECT_EQ(stream_of(find(*after, shape), id), stream_of(find(*before, shape), id));
    }
}

// --- "/" in names of choice lists ----------------------------------------------------

TEST_P(Faults, SlashInANameKeepsEveryChoiceInItsPlace) {
    s.run_steps({{"draw.vask", ""},
                 {"muscles.vask", "drawn.json"},
                 {"confirm.vask", "muscles.json"},
                 {"copy-target.vask", "confirmed.json"}});
    // Seat 1's [TARGET] and the muscle on tendons 5 and 6 get a "/" in their names.
    int32_t second_target = 0;
    edit_scene("copied.json", "slashed.json", [&](vhost::scene& e) {
        e.top()->sons()[0]->set_name_utf8("arm/left");
        second_target = e.top()->sons()[1]->handle();
        e.find("@9")->set_name_utf8("biceps/left");
    });
    const struct {
        const char* script;
        size_t item;
        size_t entries;  // label, blank, then one per seat or muscle
        int32_t picked;  // what the second entry after the blank selects
    } cases[] = {{"answer ok 12=2\ninvoke \"[VASK] 4\"\n", 12, 12, second_target},
                 {"answer ok 1=2\ninvoke @6\n", 1, 4, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        s.write_script("pick.vask", c.script);
        in_process host;
        vhost::scene& hs = host.run(s, "slashed.json", "pick.vask");
        ASSERT_EQ(hs.dialogs().size(), 1u);
        std::vector<std::string> entries(1);
        for (char ch : hs.dialogs()[0].items.at(c.item).label) {
            if (ch == '/')
                entries.emplace_back();
            else
                entries.back() += ch;
        }
        ASSERT_EQ(entries.size(), c.entries);
        EXPECT_EQ(entries[2], c.item == 12 ? "arm|left" : "biceps|left");
        EXPECT_EQ(hs.active()->handle(), c.picked);
        EXPECT_EQ(find(hs, "@9")->name_utf8(), "biceps/left");  // the stored names are untouched
    }
}

// --- muscle groups -------------------------------------------------------------------

TEST_P(Faults, MuscleGroupIsADirectSonEvenBesideAnEmptyPart) {
    s.run_steps({{"tendons.vask", ""}, {"group.vask", "tendons.json"}});
    auto sc = s.load("grouped.json");
    vhost::node* part = find(*sc, "[VASK] 4");
    EXPECT_TRUE(find(*sc, "empty")->sons().empty());
    std::vector<vhost::node*> groups;
    for (vhost::node* n : sc->all_nodes())
        if (n->stream_bytes(0x400000f6)) groups.push_back(n);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->parent_node(), part);
    EXPECT_EQ(groups[0]->name_utf8(), "[Muscles] 4");
    EXPECT_EQ(groups[0]->sons().size(), 2u);
}

TEST_P(Faults, MuscleToolFailsOnAVaskPartWithoutItsKey) {
    s.run_steps({{"tendons.vask", ""}});
    edit_scene("tendons.json", "keyless.json", [](vhost::scene& e) { e.find("@4")->remove_stream(0x400000f2); });
    const run_result r = s.run("muscle-on-tendons.vask", "keyless.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_dialog_items(r.out), "message: Error occurred in fix_muscle_vasks.\n");
    EXPECT_EQ(s.load("muscled.json")->all_nodes().size(), s.load("keyless.json")->all_nodes().size());
}

INSTANTIATE_TEST_SUITE_P(Languages, Faults, testing::Values(&english, &japanese), language_name);

#endif  // VASK_HAVE_TOOLKIT
