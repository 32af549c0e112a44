#pragma once
// glTF 2.0 out: polygon meshes as triangle primitives (one a material),
// parts as nodes with their transformations, the scene's length unit as
// metres; and baked pose sequences as sparse morph targets with an
// animation of their weights. See docs/interchange.md.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "host/scene.h"

namespace vask::tool {

// Metres per unit of the host's length unit code (0 mm, 1 cm, 2 m, 3 km,
// 4 inch, 5 feet, 6 yard, 7 mile); 0 for a code the host does not know.
double metres_per_unit(int32_t length_unit);

// The corners of a polygon as triangles (corner numbers within the face,
// three a triangle, the face's winding kept): a fan from the first corner
// when the polygon is convex, ear clipping when it is not (concave n-gons),
// in the plane the polygon faces. A polygon with no area, or one ear
// clipping cannot finish (it crosses itself), is fanned.
void triangulate(const std::vector<vec3>& vertices, const std::vector<int>& face, std::vector<int>& out);

struct gltf_written {
    size_t meshes = 0;
    size_t primitives = 0;
    size_t triangles = 0;
    size_t vertices = 0;  // glTF vertices: one for each distinct (vertex, vt, vn) of a corner
    std::vector<std::string> warnings;
};

// Writes the polygon meshes of shape (with every part inside it as a node),
// or of the whole scene when shape is null, as FILE.glb (binary) or
// FILE.gltf (text, buffers inside as data URIs), through the safe writer.
// With the whole scene, the references of [TARGET]s are left out (their
// copies stand where they are) and parts holding no mesh are left out.
// tool_error when there is no mesh to write or the file cannot be written.
gltf_written export_gltf(vhost::scene& s, const vhost::node* shape, const std::string& file);

// A pose sequence of one mesh: the mesh as it is when made, then one frame
// at a time; written as one glTF whose mesh has one sparse morph target a
// frame (only the glTF vertices that moved, and normals that turned) and
// an animation of the weights at 24 frames a second (or the rate set); the
// targets' names go in the mesh's extras.targetNames.
class gltf_bake {
public:
    gltf_bake(vhost::scene& s, const vhost::node* mesh);
    ~gltf_bake();
    gltf_bake(const gltf_bake&) = delete;
    gltf_bake& operator=(const gltf_bake&) = delete;

    // The mesh's vertices in one pose (its own frame, as the host holds them),
    // its morph target named name (importers show it; "frame N" when empty,
    // N counting from 1).
    void add_frame(const std::vector<vec3>& vertices, const std::string& name = "");
    // Frames a second of the weights' animation (default frames_per_second).
    void set_frame_rate(double fps);
    size_t frames() const;
    // Bytes of the sparse targets recorded so far.
    size_t target_bytes() const;
    gltf_written write(const std::string& file) const;

    static constexpr int frames_per_second = 24;

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

}  // namespace vask::tool
