// The scripts of the docs, run as a reader would run them, and what the docs
// say they do: the README's example with its ranges, the example of
// docs/scripts.md writing into a folder of the user's, and the arm of
// docs/rigging.md bending, tilting and bulging.
#ifdef VASK_HAVE_TOOLKIT

#include <algorithm>

#include "tests/e2e/e2e_fixture.h"

using namespace vask_e2e;

namespace {

std::string doc(const std::string& from_top) {
    const std::string text = vask_tool_test::read_file(VASK_SOURCE_DIR "/" + from_top);
    if (text.empty()) throw std::runtime_error("no " + from_top);
    return text;
}

// The fenced block of a doc that starts with `first_line`.
std::string block_starting(const std::string& text, const std::string& first_line) {
    const size_t at = text.find("```\n" + first_line);
    if (at == std::string::npos) throw std::runtime_error("no block starting " + first_line);
    const size_t begin = at + 4;
    return text.substr(begin, text.find("```", begin) - begin);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The script with `extra` inserted after the first line that starts with `after`.
std::string with_lines_after(const std::string& script, const std::string& after,
                             const std::string& extra) {
    std::string out;
    bool done = false;
    for (const std::string& line : lines_of(script)) {
        out += line + "\n";
        if (!done && line.rfind(after, 0) == 0) {
            out += extra;
            done = true;
        }
    }
    if (!done) throw std::runtime_error("no line " + after);
    return out;
}

// Vertices of the copy that moved from the reference by more than `by`.
int moved(const std::vector<vec3>& copy, const std::vector<vec3>& reference, float by) {
    int n = 0;
    for (size_t i = 0; i < copy.size(); ++i) n += distance(copy[i], reference[i]) > by;
    return n;
}

// The largest move of the reference's vertices at x = ring (the tubes' rings).
float ring_move(const std::vector<vec3>& copy, const std::vector<vec3>& reference, float ring) {
    float most = 0.0f;
    for (size_t i = 0; i < copy.size(); ++i)
        if (std::fabs(reference[i].x - ring) < 1e-4f)
            most = std::max(most, distance(copy[i], reference[i]));
    return most;
}

float ring_depth(const std::vector<vec3>& copy, const std::vector<vec3>& reference, float ring) {
    float most = 0.0f;
    for (size_t i = 0; i < copy.size(); ++i)
        if (std::fabs(reference[i].x - ring) < 1e-4f) most = std::max(most, std::fabs(copy[i].z));
    return most;
}

struct arm {
    std::vector<vec3> upper, upper_ref, forearm, forearm_ref;
};

arm arm_of(vhost::scene& sc) {
    return {find(sc, "/[TARGET] 8/arm/upper")->vertices(), find(sc, "/[TARGET] 8/#arm/upper")->vertices(),
            find(sc, "/[TARGET] 8/arm/elbow/forearm")->vertices(),
            find(sc, "/[TARGET] 8/#arm/elbow/forearm")->vertices()};
}

// Runs a script of docs/images/rigging on examples/arm.json with lines added.
run_result run_rig(session& s, const std::string& name, const std::string& script) {
    s.take_file("examples/arm.json");
    s.write_script(name, script);
    return s.run_here(name, "arm.json");
}

}  // namespace

TEST(Docs, TheReadmeExampleLimitsTheReachAsItSays) {
    const std::string script = block_starting(doc("README.md"), "add grid skin 40 40 10");
    // The same without the two Max range answers: the default, unlimited reach.
    std::string unlimited;
    for (const std::string& line : lines_of(script))
        if (line.rfind("answer ok 4=300", 0) != 0 && line != "invoke @3" && line != "invoke @5")
            unlimited += line + "\n";
    const struct {
        const char* name;
        const std::string* text;
        int moved;
    } runs[] = {{"limited.vask", &script, 403}, {"unlimited.vask", &unlimited, 1407}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.name);
        session s{english};
        s.write_script(r.name, *r.text);
        const run_result out = s.run_here(r.name);
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.err, "");
        auto sc = s.load("result.json");
        const auto& copy = find(*sc, "/[TARGET] 4/skin")->vertices();
        const auto& reference = find(*sc, "/[TARGET] 4/#skin")->vertices();
        ASSERT_EQ(copy.size(), 1681u);
        EXPECT_EQ(moved(copy, reference, 0.001f), r.moved);
        EXPECT_EQ(obj_vertices(s.path("skin-moved.obj")).size(), 1681u);
    }
}

