#include "model/creation.h"

#include <cmath>
#include <string>
#include <vector>

#include "model/part_records.h"
#include "model/placement.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "plugin/shape_walk.h"
#include "ui/texts.h"

namespace vask {

namespace {

// Input that would put NaN or infinity into a stored matrix is refused before
// anything is created.
void require_finite(vec3 a, vec3 b = zero_vector, float r = 0.0f) {
    if (!vec3_finite(a) || !vec3_finite(b) || !std::isfinite(r)) throw error();
}

// Finite points can still be so far apart that a length overflows; such a
// placement is refused rather than stored.
void require_finite(const mat4& m) {
    if (!mat4_finite(m)) throw error();
}

// A deformer is measured through the inverse of its placement: a radius of 0,
// or a line or tendon drawn along the view's depth axis only (whose rows then
// have no length), has none, and would pull every point it reaches onto one
// plane. Such input is refused before anything is created.
void require_invertible(const mat4& m) {
    if (!mat4_invertible(m)) throw error();
}

void require_orientation(int32_t orientation) {
    if (orientation < view_x || orientation > view_z) throw error();
}

enum class made_kind { sphere, line, tendon };

// Sphere, line and tendon share one frame: a new deformer part at the active
// shape, moved into a [VASK] part (made when there is none), placed where it
// was drawn, then given its record.
void place_new_deformer(host_interface* host, made_kind kind, const mat4& drawn,
                        float max_range, float min_range) {
    require_invertible(drawn);
    host->begin_creation();
    const std::string name =
        kind == made_kind::sphere ? tr(host, txt::part_name_sphere)
        : kind == made_kind::line ? tr(host, txt::part_name_line)
                                  : std::string();
    host->begin_deformer_part(kind == made_kind::tendon ? nullptr : name.c_str());
    host->end_deformer_part();
    host->end_creation();

    shape_interface* part = host->active_shape();
    if (!part || !part->as_part()) throw error();
    shape_interface* vask = find_VASK_part(part, false);
    if (!vask) vask = new_vask_part(host);
    current_vask_part = vask;

    const mat4 own = mat4_mul(drawn, mat4_mul(host->input_to_world(), part->world_to_local()));
    require_finite(own);
    part->as_part()->set_transformation(own);

    if (kind == made_kind::tendon) {
        const int32_t key = part->shape_handle();
        write_key_record(part, ids::tendon_record, ids::tendon_owner, key);
        part->set_name(format_text(tr(host, txt::part_name_tendon), static_cast<int>(key)).c_str());
        return;
    }
    const mat4 placed = placement_in_vask(part, vask);
    require_invertible(placed);
    const Vask_basic_class record{
        .kind = kind == made_kind::sphere ? flags::kind_sphere : flags::kind_line,
        .active = false,
        .show_wireframe = true,
        .falloff = 4,
        .max_range = max_range,
        .min_range = min_range,
        .strength = 1.0f,
        .basis_matrix = placed,
        .scale_strength = false,
        .current_matrix = placed,
    };
    record.write_to(part);
}

template <class Body>
bool in_scene_update(host_interface* host, const char* failure, Body body) {
    try {
        current_host = host;
        host->begin_scene_update();
        try {
            body();
        } catch (...) {
            print_line(host, failure);
            host->end_scene_update();
            return false;
        }
        host->end_scene_update();
        return true;
    } catch (...) {
        print_line(host, failure);
        return false;
    }
}

shape_interface* last_son(shape_interface* part) {
    shape_interface* son = part->first_son();
    while (son && !son->end_of_sons()) son = son->next_brother();
    return son;
}

// The host puts a new part into the active shape when that is an empty part
// (of any kind but a deformer's), and beside it otherwise.
bool takes_new_parts_inside(shape_interface* shape) {
    if (shape->shape_type() != shape_part) return false;
    part_interface* part = shape->as_part();
    return part && part->part_kind() != part_deformer && !shape->first_son();
}

// The last son of `part` that a new part can be made beside, so that it
// becomes a son of `part` too; null when there is none.
shape_interface* last_son_to_follow(shape_interface* part) {
    shape_interface* found = nullptr;
    for (shape_interface* son = part->first_son(); son; son = next_son(son))
        if (!takes_new_parts_inside(son)) found = son;
    return found;
}

void make_muscle(host_interface* host, shape_interface* t1, shape_interface* t2) {
    shape_interface* group = muscle_group(host, true);
    if (!group) throw error();
    shape_interface* follow = last_son_to_follow(group);
    if (!follow) follow = last_son(group);
    host->select_shape((follow ? follow : group)->shape_handle());

    const int32_t keys[2] = {read_key_record(t1, ids::tendon_record),
                             read_key_record(t2, ids::tendon_record)};
    const std::string name = format_text(tr(host, txt::part_name_muscle),
                                         static_cast<int>(keys[0]), static_cast<int>(keys[1]));
    host->begin_creation();
    host->begin_deformer_part(name.c_str());
    host->end_deformer_part();
    host->end_creation();

    mat4 placements[2];
    tendon_matrices(current_vask_part, t1, t2, placements);
    shape_interface* muscle = host->active_shape();
    if (!muscle) throw error();
    Muscle_basic_class(keys, placements).write_to(muscle);
}

}  // namespace

mat4 sphere_placement(vec3 c, float r) {
    return mat4_from_rows({r, 0.0f, 0.0f}, {0.0f, r, 0.0f}, {0.0f, 0.0f, r}, c);
}

mat4 line_placement(vec3 p1, vec3 p2, int32_t orientation) {
    require_orientation(orientation);
    const vec3 d = vec3_sub(p2, p1);
    const float l = vec3_length(d);
    switch (orientation) {
        case view_x: return mat4_from_rows({l, 0, 0}, {0, d.z, -d.y}, {0, d.y, d.z}, p1);
        case view_y: return mat4_from_rows({d.z, 0, -d.x}, {0, l, 0}, {d.x, 0, d.z}, p1);
        default: return mat4_from_rows({0, 0, -l}, {-d.y, d.x, 0}, {d.x, d.y, 0}, p1);
    }
}

mat4 tendon_placement(vec3 p1, vec3 p2, int32_t orientation) {
    require_orientation(orientation);
    const vec3 d = vec3_sub(p2, p1);
    const float l = vec3_length(d);
    switch (orientation) {
        case view_x: return mat4_from_rows({0, d.y, d.z}, {0, d.z, -d.y}, {-l, 0, 0}, p1);
        case view_y: return mat4_from_rows({d.x, 0, d.z}, {0, l, 0}, {-d.z, 0, d.x}, p1);
        default: return mat4_from_rows({d.x, d.y, 0}, {-d.y, d.x, 0}, {0, 0, l}, p1);
    }
}

bool fix_sphere_vasks(host_interface* host, vec3 centre, float r) {
    return in_scene_update(host, "Error occurred in fix_sphere_vasks.", [&] {
        require_finite(centre, zero_vector, r);
        place_new_deformer(host, made_kind::sphere, sphere_placement(centre, r), 1.0f, -1.0f);
    });
}

bool fix_line_vasks(host_interface* host, vec3 p1, vec3 p2, int32_t orientation) {
    return in_scene_update(host, "Error occurred in fix_line_vasks.", [&] {
        require_finite(p1, p2);
        place_new_deformer(host, made_kind::line, line_placement(p1, p2, orientation), 0.0f,
                           0.0f);
    });
}

bool fix_tendon_vasks(host_interface* host, vec3 p1, vec3 p2, int32_t orientation) {
    return in_scene_update(host, "Error occurred in fix_tendon_vasks.", [&] {
        require_finite(p1, p2);
        place_new_deformer(host, made_kind::tendon, tendon_placement(p1, p2, orientation), 0.0f,
                           0.0f);
    });
}

bool fix_muscle_vasks(host_interface* host) {
    return in_scene_update(host, "Error occurred in fix_muscle_vasks.", [&] {
        // The selection changes as muscles are made: take it first.
        std::vector<shape_interface*> tendons;
        const int32_t count = host->selected_count();
        for (int32_t i = 0; i < count; ++i) {
            shape_interface* s = host->selected_shape(i);
            if (s && has_stream(s, ids::tendon_record)) tendons.push_back(s);
        }
        for (size_t i = 1; i < tendons.size(); ++i) {
            shape_interface* v1 = find_VASK_part(tendons[i - 1], true);
            shape_interface* v2 = find_VASK_part(tendons[i], true);
            if (!v1 || !v2 || v1->shape_handle() != v2->shape_handle()) continue;
            current_vask_part = v1;
            make_muscle(host, tendons[i - 1], tendons[i]);
        }
    });
}

shape_interface* new_vask_part(host_interface* host) {
    host->begin_creation();
    host->begin_part(nullptr);
    host->end_part();
    host->end_creation();
    shape_interface* part = host->active_shape();
    if (!part || !part->as_part()) throw error();
    const int32_t k = part->shape_handle();
    part->set_name(format_text("[VASK] %d", static_cast<int>(k)).c_str());
    write_part_record(part, part_record{});
    write_key_record(part, ids::own_key, 0, k);
    host->edit_step_a(1);
    host->edit_step_b(1);
    host->print_message(tr(host, txt::new_vask_created));
    host->print_message(tr(host, txt::new_vask_placed));
    host->print_message("");
    return part;
}

shape_interface* muscle_group(host_interface* host, bool create) {
    shape_interface* vask = current_vask_part;
    if (!vask) return nullptr;
    bool has_key = false;
    const int32_t key = read_key_record(vask, ids::own_key, &has_key);
    // Without its own key the part's group cannot be told from another's: a
    // group keyed 0 would be made for it.
    if (!has_key) {
        if (create) throw error();
        return nullptr;
    }
    for (shape_interface* son = vask->first_son(); son; son = next_son(son)) {
        bool has_group = false;
        const int32_t group = read_key_record(son, ids::group_key, &has_group);
        if (has_group && group == key) return son;
    }
    if (!create) return nullptr;
    // The group is a son of the [VASK] part itself: made beside its last son
    // unless that is an empty part, which would take the group in.
    shape_interface* follow = last_son_to_follow(vask);
    if (!follow && vask->first_son()) throw error();
    host->select_shape((follow ? follow : vask)->shape_handle());
    host->begin_creation();
    host->begin_part(format_text("[Muscles] %d", static_cast<int>(key)).c_str());
    host->end_part();
    host->end_creation();
    shape_interface* made = host->active_shape();
    if (!made) throw error();
    write_key_record(made, ids::group_key, 0, key);
    return made;
}

}  // namespace vask
