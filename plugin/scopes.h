#pragma once
// Scopes for the two things an entry point must undo on every path out, also
// when a host call throws: a busy flag it raised, and the host's scene-update
// bracket it opened. Their destructors never throw.

#include "plugin/host_api.h"

namespace vask {

// Raises a busy flag (plugin/shared_state.h) for the life of the scope.
class busy_scope {
public:
    explicit busy_scope(bool& flag) noexcept : flag_(flag) { flag_ = true; }
    ~busy_scope() { flag_ = false; }
    busy_scope(const busy_scope&) = delete;
    busy_scope& operator=(const busy_scope&) = delete;

private:
    bool& flag_;
};

// The host's scene-update bracket, opened by the constructor and closed by
// the destructor. A close that fails is dropped there: the owner reports the
// failure that brought it out, and a destructor must not throw.
class scene_update_scope {
public:
    explicit scene_update_scope(host_interface* host) : host_(host) { host_->begin_scene_update(); }
    ~scene_update_scope() {
        try {
            host_->end_scene_update();
        } catch (...) {
        }
    }
    scene_update_scope(const scene_update_scope&) = delete;
    scene_update_scope& operator=(const scene_update_scope&) = delete;

private:
    host_interface* host_;
};

}  // namespace vask
