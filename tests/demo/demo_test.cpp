// `vask demo` run once through the program in this binary's release, and
// what it leaves behind: the bent copy, the scene file, the script, the
// pictures. Then the picture command on small scenes of its own.
#ifdef VASK_HAVE_TOOLKIT

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <memory>

#include <tiny_gltf.h>

#include "host/scene.h"
#include "tests/tools/tool_fixture.h"
#include "tools/check_bend.h"
#include "tools/demo.h"
#include "tools/demo_quality.h"
#include "tools/obj_io.h"
#include "tools/picture.h"
#include "tools/scene_bridge.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

// The vask program of this build, run in folder with shell words as arguments.
run_result run_program(const std::filesystem::path& folder, const std::string& args) {
    const std::string command = "cd '" + folder.string() + "' && '" VASK_BIN_DIR "/vask' --build " VASK_BUILD_NAME " " +
                                args + " >vask.out 2>vask.err";
    const int raw = std::system(command.c_str());
    run_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = read_file((folder / "vask.out").string());
    r.err = read_file((folder / "vask.err").string());
    return r;
}

// Width and height from a PNG's IHDR chunk; {0, 0} when it is no PNG.
std::pair<uint32_t, uint32_t> png_size(const std::string& bytes) {
    static const std::string signature = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 || bytes.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

// The demo, once for the whole suite: a small tube keeps it quick.
class Demo : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new scratch_dir;
        result_ = new run_result(run_program(dir_->path(), "demo --out results --vertices 3000"));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete dir_;
    }
    static std::string at(const std::string& name) { return (dir_->path() / "results" / name).string(); }

    static scratch_dir* dir_;
    static run_result* result_;
};
scratch_dir* Demo::dir_ = nullptr;
run_result* Demo::result_ = nullptr;

const char* const pose_files[] = {"rest", "elbow-30", "elbow-60", "elbow-90", "elbow-120", "elbow-150", "twist", "drag"};

TEST_F(Demo, RunsToTheEndAndWritesEveryResult) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    EXPECT_EQ(result_->err, "");
    EXPECT_NE(result_->out.find("elbow at 90 degrees: 1 pass, "), std::string::npos) << result_->out;
    EXPECT_NE(result_->out.find("5 of 5 deformers active"), std::string::npos) << result_->out;
    for (const char* name : {"demo.vask", "scene.json", "demo-output.txt", "twist-side.png", "elbow-strip.png",
                             "elbow-strip/frame-0006.obj"})
        EXPECT_TRUE(std::filesystem::is_regular_file(at(name))) << name;
    for (const char* pose : pose_files) {
        EXPECT_EQ(png_size(read_file(at(std::string(pose) + ".png"))),
                  std::make_pair(uint32_t{picture_width}, uint32_t{picture_height}))
            << pose;
        EXPECT_EQ(read_obj(at(std::string(pose) + ".obj")).vertices.size(), 3007u) << pose;
    }
}

