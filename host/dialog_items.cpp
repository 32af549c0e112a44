// Dialog items as the host shows them, and the limits the plug-in applies to
// the answers (see docs/dialogs.md, which this mirrors).

#include "host/dialog_items.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vhost {

namespace {

using kinds = std::vector<int32_t>;

// Recognises the plug-in's dialogs by the exact sequence of their item kinds, turns each item into
// a printable line, and checks answered values against the limits the plug-in applies.
// recognise_dialog matches the record's kinds against a fixed table of layouts. Both
// describe_dialog and refused_items start from that form, so the limit table is only consulted for
// a recognised layout. refused_items first refuses any checked number that does not fit a 32-bit
// float and runs the limit tests only when every one fits, then orders the faults by item index.
// Both tables are function-local statics, built on first use.
constexpr int32_t check = vask::item_check_box, choice = vask::item_choice_list,
                  number = vask::item_number, row = vask::item_three_numbers,
                  group = vask::item_group_begin, group_end = vask::item_group_end;

// The [VASK] part's item block, which closes every dialog but the matrix view.
const kinds part_block{check, check, check, choice, check, number, group,
                       choice, choice, choice, choice, check, choice, group_end};

// Appends an outer group holding the part block after the dialog's own items. For example, the
// tendon's 3 own kinds become 3 + 1 + 14 + 1 = 19 kinds.
kinds with_part_group(kinds own) {
    own.push_back(group);
    own.insert(own.end(), part_block.begin(), part_block.end());
    own.push_back(group_end);
    return own;
}

struct form_layout {
    dialog_form form;
    kinds items;
};

// Every layout here differs in length or in some kind, so an exact match in recognise_dialog can
// only hit one entry.
const std::vector<form_layout>& layouts() {
    static const std::vector<form_layout> all{
        {dialog_form::vask_part, part_block},
        {dialog_form::sphere,
         with_part_group({group, check, check, choice, number, number, check, check, group_end})},
        {dialog_form::line, with_part_group({group, check, check, choice, number, number, number,
                                             check, check, group_end})},
        {dialog_form::muscle, with_part_group({group, check, check, choice, number, number,
                                               number, number, group_end})},
        {dialog_form::tendon, with_part_group({group, choice, group_end})},
        {dialog_form::matrix,
         {group, row, row, row, row, group_end, group, row, row, row, row, group_end}},
    };
    return all;
}

// The limits the plug-in applies to the deformer dialogs' own numbers, each
// once: what the host shows beside the item and why it names a refused
// answer both come from here.
struct number_limit {
    // at_least accepts value >= limit and above needs value > limit. not_below_item compares the
    // value with another item of the same answer rather than with a constant.
    enum class test : uint8_t { at_least, above, not_below_item };
    // The also field lets one entry serve two dialogs: the line and the muscle share their items 4
    // to 6.
    dialog_form form, also;  // the dialogs it belongs to (also: unknown when one)
    int32_t index;
    test kind;
    float limit;   // for at_least and above
    int32_t item;  // for not_below_item: the item this one must not be below
    const char* shown;
    const char* why;  // for not_below_item, "{}" stands for the other item's value
};

const std::vector<number_limit>& number_limits() {
    using f = dialog_form;
    using t = number_limit::test;
    // For the line or the muscle, a Max range of 10 (item 4) with a Min range of 20 (item 5) fails
    // the not_below_item entry. Its why text then carries item 5's value in place of {}.
    static const std::vector<number_limit> all{
        {f::sphere, f::unknown, 4, t::at_least, 100.0f, 0, "100 or more (a percentage of the sphere's radius)",
         "below 100; a sphere's Max range is a percentage of its radius, 100 or more"},
        {f::sphere, f::unknown, 5, t::above, 0.0f, 0, "above 0", "a sphere's Strength must be above 0"},
        {f::line, f::muscle, 4, t::not_below_item, 0.0f, 5, "at least Min range (item 5)",
         "below Min range (item 5, {}); Max range must be at least Min range"},
        {f::line, f::muscle, 5, t::at_least, 0.0f, 0, "0 or more, at most Max range (item 4)",
         "below 0; Min range is 0 or more"},
        {f::line, f::muscle, 6, t::at_least, 0.0f, 0, "0 or more", "below 0; Strength is 0 or more"},
    };
    return all;
}

bool limit_of_form(const number_limit& l, dialog_form form) {
    // Entries for a single dialog carry unknown in also, so without the first test an unknown form
    // would pick up every one of them.
    return form != dialog_form::unknown && (l.form == form || l.also == form);
}

const char* kind_word(int32_t kind) {
    switch (kind) {
        case check: return "check";
        case choice: return "choice";
        case number: return "number";
        case row: return "row";
        case group: return "group";
        case group_end: return "group-end";
        // describe_dialog turns this null into "kind-N".
        default: return nullptr;
    }
}


// Gives the shown text of the first entry for that form and index, or an empty string when no
// entry covers the item.
std::string limits_of(dialog_form form, int32_t index) {
    for (const number_limit& l : number_limits())
        if (l.index == index && limit_of_form(l, form)) return l.shown;
    return "";
}

// Whether the item holds a number the plug-in checks as a 32-bit float:
// the own numbers of the deformer dialogs and the matrix rows.
bool checked_number(dialog_form form, int32_t index, int32_t kind) {
    // The index bound keeps the part block's number out. In these three layouts the part group
    // starts at index 9 or 10, which puts that number at index 15 or 16.
    switch (form) {
        case dialog_form::sphere:
        case dialog_form::line:
        case dialog_form::muscle: return kind == number && index < 9;
        case dialog_form::matrix: return kind == row;
        default: return false;
    }
}

// The value as answered: a number beyond the float range as the double it was.
std::string answered_text(int32_t kind, const dialog_value& v) {
    // A value whose float cast is finite is printed as an ordinary number. One that overflows a
    // float is printed from the double with 9 significant digits, so 1e40 appears as "1e+40"
    // rather than as an infinity.
    auto text = [](double d) {
        if (std::isfinite(static_cast<float>(d))) return dialog_value_text(number, {d, 0, 0});
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.9g", d);
        return std::string(buf);
    };
    // A row prints its three components joined by commas, each by the same rule.
    if (kind == row) return text(v.x) + "," + text(v.y) + "," + text(v.z);
    if (kind == number) return text(v.x);
    return dialog_value_text(kind, v);
}

// The y and z components are tested together with x, whatever the item's kind.
bool fits_float(const dialog_value& v) {
    return std::isfinite(static_cast<float>(v.x)) && std::isfinite(static_cast<float>(v.y)) &&
           std::isfinite(static_cast<float>(v.z));
}

}  // namespace

