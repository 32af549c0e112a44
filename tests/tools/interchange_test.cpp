// OBJ round trips of what the plug-in does not move, glTF out, and baked
// pose sequences, through host scripts as a user runs them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <tiny_gltf.h>

#include "host/host.h"
#include "tests/tools/script_host.h"
#include "tests/tools/tool_fixture.h"
#include "tools/gltf_export.h"
#include "tools/obj_io.h"
#include "tools/scene_bridge.h"
#include "tools/script.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;
using vask_tool_test::script_host;

namespace {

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

std::vector<vec3> positions_of(const tinygltf::Model& m, int accessor) {
    const auto& a = m.accessors[static_cast<size_t>(accessor)];
    std::vector<vec3> out(a.count);
    if (a.bufferView >= 0) {
        const auto& v = m.bufferViews[static_cast<size_t>(a.bufferView)];
        const auto* f = reinterpret_cast<const float*>(m.buffers[0].data.data() + v.byteOffset + a.byteOffset);
        for (size_t i = 0; i < a.count; ++i) out[i] = {f[3 * i], f[3 * i + 1], f[3 * i + 2]};
    }
    if (a.sparse.isSparse) {
        const auto& iv = m.bufferViews[static_cast<size_t>(a.sparse.indices.bufferView)];
        const auto& vv = m.bufferViews[static_cast<size_t>(a.sparse.values.bufferView)];
        const auto* idx = reinterpret_cast<const uint32_t*>(m.buffers[0].data.data() + iv.byteOffset);
        const auto* val = reinterpret_cast<const float*>(m.buffers[0].data.data() + vv.byteOffset);
        for (int i = 0; i < a.sparse.count; ++i) out[idx[i]] = {val[3 * i], val[3 * i + 1], val[3 * i + 2]};
    }
    return out;
}

template <class T>
std::vector<T> scalars_of(const tinygltf::Model& m, int accessor) {
    const auto& a = m.accessors[static_cast<size_t>(accessor)];
    const auto& v = m.bufferViews[static_cast<size_t>(a.bufferView)];
    const auto* p = reinterpret_cast<const T*>(m.buffers[0].data.data() + v.byteOffset + a.byteOffset);
    return std::vector<T>(p, p + a.count * static_cast<size_t>(tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type))));
}

tinygltf::Model load_gltf(const std::string& path) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model m;
    std::string err, warn;
    const bool binary = path.substr(path.size() - 4) == ".glb";
    const bool ok = binary ? loader.LoadBinaryFromFile(&m, &err, &warn, path) : loader.LoadASCIIFromFile(&m, &err, &warn, path);
    EXPECT_TRUE(ok) << err;
    EXPECT_EQ(warn, "");
    return m;
}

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

