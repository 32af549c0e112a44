/*
 * Turns a host scene into a glTF 2.0 model, written as .glb or .gltf, and bakes a mesh's changing
 * vertices into morph targets driven by a weights animation. model_builder walks the parts below
 * the chosen shape. Each part matrix that glTF cannot take as a node matrix is folded into a carry
 * that is applied to the vertices beneath it. Each polygon mesh becomes a node whose faces are
 * triangulated and grouped by make_table into primitives. All vertex, index and animation bytes go
 * through one buffer_writer as aligned pieces, which write_model streams after the JSON that
 * tinygltf produces. gltf_bake stores per-frame sparse deltas and attaches one morph target per
 * frame when it writes.
 */
#include "tools/gltf_export.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <sstream>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include "plugin/host_api.h"
#include "tools/file_io.h"
#include "tools/tool_error.h"

namespace vask::tool {

// Scale from a scene length-unit code to metres. An unknown code answers 0, which model_builder
// (with a warning) and gltf_bake both replace by 1, leaving coordinates unscaled.
double metres_per_unit(int32_t length_unit) {
    switch (length_unit) {
        case 0: return 0.001;
        case 1: return 0.01;
        case 2: return 1.0;
        case 3: return 1000.0;
        case 4: return 0.0254;
        case 5: return 0.3048;
        case 6: return 0.9144;
        case 7: return 1609.344;
        default: return 0.0;
    }
}

// ---- triangles ---------------------------------------------------------------

namespace {

struct point2 {
    double x, y;
};

// Twice the signed area of triangle o a b: positive when a to b turns counter-clockwise around o,
// zero when the three points are collinear.
double cross2(point2 o, point2 a, point2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Whether p lies inside or on triangle abc (counter-clockwise).
bool in_triangle(point2 p, point2 a, point2 b, point2 c) {
    // Points on an edge count as inside, so the ear test below rejects an ear that merely touches
    // another corner.
    return cross2(a, b, p) >= 0 && cross2(b, c, p) >= 0 && cross2(c, a, p) >= 0;
}

// Triangles (0, k, k+1) for k = 1 to n-2, as positions within the face. For example, n = 4 gives 0
// 1 2 and 0 2 3.
void fan(size_t n, std::vector<int>& out) {
    for (size_t k = 1; k + 1 < n; ++k) {
        out.push_back(0);
        out.push_back(static_cast<int>(k));
        out.push_back(static_cast<int>(k + 1));
    }
}

}  // namespace

// Appends triangles as positions 0 to n-1 within face, not as vertex numbers; make_table maps them
// through face or corner_vertex. Faces with fewer than three corners add nothing.
void triangulate(const std::vector<vec3>& vertices, const std::vector<int>& face, std::vector<int>& out) {
    const size_t n = face.size();
    if (n < 3) return;
    if (n == 3) return fan(n, out);
    // The plane the polygon faces (Newell), and the polygon in it.
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < n; ++k) {
        // Newell's sum over the edges gives a normal that stays stable for slightly non-planar
        // polygons and does not depend on which corner comes first.
        const vec3 p = vertices[static_cast<size_t>(face[k])], q = vertices[static_cast<size_t>(face[(k + 1) % n])];
        nx += (double{p.y} - q.y) * (double{p.z} + q.z);
        ny += (double{p.z} - q.z) * (double{p.x} + q.x);
        nz += (double{p.x} - q.x) * (double{p.y} + q.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    // A zero, NaN or infinite normal gives no plane to project onto, so these faces fall back to a
    // plain fan.
    if (!(ax + ay + az > 0.0) || !std::isfinite(ax + ay + az)) return fan(n, out);
    // Drop the axis the normal leans on most; keep the winding counter-clockwise.
    const int drop = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
    // Negating the second 2D coordinate when the normal points down the dropped axis keeps the
    // projected polygon counter-clockwise, which cross2 >= 0 tests below rely on.
    const double sign = (drop == 0 ? nx : drop == 1 ? ny : nz) > 0 ? 1.0 : -1.0;
    std::vector<point2> p(n);
    for (size_t k = 0; k < n; ++k) {
        const vec3 v = vertices[static_cast<size_t>(face[k])];
        if (drop == 0) p[k] = {double{v.y}, double{v.z} * sign};
        else if (drop == 1) p[k] = {double{v.z}, double{v.x} * sign};
        else p[k] = {double{v.x}, double{v.y} * sign};
    }
    bool convex = true;
    // Collinear corners (cross 0) still count as convex, so a rectangle with a midpoint on one
    // side is fanned rather than clipped.
    for (size_t k = 0; k < n && convex; ++k) convex = cross2(p[k], p[(k + 1) % n], p[(k + 2) % n]) >= 0;
    if (convex) return fan(n, out);

    // Ear clipping: cut off a corner whose triangle turns the polygon's way
    // and holds no other corner, until three are left.
    std::vector<size_t> left(n);
    for (size_t k = 0; k < n; ++k) left[k] = k;
    // The triangles written so far are remembered, so that a failed clipping can be withdrawn.
    const size_t start = out.size();
    size_t misses = 0, at = 0;
    while (left.size() > 3) {
        const size_t m = left.size();
        // i1 is the candidate corner and i0, i2 are its neighbours among the corners still left;
        // at wraps around through the modulo as corners are removed.
        const size_t i0 = left[(at + m - 1) % m], i1 = left[at % m], i2 = left[(at + 1) % m];
        // A strictly positive turn is required, so a collinear or reflex corner is never cut off.
        bool ear = cross2(p[i0], p[i1], p[i2]) > 0;
        for (size_t k = 0; ear && k < m; ++k) {
            const size_t j = left[k];
            if (j != i0 && j != i1 && j != i2 && in_triangle(p[j], p[i0], p[i1], p[i2])) ear = false;
        }
        if (ear) {
            out.push_back(static_cast<int>(i0));
            out.push_back(static_cast<int>(i1));
            out.push_back(static_cast<int>(i2));
            // After the erase, at points at the corner that followed the ear, so the search
            // resumes there.
            left.erase(left.begin() + static_cast<long>(at % m));
            misses = 0;
        } else {
            at = (at + 1) % m;
            // More than m misses in a row means every remaining corner was tried without an ear.
            // The partial triangles are dropped and the whole face is fanned instead.
            if (++misses > m) {  // no ear: the polygon crosses itself
                out.resize(start);
                return fan(n, out);
            }
        }
    }
    // The last three corners left always form the final triangle.
    out.push_back(static_cast<int>(left[0]));
    out.push_back(static_cast<int>(left[1]));
    out.push_back(static_cast<int>(left[2]));
}

// ---- the model -----------------------------------------------------------------

namespace {

// The glTF bufferView target values for vertex attribute data and for index data.
constexpr int array_buffer = 34962;
constexpr int element_array_buffer = 34963;

// A slider, custom-joint or rotation-joint part that carries linked-part data and has at least two
// sons. visit skips son 0 of such a part when references are left out.
bool is_target(const vhost::node* n) {
    return n->is_part() && (n->part_kind_value() == part_slider || n->part_kind_value() == part_custom_joint ||
                            n->part_kind_value() == vhost::part_rotation_joint) &&
           n->stream_bytes(ids::linked_part_key) && n->sons().size() >= 2;
}

// A part's inside frame in its parent's inside frame: motion x T.
mat4 relative_matrix(const vhost::node* part) { return mat4_mul(part->joint_motion(), part->transformation_matrix()); }

// Whether glTF can take m as a node matrix: affine, and its axes at right
// angles (a translation, a rotation and a scale along the axes).
bool trs(const mat4& m) {
    // The last column must be 0 0 0 1: a projective part cannot be a glTF node matrix.
    if (m.at(0, 3) != 0.0f || m.at(1, 3) != 0.0f || m.at(2, 3) != 0.0f || m.at(3, 3) != 1.0f) return false;
    double len[3];
    for (int i = 0; i < 3; ++i) {
        const vec3 r = m.row(i);
        len[i] = std::sqrt(double{r.x} * r.x + double{r.y} * r.y + double{r.z} * r.z);
        // A zero-length or NaN axis row fails, so it is never passed on as a degenerate node
        // matrix.
        if (!(len[i] > 1e-12)) return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const vec3 a = m.row(i), b = m.row(j);
            const double dot = double{a.x} * b.x + double{a.y} * b.y + double{a.z} * b.z;
            // Axis rows must be at right angles within a tolerance relative to their lengths. A
            // shear such as rows (1, 0.1, 0) and (0, 1, 0) has dot 0.1 and fails, so that matrix
            // is baked into the points instead.
            if (std::fabs(dot) > 1e-6 * len[i] * len[j]) return false;
        }
    return true;
}

// Normals move with the inverse transpose of the axes (row vectors: n x A^-T);
// inv is the inverse of the matrix that places the points.
vec3 turn_normal(vec3 n, const mat4& inv) {
    vec3 r{n.x * inv.at(0, 0) + n.y * inv.at(0, 1) + n.z * inv.at(0, 2),
           n.x * inv.at(1, 0) + n.y * inv.at(1, 1) + n.z * inv.at(1, 2),
           n.x * inv.at(2, 0) + n.y * inv.at(2, 1) + n.z * inv.at(2, 2)};
    // A normal that the inverse collapses to zero length is kept as it was.
    if (vec3_normalize(r) == 0.0f) return n;
    return r;
}

// The one buffer of a model, as pieces each 4-byte aligned; written
// straight from the pieces into the file (no copy of the whole buffer).
// A piece is either copied in (owned) or referred to, when its bytes
// outlive the writing (a bake's frames).
class buffer_writer {
public:
    explicit buffer_writer(tinygltf::Model& model) : model_(model) {}

    // A view of a copy of the bytes.
    int view(const void* data, size_t bytes, int target) {
        const auto* p = static_cast<const unsigned char*>(data);
        owned_.emplace_back(p, p + bytes);
        return view_of(owned_.back().data(), bytes, target);
    }
    // A view of bytes that stay where they are until the model is written.
    int view_of(const void* data, size_t bytes, int target) {
        // Each piece starts on a 4-byte boundary: a size of 6 rounds up to 8, and each_byte_run
        // fills the 2-byte gap with zeros.
        size_ = (size_ + 3) / 4 * 4;
        // Only the pointer is kept, so data must stay valid until the model has been written.
        pieces_.push_back({static_cast<const char*>(data), bytes, size_});
        tinygltf::BufferView v;
        v.buffer = 0;
        v.byteOffset = size_;
        v.byteLength = bytes;
        v.target = target;
        size_ += bytes;
        model_.bufferViews.push_back(v);
        return static_cast<int>(model_.bufferViews.size() - 1);
    }
    size_t size() const { return size_; }
    // Every byte of the buffer in order, the alignment gaps as zeros.
    template <class Out>
    void each_byte_run(Out&& out) const {
        // The gaps are at most 3 bytes, because offsets are rounded up to a multiple of 4.
        static constexpr char zeros[4] = {0, 0, 0, 0};
        size_t at = 0;
        for (const piece& p : pieces_) {
            if (p.offset > at) out(zeros, p.offset - at);
            out(p.data, p.bytes);
            at = p.offset + p.bytes;
        }
    }
    int accessor(int view, int component, size_t count, int type, std::vector<double> min = {},
                 std::vector<double> max = {}) {
        tinygltf::Accessor a;
        a.bufferView = view;
        a.componentType = component;
        a.count = count;
        a.type = type;
        a.minValues = std::move(min);
        a.maxValues = std::move(max);
        model_.accessors.push_back(std::move(a));
        return static_cast<int>(model_.accessors.size() - 1);
    }
    template <class T>
    int floats(const std::vector<T>& items, int type, bool bounds, int target = array_buffer) {
        // For example, float3 gives 3 floats per item and float2 gives 2; T must be made only of
        // floats.
        constexpr size_t per = sizeof(T) / sizeof(float);
        std::vector<double> lo, hi;
        // Bounds are requested only for positions in this file, since glTF requires min and max on
        // POSITION accessors.
        if (bounds) min_max(reinterpret_cast<const float*>(items.data()), items.size(), per, lo, hi);
        const int v = view(items.data(), items.size() * sizeof(T), target);
        return accessor(v, TINYGLTF_COMPONENT_TYPE_FLOAT, items.size(), type, std::move(lo), std::move(hi));
    }
    static void min_max(const float* f, size_t count, size_t per, std::vector<double>& lo, std::vector<double>& hi) {
        // With no items, the bounds are zeros rather than infinities, which JSON cannot hold.
        lo.assign(per, count ? std::numeric_limits<double>::infinity() : 0.0);
        hi.assign(per, count ? -std::numeric_limits<double>::infinity() : 0.0);
        for (size_t i = 0; i < count; ++i)
            for (size_t k = 0; k < per; ++k) {
                lo[k] = std::min(lo[k], double{f[i * per + k]});
                hi[k] = std::max(hi[k], double{f[i * per + k]});
            }
    }

private:
    struct piece {
        const char* data;
        size_t bytes;
        size_t offset;
    };
    tinygltf::Model& model_;
    std::deque<std::vector<unsigned char>> owned_;  // stays put as it grows
    std::vector<piece> pieces_;
    size_t size_ = 0;
};

struct float3 {
    float x, y, z;
};
struct float2 {
    float u, v;
};

// One mesh as glTF sees it: a vertex for each distinct (vertex, texture
// coordinate, normal) that a corner uses, and the triangles of each
// primitive (material and the attributes its faces give).
struct mesh_table {
    // source, texcoord and normal run in parallel, with one entry per glTF vertex.
    std::vector<int32_t> source;  // host vertex of each glTF vertex
    std::vector<int32_t> texcoord, normal;  // -1: none
    struct primitive {
        int material = -1;  // index into the exported materials, -1 none
        bool texcoords = false, normals = false;
        std::vector<uint32_t> indices;
    };
    std::vector<primitive> primitives;
    size_t triangles = 0;
};

// material_names is shared across every mesh of a model and grows as new names appear. A
// primitive's material is its index in that list, which finish_materials turns into materials in
// the same order.
mesh_table make_table(const vhost::shape_data& d, std::vector<std::string>& material_names) {
    const vhost::mesh_attributes& a = d.attributes;
    mesh_table t;
    const bool vt = !a.corner_texcoords.empty(), vn = !a.corner_normals.empty();
    std::vector<int32_t> corner_vertex;  // glTF vertex of each corner
    // With no per-corner attributes, glTF vertices are exactly the host vertices and corner_vertex
    // stays empty. The index loop then uses the face's own vertex numbers.
    if (!vt && !vn) {
        t.source.resize(d.vertices.size());
        for (size_t i = 0; i < d.vertices.size(); ++i) t.source[i] = static_cast<int32_t>(i);
        t.texcoord.assign(d.vertices.size(), -1);
        t.normal.assign(d.vertices.size(), -1);
    } else {
        struct key_hash {
            size_t operator()(const std::array<int32_t, 3>& k) const {
                // Mixes the three indices into one hash; each is read as unsigned, so -1 (none)
                // hashes like any other value.
                uint64_t h = static_cast<uint32_t>(k[0]);
                h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k[1]);
                h = h * 0x9E3779B97F4A7C15ull ^ static_cast<uint32_t>(k[2]);
                return static_cast<size_t>(h ^ (h >> 29));
            }
        };
        std::unordered_map<std::array<int32_t, 3>, int32_t, key_hash> seen;
        seen.reserve(d.vertices.size() * 2);
        size_t corner = 0;
        for (const auto& f : d.faces)
            for (int v : f) {
                // A host vertex used with two different normals, like a cube corner on three
                // faces, becomes one glTF vertex per distinct (vertex, texcoord, normal) triple.
                const std::array<int32_t, 3> k{v, vt ? a.corner_texcoords[corner] : -1, vn ? a.corner_normals[corner] : -1};
                ++corner;
                // The first corner with a given triple creates its glTF vertex; later corners
                // reuse it.
                const auto [it, fresh] = seen.emplace(k, static_cast<int32_t>(t.source.size()));
                if (fresh) {
                    t.source.push_back(k[0]);
                    t.texcoord.push_back(k[1]);
                    t.normal.push_back(k[2]);
                }
                corner_vertex.push_back(it->second);
            }
    }
    std::map<std::tuple<int, bool, bool>, size_t> primitive_of;
    std::vector<int> tri;
    size_t corner = 0, run = 0;
    int material = -1;
    for (size_t f = 0; f < d.faces.size(); ++f) {
        const auto& face = d.faces[f];
        // Material runs are read in face order. A run starting at face f switches the material
        // from f on, and it holds until the next run starts.
        while (run < a.materials.size() && a.materials[run].first_face == static_cast<int32_t>(f)) {
            const std::string& name = a.materials[run++].name;
            auto it = std::find(material_names.begin(), material_names.end(), name);
            if (it == material_names.end()) it = material_names.insert(material_names.end(), name);
            material = static_cast<int>(it - material_names.begin());
        }
        // Whether a face has texture coordinates or normals is judged from its first corner alone.
        const bool has_t = vt && a.corner_texcoords[corner] >= 0, has_n = vn && a.corner_normals[corner] >= 0;
        // Faces are grouped into one primitive per (material, has texcoords, has normals), because
        // one glTF primitive has one material and one set of attributes.
        const auto key = std::make_tuple(material, has_t, has_n);
        auto found = primitive_of.find(key);
        if (found == primitive_of.end()) {
            found = primitive_of.emplace(key, t.primitives.size()).first;
            t.primitives.push_back({material, has_t, has_n, {}});
        }
        auto& indices = t.primitives[found->second].indices;
        tri.clear();
        triangulate(d.vertices, face, tri);
        for (int k : tri)
            indices.push_back(static_cast<uint32_t>(corner_vertex.empty() ? face[static_cast<size_t>(k)]
                                                                          : corner_vertex[corner + static_cast<size_t>(k)]));
        t.triangles += tri.size() / 3;
        corner += face.size();
    }
    return t;
}

// The scene as glTF nodes, meshes and materials.
class model_builder {
public:
    // buffers_ takes a reference to model_, which is declared before it and so is built first.
    model_builder(vhost::scene& s) : buffers_(model_), scale_(metres_per_unit(s.length_unit())) {
        model_.asset.version = "2.0";
        model_.asset.generator = "vask";
        // An unknown unit is reported in the summary and written with scale 1.
        if (scale_ == 0.0) {
            written_.warnings.push_back("length unit " + std::to_string(s.length_unit()) +
                                        " is not one the host knows; coordinates are written as they are");
            scale_ = 1.0;
        }
        model_.scenes.emplace_back();
        model_.defaultScene = 0;
    }

    // The shape and everything inside it, placed as in the scene.
    void add_shape(const vhost::node* shape, bool leave_out_references) {
        leave_out_references_ = leave_out_references;
        const mat4 carry = shape->local_frame();
        // For the scene's top, each son becomes a root with no carry. Any other shape is placed by
        // its own local frame, so it lands where it sits in the scene.
        if (shape->parent_node() == nullptr) {
            for (const vhost::node* son : shape->sons()) root(son, identity_matrix);
        } else {
            root(shape, carry);
        }
    }

    // The one mesh of a bake, placed as in the scene; answers its table.
    const mesh_table& add_bake_mesh(const vhost::node* mesh) {
        // mesh_node pushed this mesh's table last, which is why tables_.back() is answered.
        root(mesh, mesh->local_frame());
        return tables_.back();
    }

    // Must run after every mesh is added, since make_table only collects the names while building
    // tables.
    void finish_materials() {
        for (const std::string& name : materials_) {
            tinygltf::Material m;
            m.name = name;
            model_.materials.push_back(std::move(m));
        }
    }

    tinygltf::Model& model() { return model_; }
    buffer_writer& buffers() { return buffers_; }
    gltf_written& written() { return written_; }
    double scale() const { return scale_; }
    const mat4& mesh_carry() const { return last_carry_; }

    // Scene units to metres: the translation row of a node matrix, and points.
    std::vector<double> node_matrix(const mat4& m) const {
        std::vector<double> out(16);
        // Only elements 12 to 14, the translation, are in scene units; the axis parts carry no
        // length and keep their values.
        for (int i = 0; i < 16; ++i) out[static_cast<size_t>(i)] = m[i];
        for (int i = 12; i < 15; ++i) out[static_cast<size_t>(i)] *= scale_;
        return out;
    }
    float3 point(vec3 p, const mat4& carry) const {
        // The carry is applied in scene units first, then the result is converted to metres.
        const vec3 q = transform_point(p, carry);
        return {static_cast<float>(q.x * scale_), static_cast<float>(q.y * scale_), static_cast<float>(q.z * scale_)};
    }

private:
    void root(const vhost::node* n, const mat4& carry) {
        const int index = visit(n, carry);
        if (index >= 0) model_.scenes[0].nodes.push_back(index);
    }

    // The node of n (and its sons), or -1 when nothing of it is written.
    // carry: what takes n's local frame into the frame of the glTF node
    // above (the matrices glTF cannot take as node matrices).
    int visit(const vhost::node* n, const mat4& carry) {
        // Meshes are checked first; any other node that is not a part is dropped together with
        // everything below it.
        if (n->type() == vask::shape_polygon_mesh) return mesh_node(n, carry);
        if (!n->is_part()) return -1;
        tinygltf::Node node;
        node.name = n->name_utf8();
        // The part's own placement is composed with whatever the glTF node above could not hold.
        const mat4 m = mat4_mul(relative_matrix(n), carry);
        mat4 inner = identity_matrix;
        // A matrix glTF can take becomes this node's matrix, left out when it is the identity, and
        // the sons start with no carry. Otherwise the node has no matrix and the whole of m passes
        // down, to be applied to the points.
        if (trs(m)) {
            if (m != identity_matrix) node.matrix = node_matrix(m);
        } else {
            inner = m;
        }
        const bool target = leave_out_references_ && is_target(n);
        for (size_t i = 0; i < n->sons().size(); ++i) {
            if (target && i == 0) continue;  // the reference: its copy stands where it is
            const int son = visit(n->sons()[i], inner);
            if (son >= 0) node.children.push_back(son);
        }
        // A part with nothing written below it is dropped, so branches without meshes leave no
        // empty nodes.
        if (node.children.empty()) return -1;
        model_.nodes.push_back(std::move(node));
        return static_cast<int>(model_.nodes.size() - 1);
    }

    int mesh_node(const vhost::node* n, const mat4& carry) {
        const vhost::shape_data& d = n->data();
        // A mesh without faces is skipped and does not count in written().meshes.
        if (d.faces.empty()) return -1;
        tables_.push_back(make_table(d, materials_));
        const mesh_table& t = tables_.back();
        // Kept for mesh_carry, so that a caller can place later vertices the same way.
        last_carry_ = carry;
        const vhost::mesh_attributes& a = d.attributes;

        std::vector<float3> positions(t.source.size());
        for (size_t i = 0; i < t.source.size(); ++i) positions[i] = point(d.vertices[static_cast<size_t>(t.source[i])], carry);
        tinygltf::Mesh mesh;
        mesh.name = n->name_utf8();
        const int position = buffers_.floats(positions, TINYGLTF_TYPE_VEC3, true);
        int normal = -1, texcoord = -1;
        if (!a.corner_normals.empty()) {
            // One computed normal per shared normal index, which t.normal refers to.
            const std::vector<vec3> computed = vhost::normal_of_corners(d.vertices, d.faces, a);
            const bool turn = carry != identity_matrix;
            // Normals follow the inverse transpose of the carry, so the carry is inverted only
            // when it is not the identity.
            const mat4 inverse = turn ? mat4_inverse(carry) : identity_matrix;
            // glTF vertices without a normal still need an entry in the shared accessor; they get
            // a +z placeholder.
            std::vector<float3> normals(t.normal.size(), float3{0, 0, 1});
            for (size_t i = 0; i < t.normal.size(); ++i)
                if (t.normal[i] >= 0) {
                    vec3 v = computed[static_cast<size_t>(t.normal[i])];
                    if (turn) v = turn_normal(v, inverse);
                    if (vec3_normalize(v) == 0.0f) v = {0, 0, 1};  // glTF wants unit normals
                    normals[i] = {v.x, v.y, v.z};
                }
            normal = buffers_.floats(normals, TINYGLTF_TYPE_VEC3, false);
        }
        if (!a.corner_texcoords.empty()) {
            // glTF puts v = 0 at the top of the picture, OBJ at the bottom.
            std::vector<float2> uv(t.texcoord.size(), float2{0, 0});
            for (size_t i = 0; i < t.texcoord.size(); ++i)
                if (t.texcoord[i] >= 0) {
                    const auto& c = a.texcoords[static_cast<size_t>(t.texcoord[i])];
                    // Flipping v moves the OBJ origin at the bottom of the picture to the glTF
                    // origin at the top: v = 0.25 becomes 0.75.
                    uv[i] = {c[0], 1.0f - c[1]};
                }
            texcoord = buffers_.floats(uv, TINYGLTF_TYPE_VEC2, false);
        }
        // Every primitive shares the mesh's one position, normal and texcoord accessor, and has
        // its own index view. A primitive lists NORMAL or TEXCOORD_0 only if its faces have them.
        for (const auto& p : t.primitives) {
            tinygltf::Primitive prim;
            prim.mode = TINYGLTF_MODE_TRIANGLES;
            prim.attributes["POSITION"] = position;
            if (p.normals) prim.attributes["NORMAL"] = normal;
            if (p.texcoords) prim.attributes["TEXCOORD_0"] = texcoord;
            // Indices are 32-bit unsigned, so each takes 4 bytes.
            const int view = buffers_.view(p.indices.data(), p.indices.size() * 4, element_array_buffer);
            prim.indices = buffers_.accessor(view, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, p.indices.size(),
                                             TINYGLTF_TYPE_SCALAR);
            prim.material = p.material;
            mesh.primitives.push_back(std::move(prim));
        }
        model_.meshes.push_back(std::move(mesh));
        tinygltf::Node node;
        node.name = n->name_utf8();
        node.mesh = static_cast<int>(model_.meshes.size() - 1);
        model_.nodes.push_back(std::move(node));
        written_.meshes += 1;
        written_.primitives += t.primitives.size();
        written_.triangles += t.triangles;
        written_.vertices += t.source.size();
        return static_cast<int>(model_.nodes.size() - 1);
    }

    tinygltf::Model model_;
    buffer_writer buffers_;
    double scale_;
    bool leave_out_references_ = false;
    std::vector<std::string> materials_;
    std::vector<mesh_table> tables_;
    mat4 last_carry_ = identity_matrix;
    gltf_written written_;
};

// The extension is compared without regard to case, so "Model.GLB" is binary. Any other name fails
// before anything is built or written.
bool binary_name(const std::string& file) {
    const auto dot = file.rfind('.');
    std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "glb") return true;
    if (ext == "gltf") return false;
    throw tool_error(file + ": a glTF file is named .glb (binary) or .gltf (text)");
}

// Streams base64 into a sink, three bytes at a time across the pieces.
class base64_sink {
public:
    explicit base64_sink(byte_sink& out) : out_(out) {}
    // held_ carries 1 or 2 bytes over from one call to the next, so piece boundaries (including
    // the zero gaps) do not change the encoding.
    void add(const char* data, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            held_[count_++] = static_cast<unsigned char>(data[i]);
            if (count_ == 3) emit();
        }
    }
    // Runs once, after the last piece.
    void finish() {
        if (count_ == 0) return;
        const size_t had = count_;
        while (count_ < 3) held_[count_++] = 0;
        emit();
        // The padding stands for the bytes that were not there.
        out_.advance(out_.room(0) - (3 - had));
        for (size_t k = had; k < 3; ++k) out_.put('=');
    }

private:
    void emit() {
        static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // The three bytes, big-endian, become 24 bits read as four 6-bit digits from the top.
        const uint32_t v = uint32_t{held_[0]} << 16 | uint32_t{held_[1]} << 8 | held_[2];
        char* at = out_.room(4);
        for (int k = 3; k >= 0; --k) *at++ = digits[(v >> (6 * k)) & 63];
        out_.advance(at);
        count_ = 0;
    }
    byte_sink& out_;
    unsigned char held_[3] = {0, 0, 0};
    size_t count_ = 0;
};

// GLB's length fields are little-endian, so the low byte comes first.
void put_u32(byte_sink& out, uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.append(std::string_view(b, 4));
}

// tinygltf writes the JSON of everything but the buffer; the buffer's bytes
// go from their pieces straight into the file: a GLB's binary chunk, or
// the base64 of a data URI in a .gltf.
void write_model(const tinygltf::Model& model, const buffer_writer& buffer, const std::string& file, bool binary) {
    // A placeholder URI that dump() writes inside quotes, to be swapped for the streamed data URI.
    static const std::string uri_mark = "@vask-buffer@";
    std::string dumped;
    try {
        std::ostringstream text;
        tinygltf::TinyGLTF writer;
        // The model has no buffers of its own: only the JSON of the nodes, meshes, accessors and
        // views is produced here.
        if (!writer.WriteGltfSceneToStream(&model, text, false, false) || !text)
            throw tool_error(file + ": cannot write glTF");
        nlohmann::json json = nlohmann::json::parse(text.str());
        // The buffers entry is replaced by one buffer of the writer's unpadded size, which every
        // view refers to as buffer 0.
        nlohmann::json b = {{"byteLength", buffer.size()}};
        if (!binary) b["uri"] = uri_mark;
        json["buffers"] = nlohmann::json::array({b});
        // A GLB gets compact JSON; a .gltf gets JSON indented by 2.
        dumped = json.dump(binary ? -1 : 2);
    } catch (const nlohmann::json::exception& e) {
        throw tool_error(file + ": cannot write glTF: " + e.what());
    }
    // GLB lengths are 32-bit. This check covers the JSON, the buffer and a margin for the 28
    // header bytes and the padding of both chunks.
    if (buffer.size() > UINT32_MAX - 64 - dumped.size())
        throw tool_error(file + ": more than 4 GB of glTF data");
    write_file_atomically(file, [&](byte_sink& out) {
        if (binary) {
            // Both chunks are padded to 4 bytes: a JSON of 1001 bytes gets 3 spaces, and the
            // binary chunk is padded with zeros.
            const size_t json_size = (dumped.size() + 3) / 4 * 4, bin_size = (buffer.size() + 3) / 4 * 4;
            out.append("glTF");
            put_u32(out, 2);
            // The total length: the 12-byte file header, then each chunk's 8-byte header and its
            // padded data.
            put_u32(out, static_cast<uint32_t>(12 + 8 + json_size + 8 + bin_size));
            put_u32(out, static_cast<uint32_t>(json_size));
            out.append("JSON");
            out.append(dumped);
            for (size_t i = dumped.size(); i < json_size; ++i) out.put(' ');
            put_u32(out, static_cast<uint32_t>(bin_size));
            out.append(std::string_view("BIN\0", 4));
            buffer.each_byte_run([&](const char* data, size_t n) { out.append(std::string_view(data, n)); });
            for (size_t i = buffer.size(); i < bin_size; ++i) out.put('\0');
        } else {
            // at falls between the quotes of the placeholder, so the prefix ends with the opening
            // quote and the rest begins with the closing one.
            const size_t at = dumped.find(uri_mark);
            out.append(std::string_view(dumped).substr(0, at));
            out.append("data:application/octet-stream;base64,");
            base64_sink base64(out);
            buffer.each_byte_run([&](const char* data, size_t n) { base64.add(data, n); });
            base64.finish();
            out.append(std::string_view(dumped).substr(at + uri_mark.size()));
            out.put('\n');
        }
    });
}

}  // namespace

