#pragma once
// Small scenes for the hardening tests: a host application around the linked
// plug-in core, and builders for [VASK] parts, deformers, [TARGET]s holding
// every shape kind, muscles and ver.2 data. Every builder works on a fresh
// world, so a scene can be rebuilt identically as often as a test needs.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "model/deformers.h"
#include "model/part_records.h"
#include "model/records.h"
#include "plugin/host_api.h"
#include "plugin/shared_state.h"

extern "C" {
void create_interface(const void* iid, int32_t index, void** out, void* r1, void* r2);
int32_t has_interface(const void* iid, void* reserved);
int32_t get_id(const void* iid, int32_t index, void* reserved);
const char* get_name(const void* iid, int32_t index, void* host, void* reserved);
int32_t get_interface_version(void* reserved);
bool is_resident(void* r1, void* r2, void* r3);
bool is_debug(void* reserved);
}

namespace hardening {

using vask::mat4;
using vask::vec3;
using vhost::node;

inline void reset_globals() {
    vask::current_host = nullptr;
    vask::current_vask_part = nullptr;
    vask::busy_shapes_moved = false;
    vask::busy_joint_changed = false;
    vask::busy_shapes_moved_2 = false;
    vask::busy_live_morph = false;
    vask::forget_all_notices();  // a new scene may sit where the last one did
}

struct world {
    world()
        : app(std::make_unique<vhost::plugin_library>(&create_interface, &has_interface, &get_id,
                                                      &get_name, &get_interface_version,
                                                      &is_resident, &is_debug)),
          s(app.host_scene()) {
        reset_globals();
    }
    ~world() { reset_globals(); }
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    node* add_vask(const std::string& name, int32_t part_flags, node* parent = nullptr) {
        node* p = s.add_part(name, parent);
        vask::part_record r;
        r.part_flags = part_flags;
        vask::write_part_record(p, r);
        vask::write_key_record(p, vask::ids::own_key, 0, p->handle());
        return p;
    }

    // A sphere or line deformer at m whose record says it sits at `stored`.
    node* add_deformer(node* parent, int32_t kind, const mat4& m, const mat4& stored, bool active,
                       float max_range = 1.5f) {
        const bool sphere = kind == vask::flags::kind_sphere;
        node* d = s.add_part(sphere ? "V.A.S.K.(sphere)" : "V.A.S.K.(line)", parent,
                             vask::part_deformer);
        d->set_transformation(m);
        vask::Vask_basic_class r{.kind = kind, .active = active, .show_wireframe = true,
                                 .falloff = 4, .max_range = max_range,
                                 .min_range = sphere ? -1.0f : 0.0f, .strength = 1.0f,
                                 .basis_matrix = stored, .scale_strength = false,
                                 .current_matrix = stored};
        r.write_to(d);
        return d;
    }

    node* add_tendon(node* parent, const mat4& m) {
        node* t = s.add_part("", parent, vask::part_deformer);
        t->set_transformation(m);
        vask::write_key_record(t, vask::ids::tendon_record, vask::ids::tendon_owner, t->handle());
        t->set_name_utf8("V.A.S.K.(tendon) " + std::to_string(t->handle()));
        return t;
    }

    // One of every shape kind under `parent`: a mesh, a surface of two line
    // objects, an extruded line object, a revolved disk, a sphere and a light.
    void add_every_kind(node* parent) {
        s.add_grid("mesh", 3, 3, 2.0f, parent);
        node* surface = s.add_surface("surface", parent);
        for (int row = 0; row < 2; ++row) {
            std::vector<vhost::control_point> pts(3);
            for (int i = 0; i < 3; ++i) {
                pts[i].anchor = {0.5f * i - 0.5f, 0.5f * row, 0.0f};
                for (int h = 0; h < 4; ++h) {
                    pts[i].handles[h] = vask::vec3_add(pts[i].anchor, {0.1f, 0.1f * h, 0.0f});
                    pts[i].has_handle[h] = true;
                }
                pts[i].pair_flags[0] = true;
            }
            s.add_line("row", pts, false, surface);
        }
        std::vector<vhost::control_point> pts(2);
        pts[0].anchor = {0.0f, 0.0f, 0.0f};
        pts[1].anchor = {0.6f, 0.2f, 0.0f};
        node* line = s.add_line("line", pts, false, parent);
        line->data().extrusion = {0.0f, 0.0f, 0.4f};
        node* disk = s.add_disk("disk", vask::mat4_scaling({0.3f, 0.3f, 0.3f}), parent);
        disk->data().revolved = true;
        s.add_sphere("ball", vask::mat4_scaling({0.2f, 0.2f, 0.2f}), parent);
        s.add_light("lamp", {0.2f, 0.2f, 0.2f}, {0.0f, 0.0f, -1.0f}, parent);
    }

    // A [TARGET] of `vask_part` in its first free seat: a custom joint whose
    // reference child holds every shape kind and whose copy child is its copy.
    node* add_target(node* vask_part) {
        node* t = s.add_joint("[TARGET]", vask::part_custom_joint, 0.0f, 0.0f,
                              vask_part->parent_node());
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        vask::write_key_record(t, vask::ids::linked_part_key, 0,
                               vask::read_key_record(vask_part, vask::ids::own_key));
        node* reference = s.add_part("reference", t);
        add_every_kind(reference);
        s.copy_subtree(reference)->set_name_utf8("copy");
        vask::part_record r;
        {
            vask::stream_ref st = vask::open_stream(vask_part, vask::ids::part_record);
            vask::read_part_record_by_size(st.get(), r);
        }
        r.target_seats[vask::first_free_seat(r)] = t->handle();
        vask::write_part_record(vask_part, r);
        return t;
    }

    // Two tendons and, made by the plug-in's own tool, the muscle between them.
    node* add_muscle(node* vask_part) {
        const mat4 base = vask::mat4_scaling({1.0f, 1.0f, 1.0f});
        node* a = add_tendon(vask_part, base);
        node* b = add_tendon(vask_part, vask::mat4_mul(base, vask::mat4_translation({0, 0, 2})));
        s.select({a, b});
        EXPECT_TRUE(app.tool_muscle());
        node* group = vask_part->sons().back();
        EXPECT_FALSE(group->sons().empty());
        return group->sons().empty() ? nullptr : group->sons().front();
    }

    void answer(bool ok, std::vector<std::pair<int, std::string>> values = {}) {
        vhost::dialog_answer a;
        a.ok = ok;
        a.values = std::move(values);
        s.queue_dialog_answer(std::move(a));
    }

    vhost::host_app app;
    vhost::scene& s;
};

}  // namespace hardening
