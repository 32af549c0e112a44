// placeholder until the entry points land
#include <cstdint>
extern "C" {
__attribute__((visibility("default"))) void create_interface(const void*, int32_t, void**, void*, void*) {}
__attribute__((visibility("default"))) int32_t has_interface(const void*, void*) { return 0; }
__attribute__((visibility("default"))) int32_t get_id(const void*, int32_t, void*) { return 0; }
__attribute__((visibility("default"))) const char* get_name(const void*, int32_t, void*, void*) { return nullptr; }
__attribute__((visibility("default"))) int32_t get_interface_version(void*) { return 25; }
__attribute__((visibility("default"))) bool is_resident(void*, void*, void*) { return true; }
__attribute__((visibility("default"))) bool is_debug(void*) { return false; }
}
