// The seven functions the host finds by name. Everything else in the library
// is hidden (plugin/exports.map).
#include <cstdint>

#include "plugin/components.h"

#define VASK_EXPORT extern "C" __attribute__((visibility("default")))

// The one export that answers a failure with an exception: the host expects
// `error` when the identifier and index match no component.
VASK_EXPORT void create_interface(const void* iid, int32_t index, void** out, void*, void*) {
    vask::unknown_interface* counted = nullptr;
    void* component = vask::make_component(iid, index, &counted);
    if (out)
        *out = component;
    else
        counted->Release();  // nowhere to hand it over: nothing may leak
}

VASK_EXPORT int32_t has_interface(const void* iid, void*) {
    try {
        return vask::component_count(iid);
    } catch (...) {
        return 0;
    }
}

VASK_EXPORT int32_t get_id(const void* iid, int32_t index, void*) {
    try {
        return vask::component_identifier(iid, index);
    } catch (...) {
        return 0;
    }
}

VASK_EXPORT const char* get_name(const void* iid, int32_t index, void* host, void*) {
    try {
        return vask::component_name(iid, index, static_cast<vask::host_interface*>(host));
    } catch (...) {
        return nullptr;
    }
}

VASK_EXPORT int32_t get_interface_version(void*) { return 25; }

VASK_EXPORT bool is_resident(void*, void*, void*) { return true; }

VASK_EXPORT bool is_debug(void*) { return false; }
