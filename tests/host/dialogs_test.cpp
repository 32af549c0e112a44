// Dialogs, message boxes and the output lines of the simulated host.

#include <gtest/gtest.h>

#include "host/host.h"

using namespace vhost;

namespace {

// The deleter hands the dialog back through release() instead of deleting it, so dialog_ptr frees
// it the host's way.
struct released {
    void operator()(vask::dialog_interface* d) const { d->release(); }
};
using dialog_ptr = std::unique_ptr<vask::dialog_interface, released>;

// A dialog shaped like the plug-in's property dialogs.
dialog_ptr make_dialog(scene& s) {
    // Six items, indexes 0 to 5, each given a starting value. The choice label "falloff/a/b/c"
    // splits into the label "falloff" and choices a, b and c, as the dialog-item output shows.
    dialog_ptr d(s.create_dialog());
    d->set_title("Sphere");
    d->append_item(vask::item_group_begin, "range", nullptr);      // 0
    d->append_item(vask::item_check_box, "active", nullptr);       // 1
    d->append_item(vask::item_choice_list, "falloff/a/b/c", nullptr);  // 2
    d->append_item(vask::item_number, "strength", "%");           // 3
    d->append_item(vask::item_three_numbers, "centre", "mm");     // 4
    d->append_item(vask::item_group_end, "", nullptr);             // 5
    d->set_bool(1, true);
    d->set_int(2, 1);
    d->set_float(3, 100.0f);
    d->set_vec3(4, {1, 2, 3});
    return d;
}

}  // namespace

