#pragma once
// Small walks over the host's shape tree, shared by every layer that visits
// sons or asks what kind of part a shape is.

#include <cstdint>

#include "plugin/host_api.h"

namespace vask {

// The son after `son`, or null when it was the last one.
inline shape_interface* next_son(shape_interface* son) {
    return son->end_of_sons() ? nullptr : son->next_brother();
}

// The part kind of a shape that is a part; -1 for any other shape.
inline int32_t part_kind_of(shape_interface* shape) {
    if (shape->shape_type() != shape_part) return -1;
    part_interface* p = shape->as_part();
    return p ? p->part_kind() : -1;
}

// Calls visit(son) for every son of shape, in host order.
template <class Visit>
void for_each_son(shape_interface* shape, Visit&& visit) {
    for (shape_interface* son = shape->first_son(); son; son = next_son(son)) visit(son);
}

}  // namespace vask
