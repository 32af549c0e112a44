// Turbo mode's piece boxes: the tree over them, and the cache a caller keeps
// from pass to pass.
#include "engine/piece_boxes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using vask::piece_box_cache;
using vask::piece_boxes;
using vask::region_box;

region_box box_at(float x) {
    region_box b;
    b.add({x, 0, 0}, {x + 1, 1, 1});
    return b;
}

// 40 pieces: 3 boxes on level 1 (16 + 16 + 8), 1 on top.
piece_boxes forty_pieces() {
    piece_boxes p;
    p.levels.emplace_back();
    for (int i = 0; i < 40; ++i) p.levels[0].push_back(box_at(static_cast<float>(i)));
    return p;
}

TEST(piece_boxes, EachBoxAboveHoldsTheBoxesBelowIt) {
    piece_boxes p = forty_pieces();
    p.grow_tree();
    ASSERT_EQ(p.levels.size(), 3u);
    ASSERT_EQ(p.levels[1].size(), 3u);
    EXPECT_EQ(p.levels[1][1].min.x, 16.0f);
    EXPECT_EQ(p.levels[1][1].max.x, 32.0f);
    EXPECT_EQ(p.levels[1][2].min.x, 32.0f);  // the short last group
    EXPECT_EQ(p.levels[1][2].max.x, 40.0f);
    ASSERT_EQ(p.levels[2].size(), 1u);
    EXPECT_EQ(p.levels[2][0].min.x, 0.0f);
    EXPECT_EQ(p.levels[2][0].max.x, 40.0f);
}

// A piece with a point that is not finite has an empty box; nothing above it
// may then be skipped, or its points would never be deformed.
TEST(piece_boxes, AnEmptyPieceEmptiesEveryBoxAboveIt) {
    piece_boxes p = forty_pieces();
    p.levels[0][20] = region_box{};
    p.grow_tree();
    EXPECT_FALSE(p.levels[1][0].empty());
    EXPECT_TRUE(p.levels[1][1].empty());
    EXPECT_FALSE(p.levels[1][2].empty());
    EXPECT_TRUE(p.levels[2][0].empty());
}

std::shared_ptr<piece_boxes> boxes_of(uint64_t stamp, int32_t count) {
    auto p = std::make_shared<piece_boxes>();
    p->stamp = stamp;
    p->count = count;
    return p;
}

TEST(piece_box_cache, FindsByStampAndSizeAndForgetsTheLeastRecentlyUsed) {
    piece_box_cache cache;
    EXPECT_EQ(cache.find(1, 100), nullptr);
    for (uint64_t stamp = 1; stamp <= 32; ++stamp) cache.keep(boxes_of(stamp, 100));
    ASSERT_NE(cache.find(1, 100), nullptr);
    EXPECT_EQ(cache.find(1, 101), nullptr);  // the same stamp on a mesh of another size

    // Stamp 1 was just used, so the 33rd mesh pushes out stamp 2.
    cache.keep(boxes_of(33, 100));
    EXPECT_NE(cache.find(1, 100), nullptr);
    EXPECT_EQ(cache.find(2, 100), nullptr);
    for (uint64_t stamp = 3; stamp <= 33; ++stamp) EXPECT_NE(cache.find(stamp, 100), nullptr) << stamp;

    // Two caches are two owners: nothing is shared between them.
    piece_box_cache other;
    EXPECT_EQ(other.find(1, 100), nullptr);
}

}  // namespace
