#include <gtest/gtest.h>

#include <sstream>

#include "host/host.h"
#include "tests/tools/script_host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;
using vask_tool_test::script_host;

namespace {

void expect_matrix(const mat4& got, const mat4& want) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "element " << i;
}

}  // namespace

TEST(Script, ShapesAreNamedByPathHandleAndQuotedName) {
    script_host h;
    h.run(R"script(add part "[VASK] 5"
add part "V.A.S.K.(sphere)" in "[VASK] 5"
add part "V.A.S.K.(sphere)"          # same name at the top: bare name now ambiguous
add grid "skin \"A\"" 1 1 1 in @2
select "/[VASK] 5/V.A.S.K.(sphere)" @4 "skin \"A\""
)script");
    const auto sel = h.scene().selection();
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_EQ(sel[0]->handle(), 3);
    EXPECT_EQ(sel[0]->parent_node()->name_utf8(), "[VASK] 5");
    EXPECT_EQ(sel[1]->handle(), 4);
    EXPECT_EQ(sel[2]->name_utf8(), "skin \"A\"");
    EXPECT_EQ(h.scene().active(), sel[2]);  // the last one selected

    EXPECT_NE(h.failure("select \"V.A.S.K.(sphere)\"").find("test.vask:1:"), std::string::npos);
}

