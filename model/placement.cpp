/*
 * Finds the [VASK] part above a shape and expresses part and tendon placements in that part's
 * frame. It does so by multiplying the shape's own transformation, its local_to_world and the
 * [VASK] part's inside world_to_local, in that order.
 */
#include "model/placement.h"

#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "ui/texts.h"

namespace vask {

host_interface* host_of(shape_interface* shape) {
    // A host call that throws is treated the same as a null host.
    try {
        if (shape)
            if (host_interface* h = shape->host()) return h;
    } catch (...) {
    }
    return current_host;
}

shape_interface* find_VASK_part(shape_interface* shape, bool quiet) {
    try {
        if (!shape) return nullptr;
        // A part starts the search at itself; any other shape starts at its parent.
        shape_interface* part = shape->shape_type() == shape_part ? shape : shape->parent();
        while (part) {
            if (has_stream(part, ids::part_record)) return part;
            part = part->parent();
        }
        if (!quiet) {
            host_interface* box = current_host ? current_host : host_of(shape);
            if (box) box->message_box(tr(host_of(shape), txt::couldnt_find_vask), 0);
        }
        return nullptr;
    } catch (...) {
        // Any failure, in the walk or in the message box and whether quiet is set or not, is
        // printed and answered with null.
        print_line(current_host, "Error occurred in find_VASK_part.");
        return nullptr;
    }
}

mat4 placement_in_vask(shape_interface* part, shape_interface* vask_part) {
    part_interface* view = part->as_part();
    // Parts that offer a part view use its transformation; other shapes use their shape
    // transformation.
    const mat4 own = view ? view->transformation() : part->shape_transformation();
    return mat4_mul(mat4_mul(own, part->local_to_world()), vask_part->inside_world_to_local());
}

void tendon_matrices(shape_interface* vask_part, shape_interface* tendon1,
                     shape_interface* tendon2, mat4 out[2]) {
    if (!vask_part) vask_part = find_VASK_part(tendon2, true);
    if (!vask_part) throw error();
    const mat4 w = vask_part->inside_world_to_local();
    out[0] = mat4_mul(mat4_mul(tendon1->shape_transformation(), tendon1->local_to_world()), w);
    out[1] = mat4_mul(mat4_mul(tendon2->shape_transformation(), tendon2->local_to_world()), w);
}

bool tendon_currents(host_interface* host, shape_interface* vask_part, int32_t key1,
                     int32_t key2, mat4 out[2]) {
    shape_interface* s1 = find_shape_by_key(host, ids::tendon_record, key1);
    shape_interface* s2 = find_shape_by_key(host, ids::tendon_record, key2);
    // Both lookups happen before anything is written, so out stays untouched when either tendon is
    // missing.
    if (!s1 || !s2) return false;
    tendon_matrices(vask_part, s1, s2, out);
    return true;
}

}  // namespace vask
