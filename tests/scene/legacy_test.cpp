// The ver.2 update: deformers, [VASK] parts and [TARGET]s converted on their
// first wireframe request, the notice, and the R4 redraw.
#include "display/wireframes.h"
#include "scene/legacy.h"
#include "vask_release.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using vask::ids::ver2_key;
using vask::ids::ver2_owner;
using vask::ids::ver2_record;

// Fixture holding one [VASK] part, with the host stored so conversion notices reach s.
class legacy : public ui_world {
protected:
    void SetUp() override {
        vask_part = add_vask("[VASK] 1");
        vask::current_host = &s;
    }

    // A 116-byte ver.2 deformer record.
    node* ver2_deformer(const char* name, int32_t word, int32_t falloff, float min_range) {
        node* d = s.add_part(name, vask_part, vask::part_deformer);
        vask::stream_ref st = vask::new_stream(d, ver2_record, ver2_owner);
        // Layout: word, falloff, max_range 2, min_range and strength 0.5 make 20 bytes. Two 4x3
        // matrices add 96, for 116 in all.
        st->stream_write_int(word);
        st->stream_write_int(falloff);
        st->stream_write_float(2.0f);
        st->stream_write_float(min_range);
        st->stream_write_float(0.5f);
        for (int m = 0; m < 2; ++m)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 3; ++c)
                    st->stream_write_float(r == c ? 1.0f : (r == 3 ? 10.0f * (m + 1) : 0.0f));
        return d;
    }

    // Writes the given ints as a stream owned by the ver.2 owner, the form the legacy conversion
    // reads.
    void ints(node* n, int32_t id, std::vector<int32_t> values) {
        vask::stream_ref st = vask::new_stream(n, id, ver2_owner);
        for (int32_t v : values) st->stream_write_int(v);
    }

    std::string notice(const std::string& name) {
        return "\"" + name + "\" has been updated to V.A.S.K.ver.3 mode from ver.2 mode.";
    }

    std::string not_updated(const std::string& name) {
        return "\"" + name + "\" couldn't be updated to V.A.S.K.ver.3 mode from ver.2 mode, and is left as it was.";
    }

    node* vask_part = nullptr;
};

TEST_F(legacy, deformers_become_spheres_or_lines) {
    struct ver2_case {
        float min_range;
        int32_t kind;
    };
    // min_range exactly -1 becomes a sphere, and -0.999 becomes a line.
    const ver2_case cases[] = {{-1.0f, vask::flags::kind_sphere}, {-0.999f, vask::flags::kind_line}};
    for (const ver2_case& c : cases) {
        SCOPED_TRACE(c.min_range);
        s.clear_records();
        node* d = ver2_deformer("old", 0x5, 0x00000105, c.min_range);
        vask::make_wireframe_ver2(d, s.drawing_context());
        EXPECT_FALSE(d->stream_bytes(ver2_record));
        // The old record is removed and replaced by a 113-byte record under the new owner. Falloff
        // 0x105 is read back as 5.
        EXPECT_EQ(stream_size(d, vask::ids::deformer_record), 113u);
        EXPECT_EQ(*d->stream_owner(vask::ids::deformer_record), vask::ids::deformer_owner);
        const auto r = read_vask(d);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.falloff, 5);
        EXPECT_TRUE(r.active);
        EXPECT_FALSE(r.show_wireframe);
        EXPECT_TRUE(r.scale_strength);
        EXPECT_EQ(r.max_range, 2.0f);
        EXPECT_EQ(r.min_range, c.min_range);
        EXPECT_EQ(r.strength, 0.5f);
        EXPECT_EQ(r.basis_matrix.row(3).x, 10.0f);
        EXPECT_EQ(r.current_matrix.row(3).x, 20.0f);
        // The 4x3 matrices gain a fourth column, with 1 in its last element.
        EXPECT_EQ(r.current_matrix.at(3, 3), 1.0f);
        EXPECT_EQ(s.messages(), std::vector<std::string>{notice("old")});
    }
}

// The part keeps flags 0x15 and its seats 12 and 30, and key 77 becomes its own key. The new
// 48-byte record gets turbo 100 and handle level 1, and both old streams are removed.
TEST_F(legacy, vask_part_keeps_flags_seats_and_key) {
    node* old = s.add_part("old part");
    ints(old, ver2_record, {0x15, 12, 0, 30, 0, 0, 0, 0, 0, 0, 0});
    ints(old, ver2_key, {77});
    vask::make_wireframe_ver2(old, s.drawing_context());
    EXPECT_FALSE(old->stream_bytes(ver2_record));
    EXPECT_FALSE(old->stream_bytes(ver2_key));
    EXPECT_EQ(stream_size(old, vask::ids::part_record), 48u);
    const vask::part_record r = read_part(old);
    EXPECT_EQ(r.part_flags, 0x15);
    EXPECT_EQ(r.target_seats[0], 12);
    EXPECT_EQ(r.target_seats[2], 30);
    EXPECT_EQ(r.turbo_area, 100.0f);
    EXPECT_EQ(r.handle_level, 1);
    EXPECT_EQ(key_of(old, vask::ids::own_key), 77);
    EXPECT_EQ(s.messages(), std::vector<std::string>{notice("old part")});
}