TEST(Script, BadLinesStopTheScriptNamingFileAndLine) {
    struct bad {
        const char* line;
        const char* fragment;
    };
    const bad cases[] = {
        {"frobnicate", "unknown command \"frobnicate\""},
        {"add part \"open", "unterminated quote"},
        {"add sphere s 0 0 zero 1", "\"zero\" is not a number"},
        {"add sphere s 0 0 nan 1", "\"nan\" is not a number"},
        {"add sphere s 0 0 1e39 1", "\"1e39\" is not a number"},
        {"add sphere s 0 0 0", "usage: add sphere"},
        {"add grid g 0 2 1", "out of range"},
        {"translate nobody 1 0 0", "nobody"},
        {"translate @99 1 0 0", "@99"},
        {"translate 1 0 0", "usage: translate SHAPE..."},
        {"translate ball @2 1 0 0", "\"@2\" is named twice"},
        {"drag ball 1 0 0 hold", "usage: drag SHAPE..."},
        {"add part p in ball", "\"ball\" is not a part"},
        {"joint ball 3", "\"ball\" is not a joint part"},
        {"export-obj ball out.obj", "\"ball\" is not a polygon mesh"},
        {"delete @1", "top part"},
        {"set language fr", "usage: set language"},
        {"rotate ball W 10", "usage: rotate"},
        {"answer ok 0", "\"0\" is not INDEX=VALUE"},
        {"reply maybe", "usage: reply"},
        {"drag ball 1 0 0 0", "out of range"},
        {"load missing.json", "missing.json"},
        {"add mesh m missing.obj", "missing.obj"},
        // The orientation of the drawing tools is one of three views.
        {"tool line 0 0 0 1 0 0 7", "usage: tool line X1 Y1 Z1 X2 Y2 Z2 0|1|2 (the orientation \"7\" is not 0, 1 or 2)"},
        {"tool line 0 0 0 1 0 0 -1", "usage: tool line"},
        {"tool tendon 0 0 0 1 0 0 5", "usage: tool tendon X1 Y1 Z1 X2 Y2 Z2 0|1|2"},
        {"tool tendon 0 0 0 1 0 0 x", "usage: tool tendon"},
        // Sizes beyond what a generated mesh may hold name the limit.
        {"add grid g 4096 4096 1", "a grid of 4096 x 4096 quads has 16785409 vertices; a grid holds at most 10000000"},
        {"add tube t 1 1 4096 4096", "a tube holds at most 10000000"},
        {"picture p.png --no-range", "unknown option \"--no-range\"; usage: picture"},
        {"picture p.png front title extra", "usage: picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        script_host h;
        const std::string what = h.failure(std::string("add sphere ball 0 0 0 1\n\n") + c.line + "\nadd part after\n");
        EXPECT_EQ(what.rfind("test.vask:3: ", 0), 0u) << what;
        EXPECT_NE(what.find(c.fragment), std::string::npos) << what;
        EXPECT_THROW(h.scene().find("after"), std::exception);  // nothing ran past the failure
    }
}

// However long the offending word, a message quotes its first 80 bytes or
// so and marks the cut, whether the script runner, the host or a check on
// file names writes it.
TEST(Script, MessagesQuoteAtMostAboutEightyCharactersOfAToken) {
    const std::string huge(1'000'000, 'x');
    const std::string cases[] = {
        huge,                             // unknown command
        "add sphere s 0 0 " + huge + " 1",  // not a number
        "select " + huge,                 // no such shape (the host)
        "select @1" + huge,               // not a handle (the host)
        "select /" + huge,                // a path that leads nowhere (the host)
        "answer ok 0=" + huge,            // not a value (the host)
        "load " + huge,                   // a file name no system can open
        "picture p.png " + huge,          // unknown view
        "add joint j " + huge + " 1",     // unknown joint kind
    };
    for (const std::string& line : cases) {
        SCOPED_TRACE(line.substr(0, 30));
        script_host h;
        const std::string what = h.failure(line + "\n");
        EXPECT_EQ(what.rfind("test.vask:1: ", 0), 0u) << what.substr(0, 200);
        EXPECT_LT(what.size(), 300u) << what.substr(0, 400);
        EXPECT_NE(what.find(std::string(70, 'x') + "\u2026\""), std::string::npos) << what.substr(0, 400);
    }
    // A multi-byte character is not cut in the middle.
    std::string accents;
    for (int i = 0; i < 60; ++i) accents += "\u00e9";  // 2 bytes each
    const std::string quoted = vhost::quoted(accents);
    EXPECT_EQ(quoted, "\"" + accents.substr(0, 80) + "\u2026\"");
    EXPECT_EQ(vhost::quoted(std::string(80, 'a')), "\"" + std::string(80, 'a') + "\"");
}

// An answer that does not fit its dialog is refused by the host; the plug-in
// takes that as a failed call and carries on, but the script stops at the
// line that opened the dialog, naming the answer's line too.
TEST(Script, AnAnswerTheDialogRefusesStopsTheScript) {
    script_host h;
    const std::string what = h.failure("add grid skin 4 4 10\n"
                                       "select skin\n"
                                       "tool sphere -3 0 0 1\n"
                                       "select \"[VASK] 4\"\n"
                                       "answer ok 0=1 99=1\n"
                                       "invoke\n"
                                       "add part after\n");
    EXPECT_EQ(what.rfind("test.vask:6: answer for item 99 of dialog ", 0), 0u) << what;
    EXPECT_NE(what.find("the dialog has "), std::string::npos) << what;
    EXPECT_NE(what.find("(the answer of test.vask:5)"), std::string::npos) << what;
    EXPECT_NE(h.out.str().find("host-error: answer for item 99"), std::string::npos) << h.out.str();
    EXPECT_THROW(h.scene().find("after"), std::exception);
    // The refusal was taken: the next script runs.
    EXPECT_NO_THROW(h.run("add part next\n"));

    // A value of the wrong kind is refused the same way.
    script_host k;
    const std::string kind = k.failure("add grid skin 4 4 10\nselect skin\ntool sphere -3 0 0 1\n"
                                       "select \"[VASK] 4\"\nanswer ok 0=2\ninvoke\n");
    EXPECT_EQ(kind.rfind("test.vask:6: ", 0), 0u) << kind;
    EXPECT_NE(kind.find("a check box takes 0 or 1"), std::string::npos) << kind;
}

TEST(Script, TranslateRotateAndScaleComposeInTheParentsFrame) {
    script_host h;
    h.run("add part p\n"
          "translate p 1 2 3\n"
          "rotate p Z 90\n"
          "scale p 2 1 1\n"
          "translate p 1 0 0\n");
    // Row vectors, p x T x M: each step acts in the parent's frame. The turn
    // and the stretch along the parent's x keep the origin at (1, 2, 3); the
    // last move adds (1, 0, 0) to it.
    const mat4 want = mat4_from_values(0, 1, 0, 0, -2, 0, 0, 0, 0, 0, 1, 0, 2, 2, 3, 1);
    expect_matrix(h.scene().find("p")->transformation_matrix(), want);

    h.run("transform p 1 0 0 0  0 1 0 0  0 0 1 0  5 6 7 1");
    EXPECT_EQ(h.scene().find("p")->transformation_matrix(), mat4_translation({5, 6, 7}));
}

TEST(Script, MovingAShapeOtherThanAPartMovesItsGeometry) {
    script_host h;
    h.run("add grid g 1 1 2\ntranslate g 0 0 5\nrotate g Z 90\n");
    const auto& v = h.scene().find("g")->vertices();
    // (-1, -1, 0) moved up by 5, then turned about the origin of its frame.
    EXPECT_NEAR(v[0].x, 1.0f, 1e-6f);
    EXPECT_NEAR(v[0].y, -1.0f, 1e-6f);
    EXPECT_NEAR(v[0].z, 5.0f, 1e-6f);
}

TEST(Script, APlacementThatWouldNotBeFiniteIsRefusedAndTheShapeKept) {
    script_host h;
    h.run("add part p\nadd grid g 1 1 2\n");
    EXPECT_NE(h.failure("scale p 1e30 1 1\nscale p 1e30 1 1\n").find("test.vask:2:"), std::string::npos);
    EXPECT_EQ(h.scene().find("p")->transformation_matrix()[0], 1e30f);
    EXPECT_NE(h.failure("scale g 1e30 1 1\nscale g 1e30 1 1\n").find("not be finite"), std::string::npos);
    EXPECT_EQ(h.scene().find("g")->vertices()[1].x, 1e30f);
    // Several shapes move all or none: the part's refusal keeps the grid too.
    EXPECT_NE(h.failure("scale g p 1e9 1 1\n").find("\"p\""), std::string::npos);
    EXPECT_EQ(h.scene().find("g")->vertices()[1].x, 1e30f);
}

TEST(Script, MovesAndDragsOfSeveralShapesRaiseOneNotificationListingThemAll) {
    script_host h;
    h.scene().set_trace(true);
    h.run("add part p\nadd part q in p\nadd grid g 1 1 2\n");
    h.out.str("");
    // Each shape moves in its own parent's frame: q also rides on p.
    h.run("translate p q g 1 0 0\n"
          "rotate p q Z 90\n"
          "scale q g 2 2 2\n"
          "drag p g 0 0 3 3\n"
          "drag q 0 0 1 2 hold\n"
          "transform q 1 0 0 0  0 1 0 0  0 0 1 0  0 0 5 1\n");
    const mat4 turned = mat4_from_values(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 1);
    expect_matrix(h.scene().find("p")->transformation_matrix(),
                  mat4_mul(turned, mat4_translation({0, 0, 3})));
    expect_matrix(h.scene().find("q")->transformation_matrix(), mat4_translation({0, 0, 5}));
    const vec3 v = h.scene().find("g")->vertices()[0];  // (-1, -1, 0) moved, doubled, lifted
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, -2.0f, 1e-6f);
    EXPECT_NEAR(v.z, 3.0f, 1e-6f);
    EXPECT_EQ(h.out.str(),
              "trace: shapes_moved @2 @3 @4\n"
              "trace: shapes_moved @2 @3\n"
              "trace: shapes_moved @3 @4\n"
              "trace: redraw\ntrace: redraw\ntrace: redraw\n"
              "trace: shapes_moved @2 @4\n"
              "trace: redraw\ntrace: redraw\n"
              "trace: shapes_moved_2 @3\n");
}

