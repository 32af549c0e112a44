// Temporary stand-in until the dialogs land (deleted by the dialog work).
#include "ui/dialogs.h"

namespace vask {
bool info_vasks(shape_interface*) { return false; }
}  // namespace vask
