// The scene: the tree and its order, builders, lookups, selection, creation
// brackets and placement steps, messages and boxes, fault injection.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "host/internal.h"
#include "host/scene.h"

namespace vhost {

using vask::identity_matrix;

namespace {

// begin_new_part and end_new_part read this at static_cast<int>(kind), so each name must stay at
// its bracket's enumerator value. The names also form the log lines, such as begin_target_part.
const char* const bracket_names[] = {"scene_update", "creation",    "part",
                                     "deformer_part", "target_part", "shape_edit"};

// Produces the @handle form that find() parses back.
std::string at_handle(const node* n) { return "@" + std::to_string(n->handle()); }

bool finite(vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool finite(const mat4& m) {
    for (float f : m.m)
        if (!std::isfinite(f)) return false;
    return true;
}

// Called before any node is made, so a shape with non-finite input never enters the tree.
void need_finite(bool ok, const std::string& name, const char* what) {
    if (!ok) throw std::invalid_argument("shape " + quoted(name) + ": " + what + " is not finite");
}

}  // namespace

// A part being made between begin_*_part and end_*_part.
struct scene::pending_part {
    // Holds the bracket that opened the part, which the closing end_*_part must match.
    bracket kind;
    int32_t part_kind;
    std::string name;
    // Holds the starting joint value for target parts, which stays 0 unless target_part_value_3
    // sets it.
    float value_3 = 0.0f;
};

// A new scene is a reset one that holds only the top part, with reset's default handle and name.
scene::scene() { reset(); }

scene::~scene() { internal::close_converters(to_sjis_, from_sjis_); }

// --- tree --------------------------------------------------------------------------

void scene::reset(int32_t top_handle, const std::string& top_name) {
    // Everything tied to the old nodes is dropped together with them: the selection, pending
    // brackets, edit and copy markers, and the animation.
    if (top_handle <= 0) throw std::invalid_argument("the top part needs a positive handle");
    nodes_.clear();
    selection_.clear();
    pending_.clear();
    edit_pending_ = nullptr;
    copied_root_ = nullptr;
    animation_.reset();
    auto top = std::make_unique<node>(this, top_handle, vask::shape_part, top_name);
    // The raw pointer is taken before ownership moves into nodes_. The node itself does not move,
    // so top_ stays valid.
    top_ = top.get();
    nodes_.emplace(top_handle, std::move(top));
    // Handles at or below top_handle are never handed out by next_handle_.
    next_handle_ = top_handle + 1;
    structure_changed();
}

void scene::renumber(node* parent) {
    // Each son's index_in_parent_ must equal its position, because detach erases by it and
    // insertion points are computed from it.
    for (size_t i = 0; i < parent->sons_.size(); ++i)
        parent->sons_[i]->index_in_parent_ = static_cast<int32_t>(i);
}

void scene::insert(node* n, node* parent, int index) {
    auto& sons = parent->sons_;
    // Out-of-range indexes clamp, so index 5 among 3 sons appends at index 3, and -1 inserts
    // first.
    index = std::clamp(index, 0, static_cast<int>(sons.size()));
    sons.insert(sons.begin() + index, n);
    n->parent_ = parent;
    // Appending shifts no brother, so only the new son's index is set. Any other position
    // renumbers all the sons.
    if (static_cast<size_t>(index) + 1 == sons.size()) n->index_in_parent_ = index;  // appended
    else renumber(parent);
    structure_changed();
}

void scene::need_room(const node* parent, const node* moving) const {
    // level is the depth a son of parent would have: 1 under the top, 2 under a son of the top,
    // and so on.
    int level = 1;  // of a son of parent
    for (const node* p = parent; p != top_ && p; p = p->parent_) ++level;
    int below = 0;  // levels inside moving
    if (moving) {
        // An iterative depth search for the deepest descendant of moving, where a shape with no
        // sons gives 0.
        std::vector<std::pair<const node*, int>> stack{{moving, 0}};
        while (!stack.empty()) {
            const auto [n, d] = stack.back();
            stack.pop_back();
            below = std::max(below, d);
            for (const node* s : n->sons_) stack.emplace_back(s, d + 1);
        }
    }
    // For example, a parent two levels under the top gives level 3, and if moving holds grandsons
    // (below 2) the sum is 5, which must not exceed max_depth.
    if (level + below > max_depth)
        throw host_usage_error("parts nested too deeply: a shape may lie at most " + std::to_string(max_depth) +
                               " levels below the top, and this would put one " +
                               std::to_string(level + below) + " levels down");
}

void scene::detach(node* n) {
    node* p = n->parent_;
    if (!p) return;
    // Erases by index, then renumbers the later brothers that moved up.
    p->sons_.erase(p->sons_.begin() + n->index_in_parent_);
    n->parent_ = nullptr;
    renumber(p);
    structure_changed();
}

node* scene::make_node(int32_t type, const std::string& name, node* parent, int32_t handle) {
    // A null parent means the top part.
    if (!parent) parent = top_;
    if (parent->type_ != vask::shape_part)
        throw std::invalid_argument("shape " + quoted(parent->name_) + " (" + at_handle(parent) +
                                    ") is not a part and cannot hold shapes");
    // Checked before a handle is taken or a node is made, so a refusal leaves the scene unchanged.
    need_room(parent, nullptr);
    // Handle 0 asks for the next automatic handle. An explicit handle must be positive and unused.
    if (handle == 0) {
        handle = next_handle_;
    } else if (handle < 0 || nodes_.count(handle)) {
        throw std::invalid_argument("handle " + std::to_string(handle) +
                                    (handle < 0 ? " is negative" : " is already in use"));
    }
    // Refused so that next_handle_ = handle + 1 below cannot overflow.
    if (handle == INT32_MAX) throw std::invalid_argument("no handle left");
    auto owned = std::make_unique<node>(this, handle, type, internal::clean_utf8(name));
    node* n = owned.get();
    nodes_.emplace(handle, std::move(owned));
    next_handle_ = std::max(next_handle_, handle + 1);
    // New shapes always go last among the parent's sons.
    insert(n, parent, static_cast<int>(parent->sons_.size()));
    return n;
}

node* scene::add_shape(int32_t type, const std::string& name, node* parent, int32_t handle) {
    // The type must lie between shape_part and shape_polygon_mesh inclusive.
    if (type < vask::shape_part || type > vask::shape_polygon_mesh)
        throw std::invalid_argument("unknown shape type " + std::to_string(type));
    return make_node(type, name, parent, handle);
}

node* scene::add_part(const std::string& name, node* parent, int32_t part_kind) {
    node* n = make_node(vask::shape_part, name, parent, 0);
    n->part_kind_ = part_kind;
    return n;
}

node* scene::add_joint(const std::string& name, int32_t kind, float value, float default_value,
                       node* parent) {
    // Validation comes before add_part, so a bad kind or value creates no node.
    if (kind != vask::part_slider && kind != vask::part_custom_joint &&
        kind != part_rotation_joint && kind != vask::part_joint4)
        throw std::invalid_argument("joint " + quoted(name) + ": kind " + std::to_string(kind) +
                                    " is not a joint kind (3, 5, 9 or 10)");
    need_finite(std::isfinite(value) && std::isfinite(default_value), name, "the joint value");
    node* n = add_part(name, parent, kind);
    n->data_.joint_current = value;
    n->data_.joint_default = default_value;
    return n;
}

node* scene::add_mesh(const std::string& name, std::vector<vec3> vertices,
                      std::vector<std::vector<int>> faces, node* parent) {
    return add_mesh(name, std::move(vertices), std::move(faces), mesh_attributes{}, parent);
}

node* scene::add_mesh(const std::string& name, std::vector<vec3> vertices,
                      std::vector<std::vector<int>> faces, mesh_attributes attributes, node* parent) {
    // Every vertex, face and attribute is checked before make_node, so invalid input creates
    // nothing.
    for (size_t i = 0; i < vertices.size(); ++i)
        need_finite(finite(vertices[i]), name, ("vertex " + std::to_string(i)).c_str());
    for (size_t f = 0; f < faces.size(); ++f) {
        if (faces[f].size() < 3)
            throw std::invalid_argument("mesh " + quoted(name) + ": face " + std::to_string(f) +
                                        " has fewer than 3 corners");
        // Indexes are zero-based into vertices, so with 4 vertices, index 4 is refused.
        for (int v : faces[f])
            if (v < 0 || static_cast<size_t>(v) >= vertices.size())
                throw std::invalid_argument("mesh " + quoted(name) + ": face " + std::to_string(f) +
                                            " uses vertex " + std::to_string(v) + " of " +
                                            std::to_string(vertices.size()));
    }
    // The first fault that find_attribute_fault reports becomes the message, and its corner is
    // named only when it is 0 or more.
    if (const auto fault = find_attribute_fault(attributes, faces))
        throw std::invalid_argument("mesh \"" + name + "\": " + fault->field + " " + std::to_string(fault->item) +
                                    (fault->corner >= 0 ? " corner " + std::to_string(fault->corner) : "") + ": " +
                                    fault->what);
    node* n = make_node(vask::shape_polygon_mesh, name, parent, 0);
    n->data_.vertices = std::move(vertices);
    n->data_.faces = std::move(faces);
    n->data_.attributes = std::move(attributes);
    return n;
}

node* scene::add_grid(const std::string& name, int nx, int ny, float size, node* parent) {
    // Counted in long so that large nx and ny cannot overflow int before the comparison. For
    // example, 2 x 1 quads need 3 x 2 = 6 vertices.
    if (nx < 1 || ny < 1 || (static_cast<long>(nx) + 1) * (static_cast<long>(ny) + 1) > max_generated_vertices)
        throw std::invalid_argument("grid " + quoted(name) + ": " + std::to_string(nx) + " x " +
                                    std::to_string(ny) + " quads is not a usable size (at least 1 x 1, at most " +
                                    std::to_string(max_generated_vertices) + " vertices)");
    need_finite(std::isfinite(size), name, "the size");
    std::vector<vec3> v;
    v.reserve(static_cast<size_t>(nx + 1) * static_cast<size_t>(ny + 1));
    // Vertices run row by row (j outer, i inner) across -half..half in x and y, at z 0.
    float half = size / 2.0f;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            v.push_back({-half + size * static_cast<float>(i) / static_cast<float>(nx),
                         -half + size * static_cast<float>(j) / static_cast<float>(ny), 0.0f});
    std::vector<std::vector<int>> f;
    f.reserve(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // a is the quad's first corner. With nx 2 the first quad is {0, 1, 4, 3}, going round
            // the square.
            int a = j * (nx + 1) + i;
            f.push_back({a, a + 1, a + nx + 2, a + nx + 1});
        }
    return add_mesh(name, std::move(v), std::move(f), parent);
}

node* scene::add_tube(const std::string& name, float radius, float length, int nseg, int nring,
                      node* parent) {
    // The tube has nseg + 1 rings of nring vertices each, so nseg 2 and nring 8 give 24 vertices.
    if (nseg < 1 || nring < 3 || (static_cast<long>(nseg) + 1) * nring > max_generated_vertices)
        throw std::invalid_argument("tube " + quoted(name) + ": " + std::to_string(nseg) +
                                    " segments of " + std::to_string(nring) +
                                    " vertices is not a usable size (at least 1 and 3, at most " +
                                    std::to_string(max_generated_vertices) + " vertices)");
    need_finite(std::isfinite(radius) && std::isfinite(length), name, "the radius or length");
    std::vector<vec3> v;
    v.reserve(static_cast<size_t>(nseg + 1) * static_cast<size_t>(nring));
    for (int s = 0; s <= nseg; ++s)
        for (int r = 0; r < nring; ++r) {
            // Rings run along x from 0 to length, and each is a circle of the given radius in y
            // and z.
            double a = 2.0 * M_PI * r / nring;
            v.push_back({length * static_cast<float>(s) / static_cast<float>(nseg),
                         radius * static_cast<float>(std::cos(a)),
                         radius * static_cast<float>(std::sin(a))});
        }
    std::vector<std::vector<int>> f;
    for (int s = 0; s < nseg; ++s)
        for (int r = 0; r < nring; ++r) {
            // (r + 1) % nring closes each ring. With nring 4, the quad at r 3 of segment 0 is {3,
            // 0, 4, 7}.
            int a = s * nring + r, b = s * nring + (r + 1) % nring;
            f.push_back({a, b, b + nring, a + nring});
        }
    return add_mesh(name, std::move(v), std::move(f), parent);
}

node* scene::add_sphere(const std::string& name, const mat4& matrix, node* parent) {
    need_finite(finite(matrix), name, "the sphere matrix");
    node* n = make_node(vask::shape_sphere, name, parent, 0);
    n->data_.matrix = matrix;
    return n;
}

node* scene::add_disk(const std::string& name, const mat4& matrix, node* parent) {
    need_finite(finite(matrix), name, "the disk matrix");
    node* n = make_node(vask::shape_disk, name, parent, 0);
    n->data_.matrix = matrix;
    return n;
}

node* scene::add_light(const std::string& name, vec3 position, vec3 direction, node* parent) {
    need_finite(finite(position) && finite(direction), name, "the light position or direction");
    node* n = make_node(vask::shape_light, name, parent, 0);
    n->data_.position = position;
    n->data_.direction = direction;
    return n;
}

node* scene::add_line(const std::string& name, std::vector<control_point> points, bool closed,
                      node* parent) {
    for (size_t i = 0; i < points.size(); ++i) {
        // Every anchor and each of its handles must be finite.
        bool ok = finite(points[i].anchor);
        for (vec3 h : points[i].handles) ok = ok && finite(h);
        need_finite(ok, name, ("control point " + std::to_string(i)).c_str());
    }
    node* n = make_node(vask::shape_line, name, parent, 0);
    n->data_.points = std::move(points);
    n->data_.closed = closed;
    return n;
}

node* scene::add_surface(const std::string& name, node* parent) {
    // A surface is a part of kind part_deformer.
    return add_part(name, parent, vask::part_deformer);
}

node* scene::by_handle(int32_t handle) const {
    auto it = nodes_.find(handle);
    // Gives null for an unknown handle.
    return it == nodes_.end() ? nullptr : it->second.get();
}

const std::vector<node*>& scene::all_nodes() const {
    // The pre-order list is cached and rebuilt only when order_valid_ is false. The reference
    // returned is the cache itself.
    if (order_valid_) return order_;
    order_.clear();
    order_.reserve(nodes_.size());
    std::vector<node*> stack{top_};
    while (!stack.empty()) {
        node* n = stack.back();
        stack.pop_back();
        // sequence_ records each node's place in this order, which shape_at_sequence indexes by.
        n->sequence_ = static_cast<int32_t>(order_.size());
        order_.push_back(n);
        // Sons are pushed last to first so that the first son is popped first, giving pre-order. A
        // top with sons A (holding B) and C yields top, A, B, C as sequence 0 to 3.
        for (auto it = n->sons_.rbegin(); it != n->sons_.rend(); ++it) stack.push_back(*it);
    }
    order_valid_ = true;
    return order_;
}

node* scene::find(const std::string& word) const {
    if (word.empty()) throw std::runtime_error("an empty word names no shape");
    // After @, the whole rest must be a decimal number from 1 to INT32_MAX, so "@", "@12x" and
    // "@0" are refused.
    if (word[0] == '@') {
        const char* digits = word.c_str() + 1;
        char* end = nullptr;
        errno = 0;
        long h = std::strtol(digits, &end, 10);
        if (*digits == '\0' || *end != '\0' || errno || h <= 0 || h > INT32_MAX)
            throw std::runtime_error(quoted(word) + " is not a shape handle (@ and a number)");
        node* n = by_handle(static_cast<int32_t>(h));
        if (!n) throw std::runtime_error("no shape has the handle " + quoted(word));
        return n;
    }
    // An absolute path walks son names down from the top. "/" alone is the top, and a name found
    // twice among one part's sons makes the path ambiguous.
    if (word[0] == '/') {
        node* at = top_;
        size_t pos = 1;
        while (pos < word.size()) {
            size_t slash = word.find('/', pos);
            std::string part = word.substr(pos, slash == std::string::npos ? std::string::npos
                                                                            : slash - pos);
            node* found = nullptr;
            for (node* s : at->sons_) {
                if (s->name_ != part) continue;
                if (found)
                    throw std::runtime_error("the path " + quoted(word) + " is ambiguous: " + quoted(part) +
                                             " names more than one shape there");
                found = s;
            }
            if (!found) {
                std::vector<std::string> there;
                for (const node* s : at->sons_) there.push_back(s->name_);
                throw std::runtime_error("the path " + quoted(word) + " leads nowhere: no " + quoted(part) +
                                         " in " + quoted(at->name_) + internal::did_you_mean(part, there));
            }
            at = found;
            // A trailing slash ends the walk at the last named shape.
            if (slash == std::string::npos) break;
            pos = slash + 1;
        }
        return at;
    }
    node* found = nullptr;
    int count = 0;
    // A bare name searches the whole scene, the top included, and must match exactly one shape.
    for (node* n : all_nodes()) {
        if (n->name_ == word) {
            found = n;
            ++count;
        }
    }
    if (count == 0) {
        std::vector<std::string> names;
        for (const node* n : all_nodes()) names.push_back(n->name_);
        throw std::runtime_error("no shape is named " + quoted(word) + internal::did_you_mean(word, names));
    }
    if (count > 1)
        throw std::runtime_error(std::to_string(count) + " shapes are named " + quoted(word) +
                                 "; name it by @handle or by its path");
    return found;
}

void scene::set_next_handle(int32_t n) {
    int32_t highest = 0;
    for (const auto& e : nodes_) highest = std::max(highest, e.first);
    // n must exceed every handle in use, so later automatic handles never collide.
    if (n <= highest)
        throw std::invalid_argument("next handle " + std::to_string(n) +
                                    " would reuse handle " + std::to_string(highest) +
                                    " already in use");
    next_handle_ = n;
}

void scene::remove(node* n) {
    // A null shape is refused with the same message as the top.
    if (!n || n == top_) throw std::invalid_argument("the top part cannot be removed");
    // Detached first, so the subtree is out of the tree before its nodes are collected.
    detach(n);
    std::vector<node*> doomed{n};
    // doomed grows while it is walked, collecting the whole subtree breadth first.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (node* s : doomed[i]->sons_) doomed.push_back(s);
    for (node* d : doomed) {
        if (edit_pending_ == d) edit_pending_ = nullptr;
        if (copied_root_ == d) copied_root_ = nullptr;
        // Every reference to a doomed node, by pointer or by handle, is cleared before nodes_
        // destroys it.
        std::erase(selection_, d->handle_);
    }
    for (node* d : doomed) nodes_.erase(d->handle_);
}

node* scene::copy_one(const node* from, node* parent, int index) {
    // Checked before next_handle_++ so the counter never wraps.
    if (next_handle_ == INT32_MAX) throw std::invalid_argument("no handle left");
    int32_t handle = next_handle_++;
    auto owned = std::make_unique<node>(this, handle, from->type_, from->name_);
    node* n = owned.get();
    nodes_.emplace(handle, std::move(owned));
    n->part_kind_ = from->part_kind_;
    n->data_ = from->data_;
    // Streams are copied with their owner and bytes. The sons are not copied here.
    for (const auto& [id, d] : from->streams_) n->set_stream(id, d->owner, d->bytes);
    insert(n, parent, index);
    return n;
}

// Handles are given in scene order (pre-order), without recursion.
node* scene::copy_subtree(node* n) {
    if (!n || n == top_) throw std::invalid_argument("the top part cannot be copied");
    // The copy lands just after the original, as its next brother.
    node* root = copy_one(n, n->parent_, n->index_in_parent_ + 1);
    struct frame {
        const node* from;
        node* to;
        size_t next;
    };
    std::vector<frame> stack{{n, root, 0}};
    while (!stack.empty()) {
        frame& f = stack.back();
        // A frame whose sons are all copied is popped. Otherwise its next son is copied as the
        // last son of the frame's copy and pushed. Brothers therefore keep their order and handles
        // rise in pre-order: a shape with sons A (holding B) and C, copied with next handle 10,
        // gives 10, then A 11, B 12 and C 13.
        if (f.next == f.from->sons_.size()) {
            stack.pop_back();
            continue;
        }
        const node* son = f.from->sons_[f.next++];
        node* to = f.to;
        stack.push_back({son, copy_one(son, to, static_cast<int>(to->sons_.size())), 0});
    }
    return root;
}

void scene::move(node* n, node* parent, int index) {
    if (!n || n == top_) throw std::invalid_argument("the top part cannot be moved");
    if (!parent || parent->type_ != vask::shape_part)
        throw std::invalid_argument("shapes can only be moved into a part");
    // Walking up from the target parent meets n exactly when the target lies inside n.
    for (node* p = parent; p; p = p->parent_)
        if (p == n) throw std::invalid_argument("a shape cannot be moved into itself");
    // Room is checked before detaching, so a refusal leaves n where it was.
    need_room(parent, n);
    detach(n);
    // index counts positions after n has left, which matters when it moves within its own parent.
    insert(n, parent, index);
}

// --- selection ------------------------------------------------------------------------

void scene::select(const std::vector<node*>& shapes) {
    selection_.clear();
    // Handles are stored rather than pointers, so removed shapes drop out of selection() and
    // active() later.
    for (node* n : shapes)
        if (n) selection_.push_back(n->handle_);
}

std::vector<node*> scene::selection() const {
    std::vector<node*> out;
    for (int32_t h : selection_)
        if (node* n = by_handle(h)) out.push_back(n);
    return out;
}

node* scene::active() const {
    // The active shape is the last selected one that still exists.
    for (auto it = selection_.rbegin(); it != selection_.rend(); ++it)
        if (node* n = by_handle(*it)) return n;
    return nullptr;
}

// --- records ------------------------------------------------------------------------------

int scene::bracket_depth(bracket kind) const { return depth_[static_cast<int>(kind)]; }

void scene::clear_records() {
    // Clears only what the host recorded. The tree, selection and queued replies stay.
    messages_.clear();
    boxes_.clear();
    dialogs_.clear();
    drawing_.clear();
    log_.clear();
    warnings_.clear();
}

void scene::emit(const std::string& line) {
    // Without an output callback, lines are only kept in the records.
    if (output_) output_(line);
}

void scene::warn(const std::string& text) {
    warnings_.push_back(text);
    emit("warning: " + text);
}

void scene::trace(const std::string& event) {
    if (trace_) emit("trace: " + event);
}

void scene::set_fault_at(long k) {
    // Zero and negative values turn injection off, and the count restarts.
    fault_at_ = k < 0 ? 0 : k;
    operations_ = 0;
}

void scene::operation() {
    // Each counted host call adds one. With fault_at_ 3, the third counted call throws
    // host_read_failure before doing its work. Counted calls here are message_box, the shape
    // lookups and the selection calls.
    ++operations_;
    if (fault_at_ != 0 && operations_ == fault_at_)
        throw host_read_failure("injected host failure at operation " + std::to_string(fault_at_));
}

void scene::open_bracket(bracket kind, const char* name) {
    // Depths are kept per bracket kind.
    ++depth_[static_cast<int>(kind)];
    log_.push_back(name);
}

void scene::close_bracket(bracket kind, const char* name) {
    int& d = depth_[static_cast<int>(kind)];
    if (d <= 0) log_.push_back(std::string("unbalanced ") + name);
    else log_.push_back(name);
    --d;  // stays visible below zero, so a test sees the extra end
}

// --- host_interface: settings, messages ----------------------------------------------

bool scene::is_japanese() { return japanese_; }
int32_t scene::host_version() { return host_version_; }
int32_t scene::length_unit() { return length_unit_; }
bool scene::wireframe_suppressed() { return wireframe_suppressed_; }
mat4 scene::input_to_world() { return input_to_world_; }

void scene::print_message(const char* text) {
    // from_host_text converts the plug-in's text before it is kept and echoed.
    std::string t = from_host_text(text);
    messages_.push_back(t);
    emit("message: " + t);
}

void scene::queue_reply(bool yes) { replies_.push_back(yes); }

int32_t scene::message_box(const char* text, int32_t ask) {
    // Counted first, so an injected fault throws before the box is shown or recorded.
    operation();
    box_record b;
    b.text = from_host_text(text);
    b.ask = ask;
    emit("box: " + b.text);
    tell_refused_items();
    // A yes/no box takes the oldest queued reply first, then asks the prompt callback, and with
    // neither the answer is no.
    if (ask == 1) {
        b.answer = false;  // nothing queued and nobody to ask: no
        if (!replies_.empty()) {
            b.answer = replies_.front();
            replies_.pop_front();
        } else if (prompts_.box) {
            b.answer = prompts_.box(b.text, 1);
        }
        emit(std::string("box-answer: ") + (b.answer ? "yes" : "no"));
    } else if (prompts_.box) {
        prompts_.box(b.text, 0);  // waits until the person has read it
    }
    // Recorded after answering, so boxes_ holds the answer that was given.
    boxes_.push_back(b);
    return b.answer ? 1 : 0;
}

// --- host_interface: shapes and selection ------------------------------------------------

vask::shape_interface* scene::scene_root() { return top_; }

vask::shape_interface* scene::active_shape() {
    operation();
    return active();
}

void scene::select_shape(int32_t handle) {
    operation();
    // Unlike shape_by_handle, an unknown handle here is a usage error.
    if (!by_handle(handle))
        throw host_usage_error("select_shape: no shape has the handle " + std::to_string(handle));
    // The selection becomes exactly this one shape, which is then active.
    selection_.assign(1, handle);
}

vask::shape_interface* scene::shape_by_handle(int32_t handle) {
    operation();
    return by_handle(handle);
}

vask::shape_interface* scene::shape_at_sequence(int32_t sequence) {
    operation();
    const auto& order = all_nodes();
    // sequence is the pre-order index from all_nodes, and out-of-range values give null.
    if (sequence < 0 || static_cast<size_t>(sequence) >= order.size()) return nullptr;
    return order[static_cast<size_t>(sequence)];
}

int32_t scene::selected_count() {
    operation();
    // Counts only selected shapes that still exist.
    return static_cast<int32_t>(selection().size());
}

vask::shape_interface* scene::selected_shape(int32_t i) {
    operation();
    auto sel = selection();
    if (i < 0 || static_cast<size_t>(i) >= sel.size()) return nullptr;
    return sel[static_cast<size_t>(i)];
}

void scene::get_selection(int32_t count, int32_t* handles) {
    operation();
    // A non-positive count reads nothing and needs no array.
    if (count <= 0) return;
    if (!handles) throw host_usage_error("get_selection: no array for the handles");
    auto sel = selection();
    for (int32_t i = 0; i < count; ++i)
        handles[i] = static_cast<size_t>(i) < sel.size() ? sel[static_cast<size_t>(i)]->handle_ : 0;
}

void scene::set_selection(int32_t count, const int32_t* handles) {
    operation();
    // The old selection is replaced. Handles that name no shape are skipped without error, and the
    // rest keep their order.
    selection_.clear();
    if (count > 0 && !handles) throw host_usage_error("set_selection: no array of handles");
    for (int32_t i = 0; i < count; ++i)
        if (by_handle(handles[i])) selection_.push_back(handles[i]);
}

vask::shape_interface* scene::find_shape_by_stream(int32_t id, int32_t size, const void* key) {
    operation();
    // A non-positive size or a null key matches nothing.
    if (size <= 0 || !key) return nullptr;
    auto* k = static_cast<const uint8_t*>(key);
    for (node* n : all_nodes()) {
        // The match is by prefix: the stream must hold at least size bytes and begin with the
        // key's bytes. Only the first stream with this id on a node is compared, and the first
        // node in scene order wins.
        for (const auto& [sid, d] : n->streams_) {
            if (sid != id) continue;
            if (d->bytes.size() >= static_cast<size_t>(size) &&
                std::memcmp(d->bytes.data(), k, static_cast<size_t>(size)) == 0)
                return n;
            break;
        }
    }
    return nullptr;
}

void scene::key_order(int32_t size, void* key) {
    if (size <= 1 || !key) return;
    // On a little-endian machine the key's bytes are reversed, turning a native integer into the
    // stored big-endian layout, so 1 stored as 01 00 00 00 becomes 00 00 00 01. On big-endian
    // machines the key is left alone.
    if constexpr (std::endian::native == std::endian::little) {
        auto* b = static_cast<uint8_t*>(key);
        std::reverse(b, b + size);
    }
}

// --- creation brackets ---------------------------------------------------------------------

void scene::begin_scene_update() {
    open_bracket(bracket::scene_update, "begin_scene_update");
    trace("begin_scene_update");
}
void scene::end_scene_update() {
    close_bracket(bracket::scene_update, "end_scene_update");
    trace("end_scene_update");
}
void scene::begin_creation() { open_bracket(bracket::creation, "begin_creation"); }
void scene::end_creation() { close_bracket(bracket::creation, "end_creation"); }

void scene::begin_new_part(bracket kind, int32_t part_kind, const char* name) {
    const char* word = bracket_names[static_cast<int>(kind)];
    // The log line is "begin_" followed by the bracket's name.
    open_bracket(kind, (std::string("begin_") + word).c_str());
    auto p = std::make_unique<pending_part>();
    p->kind = kind;
    p->part_kind = part_kind;
    p->name = from_host_text(name);
    // Pending parts form a stack, and end_new_part closes the newest.
    pending_.push_back(std::move(p));
}

// The new part goes right after the active shape, into an active empty part as
// its first son, or last under the top when nothing (or the top) is active.
// Parts of kind 1 (deformers, surfaces) never receive it: a deformer just made
// is an empty kind 1 part, and what is made next belongs beside it.
void scene::end_new_part(bracket kind) {
    const char* word = bracket_names[static_cast<int>(kind)];
    // Closed and logged before the pending part is checked, so even a refused end appears in the
    // log.
    close_bracket(kind, (std::string("end_") + word).c_str());
    if (pending_.empty() || pending_.back()->kind != kind)
        throw host_usage_error(std::string("end_") + word + " without begin_" + word);
    std::unique_ptr<pending_part> p = std::move(pending_.back());
    pending_.pop_back();
    // Logged but not refused, so a part may still be made outside begin_creation.
    if (depth_[static_cast<int>(bracket::creation)] <= 0)
        log_.push_back(std::string("end_") + word + " outside begin_creation");

    node* at = active();
    node* parent = top_;
    int index = static_cast<int>(top_->sons_.size());
    // With an empty, non-deformer part active, the new part becomes its first son. With any other
    // shape active it goes right after that shape, and with nothing active it goes last under the
    // top. An empty top also takes it here, as its first son.
    if (at && at->type_ == vask::shape_part && at->part_kind_ != vask::part_deformer &&
        at->sons_.empty()) {
        parent = at;
        index = 0;
    } else if (at && at != top_) {
        parent = at->parent_;
        index = at->index_in_parent_ + 1;
    }
    // Checked before the handle is taken, so a refusal costs no handle. The pending part has
    // already been popped by then.
    need_room(parent, nullptr);
    if (next_handle_ == INT32_MAX) throw host_usage_error("no handle left");
    int32_t handle = next_handle_++;
    auto owned = std::make_unique<node>(this, handle, vask::shape_part, p->name);
    node* n = owned.get();
    nodes_.emplace(handle, std::move(owned));
    n->part_kind_ = p->part_kind;
    // Only target parts carry a starting joint value, used for both current and default.
    if (kind == bracket::target_part) {
        n->data_.joint_current = p->value_3;
        n->data_.joint_default = p->value_3;
    }
    insert(n, parent, index);
    // The new part becomes the only selected and so the active shape, which places the next new
    // part right after it.
    selection_.assign(1, handle);
    log_.push_back("created " + at_handle(n) + " kind " + std::to_string(p->part_kind) + " in " +
                   at_handle(parent) + " at " + std::to_string(index));
}

void scene::begin_part(const char* name) { begin_new_part(bracket::part, vask::part_plain, name); }
void scene::end_part() { end_new_part(bracket::part); }
void scene::begin_deformer_part(const char* name) {
    begin_new_part(bracket::deformer_part, vask::part_deformer, name);
}
void scene::end_deformer_part() { end_new_part(bracket::deformer_part); }
void scene::begin_target_part(const char* name) {
    // Target parts are made as custom joints.
    begin_new_part(bracket::target_part, vask::part_custom_joint, name);
}
void scene::end_target_part() { end_new_part(bracket::target_part); }

// Values 1 and 2 are the lower and upper end of the joint's slider, which our
// host has no use for; value 3 is the joint's starting current and default value.
void scene::target_part_value_1(float v) { log_.push_back("target_part_value_1 " + std::to_string(v)); }
void scene::target_part_value_2(float v) { log_.push_back("target_part_value_2 " + std::to_string(v)); }
void scene::target_part_value_3(float v) {
    log_.push_back("target_part_value_3 " + std::to_string(v));
    if (pending_.empty() || pending_.back()->kind != bracket::target_part)
        throw host_usage_error("target_part_value_3 outside begin_target_part");
    // A non-finite value becomes 0. The value applies to the newest pending part, which must be a
    // target part.
    pending_.back()->value_3 = std::isfinite(v) ? v : 0.0f;
}

// --- placement steps -------------------------------------------------------------------------

void scene::edit_step_a(int32_t n) {
    log_.push_back("edit_step_a " + std::to_string(n));
    node* part = active();
    // The part needs a brother before it, since edit_step_b moves brothers into it.
    if (!part || part->type_ != vask::shape_part || !part->parent_ || part->index_in_parent_ < 1)
        throw host_usage_error("edit_step_a: the active shape is not a part with a brother before it");
    edit_pending_ = part;
}

void scene::edit_step_b(int32_t n) {
    log_.push_back("edit_step_b " + std::to_string(n));
    node* part = edit_pending_;
    // Cleared before the check, so each edit_step_b consumes one edit_step_a, even when it fails.
    edit_pending_ = nullptr;
    if (!part || part != active())
        throw host_usage_error("edit_step_b: no edit_step_a on the active part before it");
    // n clamps to 1 through the number of brothers before the part. At index 3, n 5 moves 3
    // brothers and n 0 moves 1.
    int count = std::clamp(n, 1, part->index_in_parent_);
    // The brothers just before the part move in, in their order, as its first sons.
    node* parent = part->parent_;
    // Collected before any move, since detaching shifts indexes.
    std::vector<node*> moving(parent->sons_.begin() + (part->index_in_parent_ - count),
                              parent->sons_.begin() + part->index_in_parent_);
    // All moves are checked first, so either every brother moves or none does.
    for (const node* m : moving) need_room(part, m);
    for (size_t i = 0; i < moving.size(); ++i) {
        detach(moving[i]);
        // Inserted at 0, 1, and so on, so the brothers keep their order as the first sons.
        insert(moving[i], part, static_cast<int>(i));
    }
    // The brother that stood nearest the part becomes the only selection.
    selection_.assign(1, moving.back()->handle_);
}

// One step forward: past the next brother, or out of the parent to just after
// it. Every step moves the shape later in a finite order, and the last son of
// the top cannot move: the steps cannot go round for ever.
void scene::step_forward(node* n, bool first) {
    node* parent = n->parent_;
    bool first_son = n->index_in_parent_ == 0;
    bool last_son = static_cast<size_t>(n->index_in_parent_) + 1 == parent->sons_.size();
    // A last son always leaves its parent, as does a first son on the first step of
    // arrange_step_first, and it lands right after the parent. Sons of the top never leave it.
    if ((first && first_son && parent != top_) || (last_son && parent != top_)) {
        node* grand = parent->parent_;
        int index = parent->index_in_parent_ + 1;
        detach(n);
        insert(n, grand, index);
        return;
    }
    // Only the last son of the top reaches this point.
    if (last_son)
        throw host_usage_error("arrange step: " + at_handle(n) +
                               " is the last shape of the scene and cannot move further");
    // After detaching, index + 1 is just past the next brother, so [n, X, Y] becomes [X, n, Y].
    int index = n->index_in_parent_ + 1;
    detach(n);
    insert(n, parent, index);
}

void scene::arrange_step_first(int32_t n) {
    log_.push_back("arrange_step_first " + std::to_string(n));
    node* a = active();
    if (!a || a == top_) throw host_usage_error("arrange_step_first: no active shape to move");
    // Only the first step may leave the parent from a first son, and n of 0 or less moves nothing.
    for (int32_t i = 0; i < n; ++i) step_forward(a, i == 0);
}

void scene::arrange_step_next(int32_t n) {
    log_.push_back("arrange_step_next " + std::to_string(n));
    node* a = active();
    if (!a || a == top_) throw host_usage_error("arrange_step_next: no active shape to move");
    // Each step moves past the next brother, or out of the parent when the shape is the last son.
    for (int32_t i = 0; i < n; ++i) step_forward(a, false);
}

// Scale, then shear (x += a·y, y += b·z, z += c·x), then rotation about x, y
// and z in degrees, then translation.
void scene::copy_active_transformed(vec3 translation, vec3 scale, vec3 rotation, vec3 shear) {
    log_.push_back("copy_active_transformed");
    node* a = active();
    if (!a || a == top_) throw host_usage_error("copy_active_transformed: no active shape to copy");
    mat4 m = vask::mat4_scaling(scale);
    mat4 h = identity_matrix;
    h.at(1, 0) = shear.x;
    h.at(2, 1) = shear.y;
    h.at(0, 2) = shear.z;
    m = vask::mat4_mul(m, h);
    const float angles[3] = {rotation.x, rotation.y, rotation.z};
    for (int axis = 0; axis < 3; ++axis) {
        // Zero angles are skipped, and the others multiply in x, y, z order.
        if (angles[axis] == 0.0f) continue;
        double r = static_cast<double>(angles[axis]) * (M_PI / 180.0);
        float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
        // u and v are the two axes the rotation turns: y and z for x, z and x for y, x and y for
        // z.
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        mat4 rot = identity_matrix;
        rot.at(u, u) = c;
        rot.at(u, v) = s;
        rot.at(v, u) = -s;
        rot.at(v, v) = c;
        m = vask::mat4_mul(m, rot);
    }
    m = vask::mat4_mul(m, vask::mat4_translation(translation));
    // Checked before copying, so a non-finite transform makes no copy.
    if (!finite(m)) throw host_usage_error("copy_active_transformed: the transformation is not finite");
    // The copy lands right after the original, then takes the transform and becomes the only
    // selection.
    node* copy = copy_subtree(a);
    copy->apply_matrix(m);
    selection_.assign(1, copy->handle_);
    log_.push_back("copied " + at_handle(a) + " to " + at_handle(copy));
}

// This is only logged, and the tree is not changed.
void scene::close_step(int32_t n) { log_.push_back("close_step " + std::to_string(n)); }

// The characters that mark a name as a reference's.
const char* scene::name_char_set() { return "#"; }

bool scene::in_copied_branch(vask::shape_interface* shape) {
    if (!copied_root_ || !shape) return false;
    // True when the shape is copied_root_ or lies below it, found by walking up from the shape's
    // node.
    for (node* n = by_handle(shape->shape_handle()); n; n = n->parent_)
        if (n == copied_root_) return true;
    return false;
}

bool scene::is_copied_root(vask::shape_interface* shape) {
    return copied_root_ && shape == static_cast<vask::shape_interface*>(copied_root_);
}

}  // namespace vhost