TEST(Docs, TheScriptsExampleWritesIntoTheUsersFolder) {
    const std::string script = block_starting(doc("docs/scripts.md"), "# bend.vask:");
    session s{english};
    s.take_file("examples/arm.json");
    std::filesystem::create_directory(s.path("my-arm"));
    std::ofstream(s.path("my-arm/bend.vask")) << script;
    const run_result r = s.run_here("my-arm/bend.vask", "arm.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* file : {"forearm-45.obj", "bend-45.png", "bend-45.json"})
        EXPECT_TRUE(std::filesystem::exists(s.path(std::string("my-arm/") + file))) << file;
    auto sc = s.load("my-arm/bend-45.json");
    const arm a = arm_of(*sc);
    EXPECT_LT(ring_move(a.upper, a.upper_ref, 0.5f), 1e-4f);  // the upper arm stays
    EXPECT_GT(ring_move(a.forearm, a.forearm_ref, 2.0f), 1.0f);  // the wrist swings up
    EXPECT_EQ(obj_vertices(s.path("my-arm/forearm-45.obj")).size(), a.forearm.size());
}

// The guide's steps are the rig's script, and the rig does what the guide
// says: three tendons bend at the elbow, two only tilt, and the biceps bulges
// when it is shortened and only then.
TEST(Docs, TheRiggingGuideBendsTiltsAndBulgesTheArm) {
    const std::string guide = doc("docs/rigging.md");
    const std::string bulge = doc("docs/images/rigging/arm-bulge.vask");
    std::vector<std::string> rig_lines;
    for (const std::string& line : lines_of(bulge))
        if (!line.empty() && line[0] != '#' && line.rfind("picture ", 0) != 0) rig_lines.push_back(line);
    std::vector<std::string> guide_lines;
    for (const char* first : {"delete sun", "add joint bend", "select \"V.A.S.K.(tendon) 10\"",
                              "answer ok 0=1"})
        for (const std::string& line : lines_of(block_starting(guide, first))) guide_lines.push_back(line);
    EXPECT_EQ(guide_lines, rig_lines);

    session s{english};
    // Bend 60 with three tendons, and with two.
    const std::string at_60 = "save bent.json\n";
    ASSERT_EQ(run_rig(s, "bend.vask",
                      with_lines_after(doc("docs/images/rigging/arm-bend.vask"), "joint bend 60", at_60))
                  .status,
              0);
    auto bent = s.load("bent.json");
    const arm b = arm_of(*bent);
    ASSERT_EQ(run_rig(s, "tilt.vask",
                      with_lines_after(doc("docs/images/rigging/arm-tilt.vask"), "joint bend 60", at_60))
                  .status,
              0);
    auto tilted = s.load("bent.json");
    const arm t = arm_of(*tilted);
    for (float ring : {0.0f, 0.5f, 1.0f}) {
        EXPECT_LT(ring_move(b.upper, b.upper_ref, ring), 1e-4f) << ring;
        EXPECT_GT(ring_move(t.upper, t.upper_ref, ring), 0.1f + 0.4f * ring) << ring;
    }
    // Either way the wrist ends turned 60 degrees about the elbow (the forearm
    // lives in the elbow's frame, 2 long).
    for (const arm* a : {&b, &t}) {
        vec3 tip{0, 0, 0};
        int n = 0;
        for (size_t i = 0; i < a->forearm.size(); ++i)
            if (std::fabs(a->forearm_ref[i].x - 2.0f) < 1e-4f) {
                tip = vask::vec3_add(tip, a->forearm[i]);
                ++n;
            }
        ASSERT_GT(n, 0);
        EXPECT_NEAR(tip.x / float(n), 1.0f, 1e-3f);
        EXPECT_NEAR(tip.y / float(n), 1.7320508f, 1e-3f);
    }

    // The biceps: no bulge at 90 degrees with Center buldge 0, a bulge with 1,
    // and none at all while the elbow is straight.
    const std::string script =
        with_lines_after(with_lines_after(bulge, "picture bulge-0.png", "save bulge-0.json\n"),
                         "picture bulge-1.png", "save bulge-1.json\njoint bend 0\nsave straight.json\n");
    const run_result r = run_rig(s, "bulge.vask", script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("warning: "), std::string::npos) << r.out;
    auto flat = s.load("bulge-0.json");
    auto thick = s.load("bulge-1.json");
    auto straight = s.load("straight.json");
    const arm f = arm_of(*flat), k = arm_of(*thick), z = arm_of(*straight);
    EXPECT_NEAR(ring_depth(f.upper, f.upper_ref, 1.5f), 0.3f, 0.01f);
    EXPECT_GT(ring_depth(k.upper, k.upper_ref, 1.5f), 0.35f);
    EXPECT_EQ(moved(z.upper, z.upper_ref, 1e-4f), 0);
    EXPECT_EQ(moved(z.forearm, z.forearm_ref, 1e-4f), 0);
}

#endif  // VASK_HAVE_TOOLKIT
