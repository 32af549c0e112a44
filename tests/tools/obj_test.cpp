#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/tool_fixture.h"
#include "tools/obj_io.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::scratch_dir;

namespace {

std::string obj_text_with(const obj_mesh& m) {
    return produce_text([&](byte_sink& out) { write_obj(out, "m", m.vertices, m.faces, m.attributes); });
}

}  // namespace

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

// As other tools write them: CRLF, a material library, an object and
// groups switching mid-file, several materials, smoothing groups, negative
// indices for v, vt and vn, and faces with and without texture coordinates.
TEST(ObjImport, KeepsWhatThePluginDoesNotMove) {
    const std::string text =
        "# exported by some tool\r\n"
        "mtllib body.mtl\r\n"
        "o Body\r\n"
        "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nv 2 0 0\r\nv 2 1 0\r\n"
        "vt 0 0\r\nvt 1 0\r\nvt 1 1\r\nvt 0 1\r\n"
        "vn 0 0 1\r\nvn 0 0 -1\r\n"
        "g front\r\nusemtl skin\r\ns 1\r\n"
        "f 1/1/1 2/2/1 3/3/1 4/4/1\r\n"
        "f -5/-3/-2 -2/-2/-2 -1/-1/-2\r\n"  // 2 5 6, vt 2 3 4, vn 1
        "g back\r\nusemtl cloth\r\ns off\r\n"
        "f 1//2 4//2 3//2\r\n"                // no texture coordinates
        "usemtl skin\r\n"
        "f 3 2 1\r\n"                          // nothing but vertices
        "l 1 2\r\n";
    scratch_dir dir;
    const obj_mesh m = read_obj(dir.write("body.obj", text));
    const std::vector<std::vector<int>> faces{{0, 1, 2, 3}, {1, 4, 5}, {0, 3, 2}, {2, 1, 0}};
    EXPECT_EQ(m.faces, faces);
    const vhost::mesh_attributes& a = m.attributes;
    ASSERT_EQ(a.texcoords.size(), 4u);
    EXPECT_EQ(a.texcoords[2], (std::array<float, 2>{1, 1}));
    EXPECT_EQ(a.corner_texcoords, (std::vector<int32_t>{0, 1, 2, 3, 1, 2, 3, -1, -1, -1, -1, -1, -1}));
    EXPECT_EQ(a.corner_normals, (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 1, 1, 1, -1, -1, -1}));
    EXPECT_EQ(a.normals.size(), 2u);
    EXPECT_EQ(a.material_libraries, (std::vector<std::string>{"body.mtl"}));
    EXPECT_EQ(a.objects, (std::vector<vhost::face_run>{{0, "Body"}}));
    EXPECT_EQ(a.groups, (std::vector<vhost::face_run>{{0, "front"}, {2, "back"}}));
    EXPECT_EQ(a.materials, (std::vector<vhost::face_run>{{0, "skin"}, {2, "cloth"}, {3, "skin"}}));
    EXPECT_EQ(a.smoothing, (std::vector<vhost::smoothing_run>{{0, 1}, {2, 0}}));
    // Only what a mesh has no place for is dropped, with one notice.
    EXPECT_EQ(obj_notice("body.obj", m), "notice: body.obj: lines and points are not kept");
}

