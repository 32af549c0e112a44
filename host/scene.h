#pragma once
// Our host's scene: a tree of shapes under one top part, implementing every
// host interface the plug-in uses, plus the records that tests and the vask
// program read back (messages, boxes, dialogs, drawing calls, host events).
// Behaviour the host leaves open is written down in docs/host.md.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/geometry.h"
#include "host/limits.h"
#include "host/mesh_attributes.h"
#include "host/pose_tracks.h"
#include "plugin/host_api.h"

namespace vhost {

using vask::mat4;
using vask::vec3;

// Thrown by a stream read past its end and by fault injection. Deliberately
// not vask::error: the plug-in must tell the host's failures from its own.
struct host_read_failure : std::exception {
    explicit host_read_failure(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// A call the host cannot carry out (bad index, wrong shape type, a placement
// step with nothing to move). Also not vask::error.
struct host_usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Part kind of the host's rotation joint (turns its inside about its own z).
inline constexpr int32_t part_rotation_joint = 5;

enum class bracket { scene_update, creation, part, deformer_part, target_part, shape_edit };

struct control_point {
    vec3 anchor;
    vec3 handles[4];
    bool has_handle[4] = {false, false, false, false};
    bool pair_flags[2] = {false, false};
};

// Everything a shape carries besides its place in the tree, its name and its
// streams. Only the fields of the shape's type mean anything.
struct shape_data {
    mat4 transformation = vask::identity_matrix;  // parts: T
    // polygon meshes, in the local frame
    std::vector<vec3> vertices;
    std::vector<std::vector<int>> faces;
    mesh_attributes attributes;  // what an OBJ brought; never moved by the plug-in
    // line objects, in the local frame
    std::vector<control_point> points;
    bool closed = false;
    // line objects and disks
    vec3 extrusion;
    bool revolved = false;
    mat4 revolution_axis = vask::identity_matrix;
    // spheres and disks
    mat4 matrix = vask::identity_matrix;
    // lights
    vec3 position;
    vec3 direction{0.0f, 0.0f, -1.0f};
    // joint parts
    float joint_current = 0.0f;
    float joint_default = 0.0f;
    float joint4_current[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float joint4_default[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // surface parts
    bool surface_state = false;
};

struct stream_data {
    int32_t owner = 0;
    std::vector<uint8_t> bytes;
};

class scene;
class node;

// Control points of a surface part: the points of its line-object sons,
// numbered across them in order.
class surface_points_view final : public vask::control_points_interface {
public:
    explicit surface_points_view(node* part) : part_(part) {}
    vec3 anchor_point(int32_t i) override;
    void set_anchor_point(int32_t i, vec3 p) override;
    vec3 handle_point(int32_t i, int32_t h) override;
    void set_handle_point(int32_t i, int32_t h, vec3 p) override;
    bool has_handle(int32_t i, int32_t h) override;
    void clear_handle(int32_t i, int32_t h) override;
    bool pair_flag(int32_t i, int32_t k) override;
    void set_pair_flag(int32_t i, int32_t k, bool value) override;
    int32_t count() const;

private:
    control_point& at(int32_t i, const char* what);
    node* part_;
};

class node final : public vask::shape_interface,
                   public vask::part_interface,
                   public vask::joint_interface,
                   public vask::mesh_interface,
                   public vask::line_interface,
                   public vask::disk_interface,
                   public vask::sphere_interface,
                   public vask::light_interface {
public:
    node(scene* owner, int32_t handle, int32_t type, std::string name_utf8);
    node(const node&) = delete;
    node& operator=(const node&) = delete;
    ~node() = default;

    // --- accessors for tests and the vask program ---------------------------
    int32_t handle() const { return handle_; }
    int32_t type() const { return type_; }
    node* parent_node() const { return parent_; }
    const std::vector<node*>& sons() const { return sons_; }
    const std::string& name_utf8() const { return name_; }
    void set_name_utf8(std::string name) { name_ = std::move(name); }
    int32_t part_kind_value() const { return part_kind_; }
    void set_part_kind(int32_t kind) { part_kind_ = kind; }
    bool is_part() const { return type_ == vask::shape_part; }
    bool is_joint() const;
    // The mutable accessors count as a change of the mesh's vertices: a
    // reference taken from them is good until the plug-in next looks.
    shape_data& data() {
        touch_geometry();
        return data_;
    }
    const shape_data& data() const { return data_; }
    const mat4& transformation_matrix() const { return data_.transformation; }
    std::vector<vec3>& vertices() {
        touch_geometry();
        return data_.vertices;
    }
    std::vector<std::vector<int>>& faces() { return data_.faces; }
    std::vector<control_point>& control_points() { return data_.points; }
    scene& owner() const { return *scene_; }

    // Streams, in creation order.
    std::optional<std::vector<uint8_t>> stream_bytes(int32_t id) const;
    std::optional<int32_t> stream_owner(int32_t id) const;
    void set_stream(int32_t id, int32_t owner, std::vector<uint8_t> bytes);
    void remove_stream(int32_t id);
    std::vector<int32_t> stream_ids() const;
    bool has_stream_owned_by(int32_t owner) const;

    // Applies m (row vectors, applied after the present placement) to the
    // shape's own placement: T of a part, else its geometry. Sons untouched.
    void apply_matrix(const mat4& m);

    // Frames (see docs/host.md): local is the parent's inside frame.
    mat4 local_frame() const;   // local to world
    mat4 inside_frame() const;  // inside to world (parts; others: local_frame)
    mat4 joint_motion() const;  // identity unless a moving joint

    // --- shape_interface ----------------------------------------------------
    vask::host_interface* host() override;
    vask::shape_interface* parent() override;
    vask::shape_interface* first_son() override;
    vask::shape_interface* next_brother() override;
    bool end_of_sons() override;
    vask::shape_interface* sister() override;
    bool has_sister() override;
    int32_t shape_type() override;
    int32_t shape_handle() override;
    int32_t sequence_number() override;
    std::string name() override;
    void set_name(const char* name) override;
    vask::part_interface* as_part() override;
    vask::joint_interface* joint_of() override;
    vask::stream_interface* attribute_stream(int32_t id) override;
    vask::stream_interface* create_attribute_stream(int32_t id, int32_t owner) override;
    void delete_attribute_stream(int32_t id) override;
    mat4 local_to_world() override;
    mat4 world_to_local() override;
    mat4 inside_local_to_world() override;
    mat4 inside_world_to_local() override;
    mat4 shape_transformation() override;
    void set_shape_matrix(const mat4& m) override;
    int32_t point_count() override;
    void prepare_shape() override;
    void finish_shape() override;
    bool edit_query() override;
    void begin_shape_edit() override;
    void end_shape_edit() override;
    vask::mesh_interface* polygon_mesh_view() override;
    vask::line_interface* line_view() override;
    vask::disk_interface* disk_view() override;
    vask::sphere_interface* sphere_view() override;
    vask::light_interface* light_view() override;
    void draw_polyline(void* context, int32_t count, const vec3* points, int32_t closed) override;
    void draw_sphere(void* context, const mat4& m) override;
    void mark_shape() override;
    void mark_part(int32_t level) override;

    // --- part_interface -----------------------------------------------------
    int32_t part_kind() override;
    int32_t son_count() override;
    mat4 transformation() override;
    void set_transformation(const mat4& m) override;
    void reference_step() override;
    bool surface_state() override;
    void toggle_surface_state() override;
    vask::control_points_interface* surface_points() override;

    // --- joint_interface ----------------------------------------------------
    float current_value() override;
    void set_current_value(float v) override;
    float default_value() override;
    void set_default_value(float v) override;
    void current_value4(float out[4]) override;
    void set_current_value4(const float v[4]) override;
    void default_value4(float out[4]) override;
    void set_default_value4(const float v[4]) override;

    // --- mesh_interface -----------------------------------------------------
    vec3 vertex(int32_t i) override;
    void set_vertex(int32_t i, vec3 p) override;
    void read_vertices(int32_t first, int32_t count, vec3* out) override;
    void write_vertices(int32_t first, int32_t count, const vec3* in) override;
    uint64_t geometry_stamp() override;
    // The same number without counting a host operation (for readers outside
    // the plug-in, such as the studio's frame differences).
    uint64_t stamp() const { return geometry_stamp_; }

    // --- line_interface (control points) and disk_interface -----------------
    vec3 anchor_point(int32_t i) override;
    void set_anchor_point(int32_t i, vec3 p) override;
    vec3 handle_point(int32_t i, int32_t h) override;
    void set_handle_point(int32_t i, int32_t h, vec3 p) override;
    bool has_handle(int32_t i, int32_t h) override;
    void clear_handle(int32_t i, int32_t h) override;
    bool pair_flag(int32_t i, int32_t k) override;
    void set_pair_flag(int32_t i, int32_t k, bool value) override;
    vec3 center_point() override;
    bool is_extruded() override;
    vec3 extrusion() override;
    void set_extrusion(vec3 e) override;
    bool is_revolved() override;
    mat4 revolution_axis() override;
    void set_revolution_axis(const mat4& m) override;
    mat4 disk_matrix() override;
    void set_disk_matrix(const mat4& m) override;
    vec3 disk_center() override;

    // --- sphere_interface and light_interface -------------------------------
    mat4 sphere_matrix() override;
    void set_sphere_matrix(const mat4& m) override;
    vec3 light_position() override;
    void set_light_position(vec3 p) override;
    vec3 light_direction() override;
    void set_light_direction(vec3 d) override;

private:
    friend class scene;
    friend class surface_points_view;
    void need_type(int32_t t, const char* what) const;
    void need_joint(const char* what) const;
    control_point& point_at(int32_t i, const char* what);
    void touch_geometry();

    scene* scene_;
    int32_t handle_;
    int32_t type_;
    int32_t part_kind_ = 0;
    std::string name_;
    node* parent_ = nullptr;
    std::vector<node*> sons_;
    int32_t index_in_parent_ = 0;
    int32_t sequence_ = 0;  // valid while the scene's order cache is
    shape_data data_;
    uint64_t geometry_stamp_;  // from one process-wide count: never reused
    std::vector<std::pair<int32_t, std::shared_ptr<stream_data>>> streams_;
    surface_points_view surface_view_{this};
};

struct box_record {
    std::string text;  // UTF-8
    int32_t ask = 0;
    bool answer = true;  // OK boxes answer true; yes/no boxes yes = true
};

struct dialog_item {
    int32_t kind = 0;
    std::string label;  // UTF-8
    std::string unit;   // UTF-8, empty when none
};

// One item's value: check boxes 0/1 and choice indexes in x, numbers in x,
// three-number rows in x, y, z. Doubles, so any int32 is kept exactly.
struct dialog_value {
    double x = 0.0, y = 0.0, z = 0.0;
};

struct dialog_record {
    std::string title;  // UTF-8
    std::vector<dialog_item> items;
    std::vector<dialog_value> values_before;  // as the plug-in set them, at ask()
    std::vector<dialog_value> values_after;   // after the answer was applied
    bool asked = false;
    bool ok = false;
    bool open = true;           // until the plug-in releases it
    bool refusal_told = false;  // the refused items were named
};

struct dialog_answer {
    bool ok = false;
    std::vector<std::pair<int, std::string>> values;  // item index, value text
};

// Who answers a dialog or a box when no answer is queued. Empty by default:
// a dialog then answers Cancel, a yes/no box no and a plain box OK, as a
// headless host must. An interactive front (the studio) sets them and shows
// the dialog or box to a person; the call waits until the person answers.
struct prompt_hooks {
    // The dialog as the plug-in filled it (items, their values at ask()).
    std::function<dialog_answer(const dialog_record& dialog,
                                const std::vector<dialog_value>& values)>
        dialog;
    // A message box: ask 0 plain (the answer is ignored), 1 yes/no (true: yes).
    std::function<bool(const std::string& text, int32_t ask)> box;
};

struct draw_call {
    int32_t shape = 0;
    std::string call;  // "polyline" or "sphere"
    std::vector<vec3> points;
    bool closed = false;
    mat4 matrix;
};

// A token from outside (a script word, a value, a name) as messages quote it:
// in double quotes, cut after about quote_limit bytes (at a character
// boundary) and ended with "…", so that a huge token cannot make a huge line.
inline constexpr size_t quote_limit = 80;

// The most vertices a generated grid or tube may have.
inline constexpr long max_generated_vertices = 10'000'000;
std::string quoted(const std::string& token);

// The text of an item value as an answer or a listing writes it.
std::string dialog_value_text(int32_t kind, const dialog_value& value);

class scene final : public vask::host_interface {
public:
    scene();
    ~scene();
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;

    // --- builders: each new shape is the last son of parent (default: top) --
    node* add_part(const std::string& name, node* parent = nullptr, int32_t part_kind = 0);
    node* add_joint(const std::string& name, int32_t kind, float value, float default_value,
                    node* parent = nullptr);
    node* add_mesh(const std::string& name, std::vector<vec3> vertices,
                   std::vector<std::vector<int>> faces, node* parent = nullptr);
    // With what an OBJ file brought besides (checked against the faces).
    node* add_mesh(const std::string& name, std::vector<vec3> vertices,
                   std::vector<std::vector<int>> faces, mesh_attributes attributes, node* parent);
    node* add_grid(const std::string& name, int nx, int ny, float size, node* parent = nullptr);
    node* add_tube(const std::string& name, float radius, float length, int nseg, int nring,
                   node* parent = nullptr);
    node* add_sphere(const std::string& name, const mat4& matrix, node* parent = nullptr);
    node* add_disk(const std::string& name, const mat4& matrix, node* parent = nullptr);
    node* add_light(const std::string& name, vec3 position, vec3 direction,
                    node* parent = nullptr);
    node* add_line(const std::string& name, std::vector<control_point> points, bool closed,
                   node* parent = nullptr);
    node* add_surface(const std::string& name, node* parent = nullptr);
    // Any type with an explicit handle (0: the next free one), for readers of
    // scene files. Throws when the handle is taken or not positive.
    node* add_shape(int32_t type, const std::string& name, node* parent, int32_t handle = 0);
    // Empties the scene and makes a new top part with this handle and name.
    void reset(int32_t top_handle = 1, const std::string& top_name = "");

    // --- queries -----------------------------------------------------------
    node* top() const { return top_; }
    node* by_handle(int32_t handle) const;
    node* find(const std::string& word) const;  // @N, /path, or a unique bare name
    const std::vector<node*>& all_nodes() const;  // scene order, top first
    int32_t next_handle() const { return next_handle_; }
    void set_next_handle(int32_t n);  // throws if a handle in use is >= n
    void remove(node* n);             // with everything inside; not the top
    node* copy_subtree(node* n);      // right after n, fresh handles
    // Moves n (not the top) to position index among parent's sons.
    void move(node* n, node* parent, int index);

    // --- selection ---------------------------------------------------------
    void select(const std::vector<node*>& shapes);  // last one active
    std::vector<node*> selection() const;
    node* active() const;

    // --- settings ----------------------------------------------------------
    void set_japanese(bool on) { japanese_ = on; }
    bool japanese() const { return japanese_; }
    void set_host_version(int32_t v) { host_version_ = v; }
    void set_length_unit(int32_t u) { length_unit_ = u; }
    void set_input_to_world(const mat4& m) { input_to_world_ = m; }
    void set_wireframe_suppressed(bool on) { wireframe_suppressed_ = on; }

    // --- animation ---------------------------------------------------------
    // The pose tracks the scene file keeps (none unless a file or the studio
    // gave some); the host only holds them, scripts and the studio play them.
    const std::optional<pose_tracks>& animation() const { return animation_; }
    void set_animation(std::optional<pose_tracks> a) { animation_ = std::move(a); }

    // --- queued answers ----------------------------------------------------
    // Throws std::invalid_argument naming the item when a value text is not
    // a number or an x,y,z row.
    // origin: where the answer was given (e.g. "arm.vask:7"), named when the
    // dialog refuses it.
    void queue_dialog_answer(dialog_answer answer, std::string origin = {});
    void queue_reply(bool yes);
    size_t pending_dialog_answers() const { return dialog_answers_.size(); }
    // Asked when the queues are empty; see prompt_hooks.
    void set_prompts(prompt_hooks hooks) { prompts_ = std::move(hooks); }
    const prompt_hooks& prompts() const { return prompts_; }
    size_t pending_replies() const { return replies_.size(); }
    // An answer that does not fit its dialog is refused: a host-error: line,
    // the dialog call fails, and the first refusal is kept here until taken,
    // so that whoever queued the answer can stop at it.
    std::optional<std::string> take_refusal() { return std::exchange(refusal_, std::nullopt); }

    // --- records -----------------------------------------------------------
    const std::vector<std::string>& messages() const { return messages_; }
    const std::vector<box_record>& boxes() const { return boxes_; }
    const std::deque<dialog_record>& dialogs() const { return dialogs_; }
    const std::vector<draw_call>& drawing() const { return drawing_; }
    void clear_drawing() { drawing_.clear(); }
    const std::vector<std::string>& log() const { return log_; }
    int bracket_depth(bracket kind) const;
    void clear_records();
    void set_output(std::function<void(const std::string&)> sink) { output_ = std::move(sink); }
    // With tracing on, the notifications the host raises, prepare_shape and
    // the scene-update bracket also print a "trace: " line (vask --verbose).
    void set_trace(bool on) { trace_ = on; }
    bool tracing() const { return trace_; }
    void trace(const std::string& event);
    void* drawing_context() { return &drawing_; }

    // --- copy notification state (set by host_app around shapes_copied) ----
    void set_copied_root(node* root) { copied_root_ = root; }

    // --- fault injection ---------------------------------------------------
    // The k-th host operation from now on throws host_read_failure; 0: never.
    // Also restarts operation_count().
    void set_fault_at(long k);
    long operation_count() const { return operations_; }

    // --- text encoding (Shift-JIS when Japanese) ---------------------------
    std::string to_host_text(const std::string& utf8);     // for the plug-in
    std::string from_host_text(const char* text);         // into records
    void emit(const std::string& line);                   // output sink
    // The host's own word that an action changed nothing: recorded, and
    // printed as "warning: TEXT".
    void warn(const std::string& text);
    const std::vector<std::string>& warnings() const { return warnings_; }
    void record_log(std::string event) { log_.push_back(std::move(event)); }
    void operation();  // counts one host operation; may inject the fault
    // A box opened while an answered dialog is still open is the plug-in's
    // word on that answer: name the items that break its limits.
    void tell_refused_items();

    // --- host_interface ----------------------------------------------------
    bool is_japanese() override;
    int32_t host_version() override;
    int32_t length_unit() override;
    bool wireframe_suppressed() override;
    void print_message(const char* text) override;
    int32_t message_box(const char* text, int32_t ask) override;
    vask::shape_interface* scene_root() override;
    vask::shape_interface* active_shape() override;
    void select_shape(int32_t handle) override;
    vask::shape_interface* shape_by_handle(int32_t handle) override;
    vask::shape_interface* shape_at_sequence(int32_t sequence) override;
    int32_t selected_count() override;
    vask::shape_interface* selected_shape(int32_t i) override;
    void get_selection(int32_t count, int32_t* handles) override;
    void set_selection(int32_t count, const int32_t* handles) override;
    vask::shape_interface* find_shape_by_stream(int32_t id, int32_t size, const void* key) override;
    void key_order(int32_t size, void* key) override;
    void begin_scene_update() override;
    void end_scene_update() override;
    void begin_creation() override;
    void end_creation() override;
    void begin_part(const char* name) override;
    void end_part() override;
    void begin_deformer_part(const char* name) override;
    void end_deformer_part() override;
    void begin_target_part(const char* name) override;
    void end_target_part() override;
    void target_part_value_1(float v) override;
    void target_part_value_2(float v) override;
    void target_part_value_3(float v) override;
    void edit_step_a(int32_t n) override;
    void edit_step_b(int32_t n) override;
    void arrange_step_first(int32_t n) override;
    void arrange_step_next(int32_t n) override;
    void copy_active_transformed(vec3 translation, vec3 scale, vec3 rotation, vec3 shear) override;
    void close_step(int32_t n) override;
    const char* name_char_set() override;
    mat4 input_to_world() override;
    bool in_copied_branch(vask::shape_interface* shape) override;
    bool is_copied_root(vask::shape_interface* shape) override;
    vask::dialog_interface* create_dialog() override;

private:
    friend class node;
    friend class dialog_object;
    struct pending_part;
    node* make_node(int32_t type, const std::string& name, node* parent, int32_t handle);
    // Throws host_usage_error when moving (with everything inside it, or a
    // new shape when null) would lie deeper than max_depth as a son of parent.
    void need_room(const node* parent, const node* moving) const;
    node* copy_one(const node* from, node* parent, int index);
    void insert(node* n, node* parent, int index);
    void detach(node* n);
    void structure_changed() { order_valid_ = false; }
    void renumber(node* parent);
    void open_bracket(bracket kind, const char* name);
    void close_bracket(bracket kind, const char* name);
    void begin_new_part(bracket kind, int32_t part_kind, const char* name);
    void end_new_part(bracket kind);
    void step_forward(node* n, bool first);
    std::string decode(const std::string& bytes, bool shift_jis);

    std::unordered_map<int32_t, std::unique_ptr<node>> nodes_;
    node* top_ = nullptr;
    int32_t next_handle_ = 1;
    mutable std::vector<node*> order_;
    mutable bool order_valid_ = false;
    std::vector<int32_t> selection_;

    bool japanese_ = false;
    int32_t host_version_ = 40000;
    int32_t length_unit_ = 0;
    mat4 input_to_world_ = vask::identity_matrix;
    bool wireframe_suppressed_ = false;
    std::optional<pose_tracks> animation_;

    struct queued_answer {
        dialog_answer answer;
        std::string origin;
    };
    std::deque<queued_answer> dialog_answers_;
    std::optional<std::string> refusal_;
    std::deque<bool> replies_;
    prompt_hooks prompts_;
    std::vector<std::string> messages_;
    std::vector<box_record> boxes_;
    std::deque<dialog_record> dialogs_;
    std::vector<draw_call> drawing_;
    std::vector<std::string> log_;
    std::vector<std::string> warnings_;
    int depth_[6] = {0, 0, 0, 0, 0, 0};
    std::vector<std::unique_ptr<pending_part>> pending_;
    node* edit_pending_ = nullptr;
    node* copied_root_ = nullptr;
    std::function<void(const std::string&)> output_;
    int open_dialogs_ = 0;
    bool trace_ = false;

    long fault_at_ = 0;
    long operations_ = 0;

    void* to_sjis_ = nullptr;    // iconv descriptors, opened on first use
    void* from_sjis_ = nullptr;
};

}  // namespace vhost