TEST(Script, TheActiveShapeIsAnnouncedOnceAfterEachCommandThatChangesIt) {
    script_host h;
    h.scene().set_trace(true);
    h.run("add part p\n"         // a new shape is the active one
          "select p\n"           // already active: nothing
          "add grid g 1 1 1 in p\n"
          "select p g\n"         // g stays active
          "copy p\n"             // the copy becomes active after the notification
          "delete @4\n"          // the active copy goes: nothing is active
          "select g\n");
    EXPECT_EQ(h.out.str(),
              "trace: active_shape_notice @2\n"
              "trace: active_shape_notice @3\n"
              "trace: shapes_copied @4\n"
              "trace: active_shape_notice @4\n"
              "trace: active_shape_notice (none)\n"
              "trace: active_shape_notice @3\n");
}

TEST(Script, DragMovesInEqualStepsWithARedrawEach) {
    script_host h;
    h.run("add part p\ndrag p 3 0 -6 3\n");
    expect_matrix(h.scene().find("p")->transformation_matrix(), mat4_translation({3, 0, -6}));
    h.run("drag p 1 0 0 4 hold\n");
    expect_matrix(h.scene().find("p")->transformation_matrix(), mat4_translation({4, 0, -6}));
}

TEST(Script, JointValuesAreSetIncludingFourNumberJoints) {
    script_host h;
    h.run("add joint knee slider 0.5 0\nadd joint wrist four 0\njoint knee 2.5\njoint wrist 1 2 3 4\n");
    EXPECT_EQ(h.scene().find("knee")->data().joint_current, 2.5f);
    EXPECT_EQ(h.scene().find("wrist")->data().joint4_current[3], 4.0f);
    EXPECT_NE(h.failure("joint knee 1 2 3 4").find("usage: joint"), std::string::npos);
}

