/*
 * Checks a mesh's imported attributes against its face lists and recomputes imported normals from
 * the current vertices. find_attribute_fault tests the lists in a fixed order and reports only the
 * first mismatch. That order is finite texture coordinates and normals, then the two per-corner
 * lists through corner_fault, then the four run lists through run_fault plus their own value
 * rules. normal_of_corners relies on attributes that pass those checks, since it indexes the
 * corner list by a running offset and the normals by the stored indices without bounds checks.
 * operator== compares normals through vask::vec3_equal and every other field with its own ==.
 */
#include "host/mesh_attributes.h"

#include <cmath>
#include <limits>

namespace vhost {

namespace {

// The length a non-empty per-corner list must have: for faces of 3 and 4 corners this gives 7.
size_t corner_count(const std::vector<std::vector<int>>& faces) {
    size_t n = 0;
    for (const auto& f : faces) n += f.size();
    return n;
}

// A per-corner list: empty, or one entry a corner, each face all -1 or all
// within [0, count).
std::optional<attribute_fault> corner_fault(const std::vector<int32_t>& corners, size_t count,
                                            const std::vector<std::vector<int>>& faces, const char* field,
                                            const char* what) {
    // An empty list means no face carries this attribute, which always fits.
    if (corners.empty()) return std::nullopt;
    const size_t expected = corner_count(faces);
    // The size is checked before the walk, so corners[at + k] below stays inside the list.
    if (corners.size() != expected)
        return attribute_fault{field, 0, -1,
                               "expected one entry a face corner (" + std::to_string(expected) + "), found " +
                                   std::to_string(corners.size())};
    size_t at = 0;
    for (size_t f = 0; f < faces.size(); ++f) {
        const size_t n = faces[f].size();
        // The face's first entry decides whether the whole face is "none"; every other corner must
        // agree with it.
        const bool none = corners[at] == -1;
        for (size_t k = 0; k < n; ++k) {
            const int32_t i = corners[at + k];
            // For example, a face with entries {-1, 2, 5} fails at corner 1: corner 0 made the
            // face "none", but 2 is not -1.
            if (none != (i == -1))
                return attribute_fault{field, f, static_cast<long>(k),
                                       std::string("a face gives ") + what + " for some corners only"};
            // -1 passes, but any other negative value or any value at or above count fails; with 3
            // normals, index 3 is rejected.
            if (i != -1 && (i < 0 || static_cast<size_t>(i) >= count))
                return attribute_fault{field, f, static_cast<long>(k),
                                       std::string(what) + " index " + std::to_string(i) + " out of range (the mesh has " +
                                           std::to_string(count) + ")"};
        }
        // at always points at the next face's first entry, because each face advances it by its
        // own corner count.
        at += n;
    }
    return std::nullopt;
}

// The first faces of the runs must lie in [0, faces) and rise strictly, so first faces 0, 4, 4
// fail at run 2. A mesh with no faces rejects any run, since no first face is below 0. The fault's
// item is the run's index.
template <class Run>
std::optional<attribute_fault> run_fault(const std::vector<Run>& runs, size_t faces, const char* field) {
    for (size_t i = 0; i < runs.size(); ++i) {
        const int32_t first = runs[i].first_face;
        if (first < 0 || static_cast<size_t>(first) >= faces)
            return attribute_fault{field, i, -1,
                                   "first face " + std::to_string(first) + " out of range (the mesh has " +
                                       std::to_string(faces) + " faces)"};
        if (i > 0 && first <= runs[i - 1].first_face)
            return attribute_fault{field, i, -1, "runs must start at increasing faces"};
    }
    return std::nullopt;
}

}  // namespace

// Sizes are compared first so the loop can index both normal lists; the normals use
// vask::vec3_equal, and the other fields use their own ==.
bool mesh_attributes::operator==(const mesh_attributes& o) const {
    if (normals.size() != o.normals.size()) return false;
    for (size_t i = 0; i < normals.size(); ++i)
        if (!vask::vec3_equal(normals[i], o.normals[i])) return false;
    return texcoords == o.texcoords && corner_texcoords == o.corner_texcoords && corner_normals == o.corner_normals &&
           material_libraries == o.material_libraries && materials == o.materials && groups == o.groups &&
           objects == o.objects && smoothing == o.smoothing && import_scale == o.import_scale;
}

std::optional<attribute_fault> find_attribute_fault(const mesh_attributes& a,
                                                    const std::vector<std::vector<int>>& faces) {
    // The first fault in this order wins, so a non-finite texture coordinate is reported before
    // any corner-list fault.
    for (size_t i = 0; i < a.texcoords.size(); ++i)
        if (!std::isfinite(a.texcoords[i][0]) || !std::isfinite(a.texcoords[i][1]))
            return attribute_fault{"texcoords", i, -1, "not a finite number"};
    for (size_t i = 0; i < a.normals.size(); ++i) {
        const vask::vec3 n = a.normals[i];
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            return attribute_fault{"normals", i, -1, "not a finite number"};
    }
    // Each corner list is checked against the size of the list it indexes, under the scene file's
    // field names.
    if (auto f = corner_fault(a.corner_texcoords, a.texcoords.size(), faces, "face_texcoords", "texture coordinate"))
        return f;
    if (auto f = corner_fault(a.corner_normals, a.normals.size(), faces, "face_normals", "normal")) return f;
    if (auto f = run_fault(a.materials, faces.size(), "materials")) return f;
    // Materials need a non-empty name; groups and objects only get the run check, so an empty name
    // is allowed for them.
    for (size_t i = 0; i < a.materials.size(); ++i)
        if (a.materials[i].name.empty()) return attribute_fault{"materials", i, -1, "a material needs a name"};
    if (auto f = run_fault(a.groups, faces.size(), "groups")) return f;
    if (auto f = run_fault(a.objects, faces.size(), "objects")) return f;
    if (auto f = run_fault(a.smoothing, faces.size(), "smoothing")) return f;
    // Group 0 is allowed and means smoothing off; only negative groups fail.
    for (size_t i = 0; i < a.smoothing.size(); ++i)
        if (a.smoothing[i].group < 0) return attribute_fault{"smoothing", i, -1, "a smoothing group is 0 or more"};
    return std::nullopt;
}

// Each face with normals adds its Newell vector once to every distinct normal its corners use, and
// each sum is then normalised. Indices are assumed valid, as find_attribute_fault ensures for the
// attribute lists, and face vertex indices must lie inside vertices.
std::vector<vask::vec3> normal_of_corners(const std::vector<vask::vec3>& vertices,
                                          const std::vector<std::vector<int>>& faces,
                                          const mesh_attributes& a) {
    // Without normals, the result is empty, as the header states.
    if (a.normals.empty()) return {};
    struct sum {
        double x = 0, y = 0, z = 0;
    };
    // The sums are kept in double; each starts at zero, so a normal that no face reaches ends with
    // length 0.
    std::vector<sum> sums(a.normals.size());
    // Without corner_normals, no face adds to any sum, so every output below keeps its imported
    // value.
    if (!a.corner_normals.empty()) {
        // The face that last added to each normal, so a face counts once.
        std::vector<size_t> added_by(a.normals.size(), std::numeric_limits<size_t>::max());
        size_t at = 0;
        for (size_t f = 0; f < faces.size(); ++f) {
            const auto& face = faces[f];
            const size_t n = face.size();
            // A face whose first entry is -1 has no normals at all, since the check makes the
            // whole face -1. It adds nothing, but at still advances.
            if (a.corner_normals[at] >= 0) {
                // Newell's normal: twice the area along the face's normal,
                // for a flat face; a fair average for a bent one.
                double nx = 0, ny = 0, nz = 0;
                // For the unit square (0,0,0),(1,0,0),(1,1,0),(0,1,0), only the step from (1,1) to
                // (0,1) adds to nz: (1-0)*(1+1) = 2. The result (0,0,2) is twice the area 1, along
                // +z.
                for (size_t k = 0; k < n; ++k) {
                    const vask::vec3 p = vertices[static_cast<size_t>(face[k])];
                    const vask::vec3 q = vertices[static_cast<size_t>(face[(k + 1) % n])];
                    nx += (double{p.y} - q.y) * (double{p.z} + q.z);
                    ny += (double{p.z} - q.z) * (double{p.x} + q.x);
                    nz += (double{p.x} - q.x) * (double{p.y} + q.y);
                }
                // A face whose sum overflowed adds nothing, so it cannot turn a shared normal into
                // NaN; a zero-area face adds zero.
                if (std::isfinite(nx) && std::isfinite(ny) && std::isfinite(nz))
                    for (size_t k = 0; k < n; ++k) {
                        const auto i = static_cast<size_t>(a.corner_normals[at + k]);
                        // Faces are visited in order, so comparing with the last adder is enough
                        // to skip a normal that this face already added through another corner.
                        if (added_by[i] == f) continue;
                        added_by[i] = f;
                        sums[i].x += nx;
                        sums[i].y += ny;
                        sums[i].z += nz;
                    }
            }
            at += n;
        }
    }
    std::vector<vask::vec3> out(a.normals.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        // For example, two faces each adding (0,0,2) give a sum of (0,0,4) and a length of 4, so
        // the output is (0,0,1).
        const double len = std::sqrt(sums[i].x * sums[i].x + sums[i].y * sums[i].y + sums[i].z * sums[i].z);
        // A zero or non-finite length means no face reached the normal, or the contributions
        // cancelled; the imported normal stands in those cases.
        if (len > 0.0 && std::isfinite(len))
            out[i] = {static_cast<float>(sums[i].x / len), static_cast<float>(sums[i].y / len),
                      static_cast<float>(sums[i].z / len)};
        else
            out[i] = a.normals[i];
    }
    return out;
}

}  // namespace vhost
