// [TARGET] list and linking: seats, key records, placement of the sister and
// its copy, the "#" mark, refusals, the edit bracket and the selection.
#include <algorithm>
#include <functional>

#include "ui/targets.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

using vask::ids::linked_part_key;
using vask::ids::own_key;

class targets : public ui_world {
protected:
    // top: Body (the sister), [VASK] part (own key 17), Other.
    void SetUp() override {
        body = s.add_part("Body");
        s.add_mesh("skin", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, body);
        vask_part = add_vask("[VASK] 17");
        // Own key 17 is the number new [TARGET]s take in their names and store as their linked
        // part key.
        vask::write_key_record(vask_part, own_key, 0, 17);
        other = s.add_part("Other");
        s.select({other});
        vask::current_host = &s;
        vask::current_vask_part = vask_part;
    }

    // Builds the expected seat list text: the label, a blank first choice, then one "/"-separated
    // entry per seat.
    std::string list_of(const std::vector<std::string>& entries) {
        std::string t = "select [TARGET]/ ";
        for (const std::string& e : entries) t += "/" + e;
        return t;
    }

    node* body = nullptr;
    node* vask_part = nullptr;
    node* other = nullptr;
};

TEST_F(targets, list_frees_dead_seats_and_names_live_ones) {
    node* live = add_target("[TARGET] 17", vask_part);
    // Seat 1 holds the only live [TARGET]; seat 2 is empty, and 901 to 908 are handles that no
    // node has.
    set_seats(vask_part, {901, live->handle(), 0, 902, 903, 904, 905, 906, 907, 908}, 5);
    vask::part_record r;
    vask::stream_ref st = vask::open_stream(vask_part, vask::ids::part_record);
    const auto list = vask::get_TARGET_list(vask_part, st.get(), r);
    ASSERT_TRUE(list);
    const std::string dead = "**********";
    // Dead seats and empty seats alike show as ten stars.
    EXPECT_EQ(*list, list_of({dead, "[TARGET] 17", dead, dead, dead, dead, dead, dead, dead, dead}));
    const vask::part_record back = read_part(vask_part);
    EXPECT_EQ(back.part_flags, 5);
    // Reading the list also writes the seats back, with dead handles cleared to 0 and the flags
    // kept.
    for (int i = 0; i < vask::seat_count; ++i)
        EXPECT_EQ(back.target_seats[i], i == 1 ? live->handle() : 0) << "seat " << i;
}

TEST_F(targets, list_rewrites_a_44_byte_record_as_49_bytes) {
    // An older record of 11 four-byte integers, the flags plus ten seats, takes 44 bytes.
    short_part_record(vask_part, 4);
    ASSERT_EQ(stream_size(vask_part, vask::ids::part_record), 44u);
    vask::part_record r;
    vask::stream_ref st = vask::open_stream(vask_part, vask::ids::part_record);
    ASSERT_TRUE(vask::get_TARGET_list(vask_part, st.get(), r));
    // The rewrite adds five bytes, read back as turbo area 100 and handle level 1, and keeps the
    // flags.
    EXPECT_EQ(stream_size(vask_part, vask::ids::part_record), 49u);
    const vask::part_record back = read_part(vask_part);
    EXPECT_EQ(back.turbo_area, 100.0f);
    EXPECT_EQ(back.handle_level, 1);
    EXPECT_EQ(back.part_flags, 4);
}

TEST_F(targets, sister_becomes_a_target_in_the_first_free_seat) {
    node* t1 = add_target("t1", vask_part);
    // Seat 0 is taken, seats 1 and 4 are free, and the first free seat is 1.
    set_seats(vask_part, {t1->handle(), 0, 44, 45, 0, 46, 47, 48, 49, 50}, 0x11);
    const size_t shapes_before = s.all_nodes().size();

    ASSERT_TRUE(vask::set_TARGET(vask_part, 17));

    node* target = body->parent_node();
    ASSERT_NE(target, s.top());
    EXPECT_EQ(target->name_utf8(), "[TARGET] 17");
    EXPECT_TRUE(target->part_kind_value() == 3 || target->part_kind_value() == 9);
    EXPECT_EQ(key_of(target, linked_part_key), 17);
    EXPECT_EQ(key_of(target, own_key), target->handle());
    // Reference first (marked), its copy second; the [TARGET] sits where the sister was.
    ASSERT_EQ(target->sons().size(), 2u);
    EXPECT_EQ(target->sons()[0], body);
    EXPECT_EQ(body->name_utf8(), "#Body");
    EXPECT_EQ(target->sons()[1]->name_utf8(), "Body");
    EXPECT_EQ(target->sons()[1]->sons().size(), 1u);
    EXPECT_EQ(vask_part->sister(), target);
    // Three new nodes: the [TARGET], the copy of Body and the copy of its skin mesh.
    EXPECT_EQ(s.all_nodes().size(), shapes_before + 3);  // target, copy part, copy mesh

    const vask::part_record r = read_part(vask_part);
    EXPECT_EQ(r.target_seats[1], target->handle());
    // Seat 4, also free, stays empty: only one seat is filled.
    EXPECT_EQ(r.target_seats[4], 0);
    EXPECT_EQ(r.part_flags, 0x11);
    EXPECT_EQ(r.turbo_area, 100.0f);

    // After the command the selection is back on Other and every bracket is closed.
    EXPECT_EQ(s.selection(), std::vector<node*>{other});
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
    EXPECT_EQ(s.bracket_depth(vhost::bracket::creation), 0);
    EXPECT_EQ(s.bracket_depth(vhost::bracket::target_part), 0);
    EXPECT_TRUE(brackets_balanced());
}

