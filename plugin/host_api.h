#pragma once
// The host services the plug-in uses, as narrow abstract interfaces.
// The plug-in reaches the host only through these; our own host in host/
// implements them. Everything is called on the host's thread, one call at a time.
//
// Ownership: shapes, views and the host belong to the host. Streams and
// dialogs obtained from the host are handed back with release() (see
// stream_ref / dialog_ref in plugin/host_refs.h).
// A stream read past its end throws the host's own exception type (not
// vask::error); plug-in code that expects short records catches it with (...).

#include <cstdint>
#include <string>

#include "engine/geometry.h"

namespace vask {

class host_interface;
class shape_interface;

// Identifiers of attribute streams and of the components that own them.
namespace ids {
inline constexpr int32_t deformer_record = 0x400000f0;   // deformer record
inline constexpr int32_t part_record = 0x400000f1;       // [VASK] part record
inline constexpr int32_t own_key = 0x400000f2;           // own key of [VASK] parts and [TARGET]s
inline constexpr int32_t linked_part_key = 0x400000f3;   // [TARGET] -> [VASK] link
inline constexpr int32_t tendon_record = 0x400000f5;     // tendon key
inline constexpr int32_t group_key = 0x400000f6;         // "[Muscles] %d" -> [VASK] link
inline constexpr int32_t ver2_record = 0x40000002;       // previous major version
inline constexpr int32_t ver2_key = 0x40000003;
inline constexpr int32_t deformer_owner = 0x400000f3;    // attribute_0_component
inline constexpr int32_t tendon_owner = 0x400000f5;      // attribute_1_component
inline constexpr int32_t ver2_owner = 0x40000002;        // attribute_2_component
}  // namespace ids

enum shape_type_code : int32_t {
    shape_part = 2,
    shape_light = 3,
    shape_line = 4,
    shape_sphere = 5,
    shape_disk = 6,
    shape_polygon_mesh = 7,
};

enum part_kind_code : int32_t {
    part_plain = 0,
    part_deformer = 1,  // deformer, tendon or surface part
    part_slider = 3,
    part_custom_joint = 9,
    part_joint4 = 10,   // four-number joint, R5 hosts only
};

enum dialog_item_kind : int32_t {
    item_check_box = 1,
    item_choice_list = 2,
    item_number = 4,       // number with a unit text
    item_three_numbers = 5,
    item_group_begin = 9,
    item_group_end = 10,
};

class stream_interface {
public:
    virtual void release() = 0;
    virtual void stream_seek(int32_t position) = 0;
    virtual void stream_skip(int32_t count) = 0;
    virtual int32_t stream_size() = 0;
    virtual int32_t stream_read_int() = 0;
    virtual float stream_read_float() = 0;
    virtual int8_t stream_read_char() = 0;
    virtual void stream_write_int(int32_t value) = 0;
    virtual void stream_write_float(float value) = 0;
    virtual void stream_write_char(int8_t value) = 0;
    // Converts size bytes at key between program order and stream order.
    virtual void key_order(int32_t size, void* key) = 0;

protected:
    ~stream_interface() = default;
};

class dialog_interface {
public:
    virtual void release() = 0;
    // Appends an item and answers its index (numbered from 0, groups included).
    // unit may be null (no unit text).
    virtual int32_t append_item(int32_t kind, const char* label, const char* unit) = 0;
    virtual void set_title(const char* title) = 0;
    virtual bool ask() = 0;  // true: OK
    virtual bool get_bool(int32_t index) = 0;
    virtual void set_bool(int32_t index, bool value) = 0;
    virtual int32_t get_int(int32_t index) = 0;
    virtual void set_int(int32_t index, int32_t value) = 0;
    virtual float get_float(int32_t index) = 0;
    virtual void set_float(int32_t index, float value) = 0;
    virtual vec3 get_vec3(int32_t index) = 0;
    virtual void set_vec3(int32_t index, vec3 value) = 0;

protected:
    ~dialog_interface() = default;
};

// Control points of a line object, or of all line objects of a surface part
// (numbered across its sons in order). Points are in the frame the points live
// in (a line object's local frame; for a surface part, its inside frame).
// Handles are numbered 1..4, pair flags 1..2.
class control_points_interface {
public:
    virtual vec3 anchor_point(int32_t i) = 0;
    virtual void set_anchor_point(int32_t i, vec3 p) = 0;
    virtual vec3 handle_point(int32_t i, int32_t h) = 0;
    virtual void set_handle_point(int32_t i, int32_t h, vec3 p) = 0;
    virtual bool has_handle(int32_t i, int32_t h) = 0;
    virtual void clear_handle(int32_t i, int32_t h) = 0;
    virtual bool pair_flag(int32_t i, int32_t k) = 0;
    virtual void set_pair_flag(int32_t i, int32_t k, bool value) = 0;

protected:
    ~control_points_interface() = default;
};

class line_interface : public control_points_interface {
public:
    virtual vec3 center_point() = 0;
    virtual bool is_extruded() = 0;
    virtual vec3 extrusion() = 0;
    virtual void set_extrusion(vec3 e) = 0;
    virtual bool is_revolved() = 0;
    virtual mat4 revolution_axis() = 0;  // row 3 a point of the axis, row 2 its direction
    virtual void set_revolution_axis(const mat4& m) = 0;

protected:
    ~line_interface() = default;
};

class disk_interface {
public:
    virtual mat4 disk_matrix() = 0;
    virtual void set_disk_matrix(const mat4& m) = 0;
    virtual vec3 disk_center() = 0;
    virtual bool is_extruded() = 0;
    virtual vec3 extrusion() = 0;
    virtual void set_extrusion(vec3 e) = 0;
    virtual bool is_revolved() = 0;
    virtual mat4 revolution_axis() = 0;
    virtual void set_revolution_axis(const mat4& m) = 0;

protected:
    ~disk_interface() = default;
};

class sphere_interface {
public:
    virtual mat4 sphere_matrix() = 0;
    virtual void set_sphere_matrix(const mat4& m) = 0;

protected:
    ~sphere_interface() = default;
};

class light_interface {
public:
    virtual vec3 light_position() = 0;
    virtual void set_light_position(vec3 p) = 0;
    virtual vec3 light_direction() = 0;
    virtual void set_light_direction(vec3 d) = 0;

protected:
    ~light_interface() = default;
};

// Vertices of a polygon mesh, in the mesh's local frame.
class mesh_interface {
public:
    virtual vec3 vertex(int32_t i) = 0;
    virtual void set_vertex(int32_t i, vec3 p) = 0;
    // Block forms of the two above (same meaning, fewer calls per point).
    virtual void read_vertices(int32_t first, int32_t count, vec3* out) = 0;
    virtual void write_vertices(int32_t first, int32_t count, const vec3* in) = 0;
    // A number naming the mesh's present vertices: it changes whenever a
    // vertex or the vertex count changes, and no other mesh and no earlier
    // state of this one ever answers it. 0 when the host keeps no such number.
    // Lets what is worked out from the vertices be kept from pass to pass.
    virtual uint64_t geometry_stamp() = 0;

protected:
    ~mesh_interface() = default;
};

class joint_interface {
public:
    virtual float current_value() = 0;
    virtual void set_current_value(float v) = 0;
    virtual float default_value() = 0;
    virtual void set_default_value(float v) = 0;
    // Four-number joints (part kind 10, R5 hosts).
    virtual void current_value4(float out[4]) = 0;
    virtual void set_current_value4(const float v[4]) = 0;
    virtual void default_value4(float out[4]) = 0;
    virtual void set_default_value4(const float v[4]) = 0;

protected:
    ~joint_interface() = default;
};

class part_interface {
public:
    virtual int32_t part_kind() = 0;
    virtual int32_t son_count() = 0;
    virtual mat4 transformation() = 0;
    virtual void set_transformation(const mat4& m) = 0;
    virtual void reference_step() = 0;
    // Surface parts (kind 1 parts of line objects).
    virtual bool surface_state() = 0;
    virtual void toggle_surface_state() = 0;
    virtual control_points_interface* surface_points() = 0;

protected:
    ~part_interface() = default;
};

class shape_interface {
public:
    virtual host_interface* host() = 0;
    // Tree. Sons are walked with first_son / next_brother; end_of_sons answers
    // true for the last son. Absent shapes are null.
    virtual shape_interface* parent() = 0;
    virtual shape_interface* first_son() = 0;
    virtual shape_interface* next_brother() = 0;
    virtual bool end_of_sons() = 0;
    virtual shape_interface* sister() = 0;  // the brother just before
    virtual bool has_sister() = 0;