// The reference stays straight; the copy keeps the upper arm where it was
// (up to rounding), turns the forearm as one piece past the muscles of the
// elbow, and in between keeps its volume and its thickness: the figures the
// demo prints for 90 degrees are those of the bent copy.
TEST_F(Demo, BentCopyTurnsTheForearmAndKeepsTheElbowsShape) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    const std::unique_ptr<vhost::scene> scene = load_scene_file(at("scene.json"));
    const vhost::node* reference = scene->find("#arm_tube");
    ASSERT_NE(reference, nullptr);
    const std::vector<vec3>& ref = reference->data().vertices;
    const std::vector<vec3> rest = read_obj(at("rest.obj")).vertices;
    const std::vector<vec3> bent = read_obj(at("elbow-90.obj")).vertices;
    ASSERT_EQ(bent.size(), ref.size());
    ASSERT_EQ(rest.size(), ref.size());

    using L = demo_layout;
    size_t still = 0, forearm = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const vec3 p = ref[i];
        EXPECT_TRUE(vec3_equal(rest[i], p)) << "rest pose moved vertex " << i;
        if (p.x < L::still_before) {
            ++still;
            ASSERT_NEAR(bent[i].x, p.x, 1e-5f) << "vertex " << i;
            ASSERT_NEAR(bent[i].y, p.y, 1e-5f) << "vertex " << i;
            ASSERT_NEAR(bent[i].z, p.z, 1e-5f) << "vertex " << i;
        } else if (p.x > L::rigid_forearm_from) {
            ++forearm;
            // 90 degrees about z through the elbow: (x, y) -> (elbow - y, x - elbow).
            const vec3 want{L::elbow_x - p.y, p.x - L::elbow_x, p.z};
            ASSERT_NEAR(bent[i].x, want.x, 1e-3f) << "vertex " << i;
            ASSERT_NEAR(bent[i].y, want.y, 1e-3f) << "vertex " << i;
            ASSERT_NEAR(bent[i].z, want.z, 1e-3f) << "vertex " << i;
        }
    }
    EXPECT_GT(still, 0u);
    EXPECT_GT(forearm, 0u);

    const tube_rings rings = tube_rings_of(ref, reference->data().faces);
    const bend_figures f = measure_bend(rings, ref, reference->data().faces, bent, L::elbow_x, L::joint_band);
    EXPECT_NEAR(f.volume_ratio, 1.0, 0.02);
    EXPECT_GE(f.thinnest_ring, 0.9);
    std::ostringstream printed;
    printed << std::fixed << std::setprecision(3) << "elbow at 90 degrees: 1 pass, ";
    const size_t line = result_->out.find(printed.str());
    ASSERT_NE(line, std::string::npos) << result_->out;
    printed.str("");
    printed << "volume " << f.volume_ratio << ", thinnest ring " << f.thinnest_ring << ", " << f.folded_faces;
    EXPECT_NE(result_->out.substr(line, result_->out.find('\n', line) - line).find(printed.str()), std::string::npos)
        << printed.str() << "\n" << result_->out;
}

// The forearm's twist turns what lies past the wrist tendon a quarter turn
// about the forearm's axis (upright at 90 degrees: x = elbow, z = 0), the
// way the twist joint turns, keeping its distance from the axis; along the
// forearm muscle the turn grows from none towards the wrist, the same way.
// A twist of the wrong sign turns both the other way.
TEST_F(Demo, TwistTurnsTheHandEndAboutTheForearm) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    const std::vector<vec3> rest = read_obj(at("rest.obj")).vertices;
    const std::vector<vec3> bent = read_obj(at("elbow-90.obj")).vertices;
    const std::vector<vec3> twisted = read_obj(at("twist.obj")).vertices;
    ASSERT_EQ(twisted.size(), rest.size());
    // The joint's positive turn about the upright forearm, seen from above
    // the hand: +90 degrees takes the side at +x to the side at -z.
    const double quarter = std::acos(0.0);
    size_t hand = 0, along = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        const double ax = bent[i].x - demo_layout::elbow_x, az = bent[i].z;
        const double bx = twisted[i].x - demo_layout::elbow_x, bz = twisted[i].z;
        // The signed turn from a to b about +y.
        const double turn = std::atan2(az * bx - ax * bz, ax * bx + az * bz);
        if (rest[i].x > demo_layout::wrist_x + 0.2f) {
            ++hand;
            ASSERT_NEAR(twisted[i].y, bent[i].y, 1e-3) << "vertex " << i;
            ASSERT_NEAR(std::hypot(bx, bz), std::hypot(ax, az), 1e-3) << "vertex " << i;
            ASSERT_NEAR(turn, quarter, 1e-3) << "vertex " << i << ": not a quarter turn the joint's way";
        } else if (rest[i].x > demo_layout::rigid_forearm_from && rest[i].x < demo_layout::wrist_x - 0.2f) {
            ++along;
            ASSERT_GT(turn, 0.0) << "vertex " << i << ": turned against the joint";
            ASSERT_LT(turn, quarter) << "vertex " << i;
        }
    }
    EXPECT_GT(hand, 0u);
    EXPECT_GT(along, 0u);
}

