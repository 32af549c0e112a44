/*
 * Holds the plug-in's process-wide globals and the memory behind the once-only notices: a set of
 * (kind, shape handle) pairs tied to the scene root seen last, emptied when another root appears.
 * It also formats printf-style text in two vsnprintf passes. It copies a record's bytes out and
 * puts them back, which rewrite_record uses to undo a write that failed part-way.
 */
#include "plugin/shared_state.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace vask {

host_interface* current_host = nullptr;
shape_interface* current_vask_part = nullptr;
bool busy_shapes_moved = false;
bool busy_joint_changed = false;
bool busy_shapes_moved_2 = false;
bool busy_live_morph = false;

namespace {

struct notice_memory {
    const void* scene = nullptr;  // the top shape of the scene the notices belong to
    std::set<std::pair<once_notice, int32_t>> given;
};

notice_memory& notices() {
    static notice_memory memory;
    return memory;
}

// Compares the host's present root with the one recorded; a different root clears the set first,
// so handles from an earlier scene never match.
std::set<std::pair<once_notice, int32_t>>& notices_of_scene(shape_interface* shape) {
    notice_memory& m = notices();
    const void* scene = shape->host()->scene_root();
    if (scene != m.scene) {
        m.given.clear();
        m.scene = scene;
    }
    return m.given;
}

}  // namespace

bool notice_given(once_notice kind, shape_interface* shape) {
    // An empty set answers false without asking the host for its root.
    if (notices().given.empty()) return false;
    return notices_of_scene(shape).count({kind, shape->shape_handle()}) != 0;
}

bool first_notice(once_notice kind, shape_interface* shape) {
    // insert's second is true only for a pair not yet present, so two calls for the same kind and
    // shape answer true, then false.
    return notices_of_scene(shape).insert({kind, shape->shape_handle()}).second;
}

void forget_notice(once_notice kind, shape_interface* shape) {
    if (notices().given.empty()) return;  // the common case, at every pass
    notices_of_scene(shape).erase({kind, shape->shape_handle()});
}

void forget_all_notices() {
    notices().given.clear();
    notices().scene = nullptr;
}

std::string format_text_v(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy, since a va_list can be walked only once; a negative answer (a format
    // fault) or zero gives an empty string.
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    // One byte more for the terminator vsnprintf writes; the string keeps only the n characters.
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string format_text(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = format_text_v(fmt, args);
    va_end(args);
    return s;
}

void print_line(host_interface* host, const std::string& text) {
    if (host) host->print_message(text.c_str());
}

std::vector<int8_t> stream_bytes(shape_interface* shape, int32_t id, bool* found) {
    std::vector<int8_t> bytes;
    stream_ref s = open_stream(shape, id);
    *found = static_cast<bool>(s);
    if (!s) return bytes;
    // Read one byte at a time from position 0; a negative size gives an empty vector.
    const int32_t size = s->stream_size();
    s->stream_seek(0);
    bytes.reserve(static_cast<size_t>(size > 0 ? size : 0));
    for (int32_t i = 0; i < size; ++i) bytes.push_back(s->stream_read_char());
    return bytes;
}

void restore_stream(shape_interface* shape, int32_t id, int32_t owner, bool existed,
                    const std::vector<int8_t>& bytes) noexcept {
    try {
        // A record that was absent is deleted again; one that existed is created anew, which
        // empties it, and refilled byte for byte.
        if (!existed) {
            shape->delete_attribute_stream(id);
            return;
        }
        stream_ref s = new_stream(shape, id, owner);
        if (s)
            for (int8_t b : bytes) s->stream_write_char(b);
    } catch (...) {
        // The host failed again; nothing more can be done from here.
    }
}

}  // namespace vask