TEST(Script, AnswersAndRepliesAreQueuedForTheHost) {
    script_host h;
    h.run("answer ok 0=1 2=0.5 4=1,2,3\nanswer cancel\nreply yes\n");
    EXPECT_EQ(h.scene().pending_dialog_answers(), 2u);
    EXPECT_EQ(h.scene().pending_replies(), 1u);
    EXPECT_NE(h.failure("answer ok 1=abc").find("test.vask:1:"), std::string::npos);
}

TEST(Script, LoadAndSaveUseTheScriptsFolderAndAFailedLoadKeepsTheScene) {
    script_host h;
    h.run("add part keep\nsave kept.json\n");
    const std::string saved = read_file(h.dir / "kept.json");
    ASSERT_FALSE(saved.empty());

    h.dir.write("bad.json", R"({"format": "vask-scene", "version": 1, "root": {"handle": 1, "type": "part",
        "sons": [{"handle": 2, "type": "part"}, {"handle": 2, "type": "part"}]}})");
    const std::string what = h.failure("add part more\nload bad.json\n");
    EXPECT_NE(what.find("test.vask:2: "), std::string::npos) << what;
    EXPECT_NE(what.find("/root/sons/1/handle"), std::string::npos) << what;
    EXPECT_NO_THROW(h.scene().find("keep"));
    EXPECT_NO_THROW(h.scene().find("more"));

    h.run("load kept.json\n");
    EXPECT_THROW(h.scene().find("more"), std::exception);
    // Host output still reaches the runner after the scene was replaced.
    h.scene().print_message("after load");
    EXPECT_NE(h.out.str().find("message: after load\n"), std::string::npos);
}

TEST(Script, MeshesComeFromObjFilesAndGoBackOut) {
    script_host h;
    h.dir.write("in.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n");
    h.run("add mesh quad in.obj\ntranslate quad 0 0 2\nexport-obj quad out.obj\n");
    EXPECT_EQ(h.notes.str(), "");
    EXPECT_EQ(read_file(h.dir / "out.obj"),
              "# quad\nv 0 0 2\nv 1 0 2\nv 1 1 2\nv 0 1 2\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n");
}