// The queued answer is used by the next ask and gives values as text by item index, with three
// numbers written "4,5,6". The record keeps every item and its values before and after, the output
// prints old -> new, and the queue ends up empty.
TEST(HostDialogs, QueuedAnswerIsAppliedAndRecorded) {
    scene s;
    std::vector<std::string> out;
    s.set_output([&](const std::string& line) { out.push_back(line); });
    s.queue_dialog_answer({true, {{1, "0"}, {2, "2"}, {3, "-2.5"}, {4, "4,5,6"}}});
    {
        dialog_ptr d = make_dialog(s);
        EXPECT_TRUE(d->ask());
        EXPECT_FALSE(d->get_bool(1));
        EXPECT_EQ(d->get_int(2), 2);
        EXPECT_EQ(d->get_float(3), -2.5f);
        EXPECT_EQ(d->get_vec3(4).z, 6.0f);
    }
    ASSERT_EQ(s.dialogs().size(), 1u);
    const dialog_record& r = s.dialogs()[0];
    EXPECT_EQ(r.title, "Sphere");
    ASSERT_EQ(r.items.size(), 6u);
    EXPECT_EQ(r.items[3].unit, "%");
    EXPECT_EQ(r.items[1].unit, "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(dialog_value_text(vask::item_check_box, r.values_before[1]), "1");
    EXPECT_EQ(dialog_value_text(vask::item_number, r.values_before[3]), "100");
    EXPECT_EQ(dialog_value_text(vask::item_three_numbers, r.values_after[4]), "4,5,6");
    // Every item is listed under the title, with its value before the answer
    // and after it.
    EXPECT_EQ(out, (std::vector<std::string>{
                       "dialog: Sphere",
                       "dialog-item: 0 group \"range\"",
                       "dialog-item: 1 check \"active\" value 1 -> 0",
                       "dialog-item: 2 choice \"falloff\" choices 0=\"a\" 1=\"b\" 2=\"c\" value 1 -> 2",
                       "dialog-item: 3 number \"strength\" unit \"%\" value 100 -> -2.5",
                       "dialog-item: 4 row \"centre\" unit \"mm\" value 1,2,3 -> 4,5,6",
                       "dialog-item: 5 group-end \"\""}));
    EXPECT_EQ(s.pending_dialog_answers(), 0u);
}

// With no answer queued, ask returns false and every value stays as set. The record still shows
// that the dialog was asked.
TEST(HostDialogs, NothingQueuedAnswersCancelAndKeepsTheValues) {
    scene s;
    dialog_ptr d = make_dialog(s);
    EXPECT_FALSE(d->ask());
    EXPECT_TRUE(d->get_bool(1));
    EXPECT_EQ(d->get_float(3), 100.0f);
    EXPECT_FALSE(s.dialogs()[0].ok);
    EXPECT_TRUE(s.dialogs()[0].asked);
}

// Item indexes outside 0 to 5 throw host_usage_error. Answer texts are checked for form when
// queued: "yes" is not a number, "1,2" has two numbers, "nan" is not finite. Each is refused and
// nothing is queued.
TEST(HostDialogs, BadIndexesAndAnswersThatDoNotFitAreNamed) {
    scene s;
    dialog_ptr d = make_dialog(s);
    EXPECT_THROW(d->get_bool(6), host_usage_error);
    EXPECT_THROW(d->set_float(-1, 0.0f), host_usage_error);

    // Value texts are checked when queued...
    EXPECT_THROW(s.queue_dialog_answer({true, {{1, "yes"}}}), std::invalid_argument);
    EXPECT_THROW(s.queue_dialog_answer({true, {{4, "1,2"}}}), std::invalid_argument);
    EXPECT_THROW(s.queue_dialog_answer({true, {{3, "nan"}}}), std::invalid_argument);
    EXPECT_EQ(s.pending_dialog_answers(), 0u);

    // ...and against the item when the dialog asks.
    struct misfit {
        int index;
        const char* value;
        const char* says;
    };
    for (const misfit& m : {misfit{1, "2", "check box"}, misfit{2, "3", "choice"},
                            misfit{2, "0.5", "choice"}, misfit{3, "1,2,3", "one number"},
                            misfit{4, "1", "x,y,z"}, misfit{0, "1", "group"},
                            misfit{9, "1", "has 6 items"}, misfit{1, "label:yes", "only a choice list takes a text"},
                            misfit{2, "label:d", "no choice reads \"d\" (the choices are \"a\", \"b\" or \"c\")"},
                            misfit{2, "label:2", "no choice reads \"2\""}}) {
        dialog_ptr e = make_dialog(s);
        s.queue_dialog_answer({true, {{m.index, m.value}}});
        try {
            e->ask();
            ADD_FAILURE() << "no error for item " << m.index << " = " << m.value;
        } catch (const host_usage_error& err) {
            const std::string what = err.what();
            EXPECT_NE(what.find(m.says), std::string::npos) << what;
            EXPECT_NE(what.find("Sphere"), std::string::npos) << what;
        }
    }
}

// A choice is answered by its index or by its text as dialog-item: prints it,
// after "label:", which keeps a text that reads as a number (a fall-off "6")
// from being taken as an index.
TEST(HostDialogs, ChoicesAreAnsweredByTheirText) {
    // "label:b" selects index 1, while a bare "0" is an index. In the fall-off list "label:6"
    // picks the choice whose text is "6", which is index 5, not index 6.
    scene s;
    const struct {
        const char* answer;
        int32_t index;
    } cases[] = {{"label:b", 1}, {"label:c", 2}, {"0", 0}};
    for (const auto& c : cases) {
        s.queue_dialog_answer({true, {{2, c.answer}}});
        dialog_ptr d = make_dialog(s);
        EXPECT_TRUE(d->ask());
        EXPECT_EQ(d->get_int(2), c.index) << c.answer;
    }
    dialog_ptr d(s.create_dialog());
    d->append_item(vask::item_choice_list, "Fall off strength/1/2/3/4/5/6/7/8", nullptr);
    s.queue_dialog_answer({true, {{0, "label:6"}}});
    EXPECT_TRUE(d->ask());
    EXPECT_EQ(d->get_int(0), 5);
}

// An ask-0 box returns 1 and leaves the queued reply. The ask-1 box takes it and returns 1, and
// the next finds the queue empty and returns 0. print_message is kept in messages() and printed as
// "message:".
TEST(HostBoxes, PlainBoxesAnswerOkAndQuestionsTakeTheQueuedReply) {
    scene s;
    std::vector<std::string> out;
    s.set_output([&](const std::string& line) { out.push_back(line); });
    s.queue_reply(true);
    EXPECT_EQ(s.message_box("Notice", 0), 1);  // takes no reply
    EXPECT_EQ(s.message_box("Sure?", 1), 1);
    EXPECT_EQ(s.message_box("Again?", 1), 0);  // nothing queued: no
    s.print_message("done");
    ASSERT_EQ(s.boxes().size(), 3u);
    EXPECT_EQ(s.boxes()[1].text, "Sure?");
    EXPECT_EQ(s.boxes()[1].ask, 1);
    EXPECT_TRUE(s.boxes()[1].answer);
    EXPECT_FALSE(s.boxes()[2].answer);
    EXPECT_EQ(out, (std::vector<std::string>{"box: Notice", "box: Sure?", "box-answer: yes",
                                             "box: Again?", "box-answer: no", "message: done"}));
    EXPECT_EQ(s.messages(), (std::vector<std::string>{"done"}));
}

// In Japanese mode, labels and titles given in host text are stored and printed as UTF-8. The
// dialog is cancelled with nothing queued, so its item line shows only the starting value, with no
// arrow.
TEST(HostBoxes, JapaneseTextsAreRecordedAsUtf8) {
    scene s;
    s.set_japanese(true);
    std::vector<std::string> out;
    s.set_output([&](const std::string& line) { out.push_back(line); });
    dialog_ptr d(s.create_dialog());
    d->set_title("\x8B\x85");  // 球
    d->append_item(vask::item_number, "\x8B\x85", "mm");
    d->ask();
    EXPECT_EQ(s.dialogs()[0].title, "球");
    EXPECT_EQ(s.dialogs()[0].items[0].label, "球");
    EXPECT_EQ(out, (std::vector<std::string>{"dialog: 球",
                                             "dialog-item: 0 number \"球\" unit \"mm\" value 0"}));
}
