#pragma once
// `vask check-bend`: how well any mesh keeps its shape while a joint turns,
// pose by pose: its closed volume, the faces that fold, the pops, and the
// vertices that moved far from every deformer (a drifting shoulder). The
// measures of docs/quality.md, taken from the mesh's own faces rather than
// from a tube's rings. See docs/quality.md.

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "host/app.h"

namespace vask::tool {

struct check_bend_options {
    std::string joint;  // SHAPE words, as a script names shapes
    std::string shape;
    float from = 0.0f, to = 0.0f;
    int steps = 1;
    std::string plot;   // a PNG of the figures, or empty
    double far = 0.0;   // the "far" distance for deformers without Max range; 0: a quarter of the mesh's longest side
};

// The faces and edges of a mesh, read once; then each pose is measured
// against the rest pose.
class bend_meter {
public:
    bend_meter(const std::vector<vec3>& rest, const std::vector<std::vector<int>>& faces);

    // Whether every edge is shared by two faces; otherwise, whether its holes
    // are loops that fans to their centres close (as the tube's ends are).
    bool closed() const { return holes_.empty() && closable_; }
    bool closable() const { return closable_; }
    size_t holes() const { return holes_.size(); }

    // The volume enclosed by the faces and a fan over each hole.
    double volume(const std::vector<vec3>& pose) const;
    // Faces whose normal turned past 90 degrees against their rest normal
    // carried by the turn of their neighbourhood (the rotation that best
    // carries the face's vertices and their neighbours from rest to pose).
    size_t folded_faces(const std::vector<vec3>& pose) const;

private:
    const std::vector<vec3>& rest_;
    const std::vector<std::vector<int>>& faces_;
    std::vector<std::vector<int>> holes_;    // each a loop of vertices, in the order a cap runs
    bool closable_ = true;
    std::vector<std::vector<int>> patches_;  // per face: its vertices and their neighbours
};

// The best rotation (a unit quaternion w, x, y, z) carrying the points p,
// centred on their mean, onto the points q centred on theirs.
std::array<double, 4> best_rotation(const std::vector<vec3>& p, const std::vector<vec3>& q);

// Bends, measures, prints the table (and writes the plot). The host's scene
// is changed only in memory; nothing is saved.
void run_check_bend(vhost::host_app& host, const check_bend_options& options, std::ostream& out);

}  // namespace vask::tool