gltf_written export_gltf(vhost::scene& s, const vhost::node* shape, const std::string& file) {
    const bool binary = binary_name(file);
    model_builder b(s);
    // With no shape, the whole scene is written and reference sons of linked parts are left out; a
    // given shape is written whole.
    b.add_shape(shape ? shape : s.top(), shape == nullptr);
    if (b.written().meshes == 0)
        throw tool_error((shape ? vhost::quoted(shape->name_utf8()) + " holds" : std::string("the scene holds")) +
                         " no polygon mesh with faces to write");
    // Materials are made only after all meshes, so that every name make_table found is included.
    b.finish_materials();
    write_model(b.model(), b.buffers(), file, binary);
    return b.written();
}

// ---- baking --------------------------------------------------------------------

struct gltf_bake::impl {
    // impl keeps the mesh and scene referred to, not copied; both must outlive the bake.
    vhost::scene& scene;
    const vhost::node* mesh;
    // base and base_normals are taken once at construction, and every frame's deltas are measured
    // against them.
    std::vector<vec3> base;          // host vertices as made
    std::vector<vec3> base_normals;  // shared normals as made
    // source and normal come from make_table at construction. write() builds its table again from
    // the mesh, so the two agree only while its faces and attributes stay the same.
    std::vector<int32_t> source;     // host vertex of each glTF vertex
    std::vector<int32_t> normal;     // shared normal of each glTF vertex, -1 none
    struct frame {
        std::vector<uint32_t> moved;  // glTF vertices, increasing
        std::vector<float3> delta;
        std::vector<uint32_t> turned;  // glTF vertices whose normal changed, increasing
        std::vector<float3> normal_delta;
    };
    std::vector<frame> frames;
    std::vector<std::string> names;
    double fps = frames_per_second;
    mat4 carry = identity_matrix;
    mat4 carry_inverse = identity_matrix;
    double scale = 1.0;
    // Scratch of one frame, per host vertex and per shared normal.
    std::vector<uint8_t> changed;
    std::vector<float3> change;

