#pragma once
// Process-wide state shared by every entry point of the plug-in, the system's
// one exception type, and small helpers for host objects that must be released.

#include <cstdarg>
#include <exception>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "plugin/host_api.h"

namespace vask {

// The system's own failures. Handlers catch every exception, not only this one.
class error : public std::exception {
public:
    const char* what() const noexcept override { return "error"; }
};

extern host_interface* current_host;
extern shape_interface* current_vask_part;
extern bool busy_shapes_moved;
extern bool busy_joint_changed;
extern bool busy_shapes_moved_2;
extern bool busy_live_morph;

inline bool any_busy() {
    return busy_shapes_moved || busy_joint_changed || busy_shapes_moved_2 || busy_live_morph;
}

// Notices the plug-in gives once for a shape rather than at every pass or
// redraw. What is remembered is only which shapes (by handle) were told about,
// in the scene whose top shape was seen last: a scene with another top shape
// (one loaded anew) starts with nothing remembered.
enum class once_notice { unusable_matrix, ver2_not_updated };
bool notice_given(once_notice kind, shape_interface* shape);
// Remembers the notice and answers true when it had not been given yet: the
// caller then gives it. Nothing is shown here.
bool first_notice(once_notice kind, shape_interface* shape);
// The shape is fine again: a later fault is told anew.
void forget_notice(once_notice kind, shape_interface* shape);
// Forgets everything (a host that shows a new scene in the same top shape).
void forget_all_notices();

// printf-style formatting into a string of whatever length it needs.
std::string format_text(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format_text_v(const char* fmt, va_list args);

// Prints one line through the host, if there is one.
void print_line(host_interface* host, const std::string& text);

// Owns a stream or dialog obtained from the host and releases it on every path.
template <class T>
class host_ref {
public:
    host_ref() = default;
    explicit host_ref(T* p) : p_(p) {}
    host_ref(const host_ref&) = delete;
    host_ref& operator=(const host_ref&) = delete;
    host_ref(host_ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    host_ref& operator=(host_ref&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~host_ref() { reset(); }
    void reset(T* p = nullptr) {
        if (p_) p_->release();
        p_ = p;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

using stream_ref = host_ref<stream_interface>;
using dialog_ref = host_ref<dialog_interface>;

inline stream_ref open_stream(shape_interface* shape, int32_t id) {
    return stream_ref(shape->attribute_stream(id));
}
inline stream_ref new_stream(shape_interface* shape, int32_t id, int32_t owner) {
    return stream_ref(shape->create_attribute_stream(id, owner));
}
inline bool has_stream(shape_interface* shape, int32_t id) {
    return static_cast<bool>(open_stream(shape, id));
}

// The bytes of stream `id` as stored; *found false (and nothing) when absent.
std::vector<int8_t> stream_bytes(shape_interface* shape, int32_t id, bool* found);
// Puts a record back as it was: its bytes, or no stream when it had none.
void restore_stream(shape_interface* shape, int32_t id, int32_t owner, bool existed,
                    const std::vector<int8_t>& bytes) noexcept;

// Rewrites record `id` whole with write(stream). A record is replaced by
// creating a new stream and writing every field, so a host failure part-way
// would leave it cut short and the deformer, part or link it held lost; the
// old bytes are kept aside and put back before the failure goes on to the
// caller. Answers false when the host gives no stream.
template <class Write>
bool rewrite_record(shape_interface* shape, int32_t id, int32_t owner, Write&& write) {
    bool existed = false;
    const std::vector<int8_t> old = stream_bytes(shape, id, &existed);
    try {
        stream_ref s = new_stream(shape, id, owner);
        if (!s) return false;
        write(s.get());
        return true;
    } catch (...) {
        restore_stream(shape, id, owner, existed, old);
        throw;
    }
}

}  // namespace vask
