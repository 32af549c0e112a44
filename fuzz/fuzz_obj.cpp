// The OBJ importer on any text: one tool_error for a broken file; otherwise a
// mesh of finite vertices and faces of at least three vertices in range, with
// attributes that fit its faces, which the exporter writes and the importer
// reads back unchanged (the normals' vectors excepted: the export writes them
// anew from the surface).
#include "fuzz/fuzz_files.h"
#include "tools/obj_io.h"
#include "tools/tool_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vask::tool;
    const std::string path = vask_fuzz::scratch_file("in.obj", data, size);
    obj_mesh mesh;
    try {
        mesh = read_obj(path);
    } catch (const tool_error&) {
        return 0;
    }
    vask_fuzz::check(!mesh.vertices.empty(), "a mesh without vertices was accepted");
    for (vask::vec3 v : mesh.vertices) vask_fuzz::check(vask_fuzz::finite(v), "a vertex is not finite");
    for (const std::vector<int>& f : mesh.faces) {
        vask_fuzz::check(f.size() >= 3, "a face of fewer than three vertices");
        for (int i : f)
            vask_fuzz::check(i >= 0 && static_cast<size_t>(i) < mesh.vertices.size(),
                             "a face index out of range");
    }
    vask_fuzz::check(!vhost::find_attribute_fault(mesh.attributes, mesh.faces), "attributes that do not fit the faces");
    const std::string text =
        produce_text([&](byte_sink& out) { write_obj(out, "mesh", mesh.vertices, mesh.faces, mesh.attributes); });
    const std::string again = vask_fuzz::scratch_file(
        "again.obj", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const obj_mesh back = read_obj(again);
    vask_fuzz::check(back.faces == mesh.faces, "faces changed on export and import");
    vask_fuzz::check(back.vertices.size() == mesh.vertices.size(), "vertices lost on export and import");
    for (size_t i = 0; i < back.vertices.size(); ++i)
        vask_fuzz::check(vask::vec3_equal(back.vertices[i], mesh.vertices[i]),
                         "a vertex changed on export and import");
    vhost::mesh_attributes kept = back.attributes;
    vask_fuzz::check(kept.normals.size() == mesh.attributes.normals.size(), "normals lost on export and import");
    for (const vask::vec3 n : kept.normals) vask_fuzz::check(vask_fuzz::finite(n), "a written normal is not finite");
    kept.normals = mesh.attributes.normals;
    vask_fuzz::check(kept == mesh.attributes, "attributes changed on export and import");
    return 0;
}
