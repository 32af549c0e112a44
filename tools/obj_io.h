#pragma once
// Wavefront OBJ files as polygon meshes: faces kept as they are (triangles,
// quads, n-gons), everything a polygon mesh here does not hold dropped with
// one notice.

#include <string>
#include <vector>

#include "engine/geometry.h"
#include "tools/file_io.h"

namespace vask::tool {

struct obj_mesh {
    std::vector<vec3> vertices;
    std::vector<std::vector<int>> faces;  // 0-based indices into vertices
    // "texture coordinates and normals", ... : what the file held and the mesh does not.
    std::vector<std::string> dropped;
};

// Reads FILE as it streams in (a byte-order mark at its start is skipped);
// a file that cannot be read or is broken is one tool_error naming the file
// (and the line where it can); "FILE: not an OBJ file" when it holds no
// vertex and is binary or starts with a statement OBJ does not have.
obj_mesh read_obj(const std::string& file);

// The one notice line for what read_obj dropped, or "" when nothing was.
std::string obj_notice(const std::string& file, const obj_mesh& mesh);

// OBJ of the vertices and faces (1-based), with the name as a comment.
void write_obj(byte_sink& out, const std::string& name, const std::vector<vec3>& vertices,
               const std::vector<std::vector<int>>& faces);
std::string obj_text(const std::string& name, const std::vector<vec3>& vertices,
                     const std::vector<std::vector<int>>& faces);

}  // namespace vask::tool
