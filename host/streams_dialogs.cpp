// Streams and dialogs handed to the plug-in, and the queued dialog answers.

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "host/dialog_items.h"
#include "host/internal.h"
#include "host/scene.h"

namespace vhost {

namespace internal {

// Writes v most significant byte first, so 0x01020304 becomes the bytes 01 02 03 04; streams store
// every int and float in this order.
void store_be32(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

// Inverse of store_be32: reads the four bytes at in as one big-endian value, so 01 02 03 04 reads
// back as 0x01020304.
uint32_t load_be32(const uint8_t* in) {
    return (uint32_t{in[0]} << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3];
}

// Accepts only text that is wholly one finite number, so "2.5x", "", "inf" and "nan" fail, while
// "+3" reads as 3.
bool parse_double(const std::string& text, double& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    if (b != e && *b == '+') ++b;  // from_chars takes no plus sign
    auto [p, ec] = std::from_chars(b, e, out);
    // The b != e test rejects a lone "+", which leaves nothing for from_chars once the sign is
    // skipped.
    return ec == std::errc() && p == e && b != e && std::isfinite(out);
}

// --- streams -------------------------------------------------------------------------

void stream_object::release() { delete this; }

void stream_object::stream_seek(int32_t position) {
    scene_->operation();
    // Seeking to exactly the size is allowed: that is the end, where the next read fails and the
    // next write appends.
    if (position < 0 || static_cast<size_t>(position) > data_->bytes.size())
        throw host_read_failure("stream seek to " + std::to_string(position) + " outside 0.." +
                                std::to_string(data_->bytes.size()));
    position_ = static_cast<size_t>(position);
}

void stream_object::stream_skip(int32_t count) {
    scene_->operation();
    // The sum is taken as a signed long, so a negative count that would move before the start is
    // caught as target < 0 and not wrapped.
    long target = static_cast<long>(position_) + count;
    if (target < 0 || static_cast<size_t>(target) > data_->bytes.size())
        throw host_read_failure("stream skip of " + std::to_string(count) + " from " +
                                std::to_string(position_) + " leaves the " +
                                std::to_string(data_->bytes.size()) + " bytes");
    position_ = static_cast<size_t>(target);
}

// The int32_t cast assumes the stream holds no more than INT32_MAX bytes.
int32_t stream_object::stream_size() {
    scene_->operation();
    return static_cast<int32_t>(data_->bytes.size());
}

// Returns a pointer to n bytes at the current position and moves past them; what names the calling
// reader in the failure message, and a short read throws without moving the position.
const uint8_t* stream_object::take(size_t n, const char* what) {
    scene_->operation();
    if (position_ + n > data_->bytes.size())
        throw host_read_failure(std::string(what) + " past the end of a stream of " +
                                std::to_string(data_->bytes.size()) + " bytes (at " +
                                std::to_string(position_) + ")");
    // The pointer points into the stream's own buffer and is used at once by the readers, before
    // any put could resize it.
    const uint8_t* p = data_->bytes.data() + position_;
    position_ += n;
    return p;
}

void stream_object::put(const uint8_t* bytes, size_t n) {
    scene_->operation();
    auto& b = data_->bytes;
    // Writing over the end grows the buffer to fit, so a write at position 10 of 4 bytes into a
    // 12-byte stream leaves it 14 bytes long; a write inside the data overwrites in place.
    if (position_ + n > b.size()) b.resize(position_ + n);
    std::memcpy(b.data() + position_, bytes, n);
    position_ += n;
}

int32_t stream_object::stream_read_int() {
    return static_cast<int32_t>(load_be32(take(4, "stream_read_int")));
}

float stream_object::stream_read_float() {
    // The four bytes are reinterpreted as the float's IEEE bit pattern, not converted from an
    // integer.
    return std::bit_cast<float>(load_be32(take(4, "stream_read_float")));
}

int8_t stream_object::stream_read_char() {
    return static_cast<int8_t>(*take(1, "stream_read_char"));
}

void stream_object::stream_write_int(int32_t value) {
    uint8_t b[4];
    store_be32(b, static_cast<uint32_t>(value));
    put(b, 4);
}

void stream_object::stream_write_float(float value) {
    uint8_t b[4];
    store_be32(b, std::bit_cast<uint32_t>(value));
    put(b, 4);
}

void stream_object::stream_write_char(int8_t value) {
    uint8_t b = static_cast<uint8_t>(value);
    put(&b, 1);
}

// Forwards to the scene unchanged; the stream itself keeps no key state.
void stream_object::key_order(int32_t size, void* key) { scene_->key_order(size, key); }

}  // namespace internal

// --- dialogs -------------------------------------------------------------------------------

std::string dialog_value_text(int32_t kind, const dialog_value& v) {
    // Numbers are narrowed to float and printed in the shortest form that reads back to the same
    // float, so 0.1 prints as "0.1" rather than a long double expansion.
    auto num = [](double d) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(d));
        return std::string(buf, r.ptr);
    };
    switch (kind) {
        case vask::item_check_box: return v.x != 0.0 ? "1" : "0";
        // A choice is printed as its index, truncated toward zero.
        case vask::item_choice_list: return std::to_string(static_cast<long long>(v.x));
        case vask::item_three_numbers: return num(v.x) + "," + num(v.y) + "," + num(v.z);
        default: return num(v.x);
    }
}

