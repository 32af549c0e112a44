/*
 * Returns interface texts by id from the generated English and Japanese tables, choosing the
 * language on each call.
 */
#include "ui/texts.h"

#include "plugin/shared_state.h"

namespace vask {

// Indexes the English table directly, whatever language the host uses.
const char* english_text(txt id) { return texts_table::en[static_cast<int>(id)]; }

const char* tr(host_interface* host, txt id) {
    const int i = static_cast<int>(id);
    return (host && host->is_japanese()) ? texts_table::ja[i] : texts_table::en[i];
}

const char* tr(txt id) { return tr(current_host, id); }

}  // namespace vask
