#pragma once
// What a polygon mesh brought from an OBJ file carries besides its vertices
// and faces: texture coordinates, which corners share a normal, material
// libraries, and materials, groups, objects and smoothing groups by face
// range. The plug-in moves vertices only and never sees these; the host keeps
// them with the mesh and copies them with it, so a [TARGET]'s copy keeps
// the reference's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry.h"

namespace vhost {

// A run of faces from first_face up to the next run of the same kind (or the
// last face) that shares a material, group or object name (UTF-8, as written
// in the file; a group or object may have an empty name).
struct face_run {
    int32_t first_face = 0;
    std::string name;
    bool operator==(const face_run&) const = default;
};

// A run of faces in one smoothing group (0: smoothing off).
struct smoothing_run {
    int32_t first_face = 0;
    int32_t group = 0;
    bool operator==(const smoothing_run&) const = default;
};

struct mesh_attributes {
    std::vector<std::array<float, 2>> texcoords;  // u, v
    // One entry a corner, faces in order and each face's corners in order:
    // the texture coordinate of that corner, or -1 for every corner of a face
    // that has none. Empty when no face has any.
    std::vector<int32_t> corner_texcoords;
    // Normals as imported. An export writes each one anew from the surface
    // (normal_of_corners); the imported vector stands only where no face
    // gives a direction.
    std::vector<vask::vec3> normals;
    std::vector<int32_t> corner_normals;  // as corner_texcoords, into normals
    std::vector<std::string> material_libraries;  // each mtllib statement's file names
    std::vector<face_run> materials;
    std::vector<face_run> groups;
    std::vector<face_run> objects;
    std::vector<smoothing_run> smoothing;
    // The factor `add mesh --scale/--fit` multiplied the file's coordinates
    // by, so that an export can give them back at the file's own size.
    float import_scale = 1.0f;

    bool empty() const {
        return texcoords.empty() && corner_texcoords.empty() && normals.empty() && corner_normals.empty() &&
               material_libraries.empty() && materials.empty() && groups.empty() && objects.empty() &&
               smoothing.empty() && import_scale == 1.0f;
    }
    // Exact: floats compared by value.
    bool operator==(const mesh_attributes& o) const;
};

// The first thing in the attributes that does not fit the faces: field is
// the scene file's name of the list, item the index in it (for corner lists
// the face) and corner the corner within the face, or -1.
struct attribute_fault {
    const char* field;
    size_t item;
    long corner;
    std::string what;
};
std::optional<attribute_fault> find_attribute_fault(const mesh_attributes& a,
                                                    const std::vector<std::vector<int>>& faces);

// Each normal of a.normals as the deformed surface gives it: the normalised
// sum of the area-weighted normals of the faces with a corner that uses it
// (a face counted once however many of its corners do). A normal that no
// face of finite, non-zero area reaches keeps its imported value. Empty when
// the mesh has no normals.
std::vector<vask::vec3> normal_of_corners(const std::vector<vask::vec3>& vertices,
                                          const std::vector<std::vector<int>>& faces,
                                          const mesh_attributes& a);

}  // namespace vhost
