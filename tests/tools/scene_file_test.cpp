/*
 * Checks the JSON scene file from both sides: what save writes, and what load and the outline
 * reader accept or refuse. build_everything fills a scene with every kind of node, field and
 * awkward float, and build_reference adds awkward names and a longer mesh to match a stored
 * reference file. These scenes are saved and loaded again to check that bytes and values come back
 * unchanged. scene_text produces a valid one-mesh file that the refusal tables edit one fault at a
 * time. Each refusal must start with the file path, name the JSON place of the fault, and fit on
 * one line. Further tests vary the read size, the depth of nesting and the file size to show that
 * the result depends on none of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "host/limits.h"
#include "host/scene.h"
#include "tests/tools/tool_fixture.h"
#include "tools/scene_bridge.h"
#include "tools/scene_doc.h"
#include "tools/tool_error.h"

using namespace vask;
using namespace vask::tool;
using vask_tool_test::read_file;
using vask_tool_test::scratch_dir;

namespace {

// One of every shape type, joint kind and geometry field, with floats that
// a decimal round trip gets wrong unless it is exact.
void build_everything(vhost::scene& s) {
    // Host-wide settings; the round-trip test reads these same values back from the loaded scene.
    s.set_japanese(true);
    s.set_host_version(32005);
    s.set_length_unit(3);
    // Quotes and a slash in a name test the writer's string escaping.
    vhost::node* group = s.add_part("group \"quoted\" / slashed");
    // Each value tests exact float text: -0.0 keeps its sign, 3.4e38 is near the float maximum,
    // 1.17549435e-38 is the smallest normal float, 1e-45 is the smallest subnormal, and 1/3 needs
    // every digit. 16777217 is 2^24+1, which a float cannot hold, so it is stored as 16777216.
    group->data().transformation = mat4_from_values(0.1f, 0.2f, 0.3f, 0.0f, -0.0f, 1e-30f, 3.4e38f, 0.0f,
                                                    1.17549435e-38f, 1e-45f, 1.0f / 3.0f, 0.0f,
                                                    16777217.0f, -2.5f, 7.0f, 1.0f);
    // The bytes include 0x00, 0xff and the 0x7f/0x80 boundary, so the hex text must keep every
    // byte value whole.
    group->set_stream(ids::deformer_record, ids::deformer_owner, {0x00, 0xff, 0x10, 0x80, 0x7f});
    // An empty stream must survive too, as an empty data text rather than as a missing stream.
    group->set_stream(ids::own_key, ids::deformer_owner, {});

    // One joint of each kind. Two have the group as parent and two sit under the top part, so
    // parent links are tested as well.
    s.add_joint("slider", part_slider, 0.25f, -1.5f, group);
    s.add_joint("turn", vhost::part_rotation_joint, 45.0f, 0.0f, group);
    s.add_joint("[TARGET] 7", part_custom_joint, -1.0f, 0.0f);
    vhost::node* four = s.add_joint("four", part_joint4, 0.0f, 0.0f);
    // 1e10 and 0.1 in joint4_current test exact float text for the four-value joint fields.
    const float c4[4] = {1.5f, -2.0f, 0.1f, 1e10f};
    // The -0.0f here is why the round-trip test compares joint4_default by sign bit as well.
    const float d4[4] = {0.0f, 0.7f, -0.0f, 3.0f};
    std::copy(c4, c4 + 4, four->data().joint4_current);
    std::copy(d4, d4 + 4, four->data().joint4_default);

    // A quad and a triangle together show that faces of different sizes keep their vertex count.
    vhost::node* mesh = s.add_mesh("\xe8\xa1\xa8\xe9\x9d\xa2", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 2.0f, 0.1f}},
                                   {{0, 1, 2, 3}, {3, 2, 4}}, group);
    mesh->set_stream(ids::ver2_record, ids::ver2_owner, {1, 2, 3});

    // The matrix is a uniform scale of 2 with 1, 2, 3 in its last row of values.
    vhost::node* sphere_matrix_holder = s.add_sphere("ball", mat4_from_values(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));
    (void)sphere_matrix_holder;
    // The disk sets extrusion, revolved and a revolution axis, so all of these optional geometry
    // fields appear in the file.
    vhost::node* disk = s.add_disk("disk", mat4_scaling({0.5f, 0.5f, 0.5f}));
    disk->data().extrusion = {0, 0, 4};
    disk->data().revolved = true;
    disk->data().revolution_axis = mat4_translation({1, 0, 0});
    s.add_light("lamp", {1, 2, 3}, {0.0f, -0.6f, 0.8f});

    // Only handles 1 and 3 are marked present, yet all four hold values. The round trip compares
    // all four handles, so values behind an unset flag must also be saved.
    vhost::control_point a;
    a.anchor = {0, 0, 0};
    a.handles[0] = {-1, 0, 0};
    a.handles[1] = {1, 0, 0};
    a.handles[2] = {0, 0.1f, 0};
    a.handles[3] = {0, -0.1f, 0};
    a.has_handle[1] = true;
    a.has_handle[3] = true;
    a.pair_flags[0] = true;
    // b copies a and then changes its anchor and second pair flag, so the two points differ in
    // exactly those fields.
    vhost::control_point b = a;
    b.anchor = {3, 0, 0};
    b.pair_flags[1] = true;
    // A closed line with an extrusion; the ribs below are open lines.
    vhost::node* line = s.add_line("curve", {a, b}, true);
    line->data().extrusion = {0, 1, 0};

    // The ribs list the same points in opposite orders, so the order of a line's points must be
    // kept.
    vhost::node* surface = s.add_surface("surface");
    s.add_line("rib 1", {a, b}, false, surface);
    s.add_line("rib 2", {b, a}, false, surface);
    surface->data().surface_state = true;
}

// build_everything, plus names JSON must escape and a mesh whose lists go one
// item a line: the scene of tests/tools/data/old_writer_everything.json.
void build_reference(vhost::scene& s) {
    build_everything(s);
    // Tab, newline, the control byte 0x07, a quote and a backslash each need a JSON escape; the
    // trailing bytes test multi-byte UTF-8.
    s.add_part("tab\there, line\nbreak, bell\x07, quote \" and back\\slash \xe3\x81\x82");
    std::vector<vec3> v;
    std::vector<std::vector<int>> f;
    // Twelve vertices with coordinates such as 1e-7 and -1/(i+1) that need many digits to be
    // exact.
    for (int i = 0; i < 12; ++i) v.push_back({0.1f * i, -1.0f / (i + 1), i * 1e-7f});
    // i runs from 0 to 9, which gives ten triangles in a strip, each sharing an edge with the
    // next.
    for (int i = 0; i + 2 < 12; ++i) f.push_back({i, i + 1, i + 2});
    s.add_mesh("twelve", v, f);
}

}  // namespace

// The reference file was written by the writer that built a whole JSON tree
// before this one streamed: files saved before keep their bytes.
TEST(SceneFile, FilesWrittenBeforeLoadAndSaveToTheSameBytes) {
    // VASK_SOURCE_DIR is a string literal, so it joins with the relative path at compile time.
    const std::string reference_path = VASK_SOURCE_DIR "/tests/tools/data/old_writer_everything.json";
    const std::string reference = read_file(reference_path);
    ASSERT_FALSE(reference.empty());
    vhost::scene s;
    build_reference(s);
    // The writer must produce exactly the reference bytes, whitespace and number text included.
    EXPECT_EQ(scene_file_text(s), reference);

    scratch_dir dir;
    // For each file, loading it and saving it again must give back the same bytes.
    for (const char* file : {"tests/tools/data/old_writer_everything.json", "examples/arm.json",
                             "examples/ver2/ver2.json", "fuzz/seeds/scene_file/every_kind.json"}) {
        SCOPED_TRACE(file);
        const std::string path = std::string(VASK_SOURCE_DIR "/") + file;
        save_scene_file(*load_scene_file(path), dir / "again.json");
        EXPECT_EQ(read_file(dir / "again.json"), read_file(path));
    }
}

// Saving twice, with a load in between, must give the same bytes; after that, each node field is
// compared value by value.
TEST(SceneFile, WriteReadWriteGivesTheSameBytesAndTheSameScene) {
    scratch_dir dir;
    vhost::scene original;
    build_everything(original);
    save_scene_file(original, dir / "a.json");
    const std::string first = read_file(dir / "a.json");

    auto loaded = load_scene_file(dir / "a.json");
    save_scene_file(*loaded, dir / "b.json");
    EXPECT_EQ(first, read_file(dir / "b.json"));

    // The reloaded scene holds the same values, bit for bit.
    ASSERT_EQ(loaded->all_nodes().size(), original.all_nodes().size());
    // next_handle is saved and not worked out again, so handles given out after a reload do not
    // change.
    EXPECT_EQ(loaded->next_handle(), original.next_handle());
    EXPECT_TRUE(loaded->japanese());
    EXPECT_EQ(loaded->host_version(), 32005);
    EXPECT_EQ(loaded->length_unit(), 3);
    // Nodes are compared by index, which requires load to rebuild all_nodes in saved order.
    for (size_t i = 0; i < original.all_nodes().size(); ++i) {
        const vhost::node& o = *original.all_nodes()[i];
        const vhost::node& l = *loaded->all_nodes()[i];
        SCOPED_TRACE(o.name_utf8());
        EXPECT_EQ(l.handle(), o.handle());
        EXPECT_EQ(l.type(), o.type());
        EXPECT_EQ(l.name_utf8(), o.name_utf8());
        EXPECT_EQ(l.part_kind_value(), o.part_kind_value());
        EXPECT_EQ(l.stream_ids(), o.stream_ids());
        for (int32_t id : o.stream_ids()) {
            EXPECT_EQ(l.stream_bytes(id), o.stream_bytes(id));
            EXPECT_EQ(l.stream_owner(id), o.stream_owner(id));
        }
        const auto& od = o.data();
        const auto& ld = l.data();
        // memcmp is used because == treats -0 and +0 as equal, so a lost sign on the -0.0f in the
        // group matrix would otherwise pass.
        EXPECT_EQ(0, std::memcmp(&ld.transformation, &od.transformation, sizeof(mat4)));  // keeps -0
        EXPECT_EQ(ld.matrix, od.matrix);
        EXPECT_EQ(ld.revolution_axis, od.revolution_axis);
        EXPECT_TRUE(vec3_equal(ld.extrusion, od.extrusion));
        EXPECT_EQ(ld.revolved, od.revolved);
        EXPECT_EQ(ld.closed, od.closed);
        EXPECT_EQ(ld.faces, od.faces);
        ASSERT_EQ(ld.vertices.size(), od.vertices.size());
        for (size_t k = 0; k < od.vertices.size(); ++k) EXPECT_TRUE(vec3_equal(ld.vertices[k], od.vertices[k]));
        ASSERT_EQ(ld.points.size(), od.points.size());
        for (size_t k = 0; k < od.points.size(); ++k) {
            EXPECT_TRUE(vec3_equal(ld.points[k].anchor, od.points[k].anchor));
            for (int h = 0; h < 4; ++h) {
                EXPECT_TRUE(vec3_equal(ld.points[k].handles[h], od.points[k].handles[h]));
                EXPECT_EQ(ld.points[k].has_handle[h], od.points[k].has_handle[h]);
            }
            EXPECT_EQ(ld.points[k].pair_flags[0], od.points[k].pair_flags[0]);
            EXPECT_EQ(ld.points[k].pair_flags[1], od.points[k].pair_flags[1]);
        }
        EXPECT_TRUE(vec3_equal(ld.position, od.position));
        EXPECT_TRUE(vec3_equal(ld.direction, od.direction));
        if (o.is_joint()) {
            EXPECT_EQ(ld.joint_current, od.joint_current);
            EXPECT_EQ(ld.joint_default, od.joint_default);
            // Only joint4 parts carry the four-value arrays. The default array holds a -0.0f, and
            // EXPECT_EQ on floats treats -0 as equal to +0, so it is compared by sign bit.
            if (o.part_kind_value() == part_joint4)
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(ld.joint4_current[k], od.joint4_current[k]);
                    EXPECT_EQ(std::signbit(ld.joint4_default[k]), std::signbit(od.joint4_default[k]));
                }
        }
        EXPECT_EQ(ld.surface_state, od.surface_state);
    }
}

TEST(SceneFile, FloatsAreWrittenInTheirShortestExactForm) {
    // Shortest exact form: 0.1f prints as 0.1 even though the float only approximates it.
    EXPECT_EQ(float_text(0.1f), "0.1");
    EXPECT_EQ(float_text(1.0f), "1");
    EXPECT_EQ(float_text(-0.0f), "-0.0");  // "-0" would read back as the integer 0
    // 16777216 is 2^24, a whole float that prints with no fraction or exponent.
    EXPECT_EQ(float_text(16777216.0f), "16777216");
    // 1e-45 is the smallest positive subnormal float, so the shortest text that reads back exactly
    // is this small.
    EXPECT_EQ(float_text(1e-45f), "1e-45");
}

// JSON has no NaN. The error path points at the value: son 0 of the root, vertex 1, component 1,
// which is the y set below.
TEST(SceneFile, SavingAValueJsonCannotHoldFailsAndKeepsTheOldFile) {
    scratch_dir dir;
    vhost::scene s;
    vhost::node* mesh = s.add_mesh("m", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    const std::string target = dir.write("scene.json", "previous contents");
    mesh->vertices()[1].y = std::numeric_limits<float>::quiet_NaN();
    try {
        save_scene_file(s, target);
        FAIL() << "saved a NaN";
    } catch (const tool_error& e) {
        EXPECT_NE(std::string(e.what()).find("/root/sons/0/vertices/1/1"), std::string::npos) << e.what();
    }
    // The failed save leaves the earlier contents untouched.
    EXPECT_EQ(read_file(target), "previous contents");
    // The count of 1 shows no second file stays in the folder after the failure.
    EXPECT_EQ(dir.file_count(), 1u);  // no temporary file left behind
}

// A target whose folders do not exist must throw tool_error.
TEST(SceneFile, SavingIntoAMissingFolderIsAClearError) {
    scratch_dir dir;
    vhost::scene s;
    EXPECT_THROW(save_scene_file(s, dir / "no/such/folder/scene.json"), tool_error);
}

namespace {

// A valid file with one mesh; each bad case edits it.
std::string scene_text(const std::string& root_sons, const std::string& host = R"("next_handle": 10)",
                       const std::string& head = R"("format": "vask-scene", "version": 1)") {
    // With the default arguments this gives a valid file: a root part with handle 1, one stream
    // and the given sons. Each argument lets one case change the header, host or sons alone.
    return "{" + head + R"(, "host": {)" + host + R"(}, "root": {"handle": 1, "type": "part", "name": "",
        "streams": [{"id": "0x400000f1", "owner": "0x400000f3", "data": "00ff"}],
        "sons": [)" + root_sons + "]}}";
}

// Handle 2 is below the default next_handle of 10, so this mesh alone passes the handle checks.
const std::string good_mesh =
    R"({"handle": 2, "type": "mesh", "name": "m", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2]]})";

// A file text together with the words its refusal must contain.
struct bad_case {
    const char* title;
    std::string text;
    // place is matched as a substring of the message, not as the whole of it.
    const char* place;  // expected in the error after the file name
};

}  // namespace

// Each case contains exactly one fault, so the reported place must point at that fault and nothing
// earlier.
TEST(SceneFile, BadFilesAreRefusedNamingThePlace) {
    const bad_case list[] = {
        {"not JSON", "{\"format\": \"vask-scene\",", "not valid JSON"},
        {"not an object", "[1, 2]", "/: expected an object"},
        {"other format", scene_text(good_mesh, R"("next_handle": 10)", R"("format": "other", "version": 1)"), "/format"},
        {"newer version", scene_text(good_mesh, R"("next_handle": 10)", R"("format": "vask-scene", "version": 2)"), "/version"},
        {"duplicate handle",
         scene_text(good_mesh + "," + R"({"handle": 2, "type": "part", "name": "p"})"), "/root/sons/1/handle"},
        {"odd hex", scene_text(good_mesh).replace(scene_text(good_mesh).find("00ff"), 4, "00f"),
         "/root/streams/0/data"},
        {"not hex", scene_text(good_mesh).replace(scene_text(good_mesh).find("00ff"), 4, "00fg"),
         "/root/streams/0/data"},
        {"face index out of range",
         scene_text(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,3]]})"),
         "/root/sons/0/faces/1/2"},
        {"negative face index",
         scene_text(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,-1,2]]})"),
         "/root/sons/0/faces/0/1"},
        {"unknown shape type", scene_text(R"({"handle": 2, "type": "teapot"})"), "/root/sons/0/type"},
        {"name of wrong type", scene_text(R"({"handle": 2, "type": "part", "name": 5})"), "/root/sons/0/name"},
        {"coordinate of wrong type",
         scene_text(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,"x"]]})"), "/root/sons/0/vertices/0/2"},
        {"short matrix", scene_text(R"({"handle": 2, "type": "sphere", "matrix": [1,0,0]})"), "/root/sons/0/matrix"},
        {"float out of range",
         scene_text(R"({"handle": 2, "type": "light", "position": [1e39, 0, 0]})"), "not valid JSON: number overflow parsing '1e39'"},
        {"handle 0", scene_text(R"({"handle": 0, "type": "part"})"), "/root/sons/0/handle"},
        {"fractional handle", scene_text(R"({"handle": 2.5, "type": "part"})"), "/root/sons/0/handle"},
        {"unknown field", scene_text(R"({"handle": 2, "type": "part", "transformaton": []})"),
         "/root/sons/0/transformaton"},
        {"field of another type", scene_text(R"({"handle": 2, "type": "part", "vertices": []})"),
         "/root/sons/0/vertices"},
        {"joint on a plain part",
         scene_text(R"({"handle": 2, "type": "part", "part_kind": 0, "joint": {"current": 1, "default": 0}})"),
         "/root/sons/0/joint"},
        {"next handle in use", scene_text(good_mesh, R"("next_handle": 2)"), "/host/next_handle"},
        {"bad language", scene_text(good_mesh, R"("language": "fr")"), "/host/language"},
        {"missing root", R"({"format": "vask-scene", "version": 1})", "missing field \"root\""},
        {"duplicate field in a shape", scene_text(R"({"handle": 2, "type": "part", "name": "a", "name": "b"})"),
         "/root/sons/0/name: field \"name\" appears twice"},
        {"duplicate field in host", scene_text(good_mesh, R"("next_handle": 10, "next_handle": 11)"),
         "/host/next_handle: field \"next_handle\" appears twice"},
        {"duplicate field in a stream",
         scene_text(R"({"handle": 2, "type": "part", "streams": [{"id": "0x1", "owner": "0x2", "data": "", "id": "0x3"}]})"),
         "/root/sons/0/streams/0/id: field \"id\" appears twice"},
        {"duplicate field at the top", scene_text(good_mesh, R"("next_handle": 10)", R"("format": "vask-scene", "version": 1, "version": 1)"),
         "/version: field \"version\" appears twice"},
        {"syntax fault names line and column", "{\n  \"format\": \"vask-scene\",\n  \"version\": 1 x\n}",
         "not valid JSON: parse error at line 3, column 16"},
        {"text that is not UTF-8", scene_text(std::string(R"({"handle": 2, "type": "part", "name": ")") + "\xff\"}"),
         "not valid UTF-8"},
        {"missing stream data", scene_text(R"({"handle": 2, "type": "part", "streams": [{"id": "0x1", "owner": "0x2"}]})"),
         "/root/sons/0/streams/0: missing field \"data\""},
        {"face before its vertices, out of range",
         scene_text(R"({"handle": 2, "type": "mesh", "faces": [[0,1,2],[0,1,99999999999]], "vertices": [[0,0,0],[1,0,0],[0,1,0]]})"),
         "/root/sons/0/faces/1/2: face index 99999999999 out of range (the mesh has 3 vertices)"},
        {"missing vertices", scene_text(R"({"handle": 2, "type": "mesh"})"), "/root/sons/0: missing field \"vertices\""},
        {"texture coordinate index out of range",
         scene_text(std::string(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,0]], "texcoords": [[0,0]], "face_texcoords": [[], [0,0,1]]})")),
         "/root/sons/0/face_texcoords/1/2: texture coordinate index 1 out of range (the mesh has 1)"},
        {"corner list of another length than its face",
         scene_text(std::string(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,0]], "normals": [[0,0,1]], "face_normals": [[0,0,0], [0,0]]})")),
         "/root/sons/0/face_normals/1: expected 3 indexes"},
        {"one corner list too few",
         scene_text(std::string(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,0]], "normals": [[0,0,1]], "face_normals": [[0,0,0]]})")),
         "/root/sons/0/face_normals: expected one list a face (2), found 1"},
        {"runs out of order",
         scene_text(std::string(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,0]], "materials": [[1, "a"], [0, "b"]]})")),
         "/root/sons/0/materials/1: runs must start at increasing faces"},
        {"run beyond the faces",
         scene_text(std::string(R"({"handle": 2, "type": "mesh", "vertices": [[0,0,0],[1,0,0],[0,1,0]], "faces": [[0,1,2],[2,1,0]], "smoothing": [[2, 1]]})")),
         "/root/sons/0/smoothing/0: first face 2 out of range"},
        {"text after the end", scene_text(good_mesh) + " {}", "unexpected text after the end"},
        {"top is not a part",
         R"({"format": "vask-scene", "version": 1, "root": {"handle": 1, "type": "sphere", "matrix": [1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}})",
         "/root/type"},
    };
    // Built from the inside out, this gives a chain of parts with handles 2 to 2000 below the
    // root, one under the next. next_handle 3000 is above every handle, so only the depth can be
    // the fault.
    std::string deep = R"({"handle": 2000, "type": "part"})";
    for (int h = 1999; h >= 2; --h) deep = R"({"handle": )" + std::to_string(h) + R"(, "type": "part", "sons": [)" + deep + "]}";
    const bad_case nested{"nested too deeply", scene_text(deep, R"("next_handle": 3000)"), "parts nested too deeply"};
    // nested is built at run time, so it is added after the table is copied into a vector.
    std::vector<bad_case> cases(std::begin(list), std::end(list));
    cases.push_back(nested);
    scratch_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Every case reuses one path, so each write replaces the previous text.
        const std::string path = dir.write("bad.json", c.text);
        try {
            load_scene_file(path);
            ADD_FAILURE() << "accepted";
        } catch (const tool_error& e) {
            const std::string what = e.what();
            // rfind from position 0 passes only when the message starts with the path followed by
            // ": ".
            EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(c.place), std::string::npos) << what;
            // A message must stay on one line, even for the multi-line syntax case.
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// The file has no host object and no transformation, so load must supply both.
TEST(SceneFile, MissingOptionalFieldsTakeTheirDefaults) {
    scratch_dir dir;
    const std::string path = dir.write("small.json", R"({"format": "vask-scene", "version": 1,
        "root": {"handle": 4, "type": "part", "sons": [{"handle": 9, "type": "part", "part_kind": 3,
        "joint": {"current": 2, "default": 0}}]}})");
    auto s = load_scene_file(path);
    // next_handle is taken from the largest handle in use: 9 + 1 = 10.
    EXPECT_EQ(s->next_handle(), 10);  // above the largest handle
    EXPECT_EQ(s->top()->handle(), 4);
    EXPECT_EQ(s->top()->transformation_matrix(), identity_matrix);
    EXPECT_EQ(s->by_handle(9)->data().joint_current, 2.0f);
}

// Numbers, texts and characters cut by the reader's buffer refills, in a file
// many times its size; the values come back bit for bit.
TEST(SceneFile, ABigFileReadsBackExactly) {
    vhost::scene s;
    std::vector<vec3> v;
    uint32_t bits = 12345;
    // A linear congruential step gives reproducible pseudo-random bits for every coordinate.
    for (int i = 0; i < 200000; ++i) {
        vec3 p;
        for (float* c : {&p.x, &p.y, &p.z}) {
            bits = bits * 1664525u + 1013904223u;
            *c = std::ldexp(static_cast<float>(bits >> 8), static_cast<int>(bits % 40) - 50) * ((bits & 1) ? -1.0f : 1.0f);
        }
        v.push_back(p);
    }
    std::vector<std::vector<int>> f;
    // Even i up to 199996 gives 99999 quads, each sharing an edge with the next.
    for (int i = 0; i + 3 < 200000; i += 2) f.push_back({i, i + 1, i + 3, i + 2});
    std::string name;
    while (name.size() < 3 * (size_t{1} << 20)) name += "\xe8\xa1\xa8 \"x\" \xf0\x9f\x98\x80 ";
    s.add_mesh(name, v, f);
    // A stream of 1.5 million bytes makes a single hex text far longer than one read buffer.
    s.top()->set_stream(ids::deformer_record, ids::deformer_owner, std::vector<uint8_t>(1500000, 0xab));

    scratch_dir dir;
    save_scene_file(s, dir / "big.json");
    const auto loaded = load_scene_file(dir / "big.json");
    const vhost::node& m = *loaded->top()->sons().at(0);
    EXPECT_EQ(m.name_utf8(), name);
    EXPECT_EQ(m.data().faces, f);
    ASSERT_EQ(m.data().vertices.size(), v.size());
    // The vertices are compared bit for bit, which also covers the sign of each coordinate.
    EXPECT_EQ(0, std::memcmp(m.data().vertices.data(), v.data(), v.size() * sizeof(vec3)));
    EXPECT_EQ(loaded->top()->stream_bytes(ids::deformer_record)->size(), 1500000u);
}

// vask info reads the tree and the streams, not the numbers of vertex and
// face lists: a coordinate beyond the float range, which load refuses, does
// not stop it; what it does read is checked as load checks it.
TEST(SceneFile, TheOutlineSkipsVertexAndFaceNumbers) {
    scratch_dir dir;
    // 1e39 overflows a float and face index 7 is past 3 vertices, so load refuses the file. The
    // outline never reads these numbers.
    const std::string skipped = dir.write("skipped.json", scene_text(
        R"({"handle": 2, "type": "mesh", "name": "m", "vertices": [[1e39, 0, 0], [1, 2, 3], [0, 1, 0]], "faces": [[0, 1, 7]]})"));
    EXPECT_THROW(load_scene_file(skipped), tool_error);
    // One line per node, indented by depth: handle, type, the root's kind and name, and each
    // stream id with its byte count.
    EXPECT_EQ(scene_file_outline(skipped), "@1 part kind 0 \"\" 0x400000f1:2\n  @2 mesh \"m\"\n");

    const std::string bad = dir.write("bad.json", scene_text(
        R"({"handle": 2, "type": "mesh", "vertices": [[0, 0, 0]], "colours": []})"));
    EXPECT_THROW(scene_file_outline(bad), tool_error);
    // A syntax fault inside the skipped vertex list is still a refusal, because the outline still
    // parses the JSON syntax.
    const std::string broken = dir.write("broken.json", scene_text(R"({"handle": 2, "type": "mesh", "vertices": [[0, 0, 0], [1, 2 @]]})"));
    EXPECT_THROW(scene_file_outline(broken), tool_error);
}

// Skipping the numbers is no reason to call any value a list of them: every
// geometry list out of shape is refused by info as load refuses it, with
// the same words at the same place, however the reads cut the file.
TEST(SceneFile, TheOutlineRefusesGeometryOfTheWrongShapeAsLoadDoes) {
    // A valid value for each geometry field; a case replaces exactly one of them.
    const std::string fields[][2] = {
        {"vertices", "[[0.5,0,0],[10.25,0,0],[0,1e-3,-0.0]]"}, {"faces", "[[0,1,2]]"},
        {"texcoords", "[[0.125,0]]"},                           {"normals", "[[0,0,1.0]]"},
        {"face_texcoords", "[[0,0,0]]"},            {"face_normals", "[[0,0,0]]"},
    };
    // Passing an empty field name replaces nothing, which gives the valid mesh used at the end.
    auto mesh = [&](const std::string& field, const std::string& value) {
        std::string m = R"({"handle": 2, "type": "mesh", "name": "m")";
        for (const auto& f : fields) m += ", \"" + f[0] + "\": " + (f[0] == field ? value : f[1]);
        return scene_text(m + "}");
    };
    struct bad {
        const char* field;
        const char* value;
        const char* said;  // after the file name, by both
    };
    std::vector<bad> cases;
    // Each field gets each non-list JSON type. A said of nullptr means only the message prefix and
    // agreement between readers are checked.
    for (const auto& f : fields)
        for (const char* value : {"\"abc\"", "5", "{}", "true", "null"})
            cases.push_back({f[0].c_str(), value, nullptr});
    const bad shaped[] = {
        {"vertices", "[0,0,0]", "/root/sons/0/vertices/0: expected a list, found a whole number"},
        {"vertices", "[[0,0,0],[1,0]]", "/root/sons/0/vertices/1: expected a list of 3 items, found 2"},
        {"vertices", "[[0,0,0],[1,0,0,0]]", "/root/sons/0/vertices/1: expected a list of 3 items, found 4"},
        {"vertices", "[[0,0,0],[1,\"x\",0]]", "/root/sons/0/vertices/1/1: expected a number, found a text"},
        {"vertices", "[[0,[0],0]]", "/root/sons/0/vertices/0/1: expected a number, found a list"},
        {"vertices", "[[0,0,0],\n{}]", "/root/sons/0/vertices/1: expected a list, found an object"},
        {"faces", "[0,1,2]", "/root/sons/0/faces/0: expected a list, found a whole number"},
        {"faces", "[[0,1]]", "/root/sons/0/faces/0: a face needs at least 3 vertices"},
        {"faces", "[[0,1,true]]", "/root/sons/0/faces/0/2: expected a whole number, found true/false"},
        {"texcoords", "[[0,0,0]]", "/root/sons/0/texcoords/0: expected a list of 2 items, found 3"},
        {"normals", "[[0,1]]", "/root/sons/0/normals/0: expected a list of 3 items, found 2"},
        {"face_texcoords", "[[0,null,0]]", "/root/sons/0/face_texcoords/0/1: expected a whole number, found null"},
        {"face_normals", "[\"0\"]", "/root/sons/0/face_normals/0: expected a list, found a text"},
    };
    cases.insert(cases.end(), std::begin(shaped), std::end(shaped));

    scratch_dir dir;
    for (const bad& c : cases) {
        SCOPED_TRACE(std::string(c.field) + ": " + c.value);
        const std::string path = dir.write("bad.json", mesh(c.field, c.value));
        // Returns the refusal text, or "accepted" when the read throws nothing, so both readers
        // can be compared as strings.
        auto refusal = [&](auto&& read) {
            try {
                read();
            } catch (const tool_error& e) {
                return std::string(e.what());
            }
            return std::string("accepted");
        };
        const std::string by_load = refusal([&] { load_scene_file(path); });
        // Every refusal must point into the field that was changed, whatever the rest of the
        // message says.
        ASSERT_EQ(by_load.rfind(path + ": /root/sons/0/" + c.field, 0), 0u) << by_load;
        if (c.said) {
            EXPECT_EQ(by_load, path + ": " + c.said);
        }
        // The outline, and reads in chunks of 1, 3 and 7 bytes, must give exactly the words load
        // gives.
        EXPECT_EQ(refusal([&] { scene_file_outline(path); }), by_load);
        for (size_t chunk : {1, 3, 7})
            EXPECT_EQ(refusal([&] { read_scene_file(path, false, chunk); }), by_load) << chunk;
    }
    // The same shapes, well formed, are read by both; a number cut by a
    // read is one item.
    const std::string good = dir.write("good.json", mesh("", ""));
    EXPECT_NO_THROW(load_scene_file(good));
    EXPECT_EQ(scene_file_outline(good), "@1 part kind 0 \"\" 0x400000f1:2\n  @2 mesh \"m\"\n");
    for (size_t chunk : {1, 2, 3, 5, 7}) EXPECT_NO_THROW(read_scene_file(good, false, chunk)) << chunk;
}

// The deepest scene the host can hold saves with an indent that stops
// growing, and loads again.
TEST(SceneFile, TheDeepestSceneSavesAndLoads) {
    vhost::scene s;
    vhost::node* p = s.top();
    // The loop fills the chain to the host's max_depth. One more part is accepted, and a part
    // under that one throws host_usage_error.
    for (int level = 1; level < vhost::max_depth; ++level) p = s.add_part("p", p);
    s.add_mesh("leaf", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}}, {{0, 1, 2}}, p);
    vhost::node* deepest = s.add_part("deepest", p);
    EXPECT_THROW(s.add_part("too deep", deepest), vhost::host_usage_error);

    scratch_dir dir;
    save_scene_file(s, dir / "deep.json");
    const std::string text = read_file(dir / "deep.json");
    size_t widest_indent = 0;
    // find returns npos at the last line, and npos + 1 wraps to 0, so the break below is what ends
    // the loop.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        widest_indent = std::max(widest_indent, text.find_first_not_of(' ', at) - at);
        if (text.find('\n', at) == std::string::npos) break;
    }
    // The indent stops growing at some depth, so the widest line starts with 128 spaces however
    // deep the chain is.
    EXPECT_EQ(widest_indent, 128u);
    const auto loaded = load_scene_file(dir / "deep.json");
    EXPECT_EQ(loaded->all_nodes().size(), s.all_nodes().size());
    // Saving the loaded scene again gives the same text, so the capped indent still reads back as
    // the same tree.
    EXPECT_EQ(scene_file_text(*loaded), text);
}

// However the reads cut the file (a pipe gives short reads), the reader sees
// the same document: every token is cut somewhere by one of these sizes.
TEST(SceneFile, SmallReadsGiveTheSameSceneAndTheSameError) {
    const std::string good = VASK_SOURCE_DIR "/fuzz/seeds/scene_file/every_kind.json";
    scratch_dir dir;
    std::string broken_text = read_file(good);
    // A second "vertices" key is added ahead of the first, so the file fails only on the duplicate
    // field.
    broken_text.insert(broken_text.find("\"vertices\""), "\"vertices\": [], ");
    const std::string broken = dir.write("broken.json", broken_text);
    const auto outcome = [](const std::string& path, size_t chunk) {
        try {
            vhost::scene s;
            // read_scene_file reads the document in reads of chunk bytes; doc_to_scene then builds
            // the scene and uses the path in its messages.
            doc_to_scene(read_scene_file(path, true, chunk), s, path);
            return scene_file_text(s);
        } catch (const tool_error& e) {
            return std::string(e.what());
        }
    };
    const std::string whole = read_file(good);
    // 1 MiB reads serve as the reference result for the broken file.
    const std::string refused = outcome(broken, size_t{1} << 20);
    EXPECT_NE(refused.find("field \"vertices\" appears twice"), std::string::npos) << refused;
    // Each size must give the seed's exact bytes for the good file and the same message for the
    // broken one.
    for (size_t chunk : {1, 2, 3, 5, 7, 11, 64, 4093}) {
        SCOPED_TRACE(chunk);
        // Saving the seed's scene gives the seed's own bytes, so it serves as the expected text
        // for every read size.
        EXPECT_EQ(outcome(good, chunk), whole);
        EXPECT_EQ(outcome(broken, chunk), refused);
    }
}
