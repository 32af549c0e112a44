// What a script author sees without reading the source: the items every
// dialog lists, the items a refused answer broke, the host's warnings when
// an action changes nothing, name suggestions, and `vask info --records`.
#ifdef VASK_HAVE_TOOLKIT

#include <algorithm>
#include <cstdio>

#include "host/dialog_items.h"
#include "host/plugin_records.h"
#include "tests/e2e/e2e_fixture.h"
#include "tools/scene_doc.h"
#include "tools/script_words.h"

using namespace vask_e2e;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines that start with one of the prefixes, in order.
std::vector<std::string> only(const std::string& out, std::initializer_list<const char*> prefixes) {
    std::vector<std::string> kept;
    for (const std::string& line : lines_of(out))
        for (const char* p : prefixes)
            if (line.rfind(p, 0) == 0) kept.push_back(line);
    return kept;
}

// A rig with one deformer of every kind: the sphere @3, tendons @5 @6 @7,
// muscles @9 (5, 6) and @10 (6, 7) in "[VASK] 4" (the working cycle's
// draw and muscles steps), and a line @11.
void build_rig(session& s) {
    s.run_steps({{"draw.vask", ""}, {"muscles.vask", "drawn.json"}});
    s.write_script("line.vask", "select @3\ntool line -3 2 0 3 2 0 2\nsave rig.json\n");
    const run_result r = s.run_here("line.vask", "muscles.json");
    ASSERT_EQ(r.status, 0) << r.err;
}

// Opens every dialog the plug-in has, cancelling each: [VASK] part, sphere
// (with its matrix view), line, muscle, tendon.
const char* every_dialog =
    "answer cancel\ninvoke \"[VASK] 4\"\n"
    "answer ok 7=1\nanswer cancel\ninvoke @3\n"
    "answer cancel\ninvoke @11\n"
    "answer cancel\ninvoke @9\n"
    "answer cancel\ninvoke @5\n";

class Authoring : public testing::TestWithParam<const language*> {
protected:
    session s{*GetParam()};
};

}  // namespace

// The host tells the plug-in's dialogs apart by their layout, in either
// language; a layout it does not know would leave refusals unexplained.
TEST_P(Authoring, EveryDialogOfThePlugInIsRecognisedByItsLayout) {
    build_rig(s);
    s.write_script("every.vask", every_dialog);
    in_process host;
    vhost::scene& sc = host.run(s, "rig.json", "every.vask");
    std::vector<vhost::dialog_form> forms;
    for (const vhost::dialog_record& d : sc.dialogs()) forms.push_back(vhost::recognise_dialog(d));
    using f = vhost::dialog_form;
    EXPECT_EQ(forms, (std::vector<f>{f::vask_part, f::sphere, f::matrix, f::line, f::muscle,
                                     f::tendon}));
}

