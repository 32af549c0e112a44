#pragma once
// A small scene for the tests of the pass and the model: a [VASK] part with
// deformer records written straight into their streams, and [TARGET]s holding
// a reference shape and its copy.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry.h"
#include "engine/kernel.h"
#include "host/host.h"
#include "model/deformers.h"
#include "model/part_records.h"
#include "model/records.h"
#include "pass/pass.h"
#include "plugin/shared_state.h"
#include "tests/engine/values.h"

namespace engine_test {

using vhost::node;

// Big-endian items of a stored stream, at byte offsets.
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
           (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
inline float be_float(const std::vector<uint8_t>& b, size_t at) { return std::bit_cast<float>(be32(b, at)); }
inline std::vector<uint8_t> be_bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(w >> s));
    return out;
}

class scene_fixture : public ::testing::Test {
protected:
    scene_fixture() {
        reset_globals();
        vask::current_host = &s;
        vask_part = add_vask("[VASK] 1");
        vask::current_vask_part = vask_part;
    }
    ~scene_fixture() override { reset_globals(); }

    static void reset_globals() {
        vask::current_host = nullptr;
        vask::current_vask_part = nullptr;
        vask::forget_all_notices();  // each test's scene is new, though it may sit where the last one did
    }

    node* add_vask(const std::string& name) {
        node* p = s.add_part(name);
        vask::part_record r;
        r.part_flags = vask::part_flags::part_active;
        vask::write_part_record(p, r);
        vask::write_key_record(p, vask::ids::own_key, 0, p->handle());
        return p;
    }

    node* add_deformer(const deformer_spec& d, const std::string& name = "deformer",
                       node* parent = nullptr) {
        node* n = s.add_part(name, parent ? parent : vask_part, vask::part_deformer);
        vask::Vask_basic_class r{.kind = d.kind, .active = d.active, .show_wireframe = true,
                                 .falloff = d.falloff, .max_range = d.max_range,
                                 .min_range = d.min_range, .strength = d.strength,
                                 .basis_matrix = d.basis, .scale_strength = d.scale_strength,
                                 .current_matrix = d.current};
        r.write_to(n);
        return n;
    }
    node* add_sphere_deformer(vec3 center, float radius, vec3 moved_by, float max_range = 1.0f) {
        deformer_spec d;
        d.basis = at_scale(center, radius);
        d.current = at_scale(vask::vec3_add(center, moved_by), radius);
        d.max_range = max_range;
        return add_deformer(d, "sphere");
    }

    // A muscle between tendons whose basis was fixed with tendon 1 at the
    // origin and tendon 2 at (0, 0, 10), both unscaled; they are now at
    // t1_now and t2_now.
    node* add_muscle(const mat4& t1_now, const mat4& t2_now, float center_bulge = 0.0f,
                     float basis_scale_ratio = 1.0f) {
        const int32_t keys[2] = {0, 0};
        const mat4 fixed[2] = {vask::identity_matrix, vask::mat4_translation({0, 0, 10})};
        vask::Muscle_basic_class r(keys, fixed);
        r.active = true;
        r.max_range = 0.0f;
        r.min_range = 0.5f;
        r.muscle_basis = rows({-1, 0, 0}, {0, 1, 0}, {0, 0, 10}, {0, 0, 0});
        r.muscle_basis_inverse = vask::mat4_inverse(r.muscle_basis);
        r.tendon1_current = t1_now;
        r.tendon2_current = t2_now;
        r.center_bulge = center_bulge;
        r.basis_scale_ratio = basis_scale_ratio;
        node* n = s.add_part("muscle", vask_part, vask::part_deformer);
        r.write_to(n);
        return n;
    }

    // A [TARGET] (custom joint at value) of vask_part in its first free seat,
    // holding a reference mesh and a copy of it. Answers the target.
    node* add_target(float value = 0.0f, int nx = 4, int ny = 4, float size = 4.0f) {
        node* t = s.add_joint("[TARGET]", vask::part_custom_joint, value, 0.0f);
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        s.add_grid("reference", nx, ny, size, t);
        s.add_grid("copy", nx, ny, size, t);
        link(t);
        return t;
    }
    // An empty [TARGET] part; the caller adds the reference and the copy.
    node* add_empty_target(float value = 0.0f) {
        node* t = s.add_joint("[TARGET]", vask::part_custom_joint, value, 0.0f);
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        link(t);
        return t;
    }
    void link(node* t) {
        vask::part_record r = part_record();
        r.target_seats[vask::first_free_seat(r)] = t->handle();
        vask::write_part_record(vask_part, r);
    }
    vask::part_record part_record() {
        vask::part_record r;
        vask::stream_ref st = vask::open_stream(vask_part, vask::ids::part_record);
        vask::read_part_record_by_size(st.get(), r);
        return r;
    }

    static node* reference_of(node* target) { return target->sons().at(0); }
    static node* copy_of(node* target) { return target->sons().at(1); }

    // One pass over vask_part with these settings and the fixture's region.
    bool run(bool turbo = false, bool auto_adjust = false, int32_t handle_level = 1) {
        using namespace vask::part_flags;
        const int32_t flags = part_active | (turbo ? turbo_mode : 0) |
                              (auto_adjust ? auto_adjust_handles : 0);
        const vask::pass_context context{
            .host = &s,
            .vask_part = vask_part,
            .region = region,
            .settings = vask::pass_settings_of(flags, vask::default_turbo_area,
                                               static_cast<int8_t>(handle_level)),
        };
        return vask::attach_vasks(context);
    }

    vhost::scene s;
    node* vask_part = nullptr;
    vask::region_box region;  // the turbo region of run()
};

// A scene whose [VASK] part's deformers are gathered and resolved as a pass
// does, for tests of the resolved structs and of single points.
class resolved_fixture : public scene_fixture {
protected:
    // Gathers the deformers of the [VASK] part and resolves them.
    void gather() {
        list.clear();
        ASSERT_TRUE(vask::stock_vask_information(vask_part, list, vask_part->handle()));
        resolved = vask::resolve_deformers(list);
        weights.assign(resolved.size(), 0.0f);
        params.assign(resolved.size(), 0.0f);
    }
    int32_t n() const { return static_cast<int32_t>(resolved.size()); }
    void add_line(vec3 a, vec3 b, float min_range, float max_range, int8_t falloff = 4,
                  float strength = 1.0f, vec3 moved_by = {}, const std::string& name = "line") {
        deformer_spec d;
        d.kind = vask::flags::kind_line;
        d.basis = segment(a, b);
        d.current = vask::mat4_mul(d.basis, vask::mat4_translation(moved_by));
        d.min_range = min_range;
        d.max_range = max_range;
        d.falloff = falloff;
        d.strength = strength;
        add_deformer(d, name);
    }

    vask::deformer_list list;
    std::vector<vask::resolved_deformer> resolved;
    std::vector<float> weights, params;
};

}  // namespace engine_test
