#include <gtest/gtest.h>

#include "tests/tools/tool_fixture.h"
#include "tools/obj_io.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::scratch_dir;

TEST(ObjImport, KeepsTrianglesQuadsAndNgonsAsFaces) {
    scratch_dir dir;
    const std::string path = dir.write("shapes.obj",
                                       "# mixed faces\n"
                                       "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2.5 1 0\nv 2 2 0\n"
                                       "f 1 2 3\n"
                                       "f 1 2 3 4\n"
                                       "f 2 5 6 7 3\n");
    const obj_mesh m = read_obj(path);
    ASSERT_EQ(m.vertices.size(), 7u);
    EXPECT_EQ(m.vertices[5].x, 2.5f);
    const std::vector<std::vector<int>> faces{{0, 1, 2}, {0, 1, 2, 3}, {1, 4, 5, 6, 2}};
    EXPECT_EQ(m.faces, faces);
    EXPECT_TRUE(m.dropped.empty());
    EXPECT_EQ(obj_notice(path, m), "");
}

TEST(ObjImport, NegativeIndicesCountBackFromTheLastVertexSoFar) {
    scratch_dir dir;
    const std::string path = dir.write("rel.obj",
                                       "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\n"
                                       "v 5 5 5\nf -4 -1 -2\n");
    const std::vector<std::vector<int>> faces{{0, 1, 2}, {0, 3, 2}};
    EXPECT_EQ(read_obj(path).faces, faces);
}

TEST(ObjImport, WhatAMeshDoesNotHoldIsDroppedWithOneNotice) {
    scratch_dir dir;
    const std::string path = dir.write("full.obj",
                                       "mtllib missing.mtl\n"
                                       "o thing\ng left\n"
                                       "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                       "vt 0 0\nvt 1 0\nvt 0 1\n"
                                       "vn 0 0 1\n"
                                       "usemtl red\ns 1\n"
                                       "f 1/1/1 2/2/1 3/3/1\n"
                                       "g right\n"
                                       "f 2//1 4//1 3//1\n");
    const obj_mesh m = read_obj(path);
    const std::vector<std::vector<int>> faces{{0, 1, 2}, {1, 3, 2}};
    EXPECT_EQ(m.faces, faces);  // both groups, in file order, in one mesh
    EXPECT_EQ(obj_notice("full.obj", m),
              "notice: full.obj: texture coordinates, normals, materials, groups and smoothing groups are not kept");
}

// A byte-order mark before the first vertex, a face naming vertices further
// down the file, a face of many corners.
TEST(ObjImport, WhatOtherToolsWriteIsReadAsTheyMeantIt) {
    std::string text = "\xEF\xBB\xBFv 1 2 3\nf 1 2 3\nv 4 5 6\nv 7 8 9\n";
    for (int i = 0; i < 97; ++i) text += "v " + std::to_string(i) + " 0 0\n";
    text += "f";
    for (int i = 4; i <= 100; ++i) text += " " + std::to_string(i);
    text += "\r\n";
    scratch_dir dir;
    const obj_mesh m = read_obj(dir.write("tools.obj", text));
    ASSERT_EQ(m.vertices.size(), 100u);
    EXPECT_TRUE(vec3_equal(m.vertices[0], {1, 2, 3}));
    ASSERT_EQ(m.faces.size(), 2u);
    EXPECT_EQ(m.faces[0], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(m.faces[1].size(), 97u);
    EXPECT_EQ(m.faces[1].back(), 99);
}

TEST(ObjImport, BrokenFilesAreOneClearError) {
    struct bad {
        std::string text;
        const char* expected;
    };
    const bad cases[] = {
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", ".obj:4: vertex index 4 out of range"},
        {"v 0 0 0\nv 1 0 0\nf -3 1 2\n", ".obj:3: relative index -3"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 0 2\n", ".obj:4: \"0\" is not a vertex index"},
        {"v 0 0 0\nv 1 zero 0\n", ".obj:2: \"zero\" is not a finite number"},
        {"v 0 0 0\nv 1 0 nan\n", ".obj:2: \"nan\" is not a finite number"},
        {"v 0 0\n", ".obj:1: a vertex needs 3 coordinates"},
        {"v 0 0 0\nv 1 0 0\nf 1 2\n", ".obj:3: a face needs at least 3 vertices"},
        {"# nothing\n", ".obj: no vertices"},
        {"{\n  \"asset\": {\"version\": \"2.0\"},\n  \"meshes\": []\n}\n", ".obj: not an OBJ file"},
        {std::string("glTF\x02\0\0\0\x40\0\0\0", 12) + "JSON{}", ".obj: not an OBJ file"},
        {"ply\nformat ascii 1.0\nelement vertex 3\n", ".obj: not an OBJ file"},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = dir.write("bad.obj", c.text);
        try {
            read_obj(path);
            ADD_FAILURE() << "accepted";
        } catch (const tool_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(read_obj(dir / "absent.obj"), tool_error);
}

TEST(ObjExport, WritesVerticesAndOneBasedFacesThatReadBack) {
    const std::vector<vec3> vertices{{0, 0, 0}, {0.1f, -2, 1e-7f}, {1, 1, 0}, {3, 0, 0}};
    const std::vector<std::vector<int>> faces{{0, 1, 2}, {0, 2, 3, 1}};
    const std::string text = obj_text("name\nwith a line break", vertices, faces);
    EXPECT_EQ(text, "# name with a line break\nv 0 0 0\nv 0.1 -2 1e-07\nv 1 1 0\nv 3 0 0\nf 1 2 3\nf 1 3 4 2\n");
    scratch_dir dir;
    const obj_mesh back = read_obj(dir.write("out.obj", text));
    EXPECT_EQ(back.faces, faces);
    ASSERT_EQ(back.vertices.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) EXPECT_TRUE(vec3_equal(back.vertices[i], vertices[i]));
}