    impl(vhost::scene& s, const vhost::node* m) : scene(s), mesh(m) {}
};

gltf_bake::gltf_bake(vhost::scene& s, const vhost::node* mesh) : p_(std::make_unique<impl>(s, mesh)) {
    const vhost::shape_data& d = mesh->data();
    if (d.faces.empty()) throw tool_error(vhost::quoted(mesh->name_utf8()) + " has no faces to bake");
    p_->base = d.vertices;
    p_->base_normals = vhost::normal_of_corners(d.vertices, d.faces, d.attributes);
    std::vector<std::string> names;
    // Only the vertex mapping is needed here; the material names are discarded.
    mesh_table t = make_table(d, names);
    p_->source = std::move(t.source);
    p_->normal = std::move(t.normal);
    p_->carry = mesh->local_frame();
    // The inverse is needed only to turn normals, and only when the mesh is placed.
    if (p_->carry != identity_matrix) p_->carry_inverse = mat4_inverse(p_->carry);
    p_->scale = metres_per_unit(s.length_unit());
    if (p_->scale == 0.0) p_->scale = 1.0;
}

gltf_bake::~gltf_bake() = default;

size_t gltf_bake::frames() const { return p_->frames.size(); }

size_t gltf_bake::target_bytes() const {
    size_t n = 0;
    // Each sparse entry takes 16 bytes: a 4-byte index and a 12-byte float3 value.
    for (const auto& f : p_->frames) n += (f.moved.size() + f.turned.size()) * 16;
    return n;
}

