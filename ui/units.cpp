/*
 * Turns the host's current length-unit code into the label its dialogs show.
 */
#include "ui/units.h"

namespace vask {

const char* length_unit_text(host_interface* host) {
    static const char* const texts[] = {"mm", "cm", "m", "km", "inch", "feet", "yard", "mile"};
    const int32_t code = host->length_unit();
    // The bound comes from the array size, so a code of 8 or -1 returns null instead of reading
    // outside the table.
    if (code < 0 || code >= static_cast<int32_t>(sizeof texts / sizeof texts[0])) return nullptr;
    return texts[code];
}

}  // namespace vask
