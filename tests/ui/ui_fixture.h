#pragma once
// The plug-in's host world with helpers for dialogs: queued answers, the
// records of the dialogs the plug-in showed, and readers of stored records.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/plugin/frame_fixture.h"

namespace ui_test {

using frame_test::node;
using vask::mat4;
using vask::vec3;

// One expected dialog item: kind, label (UTF-8), unit (empty for none).
struct item {
    int32_t kind;
    std::string label;
    std::string unit;
};

class ui_world : public frame_test::world {
protected:
    void answer(bool ok, std::vector<std::pair<int, std::string>> values = {}) {
        vhost::dialog_answer a;
        a.ok = ok;
        a.values = std::move(values);
        s.queue_dialog_answer(std::move(a));
    }

    const vhost::dialog_record& last_dialog() {
        EXPECT_FALSE(s.dialogs().empty());
        return s.dialogs().back();
    }

    static void expect_items(const vhost::dialog_record& d, int first,
                             const std::vector<item>& want) {
        ASSERT_GE(d.items.size(), first + want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const vhost::dialog_item& got = d.items[first + i];
            EXPECT_EQ(got.kind, want[i].kind) << "item " << first + i;
            EXPECT_EQ(got.label, want[i].label) << "item " << first + i;
            EXPECT_EQ(got.unit, want[i].unit) << "item " << first + i;
        }
    }

    static vask::part_record read_part(node* p) {
        vask::part_record r;
        vask::stream_ref st = vask::open_stream(p, vask::ids::part_record);
        EXPECT_TRUE(st);
        if (st) vask::read_part_record_by_size(st.get(), r);
        return r;
    }

    static size_t stream_size(node* p, int32_t id) {
        auto bytes = p->stream_bytes(id);
        return bytes ? bytes->size() : 0;
    }

    static int32_t key_of(node* p, int32_t id) { return vask::read_key_record(p, id); }

    void set_seats(node* vask_part, std::vector<int32_t> seats, int32_t flags = 0) {
        vask::part_record r;
        r.part_flags = flags;
        for (size_t i = 0; i < seats.size(); ++i) r.target_seats[i] = seats[i];
        vask::write_part_record(vask_part, r);
    }

    // A 44-byte part record: flags and seats only, as earlier versions wrote it.
    void short_part_record(node* vask_part, int32_t flags) {
        vask::stream_ref st = vask::new_stream(vask_part, vask::ids::part_record, 0);
        st->stream_write_int(flags);
        for (int i = 0; i < vask::seat_count; ++i) st->stream_write_int(0);
    }

    // A [TARGET]-looking joint part with its key records.
    node* add_target(const std::string& name, node* vask_part, int32_t kind = vask::part_custom_joint) {
        node* t = s.add_joint(name, kind, 0.0f, 0.0f);
        vask::write_key_record(t, vask::ids::linked_part_key, 0,
                               vask_part ? key_of(vask_part, vask::ids::own_key) : 0);
        vask::write_key_record(t, vask::ids::own_key, 0, t->handle());
        return t;
    }

    // No bracket was closed more often than it was opened.
    bool brackets_balanced() const {
        for (const std::string& e : s.log())
            if (e.rfind("unbalanced", 0) == 0) return false;
        return true;
    }

    bool has_message(const std::string& text) const {
        for (const std::string& m : s.messages())
            if (m == text) return true;
        return false;
    }
};

}  // namespace ui_test
