#pragma once
// Turbo mode's bookkeeping of a mesh: the bounding boxes of its pieces of
// turbo_piece points and a tree of boxes over them, and a cache that keeps
// them from pass to pass under the mesh's geometry stamp, so that a drag step
// finds the pieces its region reaches by descending the tree and reads only
// those: its cost follows the region rather than the mesh. The cache is an
// object the caller owns and hands to every pass.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/geometry.h"

namespace vask {

// Points per piece: small, so that a region crossing long rows of a mesh
// reads little beside them.
inline constexpr int32_t turbo_piece = 64;
// Each box of the tree above the pieces holds this many boxes below it.
inline constexpr size_t box_fan = 16;

// A piece's box (a region_box, in the points' own frame) is empty when a point
// inside is not finite: such a piece is never skipped, nor is any box above it.
struct piece_boxes {
    uint64_t stamp = 0;  // the mesh's geometry stamp when the boxes were taken
    int32_t count = 0;   // points of the mesh
    // levels[0]: one box per piece; levels[k + 1][i] holds levels[k][i·fan ..
    // i·fan + fan − 1]; the last level is one box.
    std::vector<std::vector<region_box>> levels;

    // Builds the levels above levels[0].
    void grow_tree();
};

// The boxes of the last few meshes deformed in turbo mode.
class piece_box_cache {
public:
    // The boxes kept for a mesh of this stamp and size, or null.
    std::shared_ptr<const piece_boxes> find(uint64_t stamp, int32_t count);
    void keep(std::shared_ptr<const piece_boxes> boxes);

private:
    static constexpr size_t most_meshes = 32;
    std::mutex mutex_;
    std::vector<std::shared_ptr<const piece_boxes>> kept_;  // most recently used last
};

}  // namespace vask
