#pragma once
// What a dialog shows, item by item, for whoever displays it: the
// `dialog-item:` lines that vask prints, and any page that shows a dialog as
// a form. Also what the host knows of the limits the plug-in applies to an
// answer, so that a refused answer can be traced to the items that failed.

#include <cstdint>
#include <string>
#include <vector>

#include "host/scene.h"

namespace vhost {

// The plug-in's dialogs, told apart by the kinds of their items: titles and
// labels change with the language, the layout does not.
enum class dialog_form { unknown, vask_part, sphere, line, muscle, tendon, matrix };

dialog_form recognise_dialog(const dialog_record& r);
// "[VASK] part", "sphere", "line", "muscle", "tendon", "matrix view" or "unknown".
const char* dialog_form_name(dialog_form f);

struct dialog_item_info {
    int32_t index = 0;
    int32_t kind = 0;
    std::string kind_word;             // check, choice, number, row, group, group-end
    std::string label;                 // a choice list's label is the text before its first "/"
    std::string unit;                  // empty when the item has none
    std::vector<std::string> choices;  // a choice list's choices, choice 0 first
    bool has_value = false;            // false for groups
    std::string before;                // value as the plug-in set it, in answer form
    std::string after;                 // value after the answer; equals before until answered
    std::string limits;                // what the plug-in accepts, where the host knows it
};

// Every item of the dialog, in order. Values are those of the record:
// values_before and values_after once it was asked, none before.
std::vector<dialog_item_info> describe_dialog(const dialog_record& r);

// One item as a line of words that a script line's rules split back
// (quoted texts, \" and \\ inside quotes):
//   dialog-item: 4 number "Max range" unit "%" value 100 -> 200
//   dialog-item: 3 choice "Fall off strength" choices 0="1" 1="2" ... value 3
// "-> AFTER" follows only when the answer changed the value.
std::string dialog_item_line(const dialog_item_info& item);

// A choice list's item text "LABEL/CHOICE 0/CHOICE 1/...": its choices, and
// the label into label.
std::vector<std::string> split_choices(const std::string& text, std::string& label);

// A text in double quotes as a script word: \" and \\ escaped.
std::string quoted_word(const std::string& text);

// An item whose answered value the plug-in refuses.
struct item_fault {
    int32_t index = 0;
    std::string label;
    std::string value;  // as answered
    std::string why;
};

// The items of an answered dialog that break the limits the plug-in applies
// before it accepts an answer (empty when all hold or the form is unknown).
std::vector<item_fault> refused_items(const dialog_record& r);

// "dialog-refused: item 4 "Max range" = 99: ..."
std::string refusal_line(const item_fault& fault);

}  // namespace vhost