// Each dialog-item line splits by the script's own word rules back into the
// item it describes, also where a label holds quotes.
TEST_P(Authoring, DialogItemLinesListEveryItemInAFormAProgramCanRead) {
    build_rig(s);
    s.write_script("every.vask", every_dialog);
    const run_result r = s.run_here("every.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;

    in_process host;
    vhost::scene& sc = host.run(s, "rig.json", "every.vask");
    std::vector<vhost::dialog_item_info> expected;
    for (const vhost::dialog_record& d : sc.dialogs())
        for (const auto& item : vhost::describe_dialog(d)) expected.push_back(item);

    const std::vector<std::string> items = only(r.out, {"dialog-item: "});
    ASSERT_EQ(items.size(), expected.size());
    EXPECT_EQ(items.size(), size_t{14 + 25 + 12 + 26 + 25 + 19});
    for (size_t k = 0; k < items.size(); ++k) {
        SCOPED_TRACE(items[k]);
        const vhost::dialog_item_info& e = expected[k];
        const std::vector<std::string> w = vask::tool::split_script_line(items[k]);
        ASSERT_GE(w.size(), 4u);
        EXPECT_EQ(w[1], std::to_string(e.index));
        EXPECT_EQ(w[2], e.kind_word);
        EXPECT_EQ(w[3], e.label);
        size_t i = 4;
        if (!e.unit.empty()) {
            ASSERT_GE(w.size(), i + 2);
            EXPECT_EQ(w[i], "unit");
            EXPECT_EQ(w[i + 1], e.unit);
            i += 2;
        }
        if (!e.choices.empty()) {
            ASSERT_GT(w.size(), i + e.choices.size());
            EXPECT_EQ(w[i++], "choices");
            for (size_t c = 0; c < e.choices.size(); ++c)
                EXPECT_EQ(w[i++], std::to_string(c) + "=" + e.choices[c]);
        }
        if (e.has_value) {
            ASSERT_GE(w.size(), i + 2);
            EXPECT_EQ(w[i], "value");
            EXPECT_EQ(w[i + 1], e.before);
            i += 2;
            if (e.after != e.before) {
                ASSERT_EQ(w.size(), i + 2);
                EXPECT_EQ(w[i], "->");
                EXPECT_EQ(w[i + 1], e.after);
                i += 2;
            }
        }
        EXPECT_EQ(w.size(), i);
    }
    // The part block's name action, whose choices hold quotes, and a value
    // the answer changed.
    if (GetParam() == &english) {
        EXPECT_NE(std::find(items.begin(), items.end(),
                            "dialog-item: 9 choice \"Every V.A.S.K.'s name in this [VASK] \" "
                            "choices 0=\" \" 1=\"put \\\"!\\\" inactive mark.\" "
                            "2=\"delete \\\"!\\\" inactive mark.\" value 0"),
                  items.end());
        EXPECT_NE(std::find(items.begin(), items.end(),
                            "dialog-item: 7 check \"Watch current matrix\" value 0 -> 1"),
                  items.end());
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, Authoring, testing::Values(&english, &japanese),
                         language_name);

// The host's limits hold against the plug-in's own: every answer the host
// names is one the plug-in refused (its box), and an accepted answer names
// nothing.
TEST(AuthoringRefusals, RefusedAnswersNameTheItemsThatFailedAndWhy) {
    session s{english};
    build_rig(s);
    s.write_script("refusals.vask",
                   "answer ok 4=99 5=0\ninvoke @3\n"            // sphere: both below their limits
                   "answer ok 4=1e39\ninvoke @3\n"              // beyond a float
                   "answer ok 5=-1\ninvoke @11\n"               // line: min below 0
                   "answer ok 4=1 5=2\ninvoke @11\n"            // line: max below min
                   "answer ok 4=2 5=2\ninvoke @11\n"            // equal: accepted
                   "answer ok 4=-2 5=-1\ninvoke @9\n"           // muscle: both
                   "answer ok 7=1\nanswer ok 8=1e39,0,0\ninvoke @3\n"  // the matrix view
                   "answer ok 4=150 5=0.5\ninvoke @3\n");       // sphere: accepted
    const run_result r = s.run_here("refusals.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string box = "box: Some inputted numbers are invalid. ";
    const std::string float_range = "beyond the range of a 32-bit float";
    EXPECT_EQ(only(r.out, {"dialog: ", "box: ", "dialog-refused: "}),
              (std::vector<std::string>{
                  "dialog: V.A.S.K.sphere info", box,
                  "dialog-refused: item 4 \"Max range\" = 99: below 100; a sphere's Max range is a "
                  "percentage of its radius, 100 or more",
                  "dialog-refused: item 5 \"Strength\" = 0: a sphere's Strength must be above 0",
                  "dialog: V.A.S.K.sphere info", box,
                  "dialog-refused: item 4 \"Max range\" = 1e+39: " + float_range,
                  "dialog: V.A.S.K.line info", box,
                  "dialog-refused: item 5 \"Min range(from [VASK] part local)\" = -1: below 0; "
                  "Min range is 0 or more",
                  "dialog: V.A.S.K.line info", box,
                  "dialog-refused: item 4 \"Max range(from [VASK] part local)\" = 1: below Min "
                  "range (item 5, 2); Max range must be at least Min range",
                  "dialog: V.A.S.K.line info",
                  "dialog: V.A.S.K.muscle info", box,
                  "dialog-refused: item 4 \"Max range(from [VASK] part local)\" = -2: below Min "
                  "range (item 5, -1); Max range must be at least Min range",
                  "dialog-refused: item 5 \"Min range(from [VASK] part local)\" = -1: below 0; "
                  "Min range is 0 or more",
                  "dialog: V.A.S.K.sphere info", "dialog: V.A.S.K. matrix info", box,
                  "dialog-refused: item 8 \"\" = 1e+39,0,0: " + float_range,
                  "dialog: V.A.S.K.sphere info"}));
}

// Every limit docs/dialogs.md gives for a number of a deformer dialog, and
// the float range of every such number, broken just outside: each answer
// must bring the plug-in's refusal box and a `dialog-refused:` line for that
// item, and the host's own limit text (shown beside the item) must say the
// same as the docs. A limit the plug-in checks but the host does not know
// leaves a box unexplained; one the docs give in words this test does not
// read fails it, so a new limit cannot go untried.
TEST(AuthoringRefusals, EveryDocumentedLimitBrokenIsNamed) {
    struct documented {
        const char* heading;
        const char* shape;  // the deformer of build_rig that opens this dialog
        vhost::dialog_form form;
    };
    const documented dialogs[] = {{"## Sphere dialog", "@3", vhost::dialog_form::sphere},
                                  {"## Line dialog", "@11", vhost::dialog_form::line},
                                  {"## Muscle dialog", "@9", vhost::dialog_form::muscle}};
    const std::string docs = vask_tool_test::read_file(VASK_SOURCE_DIR "/docs/dialogs.md");
    ASSERT_FALSE(docs.empty());
    auto cells_of = [](const std::string& row) {
        std::vector<std::string> cells;
        size_t at = 1;
        for (size_t bar; (bar = row.find(" |", at)) != std::string::npos; at = bar + 2) {
            std::string cell = row.substr(at, bar - at);
            cell.erase(0, cell.find_first_not_of(' '));
            cells.push_back(cell);
        }
        return cells;
    };

    struct probe {
        std::string shape, answers, expected;  // expected: the start of the refusal line
        vhost::dialog_form form;
        int32_t index;
        std::string limit;  // as the docs give it; empty for the float range
    };
    std::vector<probe> probes;
    for (const documented& d : dialogs) {
        SCOPED_TRACE(d.heading);
        const size_t at = docs.find(std::string("\n") + d.heading);
        ASSERT_NE(at, std::string::npos);
        std::istringstream table(docs.substr(docs.find("\n|", at) + 1));
        int numbers = 0;
        for (std::string row; std::getline(table, row) && row.rfind("|", 0) == 0;) {
            const std::vector<std::string> c = cells_of(row);
            if (c.size() != 5 || c[1] != "number") continue;
            ++numbers;
            const int32_t index = std::stoi(c[0]);
            const std::string item = std::to_string(index);
            const std::string refused = "dialog-refused: item " + item + " ";
            probes.push_back({d.shape, item + "=1e39", refused, d.form, index, ""});
            std::istringstream clauses(c[4]);
            for (std::string clause; std::getline(clauses, clause, ';');) {
                clause.erase(0, clause.find_first_not_of(' '));
                if (clause.rfind("new ", 0) == 0 || clause.rfind("any number", 0) == 0) continue;
                float n = 0;
                char rest[64] = {};
                int other = 0;
                std::string answers;
                if (std::sscanf(clause.c_str(), "%f or %63s", &n, rest) == 2 && std::string(rest) == "more")
                    answers = item + "=" + vask::tool::float_text(n - 0.5f);
                else if (std::sscanf(clause.c_str(), "above %f", &n) == 1)
                    answers = item + "=" + vask::tool::float_text(n);
                else if (clause.rfind("at least ", 0) == 0 &&
                         std::sscanf(clause.c_str() + clause.find("(item "), "(item %d)", &other) == 1)
                    answers = std::to_string(other) + "=1 " + item + "=0.5";
                else
                    ADD_FAILURE() << "a limit this test cannot try: " << clause;
                if (!answers.empty()) probes.push_back({d.shape, answers, refused, d.form, index, clause});
            }
        }
        EXPECT_GT(numbers, 1);
    }

    session s{english};
    build_rig(s);
    std::string script;
    for (const probe& p : probes) script += "answer ok " + p.answers + "\ninvoke " + p.shape + "\n";
    s.write_script("limits.vask", script);
    const run_result r = s.run_here("limits.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;

    // What each dialog showed, one run of lines a dialog.
    std::vector<std::vector<std::string>> shown;
    for (const std::string& line : only(r.out, {"dialog: ", "box: ", "dialog-refused: "})) {
        if (line.rfind("dialog: ", 0) == 0) shown.emplace_back();
        else if (!shown.empty()) shown.back().push_back(line);
    }
    ASSERT_EQ(shown.size(), probes.size()) << r.out;
    in_process host;
    vhost::scene& sc = host.run(s, "rig.json", "limits.vask");
    ASSERT_EQ(sc.dialogs().size(), probes.size());
    for (size_t i = 0; i < probes.size(); ++i) {
        const probe& p = probes[i];
        SCOPED_TRACE("answer ok " + p.answers + " to " + vhost::dialog_form_name(p.form));
        ASSERT_FALSE(shown[i].empty()) << "accepted";
        EXPECT_EQ(shown[i][0], "box: Some inputted numbers are invalid. ");
        EXPECT_TRUE(std::any_of(shown[i].begin(), shown[i].end(),
                                [&](const std::string& l) { return l.rfind(p.expected, 0) == 0; }))
            << "no line starting " << p.expected;
        ASSERT_EQ(vhost::recognise_dialog(sc.dialogs()[i]), p.form);
        const std::string host_limit =
            vhost::describe_dialog(sc.dialogs()[i])[static_cast<size_t>(p.index)].limits;
        if (!p.limit.empty()) {
            EXPECT_EQ(host_limit.rfind(p.limit, 0), 0u) << host_limit;
        }
    }
}

// A box that is not a refusal (a muscle whose tendons cannot give it a
// frame) names no item.
TEST(AuthoringRefusals, OtherBoxesWhileADialogIsOpenNameNothing) {
    session s{english};
    build_rig(s);
    // Both tendons of the muscle on one spot: it cannot be fixed.
    s.write_script("same.vask", "transform @6 1 0 0 0 0 1 0 0 0 0 1 0 -2 0 0 1\n"
                                "answer ok 1=1\ninvoke @9\n");
    const run_result r = s.run_here("same.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto shown = only(r.out, {"box: ", "dialog-refused: "});
    ASSERT_FALSE(shown.empty()) << r.out;
    EXPECT_NE(shown[0].find("same coodinates"), std::string::npos) << shown[0];
    EXPECT_TRUE(only(r.out, {"dialog-refused: "}).empty()) << r.out;
}

// Each silent no-op of the plug-in gets one warning line of the host; the
// same actions that do something get none.
TEST(AuthoringWarnings, ActionsThatChangeNothingSaySo) {
    session s{english};
    build_rig(s);
    s.write_script("quiet.vask",
                   "select @3\ntool muscle\n"                    // a sphere is no tendon
                   "select @5\ntool muscle\n"                    // one tendon
                   "select skin\ntool tendon 9 9 0 9 10 0 2\n"   // @12 in a new "[VASK] 13"
                   "select @7 @12\ntool muscle\n"                // two [VASK] parts
                   "select @6 @7\ntool muscle\n"                 // made: no warning
                   "invoke skin\n"                               // no plug-in data
                   "add part loose\nselect loose\ndelete loose\ninvoke\n"  // nothing active
                   "answer cancel\ninvoke @3\n");                // a dialog: no warning
    const run_result r = s.run_here("quiet.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rule =
        "; a muscle is made between two tendons of one [VASK] part, selected in order";
    EXPECT_EQ(only(r.out, {"warning: "}),
              (std::vector<std::string>{
                  "warning: tool muscle made nothing: no tendon is selected" + rule,
                  "warning: tool muscle made nothing: only one tendon (\"V.A.S.K.(tendon) 5\") is "
                  "selected" + rule,
                  "warning: tool muscle made nothing: no two neighbouring selected tendons lie in "
                  "the same [VASK] part" + rule,
                  "warning: invoke \"skin\": nothing opened: \"skin\" carries no plug-in data and "
                  "lies in no [VASK] part",
                  "warning: invoke: nothing opened: no shape is active; select one first, or name "
                  "it (invoke SHAPE)"}));
}

// Answers and replies that no dialog or box took are named at the end of the
// script, not dropped in silence; used ones leave nothing to say.
TEST(AuthoringWarnings, AnswersNoDialogTookAreNamedAtTheEnd) {
    session s{english};
    s.write_script("unused.vask", "add grid skin 2 2 1\nanswer ok 1=1\nanswer cancel\nreply yes\n");
    run_result r = s.run_here("unused.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(only(r.out, {"warning: "}),
              (std::vector<std::string>{"warning: 2 answers were left unused: no dialog opened for them",
                                        "warning: 1 reply was left unused: no yes/no box opened for it"}));
    build_rig(s);
    s.write_script("used.vask", "answer cancel\ninvoke @3\n");
    r = s.run_here("used.vask", "rig.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(only(r.out, {"warning: "}).empty()) << r.out;
}

TEST(AuthoringWarnings, JointsThatDeformNothingSayWhy) {
    session s{english};
    s.run_steps({{"draw.vask", ""}});
    s.write_script(
        "joints.vask",
        "add joint bend rotation 0 in \"[VASK] 4\"\n"    // @5
        "joint bend 5\n"                                  // holds no deformer
        "select bend\ntool sphere 2 0 0 0.5\n"            // @6 inside the joint
        "joint bend 10\n"                                 // fresh
        "answer ok 11=0\ninvoke \"[VASK] 4\"\n"
        "joint bend 20\n"                                 // confirmed, not Active
        "answer ok 0=1\ninvoke \"[VASK] 4\"\n"
        "joint bend 30\n"                                 // no [TARGET]
        "answer ok 7=2 11=1\ninvoke \"[VASK] 4\"\n"
        "joint bend 40\n"                                 // every basis removed
        "joint \"[TARGET] 4\" -1\njoint bend 45\n"         // its [TARGET] switched off
        "joint \"[TARGET] 4\" 1\n"
        "answer ok 7=1\ninvoke \"[VASK] 4\"\n"
        "joint bend 50\n"                                 // deforms: no warning
        "add joint outer rotation 0\nselect outer\ntool sphere 9 9 0 1\n"
        "joint outer 10\n");                              // its [VASK] part lies inside it
    const run_result r = s.run_here("joints.vask", "drawn.json");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "warning: joint \"bend\": nothing deforms: ";
    const std::string then = ", then invoke \"[VASK] 4\")";
    EXPECT_EQ(only(r.out, {"warning: "}),
              (std::vector<std::string>{
                  head + "it holds no deformer or tendon of \"[VASK] 4\" (draw the deformers that "
                         "should follow it inside it)",
                  head + "\"[VASK] 4\" has not been confirmed yet: its dialog was never answered "
                         "OK, and it is not Active (answer ok 0=1" + then,
                  head + "\"[VASK] 4\" is not Active (answer ok 0=1" + then,
                  head + "\"[VASK] 4\" has no [TARGET] (link its sister: answer ok 11=1" + then,
                  head + "\"[VASK] 4\" has no fixed deformer that is not marked \"!\" (fix them "
                         "all: answer ok 7=1" + then,
                  head + "every [TARGET] of \"[VASK] 4\" is switched off (its joint value is below 0)",
                  "warning: joint \"outer\": nothing deforms: the deformers inside it lie in no "
                  "[VASK] part above it (the plug-in looks for the [VASK] part from the joint "
                  "upwards)"}));
}

// Tendons alone deform nothing: the warning names that, rather than asking
// to fix deformers that fixing would not give; once a muscle hangs between
// the tendons, the usual advice follows until it is fixed.
TEST(AuthoringWarnings, TendonsWithoutAMuscleAreNamedAsTheCause) {
    session s{english};
    s.write_script("tendons.vask",
                   "add grid skin 4 4 4\nselect skin\n"
                   "tool tendon 0 0 0 0 0.5 0 2\n"                       // @3 in "[VASK] 4"
                   "add joint bend rotation 0 in \"[VASK] 4\"\n"
                   "select bend\ntool tendon 1 0 0 1 0.5 0 2\n"          // inside the joint
                   "answer ok 0=1\ninvoke \"[VASK] 4\"\n"
                   "joint bend 10\n"
                   "answer ok 7=1\ninvoke \"[VASK] 4\"\n"               // fixing changes nothing
                   "joint bend 20\n"
                   "select \"V.A.S.K.(tendon) 3\" \"V.A.S.K.(tendon) 6\"\ntool muscle\n"
                   "joint bend 30\n"                                     // the muscle is not fixed yet
                   "answer ok 7=1\ninvoke \"[VASK] 4\"\n"
                   "joint bend 40\n");                                   // deforms: no warning
    const run_result r = s.run_here("tendons.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string no_muscle = "warning: joint \"bend\": nothing deforms: \"[VASK] 4\" has tendons but no muscle "
                                  "between them (select two neighbouring tendons in order, then tool muscle)";
    EXPECT_EQ(only(r.out, {"warning: "}),
              (std::vector<std::string>{no_muscle, no_muscle,
                                        "warning: joint \"bend\": nothing deforms: \"[VASK] 4\" has no fixed deformer "
                                        "that is not marked \"!\" (fix them all: answer ok 7=1, then invoke \"[VASK] 4\")"}))
        << r.out;
}

TEST(AuthoringNames, AnUnknownShapeNameSuggestsTheNearestNames) {
    session s{english};
    build_rig(s);
    struct sample {
        const char* line;
        const char* says;
    } samples[] = {
        {"select \"[VASK] 9\"", "no shape is named \"[VASK] 9\"; did you mean \"[VASK] 4\"?"},
        {"invoke \"/[VASK] 4/v.a.s.k.(sphere\"",
         "the path \"/[VASK] 4/v.a.s.k.(sphere\" leads nowhere: no \"v.a.s.k.(sphere\" in "
         "\"[VASK] 4\"; did you mean \"V.A.S.K.(sphere)\"?"},
        {"select tendon", "no shape is named \"tendon\"; did you mean \"V.A.S.K.(tendon) 5\", "
                          "\"V.A.S.K.(tendon) 6\" or \"V.A.S.K.(tendon) 7\"?"},
        {"select elbow", "no shape is named \"elbow\""},  // nothing near: no guess
    };
    for (const sample& c : samples) {
        SCOPED_TRACE(c.line);
        s.write_script("name.vask", std::string(c.line) + "\n");
        const run_result r = s.run_here("name.vask", "rig.json");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("name.vask:2: ") + c.says + "\n");
    }
}

// `vask info --records` decodes what the plug-in wrote, with the host's own
// reader of the documented layouts.
TEST(AuthoringRecords, InfoRecordsDecodesWhatThePlugInStored) {
    session s{english};
    s.run_steps({{"draw.vask", ""}, {"muscles.vask", "drawn.json"}});
    s.write_script("fix.vask", "answer ok 0=1\ninvoke \"[VASK] 4\"\n"
                               "answer ok 4=1.5 5=0.25 7=0.5\ninvoke @9\nsave fixed.json\n");
    ASSERT_EQ(s.run_here("fix.vask", "muscles.json").status, 0);

    const int raw = std::system(("'" VASK_BIN_DIR "/vask' info --records '" + s.path("fixed.json") +
                                 "' > '" + s.path("info.out") + "'")
                                    .c_str());
    ASSERT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0);
    const std::vector<std::string> out = lines_of(vask_tool_test::read_file(s.path("info.out")));
    auto has = [&](const std::string& line) {
        return std::find(out.begin(), out.end(), line) != out.end();
    };
    EXPECT_TRUE(has("  @4 part kind 0 \"[VASK] 4\" 0x400000f1:49 0x400000f2:4"));
    EXPECT_TRUE(has("      [VASK] part record (49 bytes): flags 0x00000005: active, morph on mouse "
                    "dragging"));
    EXPECT_TRUE(has("        [TARGET] seats: 1 = 11 -> \"[TARGET] 4\" (@11); 9 empty"));
    EXPECT_TRUE(has("        turbo area 100; handle level 5 (stored 1)"));
    EXPECT_TRUE(has("        deformer record (113 bytes): sphere; flags 0x03002003: active, show "
                    "wireframe; version 3"));
    EXPECT_TRUE(has("          fall-off 4; max range 1 (100 % of the radius); min range -1; "
                    "strength 1 (100 %); scale strength with volume off"));
    EXPECT_TRUE(has("          basis matrix: rows (1.5, 0, 0) (0, 1.5, 0) (0, 0, 1.5) (0, 0, 0)"));
    EXPECT_TRUE(has("            fall-off 4; max range 1.5, min range 0.25 (scene units of the [VASK] "
                    "part); strength 1 (100 %); center bulge 0.5"));
    EXPECT_TRUE(has("            tendon 1: key 5 -> \"V.A.S.K.(tendon) 5\" (@5); tendon 2: key 6 -> "
                    "\"V.A.S.K.(tendon) 6\" (@6); basis scale ratio 1"));
    EXPECT_TRUE(has("        muscle group of [VASK] part key: 4 -> \"[VASK] 4\" (@4)"));
    EXPECT_TRUE(has("      [VASK] part key: 4 -> \"[VASK] 4\" (@4)"));

    // The muscle's interleaved matrices read back as a frame and its inverse,
    // and its tendons' matrices where the tendons are.
    auto sc = s.load("fixed.json");
    const auto muscle = vhost::records::read_deformer_record(stream_of(find(*sc, "@9"), 0x400000f0));
    ASSERT_TRUE(muscle);
    EXPECT_TRUE(muscle->active);
    const mat4 product = vask::mat4_mul(muscle->muscle_basis, muscle->muscle_basis_inverse);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(product[i], vask::identity_matrix[i], 1e-5f) << "element " << i;
    EXPECT_EQ(muscle->muscle_basis.row(3).x, -2.0f);  // from the first tendon, along x
    EXPECT_EQ(muscle->muscle_basis.row(2).x, 2.0f);
    EXPECT_EQ(muscle->tendon1_current.row(3).x, -2.0f);
    EXPECT_EQ(muscle->tendon2_current.row(3).x, 0.0f);
    EXPECT_EQ(muscle->tendon1_key, 5);
    EXPECT_EQ(muscle->tendon2_key, 6);
    EXPECT_EQ(muscle->center_bulge, 0.5f);
}

#endif  // VASK_HAVE_TOOLKIT
