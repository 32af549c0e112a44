/*
 * Handles the property command on a [TARGET]: finds its linked [VASK] part by the stored key and
 * offers to select it.
 */
#include "ui/target_dialog.h"

#include "model/part_records.h"
#include "model/records.h"
#include "plugin/shared_state.h"
#include "scene/legacy.h"
#include "ui/texts.h"

namespace vask {

bool property_of_TARGET(shape_interface* shape) {
    host_interface* host = shape->host();
    try {
        stream_ref link = open_stream(shape, ids::linked_part_key);
        if (!link) {
            // Perhaps data of the previous major version, updated here first.
            if (!Refreash_to_new_TARGET(shape)) return false;
            link = open_stream(shape, ids::linked_part_key);
            if (!link) return false;
        }
        part_interface* part = shape->as_part();
        if (!part) return false;
        // A child count other than two only warns, and the lookup goes on.
        if (part->son_count() != 2) host->message_box(tr(host, txt::target_children_not_2), 0);
        const int32_t key = read_key(link.get());
        shape_interface* vask_part = find_shape_by_key(host, ids::own_key, key);
        if (!vask_part) {
            host->message_box(tr(host, txt::target_vask_not_found), 0);
        } else if (host->message_box(tr(host, txt::target_select_vask), 1) == 1) {
            host->select_shape(vask_part->shape_handle());
        }
        // True even when no part was found, since the shape was handled as a [TARGET].
        return true;
    } catch (...) {
        print_line(host, "Error occurred in property_of_TARGET() of V.A.S.K.");
        return false;
    }
}

}  // namespace vask