void gltf_bake::set_frame_rate(double fps) {
    // The negated test also rejects NaN, along with zero and negative rates.
    if (!(fps > 0.0) || !std::isfinite(fps)) throw tool_error("the frame rate must be above 0");
    p_->fps = fps;
}

void gltf_bake::add_frame(const std::vector<vec3>& vertices, const std::string& name) {
    impl& p = *p_;
    const vhost::shape_data& d = p.mesh->data();
    if (vertices.size() != p.base.size())
        throw tool_error(vhost::quoted(p.mesh->name_utf8()) + " changed its vertex count while baking");
    impl::frame f;
    // Which host vertices moved and by how much, then the glTF vertices in
    // their order (so the sparse indices come out increasing, unsorted).
    // Deltas are taken in the glTF frame (placed, in metres), so that base
    // plus delta is the pose.
    p.changed.assign(vertices.size(), 0);
    p.change.resize(vertices.size());
    const bool placed = p.carry != identity_matrix;
    for (size_t i = 0; i < vertices.size(); ++i) {
        const vec3 a = p.base[i], b = vertices[i];
        // Unchanged vertices are skipped by exact comparison, so a frame where nothing moved has
        // no entries.
        if (a.x == b.x && a.y == b.y && a.z == b.z) continue;
        const vec3 qa = placed ? transform_point(a, p.carry) : a, qb = placed ? transform_point(b, p.carry) : b;
        p.changed[i] = 1;
        // Each coordinate is rounded to float before subtracting. The delta is then taken between
        // the two values the export writes, not between the doubles.
        p.change[i] = {static_cast<float>(qb.x * p.scale) - static_cast<float>(qa.x * p.scale),
                       static_cast<float>(qb.y * p.scale) - static_cast<float>(qa.y * p.scale),
                       static_cast<float>(qb.z * p.scale) - static_cast<float>(qa.z * p.scale)};
    }
    size_t count = 0;
    // A first pass counts the glTF vertices that moved, so the frame's vectors are allocated once.
    for (const int32_t i : p.source) count += p.changed[static_cast<size_t>(i)];
    f.moved.reserve(count);
    f.delta.reserve(count);
    // Walking glTF vertices in order makes the indices increase without sorting; one host vertex
    // split into several glTF vertices contributes each copy.
    for (size_t g = 0; g < p.source.size(); ++g) {
        const auto i = static_cast<size_t>(p.source[g]);
        if (!p.changed[i]) continue;
        f.moved.push_back(static_cast<uint32_t>(g));
        f.delta.push_back(p.change[i]);
    }
    if (!p.base_normals.empty()) {
        // Normals are recomputed from the posed vertices with the same faces and attributes as the
        // base.
        const std::vector<vec3> now = vhost::normal_of_corners(vertices, d.faces, d.attributes);
        p.changed.assign(now.size(), 0);
        p.change.resize(now.size());
        for (size_t i = 0; i < now.size(); ++i) {
            const vec3 a = p.base_normals[i], b = now[i];
            if (a.x == b.x && a.y == b.y && a.z == b.z) continue;
            // Both normals are turned and normalised before subtracting, so the delta takes base
            // plus delta to the exported unit normal.
            vec3 ta = placed ? turn_normal(a, p.carry_inverse) : a, tb = placed ? turn_normal(b, p.carry_inverse) : b;
            vec3_normalize(ta);
            vec3_normalize(tb);
            p.changed[i] = 1;
            p.change[i] = {tb.x - ta.x, tb.y - ta.y, tb.z - ta.z};
        }
        for (size_t g = 0; g < p.normal.size(); ++g) {
            if (p.normal[g] < 0 || !p.changed[static_cast<size_t>(p.normal[g])]) continue;
            f.turned.push_back(static_cast<uint32_t>(g));
            f.normal_delta.push_back(p.change[static_cast<size_t>(p.normal[g])]);
        }
    }
    p.frames.push_back(std::move(f));
    // An unnamed frame is named by its 1-based position, as in "frame 3".
    p.names.push_back(name.empty() ? "frame " + std::to_string(p.frames.size()) : name);
}

