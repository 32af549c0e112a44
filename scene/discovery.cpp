#include "scene/discovery.h"

#include <algorithm>
#include <cmath>

#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "plugin/shape_walk.h"
#include "ui/texts.h"

namespace vask {

namespace {

host_interface* host_of(shape_interface* shape) {
    try {
        if (shape)
            if (host_interface* h = shape->host()) return h;
    } catch (...) {
    }
    return current_host;
}

// Extent of a sphere: the centre plus, per axis, the largest reach of the rows.
void add_sphere_box(const mat4& basis) {
    const vec3 c = basis.row(3);
    vec3 e;
    float* ext[3] = {&e.x, &e.y, &e.z};
    for (int col = 0; col < 3; ++col)
        *ext[col] = std::max({std::fabs(basis.at(0, col)), std::fabs(basis.at(1, col)),
                              std::fabs(basis.at(2, col))});
    changed_region.add(vec3_sub(c, e), vec3_add(c, e));
}

// Extent of a segment from o to o + d, component by component.
void add_segment_box(vec3 o, vec3 d) {
    const vec3 end = vec3_add(o, d);
    changed_region.add({std::min(o.x, end.x), std::min(o.y, end.y), std::min(o.z, end.z)},
                       {std::max(o.x, end.x), std::max(o.y, end.y), std::max(o.z, end.z)});
}

// Spheres and lines: the stored current matrix follows the part; the region
// grows by the kind's extent taken from the record as read.
template <class AddExtent>
void reset_vask(shape_interface* part, stream_interface* stream, AddExtent add_extent) {
    Vask_basic_class record;
    if (!record.read_from(stream)) return;
    const mat4 now = placement_in_vask(part, current_vask_part);
    if (now == record.current_matrix) return;
    add_extent(record.basis_matrix);
    record.write_with_current(part, now);
}

void reset_sphere(shape_interface* part, stream_interface* stream) {
    reset_vask(part, stream, add_sphere_box);
}

void reset_line(shape_interface* part, stream_interface* stream) {
    reset_vask(part, stream, [](const mat4& b) { add_segment_box(b.row(3), b.row(2)); });
}

void reset_muscle(shape_interface* part, stream_interface* stream) {
    Muscle_basic_class record;
    if (!record.read_from(stream)) return;
    mat4 t[2];
    if (!tendon_currents(record.tendon1_key, record.tendon2_key, t)) return;
    if (t[0] == record.tendon1_current && t[1] == record.tendon2_current) return;
    add_segment_box(record.muscle_basis.row(3), record.muscle_basis.row(2));
    record.write_with_tendons(part, t);
}

// One level of the walk; throws to the caller, which prints once.
bool reset_level(shape_interface* shape) {
    if (shape->shape_type() != shape_part) return true;
    part_interface* view = shape->as_part();
    if (view && view->part_kind() == part_deformer) {
        stream_ref record = open_stream(shape, ids::deformer_record);
        if (!record) return true;
        switch (kind_of(read_deformer_flags(record.get()))) {
            case deformer_kind::muscle: reset_muscle(shape, record.get()); break;
            case deformer_kind::sphere: reset_sphere(shape, record.get()); break;
            case deformer_kind::line: reset_line(shape, record.get()); break;
            case deformer_kind::none: break;
        }
        return true;
    }
    for (shape_interface* son = shape->first_son(); son; son = next_son(son))
        if (!reset_all_vasks(son)) return false;
    return true;
}

void refresh_level(shape_interface* shape) {
    if (shape->shape_type() != shape_part) return;
    part_interface* view = shape->as_part();
    if (!view) return;
    const int32_t kind = view->part_kind();
    if (kind == part_deformer) return;
    if ((kind == part_custom_joint || kind == part_slider) && has_stream(shape, ids::own_key)) {
        if (shape_interface* reference = shape->first_son()) reference->prepare_shape();
        return;
    }
    for_each_son(shape, refresh_level);
}

}  // namespace

shape_interface* find_VASK_part(shape_interface* shape, bool quiet) {
    try {
        if (!shape) return nullptr;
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
        print_line(current_host, "Error occurred in find_VASK_part.");
        return nullptr;
    }
}

mat4 placement_in_vask(shape_interface* part, shape_interface* vask_part) {
    part_interface* view = part->as_part();
    const mat4 own = view ? view->transformation() : part->shape_transformation();
    return mat4_mul(mat4_mul(own, part->local_to_world()), vask_part->inside_world_to_local());
}

bool reset_all_vasks(shape_interface* shape) {
    try {
        return reset_level(shape);
    } catch (...) {
        print_line(host_of(shape), "Error occurred in reset_all_vasks.");
        return false;
    }
}

bool tendon_currents(int32_t key1, int32_t key2, mat4 out[2]) {
    shape_interface* s1 = find_shape_by_key(current_host, ids::tendon_record, key1);
    shape_interface* s2 = find_shape_by_key(current_host, ids::tendon_record, key2);
    if (!s1 || !s2) return false;
    tendon_matrices(s1, s2, out);
    return true;
}

void tendon_matrices(shape_interface* tendon1, shape_interface* tendon2, mat4 out[2]) {
    if (!current_vask_part) current_vask_part = find_VASK_part(tendon2, true);
    if (!current_vask_part) throw error();
    const mat4 w = current_vask_part->inside_world_to_local();
    out[0] = mat4_mul(mat4_mul(tendon1->shape_transformation(), tendon1->local_to_world()), w);
    out[1] = mat4_mul(mat4_mul(tendon2->shape_transformation(), tendon2->local_to_world()), w);
}

void refresh_targets(shape_interface* shape) {
    try {
        if (shape) refresh_level(shape);
    } catch (...) {
        // A refresh that cannot finish leaves the scene as it is; nothing to report.
    }
}

}  // namespace vask