// Names must fit a scene file (UTF-8): a byte that starts no valid UTF-8
// sequence is taken as Latin-1, as older tools wrote it; UTF-8 stays.
TEST(ObjImport, NamesAreReadAsUtf8OrElseLatin1) {
    scratch_dir dir;
    const obj_mesh m = read_obj(dir.write("names.obj", "mtllib \xe4rmel.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                                                       "usemtl caf\xe9\ng gr\xc3\xbcn \xed\xa0\x80\nf 1 2 3\n"));
    EXPECT_EQ(m.attributes.material_libraries, (std::vector<std::string>{"\xc3\xa4rmel.mtl"}));
    EXPECT_EQ(m.attributes.materials, (std::vector<vhost::face_run>{{0, "caf\xc3\xa9"}}));
    // A surrogate's bytes are no UTF-8: each is one Latin-1 character.
    EXPECT_EQ(m.attributes.groups, (std::vector<vhost::face_run>{{0, "gr\xc3\xbcn \xc3\xad\xc2\xa0\xc2\x80"}}));
}

// The export writes back what the import kept; reading the export again
// gives the same attributes, so the round trip keeps the vt/vn indexes,
// materials, groups, objects and smoothing groups as they were.
TEST(ObjExport, WritesBackTheAttributesItWasGiven) {
    scratch_dir dir;
    const obj_mesh in = read_obj(dir.write("in.obj",
                                           "mtllib a.mtl b c.mtl\n"
                                           "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
                                           "vt 0.25 0.5\nvt 1 0\nvt 0 1\n"
                                           "vn 0 0 1\nvn 0.6 0 0.8\n"  // the second one no face uses
                                           "o first\ng a b\nusemtl red\ns 2\n"
                                           "f 1/1/1 2/2/1 3/3/1\n"
                                           "o second\ng\n"
                                           "f 2//1 4//1 3//1\n"));
    const std::string text = obj_text_with(in);
    EXPECT_EQ(text,
              "# m\n"
              "mtllib a.mtl b c.mtl\n"
              "o first\n"  // an object from the first face on is named before the vertices
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"
              "vt 0.25 0.5\nvt 1 0\nvt 0 1\n"
              "vn 0 0 1\nvn 0.6 0 0.8\n"
              "g a b\nusemtl red\ns 2\n"
              "f 1/1/1 2/2/1 3/3/1\n"
              "o second\ng\n"
              "f 2//1 4//1 3//1\n");
    const obj_mesh back = read_obj(dir.write("back.obj", text));
    EXPECT_EQ(back.faces, in.faces);
    EXPECT_EQ(back.attributes, in.attributes);
}

// Each shared normal is the normalised, area-weighted sum of the normals of
// the faces whose corners use it, whatever the file said; hard edges stay
// hard because corners that did not share a normal still do not.
TEST(ObjExport, SharedNormalsFollowTheSurface) {
    // A roof: two faces meeting at the ridge x = 0, the left one twice as
    // wide. Normal 1 is shared across the ridge (soft), 2 and 3 belong to
    // one face each (hard); the file's own vectors are deliberately wrong.
    const std::vector<vec3> v{{-2, 0, 0}, {0, 1, 0}, {0, 1, 1}, {-2, 0, 1}, {1, 0, 0}, {1, 0, 1}};
    const std::vector<std::vector<int>> faces{{0, 1, 2, 3}, {1, 4, 5, 2}};
    vhost::mesh_attributes a;
    a.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}};  // the last one no face uses
    a.corner_normals = {1, 0, 0, 1, 0, 2, 2, 0};
    const auto n = vhost::normal_of_corners(v, faces, a);
    ASSERT_EQ(n.size(), 4u);
    // In their winding the faces face down. Left: area sqrt(5), unit normal
    // (1, -2, 0)/sqrt(5); right: area sqrt(2), unit normal (-1, -1, 0)/sqrt(2).
    // Weighted by area the sum is (0, -3, 0); unweighted it would lean left.
    EXPECT_NEAR(n[0].x, 0.0f, 1e-6f);
    EXPECT_NEAR(n[0].y, -1.0f, 1e-6f);
    EXPECT_NEAR(n[1].x, 1 / std::sqrt(5.0), 1e-6);   // the left face's own
    EXPECT_NEAR(n[1].y, -2 / std::sqrt(5.0), 1e-6);
    EXPECT_NEAR(n[2].x, -1 / std::sqrt(2.0), 1e-6);  // the right face's own
    EXPECT_NEAR(n[2].y, -1 / std::sqrt(2.0), 1e-6);
    EXPECT_TRUE(vec3_equal(n[3], {0, 0, 1}));        // no face: as imported
    for (const vec3& p : n) EXPECT_NEAR(vec3_length(p), 1.0f, 1e-6f);

    // A face of no area (all corners on a line) adds nothing; a normal only
    // such faces use keeps its value.
    const std::vector<vec3> flat{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    vhost::mesh_attributes b;
    b.normals = {{0, 1, 0}, {0, 1, 0}};
    b.corner_normals = {0, 0, 0, 1, 1, 1};
    const auto m = vhost::normal_of_corners(flat, {{0, 1, 2}, {0, 1, 4}}, b);
    EXPECT_TRUE(vec3_equal(m[0], {0, 1, 0}));
    EXPECT_TRUE(vec3_equal(m[1], {0, 0, 1}));

    // No normals in, none out.
    EXPECT_TRUE(vhost::normal_of_corners(v, faces, vhost::mesh_attributes{}).empty());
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
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/2 3/1\n", ".obj:5: texture coordinate index 2 out of range (the file has 1 texture coordinates)"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//-2 2//1 3//1\n", ".obj:5: relative index -2 reaches before the first normal"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2 3\n", ".obj:5: \"2\": the corners of a face must all give"},
        {"v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3/1/1\n", ".obj:5: \"3/1/1\": the corners"},
        {"v 0 0 0\nvt 0 x\n", ".obj:2: \"x\" is not a finite number"},
        {"v 0 0 0\nvn 0 1\n", ".obj:2: a normal needs 3 numbers"},
        {"v 0 0 0\ns smooth\n", ".obj:2: \"smooth\" is not a smoothing group"},
        {"v 0 0 0\nusemtl\n", ".obj:2: usemtl needs a material name"},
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
