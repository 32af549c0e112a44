// Joints keyed over time: pose files, the pose command, baking them to point
// caches and glTF, and pose tracks kept in scene files.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <tiny_gltf.h>

#include "host/host.h"
#include "tests/tools/script_host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/pose_file.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;
using vask_tool_test::script_host;

namespace {

// A grid in a [VASK] part, one sphere outside and one inside the slider
// joint "lift", and a four-number joint "spin" beside it: the grid's copy
// follows `lift`.
const char* rig_script =
    "add grid sheet 6 2 6\n"
    "select sheet\n"
    "tool sphere -2 0 0 1.5\n"
    "add joint lift slider 0 in \"[VASK] 4\"\n"
    "add joint spin four 0 in \"[VASK] 4\"\n"
    "select lift\n"
    "tool sphere 2 0 0 1.5\n"
    "select \"[VASK] 4\"\n"
    "answer ok 0=1\n"
    "invoke\n"
    "joint lift 0\n";

// fps 12 over frames 1 to 10, so a full bake has ten frames. "lift" takes one number per key and
// mixes the smooth, step and linear kinds. "spin" is named by its path and keyed with lists of
// four. The third "lift" key, "[8, 0.5", is the text the scene-file test rewrites to break the key
// order.
const char* poses_json = R"({"fps": 12, "frames": [1, 10], "joints": {
  "lift": [[1, 0, "smooth"], [6, 2, "step"], [8, 0.5, "linear"], [10, 1, "linear"]],
  "/[VASK] 4/spin": [[1, [0, 0, 0, 0], "linear"], [10, [1, 2, 3, 4], "linear"]]}})";

