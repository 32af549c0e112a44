/*
 * Measures how a one-value joint deforms a polygon mesh. The joint is stepped from the start value
 * to the end value, the host is told of each change, and the mesh's vertices are read back as a
 * pose. A bend_meter is built once from the rest pose, the joint at its default value. For each
 * pose it gives the enclosed volume, with holes capped by fans, and the number of faces turned
 * over against the best-fitting rotation of their neighbourhood. Vertices beyond every fixed
 * deformer's reach are watched for movement, and a step_watch reports jumps between steps. The
 * figures go out as a Markdown table and, when a path is given, as a three-panel PNG drawn with
 * cairo.
 */
#include "tools/check_bend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include <cairo.h>

#include "host/plugin_records.h"
#include "host/rig_checks.h"
#include "tools/demo_quality.h"
#include "tools/dvec.h"
#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace vask::tool {

namespace {

// Newell's normal of a face: its vector area, twice over.
dvec face_normal(const std::vector<vec3>& v, const std::vector<int>& face) {
    dvec n;
    const size_t count = face.size();
    // For the triangle (0,0,0),(1,0,0),(0,1,0) only the middle edge adds to z, giving (0,0,1),
    // twice the area 0.5; a degenerate face gives the zero vector.
    for (size_t i = 0; i < count; ++i) {
        const dvec a = d(v[static_cast<size_t>(face[i])]), b = d(v[static_cast<size_t>(face[(i + 1) % count])]);
        n.x += (a.y - b.y) * (a.z + b.z);
        n.y += (a.z - b.z) * (a.x + b.x);
        n.z += (a.x - b.x) * (a.y + b.y);
    }
    return n;
}

// Rotates v by q laid out as (w, x, y, z); the short formula holds only for a unit quaternion,
// which best_rotation returns.
dvec rotate(const std::array<double, 4>& q, dvec v) {
    const dvec u{q[1], q[2], q[3]};
    const double w = q[0];
    // v + 2w (u × v) + 2 u × (u × v)
    const dvec t = cross(u, v) * 2.0;
    return v + t * w + cross(u, t);
}

// The smaller index goes into the high 32 bits, so both directions of an edge share one key: (3,1)
// and (1,3) both give 1<<32 | 3.
uint64_t edge_key(int a, int b) {
    const auto lo = static_cast<uint32_t>(std::min(a, b)), hi = static_cast<uint32_t>(std::max(a, b));
    return (uint64_t{lo} << 32) | hi;
}

// Eigenvector of the largest eigenvalue of a symmetric 4 × 4 matrix, by
// Jacobi rotations.
std::array<double, 4> largest_eigenvector(std::array<std::array<double, 4>, 4> a) {
    // v starts as the identity and collects every rotation applied to a.
    std::array<std::array<double, 4>, 4> v{};
    for (int i = 0; i < 4; ++i) v[i][i] = 1.0;
    // Cyclic Jacobi: each rotation zeroes a[p][q]. On exit the diagonal holds the eigenvalues and
    // the columns of v their eigenvectors. At most 50 sweeps run.
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0.0;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) off += a[p][q] * a[p][q];
        // The sweeps stop once the off-diagonal squares sum to less than 1e-30.
        if (off < 1e-30) break;
        for (int p = 0; p < 4; ++p)
            for (int q = p + 1; q < 4; ++q) {
                // Pairs that are already zero are skipped, which also keeps the division below
                // away from zero.
                if (std::fabs(a[p][q]) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                // t is the tangent of the rotation angle, the smaller root of t² + 2θt − 1 = 0.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 4; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 4; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                for (int k = 0; k < 4; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
    }
    // Picks the column whose diagonal entry, its eigenvalue, is largest.
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    return {v[0][best], v[1][best], v[2][best], v[3][best]};
}

}  // namespace

