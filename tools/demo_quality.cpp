/*
 * Measures how well a deformed copy of a tube keeps its shape against the rest tube, and watches
 * vertex motion across a sweep of poses. tube_rings_of checks that the rest mesh is whole rings in
 * order along x. It works out each ring's x and caliper width, the largest radius, the face
 * normals and the closed volume once. measure_bend compares a pose against those: the volume
 * ratio, the thinnest ring near the joint, and faces whose normal turns against the rest normal
 * rotated by the best fit of their pair of rings. step_watch gathers the vertex step lengths
 * between successive poses and flags steps that jump above their local median, while vertex_hash
 * and hash_text fingerprint a vertex list.
 */
#include "tools/demo_quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/dvec.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

dvec unit(dvec a) {
    const double l = length(a);
    // A zero vector stays zero instead of being divided by zero.
    return l > 0 ? a * (1.0 / l) : dvec{};
}

// Newell's normal of a polygon: its vector area, twice over.
template <class Point>
dvec polygon_normal(size_t count, Point point) {
    // For example, the unit square (0,0,0), (1,0,0), (1,1,0), (0,1,0) gives n = (0, 0, 2): twice
    // its area, along +z for this counterclockwise order.
    dvec n;
    for (size_t i = 0; i < count; ++i) {
        const dvec a = point(i), b = point((i + 1) % count);
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

dvec face_normal(const std::vector<vec3>& v, const std::vector<int>& face) {
    // The face's indices must be in range for v; tube_rings_of checks them against the rest mesh.
    return polygon_normal(face.size(), [&](size_t i) { return d(v[static_cast<size_t>(face[i])]); });
}

dvec ring_centre(const std::vector<vec3>& v, size_t first, size_t size) {
    dvec c;
    for (size_t k = 0; k < size; ++k) c = c + d(v[first + k]);
    // size must be nonzero.
    return c * (1.0 / static_cast<double>(size));
}

// Volume enclosed by the faces and a fan from the centre of each end ring to
// its edge, wound so that the closed surface is oriented one way.
double closed_volume(const std::vector<vec3>& v, const std::vector<std::vector<int>>& faces, size_t ring_size,
                     size_t ring_count) {
    // six sums six times the signed volume, since each triangle and the origin span a tetrahedron
    // of volume dot(a, cross(b, c)) / 6.
    double six = 0.0;
    auto triangle = [&](dvec a, dvec b, dvec c) { six += dot(a, cross(b, c)); };
    // Each polygon is split into a fan of triangles from its first vertex.
    for (const std::vector<int>& f : faces)
        for (size_t i = 1; i + 1 < f.size(); ++i)
            triangle(d(v[static_cast<size_t>(f[0])]), d(v[static_cast<size_t>(f[i])]),
                     d(v[static_cast<size_t>(f[i + 1])]));
    // A tube face runs a -> a+1 along its first ring and back along the next,
    // so the first cap goes against the ring order and the last with it.
    const size_t last = (ring_count - 1) * ring_size;
    const dvec c0 = ring_centre(v, 0, ring_size), c1 = ring_centre(v, last, ring_size);
    for (size_t k = 0; k < ring_size; ++k) {
        const size_t next = (k + 1) % ring_size;
        triangle(c0, d(v[next]), d(v[k]));
        triangle(c1, d(v[last + k]), d(v[last + next]));
    }
    // The sign depends on the winding. measure_bend only uses the ratio of two volumes over the
    // same faces, so the sign cancels out there.
    return six / 6.0;
}

// The narrowest caliper width of a ring, seen along its own normal: the
// smallest, over the edges of the convex hull of the projected ring, of the
// largest distance of a hull point from that edge's line.
double ring_width(const std::vector<vec3>& v, size_t first, size_t size) {
    const dvec c = ring_centre(v, first, size);
    // The normal is Newell's sum taken about the centre; a ring with no area (a point or a line)
    // gets zero width.
    const dvec n = unit(polygon_normal(size, [&](size_t i) { return d(v[first + i]) - c; }));
    if (length(n) == 0.0) return 0.0;
    // helper is an axis that is not nearly parallel to n, so cross(n, helper) is not near zero,
    // and u and w span the ring's plane.
    const dvec helper = std::abs(n.x) < 0.9 ? dvec{1, 0, 0} : dvec{0, 1, 0};
    const dvec u = unit(cross(n, helper)), w = cross(n, u);
    struct p2 {
        double x, y;
    };
    std::vector<p2> pts(size);
    for (size_t k = 0; k < size; ++k) {
        const dvec q = d(v[first + k]) - c;
        pts[k] = {dot(q, u), dot(q, w)};
    }
    // Monotone chain hull: the points are sorted by x and then y, and the lower chain is built
    // before the upper chain; turn <= 0 drops collinear points.
    std::sort(pts.begin(), pts.end(), [](p2 a, p2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    auto turn = [](p2 o, p2 a, p2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<p2> hull(2 * size);
    size_t h = 0;
    for (size_t i = 0; i < size; ++i) {  // lower chain
        while (h >= 2 && turn(hull[h - 2], hull[h - 1], pts[i]) <= 0) --h;
        hull[h++] = pts[i];
    }
    // lower = h + 1 stops the upper chain from popping points of the lower chain. The upper chain
    // ends by adding pts[0] again, which closes the hull.
    for (size_t i = size - 1, lower = h + 1; i-- > 0;) {  // upper chain
        while (h >= lower && turn(hull[h - 2], hull[h - 1], pts[i]) <= 0) --h;
        hull[h++] = pts[i];
    }
    if (h < 4) return 0.0;  // the last point repeats the first: fewer than 3 corners
    --h;
    double narrowest = INFINITY;
    // turn(a, b, p) / len is the distance of p from the line through a and b. For a unit square
    // every edge finds 1, so the width is 1.
    for (size_t e = 0; e < h; ++e) {
        const p2 a = hull[e], b = hull[e + 1];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len == 0.0) continue;
        double farthest = 0.0;
        for (size_t i = 0; i < h; ++i) farthest = std::max(farthest, std::abs(turn(a, b, hull[i])) / len);
        narrowest = std::min(narrowest, farthest);
    }
    return std::isfinite(narrowest) ? narrowest : 0.0;
}

// The rotation that best carries the rest points onto the posed ones (both
// about their centres): Horn's unit quaternion, the eigenvector of the
// largest eigenvalue of a symmetric 4x4 matrix, found by Jacobi sweeps.
using quat = std::array<double, 4>;  // w, x, y, z

quat best_turn(const std::vector<vec3>& rest, const std::vector<vec3>& posed, size_t first, size_t count) {
    const dvec cr = ring_centre(rest, first, count), cp = ring_centre(posed, first, count);
    // s is the cross-covariance of the rest points and the posed points, each taken about its own
    // centre.
    double s[3][3] = {};
    for (size_t k = 0; k < count; ++k) {
        const dvec a = d(rest[first + k]) - cr, b = d(posed[first + k]) - cp;
        const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] += av[i] * bv[j];
    }
    double m[4][4] = {
        {s[0][0] + s[1][1] + s[2][2], s[1][2] - s[2][1], s[2][0] - s[0][2], s[0][1] - s[1][0]},
        {s[1][2] - s[2][1], s[0][0] - s[1][1] - s[2][2], s[0][1] + s[1][0], s[2][0] + s[0][2]},
        {s[2][0] - s[0][2], s[0][1] + s[1][0], -s[0][0] + s[1][1] - s[2][2], s[1][2] + s[2][1]},
        {s[0][1] - s[1][0], s[2][0] + s[0][2], s[1][2] + s[2][1], -s[0][0] - s[1][1] + s[2][2]}};
    // e accumulates the Jacobi rotations, so its columns end up as the eigenvectors of the
    // starting matrix.
    double e[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    // At most 50 sweeps are made; the loop stops early once the off-diagonal sum of squares falls
    // below 1e-30.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += m[p][q] * m[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                if (m[p][q] == 0.0) continue;
                // theta and t give the rotation that zeroes m[p][q]; t is the smaller root, which
                // keeps the angle at no more than 45 degrees.
                const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::abs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
                // The rotation is applied to the columns and then to the rows, so m stays
                // symmetric.
                for (int k = 0; k < 4; ++k) {  // columns p, q
                    const double kp = m[k][p], kq = m[k][q];
                    m[k][p] = c * kp - sn * kq;
                    m[k][q] = sn * kp + c * kq;
                }
                for (int k = 0; k < 4; ++k) {  // rows p, q
                    const double pk = m[p][k], qk = m[q][k];
                    m[p][k] = c * pk - sn * qk;
                    m[q][k] = sn * pk + c * qk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double kp = e[k][p], kq = e[k][q];
                    e[k][p] = c * kp - sn * kq;
                    e[k][q] = sn * kp + c * kq;
                }
            }
    }
    // After the sweeps the diagonal holds the eigenvalues, and the largest one picks the column.
    // The sign of the quaternion is arbitrary, because q and -q give the same turn.
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (m[i][i] > m[best][best]) best = i;
    return {e[0][best], e[1][best], e[2][best], e[3][best]};
}

dvec turn_by(const quat& q, dvec v) {
    const dvec u{q[1], q[2], q[3]};
    // Rotates v by the unit quaternion as v + w t + u x t, with t = 2 u x v.
    const dvec t = cross(u, v) * 2.0;
    return v + t * q[0] + cross(u, t);
}

}  // namespace

tube_rings tube_rings_of(const std::vector<vec3>& rest, const std::vector<std::vector<int>>& faces) {
    tube_rings r;
    const size_t n = rest.size();
    while (r.ring_size < n && rest[r.ring_size].x == rest[0].x) ++r.ring_size;
    // For example, 50000 vertices with 125 at the first x give 400 rings, while 50001 vertices
    // would fail the divisibility check.
    if (r.ring_size < 3 || n % r.ring_size != 0 || n / r.ring_size < 2)
        throw tool_error("the rest mesh is not a tube of whole rings along x (" + std::to_string(n) + " vertices)");
    r.ring_count = n / r.ring_size;
    for (size_t j = 0; j < r.ring_count; ++j) {
        const size_t first = j * r.ring_size;
        for (size_t k = 1; k < r.ring_size; ++k)
            if (rest[first + k].x != rest[first].x)
                throw tool_error("the rest mesh is not a tube of whole rings along x (ring " + std::to_string(j) +
                                 " is not at one x)");
        // x must strictly increase from one ring to the next.
        if (j > 0 && !(rest[first].x > rest[first - 1].x))
            throw tool_error("the rest mesh is not a tube of whole rings along x (ring " + std::to_string(j) +
                             " does not follow the one before)");
        r.ring_x.push_back(rest[first].x);
        r.rest_width.push_back(ring_width(rest, first, r.ring_size));
        const dvec c = ring_centre(rest, first, r.ring_size);
        // radius is the largest distance of any vertex from its own ring's centre, over all rings.
        for (size_t k = 0; k < r.ring_size; ++k) r.radius = std::max(r.radius, length(d(rest[first + k]) - c));
    }
    for (const std::vector<int>& f : faces) {
        if (f.size() < 3) throw tool_error("the rest mesh has a face of fewer than 3 vertices");
        for (int i : f)
            if (i < 0 || static_cast<size_t>(i) >= n) throw tool_error("the rest mesh has a vertex index out of range");
        const dvec nf = face_normal(rest, f);
        // One normal is kept per face, in face order and not normalised; measure_bend only uses
        // their direction.
        r.rest_normals.push_back({static_cast<float>(nf.x), static_cast<float>(nf.y), static_cast<float>(nf.z)});
    }
    r.rest_volume = closed_volume(rest, faces, r.ring_size, r.ring_count);
    return r;
}

bend_figures measure_bend(const tube_rings& rings, const std::vector<vec3>& rest,
                          const std::vector<std::vector<int>>& faces, const std::vector<vec3>& posed,
                          double joint_x, double joint_band) {
    // faces must be the list the rings were built from, which is checked by count only.
    if (posed.size() != rest.size() || faces.size() != rings.rest_normals.size())
        throw tool_error("a pose has " + std::to_string(posed.size()) + " vertices, the rest tube " +
                         std::to_string(rest.size()));
    bend_figures f;
    f.volume_ratio = closed_volume(posed, faces, rings.ring_size, rings.ring_count) / rings.rest_volume;

    f.thinnest_ring = INFINITY;
    for (size_t j = 0; j < rings.ring_count; ++j) {
        // Only rings within joint_band of joint_x that have a nonzero rest width count; a joint at
        // 6.5 with a band of 1.8 keeps rings with x from 4.7 to 8.3.
        if (std::abs(rings.ring_x[j] - joint_x) > joint_band || rings.rest_width[j] <= 0.0) continue;
        const double ratio = ring_width(posed, j * rings.ring_size, rings.ring_size) / rings.rest_width[j];
        if (ratio < f.thinnest_ring) {
            f.thinnest_ring = ratio;
            f.thinnest_at_x = rings.ring_x[j];
        }
    }
    // When no ring falls in the band the result reads 1, meaning no thinning.
    if (!std::isfinite(f.thinnest_ring)) f.thinnest_ring = 1.0;

    // The local turn of each pair of consecutive rings, found once.
    std::vector<quat> turns(rings.ring_count > 1 ? rings.ring_count - 1 : 0);
    // Pair j covers rings j and j + 1, which are 2 * ring_size consecutive vertices.
    for (size_t j = 0; j < turns.size(); ++j) turns[j] = best_turn(rest, posed, j * rings.ring_size, 2 * rings.ring_size);
    for (size_t i = 0; i < faces.size(); ++i) {
        const std::vector<int>& face = faces[i];
        const int lowest = *std::min_element(face.begin(), face.end());
        // A face belongs to the pair of its lowest vertex's ring; the min puts a face whose lowest
        // vertex lies in the last ring on the last pair. tube_rings_of requires at least 2 rings,
        // so turns is never empty.
        const size_t pair = std::min(static_cast<size_t>(lowest) / rings.ring_size, turns.size() - 1);
        const dvec expected = turn_by(turns[pair], d(rings.rest_normals[i]));
        // A face is folded when its posed normal points more than 90 degrees away from its rest
        // normal turned with its pair of rings.
        if (dot(face_normal(posed, face), expected) < 0.0) ++f.folded_faces;
    }
    return f;
}

void step_watch::add_pose(int degrees, const std::vector<vec3>& pose) {
    // The first pose only sets previous_; each later pose adds one step per vertex, its distance
    // from the previous pose. degrees_ records every pose, so degrees_[k] is the pose that step k
    // starts from.
    if (!previous_.empty()) {
        if (pose.size() != previous_.size()) throw tool_error("poses of a sweep differ in their vertex count");
        std::vector<float> step(pose.size());
        for (size_t v = 0; v < pose.size(); ++v) {
            step[v] = static_cast<float>(length(d(pose[v]) - d(previous_[v])));
            largest_ = std::max(largest_, double{step[v]});
        }
        steps_.push_back(std::move(step));
    }
    previous_ = pose;
    degrees_.push_back(degrees);
}

step_watch::pop step_watch::largest_pop() const {
    // The default pop comes back when there are no steps or when no step beats the default ratio.
    pop worst;
    for (const pop& p : pops_per_step())
        if (p.ratio > worst.ratio) worst = p;
    return worst;
}

std::vector<step_watch::pop> step_watch::pops_per_step() const {
    std::vector<pop> worst(steps_.size());
    if (steps_.empty()) return worst;
    const size_t count = steps_.size(), vertices = steps_.front().size();
    // The median of each vertex's steps over the seven degrees around each step.
    std::vector<std::vector<float>> around(count, std::vector<float>(vertices));
    float fastest = 0.0f;
    std::array<float, 7> window;
    for (size_t v = 0; v < vertices; ++v)
        for (size_t k = 0; k < count; ++k) {
            const size_t first = k >= 3 ? k - 3 : 0, last = std::min(count - 1, k + 3);
            size_t n = 0;
            for (size_t j = first; j <= last; ++j) window[n++] = steps_[j][v];
            std::nth_element(window.begin(), window.begin() + n / 2, window.begin() + n);
            around[k][v] = window[n / 2];
            fastest = std::max(fastest, window[n / 2]);
        }
    // floor is 1% of the fastest median, so a vertex that barely moves cannot produce a huge
    // ratio; a fastest median of 0.2 gives a floor of 0.002.
    const double floor = 0.01 * fastest;
    // When every median is zero nothing moved, so every pop stays at its default.
    if (floor <= 0.0) return worst;
    for (size_t k = 0; k < count; ++k)
        for (size_t v = 0; v < vertices; ++v) {
            // A step divided by its local median is about 1 for steady motion and large for a
            // sudden jump.
            const double ratio = steps_[k][v] / std::max(double{around[k][v]}, floor);
            if (ratio > worst[k].ratio) worst[k] = {ratio, steps_[k][v], degrees_[k], v};
        }
    return worst;
}

uint64_t vertex_hash(const std::vector<vec3>& vertices) {
    // Hashes the exact bytes of each coordinate, xoring each byte in and then multiplying, so 0
    // and -0 hash differently, as do floats that differ only in their last bit.
    uint64_t h = 14695981039346656037ull;
    for (const vec3& v : vertices)
        for (float c : {v.x, v.y, v.z}) {
            unsigned char bytes[sizeof c];
            std::memcpy(bytes, &c, sizeof c);
            for (unsigned char b : bytes) {
                h ^= b;
                h *= 1099511628211ull;
            }
        }
    return h;
}

std::string hash_text(uint64_t hash) {
    char text[17];
    // Sixteen lowercase hex digits with zero padding; the 17 bytes hold them and the terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace vask::tool