    virtual int32_t shape_type() = 0;
    virtual int32_t shape_handle() = 0;
    virtual int32_t sequence_number() = 0;
    // Names travel in the host's language encoding (Shift-JIS in Japanese).
    virtual std::string name() = 0;
    virtual void set_name(const char* name) = 0;

    virtual part_interface* as_part() = 0;   // null unless a part
    virtual joint_interface* joint_of() = 0;  // null unless a joint part

    virtual stream_interface* attribute_stream(int32_t id) = 0;  // null when absent
    virtual stream_interface* create_attribute_stream(int32_t id, int32_t owner) = 0;
    virtual void delete_attribute_stream(int32_t id) = 0;

    // Frames: local is the parent's inside frame; inside is a part's own inside.
    virtual mat4 local_to_world() = 0;
    virtual mat4 world_to_local() = 0;
    virtual mat4 inside_local_to_world() = 0;
    virtual mat4 inside_world_to_local() = 0;
    virtual mat4 shape_transformation() = 0;
    virtual void set_shape_matrix(const mat4& m) = 0;

    virtual int32_t point_count() = 0;
    virtual void prepare_shape() = 0;
    virtual void finish_shape() = 0;
    virtual bool edit_query() = 0;       // R4 hosts
    virtual void begin_shape_edit() = 0;  // R5 hosts and line objects
    virtual void end_shape_edit() = 0;