TEST(Interchange, TriangulationFansConvexAndClipsConcavePolygons) {
    struct polygon {
        const char* title;
        std::vector<vec3> points;
        bool convex;
    };
    const polygon cases[] = {
        {"convex quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"convex, facing -x", {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0.5f, -0.5f}}, true},
        {"arrow (concave at corner 3)", {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 1, 0}, {0, 2, 0}}, false},
        // A fan from corner 0 would cross the notch.
        {"L shape in the yz plane, from the notch's neighbour",
         {{0, 2, 1}, {0, 1, 1}, {0, 1, 2}, {0, 0, 2}, {0, 0, 0}, {0, 2, 0}}, false},
        {"L shape turned the other way",
         {{0, 2, 0}, {0, 0, 0}, {0, 0, 2}, {0, 1, 2}, {0, 1, 1}, {0, 2, 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::vector<int> face(c.points.size());
        for (size_t i = 0; i < face.size(); ++i) face[i] = static_cast<int>(i);
        std::vector<int> tri;
        triangulate(c.points, face, tri);
        ASSERT_EQ(tri.size(), 3 * (face.size() - 2));
        // Every triangle faces the polygon's way and together they cover
        // exactly its area: a triangle across a notch would stick out.
        vec3 newell{0, 0, 0};
        for (size_t k = 0; k < c.points.size(); ++k)
            newell = vec3_add(newell, vec3_cross(c.points[k], c.points[(k + 1) % c.points.size()]));
        const vec3 facing = newell;
        double sum = 0;
        for (size_t t = 0; t < tri.size(); t += 3) {
            const vec3 a = c.points[static_cast<size_t>(tri[t])], b = c.points[static_cast<size_t>(tri[t + 1])],
                       d = c.points[static_cast<size_t>(tri[t + 2])];
            const vec3 n = vec3_cross(vec3_sub(b, a), vec3_sub(d, a));
            EXPECT_GT(vec3_dot(n, facing), 0.0f) << "triangle " << t / 3 << " turns the other way";
            sum += vec3_length(n);
        }
        EXPECT_NEAR(sum, vec3_length(newell), 1e-5);
        if (c.convex) {
            for (size_t t = 0; t < tri.size(); t += 3) EXPECT_EQ(tri[t], 0) << "a convex polygon is fanned";
        }
    }
}

// Nodes carry the parts' transformations (row-vector matrices written in
// glTF's column-major order, translations in metres), one primitive a
// material, texture coordinates flipped to glTF's top-left origin, normals
// where the mesh has them, and a [TARGET]'s reference left out of `all`.
TEST(Interchange, GltfHoldsWhatTheSceneHolds) {
    script_host h;
    h.dir.write("sheet.obj", sheet_obj);
    h.run(std::string("add mesh sheet sheet.obj\n") + rig_script +
          "set length-unit 1\n"  // centimetres
          "add part arm\n"
          "add mesh plain sheet.obj in arm\n"
          "rotate arm Z 90\n"
          "translate arm 200 0 0\n"
          "export-gltf all all.glb\n"
          "export-gltf arm arm.gltf\n");
    const tinygltf::Model all = load_gltf(h.dir / "all.glb");
    EXPECT_EQ(all.meshes.size(), 2u);  // the copy and "plain"; not the reference
    EXPECT_EQ(all.materials.size(), 2u);
    EXPECT_EQ(all.materials[0].name, "skin");
    for (const auto& mesh : all.meshes) {
        EXPECT_NE(mesh.name, "#sheet");
        ASSERT_EQ(mesh.primitives.size(), 2u);
        EXPECT_EQ(mesh.primitives[0].material, 0);
        EXPECT_EQ(mesh.primitives[1].material, 1);
        EXPECT_TRUE(mesh.primitives[0].attributes.count("TEXCOORD_0"));
        EXPECT_FALSE(mesh.primitives[1].attributes.count("TEXCOORD_0"));  // the face without vt
        EXPECT_TRUE(mesh.primitives[1].attributes.count("NORMAL"));
    }

    const tinygltf::Model arm = load_gltf(h.dir / "arm.gltf");
    ASSERT_EQ(arm.scenes[0].nodes.size(), 1u);
    const tinygltf::Node& part = arm.nodes[static_cast<size_t>(arm.scenes[0].nodes[0])];
    EXPECT_EQ(part.name, "arm");
    ASSERT_EQ(part.matrix.size(), 16u);
    // x goes to y: glTF's first column (our first row) is (0, 1, 0).
    EXPECT_NEAR(part.matrix[0], 0, 1e-6);
    EXPECT_NEAR(part.matrix[1], 1, 1e-6);
    EXPECT_NEAR(part.matrix[4], -1, 1e-6);
    EXPECT_NEAR(part.matrix[12], 2.0, 1e-6);  // 200 cm
    EXPECT_EQ(part.matrix[15], 1.0);
    const tinygltf::Mesh& plain = arm.meshes[0];
    const auto& prim = plain.primitives[0];
    const std::vector<vec3> p = positions_of(arm, prim.attributes.at("POSITION"));
    const auto idx = scalars_of<uint32_t>(arm, prim.indices);
    ASSERT_EQ(idx.size(), 12u);  // two quads, two triangles each
    float largest_x = 0;
    for (const vec3& v : p) largest_x = std::max(largest_x, v.x);
    EXPECT_FLOAT_EQ(largest_x, 0.03f);  // 3 cm in metres, in the part's own frame
    const auto uv = scalars_of<float>(arm, prim.attributes.at("TEXCOORD_0"));
    float smallest_v = 1, largest_v = 0;
    for (size_t i = 1; i < uv.size(); i += 2) {
        smallest_v = std::min(smallest_v, uv[i]);
        largest_v = std::max(largest_v, uv[i]);
    }
    EXPECT_EQ(smallest_v, 0.0f);
    EXPECT_EQ(largest_v, 1.0f);
    const auto n = scalars_of<float>(arm, prim.attributes.at("NORMAL"));
    for (size_t i = 0; i < n.size(); i += 3) EXPECT_FLOAT_EQ(n[i + 2], 1.0f);

    EXPECT_NE(h.failure("export-gltf @3 s.glb").find("holds no polygon mesh"), std::string::npos);
    EXPECT_NE(h.failure("export-gltf arm s.obj").find("named .glb (binary) or .gltf (text)"), std::string::npos);
}

// The bake turns the joint through its frames, writes one morph target a
// frame (sparse), a weight animation at 24 fps and an OBJ a frame, and
// leaves the scene exactly as it was.
TEST(Interchange, BakeRecordsPosesAndPutsTheSceneBack) {
    script_host h;
    h.dir.write("sheet.obj", sheet_obj);
    h.runner.set_progress_interval(std::chrono::milliseconds(0));
    // `joint lift 0` first: the copy then holds the pass's result at 0, so
    // the first frame moves nothing.
    h.run(std::string("add mesh sheet sheet.obj\n") + rig_script + "joint lift 0\nsave before.json\n"
          "bake lift 0 1 5 \"/[TARGET] 4/sheet\" lift.glb --obj-sequence seq\n"
          "save after.json\n");
    EXPECT_EQ(read_file(h.dir / "before.json"), read_file(h.dir / "after.json"));
    EXPECT_NE(h.notes.str().find("bake: frame 5 of 5, about 0.0 s left\n"), std::string::npos) << h.notes.str();

    const tinygltf::Model m = load_gltf(h.dir / "lift.glb");
    ASSERT_EQ(m.meshes.size(), 1u);
    const auto& prim = m.meshes[0].primitives[0];
    ASSERT_EQ(prim.targets.size(), 5u);
    EXPECT_EQ(m.meshes[0].weights.size(), 5u);
    const std::vector<vec3> base = positions_of(m, prim.attributes.at("POSITION"));
    // Frame 1 is the joint at 0, where the copy already stood: nothing moved.
    EXPECT_FALSE(m.accessors[static_cast<size_t>(prim.targets[0].at("POSITION"))].sparse.isSparse);
    const auto& last = m.accessors[static_cast<size_t>(prim.targets[4].at("POSITION"))];
    ASSERT_TRUE(last.sparse.isSparse);
    // Only the lifted right half (x of 2 and 3 mm) is in it.
    size_t right = 0;
    for (const vec3& p : positions_of(m, prim.attributes.at("POSITION"))) right += p.x > 0.0015f;
    EXPECT_EQ(static_cast<size_t>(last.sparse.count), right);

    // The last frame, base plus target, is the pose of `joint lift 1`.
    h.run("joint lift 1\nexport-obj \"/[TARGET] 4/sheet\" at-1.obj\n");
    const obj_mesh pose = read_obj(h.dir / "at-1.obj");
    EXPECT_EQ(read_file(h.dir / "at-1.obj"), read_file(h.dir / "seq/frame-0005.obj"));
    EXPECT_TRUE(std::filesystem::exists(h.dir / "seq/frame-0001.obj"));
    const std::vector<vec3> delta = positions_of(m, prim.targets[4].at("POSITION"));
    // Every glTF vertex is some sheet vertex: find it by its base position.
    const obj_mesh rest = read_obj(h.dir / "sheet.obj");
    for (size_t g = 0; g < base.size(); ++g) {
        size_t v = 0;
        while (v < rest.vertices.size() && !(std::fabs(rest.vertices[v].x * 0.001f - base[g].x) < 1e-9f &&
                                              std::fabs(rest.vertices[v].y * 0.001f - base[g].y) < 1e-9f))
            ++v;
        ASSERT_LT(v, rest.vertices.size());
        EXPECT_NEAR(base[g].z + delta[g].z, pose.vertices[v].z * 0.001f, 1e-7f) << "vertex " << v;
    }

    const auto& anim = m.animations.at(0);
    ASSERT_EQ(anim.channels.size(), 1u);
    EXPECT_EQ(anim.channels[0].target_path, "weights");
    const auto times = scalars_of<float>(m, anim.samplers[0].input);
    ASSERT_EQ(times.size(), 5u);
    EXPECT_FLOAT_EQ(times[4], 4.0f / 24.0f);
    const auto weights = scalars_of<float>(m, anim.samplers[0].output);
    ASSERT_EQ(weights.size(), 25u);
    EXPECT_EQ(weights[2 * 5 + 2], 1.0f);
    EXPECT_EQ(weights[2 * 5 + 3], 0.0f);

    EXPECT_NE(h.failure("bake sheet 0 1 5 sheet x.glb").find("is not a joint part"), std::string::npos);
    EXPECT_NE(h.failure("bake lift 0 1 0 sheet x.glb").find("out of range"), std::string::npos);
    EXPECT_NE(h.failure("bake lift 0 1 5 lift x.glb").find("is not a polygon mesh"), std::string::npos);
}

// A mesh scaled on import goes out at its file's size with --original-size:
// the glTF's positions and a bake's deltas are the scaled ones divided by the
// factor, and the bake's OBJ frames read back as the file.
TEST(Interchange, OriginalSizeUndoesTheImportScale) {
    script_host h;
    h.dir.write("sheet.obj", sheet_obj);
    h.dir.write("lift.json", R"({"frames": [1, 3], "joints": {"lift": [[1, 0], [3, 1]]}})");
    const std::string copy = "\"/[TARGET] 4/sheet\"";
    h.run(std::string("add mesh sheet sheet.obj --scale 4\n") + rig_script + "joint lift 0\n" +
          "export-gltf " + copy + " scaled.glb\nexport-gltf " + copy + " original.glb --original-size\n" +
          "bake lift 0 1 3 " + copy + " scaled-bake.glb\n" +
          "bake lift 0 1 3 " + copy + " original-bake.glb --original-size --obj-sequence seq\n" +
          "bake --poses lift.json " + copy + " scaled.pc2\n" +
          "bake --poses lift.json " + copy + " original.pc2 --original-size\n");
    const auto near_quarter = [](const std::vector<vec3>& original, const std::vector<vec3>& scaled) {
        ASSERT_EQ(original.size(), scaled.size());
        for (size_t i = 0; i < original.size(); ++i) {
            EXPECT_NEAR(original[i].x, scaled[i].x / 4, 1e-7f) << i;
            EXPECT_NEAR(original[i].y, scaled[i].y / 4, 1e-7f) << i;
            EXPECT_NEAR(original[i].z, scaled[i].z / 4, 1e-7f) << i;
        }
    };
    const auto positions = [](const tinygltf::Model& m, int target) {
        const auto& prim = m.meshes.at(0).primitives.at(0);
        return positions_of(m, target < 0 ? prim.attributes.at("POSITION") : prim.targets.at(static_cast<size_t>(target)).at("POSITION"));
    };
    near_quarter(positions(load_gltf(h.dir / "original.glb"), -1), positions(load_gltf(h.dir / "scaled.glb"), -1));
    const tinygltf::Model original = load_gltf(h.dir / "original-bake.glb"), scaled = load_gltf(h.dir / "scaled-bake.glb");
    near_quarter(positions(original, -1), positions(scaled, -1));
    const std::vector<vec3> lifted = positions(scaled, 2);
    EXPECT_TRUE(std::any_of(lifted.begin(), lifted.end(), [](vec3 d) { return d.z != 0.0f; }));
    near_quarter(positions(original, 2), lifted);
    // The point cache: the same header, every float a quarter of the scaled one.
    const std::string scaled_cache = read_file(h.dir / "scaled.pc2"), original_cache = read_file(h.dir / "original.pc2");
    ASSERT_EQ(scaled_cache.size(), original_cache.size());
    ASSERT_GT(scaled_cache.size(), 32u);
    EXPECT_EQ(scaled_cache.substr(0, 32), original_cache.substr(0, 32));
    for (size_t at = 32; at + 4 <= scaled_cache.size(); at += 4) {
        float a, b;
        std::memcpy(&a, original_cache.data() + at, 4);
        std::memcpy(&b, scaled_cache.data() + at, 4);
        EXPECT_NEAR(a, b / 4, 1e-6f) << "byte " << at;
    }
    const obj_mesh file = read_obj(h.dir / "sheet.obj"), first = read_obj(h.dir / "seq/frame-0001.obj");
    ASSERT_EQ(first.vertices.size(), file.vertices.size());
    for (size_t i = 0; i < file.vertices.size(); ++i) {
        const vec3 a = first.vertices[i], b = file.vertices[i];
        EXPECT_LT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 1e-6f) << i;
    }
}
