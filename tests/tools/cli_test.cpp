#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "tests/tools/tool_fixture.h"

using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

struct result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the built vask program with the arguments (shell words) and an
// optional environment prefix, in the scratch folder.
result run_vask(const scratch_dir& dir, const std::string& args, const std::string& env = "") {
    const std::string command = "cd '" + dir.path().string() + "' && " + env + " '" VASK_BIN_DIR "/vask' " +
                                args + " >vask.out 2>vask.err";
    const int raw = std::system(command.c_str());
    result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file(dir / "vask.out");
    r.err = read_file(dir / "vask.err");
    return r;
}

}  // namespace

TEST(VaskProgram, ExitStatusesForSuccessFailureAndBadUsage) {
    scratch_dir dir;
    dir.write("good.vask", "add part p\nadd grid g 2 2 1 in p\nsave scene.json\n");
    dir.write("bad.vask", "add part p\ntranslate nobody 1 0 0\n");
    dir.write("check.vask", "select /p/g\n");  // needs the scene good.vask saved
    const struct {
        const char* args;
        int status;
        const char* in_output;  // in stdout for 0, stderr otherwise
    } cases[] = {
        {"run good.vask", 0, ""},
        {"run bad.vask", 1, "bad.vask:2: "},
        {"run absent.vask", 1, "absent.vask"},
        {"info scene.json", 0, "@3 mesh \"g\""},
        {"run check.vask --scene scene.json", 0, ""},
        {"run check.vask --scene absent.json", 1, "absent.json"},
        {"--help", 0, "run"},
        {"--version", 0, "vask "},
        {"", 2, ""},
        {"frobnicate", 2, "vask: unknown subcommand \"frobnicate\"; the subcommands are run, info, demo, studio, check-bend, help"},
        {"--build r5 frob run", 2, "unknown subcommand \"frob\""},
        // Every help lists the global options, which also go after the subcommand, and the environment.
        {"help", 0, "VASK_PLUGIN_DIR"},
        {"help", 0, "--build r4|r5"},
        {"run --help", 0, "VASK_PLUGIN_DIR"},
        {"run --help", 0, "--build r4|r5"},
        {"help run", 0, "--scene"},
        // `vask help` lists the subcommands with what each does, as --help does.
        {"help", 0, "print the scene tree of a scene file"},
        {"help", 0, "serve the studio"},
        {"help", 0, "check-bend"},
        {"check-bend s.json bend x 1 2 m", 2, "vask check-bend: FROM: \"x\" is not a number"},
        {"check-bend s.json bend 0 1 0 m", 2, "STEPS: \"0\" is not a whole number from 1 to 1000"},
        {"check-bend s.json bend 0 1 2 m --far -1", 2, "--far: \"-1\" is not a number above 0"},
        {"check-bend absent.json bend 0 1 2 m", 1, "absent.json"},
        {"help frob", 2, "unknown subcommand \"frob\""},
        {"run good.vask --build r6", 2, "r6"},
        {"run", 2, "SCRIPT"},
        {"--build r6 run good.vask", 2, "r6"},
        {"run good.vask --colour", 2, "colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const result r = run_vask(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.in_output), std::string::npos) << r.out << r.err;
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// A huge argument is quoted in part, whichever message names it.
TEST(VaskProgram, UsageErrorsQuoteAtMostAboutEightyCharactersOfAnArgument) {
    scratch_dir dir;
    const std::string huge(100'000, 'y');
    for (const std::string& args : {huge, "--build " + huge + " run x.vask", "run x.vask --" + huge,
                                    "demo --vertices " + huge}) {
        SCOPED_TRACE(args.substr(0, 20));
        const result r = run_vask(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 500);
        EXPECT_NE(r.err.find(std::string(70, 'y') + "\u2026"), std::string::npos) << r.err.substr(0, 500);
    }
}

// A sphere deformer given an outer range of 300 %: its picture shows the
// range sphere unless asked not to, and no wireframe at all when asked.
TEST(VaskProgram, PictureLeavesOutRangeOutlinesOrWireframesWhenAsked) {
    scratch_dir dir;
    dir.write("ranges.vask", R"(add grid skin 10 10 10
select skin
tool sphere -3 0 0 1
select "[VASK] 4"
answer ok 0=1
invoke
answer ok 4=300
invoke @3
picture all.svg
picture bare.svg side --no-ranges
picture none.svg front "no wireframes" --no-wireframes
picture none.png --no-ranges --no-wireframes
)");
    const result r = run_vask(dir, "run ranges.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    // The wireframe layer's path: its subpaths start with M.
    auto wire_subpaths = [&](const char* name) {
        const std::string svg = read_file(dir / name);
        const size_t at = svg.find("stroke=\"#d9261a\"");
        if (at == std::string::npos) return 0L;
        const size_t d = svg.find(" d=\"", at) + 4;
        const std::string data = svg.substr(d, svg.find('"', d) - d);
        return static_cast<long>(std::count(data.begin(), data.end(), 'M'));
    };
    EXPECT_EQ(wire_subpaths("all.svg") - wire_subpaths("bare.svg"), 3) << "the range sphere's three circles";
    EXPECT_EQ(wire_subpaths("none.svg"), 0);
    EXPECT_NE(read_file(dir / "none.svg").find("no wireframes"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "none.png"));
}

TEST(VaskProgram, TheExampleRuns) {
    scratch_dir dir;
    const result r = run_vask(dir, "run '" VASK_SOURCE_DIR "/examples/arm.vask' --scene '" VASK_SOURCE_DIR
                                   "/examples/arm.json'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST(VaskProgram, InfoListsTheTreeWithStreamsIndentedByDepth) {
    scratch_dir dir;
    dir.write("scene.json", R"({"format": "vask-scene", "version": 1, "root": {"handle": 1, "type": "part",
        "sons": [{"handle": 5, "type": "part", "part_kind": 1, "name": "[VASK] 5",
                  "streams": [{"id": "0x400000f1", "owner": "0x400000f3", "data": "0001020304"}],
                  "sons": [{"handle": 6, "type": "sphere", "name": "ball", "matrix": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}]}]}})");
    const result r = run_vask(dir, "info scene.json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "@1 part kind 0 \"\"\n"
                     "  @5 part kind 1 \"[VASK] 5\" 0x400000f1:5\n"
                     "    @6 sphere \"ball\"\n");
    dir.write("broken.json", "{\"format\": \"vask-scene\", \"version\": 1, \"root\": {\"handle\": 0, \"type\": \"part\"}}");
    const result bad = run_vask(dir, "info broken.json");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("broken.json: /root/handle: "), std::string::npos) << bad.err;
}

TEST(VaskProgram, BuildOptionPicksTheLibraryAndAMissingLibraryIsAClearError) {
    scratch_dir dir;
    dir.write("good.vask", "add part p\n");
    // A folder holding only the R5 library: only --build r5 finds what it needs.
    std::filesystem::create_directory(dir.path() / "lib5");
    std::filesystem::copy_file(std::filesystem::path(VASK_BIN_DIR) / ".." / "lib" / "libVASK_R5_ver3.so",
                               dir.path() / "lib5" / "libVASK_R5_ver3.so");
    const std::string only_r5 = "VASK_PLUGIN_DIR='" + (dir.path() / "lib5").string() + "'";

    EXPECT_EQ(run_vask(dir, "--build r5 run good.vask", only_r5).status, 0);
    EXPECT_EQ(run_vask(dir, "run good.vask --build r5", only_r5).status, 0);  // after the subcommand too
    const result r4 = run_vask(dir, "run good.vask", only_r5);
    EXPECT_EQ(r4.status, 1);
    EXPECT_NE(r4.err.find("libVASK_R4_ver3.so"), std::string::npos) << r4.err;

    const result none = run_vask(dir, "--build r5 run good.vask", "VASK_PLUGIN_DIR=/nonexistent");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("plug-in library not found: /nonexistent/libVASK_R5_ver3.so"), std::string::npos)
        << none.err;
    // Without the variable, ../lib next to the program holds both builds.
    EXPECT_EQ(run_vask(dir, "--build r5 run good.vask", "env -u VASK_PLUGIN_DIR").status, 0);
}

// A sheet between two spheres without Max range, one lifted by a slider:
// the whole sheet bends, including the vertices farther than a quarter of
// its side from both spheres, and check-bend counts them; a flat sheet has
// no volume to compare.
TEST(VaskProgram, CheckBendCountsFarVerticesThatMoved) {
    scratch_dir dir;
    dir.write("far.vask", "add grid skin 20 20 10\nselect skin\ntool sphere -3 0 0 0.5\n"
                          "add joint lift slider 0 in \"[VASK] 4\"\nselect lift\ntool sphere 3 0 0 0.5\n"
                          "answer ok 0=1\ninvoke \"[VASK] 4\"\nsave far.json\n");
    ASSERT_EQ(run_vask(dir, "run far.vask").status, 0);
    const result r = run_vask(dir, "check-bend far.json lift 0 2 3 \"/[TARGET] 4/skin\" --plot far.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("volume: not taken: the mesh encloses no volume at rest\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("far: 232 vertices lie beyond every deformer's reach (its Max range, or 2.5 where it has none)"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 0 | - | 0 | 0 | 0.0000 |"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("| 2 | - | 0 | 232 | 1.9663 | - |"), std::string::npos) << r.out;
    EXPECT_FALSE(read_file(dir / "far.png").empty());
    const result bad = run_vask(dir, "check-bend far.json skin 0 2 3 \"/[TARGET] 4/skin\"");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a joint part of one value"), std::string::npos) << bad.err;
}