// Fits the rotation that best carries the centred points of p onto those of q in least squares,
// returned as a unit quaternion (w, x, y, z); q is read at p's indices, so it needs at least as
// many points.
std::array<double, 4> best_rotation(const std::vector<vec3>& p, const std::vector<vec3>& q) {
    dvec cp, cq;
    for (size_t i = 0; i < p.size(); ++i) {
        cp = cp + d(p[i]);
        cq = cq + d(q[i]);
    }
    // An empty p divides by 1 instead of 0. S stays zero, the Jacobi loop stops at once, and
    // column 0 of the identity gives the identity quaternion.
    const double n = p.empty() ? 1.0 : static_cast<double>(p.size());
    cp = cp * (1.0 / n);
    cq = cq * (1.0 / n);
    double s[3][3] = {};
    for (size_t i = 0; i < p.size(); ++i) {
        const dvec a = d(p[i]) - cp, b = d(q[i]) - cq;
        const double av[3] = {a.x, a.y, a.z}, bv[3] = {b.x, b.y, b.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) s[r][c] += av[r] * bv[c];
    }
    // Horn's matrix: its leading eigenvector is the rotation's quaternion.
    const double xx = s[0][0], xy = s[0][1], xz = s[0][2], yx = s[1][0], yy = s[1][1], yz = s[1][2], zx = s[2][0],
                 zy = s[2][1], zz = s[2][2];
    const std::array<std::array<double, 4>, 4> m = {{{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                                                     {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                                                     {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                                                     {xy - yx, zx + xz, yz + zy, -xx - yy + zz}}};
    std::array<double, 4> r = largest_eigenvector(m);
    const double len = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    // A zero or NaN length falls back to the identity quaternion.
    if (!(len > 0)) return {1, 0, 0, 0};
    for (double& c : r) c /= len;
    return r;
}

bend_meter::bend_meter(const std::vector<vec3>& rest, const std::vector<std::vector<int>>& faces)
    : rest_(rest), faces_(faces) {
    // Every edge with the faces that use it; a hole's edge has one.
    std::unordered_map<uint64_t, int> uses;
    std::vector<std::vector<int>> neighbours(rest.size());
    for (const std::vector<int>& f : faces)
        for (size_t i = 0; i < f.size(); ++i) {
            const int a = f[i], b = f[(i + 1) % f.size()];
            // Neighbours are added only on an edge's first use, so each link appears once at each
            // end.
            if (++uses[edge_key(a, b)] == 1) {
                neighbours[static_cast<size_t>(a)].push_back(b);
                neighbours[static_cast<size_t>(b)].push_back(a);
            }
        }
    // A hole's edges, each run against its face so that the caps close the
    // surface the same way round; every vertex of a hole must lead on to one
    // next vertex.
    std::unordered_map<int, int> next;
    for (const std::vector<int>& f : faces)
        for (size_t i = 0; i < f.size(); ++i) {
            const int a = f[i], b = f[(i + 1) % f.size()];
            const int n = uses[edge_key(a, b)];
            // An edge shared by more than two faces cannot be capped.
            if (n > 2) closable_ = false;
            if (n != 1) continue;
            // Each boundary edge a→b is stored reversed as b→a. A second boundary edge leaving the
            // same vertex means two holes touch there, and the mesh is marked not closable.
            if (!next.emplace(b, a).second) closable_ = false;
        }
    if (closable_) {
        std::unordered_map<int, bool> done;
        // Loops are walked from each unvisited vertex. For a lone triangle 0,1,2 the map holds
        // 1→0, 2→1 and 0→2; a walk from 1 visits 1, 0, 2 and returns to 1, giving one hole of
        // three.
        for (const auto& [start, unused] : next) {
            (void)unused;
            if (done[start]) continue;
            std::vector<int> loop;
            int at = start;
            while (!done[at]) {
                done[at] = true;
                loop.push_back(at);
                const auto it = next.find(at);
                if (it == next.end()) {
                    closable_ = false;
                    break;
                }
                at = it->second;
            }
            if (!closable_) break;
            // A walk that ends away from its start, or a loop of fewer than three vertices, leaves
            // nothing to cap.
            if (at != start || loop.size() < 3) {
                closable_ = false;
                break;
            }
            holes_.push_back(std::move(loop));
        }
    }
    // Each face's patch is its own vertices plus each vertex sharing an edge with them, sorted and
    // deduplicated; folded_faces fits its rotations over these.
    patches_.resize(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        std::vector<int>& patch = patches_[f];
        for (int v : faces[f]) {
            patch.push_back(v);
            for (int w : neighbours[static_cast<size_t>(v)]) patch.push_back(w);
        }
        std::sort(patch.begin(), patch.end());
        patch.erase(std::unique(patch.begin(), patch.end()), patch.end());
    }
}

double bend_meter::volume(const std::vector<vec3>& v) const {
    // Sums a·(b×c) over triangle fans, six times the signed volume. Each hole adds a fan from its
    // centroid, so the lone triangle above sums to zero, which run_check_bend reports as enclosing
    // no volume.
    double six = 0.0;
    auto triangle = [&](dvec a, dvec b, dvec c) { six += dot(a, cross(b, c)); };
    for (const std::vector<int>& f : faces_)
        for (size_t i = 1; i + 1 < f.size(); ++i)
            triangle(d(v[static_cast<size_t>(f[0])]), d(v[static_cast<size_t>(f[i])]), d(v[static_cast<size_t>(f[i + 1])]));
    for (const std::vector<int>& loop : holes_) {
        dvec c;
        for (int i : loop) c = c + d(v[static_cast<size_t>(i)]);
        c = c * (1.0 / static_cast<double>(loop.size()));
        for (size_t k = 0; k < loop.size(); ++k)
            triangle(c, d(v[static_cast<size_t>(loop[k])]), d(v[static_cast<size_t>(loop[(k + 1) % loop.size()])]));
    }
    return six / 6.0;
}

// Counts faces whose rest normal, carried by the rotation fitted to the face's patch from rest to
// pose, points against the posed normal, that is, turns by more than a right angle relative to the
// local motion.
size_t bend_meter::folded_faces(const std::vector<vec3>& pose) const {
    size_t folded = 0;
    std::vector<vec3> p, q;
    for (size_t f = 0; f < faces_.size(); ++f) {
        const dvec rest_normal = face_normal(rest_, faces_[f]), now = face_normal(pose, faces_[f]);
        // Faces of zero area at rest or in the pose have no direction and are never counted.
        if (length(rest_normal) == 0.0 || length(now) == 0.0) continue;
        p.clear();
        q.clear();
        for (int i : patches_[f]) {
            p.push_back(rest_[static_cast<size_t>(i)]);
            q.push_back(pose[static_cast<size_t>(i)]);
        }
        if (dot(rotate(best_rotation(p, q), rest_normal), now) < 0.0) ++folded;
    }
    return folded;
}

namespace {

// Where a deformer reaches, in the world at rest: a point (a sphere's centre
// less its radius) or a segment, and how far; reach 0 for no outer limit.
struct deformer_reach {
    // a and b coincide for a sphere.
    dvec a, b;
    double less = 0.0;  // taken off the distance (a sphere's radius)
    double reach = 0.0;
};

// Distance from p to the segment a–b, less r.less and never below 0: for a sphere at the origin
// with less 1 and p at (3,0,0), l2 is 0, t stays 0, and the result is 2.
double distance_to(const deformer_reach& r, dvec p) {
    const dvec ab = r.b - r.a;
    const double l2 = dot(ab, ab);
    double t = l2 > 0 ? dot(p - r.a, ab) / l2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::max(0.0, length(p - (r.a + ab * t)) - r.less);
}

// Reads the first three of the 16 floats of row r; row 3 holds the position.
dvec row(const mat4& m, int r) { return {m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]}; }

// The fixed deformers of the [VASK] part the joint turns, as the pass uses
// them (fixed, not marked "!"), placed by their basis matrices.
std::vector<deformer_reach> reaches_of(const vhost::node* part) {
    namespace records = vhost::records;
    std::vector<deformer_reach> out;
    if (!part) return out;
    const mat4 frame = part->inside_frame();
    const auto world = [&](dvec p) {
        return d(transform_point({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)}, frame));
    };
    // Depth-first walk over the part and every node below it, so deformers nested inside other
    // nodes are found too.
    std::vector<const vhost::node*> todo{part};
    while (!todo.empty()) {
        const vhost::node* n = todo.back();
        todo.pop_back();
        for (const vhost::node* son : n->sons()) todo.push_back(son);
        const auto bytes = n->stream_bytes(vask::ids::deformer_record);
        if (!bytes) continue;
        const auto rec = records::read_deformer_record(*bytes);
        const std::string& name = n->name_utf8();
        // Inactive deformers and those whose name ends in "!" are left out.
        if (!rec || !rec->active || (!name.empty() && name.back() == '!')) continue;
        deformer_reach r;
        if (rec->kind == records::kind_sphere) {
            r.a = r.b = world(row(rec->basis, 3));
            // The radius is the length of the basis's first row. Max range above 100 is read as a
            // percentage of it: radius 2 with Max range 150 reaches 2 × 0.5 = 1 past the surface,
            // which is where distance_to measures from.
            r.less = length(row(rec->basis, 0));
            r.reach = rec->max_range > 100.0f ? r.less * (rec->max_range / 100.0 - 1.0) : 0.0;
        } else if (rec->kind == records::kind_line) {
            r.a = world(row(rec->basis, 3));
            // The line runs from its position along its basis's third row.
            r.b = world(row(rec->basis, 3) + row(rec->basis, 2));
            r.reach = rec->max_range > 0.0f ? rec->max_range : 0.0;
        } else if (rec->kind == records::kind_muscle) {
            // A muscle spans the positions of its two tendons, recovered by inverting the stored
            // inverses.
            r.a = world(row(mat4_inverse(rec->tendon1_basis_inverse), 3));
            r.b = world(row(mat4_inverse(rec->tendon2_basis_inverse), 3));
            r.reach = rec->max_range > 0.0f ? rec->max_range : 0.0;
        } else {
            continue;
        }
        out.push_back(r);
    }
    return out;
}

std::string fixed(double v, int digits) {
    char b[48];
    std::snprintf(b, sizeof b, "%.*f", digits, v);
    return b;
}

// "%.4g" keeps four significant digits; negative zero is printed as "0".
std::string short_number(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%.4g", v);
    return std::string(b) == "-0" ? "0" : b;
}

// One table row per step, filled in run_check_bend.
struct step_figures {
    float value = 0.0f;
    double volume = 0.0;  // against rest; 0 when not taken
    size_t folded = 0;
    // far_moved counts far vertices that moved more than moved_by; far_move is the largest such
    // move.
    size_t far_moved = 0;
    double far_move = 0.0;
    double pop = 0.0;  // the step from this pose to the next against its median; 0 for the last
    double pop_step = 0.0;
};

// cairo's write callback: appends each chunk to the std::string passed as closure and never
// reports failure.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Three panels against the joint value: volume, folded faces, far moves.
void plot(const std::string& path, const std::string& joint, const std::vector<step_figures>& rows, bool volume) {
    const int width = 1200, height = 460;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    struct panel {
        std::string title;
        double (*value)(const step_figures&);
        bool shown;
    };
    const panel panels[3] = {
        {"closed volume / rest volume", [](const step_figures& f) { return f.volume; }, volume},
        {"folded faces", [](const step_figures& f) { return static_cast<double>(f.folded); }, true},
        {"largest move far from every deformer", [](const step_figures& f) { return f.far_move; }, true},
    };
    // The x axis runs from the first step's value to the last; with a single step the span falls
    // back to 1.
    const double lo_v = rows.front().value, hi_v = rows.back().value;
    const double span_v = hi_v != lo_v ? hi_v - lo_v : 1.0;
    const double left0 = 70, top = 50, pw = 320, ph = 320, gap = 70;
    for (int p = 0; p < 3; ++p) {
        const panel& P = panels[p];
        const double left = left0 + p * (pw + gap);
        double lo = 0.0, hi = 0.0;
        // The other panels run from 0 up to their largest value.
        for (const step_figures& f : rows) hi = std::max(hi, P.value(f));
        // The volume panel always includes the rest ratio 1 and is padded by a tenth of its range,
        // at least 0.02: ratios from 0.95 to 1.00 give an axis from 0.93 to 1.02.
        if (p == 0) {
            lo = 1.0;
            for (const step_figures& f : rows) lo = std::min(lo, P.value(f));
            hi = std::max(hi, 1.0);
            const double pad = std::max(0.02, (hi - lo) * 0.1);
            lo -= pad;
            hi += pad;
        }
        // An all-zero panel, such as one with no folded faces, gets the range 0 to 1.
        if (hi <= lo) hi = lo + 1.0;
        auto X = [&](double v) { return left + pw * (v - lo_v) / span_v; };
        auto Y = [&](double v) { return top + ph * (1 - (v - lo) / (hi - lo)); };
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
        cairo_rectangle(cr, left, top, pw, ph);
        cairo_stroke(cr);
        cairo_set_font_size(cr, 14);
        cairo_move_to(cr, left, top - 14);
        cairo_show_text(cr, P.title.c_str());
        cairo_set_font_size(cr, 11);
        for (int k = 0; k <= 4; ++k) {
            const double v = lo + (hi - lo) * k / 4.0;
            cairo_move_to(cr, left - 52, Y(v) + 4);
            cairo_show_text(cr, short_number(v).c_str());
            const double a = lo_v + span_v * k / 4.0;
            cairo_move_to(cr, X(a) - 10, top + ph + 16);
            cairo_show_text(cr, short_number(a).c_str());
        }
        cairo_move_to(cr, left + pw / 2 - 30, top + ph + 34);
        cairo_show_text(cr, joint.c_str());
        // A panel whose figure was not taken keeps its frame and labels but gets no line.
        if (!P.shown) {
            cairo_move_to(cr, left + 20, top + ph / 2);
            cairo_show_text(cr, "not taken (see the table)");
            continue;
        }
        cairo_set_source_rgb(cr, 0.85, 0.15, 0.10);
        cairo_set_line_width(cr, 2);
        for (size_t i = 0; i < rows.size(); ++i) {
            const double x = X(rows[i].value), y = Y(P.value(rows[i]));
            if (i == 0) cairo_move_to(cr, x, y);
            else cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
    }
    cairo_destroy(cr);
    std::string bytes;
    // The PNG is encoded into memory first, so the file is written only when encoding succeeded.
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_bytes, &bytes);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) throw tool_error(path + ": cannot draw the plot");
    write_file_atomically(path, bytes);
}

}  // namespace

