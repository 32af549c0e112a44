#include "scene/discovery.h"

#include <algorithm>
#include <cmath>

#include "model/part_records.h"
#include "model/placement.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "plugin/shape_walk.h"

namespace vask {

namespace {

// One reset walk: the [VASK] part whose frame the records are kept in and
// the region that grows around every deformer that moved.
struct reset_walk {
    host_interface* host;
    shape_interface* vask_part;
    region_box& region;

    // Extent of a sphere: the centre plus, per axis, the largest reach of the rows.
    void add_sphere_box(const mat4& basis) {
        const vec3 c = basis.row(3);
        vec3 e;
        float* ext[3] = {&e.x, &e.y, &e.z};
        for (int col = 0; col < 3; ++col)
            *ext[col] = std::max({std::fabs(basis.at(0, col)), std::fabs(basis.at(1, col)),
                                  std::fabs(basis.at(2, col))});
        region.add(vec3_sub(c, e), vec3_add(c, e));
    }

    // Extent of a segment from o to o + d, component by component.
    void add_segment_box(vec3 o, vec3 d) {
        const vec3 end = vec3_add(o, d);
        region.add({std::min(o.x, end.x), std::min(o.y, end.y), std::min(o.z, end.z)},
                   {std::max(o.x, end.x), std::max(o.y, end.y), std::max(o.z, end.z)});
    }

    // Spheres and lines: the stored current matrix follows the part; the
    // region grows by the kind's extent taken from the record as read.
    void reset_sphere_or_line(shape_interface* part, stream_interface* stream, bool sphere) {
        Vask_basic_class record;
        if (!record.read_from(stream)) return;
        const mat4 now = placement_in_vask(part, vask_part);
        if (now == record.current_matrix) return;
        if (sphere)
            add_sphere_box(record.basis_matrix);
        else
            add_segment_box(record.basis_matrix.row(3), record.basis_matrix.row(2));
        record.write_with_current(part, now);
    }

    void reset_muscle(shape_interface* part, stream_interface* stream) {
        Muscle_basic_class record;
        if (!record.read_from(stream)) return;
        mat4 t[2];
        if (!tendon_currents(host, vask_part, record.tendon1_key, record.tendon2_key, t)) return;
        if (t[0] == record.tendon1_current && t[1] == record.tendon2_current) return;
        add_segment_box(record.muscle_basis.row(3), record.muscle_basis.row(2));
        record.write_with_tendons(part, t);
    }

    // One level of the walk; throws to the caller, which prints once.
    void level(shape_interface* shape) {
        if (shape->shape_type() != shape_part) return;
        part_interface* view = shape->as_part();
        if (view && view->part_kind() == part_deformer) {
            stream_ref record = open_stream(shape, ids::deformer_record);
            if (!record) return;
            switch (kind_of(read_deformer_flags(record.get()))) {
                case deformer_kind::muscle: reset_muscle(shape, record.get()); break;
                case deformer_kind::sphere: reset_sphere_or_line(shape, record.get(), true); break;
                case deformer_kind::line: reset_sphere_or_line(shape, record.get(), false); break;
                case deformer_kind::none: break;
            }
            return;
        }
        for_each_son(shape, [&](shape_interface* son) { level(son); });
    }
};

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

bool reset_all_vasks(shape_interface* shape, shape_interface* vask_part, region_box& region) {
    try {
        reset_walk{host_of(shape), vask_part, region}.level(shape);
        return true;
    } catch (...) {
        print_line(host_of(shape), "Error occurred in reset_all_vasks.");
        return false;
    }
}

void refresh_targets(shape_interface* shape) {
    try {
        if (shape) refresh_level(shape);
    } catch (...) {
        // A refresh that cannot finish leaves the scene as it is; nothing to report.
    }
}

}  // namespace vask
