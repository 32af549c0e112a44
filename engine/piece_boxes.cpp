/*
 * Builds the tree of piece boxes and keeps finished box sets in a small cache shared under one
 * mutex. grow_tree expects levels[0] already filled and adds coarser levels until one box remains.
 * find moves a hit to the back; keep drops the front entry, the least recently used, once
 * most_meshes are held.
 */
#include "engine/piece_boxes.h"

#include <algorithm>

namespace vask {

namespace {

// An empty box makes the union empty, so every box above a piece with a non-finite point stays
// empty.
region_box unite(const region_box& a, const region_box& b) {
    if (a.empty() || b.empty()) return {};
    region_box u = a;
    u.add(b.min, b.max);
    return u;
}

}  // namespace

void piece_boxes::grow_tree() {
    while (levels.back().size() > 1) {
        const std::vector<region_box>& below = levels.back();
        // Rounds up. For example, 40 boxes with a fan of 16 give 3 boxes above.
        std::vector<region_box> above((below.size() + box_fan - 1) / box_fan);
        for (size_t i = 0; i < above.size(); ++i) {
            above[i] = below[i * box_fan];
            for (size_t j = i * box_fan + 1; j < std::min(below.size(), (i + 1) * box_fan); ++j)
                above[i] = unite(above[i], below[j]);
        }
        levels.push_back(std::move(above));
    }
}

std::shared_ptr<const piece_boxes> piece_box_cache::find(uint64_t stamp, int32_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if ((*it)->stamp != stamp || (*it)->count != count) continue;
        std::rotate(it, it + 1, kept_.end());
        return kept_.back();
    }
    return nullptr;
}

void piece_box_cache::keep(std::shared_ptr<const piece_boxes> boxes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= most_meshes) kept_.erase(kept_.begin());
    kept_.push_back(std::move(boxes));
}

}  // namespace vask