gltf_written gltf_bake::write(const std::string& file) const {
    const impl& p = *p_;
    const bool binary = binary_name(file);
    // The name is checked first, so a bad extension is reported even before an empty bake.
    if (p.frames.empty()) throw tool_error("nothing was baked");
    // The mesh as it was when the bake began.
    model_builder b(p.scene);
    const mesh_table& t = b.add_bake_mesh(p.mesh);
    b.finish_materials();
    tinygltf::Model& model = b.model();
    buffer_writer& buffers = b.buffers();
    const size_t count = t.source.size();
    const bool normals = !p.base_normals.empty();

    // One target a frame: sparse when something moved, else all zeros
    // (an accessor without data). Every primitive shares the targets.
    std::vector<std::map<std::string, int>> targets;
    // Builds one morph target accessor that spans every glTF vertex; only the listed indices get
    // values.
    const auto sparse = [&](const std::vector<uint32_t>& indices, const std::vector<float3>& values) {
        tinygltf::Accessor a;
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.type = TINYGLTF_TYPE_VEC3;
        a.count = count;
        // Bounds over every vertex: the unmoved ones add 0.
        buffer_writer::min_max(reinterpret_cast<const float*>(values.data()), values.size(), 3, a.minValues,
                               a.maxValues);
        // When some vertices are unmoved, their zero deltas widen the bounds to include 0.
        if (values.size() < count)
            for (int k = 0; k < 3; ++k) {
                a.minValues[static_cast<size_t>(k)] = std::min(a.minValues[static_cast<size_t>(k)], 0.0);
                a.maxValues[static_cast<size_t>(k)] = std::max(a.maxValues[static_cast<size_t>(k)], 0.0);
            }
        if (!indices.empty()) {
            a.sparse.isSparse = true;
            a.sparse.count = static_cast<int>(indices.size());
            // The frames' own vectors are referred to, not copied; they stay valid until
            // write_model returns, because p is not changed during write.
            a.sparse.indices.bufferView = buffers.view_of(indices.data(), indices.size() * 4, 0);
            a.sparse.indices.byteOffset = 0;
            a.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
            a.sparse.values.bufferView = buffers.view_of(values.data(), values.size() * sizeof(float3), 0);
            a.sparse.values.byteOffset = 0;
        }
        model.accessors.push_back(std::move(a));
        return static_cast<int>(model.accessors.size() - 1);
    };
    for (const auto& f : p.frames) {
        std::map<std::string, int> target;
        target["POSITION"] = sparse(f.moved, f.delta);
        if (normals) target["NORMAL"] = sparse(f.turned, f.normal_delta);
        targets.push_back(std::move(target));
    }
    tinygltf::Mesh& mesh = model.meshes.back();
    for (auto& prim : mesh.primitives) {
        prim.targets = targets;
        // A primitive without a NORMAL attribute gets no NORMAL in its targets, since a target may
        // only offset attributes the primitive has.
        if (!prim.attributes.count("NORMAL"))
            for (auto& tg : prim.targets) tg.erase("NORMAL");
    }
    const size_t n = p.frames.size();
    mesh.weights.assign(n, 0.0);
    // With no animation playing, the mesh shows frame 0.
    mesh.weights[0] = 1.0;
    tinygltf::Value::Array target_names;
    for (const std::string& name : p.names) target_names.emplace_back(name);
    tinygltf::Value::Object extras;
    // targetNames in the mesh extras name each target in frame order.
    extras["targetNames"] = tinygltf::Value(std::move(target_names));
    mesh.extras = tinygltf::Value(std::move(extras));

    // The weights: frame i full at time i / 24, its neighbours empty; the
    // linear blend between two keys is the pose between the two frames.
    std::vector<float> times(n), weights(n * n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        // With fps 24 and n = 3, the times are 0, 1/24 and 2/24.
        times[i] = static_cast<float>(static_cast<double>(i) / p.fps);
        // Key i puts weight 1 on target i and 0 on the rest: for n = 3, the outputs are 1 0 0, 0 1
        // 0, 0 0 1.
        weights[i * n + i] = 1.0f;
    }
    tinygltf::AnimationSampler sampler;
    // A sampler's input accessor needs bounds; they are the first and last times.
    sampler.input = buffers.accessor(buffers.view(times.data(), times.size() * 4, 0), TINYGLTF_COMPONENT_TYPE_FLOAT,
                                     n, TINYGLTF_TYPE_SCALAR, {double{times.front()}}, {double{times.back()}});
    // The output holds n weights per key, n times n scalars in all.
    sampler.output = buffers.accessor(buffers.view(weights.data(), weights.size() * 4, 0),
                                      TINYGLTF_COMPONENT_TYPE_FLOAT, weights.size(), TINYGLTF_TYPE_SCALAR);
    sampler.interpolation = "LINEAR";
    tinygltf::AnimationChannel channel;
    channel.sampler = 0;
    // mesh_node pushes the mesh's node last, so the last node is the one that carries the animated
    // weights.
    channel.target_node = model.scenes[0].nodes.empty() ? 0 : static_cast<int>(model.nodes.size() - 1);
    channel.target_path = "weights";
    tinygltf::Animation animation;
    animation.name = "bake";
    animation.samplers.push_back(sampler);
    animation.channels.push_back(channel);
    model.animations.push_back(std::move(animation));
    write_model(model, buffers, file, binary);
    return b.written();
}

}  // namespace vask::tool