TEST_F(targets, the_mark_is_not_doubled_and_short_records_are_completed) {
    body->set_name_utf8("#Body");
    // A name already marked and a 44-byte record: the mark is not added twice, and the record is
    // completed to 49 bytes.
    short_part_record(vask_part, 0);
    ASSERT_TRUE(vask::set_TARGET(vask_part, 17));
    EXPECT_EQ(body->name_utf8(), "#Body");
    EXPECT_EQ(stream_size(vask_part, vask::ids::part_record), 49u);
    EXPECT_EQ(read_part(vask_part).target_seats[0], body->parent_node()->handle());
}

TEST_F(targets, refusals_create_nothing) {
    struct refusal {
        const char* what;
        std::function<void()> arrange;
        const char* box;  // null: no box
    };
    // Each refusal must return false, add no node and leave the brackets balanced; only the first
    // two show a message box.
    const refusal cases[] = {
        {"ten seats taken",
         [&] { set_seats(vask_part, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}); },
         "10 seats are already used, and no more empty seats for new [TARGET]."},
        {"sister already a [TARGET]",
         [&] {
             s.remove(body);
             node* t = add_target("[TARGET] 3", vask_part);
             s.move(t, s.top(), 0);
         },
         "The sister is already a [TARGET]."},
        {"no sister", [&] { s.remove(body); }, nullptr},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts again from a fresh scene, so the arrangements do not pile up.
        s.reset();
        SetUp();
        c.arrange();
        s.clear_records();
        const size_t shapes_before = s.all_nodes().size();
        EXPECT_FALSE(vask::set_TARGET(vask_part, 17));
        EXPECT_EQ(s.all_nodes().size(), shapes_before);
        if (c.box) {
            ASSERT_EQ(s.boxes().size(), 1u);
            EXPECT_EQ(s.boxes()[0].text, c.box);
        } else {
            EXPECT_TRUE(s.boxes().empty());
        }
        EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
        EXPECT_TRUE(brackets_balanced());
    }
}

TEST_F(targets, a_slider_without_link_record_is_an_ordinary_sister) {
    // A slider without a link record is not a [TARGET], so it is wrapped like any other sister.
    s.remove(body);
    node* slider = s.add_joint("Slider", vask::part_slider, 0.0f, 0.0f);
    s.move(slider, s.top(), 0);
    ASSERT_TRUE(vask::set_TARGET(vask_part, 17));
    EXPECT_EQ(slider->parent_node()->name_utf8(), "[TARGET] 17");
}

// A host whose arrange steps never bring the sister next to the [TARGET]
// must not hold the command for ever.
TEST_F(targets, placement_gives_up_when_the_sister_never_comes) {
    node* holder = s.add_part("holder");
    // The [TARGET] sits inside holder, with another son after it; 987654 is a handle that no node
    // has, so the sister is never found.
    node* target = s.add_joint("[TARGET] 17", vask::part_custom_joint, 0.0f, 0.0f, holder);
    s.add_part("after", holder);
    s.select({target});
    // The test opens a scene-update bracket itself and expects place_TARGET to leave none open
    // when it gives up.
    s.begin_scene_update();
    EXPECT_FALSE(vask::place_TARGET(target, 987654));
    EXPECT_TRUE(has_message("Error occurred in place_TARGET."));
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
    EXPECT_TRUE(brackets_balanced());
}

}  // namespace
}  // namespace ui_test