namespace {

// Splits "x,y,z" into three numbers, or reads one number into x.
bool parse_value(const std::string& text, dialog_value& out, int& count) {
    // "1,2" has only one comma and "1,2,3,4" has three; both fail, so a value is either exactly
    // one number or exactly three.
    size_t c1 = text.find(',');
    if (c1 == std::string::npos) {
        count = 1;
        return internal::parse_double(text, out.x);
    }
    size_t c2 = text.find(',', c1 + 1);
    if (c2 == std::string::npos || text.find(',', c2 + 1) != std::string::npos) return false;
    count = 3;
    // On success count tells the caller how many of x, y and z were filled; a partial failure may
    // leave earlier fields already written.
    return internal::parse_double(text.substr(0, c1), out.x) &&
           internal::parse_double(text.substr(c1 + 1, c2 - c1 - 1), out.y) &&
           internal::parse_double(text.substr(c2 + 1), out.z);
}

// A choice may be answered by its text as the dialog-item: line prints it,
// written "label:TEXT": the fall-offs' texts are numbers and would read as
// indexes, and a mistyped number must still fail where it is written.
constexpr std::string_view label_prefix = "label:";

bool is_choice_text(const std::string& text) { return text.rfind(label_prefix, 0) == 0; }

// For a label "Side/Left/Right" this counts 2 slashes, hence 2 choices, indexes 0 and 1.
int choice_count(const std::string& label) {
    int slashes = 0;
    for (char c : label) slashes += c == '/';
    return slashes;  // choices follow the label, one per "/"
}

}  // namespace

// Checks only the form of each value here, so a malformed answer fails where the script queues it;
// whether the item exists and takes that kind of value is checked later, in apply, when a dialog
// is asked.
void scene::queue_dialog_answer(dialog_answer answer, std::string origin) {
    for (const auto& [index, text] : answer.values) {
        dialog_value v;
        int count = 0;
        if (index < 0)
            throw std::invalid_argument("answer item " + std::to_string(index) +
                                        ": an item index is 0 or more");
        if (!parse_value(text, v, count) && !is_choice_text(text))
            throw std::invalid_argument("answer item " + std::to_string(index) + ": " + quoted(text) +
                                        " is neither a number nor an x,y,z row (a choice's text is written label:TEXT)");
    }
    // Answers are kept first in, first out; each ask consumes the oldest one.
    dialog_answers_.push_back({std::move(answer), std::move(origin)});
}

class dialog_object final : public vask::dialog_interface {
public:
    dialog_object(scene* s, size_t record) : scene_(s), record_(record) {}

    // A dialog released without being asked still records the values the plug-in set, as its
    // values_before.
    void release() override {
        auto& r = rec();
        if (!r.asked) r.values_before = values_;
        r.open = false;
        --scene_->open_dialogs_;
        delete this;
    }

    // Items and values grow together, so the returned index names both the item in the record and
    // its value slot.
    int32_t append_item(int32_t kind, const char* label, const char* unit) override {
        scene_->operation();
        dialog_item item;
        item.kind = kind;
        item.label = scene_->from_host_text(label);
        item.unit = scene_->from_host_text(unit);
        rec().items.push_back(std::move(item));
        values_.emplace_back();
        return static_cast<int32_t>(values_.size() - 1);
    }

