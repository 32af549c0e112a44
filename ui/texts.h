#pragma once
// The bilingual texts of the user interface. The language is asked of the host
// each time a text is chosen.
#include "plugin/host_api.h"
#include "vask_texts.h"  // generated from ui/texts.tsv

namespace vask {

// The text in the host's language (Japanese as Shift-JIS). With no host, English.
const char* tr(host_interface* host, txt id);
// The same through current_host.
const char* tr(txt id);
const char* english_text(txt id);

}  // namespace vask
