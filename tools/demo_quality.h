#pragma once
// How well a bent tube keeps its shape: the figures `vask demo` prints per
// pose and the bend-quality benchmark (bench/bend-quality.sh) gives for every
// system it compares. One piece of code measures them all, from plain vertex
// lists, so that the figures of different systems can be set side by side.
//
// The tube is the one `add tube` makes: rings of vertices around its axis,
// ring after ring (vertex index = ring * ring_size + k), quads between
// consecutive rings. The rest tube is straight along x; its two end rings are
// closed (as fans to their centres) when the volume is taken.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry.h"

namespace vask::tool {

// The ring structure of a rest tube, and what the figures compare against.
struct tube_rings {
    size_t ring_size = 0;   // vertices around
    size_t ring_count = 0;  // rings along
    double rest_volume = 0.0;
    double radius = 0.0;               // the largest distance of a rest vertex from its ring's centre
    std::vector<double> ring_x;        // rest x of each ring
    std::vector<double> rest_width;    // narrowest caliper width of each rest ring
    std::vector<vec3> rest_normals;    // each face's rest normal (faces in the order given)
};

// Reads the rings from the rest tube: rest vertices along x, faces as given
// (quads of the tube). tool_error when the vertices are not whole rings of
// one x each.
tube_rings tube_rings_of(const std::vector<vec3>& rest, const std::vector<std::vector<int>>& faces);

// The figures of one pose.
struct bend_figures {
    double volume_ratio = 1.0;  // closed volume against rest
    double thinnest_ring = 1.0; // narrowest ring width against its rest width, near the joint
    double thinnest_at_x = 0.0; // rest x of that ring
    size_t folded_faces = 0;    // faces whose normal turned past 90 degrees against their rest normal
};

// Measures the posed vertices (same order as rest) of the tube. Rings count
// as near the joint when their rest x lies within joint_band of joint_x. A
// face's rest normal is carried by the turn of the tube's axis at that face
// (the turn from the rest axis to the mean of its two rings' normals), so a
// face that only rides along with a turning limb does not count as folded.
bend_figures measure_bend(const tube_rings& rings, const std::vector<vec3>& rest,
                          const std::vector<std::vector<int>>& faces, const std::vector<vec3>& posed,
                          double joint_x, double joint_band);

// Pops in a sweep of poses (one pose a degree): every vertex's step from one
// pose to the next, each against the median of that vertex's steps over the
// seven degrees around it. A smooth motion, however it speeds up, keeps that
// ratio near 1; a pop is a step many times its neighbours. Medians below 1 %
// of the largest median of the sweep (that of the fastest vertex) count as
// that 1 %, so that a vertex that hardly moves cannot make a pop out of
// rounding.
class step_watch {
public:
    // pose: the vertices at angle `degrees`, poses given in rising order.
    void add_pose(int degrees, const std::vector<vec3>& pose);

    struct pop {
        double ratio = 0.0;  // the step against the median around it
        double step = 0.0;   // its length
        int from_degrees = 0;  // the step from this pose to the next
        size_t vertex = 0;
    };
    pop largest_pop() const;
    // The largest pop of each step, in order (one fewer than the poses).
    std::vector<pop> pops_per_step() const;
    double largest_step() const { return largest_; }

private:
    std::vector<vec3> previous_;
    std::vector<int> degrees_;
    std::vector<std::vector<float>> steps_;  // per step, per vertex
    double largest_ = 0.0;
};

// FNV-1a (64 bits) of the vertices' float bits, x y z in vertex order: equal
// exactly when the buffers are equal bit for bit.
uint64_t vertex_hash(const std::vector<vec3>& vertices);
std::string hash_text(uint64_t hash);  // 16 hex digits

}  // namespace vask::tool