    void set_title(const char* title) override {
        scene_->operation();
        rec().title = scene_->from_host_text(title);
    }

    bool ask() override {
        scene_->operation();
        auto& r = rec();
        // asked and values_before are set before any answer is taken, so the record shows the
        // starting values even when the answer is then rejected.
        r.asked = true;
        r.values_before = values_;
        scene_->emit("dialog: " + r.title);
        // A queued answer wins over the interactive prompt; the prompt is consulted only when the
        // queue is empty.
        scene::queued_answer queued;  // nothing queued and nobody to ask: Cancel
        if (!scene_->dialog_answers_.empty()) {
            queued = std::move(scene_->dialog_answers_.front());
            scene_->dialog_answers_.pop_front();
        } else if (scene_->prompts_.dialog) {
            queued.answer = scene_->prompts_.dialog(r, values_);
        }
        // The answer takes effect whole or not at all; either way the items
        // are shown before a misfit is reported.
        const dialog_answer& answer = queued.answer;
        // Answers are applied to a copy; the first misfit stops the loop, and the copy is kept
        // only if every value fitted.
        std::vector<dialog_value> answered = values_;
        std::string misfit;
        for (const auto& [index, text] : answer.values) {
            misfit = apply(answered, index, text);
            if (!misfit.empty()) break;
        }
        if (misfit.empty()) values_ = std::move(answered);
        // values_after is written even on a misfit, then holding the unchanged values, so the
        // printed items show what the plug-in still sees.
        r.values_after = values_;
        for (const dialog_item_info& item : describe_dialog(r))
            scene_->emit(dialog_item_line(item));
        if (!misfit.empty()) {
            scene_->record_log("error: " + misfit);
            scene_->emit("host-error: " + misfit);
            // Only the first misfit becomes the scene's refusal; later ones are still logged and
            // thrown but do not replace it.
            if (!scene_->refusal_)
                scene_->refusal_ = misfit + (queued.origin.empty() ? "" : " (the answer of " + queued.origin + ")");
            throw host_usage_error(misfit);
        }
        r.ok = answer.ok;
        scene_->record_log(std::string("dialog \"") + r.title + "\" " + (r.ok ? "ok" : "cancel"));
        return r.ok;
    }

    bool get_bool(int32_t i) override { return at(i, "get_bool").x != 0.0; }
    void set_bool(int32_t i, bool v) override { at(i, "set_bool") = {v ? 1.0 : 0.0, 0.0, 0.0}; }
    int32_t get_int(int32_t i) override {
        double x = at(i, "get_int").x;
        // The negated test also catches NaN, which fails both comparisons; such a value and any
        // outside the int32 range read as 0.
        if (!(x >= INT32_MIN && x <= INT32_MAX)) return 0;
        return static_cast<int32_t>(x);
    }
    void set_int(int32_t i, int32_t v) override { at(i, "set_int") = {double(v), 0.0, 0.0}; }
    float get_float(int32_t i) override { return static_cast<float>(at(i, "get_float").x); }
    void set_float(int32_t i, float v) override { at(i, "set_float") = {double(v), 0.0, 0.0}; }
    vec3 get_vec3(int32_t i) override {
        const dialog_value& v = at(i, "get_vec3");
        return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
    }
    void set_vec3(int32_t i, vec3 v) override {
        at(i, "set_vec3") = {double(v.x), double(v.y), double(v.z)};
    }

private:
    // The records may have been cleared while the dialog was open.
    dialog_record& rec() {
        // Falls back to the dialog's own orphan_ record when the index no longer lies inside the
        // scene's records, so every call still has a record to write to.
        return record_ < scene_->dialogs_.size() ? scene_->dialogs_[record_] : orphan_;
    }

    // Every getter and setter goes through here, so an index outside the items throws
    // host_usage_error naming the call and the item count.
    dialog_value& at(int32_t i, const char* what) {
        scene_->operation();
        if (i < 0 || static_cast<size_t>(i) >= values_.size())
            throw host_usage_error(std::string(what) + ": dialog \"" + rec().title +
                                   "\" has no item " + std::to_string(i) + " (it has " +
                                   std::to_string(values_.size()) + ")");
        return values_[static_cast<size_t>(i)];
    }

