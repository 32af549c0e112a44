#pragma once
// A host application around the statically linked plug-in core, with small
// builders for [VASK] parts, deformers and tendons, and readers of what the
// plug-in stored.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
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

namespace frame_test {

using vask::mat4;
using vask::vec3;
using vhost::node;

inline std::unique_ptr<vhost::plugin_library> linked_library() {
    return std::make_unique<vhost::plugin_library>(&create_interface, &has_interface, &get_id,
                                                   &get_name, &get_interface_version,
                                                   &is_resident, &is_debug);
}

inline void reset_globals() {
    vask::current_host = nullptr;
    vask::current_vask_part = nullptr;
    vask::busy_shapes_moved = false;
    vask::busy_joint_changed = false;
    vask::busy_shapes_moved_2 = false;
    vask::busy_live_morph = false;
    vask::forget_all_notices();  // each test's scene is new, though it may sit where the last one did
}

inline mat4 rows(vec3 r0, vec3 r1, vec3 r2, vec3 r3) { return vask::mat4_from_rows(r0, r1, r2, r3); }

inline void expect_matrix(const mat4& got, const mat4& want, float tol = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}

inline void expect_vec(vec3 got, vec3 want, float tol = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

class world : public ::testing::Test {
protected:
    world() : app(linked_library()), s(app.host_scene()) { reset_globals(); }
    ~world() override { reset_globals(); }

    // A [VASK] part: part record with the given flags and its own key.
    node* add_vask(const std::string& name, node* parent = nullptr,
                   int32_t part_flags = vask::part_flags::new_part) {
        node* p = s.add_part(name, parent);
        vask::part_record r;
        r.part_flags = part_flags;
        vask::write_part_record(p, r);
        vask::write_key_record(p, vask::ids::own_key, 0, p->handle());
        return p;
    }

    // A sphere or line deformer placed at m (its own transformation) whose
    // record says it sits at `stored` (current and basis).
    node* add_deformer(node* parent, int32_t kind, const mat4& m, const mat4& stored,
                       bool active = false, float max_range = 1.0f, float min_range = -1.0f) {
        node* d = s.add_part(kind == vask::flags::kind_sphere ? "V.A.S.K.(sphere)" : "V.A.S.K.(line)",
                             parent, vask::part_deformer);
        d->set_transformation(m);
        vask::Vask_basic_class r{.kind = kind, .active = active, .show_wireframe = true,
                                 .falloff = 4, .max_range = max_range, .min_range = min_range,
                                 .strength = 1.0f, .basis_matrix = stored, .scale_strength = false,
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

    // A [TARGET] of vask in its first free seat: a custom joint holding a
    // reference shape and its copy. Answers the reference.
    node* add_target(node* vask, node* parent = nullptr) {
        node* t = s.add_joint("[TARGET]", vask::part_custom_joint, 0.0f, 0.0f, parent ? parent : vask->parent_node());
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        vask::write_key_record(t, vask::ids::linked_part_key, 0,
                               vask::read_key_record(vask, vask::ids::own_key));
        node* ref = s.add_grid("reference", 1, 1, 1.0f, t);
        s.add_grid("copy", 1, 1, 1.0f, t);
        vask::part_record r;
        vask::stream_ref st = vask::open_stream(vask, vask::ids::part_record);
        vask::read_part_record_by_size(st.get(), r);
        st.reset();
        r.target_seats[vask::first_free_seat(r)] = t->handle();
        vask::write_part_record(vask, r);
        return ref;
    }

    // Handles of the shapes prepare_shape was called on, in order.
    std::vector<int32_t> prepared() const {
        std::vector<int32_t> out;
        for (const std::string& e : s.log())
            if (e.rfind("prepare_shape @", 0) == 0) out.push_back(std::stoi(e.substr(15)));
        return out;
    }

    std::vector<uint8_t> record_bytes(node* n, int32_t id = vask::ids::deformer_record) const {
        return n->stream_bytes(id).value_or(std::vector<uint8_t>{});
    }

    static vask::Vask_basic_class read_vask(node* d) {
        vask::Vask_basic_class r;
        vask::stream_ref st = vask::open_stream(d, vask::ids::deformer_record);
        EXPECT_TRUE(st);
        if (st) r.read_from(st.get());
        return r;
    }

    static vask::Muscle_basic_class read_muscle(node* d) {
        vask::Muscle_basic_class r;
        vask::stream_ref st = vask::open_stream(d, vask::ids::deformer_record);
        EXPECT_TRUE(st);
        if (st) r.read_from(st.get());
        return r;
    }

    vhost::host_app app;
    vhost::scene& s;
};

}  // namespace frame_test