    virtual mesh_interface* polygon_mesh_view() = 0;  // null unless a polygon mesh
    virtual line_interface* line_view() = 0;
    virtual disk_interface* disk_view() = 0;
    virtual sphere_interface* sphere_view() = 0;
    virtual light_interface* light_view() = 0;

    // Drawing, in the coordinates of the shape's own transformation.
    virtual void draw_polyline(void* context, int32_t count, const vec3* points, int32_t closed) = 0;
    virtual void draw_sphere(void* context, const mat4& m) = 0;
    virtual void mark_shape() = 0;
    virtual void mark_part(int32_t level) = 0;

protected:
    ~shape_interface() = default;
};

class host_interface {
public:
    virtual bool is_japanese() = 0;
    virtual int32_t host_version() = 0;
    virtual int32_t length_unit() = 0;
    virtual bool wireframe_suppressed() = 0;
    virtual void print_message(const char* text) = 0;
    // ask 0: plain OK box, answers 1. ask 1: yes/no box, answers 1 for yes.
    virtual int32_t message_box(const char* text, int32_t ask) = 0;

    virtual shape_interface* scene_root() = 0;
    virtual shape_interface* active_shape() = 0;
    virtual void select_shape(int32_t handle) = 0;
    virtual shape_interface* shape_by_handle(int32_t handle) = 0;
    virtual shape_interface* shape_at_sequence(int32_t sequence) = 0;
    virtual int32_t selected_count() = 0;
    virtual shape_interface* selected_shape(int32_t i) = 0;
    virtual void get_selection(int32_t count, int32_t* handles) = 0;
    virtual void set_selection(int32_t count, const int32_t* handles) = 0;

    virtual shape_interface* find_shape_by_stream(int32_t id, int32_t size, const void* key) = 0;
    virtual void key_order(int32_t size, void* key) = 0;

    virtual void begin_scene_update() = 0;
    virtual void end_scene_update() = 0;
    virtual void begin_creation() = 0;
    virtual void end_creation() = 0;
    virtual void begin_part(const char* name) = 0;  // name may be null
    virtual void end_part() = 0;
    virtual void begin_deformer_part(const char* name) = 0;
    virtual void end_deformer_part() = 0;
    virtual void begin_target_part(const char* name) = 0;
    virtual void end_target_part() = 0;
    virtual void target_part_value_1(float v) = 0;
    virtual void target_part_value_2(float v) = 0;
    virtual void target_part_value_3(float v) = 0;

    // Placement steps on the active shape.
    virtual void edit_step_a(int32_t n) = 0;
    virtual void edit_step_b(int32_t n) = 0;
    virtual void arrange_step_first(int32_t n) = 0;
    virtual void arrange_step_next(int32_t n) = 0;
    virtual void copy_active_transformed(vec3 translation, vec3 scale, vec3 rotation, vec3 shear) = 0;
    virtual void close_step(int32_t n) = 0;
    virtual const char* name_char_set() = 0;

    // Creation input (tool points) to world coordinates.
    virtual mat4 input_to_world() = 0;

    // Copy notifications: whether a shape lies in, or is the top of, a fresh copy.
    virtual bool in_copied_branch(shape_interface* shape) = 0;
    virtual bool is_copied_root(shape_interface* shape) = 0;

    virtual dialog_interface* create_dialog() = 0;

protected:
    ~host_interface() = default;
};

}  // namespace vask
