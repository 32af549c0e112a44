#pragma once
// The eight components the library offers: four creators, one modifier and
// three attributes. Each is reference counted (unknown_interface) and owned by
// the host from create_interface on; the last Release deletes it.

#include <cstdint>

#include "engine/geometry.h"
#include "plugin/component_api.h"
#include "plugin/host_api.h"

namespace vask {

namespace component_ids {
inline constexpr int32_t creator_sphere = 0x400000f0;
inline constexpr int32_t creator_line = 0x400000f1;
inline constexpr int32_t creator_tendon = 0x400000f7;
inline constexpr int32_t creator_muscle = 0x400000f6;
inline constexpr int32_t modifier = 0x400000f4;
inline constexpr int32_t attribute_deformer = 0x400000f3;
inline constexpr int32_t attribute_tendon = 0x400000f5;
inline constexpr int32_t attribute_ver2 = 0x40000002;
}  // namespace component_ids

// Sphere tool: a centre and a radius.
class creator_0_component : public creator_interface {
public:
    int32_t component_id() override { return component_ids::creator_sphere; }
    bool accepts_point() override { return true; }
    bool set_point(vec3 p, float s) override;
    bool create(host_interface* host) override;

    vec3 point{};
    float size = 0.0f;
};

// Line and tendon tools share their input: two points and the view they were
// drawn in. R4 hosts hand over the two points, R5 hosts a matrix and a point.
class two_point_creator : public creator_interface {
public:
    bool accepts_two_points() override;
    bool set_two_points(vec3 s, vec3 e, int32_t o) override;
    bool accepts_matrix_input() override;
    bool set_matrix_input(const mat4& m, vec3 p, int32_t o) override;
    bool create(host_interface* host) override;

    vec3 start{};
    vec3 end{};
    int32_t orientation = 0;

protected:
    virtual bool run(host_interface* host) = 0;
};

class creator_1_component : public two_point_creator {
public:
    int32_t component_id() override { return component_ids::creator_line; }

protected:
    bool run(host_interface* host) override;
};

class creator_2_component : public two_point_creator {
public:
    int32_t component_id() override { return component_ids::creator_tendon; }

protected:
    bool run(host_interface* host) override;
};

// Muscle tool: works on the selection.
class creator_3_component : public creator_interface {
public:
    int32_t component_id() override { return component_ids::creator_muscle; }
    bool create(host_interface* host) override;
};

class modifier_0_component : public modifier_interface {
public:
    int32_t component_id() override { return component_ids::modifier; }
    bool invoke(host_interface* host) override;
};

// Deformer records: command, moves and joint changes, copies, wireframes.
class attribute_0_component : public attribute_interface {
public:
    int32_t component_id() override { return component_ids::attribute_deformer; }
    void shapes_moved(host_interface* host, int32_t count, shape_interface** shapes) override;
    void current_joint_value_changed(host_interface* host, int32_t count,
                                     shape_interface** shapes) override;
    void active_shape_notice(host_interface* host) override;
    void shapes_moved_2(host_interface* host, int32_t count, shape_interface** shapes) override;
    void shapes_copied(host_interface* host, int32_t count, shape_interface** shapes) override;
    void has_action(bool* out) override { *out = true; }
    bool invoke(shape_interface* shape) override;
    void make_wireframe(shape_interface* shape, void* context) override;
};

// Tendon records: copies and wireframes.
class attribute_1_component : public attribute_interface {
public:
    int32_t component_id() override { return component_ids::attribute_tendon; }
    void shapes_copied(host_interface* host, int32_t count, shape_interface** shapes) override;
    bool invoke(shape_interface*) override { return false; }
    void make_wireframe(shape_interface* shape, void* context) override;
};

// Data of the previous major version: updated when its wireframe is asked for.
class attribute_2_component : public attribute_interface {
public:
    int32_t component_id() override { return component_ids::attribute_ver2; }
    bool invoke(shape_interface*) override { return false; }
    void make_wireframe(shape_interface* shape, void* context) override;
};

// What the exports answer. iid points to 16 identifier bytes.
int32_t component_count(const void* iid);
int32_t component_identifier(const void* iid, int32_t index);
const char* component_name(const void* iid, int32_t index, host_interface* host);
// The new component with one reference, as the host's interface class of its
// kind (what create_interface stores); throws error when nothing matches.
// counted, when given, receives the same component as its counting base.
void* make_component(const void* iid, int32_t index, unknown_interface** counted = nullptr);

// The creators' guard: true when the host is recent enough for this build,
// else the version message box and false.
bool check_host_version(host_interface* host);

}  // namespace vask