TEST_F(Demo, SceneFileReloadsUnchanged) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    const std::unique_ptr<vhost::scene> scene = load_scene_file(at("scene.json"));
    save_scene_file(*scene, at("again.json"));
    EXPECT_TRUE(read_file(at("again.json")) == read_file(at("scene.json")));
}

// The script it writes is the run: run alone from an empty scene, it gives
// the same meshes and scene file, and prints what the demo's host printed.
TEST_F(Demo, WrittenScriptReproducesTheRun) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    scratch_dir again;
    std::filesystem::copy_file(at("demo.vask"), again / "demo.vask");
    const run_result r = run_program(again.path(), "run demo.vask");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, read_file(at("demo-output.txt")));
    for (const char* pose : pose_files)
        EXPECT_TRUE(read_file(again / (std::string(pose) + ".obj")) == read_file(at(std::string(pose) + ".obj")))
            << pose;
    EXPECT_TRUE(read_file(again / "scene.json") == read_file(at("scene.json")));
    EXPECT_TRUE(read_file(again / "elbow-sweep.glb") == read_file(at("elbow-sweep.glb")));
}

// The baked sweep: one mesh with a morph target a frame; its last frame is
// the pose of elbow-150.obj, and the strip's frames are poses of the sweep.
TEST_F(Demo, BakesTheElbowSweep) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    tinygltf::Model m;
    std::string err, warn;
    ASSERT_TRUE(tinygltf::TinyGLTF().LoadBinaryFromFile(&m, &err, &warn, at("elbow-sweep.glb"))) << err;
    ASSERT_EQ(m.meshes.size(), 1u);
    EXPECT_EQ(m.meshes[0].primitives[0].targets.size(), static_cast<size_t>(demo_layout::bake_frames));
    ASSERT_EQ(m.animations.size(), 1u);
    const std::vector<vec3> last = read_obj(at("elbow-strip/frame-0006.obj")).vertices;
    const std::vector<vec3> bent = read_obj(at("elbow-150.obj")).vertices;
    ASSERT_EQ(last.size(), bent.size());
    for (size_t i = 0; i < last.size(); ++i) ASSERT_TRUE(vec3_equal(last[i], bent[i])) << i;
    EXPECT_NE(result_->out.find("elbow sweep baked: 48 frames, 48 passes"), std::string::npos) << result_->out;
}

// check-bend on the demo's saved scene takes the demo's own measures from
// the mesh's faces: its volumes are those of the tube measure (docs/quality.md)
// on the same poses, each against the pose at the elbow's default; it folds
// nothing before the elbow closes, and the scene file is left as it was.
TEST_F(Demo, CheckBendOnTheDemoSceneAgreesWithTheTubeMeasure) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    const std::string saved = read_file(at("scene.json"));
    vhost::host_app host(vhost::plugin_library::load(VASK_PLUGIN_PATH), load_scene_file(at("scene.json")));
    check_bend_options o;
    o.joint = "elbow";
    o.shape = "/arm/[TARGET] 5/arm_tube";
    o.from = 0.0f;
    o.to = 150.0f;
    o.steps = 6;
    std::ostringstream table;
    run_check_bend(host, o, table);
    EXPECT_NE(table.str().find("2 holes are closed by a fan to each hole's centre"), std::string::npos) << table.str();

    vhost::scene& s = host.host_scene();
    vhost::node* elbow = s.find("elbow");
    const vhost::node* copy = s.find("/arm/[TARGET] 5/arm_tube");
    const std::vector<vec3> reference = s.find("/arm/[TARGET] 5/#arm_tube")->data().vertices;
    const std::vector<std::vector<int>> faces = copy->data().faces;
    const tube_rings rings = tube_rings_of(reference, faces);
    const auto volume_at = [&](float value) {
        elbow->data().joint_current = value;
        host.joint_changed({elbow});
        return measure_bend(rings, reference, faces, copy->data().vertices, demo_layout::elbow_x, 1.8).volume_ratio;
    };
    const double rest = volume_at(0.0f);
    std::istringstream lines(table.str());
    int rows = 0;
    for (std::string line; std::getline(lines, line);) {
        float value = 0.0f;
        double volume = 0.0;
        size_t folded = 0;
        if (std::sscanf(line.c_str(), "| %f | %lf | %zu |", &value, &volume, &folded) != 3) continue;
        SCOPED_TRACE(line);
        EXPECT_NEAR(volume, volume_at(value) / rest, 0.0006);
        if (value <= 60.0f) {
            EXPECT_EQ(folded, 0u);
        }
        ++rows;
    }
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(read_file(at("scene.json")), saved);
}