// The PC2 header is 32 bytes, laid out as the bake test reads it: a 12-byte signature, an int32 at
// 12, a vertex count at 16, a float start frame at 20, a float sample rate at 24 and an int32
// sample count at 28.
std::string pc2_header(const std::string& bytes) { return bytes.substr(0, 32); }
// Copies four bytes at an offset into a value in host byte order; memcpy avoids unaligned reads,
// and the caller must keep at + 4 within the string.
int32_t int_at(const std::string& bytes, size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
float float_at(const std::string& bytes, size_t at) {
    float v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

}  // namespace

// Each row must be refused with a tool_error whose text contains the message: the file name, then
// a JSON Pointer to the offending place. 1e999 is refused as non-finite text, while 3e38 passes
// and 1e39 is beyond the float range.
TEST(Animation, PoseFileFaultsNameTheFileAndThePlace) {
    struct row {
        const char* text;
        const char* message;
    };
    const std::vector<row> rows = {
        {"{\"joints\": ", "p.json: not valid JSON"},
        {R"({"joints": {"a": [[1, NaN]]}})", "p.json: not valid JSON"},
        {R"({"joints": {"a": [[1, 1e999]]}})", "p.json: /joints/a/0/1: the number \"1e999\" is not finite"},
        {R"({"joints": {"a": [[1, 3e38], [2, 1e39]]}})", "p.json: /joints/a/1/1: the value 1e+39 is beyond"},
        {R"({"joints": {"a": [[5, 1], [2, 0]]}})",
         "p.json: /joints/a/1: the keys of \"a\" are out of order: frame 2 comes after frame 5"},
        {R"({"joints": {"a": [[5, 1], [5, 0]]}})", "p.json: /joints/a/1: two keys of \"a\" at frame 5"},
        {R"({"joints": {"a": [[1, 1, "cubic"]]}})", "p.json: /joints/a/0/2: unknown interpolation \"cubic\""},
        {R"({"joints": {"a": [[1, [1, 2, 3, 4]], [2, 5]]}})", "p.json: /joints/a/1/1: one number for \"a\""},
        {R"({"joints": {"a": [[1, [1, 2, 3]]]}})", "p.json: /joints/a/0/1: a four-number joint's value is a list of four"},
        {R"({"frames": [10, 1], "joints": {}})", "p.json: /frames: the frames run backwards: 10 to 1"},
        {R"({"frames": [1, 100001], "joints": {}})", "p.json: /frames: 100001 frames; at most 100000"},
        {R"({"frames": [1.5, 3], "joints": {}})", "p.json: /frames/0: a frame here must be a whole number"},
        {R"({"fps": 0, "joints": {"a": [[1, 1]]}})", "p.json: /fps: the frame rate must be above 0"},
        {R"({"joints": {"a": []}})", "p.json: /joints/a: the joint \"a\" has no keys"},
        {R"({"joints": {"a": [[1, 1]], "a": [[1, 1]]}})", "p.json: /joints/a: the joint \"a\" appears twice"},
        {R"({"joints": {}, "speed": 2})", "p.json: /speed: unknown field \"speed\""},
        {R"({"joints": {}})", "no \"frames\" and no keys"},
    };
    // Only tool_error is caught, so any other exception type fails the test outright.
    for (const row& r : rows) {
        try {
            parse_pose_json(r.text, "p.json");
            ADD_FAILURE() << "accepted: " << r.text;
        } catch (const tool_error& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << r.text << "\n" << e.what();
        }
    }
    // Frames default to the keys' span in whole frames; fps to 24.
    const vhost::pose_tracks t = parse_pose_json(R"({"joints": {"a": [[1.5, 1]], "b": [[-2, 0], [7.25, 1]]}})", "p");
    EXPECT_EQ(t.fps, 24.0);
    EXPECT_EQ(t.first_frame, -2);
    EXPECT_EQ(t.last_frame, 8);
    ASSERT_EQ(t.tracks.size(), 2u);
    EXPECT_EQ(t.tracks[0].joint, "a");  // the file's order, not sorted
    // What is written reads back the same.
    const vhost::pose_tracks u = parse_pose_json(pose_json(t), "again");
    EXPECT_EQ(pose_json(u), pose_json(t));
}

// `pose` at a frame gives the scene that setting each joint to the track's
// value by hand gives, and nothing at all happens when a joint is wrong.
TEST(Animation, PoseSetsEveryJointAndRefusesWithoutChangingAnything) {
    // `a` runs the pose command and `b` sets each joint by hand; their saved scenes must match
    // byte for byte.
    script_host a, b;
    a.dir.write("p.json", poses_json);
    a.run(std::string(rig_script) + "pose p.json 3.5\nsave posed.json\n");
    const vhost::pose_tracks t = parse_pose_json(poses_json, "p");
    // At 3.5 the track lies between key 1 (value 0, smooth) and key 6 (value 2, step), so its
    // value must fall strictly between them.
    const float lift = vhost::track_value(t.tracks[0], 3.5)[0];
    const auto spin = vhost::track_value(t.tracks[1], 3.5);
    EXPECT_GT(lift, 0.0f);
    EXPECT_LT(lift, 2.0f);
    std::ostringstream by_hand;
    // Nine significant digits let a float survive the trip through text, so `b` receives the very
    // values `a` computed.
    by_hand.precision(9);
    by_hand << rig_script << "joint lift " << lift << "\njoint spin " << spin[0] << ' ' << spin[1] << ' ' << spin[2]
            << ' ' << spin[3] << "\nsave posed.json\n";
    b.run(by_hand.str());
    EXPECT_EQ(read_file(a.dir / "posed.json"), read_file(b.dir / "posed.json"));

    // Each fault leaves the scene as it was, even when earlier joints were fine.
    a.run("save before.json\n");
    struct row {
        const char* file;
        const char* message;
    };
    // The last row names the same joint twice, once by short name and once by path. The reported
    // place escapes each '/' in the key as "~1", as JSON Pointer requires.
    const std::vector<row> rows = {
        {R"({"joints": {"lift": [[1, 5]], "lfit": [[1, 1]]}})", "/joints/lfit: no shape is named \"lfit\""},
        {R"({"joints": {"lift": [[1, 5]], "spin": [[1, 1]]}})",
         "/joints/spin: \"spin\" is a four-number joint: each key needs a list of four numbers"},
        {R"({"joints": {"lift": [[1, 5]], "sheet": [[1, 1]]}})", "/joints/sheet: \"sheet\" is not a joint part"},
        {R"({"joints": {"lift": [[1, 5]], "/[VASK] 4/lift": [[1, 1]]}})",
         "/joints/~1[VASK] 4~1lift: \"/[VASK] 4/lift\" is the joint \"lift\" names already"},
    };
    for (const row& r : rows) {
        a.dir.write("bad.json", r.file);
        const std::string e = a.failure("pose bad.json 1");
        EXPECT_NE(e.find(r.message), std::string::npos) << e;
    }
    // The nearest joint name is suggested.
    a.dir.write("bad.json", R"({"joints": {"lfit": [[1, 1]]}})");
    EXPECT_NE(a.failure("pose bad.json 1").find("\"lift\""), std::string::npos);
    a.run("save after.json\n");
    EXPECT_EQ(read_file(a.dir / "before.json"), read_file(a.dir / "after.json"));
}

// A point cache holds every frame in vertex order; shards joined after one
// header are the whole bake; the scene is put back bit for bit.
TEST(Animation, BakeToPointCacheInShardsAndPutTheSceneBack) {
    script_host h;
    h.dir.write("p.json", poses_json);
    // With an interval of zero every frame reports progress, so the final "frame 10 of 10" note
    // must appear.
    h.runner.set_progress_interval(std::chrono::milliseconds(0));
    // The first bake also writes one OBJ per frame into seq. The two shards split frames 1-4 and
    // 5-10, and again.pc2 must repeat the first bake exactly.
    h.run(std::string(rig_script) + "save before.json\n"
          "bake --poses p.json \"/[TARGET] 4/sheet\" all.pc2 --obj-sequence seq\n"
          "save after.json\n"
          "bake --poses p.json --frames 1-4 \"/[TARGET] 4/sheet\" a.pc2\n"
          "bake --poses p.json --frames 5-10 \"/[TARGET] 4/sheet\" b.pc2\n"
          "bake --poses p.json \"/[TARGET] 4/sheet\" again.pc2\n");
    EXPECT_EQ(read_file(h.dir / "before.json"), read_file(h.dir / "after.json"));
    EXPECT_NE(h.notes.str().find("bake: frame 10 of 10"), std::string::npos) << h.notes.str();

    const std::string all = read_file(h.dir / "all.pc2");
    // A full cache is 32 header bytes plus 10 frames × 21 vertices × 12 bytes (three floats each):
    // 32 + 2520 = 2552.
    const size_t vertices = 7 * 3;
    ASSERT_EQ(all.size(), 32 + 10 * vertices * 12);
    EXPECT_EQ(all.substr(0, 12), std::string("POINTCACHE2\0", 12));
    // The header holds version 1, start frame 1.0, sample rate 1.0 and 10 samples.
    EXPECT_EQ(int_at(all, 12), 1);
    EXPECT_EQ(int_at(all, 16), static_cast<int32_t>(vertices));
    EXPECT_EQ(float_at(all, 20), 1.0f);
    EXPECT_EQ(float_at(all, 24), 1.0f);
    EXPECT_EQ(int_at(all, 28), 10);
    EXPECT_EQ(read_file(h.dir / "again.pc2"), all);

    const std::string a = read_file(h.dir / "a.pc2"), b = read_file(h.dir / "b.pc2");
    // The second shard starts at frame 5 and holds six samples (5 through 10). Gluing both shard
    // bodies under the full header must give the full cache, so shards carry identical frame data.
    EXPECT_EQ(float_at(b, 20), 5.0f);
    EXPECT_EQ(int_at(b, 28), 6);
    EXPECT_EQ(pc2_header(all) + a.substr(32) + b.substr(32), all);

    // Frame 7 is the pose at 7: the same vertices `pose` gives, and its OBJ.
    h.run("pose p.json 7\nexport-obj \"/[TARGET] 4/sheet\" at-7.obj\n");
    EXPECT_EQ(read_file(h.dir / "at-7.obj"), read_file(h.dir / "seq/frame-0007.obj"));
    const vhost::node* sheet = h.scene().find("/[TARGET] 4/sheet");
    const auto& v = sheet->data().vertices;
    bool moved = false;
    for (size_t i = 0; i < vertices; ++i) {
        // Frame 7 is sample index 6 because samples start at frame 1, giving offset 32 + (6 × 21 +
        // i) × 12. `moved` compares each z with sample index 0, which is frame 1.
        const size_t at = 32 + (6 * vertices + i) * 12;
        EXPECT_EQ(float_at(all, at), v[i].x);
        EXPECT_EQ(float_at(all, at + 4), v[i].y);
        EXPECT_EQ(float_at(all, at + 8), v[i].z);
        moved = moved || float_at(all, 32 + i * 12 + 8) != v[i].z;
    }
    EXPECT_TRUE(moved) << "frame 7 should differ from frame 1";
}

// Baking frames 3-6 gives four morph targets named "frame 3" to "frame 6". The sampler's last
// time, 3/12 s, is three frames past the first at the pose file's 12 fps.
TEST(Animation, BakeToGltfNamesItsTargetsAndKeepsTheFileRate) {
    script_host h;
    h.dir.write("p.json", poses_json);
    h.run(std::string(rig_script) + "bake --poses p.json --frames 3-6 \"/[TARGET] 4/sheet\" p.glb\n");
    tinygltf::TinyGLTF loader;
    tinygltf::Model m;
    std::string err, warn;
    ASSERT_TRUE(loader.LoadBinaryFromFile(&m, &err, &warn, h.dir / "p.glb")) << err;
    ASSERT_EQ(m.meshes.size(), 1u);
    const tinygltf::Value& names = m.meshes[0].extras.Get("targetNames");
    ASSERT_TRUE(names.IsArray());
    ASSERT_EQ(names.ArrayLen(), 4u);
    EXPECT_EQ(names.Get(0).Get<std::string>(), "frame 3");
    EXPECT_EQ(names.Get(3).Get<std::string>(), "frame 6");
    const auto& input = m.accessors[static_cast<size_t>(m.animations.at(0).samplers[0].input)];
    ASSERT_EQ(input.maxValues.size(), 1u);
    EXPECT_FLOAT_EQ(static_cast<float>(input.maxValues[0]), 3.0f / 12.0f);
}

// Each bad line must fail with its message. Afterwards no x.pc2 may exist and the saved scene must
// be unchanged.
TEST(Animation, BakeRefusesBadRequestsAndWritesNothing) {
    script_host h;
    h.dir.write("p.json", poses_json);
    h.run(std::string(rig_script) + "save before.json\n");
    const std::string sheet = " \"/[TARGET] 4/sheet\" ";
    struct row {
        std::string line;
        const char* message;
    };
    const std::vector<row> rows = {
        {"bake --poses p.json --frames 0-4" + sheet + "x.pc2", "lies outside the frames of p.json (1-10)"},
        {"bake --poses p.json --frames 5-11" + sheet + "x.pc2", "lies outside the frames"},
        {"bake --poses p.json --frames 6-2" + sheet + "x.pc2", "runs backwards: 6 is after 2"},
        {"bake --poses p.json --frames 2to6" + sheet + "x.pc2", "is not A-B"},
        {"bake --poses p.json" + sheet + "x.obj", "\"x.obj\" does not end in .pc2, .glb or .gltf"},
        {"bake --poses p.json lift x.pc2", "is not a polygon mesh"},
        {"bake --poses missing.json" + sheet + "x.pc2", "missing.json"},
        {"bake --frames 1-2 lift 0 1 5" + sheet + "x.glb", "--frames goes with --poses"},
        {"bake --poses p.json --speed 2" + sheet + "x.pc2", "unknown option \"--speed\""},
    };
    for (const row& r : rows) {
        const std::string e = h.failure(r.line);
        EXPECT_NE(e.find(r.message), std::string::npos) << r.line << "\n" << e;
    }
    EXPECT_FALSE(std::filesystem::exists(h.dir / "x.pc2"));
    h.run("save after.json\n");
    EXPECT_EQ(read_file(h.dir / "before.json"), read_file(h.dir / "after.json"));
}

// A bake stopped by SIGINT or SIGTERM half-way (here: at its first progress
// line, the third frame) leaves neither the cache nor a temporary file.
TEST(AnimationDeathTest, AnInterruptedBakeLeavesNoHalfWrittenCache) {
    // This streambuf has no put area, so every character reaches overflow. The first newline
    // raises the signal, and returning c reports the character as written.
    struct raise_at_line : std::streambuf {
        int sig = 0;
        int overflow(int c) override {
            if (c == '\n') ::raise(sig);
            return c;
        }
    };
    for (const int sig : {SIGINT, SIGTERM}) {
        raise_at_line buf;
        buf.sig = sig;
        std::ostream notes(&buf);
        std::ostringstream out;
        // Each signal gets its own app, runner and folder, so the second case starts from a fresh
        // rig.
        vhost::host_app app{vhost::plugin_library::load(VASK_PLUGIN_PATH)};
        script_runner runner{app, out, notes};
        scratch_dir dir;
        dir.write("p.json", poses_json);
        runner.run_text(rig_script, "rig.vask", dir.path().string());
        // The count is taken before the bake, so any cache or temporary file the killed child
        // leaves would raise it.
        const size_t files = dir.file_count();
        runner.set_progress_interval(std::chrono::milliseconds(0));
        // The bake runs in a death-test child process, which must die by that same signal rather
        // than exit.
        EXPECT_EXIT(runner.run_text("bake --poses p.json --frames 1-10 \"/[TARGET] 4/sheet\" x.pc2\n", "bake.vask",
                                    dir.path().string()),
                    ::testing::KilledBySignal(sig), "");
        EXPECT_EQ(dir.file_count(), files) << "signal " << sig;
        EXPECT_FALSE(std::filesystem::exists(dir / "x.pc2"));
    }
}

// A scene keeps pose tracks under "animation" and writes them back; a scene
// without them writes no such member; a fault in them names its place.
TEST(Animation, SceneFilesKeepTheirPoseTracks) {
    script_host h;
    // The plain save must end in "\n}\n", so an "animation" member can be spliced in before the
    // closing brace.
    h.run(std::string(rig_script) + "save plain.json\n");
    const std::string plain = read_file(h.dir / "plain.json");
    EXPECT_EQ(plain.find("animation"), std::string::npos);
    ASSERT_EQ(plain.substr(plain.size() - 3), "\n}\n");
    const std::string with = plain.substr(0, plain.size() - 3) + ",\n\"animation\": " + poses_json + "\n}\n";
    h.dir.write("with.json", with);
    // Load and save twice: the second save must equal the first.
    h.run("load with.json\nsave once.json\nload once.json\nsave twice.json\n");
    const std::string once = read_file(h.dir / "once.json");
    EXPECT_EQ(read_file(h.dir / "twice.json"), once);
    // Everything before the animation member is unchanged from the plain save.
    EXPECT_EQ(once.substr(0, plain.size() - 3), plain.substr(0, plain.size() - 3));
    ASSERT_TRUE(h.scene().animation());
    EXPECT_EQ(pose_json(*h.scene().animation()), pose_json(parse_pose_json(poses_json, "p")));
    EXPECT_NE(once.find("\"/[VASK] 4/spin\": [[1, [0, 0, 0, 0], \"linear\"]"), std::string::npos) << once;

    std::string bad = with;
    // Moving the third "lift" key to frame 4 places it after frame 6, so the error points at
    // /animation/joints/lift/2.
    bad.replace(bad.find("[8, 0.5"), 7, "[4, 0.5");
    h.dir.write("bad.json", bad);
    const std::string e = h.failure("load bad.json");
    EXPECT_NE(e.find("bad.json: /animation/joints/lift/2: the keys of \"lift\" are out of order"), std::string::npos)
        << e;
    // The scene in memory is the one loaded before.
    EXPECT_TRUE(h.scene().animation());
    h.run("load plain.json\nsave plain-again.json\n");
    EXPECT_FALSE(h.scene().animation());
    EXPECT_EQ(read_file(h.dir / "plain-again.json"), plain);
}

// `animation FILE` gives the scene its own tracks (saved with it), `pose
// FRAME` plays them as `pose FILE FRAME` does, `animation none` drops them.
TEST(Animation, TheSceneCarriesItsOwnAnimation) {
    script_host h;
    h.dir.write("p.json", poses_json);
    // Without a file, pose needs the scene's own tracks, and the rig has none yet.
    EXPECT_NE(h.failure(std::string(rig_script) + "pose 4").find("the scene has no animation"), std::string::npos);
    // "joint lift 0" resets the pose before the tracks are attached. Posing 1 and then 4 shows the
    // final scene depends only on the last frame, so by-scene differs from by-file only by the
    // appended animation member.
    h.run("pose p.json 4\nsave by-file.json\njoint lift 0\nanimation p.json\npose 1\npose 4\nsave by-scene.json\n");
    const std::string by_file = read_file(h.dir / "by-file.json"), by_scene = read_file(h.dir / "by-scene.json");
    // This drops the "\n}\n" ending, leaving the shared prefix of both saves.
    const size_t end = by_file.size() - 3;
    ASSERT_GT(by_scene.size(), by_file.size());
    EXPECT_EQ(by_scene.substr(0, end), by_file.substr(0, end));
    EXPECT_NE(by_scene.find("\"animation\": {\"fps\": 12"), std::string::npos);

    // animation FILE checks joint names against the scene just as pose does.
    h.dir.write("bad.json", R"({"joints": {"nobody": [[1, 1]]}})");
    EXPECT_NE(h.failure("animation bad.json").find("/joints/nobody: no shape is named"), std::string::npos);
    // Removing the tracks twice is not an error; the second call only prints a note to out.
    h.run("animation none\nsave dropped.json\nanimation none\n");
    EXPECT_EQ(read_file(h.dir / "dropped.json"), by_file);
    EXPECT_NE(h.out.str().find("the scene has no animation to remove"), std::string::npos) << h.out.str();
}
