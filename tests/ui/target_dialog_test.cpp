// The [TARGET]'s own dialog: structure warning, selecting its [VASK] part.
#include "ui/dialogs.h"
#include "ui/target_dialog.h"
#include "tests/ui/ui_fixture.h"

namespace ui_test {
namespace {

const char* const select_question = "Do you select the [VASK] linked to this [TARGET] ?";
const char* const wrong_children =
    "Number of children of [TARGET] is not 2.[TARGET] must contain [VASK]'s referance and its "
    "copy for morphing.Check out the structure of [TARGET].";

// Fixture with a [TARGET] linked to a [VASK] part and holding two sons, "ref" and "copy"; the
// [TARGET] is selected and the host is set.
class target_dialog : public ui_world {
protected:
    void SetUp() override {
        vask_part = add_vask("[VASK] 5");
        target = add_target("[TARGET] 5", vask_part);
        // Two sons is the structure the dialog accepts without a warning.
        s.add_part("ref", target);
        s.add_part("copy", target);
        s.select({target});
        vask::current_host = &s;
    }
    node* vask_part = nullptr;
    node* target = nullptr;
};

TEST_F(target_dialog, yes_selects_the_vask_part_and_no_leaves_the_selection) {
    // Each call asks one yes/no question; a queued false keeps the [TARGET] selected.
    s.queue_reply(false);
    EXPECT_TRUE(vask::property_of_TARGET(target));
    EXPECT_EQ(s.active(), target);
    s.queue_reply(true);
    EXPECT_TRUE(vask::property_of_TARGET(target));
    EXPECT_EQ(s.active(), vask_part);
    ASSERT_EQ(s.boxes().size(), 2u);
    EXPECT_EQ(s.boxes()[1].text, select_question);
    EXPECT_EQ(s.boxes()[1].ask, 1);
}

TEST_F(target_dialog, three_sons_warn_and_still_ask) {
    // A third son adds the warning box before the question, and the call still returns true.
    s.add_part("extra", target);
    s.queue_reply(true);
    EXPECT_TRUE(vask::property_of_TARGET(target));
    ASSERT_EQ(s.boxes().size(), 2u);
    EXPECT_EQ(s.boxes()[0].text, wrong_children);
    EXPECT_EQ(s.boxes()[1].text, select_question);
}

TEST_F(target_dialog, a_deleted_vask_part_is_reported_and_nothing_follows) {
    // info_vasks reports the missing link in one box and opens no part dialog.
    s.remove(vask_part);
    EXPECT_TRUE(vask::info_vasks(target));
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text,
              "Linked [VASK] to this [TARGET] is not found.\rIt might be already deleted.");
    EXPECT_TRUE(s.dialogs().empty());
}

TEST_F(target_dialog, a_joint_without_link_opens_the_part_dialog) {
    node* slider = s.add_joint("Slider", vask::part_slider, 0.0f, 0.0f, vask_part);
    // A slider without key records is not a [TARGET], so info_vasks sends it to the part dialog.
    EXPECT_FALSE(vask::property_of_TARGET(slider));
    answer(false);
    EXPECT_TRUE(vask::info_vasks(slider));
    ASSERT_EQ(s.dialogs().size(), 1u);
    EXPECT_EQ(s.dialogs()[0].title, "\"[VASK] 5\" info");
}

TEST_F(target_dialog, ver2_data_is_updated_first) {
    node* old = s.add_joint("[TARGET] old", vask::part_custom_joint, 0.0f, 0.0f);
    s.add_part("ref", old);
    s.add_part("copy", old);
    const int32_t vask_key = key_of(vask_part, vask::ids::own_key);
    // Writes the two older records: the first holds the linked part's key, the second own key
    // 1234.
    vask::stream_ref a = vask::new_stream(old, vask::ids::ver2_record, vask::ids::ver2_owner);
    a->stream_write_int(vask_key);
    vask::stream_ref b = vask::new_stream(old, vask::ids::ver2_key, vask::ids::ver2_owner);
    b->stream_write_int(1234);
    a.reset();
    b.reset();
    s.queue_reply(true);
    EXPECT_TRUE(vask::property_of_TARGET(old));
    // The older records come back as the current key records, and the yes answer still selects the
    // [VASK] part.
    EXPECT_EQ(key_of(old, vask::ids::linked_part_key), vask_key);
    EXPECT_EQ(key_of(old, vask::ids::own_key), 1234);
    EXPECT_EQ(s.active(), vask_part);
}

}  // namespace
}  // namespace ui_test
