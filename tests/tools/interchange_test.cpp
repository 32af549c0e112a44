// OBJ round trips of what the plug-in does not move, through host scripts
// as a user runs them.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "host/host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/obj_io.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

struct script_host {
    vhost::host_app app{vhost::plugin_library::load(VASK_PLUGIN_PATH)};
    std::ostringstream out;
    std::ostringstream notes;
    script_runner runner{app, out, notes};
    scratch_dir dir;

    vhost::scene& scene() { return app.host_scene(); }
    void run(const std::string& text) { runner.run_text(text, "test.vask", dir.path().string()); }
    std::string failure(const std::string& text) {
        try {
            run(text);
        } catch (const tool_error& e) {
            return e.what();
        }
        return "(no failure)";
    }
};

// A small textured sheet as another tool writes it: 4 x 2 vertices, three
// quads and a concave pentagon-free tail, two materials, one shared normal
// per row (soft) except the last face (hard), the last face without vt.
const char* sheet_obj =
    "# made by hand\r\n"
    "mtllib sheet.mtl\r\n"
    "o Sheet\r\n"
    "v 0 0 0\r\nv 1 0 0\r\nv 2 0 0\r\nv 3 0 0\r\n"
    "v 0 1 0\r\nv 1 1 0\r\nv 2 1 0\r\nv 3 1 0\r\n"
    "vt 0 0\r\nvt 0.25 0\r\nvt 0.5 0\r\nvt 0 1\r\nvt 0.25 1\r\nvt 0.5 1\r\n"
    "vn 0 0 1\r\nvn 0 0 1\r\n"
    "g left\r\nusemtl skin\r\ns 1\r\n"
    "f 1/1/1 2/2/1 6/5/1 5/4/1\r\n"
    "f 2/2/1 3/3/1 7/6/1 6/5/1\r\n"
    "g right\r\nusemtl cloth\r\ns off\r\n"
    "f -6//-1 -5//-1 -1//-1 -2//-1\r\n";  // 3 4 8 7, normal 2: a hard edge

// The sheet (already added) in a [VASK] part with one sphere outside and one
// inside a slider joint, the part active, so the sheet is a [TARGET] whose
// copy follows `joint lift`.
const char* rig_script =
    "select sheet\n"
    "tool sphere 0.5 0.5 0 0.5\n"     // @3 in "[VASK] 4"
    "add joint lift slider 0 in \"[VASK] 4\"\n"
    "select lift\n"
    "tool sphere 2.5 0.5 0 0.5\n"     // inside the joint
    "select \"[VASK] 4\"\n"
    "answer ok 0=1\n"
    "invoke\n";

}  // namespace

// import -> save -> load -> export keeps the vt/vn indexes, materials,
// groups, objects and smoothing; a scene with them saves and loads to the
// same bytes; the [TARGET]'s copy keeps the reference's attributes while
// its vertices move.
TEST(Interchange, ObjAttributesSurviveScenesAndTargets) {
    script_host h;
    const std::string in = h.dir.write("sheet.obj", sheet_obj);
    h.run("add mesh sheet sheet.obj\nsave a.json\nload a.json\nexport-obj sheet back.obj\nsave b.json\n");
    EXPECT_EQ(h.notes.str(), "");  // nothing dropped
    EXPECT_EQ(read_file(h.dir / "a.json"), read_file(h.dir / "b.json"));
    const obj_mesh original = read_obj(in), back = read_obj(h.dir / "back.obj");
    EXPECT_EQ(back.faces, original.faces);
    EXPECT_EQ(back.attributes, original.attributes);
    ASSERT_EQ(back.vertices.size(), original.vertices.size());
    for (size_t i = 0; i < back.vertices.size(); ++i) EXPECT_TRUE(vec3_equal(back.vertices[i], original.vertices[i]));
    const std::string text = read_file(h.dir / "back.obj");
    EXPECT_NE(text.find("mtllib sheet.mtl\n"), std::string::npos);
    EXPECT_NE(text.find("\nf 3//2 4//2 8//2 7//2\n"), std::string::npos) << text;

    h.run(rig_script);
    h.run("joint lift 0.4\nexport-obj \"/[TARGET] 4/sheet\" moved.obj\nsave rigged.json\nload rigged.json\n");
    const vhost::node* target = h.scene().find("[TARGET] 4");
    ASSERT_EQ(target->sons().size(), 2u);
    const vhost::node* reference = target->sons()[0];
    const vhost::node* copy = target->sons()[1];
    EXPECT_EQ(copy->data().attributes, reference->data().attributes);
    EXPECT_EQ(copy->data().attributes, original.attributes);
    const obj_mesh moved = read_obj(h.dir / "moved.obj");
    EXPECT_EQ(moved.attributes.texcoords, original.attributes.texcoords);
    EXPECT_EQ(moved.attributes.corner_normals, original.attributes.corner_normals);
    size_t differ = 0;
    for (size_t i = 0; i < moved.vertices.size(); ++i) differ += !vec3_equal(moved.vertices[i], original.vertices[i]);
    EXPECT_GT(differ, 0u);
    // The right end rises flat, so the middle face tilts: the soft normal it
    // shares with the left face leans back, the hard one of the right face
    // stays up. The file's vectors are the deformed surface's.
    ASSERT_EQ(moved.attributes.normals.size(), 2u);
    EXPECT_LT(moved.attributes.normals[0].x, -0.01f);
    EXPECT_TRUE(vec3_equal(moved.attributes.normals[1], {0, 0, 1}));
}
