// Shapes of our host: tree links, frames, joints, geometry views and streams.

#include <algorithm>
#include <atomic>
#include <cmath>

#include "host/internal.h"
#include "host/scene.h"

namespace vhost {

using vask::identity_matrix;
using vask::mat4_mul;

namespace {

// This is the wording for need_type's messages; any type not listed reads "shape".
const char* type_word(int32_t type) {
    switch (type) {
        case vask::shape_part: return "part";
        case vask::shape_light: return "light";
        case vask::shape_line: return "line object";
        case vask::shape_sphere: return "sphere";
        case vask::shape_disk: return "disk";
        case vask::shape_polygon_mesh: return "polygon mesh";
        default: return "shape";
    }
}

// Rotation about z by degrees, row vectors: x turns towards y.
mat4 rotation_z(float degrees) {
    double r = static_cast<double>(degrees) * (M_PI / 180.0);
    float c = static_cast<float>(std::cos(r));
    float s = static_cast<float>(std::sin(r));
    mat4 m = identity_matrix;
    // Rows are the images of the axes. At 90 degrees, row 0 becomes (c, s, 0) ≈ (0, 1, 0), so x
    // goes to y; c is only near 0 because π/2 is rounded.
    m.at(0, 0) = c;
    m.at(0, 1) = s;
    m.at(1, 0) = -s;
    m.at(1, 1) = c;
    return m;
}

// Multiplies a direction by the upper 3×3 block in the same row-vector layout, so the translation
// row has no effect. apply_matrix uses it for extrusions and light directions.
vec3 transform_vector(vec3 v, const mat4& m) {
    return {v.x * m.at(0, 0) + v.y * m.at(1, 0) + v.z * m.at(2, 0),
            v.x * m.at(0, 1) + v.y * m.at(1, 1) + v.z * m.at(2, 1),
            v.x * m.at(0, 2) + v.y * m.at(1, 2) + v.z * m.at(2, 2)};
}

// Geometry stamps of every scene's meshes come from this one count.
std::atomic<uint64_t> last_geometry_stamp{0};

}  // namespace

// Pre-incrementing the shared counter gives each node a stamp after every stamp handed out before
// it, starting at 1.
node::node(scene* owner, int32_t handle, int32_t type, std::string name_utf8)
    : scene_(owner),
      handle_(handle),
      type_(type),
      name_(std::move(name_utf8)),
      geometry_stamp_(++last_geometry_stamp) {}

// Called after every vertex change in this file (set_vertex, write_vertices, and apply_matrix on a
// mesh), so a reader holding an older geometry_stamp can tell that the vertices moved.
void node::touch_geometry() { geometry_stamp_ = ++last_geometry_stamp; }

bool node::is_joint() const {
    return type_ == vask::shape_part &&
           (part_kind_ == vask::part_slider || part_kind_ == vask::part_custom_joint ||
            part_kind_ == part_rotation_joint || part_kind_ == vask::part_joint4);
}

// Throws host_usage_error naming the call, the handle and both type words, for example "vertex:
// shape @7 is a sphere, not a polygon mesh".
void node::need_type(int32_t t, const char* what) const {
    if (type_ != t)
        throw host_usage_error(std::string(what) + ": shape @" + std::to_string(handle_) +
                               " is a " + type_word(type_) + ", not a " + type_word(t));
}

// Only the four part kinds listed in is_joint count as joints; any other shape, or a part of
// another kind, throws.
void node::need_joint(const char* what) const {
    if (!is_joint())
        throw host_usage_error(std::string(what) + ": shape @" + std::to_string(handle_) +
                               " is not a joint part");
}

// --- streams ------------------------------------------------------------------

std::optional<std::vector<uint8_t>> node::stream_bytes(int32_t id) const {
    // streams_ holds (id, shared pointer) pairs searched in order; the first entry with the id
    // gives a copy of its bytes, and an absent id gives nullopt.
    for (const auto& [sid, d] : streams_)
        if (sid == id) return d->bytes;
    return std::nullopt;
}

// This is the same search as stream_bytes, returning the owner instead.
std::optional<int32_t> node::stream_owner(int32_t id) const {
    for (const auto& [sid, d] : streams_)
        if (sid == id) return d->owner;
    return std::nullopt;
}

// A new stream_data is built even when the id exists, so an existing id gets a new pointer rather
// than having its old data overwritten.
void node::set_stream(int32_t id, int32_t owner, std::vector<uint8_t> bytes) {
    auto d = std::make_shared<stream_data>();
    d->owner = owner;
    d->bytes = std::move(bytes);
    for (auto& entry : streams_) {
        if (entry.first == id) {
            entry.second = std::move(d);  // replaced in place: the order stays
            return;
        }
    }
    // New ids are appended, so stream_ids lists streams in the order they were first created.
    streams_.emplace_back(id, std::move(d));
}

void node::remove_stream(int32_t id) {
    // Removes every entry with this id; an absent id changes nothing.
    std::erase_if(streams_, [id](const auto& e) { return e.first == id; });
}

std::vector<int32_t> node::stream_ids() const {
    std::vector<int32_t> ids;
    for (const auto& e : streams_) ids.push_back(e.first);
    return ids;
}

bool node::has_stream_owned_by(int32_t owner) const {
    for (const auto& e : streams_)
        if (e.second->owner == owner) return true;
    return false;
}

// Returns a new stream_object sharing the entry's data pointer, or nullptr when no stream has the
// id.
vask::stream_interface* node::attribute_stream(int32_t id) {
    scene_->operation();
    for (auto& e : streams_)
        if (e.first == id) return new internal::stream_object(scene_, e.second);
    return nullptr;
}

vask::stream_interface* node::create_attribute_stream(int32_t id, int32_t owner) {
    scene_->operation();
    // set_stream creates the stream or empties an existing one, so the lookup that follows always
    // finds the id.
    set_stream(id, owner, {});
    for (auto& e : streams_)
        if (e.first == id) return new internal::stream_object(scene_, e.second);
    return nullptr;  // not reached
}

void node::delete_attribute_stream(int32_t id) {
    scene_->operation();
    remove_stream(id);
}

// --- placement ----------------------------------------------------------------

void node::apply_matrix(const mat4& m) {
    // An exact identity matrix leaves the shape untouched, so even a mesh keeps its geometry
    // stamp.
    if (m == identity_matrix) return;  // keeps every bit, -0 included
    // Each type moves what carries its placement. A part takes m into its transformation, and a
    // mesh moves every vertex and takes a new stamp. Line objects move anchors and handles as
    // points and the extrusion as a direction. Disks, spheres and lights change their matrices,
    // positions or directions. Other types do not move.
    switch (type_) {
        case vask::shape_part:
            data_.transformation = mat4_mul(data_.transformation, m);
            break;
        case vask::shape_polygon_mesh:
            for (auto& v : data_.vertices) v = vask::transform_point(v, m);
            touch_geometry();
            break;
        case vask::shape_line:
            for (auto& p : data_.points) {
                p.anchor = vask::transform_point(p.anchor, m);
                for (auto& h : p.handles) h = vask::transform_point(h, m);
            }
            data_.extrusion = transform_vector(data_.extrusion, m);
            // The revolution axis is a matrix, so it is composed with m rather than transformed as
            // a point.
            data_.revolution_axis = mat4_mul(data_.revolution_axis, m);
            break;
        case vask::shape_disk:
            data_.extrusion = transform_vector(data_.extrusion, m);
            data_.revolution_axis = mat4_mul(data_.revolution_axis, m);
            data_.matrix = mat4_mul(data_.matrix, m);
            break;
        case vask::shape_sphere:
            data_.matrix = mat4_mul(data_.matrix, m);
            break;
        case vask::shape_light:
            data_.position = vask::transform_point(data_.position, m);
            data_.direction = transform_vector(data_.direction, m);
            break;
        default:
            break;
    }
}

// A slider moves along local z by its current value, so a value of 2 gives a translation of
// (0,0,2). A rotation joint turns about z by its current value in degrees.
mat4 node::joint_motion() const {
    if (!is_joint()) return identity_matrix;
    if (part_kind_ == vask::part_slider)
        return vask::mat4_translation({0.0f, 0.0f, data_.joint_current});
    if (part_kind_ == part_rotation_joint) return rotation_z(data_.joint_current);
    return identity_matrix;  // custom and four-number joints do not move
}

// A shape lives in its parent's inside frame; a shape without a parent lives in the identity
// frame. The frame is found by recursing up the parent chain.
mat4 node::local_frame() const {
    return parent_ ? parent_->inside_frame() : identity_matrix;
}

mat4 node::inside_frame() const {
    // Shapes other than parts have no frame of their own, so their inside frame is the frame they
    // live in.
    if (type_ != vask::shape_part) return local_frame();
    // For a part, the joint motion, its own transformation and then the parent's frame are
    // multiplied in that argument order.
    return mat4_mul(mat4_mul(joint_motion(), data_.transformation), local_frame());
}

// --- shape_interface ------------------------------------------------------------

vask::host_interface* node::host() { return scene_; }
vask::shape_interface* node::parent() { return parent_; }
// sons_ holds the sibling order; first_son is nullptr for a shape with no sons.
vask::shape_interface* node::first_son() { return sons_.empty() ? nullptr : sons_.front(); }

// index_in_parent_ must equal this node's position in parent_->sons_; next_brother, end_of_sons,
// sister and has_sister all read it.
vask::shape_interface* node::next_brother() {
    if (!parent_) return nullptr;
    size_t next = static_cast<size_t>(index_in_parent_) + 1;
    return next < parent_->sons_.size() ? parent_->sons_[next] : nullptr;
}

bool node::end_of_sons() {
    // True for the last son and for a shape with no parent.
    return !parent_ || static_cast<size_t>(index_in_parent_) + 1 >= parent_->sons_.size();
}

vask::shape_interface* node::sister() {
    // The previous sibling, if any; a first son or a shape without a parent has none.
    if (!parent_ || index_in_parent_ == 0) return nullptr;
    return parent_->sons_[static_cast<size_t>(index_in_parent_) - 1];
}

bool node::has_sister() { return parent_ && index_in_parent_ > 0; }
int32_t node::shape_type() { return type_; }
int32_t node::shape_handle() { return handle_; }

int32_t node::sequence_number() {
    scene_->all_nodes();  // brings the numbers up to date
    return sequence_;
}

// The name is held as UTF-8 and converted to and from the host's text at this interface.
std::string node::name() { return scene_->to_host_text(name_); }
void node::set_name(const char* name) { name_ = scene_->from_host_text(name); }

vask::part_interface* node::as_part() { return is_part() ? this : nullptr; }
vask::joint_interface* node::joint_of() { return is_joint() ? this : nullptr; }

// These four run scene_->operation() and then work out the frame anew on each call; the
// world_to_local forms invert it with mat4_inverse.
mat4 node::local_to_world() {
    scene_->operation();
    return local_frame();
}
mat4 node::world_to_local() {
    scene_->operation();
    return vask::mat4_inverse(local_frame());
}
mat4 node::inside_local_to_world() {
    scene_->operation();
    return inside_frame();
}
mat4 node::inside_world_to_local() {
    scene_->operation();
    return vask::mat4_inverse(inside_frame());
}

// Shapes other than parts report identity, which matches set_shape_matrix ignoring them.
mat4 node::shape_transformation() { return is_part() ? data_.transformation : identity_matrix; }

void node::set_shape_matrix(const mat4& m) {
    if (is_part()) {
        data_.transformation = m;
        return;
    }
    // Other shapes carry their placement in their geometry; nothing to set.
    scene_->record_log("set_shape_matrix ignored on @" + std::to_string(handle_));
}

// A part counts the anchor points of its line sons, through its surface view; types not listed
// have no points.
int32_t node::point_count() {
    scene_->operation();
    switch (type_) {
        case vask::shape_polygon_mesh: return static_cast<int32_t>(data_.vertices.size());
        case vask::shape_line: return static_cast<int32_t>(data_.points.size());
        case vask::shape_part: return surface_view_.count();
        default: return 0;
    }
}

// Our shapes are always up to date (no geometry is derived lazily), so there
// is nothing to rebuild; the call is recorded and traced so that a user can
// see which shape the plug-in asked for.
void node::prepare_shape() {
    const std::string event = "prepare_shape @" + std::to_string(handle_);
    scene_->record_log(event);
    if (scene_->tracing()) scene_->trace(event + " " + internal::quoted(name_));
}
void node::finish_shape() { scene_->record_log("finish_shape @" + std::to_string(handle_)); }

// Every shape answers that it may be edited; the question is only logged.
bool node::edit_query() {
    scene_->record_log("edit_query @" + std::to_string(handle_));
    return true;
}

// Opens the scene's shape_edit bracket, which end_shape_edit closes with the same bracket kind.
void node::begin_shape_edit() {
    scene_->open_bracket(bracket::shape_edit,
                         ("begin_shape_edit @" + std::to_string(handle_)).c_str());
}

void node::end_shape_edit() {
    scene_->close_bracket(bracket::shape_edit,
                          ("end_shape_edit @" + std::to_string(handle_)).c_str());
}

// Each view returns this node only for the matching type and nullptr otherwise, so a caller must
// test the pointer.
vask::mesh_interface* node::polygon_mesh_view() {
    return type_ == vask::shape_polygon_mesh ? this : nullptr;
}
vask::line_interface* node::line_view() { return type_ == vask::shape_line ? this : nullptr; }
vask::disk_interface* node::disk_view() { return type_ == vask::shape_disk ? this : nullptr; }
vask::sphere_interface* node::sphere_view() { return type_ == vask::shape_sphere ? this : nullptr; }
vask::light_interface* node::light_view() { return type_ == vask::shape_light ? this : nullptr; }

void node::draw_polyline(void*, int32_t count, const vec3* points, int32_t closed) {
    // A count of zero may come with a null pointer. A negative count, or a positive count with no
    // points, throws.
    if (count < 0 || (count > 0 && !points))
        throw host_usage_error("draw_polyline on @" + std::to_string(handle_) + ": " +
                               std::to_string(count) + " points given");
    draw_call c;
    c.shape = handle_;
    c.call = "polyline";
    c.points.assign(points, points + count);
    c.closed = closed != 0;
    // Draw calls collect on the scene's drawing_ list in call order; the first argument is
    // ignored.
    scene_->drawing_.push_back(std::move(c));
}

// A sphere is drawn from its matrix alone.
void node::draw_sphere(void*, const mat4& m) {
    draw_call c;
    c.shape = handle_;
    c.call = "sphere";
    c.matrix = m;
    scene_->drawing_.push_back(std::move(c));
}

void node::mark_shape() {
    scene_->record_log("mark_shape @" + std::to_string(handle_));
    scene_->emit("marked: " + name_);
}

// The level appears only in the log; the emitted line is the same as mark_shape's.
void node::mark_part(int32_t level) {
    scene_->record_log("mark_part @" + std::to_string(handle_) + " " + std::to_string(level));
    scene_->emit("marked: " + name_);
}

// --- part_interface -------------------------------------------------------------

int32_t node::part_kind() { return part_kind_; }
int32_t node::son_count() { return static_cast<int32_t>(sons_.size()); }
// Reads the transformation without a type check, while set_transformation throws for shapes other
// than parts.
mat4 node::transformation() { return data_.transformation; }

void node::set_transformation(const mat4& m) {
    need_type(vask::shape_part, "set_transformation");
    data_.transformation = m;
}

void node::reference_step() { scene_->record_log("reference_step @" + std::to_string(handle_)); }
bool node::surface_state() { return data_.surface_state; }
// Toggles the surface state without a type check, like surface_state.
void node::toggle_surface_state() { data_.surface_state = !data_.surface_state; }
// Only parts offer the surface view over their line sons.
vask::control_points_interface* node::surface_points() { return is_part() ? &surface_view_ : nullptr; }

// --- joint_interface ------------------------------------------------------------

float node::current_value() {
    // The single-value and four-value joint settings are stored apart; joint_motion reads only
    // joint_current.
    need_joint("current_value");
    return data_.joint_current;
}
void node::set_current_value(float v) {
    need_joint("set_current_value");
    data_.joint_current = v;
}
float node::default_value() {
    need_joint("default_value");
    return data_.joint_default;
}
void node::set_default_value(float v) {
    need_joint("set_default_value");
    data_.joint_default = v;
}
// out must hold four floats.
void node::current_value4(float out[4]) {
    need_joint("current_value4");
    std::copy(data_.joint4_current, data_.joint4_current + 4, out);
}
void node::set_current_value4(const float v[4]) {
    need_joint("set_current_value4");
    std::copy(v, v + 4, data_.joint4_current);
}
void node::default_value4(float out[4]) {
    need_joint("default_value4");
    std::copy(data_.joint4_default, data_.joint4_default + 4, out);
}
void node::set_default_value4(const float v[4]) {
    need_joint("set_default_value4");
    std::copy(v, v + 4, data_.joint4_default);
}

// --- mesh_interface -------------------------------------------------------------

namespace {
// The range [first, first + count) must fit in size; the sum is done in size_t so it cannot
// overflow int32. With first 8, count 4 and size 10, this throws "items 8..11 outside 0..9". A
// count of 0 at first == size passes.
void check_range(int32_t first, int32_t count, size_t size, int32_t handle, const char* what) {
    if (first < 0 || count < 0 || static_cast<size_t>(first) + static_cast<size_t>(count) > size)
        throw host_usage_error(std::string(what) + " on @" + std::to_string(handle) + ": items " +
                               std::to_string(first) + ".." +
                               std::to_string(static_cast<long>(first) + count - 1) +
                               " outside 0.." + std::to_string(static_cast<long>(size) - 1));
}
}  // namespace

// The checks run in order: the operation call, the type, then the index.
vec3 node::vertex(int32_t i) {
    scene_->operation();
    need_type(vask::shape_polygon_mesh, "vertex");
    check_range(i, 1, data_.vertices.size(), handle_, "vertex");
    return data_.vertices[static_cast<size_t>(i)];
}

void node::set_vertex(int32_t i, vec3 p) {
    scene_->operation();
    need_type(vask::shape_polygon_mesh, "set_vertex");
    check_range(i, 1, data_.vertices.size(), handle_, "set_vertex");
    data_.vertices[static_cast<size_t>(i)] = p;
    touch_geometry();
}

// out must hold count entries; a count of 0 copies nothing.
void node::read_vertices(int32_t first, int32_t count, vec3* out) {
    scene_->operation();
    need_type(vask::shape_polygon_mesh, "read_vertices");
    check_range(first, count, data_.vertices.size(), handle_, "read_vertices");
    std::copy_n(data_.vertices.begin() + first, count, out);
}

void node::write_vertices(int32_t first, int32_t count, const vec3* in) {
    scene_->operation();
    need_type(vask::shape_polygon_mesh, "write_vertices");
    check_range(first, count, data_.vertices.size(), handle_, "write_vertices");
    std::copy_n(in, count, data_.vertices.begin() + first);
    // Even a write of zero vertices takes a new stamp.
    touch_geometry();
}

// Only meshes have a stamp; any other type throws.
uint64_t node::geometry_stamp() {
    scene_->operation();
    need_type(vask::shape_polygon_mesh, "geometry_stamp");
    return geometry_stamp_;
}

// --- control points ---------------------------------------------------------------

control_point& node::point_at(int32_t i, const char* what) {
    // These are the shared checks for the line-object point calls. The reference they return
    // points into data_.points.
    scene_->operation();
    need_type(vask::shape_line, what);
    check_range(i, 1, data_.points.size(), handle_, what);
    return data_.points[static_cast<size_t>(i)];
}

namespace {
// The interface numbers handles 1 to 4 and they are stored at 0 to 3, so handle 1 is index 0.
size_t handle_index(int32_t h, const char* what) {
    if (h < 1 || h > 4)
        throw host_usage_error(std::string(what) + ": handle " + std::to_string(h) +
                               " outside 1..4");
    return static_cast<size_t>(h - 1);
}
// Pair flags are numbered 1 and 2 and stored at 0 and 1.
size_t pair_index(int32_t k, const char* what) {
    if (k < 1 || k > 2)
        throw host_usage_error(std::string(what) + ": pair flag " + std::to_string(k) +
                               " outside 1..2");
    return static_cast<size_t>(k - 1);
}

// The operations shared by line objects and the surface view.
vec3 cp_handle(control_point& p, int32_t h) { return p.handles[handle_index(h, "handle_point")]; }
// Setting a handle also marks it present.
void cp_set_handle(control_point& p, int32_t h, vec3 v) {
    size_t k = handle_index(h, "set_handle_point");
    p.handles[k] = v;
    p.has_handle[k] = true;
}
bool cp_has_handle(control_point& p, int32_t h) { return p.has_handle[handle_index(h, "has_handle")]; }
// A cleared handle is set back onto the anchor, so reading it afterwards gives the anchor.
void cp_clear_handle(control_point& p, int32_t h) {
    size_t k = handle_index(h, "clear_handle");
    p.has_handle[k] = false;
    p.handles[k] = p.anchor;
}
}  // namespace

vec3 node::anchor_point(int32_t i) { return point_at(i, "anchor_point").anchor; }
void node::set_anchor_point(int32_t i, vec3 p) { point_at(i, "set_anchor_point").anchor = p; }
vec3 node::handle_point(int32_t i, int32_t h) { return cp_handle(point_at(i, "handle_point"), h); }
void node::set_handle_point(int32_t i, int32_t h, vec3 p) {
    cp_set_handle(point_at(i, "set_handle_point"), h, p);
}
bool node::has_handle(int32_t i, int32_t h) { return cp_has_handle(point_at(i, "has_handle"), h); }
void node::clear_handle(int32_t i, int32_t h) { cp_clear_handle(point_at(i, "clear_handle"), h); }
bool node::pair_flag(int32_t i, int32_t k) {
    return point_at(i, "pair_flag").pair_flags[pair_index(k, "pair_flag")];
}
void node::set_pair_flag(int32_t i, int32_t k, bool value) {
    point_at(i, "set_pair_flag").pair_flags[pair_index(k, "set_pair_flag")] = value;
}

// Centre of the box around the anchor points.
vec3 node::center_point() {
    scene_->operation();
    need_type(vask::shape_line, "center_point");
    if (data_.points.empty()) return {};
    vec3 lo = data_.points.front().anchor, hi = lo;
    for (const auto& p : data_.points) {
        lo = {std::min(lo.x, p.anchor.x), std::min(lo.y, p.anchor.y), std::min(lo.z, p.anchor.z)};
        hi = {std::max(hi.x, p.anchor.x), std::max(hi.y, p.anchor.y), std::max(hi.z, p.anchor.z)};
    }
    // For example, anchors (0,0,0) and (2,4,0) give (1,2,0); with no points, the result is the
    // zero vector.
    return vask::vec3_scale(vask::vec3_add(lo, hi), 0.5f);
}

namespace {
// Extrusion and revolution belong to both line objects and disks; every other type throws.
void need_line_or_disk(const node& n, const char* what) {
    if (n.type() != vask::shape_line && n.type() != vask::shape_disk)
        throw host_usage_error(std::string(what) + ": shape @" + std::to_string(n.handle()) +
                               " is neither a line object nor a disk");
}
}  // namespace

bool node::is_extruded() {
    need_line_or_disk(*this, "is_extruded");
    return !vask::vec3_equal(data_.extrusion, vask::zero_vector);
}
vec3 node::extrusion() {
    scene_->operation();
    need_line_or_disk(*this, "extrusion");
    return data_.extrusion;
}
void node::set_extrusion(vec3 e) {
    scene_->operation();
    need_line_or_disk(*this, "set_extrusion");
    data_.extrusion = e;
}
// revolved is a separate flag; set_revolution_axis does not change it.
bool node::is_revolved() {
    need_line_or_disk(*this, "is_revolved");
    return data_.revolved;
}
mat4 node::revolution_axis() {
    scene_->operation();
    need_line_or_disk(*this, "revolution_axis");
    return data_.revolution_axis;
}
void node::set_revolution_axis(const mat4& m) {
    scene_->operation();
    need_line_or_disk(*this, "set_revolution_axis");
    data_.revolution_axis = m;
}

mat4 node::disk_matrix() {
    scene_->operation();
    need_type(vask::shape_disk, "disk_matrix");
    return data_.matrix;
}
void node::set_disk_matrix(const mat4& m) {
    scene_->operation();
    need_type(vask::shape_disk, "set_disk_matrix");
    data_.matrix = m;
}
vec3 node::disk_center() {
    scene_->operation();
    need_type(vask::shape_disk, "disk_center");
    // Row 3 is the translation row in the row-vector layout used here.
    return data_.matrix.row(3);
}

mat4 node::sphere_matrix() {
    scene_->operation();
    need_type(vask::shape_sphere, "sphere_matrix");
    return data_.matrix;
}
void node::set_sphere_matrix(const mat4& m) {
    scene_->operation();
    need_type(vask::shape_sphere, "set_sphere_matrix");
    data_.matrix = m;
}

vec3 node::light_position() {
    scene_->operation();
    need_type(vask::shape_light, "light_position");
    return data_.position;
}
void node::set_light_position(vec3 p) {
    scene_->operation();
    need_type(vask::shape_light, "set_light_position");
    data_.position = p;
}
vec3 node::light_direction() {
    scene_->operation();
    need_type(vask::shape_light, "light_direction");
    return data_.direction;
}
void node::set_light_direction(vec3 d) {
    scene_->operation();
    need_type(vask::shape_light, "set_light_direction");
    data_.direction = d;
}

// --- surface parts ------------------------------------------------------------------

int32_t surface_points_view::count() const {
    // Counts only the direct line sons' points; other sons and deeper shapes add nothing.
    size_t n = 0;
    for (const node* s : part_->sons_)
        if (s->type_ == vask::shape_line) n += s->data_.points.size();
    return static_cast<int32_t>(n);
}

// Maps one flat index across the line sons in son order. With sons of 3 and 2 points, index 4 is
// the second line's point 1. A negative index, or one at or past count(), throws.
control_point& surface_points_view::at(int32_t i, const char* what) {
    part_->scene_->operation();
    if (i >= 0) {
        size_t k = static_cast<size_t>(i);
        for (node* s : part_->sons_) {
            if (s->type_ != vask::shape_line) continue;
            if (k < s->data_.points.size()) return s->data_.points[k];
            k -= s->data_.points.size();
        }
    }
    throw host_usage_error(std::string(what) + " on surface @" + std::to_string(part_->handle_) +
                           ": point " + std::to_string(i) + " outside 0.." +
                           std::to_string(count() - 1));
}

vec3 surface_points_view::anchor_point(int32_t i) { return at(i, "anchor_point").anchor; }
void surface_points_view::set_anchor_point(int32_t i, vec3 p) { at(i, "set_anchor_point").anchor = p; }
vec3 surface_points_view::handle_point(int32_t i, int32_t h) {
    return cp_handle(at(i, "handle_point"), h);
}
void surface_points_view::set_handle_point(int32_t i, int32_t h, vec3 p) {
    cp_set_handle(at(i, "set_handle_point"), h, p);
}
bool surface_points_view::has_handle(int32_t i, int32_t h) {
    return cp_has_handle(at(i, "has_handle"), h);
}
void surface_points_view::clear_handle(int32_t i, int32_t h) {
    cp_clear_handle(at(i, "clear_handle"), h);
}
bool surface_points_view::pair_flag(int32_t i, int32_t k) {
    return at(i, "pair_flag").pair_flags[pair_index(k, "pair_flag")];
}
void surface_points_view::set_pair_flag(int32_t i, int32_t k, bool value) {
    at(i, "set_pair_flag").pair_flags[pair_index(k, "set_pair_flag")] = value;
}

}  // namespace vhost