// --scale and --fit bring a mesh to a size and the factor stays with it
// (through a saved scene), so --original-size writes the file's size back;
// an unscaled mesh saves as it always did.
TEST(Script, AMeshScaledOnImportIsWrittenBackAtItsOwnSize) {
    script_host h;
    h.dir.write("in.obj", "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n");
    h.run("add mesh a in.obj --scale 3\nadd mesh b in.obj --fit 10\nadd mesh c in.obj\nsave s.json\nload s.json\n"
          "export-obj a a.obj\nexport-obj a a-file.obj --original-size\nexport-obj b b.obj\n"
          "export-obj --original-size b b-file.obj\nexport-obj c c-file.obj --original-size\n");
    const std::string file = "v 0 0 0\nv 2 0 0\nv 2 1 0\nv 0 1 0\nf 1 2 3 4\n";
    EXPECT_EQ(read_file(h.dir / "a.obj"), "# a\nv 0 0 0\nv 6 0 0\nv 6 3 0\nv 0 3 0\nf 1 2 3 4\n");
    EXPECT_EQ(read_file(h.dir / "b.obj"), "# b\nv 0 0 0\nv 10 0 0\nv 10 5 0\nv 0 5 0\nf 1 2 3 4\n");
    for (const char* name : {"a", "b", "c"})
        EXPECT_EQ(read_file(h.dir / (std::string(name) + "-file.obj")), std::string("# ") + name + "\n" + file) << name;
    const std::string saved = read_file(h.dir / "s.json");
    EXPECT_NE(saved.find("\"import_scale\": 3"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"import_scale\": 5"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("import_scale", saved.find("\"name\": \"c\"")), std::string::npos) << saved;

    h.dir.write("point.obj", "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\n");
    const struct {
        const char* line;
        const char* says;
    } refused[] = {
        {"add mesh x in.obj --scale 0", "--scale \"0\": the factor is a number above 0"},
        {"add mesh x in.obj --fit -1", "--fit \"-1\": the length is a number above 0"},
        {"add mesh x in.obj --scale 2 --fit 3", "--scale and --fit cannot go together"},
        {"add mesh x in.obj --scale", "usage: add mesh NAME OBJFILE [--scale S | --fit L]"},
        {"add mesh x in.obj --scale 3e38", "the scaled mesh would not be finite"},
        {"add mesh x point.obj --fit 1", "the mesh has no extent to fit"},
    };
    for (const auto& r : refused) {
        const std::string what = h.failure(r.line);
        EXPECT_NE(what.find(r.says), std::string::npos) << r.line << ": " << what;
    }
    EXPECT_THROW(h.scene().find("x"), std::exception);  // nothing half-made
}

// `picture --around` fits the view to a point's cube or a shape's box: the
// same view either way for a sphere of radius 1 and its cube of half-side 1.
TEST(Script, PicturesZoomAroundAPointOrAShape) {
    script_host h;
    h.run("add grid g 4 4 8\nadd sphere ball 2 2 0 1\n"
          "picture shape.svg --around ball --no-wireframes\npicture point.svg front --around 2 2 0 1 --no-wireframes\n"
          "picture whole.svg --no-wireframes\n");
    EXPECT_EQ(read_file(h.dir / "shape.svg"), read_file(h.dir / "point.svg"));
    EXPECT_NE(read_file(h.dir / "shape.svg"), read_file(h.dir / "whole.svg"));
    const struct {
        const char* line;
        const char* says;
    } refused[] = {
        {"picture p.svg --around nobody", "nobody"},
        {"picture p.svg --around 1 2 3", "usage: picture"},
        {"picture p.svg --around 1 2 3 0", "--around: the radius \"0\" is not above 0"},
        {"add part empty\npicture p.svg --around empty", "--around: \"empty\" has nothing to frame"},
    };
    for (const auto& r : refused) {
        const std::string what = h.failure(r.line);
        EXPECT_NE(what.find(r.says), std::string::npos) << r.line << ": " << what;
    }
}

TEST(Script, SweptLinesAndDisksTakeExtrusionAndRevolution) {
    script_host h;
    h.run("add line l closed 0 0 0  1 0 0  1 1 0 extrude 0 0 2\n"
          "add disk d 0 0 1 0.5 revolve 1 0 0 0 0 3\n"
          "add surface s\nadd line rib 0 0 0 1 0 0 in s\n"
          "add light lamp 1 2 3\n");
    const auto& l = h.scene().find("l")->data();
    EXPECT_EQ(l.points.size(), 3u);
    EXPECT_TRUE(l.closed);
    EXPECT_TRUE(vec3_equal(l.extrusion, {0, 0, 2}));
    const auto& d = h.scene().find("d")->data();
    EXPECT_TRUE(d.revolved);
    EXPECT_TRUE(vec3_equal(d.revolution_axis.row(3), {1, 0, 0}));
    EXPECT_TRUE(vec3_equal(d.revolution_axis.row(2), {0, 0, 1}));  // unit direction
    EXPECT_EQ(h.scene().find("rib")->parent_node()->name_utf8(), "s");
    EXPECT_NE(h.failure("add line bad 0 0 0").find("usage: add line"), std::string::npos);
    EXPECT_NE(h.failure("add disk e 0 0 0 1 revolve 0 0 0 0 0 0").find("no direction"), std::string::npos);
}

TEST(Script, DrawingDumpListsCallsInOrder) {
    vhost::draw_call line;
    line.shape = 7;
    line.call = "polyline";
    line.points = {{0, 0, 0}, {0.5f, -1, 2}};
    line.closed = true;
    vhost::draw_call ball;
    ball.shape = 9;
    ball.call = "sphere";
    ball.matrix = identity_matrix;
    EXPECT_EQ(drawing_json({line, ball}),
              "[\n"
              "  {\"shape\": 7, \"call\": \"polyline\", \"points\": [[0, 0, 0], [0.5, -1, 2]], \"closed\": 1},\n"
              "  {\"shape\": 9, \"call\": \"sphere\", \"matrix\": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]}\n"
              "]\n");
    EXPECT_EQ(drawing_json({}), "[]\n");
}

// The host's depth limit reaches the script as its error line; what the
// script built up to the limit saves and loads again.
TEST(Script, AddingAPartBelowTheDeepestLevelIsRefused) {
    script_host h;
    std::string text = "add part p1\n";
    for (int level = 2; level <= vhost::max_depth; ++level)
        text += "add part p" + std::to_string(level) + " in p" + std::to_string(level - 1) + "\n";
    text += "copy p1\nsave deep.json\nload deep.json\n";
    h.run(text);
    const std::string error = h.failure("add part below in @" + std::to_string(h.scene().next_handle() - 1) + "\n");
    EXPECT_NE(error.find("test.vask:1: parts nested too deeply"), std::string::npos) << error;
}
