// The notifications a user's actions raise, seen through `vask --verbose run`:
// the active shape's notice and the [TARGET] refresh it starts, several shapes
// moved in one notification and one pass, and the numeric entry's second
// moved-shapes notification.
#ifdef VASK_HAVE_TOOLKIT

#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

using namespace vask_e2e;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// What one run shows: the notifications it raised, in order, and for each
// the number of passes (scene-update brackets) that followed it.
struct notified {
    std::vector<std::string> notifications;
    std::vector<int> passes;
};

notified notifications_of(const std::string& out) {
    notified n;
    for (const std::string& line : lines_of(out)) {
        if (line == "trace: begin_scene_update") {
            if (!n.passes.empty()) ++n.passes.back();
        } else if (line.rfind("trace: shapes_moved", 0) == 0 ||
                   line.rfind("trace: active_shape_notice", 0) == 0) {
            n.notifications.push_back(line.substr(7));
            n.passes.push_back(0);
        }
    }
    return n;
}

class Notifications : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(s.run_steps({{"rig.vask", ""}})); }

    // Runs a script on the rig with the trace on; it must succeed.
    run_result traced(const std::string& script) {
        const run_result r = s.run(script, "rig.json", "--verbose");
        EXPECT_EQ(r.status, 0) << script << ": " << r.err;
        return r;
    }
    std::string copy_after(const std::string& script) {
        traced(script);
        return vask_tool_test::read_file(s.path("copy.obj"));
    }

    session s{english};
};

// The tool's placement steps move the active shape about while the plug-in
// works; the host tells it of the result once, after the tool has returned.
TEST(NotificationsOfTools, ANewShapeIsAnnouncedOnceAfterTheToolHasFinished) {
    session s{english};
    const run_result r = s.run("rig.vask", "", "--verbose");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> trace;
    for (const std::string& line : lines_of(r.out))
        if (line.rfind("trace: ", 0) == 0 && line.find("prepare_shape") == std::string::npos)
            trace.push_back(line.substr(7));
    const std::vector<std::string> first_steps = {
        "active_shape_notice @2",                                           // add grid
        "begin_scene_update", "end_scene_update", "active_shape_notice @3",  // first sphere
        "begin_scene_update", "end_scene_update", "active_shape_notice @5",  // second sphere
    };
    ASSERT_GE(trace.size(), first_steps.size()) << r.out;
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + first_steps.size()), first_steps)
        << r.out;
    // The dialog's linking leaves the second sphere active: nothing more is raised.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), std::string("active_shape_notice @5")), 1);
    EXPECT_EQ(trace.back(), "end_scene_update");
}

TEST_F(Notifications, SelectingATargetRefreshesItOnceThroughThePlugin) {
    const run_result r = traced("select-target.vask");
    EXPECT_EQ(r.out,
              "trace: active_shape_notice @6\n"
              "trace: prepare_shape @2 \"#skin\"\n"
              "trace: active_shape_notice @1\n"
              "trace: prepare_shape @2 \"#skin\"\n");
    // Without --verbose a selection is silent.
    EXPECT_EQ(s.run("select-target.vask", "rig.json").out, "");
}

TEST_F(Notifications, TwoDeformersMovedTogetherGiveOneNotificationAndOnePass) {
    const run_result both = traced("move-both.vask");
    const notified n = notifications_of(both.out);
    EXPECT_EQ(n.notifications, std::vector<std::string>{"shapes_moved @3 @5"});
    EXPECT_EQ(n.passes, std::vector<int>{1});
    const std::string together = vask_tool_test::read_file(s.path("copy.obj"));

    const notified each = notifications_of(traced("move-each.vask").out);
    EXPECT_EQ(each.notifications, (std::vector<std::string>{"shapes_moved @3", "shapes_moved @5"}));
    EXPECT_EQ(each.passes, (std::vector<int>{1, 1}));
    const std::string one_by_one = vask_tool_test::read_file(s.path("copy.obj"));
    EXPECT_EQ(together, one_by_one) << "the one pass saw both spheres where they ended";

    // Dragged together: live morph at each step, then one notification.
    const run_result dragged = traced("drag-both.vask");
    EXPECT_EQ(notifications_of(dragged.out).notifications,
              std::vector<std::string>{"shapes_moved @3 @5"});
    EXPECT_EQ(notifications_of(dragged.out).passes, std::vector<int>{1});
    EXPECT_EQ(vask_tool_test::read_file(s.path("copy.obj")), together);
}

TEST_F(Notifications, TheNumericEntryRaisesTheSecondNotificationAndDeformsAsAMove) {
    const std::string moved = copy_after("move-one.vask");
    const run_result r = traced("numeric.vask");
    const notified n = notifications_of(r.out);
    EXPECT_EQ(n.notifications, std::vector<std::string>{"shapes_moved_2 @3"});
    EXPECT_EQ(n.passes, std::vector<int>{1});
    const std::string typed = vask_tool_test::read_file(s.path("copy.obj"));
    EXPECT_EQ(typed, moved);
    // The lifted sphere really reached the copy: some vertex rose.
    float highest = 0.0f;
    for (const vec3& v : obj_vertices(s.path("copy.obj"))) highest = std::max(highest, v.z);
    EXPECT_GT(highest, 0.1f);
}

// Every component's wireframe handler is reached by a redraw; the tendon's is
// the one no other end-to-end test looks at.
TEST_F(Notifications, ARedrawReachesTheTendonsOwnComponent) {
    traced("tendon-drawn.vask");
    const std::string drawing = vask_tool_test::read_file(s.path("drawing.json"));
    EXPECT_NE(drawing.find("{\"shape\": 8, \"call\": \"polyline\""), std::string::npos) << drawing;
    EXPECT_NE(drawing.find("{\"shape\": 3, "), std::string::npos) << drawing;
}

}  // namespace

#endif  // VASK_HAVE_TOOLKIT
