#pragma once
// [TARGET]s of a [VASK] part: the seat list shown in the dialogs, and turning
// the part's sister into a new [TARGET] (a joint part holding the sister as its
// reference and a copy of it).
#include <cstdint>
#include <optional>
#include <string>

#include "model/part_records.h"
#include "plugin/host_api.h"

namespace vask {

// Reads the part record for editing (the caller presets turbo_area and
// handle_level in `record`), frees seats whose [TARGET] is gone, writes the
// record back whole and returns the "select [TARGET]" choice list.
// Nothing on failure (after printing the failure line).
std::optional<std::string> get_TARGET_list(shape_interface* part, stream_interface* stream,
                                           part_record& record);

// Reads flags, seats and the trailing fields that the record holds; false,
// after the "10 seats" box, when no seat is empty.
bool check_free_seat(stream_interface* stream, part_record& record);

// The part's sister, made the active shape; null when there is none, or (after
// the "already a [TARGET]" box) when it is a [TARGET] or is or holds a [VASK]
// part.
shape_interface* find_sister(shape_interface* part, int32_t& sister_handle);

// A shape that is a [VASK] part or holds one. Made a [TARGET], it would take
// that [VASK] part in as a reference and leave a working duplicate beside it
// (a copied [VASK] part's sister is its original).
bool holds_VASK_part(shape_interface* shape);
// Whether the part item block proposes making the part's sister a [TARGET]
// (while the part is fresh): not when the sister is or holds a [VASK] part.
bool sister_may_become_TARGET(shape_interface* part);

// Creates "[TARGET] <own_key>" with its key records; it is the active shape.
// On failure: null, and the scene-update bracket is closed.
shape_interface* make_TARGET(int32_t& new_key, shape_interface* part, int32_t own_key);

// Moves the active [TARGET] next to the sister and fills it with the sister and
// a copy. On failure: false, and the scene-update bracket is closed.
bool place_TARGET(shape_interface* target, int32_t sister_handle);

// Makes the part's sister a new [TARGET] in the first free seat; the host's
// selection is restored when it succeeds.
bool set_TARGET(shape_interface* part, int32_t own_key);

}  // namespace vask
