#pragma once
// Repairing copies: fresh keys, names and links for copied shapes.
#include <cstdint>

#include "plugin/host_api.h"

namespace vask {

// Sons after a copied [VASK] part is re-keyed, before any other copied part.
// A son that fails is skipped and the others are still repaired; the answer is
// then false, and the branch prints its failure line once.
bool check_copied_shape(shape_interface* shape);
bool check_copied_tendon(shape_interface* shape);

bool check_copied_deformer(shape_interface* shape);
bool check_copied_VASK(shape_interface* shape);
// linked_stream: the copy's open linked_part_key stream.
bool check_copied_TARGET(shape_interface* shape, stream_interface* linked_stream);
// Offers every deformer part below `shape` to relink_muscle. A muscle that
// fails is skipped and the walk goes on; error is thrown at the end if any did.
void relink_muscles(shape_interface* shape, int32_t old_key, int32_t new_key);
// Rebuilds a copied muscle, moving its end from old_key to new_key.
void relink_muscle(shape_interface* part, int32_t old_key, int32_t new_key);

}  // namespace vask
