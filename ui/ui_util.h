#pragma once
// Small helpers shared by the dialog code.
#include <algorithm>
#include <string>
#include <utility>

#include "plugin/host_api.h"

namespace vask::internal {

// Runs f when the scope ends, on every path; host calls made there must not
// escape a destructor.
template <class F>
class scope_exit {
public:
    explicit scope_exit(F f) : f_(std::move(f)) {}
    ~scope_exit() {
        try {
            f_();
        } catch (...) {
        }
    }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

private:
    F f_;
};

// A name as an entry of a "/"-separated choice list. A "/" inside the name
// would split it into two entries and shift every later one; it is shown as
// "|" instead. Only the shown text changes, never the name.
inline std::string choice_entry(std::string name) {
    std::replace(name.begin(), name.end(), '/', '|');
    return name;
}

// The son after `son`, or null when it was the last one.
inline shape_interface* next_son(shape_interface* son) {
    return son->end_of_sons() ? nullptr : son->next_brother();
}

inline int32_t part_kind_of(shape_interface* shape) {
    if (shape->shape_type() != shape_part) return -1;
    part_interface* p = shape->as_part();
    return p ? p->part_kind() : -1;
}

}  // namespace vask::internal

namespace vask::internal {

// Depth-first over the parts below `shape` (the shape itself first): f is
// called for every deformer part (part kind 1), whose sons are not visited.
// Shapes that are not parts are passed over.
template <class F>
void for_each_deformer(shape_interface* shape, F& f) {
    const int32_t kind = part_kind_of(shape);
    if (kind < 0) return;
    if (kind == part_deformer) {
        f(shape);
        return;
    }
    for (shape_interface* son = shape->first_son(); son; son = next_son(son))
        for_each_deformer(son, f);
}

}  // namespace vask::internal
