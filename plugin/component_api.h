#pragma once
// The host's plug-in interface classes, as the host sees the components.
// Both sides compile this header; the order of the virtual operations is part
// of the interface. Operations a component does not override keep these
// defaults: queries answer false or 0, notifications do nothing, and the
// remaining operations raise unsupported_operation.

#include <cstdint>
#include <exception>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

struct interface_id {
    uint8_t bytes[16];
};

// 50E47D60/63/67-8922-11D1-9A00-00C04FCC9C26 in memory order.
inline constexpr interface_id creator_iid{
    {0x60, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};
inline constexpr interface_id modifier_iid{
    {0x63, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};
inline constexpr interface_id attribute_iid{
    {0x67, 0x7D, 0xE4, 0x50, 0x22, 0x89, 0xD1, 0x11, 0x9A, 0x00, 0x00, 0xC0, 0x4F, 0xCC, 0x9C, 0x26}};

inline constexpr int32_t e_nointerface = static_cast<int32_t>(0x80004002u);

// Raised by the default body of an operation the component does not provide.
struct unsupported_operation : std::exception {
    const char* what() const noexcept override { return "unsupported operation"; }
};

class IUnknown {
public:
    virtual int32_t QueryInterface(const void* iid, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

class unknown_interface : public IUnknown {
public:
    int32_t QueryInterface(const void*, void**) override { return e_nointerface; }
    int32_t AddRef() override { return ++reference_count; }
    int32_t Release() override {
        if (--reference_count == 0) {
            delete this;
            return 0;
        }
        return reference_count;
    }
    virtual ~unknown_interface() = default;
    virtual bool is_unknown() { return true; }
    int32_t references() const { return reference_count; }

protected:
    int32_t reference_count = 0;
};

class plugin_interface : public unknown_interface {
public:
    virtual int32_t component_id() = 0;
    // Scene notifications, in the host's order.
    virtual void shapes_moved(host_interface*, int32_t /*count*/, shape_interface** /*shapes*/) {}
    virtual void current_joint_value_changed(host_interface*, int32_t, shape_interface**) {}
    virtual void active_shape_notice(host_interface*) {}
    virtual void shapes_moved_2(host_interface*, int32_t, shape_interface**) {}
    virtual void shapes_copied(host_interface*, int32_t, shape_interface**) {}
};

class creator_interface : public plugin_interface {
public:
    virtual bool accepts_point() { return false; }
    virtual bool set_point(vec3, float) { throw unsupported_operation(); }
    virtual bool accepts_two_points() { return false; }
    virtual bool set_two_points(vec3, vec3, int32_t) { throw unsupported_operation(); }
    virtual bool accepts_matrix_input() { return false; }
    virtual bool set_matrix_input(const mat4&, vec3, int32_t) { throw unsupported_operation(); }
    virtual bool create(host_interface*) { throw unsupported_operation(); }
};

class modifier_interface : public plugin_interface {
public:
    virtual bool invoke(host_interface*) { throw unsupported_operation(); }
};

class attribute_interface : public plugin_interface {
public:
    virtual void has_action(bool* out) { *out = false; }
    virtual bool invoke(shape_interface*) { throw unsupported_operation(); }
    virtual void make_wireframe(shape_interface*, void* /*context*/) {}
};

}  // namespace vask

// The seven exports (C linkage; see plugin/exports.cpp).
extern "C" {
typedef void (*vask_create_interface_fn)(const void* iid, int32_t index, void** out, void* r1, void* r2);
typedef int32_t (*vask_has_interface_fn)(const void* iid, void* reserved);
typedef int32_t (*vask_get_id_fn)(const void* iid, int32_t index, void* reserved);
typedef const char* (*vask_get_name_fn)(const void* iid, int32_t index, void* host, void* reserved);
typedef int32_t (*vask_get_interface_version_fn)(void* reserved);
typedef bool (*vask_is_resident_fn)(void* r1, void* r2, void* r3);
typedef bool (*vask_is_debug_fn)(void* reserved);
}