// A [TARGET]'s single ver.2 record int becomes its linked part key, and its ver.2 key becomes its
// own key.
TEST_F(legacy, target_gets_its_link_and_key) {
    node* old = s.add_joint("[TARGET] 1", vask::part_slider, 0.0f, 0.0f);
    ints(old, ver2_record, {41});
    ints(old, ver2_key, {42});
    vask::make_wireframe_ver2(old, s.drawing_context());
    EXPECT_EQ(key_of(old, vask::ids::linked_part_key), 41);
    EXPECT_EQ(key_of(old, vask::ids::own_key), 42);
    EXPECT_FALSE(old->stream_bytes(ver2_record));
    EXPECT_FALSE(old->stream_bytes(ver2_key));
}

// Nothing written, so no update notice: a shape that cannot be converted
// says so at its first redraw only and is left as it was.
TEST_F(legacy, unconvertible_shapes_say_so_once_and_stay_as_they_were) {
    node* kind2 = s.add_part("kind two", nullptr, 2);
    ints(kind2, ver2_record, {1});
    node* half = s.add_part("half");  // a [VASK] part with one of its two streams
    ints(half, ver2_record, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Two rounds of redraws, and each shape is still reported only once.
    for (int round = 0; round < 2; ++round) {
        vask::make_wireframe_ver2(kind2, s.drawing_context());
        vask::make_wireframe_ver2(half, s.drawing_context());
    }
    EXPECT_EQ(s.messages(), (std::vector<std::string>{not_updated("kind two"), not_updated("half")}));
    EXPECT_TRUE(kind2->stream_bytes(ver2_record));
    EXPECT_TRUE(half->stream_bytes(ver2_record));
    EXPECT_FALSE(half->stream_bytes(vask::ids::part_record));
}

// What was told is remembered for the scene shown; another scene (a file
// loaded anew) is told again, even about a shape with the same handle.
TEST_F(legacy, another_scene_is_told_again) {
    // Builds a half-converted part holding only a one-int ver.2 record in the given scene.
    auto half_part = [this](vhost::scene& in) {
        node* half = in.add_part("half");
        vask::stream_ref st = vask::new_stream(half, ver2_record, ver2_owner);
        st->stream_write_int(1);
        return half;
    };
    node* here = half_part(s);
    vhost::scene loaded;
    // The filler takes the place of the fixture's [VASK] part in s, so both "half" parts receive
    // the same handle, as the assertion checks.
    loaded.add_part("filler");
    node* there = half_part(loaded);
    ASSERT_EQ(there->handle(), here->handle());
    vask::make_wireframe_ver2(here, s.drawing_context());
    vask::make_wireframe_ver2(there, loaded.drawing_context());
    vask::make_wireframe_ver2(there, loaded.drawing_context());
    EXPECT_EQ(s.messages(), std::vector<std::string>{not_updated("half")});
    EXPECT_EQ(loaded.messages(), std::vector<std::string>{not_updated("half")});
}

// A short old record writes nothing new: the shape stays as it was.
TEST_F(legacy, short_old_records_are_left_whole) {
    node* old = s.add_part("short");
    ints(old, ver2_record, {1, 2, 3});
    ints(old, ver2_key, {77});
    node* d = s.add_part("short deformer", vask_part, vask::part_deformer);
    ints(d, ver2_record, {3, 4});
    // Each short record prints the conversion error and the not-updated notice once, across both
    // rounds, and keeps exactly its original streams.
    for (int round = 0; round < 2; ++round) {
        vask::make_wireframe_ver2(old, s.drawing_context());
        vask::make_wireframe_ver2(d, s.drawing_context());
    }
    EXPECT_EQ(old->stream_ids(), (std::vector<int32_t>{ver2_record, ver2_key}));
    EXPECT_EQ(d->stream_ids(), std::vector<int32_t>{ver2_record});
    EXPECT_EQ(s.messages(),
              (std::vector<std::string>{"Error occurred in Refreash_to_new_VASK.", not_updated("short"),
                                        "Error occurred in Refreash_to_new_VASK.",
                                        not_updated("short deformer")}));
}

TEST_F(legacy, the_r4_build_redraws_a_converted_deformer_on_old_hosts_only) {
    // Host 32000 leads to a redraw only in the non-R5 build, and host 32001 never does. The
    // converted record is written in every case.
    const std::pair<int32_t, bool> cases[] = {{32000, !vask::release::is_r5}, {32001, false}};
    for (const auto& [version, drawn] : cases) {
        SCOPED_TRACE(version);
        s.set_host_version(version);
        s.clear_drawing();
        node* d = ver2_deformer("old sphere", 0x3, 4, -1.0f);
        vask::make_wireframe_ver2(d, s.drawing_context());
        EXPECT_EQ(d->stream_bytes(vask::ids::deformer_record).has_value(), true);
        bool any = false;
        for (const vhost::draw_call& call : s.drawing()) any |= call.shape == d->handle();
        EXPECT_EQ(any, drawn);
    }
}

}  // namespace
}  // namespace ui_test