    // An answer that does not fit its item is the script's mistake: the text
    // naming it (the host reports it and the dialog call fails), or "".
    std::string apply(std::vector<dialog_value>& values, int index, const std::string& text) {
        auto& r = rec();
        // Adds the item's label to the message only when the index lies within the items, so an
        // out-of-range index still yields a readable message.
        auto fail = [&](const std::string& why) {
            std::string label = static_cast<size_t>(index) < r.items.size()
                                    ? r.items[static_cast<size_t>(index)].label
                                    : std::string();
            return "answer for item " + std::to_string(index) +
                   (label.empty() ? "" : " (\"" + label + "\")") + " of dialog \"" + r.title +
                   "\": " + why;
        };
        if (index < 0 || static_cast<size_t>(index) >= values.size())
            return fail("the dialog has " + std::to_string(values.size()) + " items");
        dialog_value v;
        int count = 0;
        int32_t kind = r.items[static_cast<size_t>(index)].kind;
        if (is_choice_text(text)) {
            if (kind != vask::item_choice_list) return fail(quoted(text) + ": only a choice list takes a text");
            // For label "Side/Left/Right" and text "label:Right", wanted is "Right"; split_choices
            // gives the choices, "Right" is found second, and the value becomes index 1.
            const std::string wanted = text.substr(label_prefix.size());
            std::string label;
            const std::vector<std::string> choices = split_choices(r.items[static_cast<size_t>(index)].label, label);
            const auto found = std::find(choices.begin(), choices.end(), wanted);
            if (found == choices.end()) {
                std::string listed;
                for (size_t c = 0; c < choices.size(); ++c)
                    listed += (c == 0 ? "" : c + 1 == choices.size() ? " or " : ", ") + quoted_word(choices[c]);
                return fail("no choice reads " + quoted(wanted) + " (the choices are " + listed + ")");
            }
            v.x = static_cast<double>(found - choices.begin());
            values[static_cast<size_t>(index)] = v;
            return "";
        }
        // The return is ignored because the form was already checked by queue_dialog_answer; v and
        // count are used as parsed.
        parse_value(text, v, count);  // checked when queued
        switch (kind) {
            case vask::item_check_box:
                if (count != 1 || (v.x != 0.0 && v.x != 1.0)) return fail("a check box takes 0 or 1");
                break;
            case vask::item_choice_list: {
                int n = choice_count(r.items[static_cast<size_t>(index)].label);
                // With n = 2 only 0 and 1 pass; 1.5 fails the floor test and 2 fails v.x >= n.
                if (count != 1 || v.x != std::floor(v.x) || v.x < 0 || v.x >= n)
                    return fail("a choice is a whole number from 0 to " + std::to_string(n - 1));
                break;
            }
            case vask::item_number:
                if (count != 1) return fail("a number item takes one number");
                break;
            case vask::item_three_numbers:
                if (count != 3) return fail("a three-number item takes x,y,z");
                break;
            case vask::item_group_begin:
            case vask::item_group_end:
                return fail("a group item takes no value");
            // Other kinds accept one number or three and store v as parsed.
            default:
                break;
        }
        values[static_cast<size_t>(index)] = v;
        return "";
    }

    scene* scene_;
    size_t record_;
    std::vector<dialog_value> values_;
    dialog_record orphan_;
};

// The record index is the new record's position, fixed at creation; the dialog keeps it for its
// whole life.
vask::dialog_interface* scene::create_dialog() {
    operation();
    dialogs_.emplace_back();
    ++open_dialogs_;
    return new dialog_object(this, dialogs_.size() - 1);
}

// The plug-in shows its refusal while the refused dialog is still in its
// hands, so the latest open dialog answered OK is the one in question. A box
// for any other reason (a muscle that cannot be fixed) finds every item
// within its limits and adds nothing.
void scene::tell_refused_items() {
    // Walks from the newest record back and stops at the first one that is both open and asked;
    // that one alone decides what is printed.
    if (open_dialogs_ <= 0) return;
    for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) {
        if (!it->open || !it->asked) continue;
        // A cancelled dialog, or one whose refused items were already printed, prints nothing, so
        // each refusal is listed at most once per dialog.
        if (!it->ok || it->refusal_told) return;
        it->refusal_told = true;
        for (const item_fault& f : refused_items(*it)) emit(refusal_line(f));
        return;
    }
}

}  // namespace vhost
