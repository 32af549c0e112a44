// The host's reader of the plug-in's records: the short forms older scenes
// hold, and records that cannot be what they claim.

#include <gtest/gtest.h>

#include "host/plugin_records.h"

using namespace vhost::records;

namespace {

// Packs each 32-bit word high byte first, so be({0x5}) gives the bytes 00 00 00 05, the order the
// record reader expects.
bytes be(std::initializer_list<uint32_t> words) {
    bytes b;
    for (uint32_t w : words)
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(w >> shift));
    return b;
}

}  // namespace

TEST(PluginRecords, PartRecordsOfEveryLengthReadWithTheirDefaults) {
    // Eleven words make 44 bytes, the shortest length the reader accepts, as the 43-byte failure
    // below states.
    bytes seats_only = be({0x5, 12, 0, 30, 0, 0, 0, 0, 0, 0, 0});  // flags and ten seats
    bytes with_area = seats_only;
    const bytes area = be({0x42c80000});  // 100.0f
    with_area.insert(with_area.end(), area.begin(), area.end());
    bytes full = with_area;
    // One more byte, -3 held as a signed char, carries the handle level, so the full record is 44
    // + 4 + 1 = 49 bytes.
    full.push_back(static_cast<uint8_t>(-3));

    // Every case expects turbo_area 100, so a record without an area reads with the same number;
    // only has_turbo_area tells them apart. A missing level reads as 1.
    const struct {
        const bytes* b;
        bool has_area, has_level;
        int level;
    } cases[] = {{&seats_only, false, false, 1}, {&with_area, true, false, 1}, {&full, true, true, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.b->size());
        const auto p = read_part_record(*c.b);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->flags, 5);
        EXPECT_EQ(p->seats[0], 12);
        EXPECT_EQ(p->seats[2], 30);
        EXPECT_EQ(p->turbo_area, 100.0f);
        EXPECT_EQ(p->has_turbo_area, c.has_area);
        EXPECT_EQ(p->has_handle_level, c.has_level);
        EXPECT_EQ(p->handle_level, c.level);
    }
    std::string why;
    EXPECT_FALSE(read_part_record(bytes(43), &why));
    EXPECT_EQ(why, "43 bytes; a [VASK] part record holds at least 44");
}

TEST(PluginRecords, DeformerRecordsThatAreNotWhatTheyClaimAreNamed) {
    std::string why;
    bytes sphere = be({0x03002003});
    // Resizing pads the header word with zero bytes up to the sphere length, which the failure
    // text shows is 113.
    sphere.resize(line_sphere_size);
    EXPECT_TRUE(read_deformer_record(sphere));
    bytes muscle = be({0x03001002});
    muscle.resize(line_sphere_size);  // a sphere's length, not a muscle's
    // A header naming a muscle on a sphere-sized body is refused, because the length must match
    // the kind the header names, here 321.
    EXPECT_FALSE(read_deformer_record(muscle, &why));
    EXPECT_EQ(why, "113 bytes; a muscle record holds 321");
    // A lone header of an unknown kind fails on the kind, and the message gives the kind in hex.
    EXPECT_FALSE(read_deformer_record(be({0x03003000}), &why));
    EXPECT_EQ(why, "unknown kind 0x3000");
    EXPECT_FALSE(read_key(bytes(3), &why));
}