// Splits at every "/": the first piece becomes the label and the rest become the choices. "Fall
// off/1/2/3" gives the label "Fall off" and the choices "1", "2", "3". Text with no "/" gives only
// a label and no choices. The loop pushes at least once, so front() always has an element.
std::vector<std::string> split_choices(const std::string& text, std::string& label) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t slash = text.find('/', from);
        parts.push_back(text.substr(from, slash == std::string::npos ? std::string::npos
                                                                      : slash - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    label = parts.front();
    parts.erase(parts.begin());
    return parts;
}

dialog_form recognise_dialog(const dialog_record& r) {
    kinds seen;
    seen.reserve(r.items.size());
    // Only the kinds are compared; labels and units play no part, and length and order must match
    // exactly.
    for (const dialog_item& item : r.items) seen.push_back(item.kind);
    for (const form_layout& l : layouts())
        if (l.items == seen) return l.form;
    return dialog_form::unknown;
}

const char* dialog_form_name(dialog_form f) {
    switch (f) {
        case dialog_form::vask_part: return "[VASK] part";
        case dialog_form::sphere: return "sphere";
        case dialog_form::line: return "line";
        case dialog_form::muscle: return "muscle";
        case dialog_form::tendon: return "tendon";
        case dialog_form::matrix: return "matrix view";
        default: return "unknown";
    }
}

std::vector<dialog_item_info> describe_dialog(const dialog_record& r) {
    const dialog_form form = recognise_dialog(r);
    std::vector<dialog_item_info> out;
    out.reserve(r.items.size());
    for (size_t i = 0; i < r.items.size(); ++i) {
        const dialog_item& item = r.items[i];
        dialog_item_info info;
        info.index = static_cast<int32_t>(i);
        info.kind = item.kind;
        const char* word = kind_word(item.kind);
        info.kind_word = word ? word : "kind-" + std::to_string(item.kind);
        if (item.kind == choice)
            info.choices = split_choices(item.label, info.label);
        else
            info.label = item.label;
        info.unit = item.unit;
        info.has_value = item.kind != group && item.kind != group_end;
        // Values are filled only for items that hold one, and only when values_before reaches that
        // index. When values_after is shorter, after copies before, so an unanswered dialog shows
        // no change.
        if (info.has_value && i < r.values_before.size()) {
            info.before = dialog_value_text(item.kind, r.values_before[i]);
            info.after = i < r.values_after.size()
                             ? dialog_value_text(item.kind, r.values_after[i])
                             : info.before;
        }
        // The form is the same for every item, so limits can only be found when the whole layout
        // was recognised.
        info.limits = limits_of(form, info.index);
        out.push_back(std::move(info));
    }
    return out;
}

std::string quoted_word(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Only the quote and the backslash are escaped; every other character, control characters
        // included, passes through as is.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string dialog_item_line(const dialog_item_info& item) {
    std::string line = "dialog-item: " + std::to_string(item.index) + " " + item.kind_word + " " +
                       quoted_word(item.label);
    if (!item.unit.empty()) line += " unit " + quoted_word(item.unit);
    if (!item.choices.empty()) {
        line += " choices";
        for (size_t c = 0; c < item.choices.size(); ++c)
            line += " " + std::to_string(c) + "=" + quoted_word(item.choices[c]);
    }
    // The value part is left out for groups and whenever before is empty, as it is for a dialog
    // not yet asked.
    if (item.has_value && !item.before.empty()) {
        line += " value " + item.before;
        if (item.after != item.before) line += " -> " + item.after;
    }
    return line;
}

std::vector<item_fault> refused_items(const dialog_record& r) {
    std::vector<item_fault> faults;
    const dialog_form form = recognise_dialog(r);
    // The tests below index values_after by item, so any record without exactly one answered value
    // per item yields no faults.
    if (form == dialog_form::unknown || r.values_after.size() != r.items.size()) return faults;
    const auto& v = r.values_after;
    auto fault = [&](int32_t index, std::string why) {
        const auto i = static_cast<size_t>(index);
        std::string label;
        // A choice list's fault names only its label, the text before the first "/".
        if (r.items[i].kind == choice)
            split_choices(r.items[i].label, label);
        else
            label = r.items[i].label;
        faults.push_back({index, std::move(label), answered_text(r.items[i].kind, v[i]),
                          std::move(why)});
    };
    bool all_fit = true;
    for (size_t i = 0; i < r.items.size(); ++i) {
        const auto index = static_cast<int32_t>(i);
        if (checked_number(form, index, r.items[i].kind) && !fits_float(v[i])) {
            fault(index, "beyond the range of a 32-bit float");
            all_fit = false;
        }
    }
    // Stopping here means the limit tests never compare a value that overflowed to infinity.
    if (!all_fit) return faults;
    // The plug-in compares the numbers as 32-bit floats, as entered.
    auto at = [&](int32_t index) { return static_cast<float>(v[static_cast<size_t>(index)].x); };
    for (const number_limit& l : number_limits()) {
        if (!limit_of_form(l, form)) continue;
        const float value = at(l.index);
        switch (l.kind) {
            case number_limit::test::at_least:
                if (!(value >= l.limit)) fault(l.index, l.why);
                break;
            case number_limit::test::above:
                if (!(value > l.limit)) fault(l.index, l.why);
                break;
            case number_limit::test::not_below_item:
                if (!(value >= at(l.item))) {
                    std::string why = l.why;
                    // The other item's value is printed from the double as answered, not from its
                    // float cast.
                    why.replace(why.find("{}"), 2, dialog_value_text(number, v[static_cast<size_t>(l.item)]));
                    fault(l.index, std::move(why));
                }
                break;
        }
    }
    // Faults are found in table order. The stable sort puts them in item order and keeps two
    // faults of one item in the order they were found.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const item_fault& a, const item_fault& b) { return a.index < b.index; });
    return faults;
}

std::string refusal_line(const item_fault& f) {
    // Produces, for example: dialog-refused: item 4 "Max range" = 99: followed by the reason.
    return "dialog-refused: item " + std::to_string(f.index) + " " + quoted_word(f.label) + " = " +
           f.value + ": " + f.why;
}

}  // namespace vhost