TEST(DemoCommand, BadOptionsAreUsageErrorsAndAnUnwritableFolderFails) {
    scratch_dir dir;
    dir.write("blocker", "a file where the folder should go");
    const struct {
        const char* args;
        int status;
        const char* in_err;
    } cases[] = {
        {"demo --vertices 10", 2, "vertices"},
        {"demo --vertices many", 2, "vertices"},
        {"demo --vertices 2000001", 2, "vertices"},
        {"demo --out", 2, "out"},
        {"demo --out blocker/results --vertices 100", 1, "blocker"},
    };
    for (const auto& c : cases) {
        const run_result r = run_program(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.in_err), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST(DemoTube, SizeStaysNearTheAskedCountAndInTheHostsLimits) {
    for (int asked : {64, 3000, 50000, 2000000}) {
        const tube_size t = demo_tube_size(asked);
        const double got = double(t.segments + 1) * t.ring;
        EXPECT_NEAR(got / asked, 1.0, 0.1) << asked;
        EXPECT_GE(t.ring, 3);
        EXPECT_LE(t.ring, 4096);
        EXPECT_GE(t.segments, 1);
        EXPECT_LE(t.segments, 4096);
    }
}

// --- the picture command -------------------------------------------------------

struct rgb {
    int r, g, b;
};

// Decoded PNG pixels, through cairo.
class png_image {
public:
    explicit png_image(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~png_image() { cairo_surface_destroy(surface_); }
    png_image(const png_image&) = delete;
    png_image& operator=(const png_image&) = delete;
    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    rgb at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        return {int((px >> 16) & 255), int((px >> 8) & 255), int(px & 255)};
    }
    // Columns and rows holding pixels that match, as [lo, hi]; lo > hi when none.
    template <class Match>
    std::pair<std::pair<int, int>, std::pair<int, int>> extent(Match match) const {
        int x0 = width(), x1 = -1, y0 = height(), y1 = -1;
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                if (match(x, y, at(x, y))) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        return {{x0, x1}, {y0, y1}};
    }

private:
    cairo_surface_t* surface_;
};

bool reddish(rgb c) { return c.r > 180 && c.g < 110 && c.b < 110; }
bool bluish(rgb c) { return c.b > 120 && c.r < 110 && c.b > c.g + 30; }
bool greyish(rgb c) { return c.r < 235 && std::abs(c.r - c.b) < 20 && std::abs(c.r - c.g) < 20; }

// A [TARGET] with its reference above its copy, on the left; on the right a
// part moved to x = 10 holding a grid, and a wireframe call on that grid in
// the part's frame.
struct picture_scene {
    vhost::scene s;
    std::vector<vhost::draw_call> drawing;
    picture_scene() {
        vhost::node* target = s.add_joint("[TARGET] 1", part_custom_joint, 1.0f, 1.0f);
        target->set_stream(ids::linked_part_key, 0, {0, 0, 0, 1});
        s.add_grid("#skin", 4, 4, 2.0f, target)->apply_matrix(mat4_translation({0, 3, 0}));
        s.add_grid("skin", 4, 4, 2.0f, target)->apply_matrix(mat4_translation({0, -3, 0}));
        vhost::node* moved = s.add_part("moved");
        moved->data().transformation = mat4_translation({10, 0, 0});
        vhost::node* grid = s.add_grid("g", 2, 2, 2.0f, moved);
        vhost::draw_call line;
        line.shape = grid->handle();
        line.call = "polyline";
        line.points = {{-0.9f, 0, 0}, {0.9f, 0, 0}};
        drawing.push_back(line);
    }
};

TEST(Picture, ReferenceFaintCopySolidAndWireframesOnTheirShape) {
    scratch_dir dir;
    picture_scene p;
    write_picture(p.s, p.drawing, picture_view::front, dir / "p.png");
    const png_image img(dir / "p.png");
    ASSERT_TRUE(img.ok());
    ASSERT_EQ(img.width(), picture_width);
    ASSERT_EQ(img.height(), picture_height);
    const int middle = picture_width / 2;
    const int legend_top = picture_height - 50;
    const auto red = img.extent([&](int, int y, rgb c) { return y < legend_top && reddish(c); });
    ASSERT_LE(red.first.first, red.first.second) << "no wireframe drawn";
    EXPECT_GT(red.first.first, middle) << "the wireframe is not at the moved part (x = 10)";

    // Left half, between the title and the legend: the copy below is blue,
    // the reference above is grey and not blue.
    int blue_upper_left = 0, blue_lower_left = 0, grey_upper_left = 0;
    for (int y = 40; y < legend_top; ++y)
        for (int x = 0; x < middle; ++x) {
            const rgb c = img.at(x, y);
            const bool upper = y < (40 + legend_top) / 2;
            if (bluish(c)) ++(upper ? blue_upper_left : blue_lower_left);
            if (upper && greyish(c)) ++grey_upper_left;
        }
    EXPECT_EQ(blue_upper_left, 0) << "the reference is drawn like a copy";
    EXPECT_GT(grey_upper_left, 0) << "the reference is not drawn";
    EXPECT_GT(blue_lower_left, 0) << "the copy is not drawn";
}

TEST(Picture, SvgHasTheFixedSizeAndBadNamesOrViewsAreRefused) {
    scratch_dir dir;
    picture_scene p;
    write_picture(p.s, p.drawing, picture_view::side, dir / "p.svg");
    const std::string svg = read_file(dir / "p.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("width=\"1024px\" height=\"768px\""), std::string::npos) << svg.substr(0, 300);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);

    EXPECT_THROW(write_picture(p.s, p.drawing, picture_view::top, dir / "p.jpg"), tool_error);
    EXPECT_THROW(write_picture(p.s, p.drawing, picture_view::top, dir / "png"), tool_error);
    EXPECT_THROW(parse_picture_view("back"), tool_error);
    EXPECT_FALSE(std::filesystem::exists(dir / "p.jpg"));
}

