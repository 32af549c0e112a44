#pragma once
// Wavefront OBJ files as polygon meshes: faces kept as they are (triangles,
// quads, n-gons), with what the plug-in does not move kept beside them
// (texture coordinates, normals' sharing, materials, groups, smoothing
// groups); what a mesh here does not hold (lines, points, vertex colours,
// free-form statements) dropped with one notice.

#include <string>
#include <vector>

#include "engine/geometry.h"
#include "host/mesh_attributes.h"
#include "tools/file_io.h"

namespace vask::tool {

struct obj_mesh {
    std::vector<vec3> vertices;
    std::vector<std::vector<int>> faces;  // 0-based indices into vertices
    vhost::mesh_attributes attributes;    // indices 0-based
    // "lines and points", ... : what the file held and the mesh does not.
    std::vector<std::string> dropped;
};

// Reads FILE as it streams in (a byte-order mark at its start is skipped);
// a file that cannot be read or is broken is one tool_error naming the file
// (and the line where it can); "FILE: not an OBJ file" when it holds no
// vertex and is binary or starts with a statement OBJ does not have.
obj_mesh read_obj(const std::string& file);

// The one notice line for what read_obj dropped, or "" when nothing was.
std::string obj_notice(const std::string& file, const obj_mesh& mesh);

// OBJ of the vertices and faces (1-based), with the name as a comment; with
// attributes also the material libraries, texture coordinates, each normal
// recomputed from the vertices (normal_of_corners), the faces' vt/vn indices
// and the statements that start each run of faces.
void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces, const vhost::mesh_attributes& attributes);
void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces);
std::string obj_text(const std::string& name, const std::vector<vec3>& vertices,
                     const std::vector<std::vector<int>>& faces);

}  // namespace vask::tool