void run_check_bend(vhost::host_app& host, const check_bend_options& o, std::ostream& out) {
    vhost::scene& s = host.host_scene();
    vhost::node* joint = s.find(o.joint);
    if (!joint) throw tool_error("check-bend: no shape " + vhost::quoted(o.joint));
    // Four-value joints are refused because the sweep drives joint_current, a single value.
    if (!joint->is_joint() || joint->part_kind_value() == part_joint4)
        throw tool_error("check-bend: " + vhost::quoted(o.joint) + " is not a joint part of one value");
    vhost::node* mesh = s.find(o.shape);
    if (!mesh) throw tool_error("check-bend: no shape " + vhost::quoted(o.shape));
    if (mesh->type() != shape_polygon_mesh) throw tool_error("check-bend: " + vhost::quoted(o.shape) + " is not a polygon mesh");
    if (mesh->data().faces.empty()) throw tool_error("check-bend: " + vhost::quoted(o.shape) + " has no faces");

    // Rest: the joint at its default value, as the rig was fixed.
    const auto pose_at = [&](float value) {
        // Sets the joint, lets the host re-evaluate, and copies the mesh's vertices; the joint
        // keeps the last value set.
        joint->data().joint_current = value;
        host.joint_changed({joint});
        return std::as_const(*mesh).data().vertices;
    };
    const std::vector<vec3> rest = pose_at(joint->data().joint_default);
    const std::vector<std::vector<int>> faces = mesh->data().faces;
    const bend_meter meter(rest, faces);
    // rest_volume stays 0 when the holes cannot be capped.
    const double rest_volume = meter.closable() ? meter.volume(rest) : 0.0;

    // Rest positions in the world, for the distances to the deformers.
    const mat4 frame = mesh->local_frame();
    std::vector<dvec> rest_world(rest.size());
    // The bounding box starts from vertex 0, in world space.
    dvec low = d(transform_point(rest[0], frame)), high = low;
    for (size_t i = 0; i < rest.size(); ++i) {
        rest_world[i] = d(transform_point(rest[i], frame));
        low = {std::min(low.x, rest_world[i].x), std::min(low.y, rest_world[i].y), std::min(low.z, rest_world[i].z)};
        high = {std::max(high.x, rest_world[i].x), std::max(high.y, rest_world[i].y), std::max(high.z, rest_world[i].z)};
    }
    // The longest side of the world bounding box scales the defaults: longest 2 gives far 0.5,
    // moved_by 0.002 and a volume threshold of 8e-9.
    const double longest = std::max({high.x - low.x, high.y - low.y, high.z - low.z});
    const double far = o.far > 0 ? o.far : longest / 4.0;
    // A flat sheet closed over its hole encloses nothing: no ratio to take.
    const bool volume = meter.closable() && std::fabs(rest_volume) > 1e-9 * longest * longest * longest;
    const double moved_by = longest * 1e-3;
    const std::vector<deformer_reach> reaches = reaches_of(vhost::vask_part_of(joint));
    // With no deformers no vertex counts as far. Otherwise each vertex starts far and is cleared
    // once any deformer reaches it, within its own reach or within far when it has none.
    std::vector<uint8_t> is_far(rest.size(), reaches.empty() ? 0 : 1);
    size_t far_count = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        for (const deformer_reach& r : reaches)
            if (distance_to(r, rest_world[i]) <= (r.reach > 0 ? r.reach : far)) {
                is_far[i] = 0;
                break;
            }
        far_count += is_far[i];
    }

    std::vector<step_figures> rows;
    step_watch watch;
    for (int i = 0; i < o.steps; ++i) {
        // Values are spread evenly with both ends included: from 0 to 90 in 4 steps gives 0, 30,
        // 60 and 90; a single step uses only from.
        const double t = o.steps == 1 ? 0.0 : static_cast<double>(i) / (o.steps - 1);
        const float value = static_cast<float>(double{o.from} + (double{o.to} - double{o.from}) * t);
        const std::vector<vec3> pose = pose_at(value);
        if (pose.size() != rest.size()) throw tool_error("check-bend: the mesh changed its vertex count");
        step_figures f;
        f.value = value;
        if (volume) f.volume = meter.volume(pose) / rest_volume;
        f.folded = meter.folded_faces(pose);
        for (size_t v = 0; v < pose.size(); ++v) {
            if (!is_far[v]) continue;
            // Moves are measured in the mesh's own coordinates, against the rest pose.
            const double move = length(d(pose[v]) - d(rest[v]));
            if (move > moved_by) ++f.far_moved;
            f.far_move = std::max(f.far_move, move);
        }
        watch.add_pose(i, pose);
        rows.push_back(f);
    }
    // Rows beyond the returned pops keep 0 and show "-" in the table.
    const std::vector<step_watch::pop> pops = watch.pops_per_step();
    for (size_t k = 0; k < pops.size(); ++k) {
        rows[k].pop = pops[k].ratio;
        rows[k].pop_step = pops[k].step;
    }

    out << "check-bend: " << vhost::quoted(joint->name_utf8()) << " from " << short_number(o.from) << " to "
        << short_number(o.to) << " in " << o.steps << (o.steps == 1 ? " step" : " steps") << "; mesh "
        << vhost::quoted(mesh->name_utf8()) << ": " << rest.size() << " vertices, " << faces.size() << " faces\n";
    // The first matching case says whether the volume column is filled and how the holes were
    // handled.
    if (meter.closable() && !volume)
        out << "volume: not taken: the mesh encloses no volume at rest\n";
    else if (meter.closed())
        out << "volume: the mesh is closed\n";
    else if (meter.closable())
        out << "volume: the mesh is not closed; its " << meter.holes() << (meter.holes() == 1 ? " hole is" : " holes are")
            << " closed by a fan to each hole's centre\n";
    else
        out << "volume: not taken: the mesh is not closed and its holes are not simple loops\n";
    out << "far: " << far_count << " vertices lie beyond every deformer's reach (its Max range, or "
        << short_number(far) << " where it has none); a move counts above " << short_number(moved_by) << "\n";
    out << "| " << joint->name_utf8() << " | volume | folded faces | far vertices moved | largest far move | "
           "next step / its median |\n|---:|---:|---:|---:|---:|---:|\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        const step_figures& f = rows[i];
        out << "| " << short_number(f.value) << " | " << (volume ? fixed(f.volume, 3) : "-") << " | "
            << f.folded << " | " << f.far_moved << " | " << fixed(f.far_move, 4) << " | "
            << (i < pops.size() ? fixed(f.pop, 2) + "x" : "-") << " |\n";
    }
    // The plot is drawn only when a path was given.
    if (!o.plot.empty()) plot(o.plot, joint->name_utf8(), rows, volume);
}

}  // namespace vask::tool