// Nothing to fit (an empty scene), or a plug-in that hands over points that
// are not finite: still a whole picture of the fixed size.
TEST(Picture, EmptySceneAndNonFinitePointsStillGiveAWholePicture) {
    scratch_dir dir;
    vhost::scene empty;
    write_picture(empty, {}, picture_view::front, dir / "empty.png");
    EXPECT_EQ(png_size(read_file(dir / "empty.png")), std::make_pair(uint32_t{picture_width}, uint32_t{picture_height}));

    picture_scene p;
    vhost::draw_call bad;
    bad.shape = 999;  // no such shape: drawn in world coordinates
    bad.call = "polyline";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    bad.points = {{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}, {inf, 0, 0}, {2, 2, 0}, {3, 2, 0}};
    p.drawing.push_back(bad);
    vhost::draw_call sphere;
    sphere.shape = 999;
    sphere.call = "sphere";
    sphere.matrix = mat4_scaling({1e30f, inf, 1});
    p.drawing.push_back(sphere);
    for (const char* name : {"bad.png", "bad.svg"}) write_picture(p.s, p.drawing, picture_view::front, dir / name);
    EXPECT_EQ(png_size(read_file(dir / "bad.png")), std::make_pair(uint32_t{picture_width}, uint32_t{picture_height}));
    EXPECT_NE(read_file(dir / "bad.svg").find("</svg>"), std::string::npos);
}

}  // namespace

#endif  // VASK_HAVE_TOOLKIT
