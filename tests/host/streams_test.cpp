// Streams, keys, text encoding and fault injection of the simulated host.

#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "plugin/shared_state.h"

using namespace vhost;

namespace {

// Streams handed out by the host end with release() rather than delete, so stream_ptr calls
// release when it goes out of scope.
struct released {
    void operator()(vask::stream_interface* s) const { s->release(); }
};
using stream_ptr = std::unique_ptr<vask::stream_interface, released>;

}  // namespace

TEST(HostStreams, IntsAndFloatsAreStoredBigEndian) {
    scene s;
    node* p = s.add_part("p");
    // The second argument is the owner that stream_owner reports; the new stream starts empty and
    // takes writes.
    stream_ptr w(p->create_attribute_stream(0x400000f0, 0x400000f3));
    w->stream_write_int(0x01020304);
    w->stream_write_float(1.0f);  // 0x3F800000
    // A char is one byte, so -2 is 0xFE, while the int -1 takes four 0xFF bytes.
    w->stream_write_char(-2);
    w->stream_write_int(-1);
    EXPECT_EQ(p->stream_bytes(0x400000f0),
              (std::vector<uint8_t>{1, 2, 3, 4, 0x3F, 0x80, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Opening the existing stream reads from position 0 over all 13 bytes.
    stream_ptr r(p->attribute_stream(0x400000f0));
    EXPECT_EQ(r->stream_size(), 13);
    EXPECT_EQ(r->stream_read_int(), 0x01020304);
    EXPECT_EQ(r->stream_read_float(), 1.0f);
    EXPECT_EQ(r->stream_read_char(), -2);
    EXPECT_EQ(r->stream_read_int(), -1);
    // Writing in the middle overwrites; writing at the end grows.
    r->stream_seek(4);
    r->stream_write_char(0x40);
    r->stream_seek(13);
    r->stream_write_char(7);
    EXPECT_EQ(p->stream_bytes(0x400000f0)->at(4), 0x40);
    EXPECT_EQ(p->stream_bytes(0x400000f0)->size(), 14u);
}

TEST(HostStreams, ReadingPastTheEndThrowsTheHostsOwnFailure) {
    scene s;
    node* p = s.add_part("p");
    // Six bytes: an int holding 1, followed by two loose bytes.
    p->set_stream(0x400000f1, 0, {0, 0, 0, 1, 0xAA, 0xBB});
    stream_ptr r(p->attribute_stream(0x400000f1));
    EXPECT_EQ(r->stream_read_int(), 1);
    // Two bytes left: an int or a float does not fit, and the position stays.
    EXPECT_THROW(r->stream_read_int(), host_read_failure);
    EXPECT_THROW(r->stream_read_float(), host_read_failure);
    EXPECT_EQ(static_cast<uint8_t>(r->stream_read_char()), 0xAA);
    EXPECT_EQ(static_cast<uint8_t>(r->stream_read_char()), 0xBB);
    EXPECT_THROW(r->stream_read_char(), host_read_failure);
    // Seeking exactly to the size is allowed, as the write at 13 above shows, but 7 lies beyond
    // these six bytes.
    EXPECT_THROW(r->stream_seek(7), host_read_failure);
    // From position 6 a skip of -7 would land before the start.
    EXPECT_THROW(r->stream_skip(-7), host_read_failure);
    // Not the plug-in's own error type: its readers tell the two apart.
    try {
        r->stream_read_char();
    } catch (const vask::error&) {
        ADD_FAILURE() << "a host failure must not be a vask::error";
    } catch (const host_read_failure& e) {
        EXPECT_NE(std::string(e.what()).find("past the end"), std::string::npos);
    }
}

TEST(HostStreams, CreatingAStreamReplacesTheOldOneAndKeepsItsPlace) {
    scene s;
    node* p = s.add_part("p");
    p->set_stream(1, 10, {1});
    p->set_stream(2, 20, {2});
    stream_ptr old(p->attribute_stream(1));
    // Creating under an existing id empties the stream and takes the new owner, and id 1 stays
    // first in stream_ids.
    stream_ptr fresh(p->create_attribute_stream(1, 11));
    EXPECT_EQ(fresh->stream_size(), 0);
    EXPECT_EQ(p->stream_owner(1), 11);
    EXPECT_EQ(p->stream_ids(), (std::vector<int32_t>{1, 2}));
    // A stream object opened before the replacement stays usable.
    EXPECT_EQ(old->stream_read_char(), 1);
    p->delete_attribute_stream(1);
    EXPECT_EQ(p->attribute_stream(1), nullptr);
    EXPECT_EQ(p->stream_ids(), (std::vector<int32_t>{2}));
}

TEST(HostKeys, KeyOrderRoundTripsAndFindsTheShapeByItsStoredKey) {
    scene s;
    node* first = s.add_part("first");
    node* second = s.add_part("second");
    node* third = s.add_part("third");
    for (node* n : {first, second, third}) {
        stream_ptr w(n->create_attribute_stream(0x400000f2, 0));
        // The first part's key is 5; the second and third both hold 17.
        w->stream_write_int(n == first ? 5 : 17);
        w->stream_write_int(99);  // more bytes after the key do not matter
    }
    int32_t key = 17;
    // key_order turns a 4-byte host value into stream byte order, high byte first, so it can be
    // compared with stored keys.
    s.key_order(4, &key);
    uint8_t bytes[4];
    std::memcpy(bytes, &key, 4);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[3], 17);  // stream order
    // Both the second and third parts match the leading four bytes; the search returns the earlier
    // one in scene order.
    EXPECT_EQ(s.find_shape_by_stream(0x400000f2, 4, &key), second);  // the first in scene order
    // The same key under another stream id matches no shape.
    EXPECT_EQ(s.find_shape_by_stream(0x400000f3, 4, &key), nullptr);
    stream_ptr any(first->attribute_stream(0x400000f2));
    any->key_order(4, &key);
    EXPECT_EQ(key, 17);  // twice restores
    int32_t missing = 42;
    // 42, put into stream order, matches none of the stored keys.
    s.key_order(4, &missing);
    EXPECT_EQ(s.find_shape_by_stream(0x400000f2, 4, &missing), nullptr);
}

TEST(HostText, JapaneseNamesTravelAsShiftJisAndComeBackUnchanged) {
    scene s;
    const std::string name = "V.A.S.K.(球) 腱";
    node* p = s.add_part(name);
    EXPECT_EQ(p->name(), name);  // English host: as stored
    s.set_japanese(true);
    const std::string sjis = p->name();
    EXPECT_EQ(sjis, "V.A.S.K.(\x8B\x85) \xE4\x46");
    // In Japanese mode set_name takes Shift-JIS and stores it back as UTF-8, so the name is the
    // same as before.
    p->set_name(sjis.c_str());
    EXPECT_EQ(p->name_utf8(), name);
    s.print_message("\x90\xDA");  // Shift-JIS of 接
    // Messages are kept in UTF-8 whatever the host's language.
    EXPECT_EQ(s.messages().back(), "接");
}

TEST(HostText, BytesThatDoNotDecodeShowAsReplacementCharacters) {
    scene s;
    s.set_japanese(true);
    s.print_message("a\x81");  // a lead byte with nothing after it
    s.print_message("\xFF" "b");
    s.set_japanese(false);
    s.print_message("c\xC3");  // cut UTF-8
    // Each sequence that fails to decode becomes U+FFFD, which UTF-8 writes as EF BF BD, and the
    // readable bytes around it are kept.
    EXPECT_EQ(s.messages()[0], "a\xEF\xBF\xBD");
    EXPECT_EQ(s.messages()[1], "\xEF\xBF\xBD" "b");
    EXPECT_EQ(s.messages()[2], "c\xEF\xBF\xBD");
    // A character Shift-JIS lacks is handed over as '?'.
    node* p = s.add_part("x\xF0\x9F\x98\x80y");
    s.set_japanese(true);
    EXPECT_EQ(p->name(), "x?y");
}

TEST(HostFaults, TheKthOperationFailsAndTheCounterRestarts) {
    scene s;
    node* p = s.add_part("p");
    p->set_stream(5, 0, {0, 0, 0, 9});
    auto run = [&] {
        stream_ptr r(p->attribute_stream(5));  // 1
        r->stream_seek(0);                     // 2
        int v = r->stream_read_int();          // 3
        s.shape_by_handle(p->handle());        // 4
        return v;
    };
    // The builders before the run are not counted: one run is exactly four counted operations.
    EXPECT_EQ(run(), 9);
    EXPECT_EQ(s.operation_count(), 4);
    // With set_fault_at(k) the k-th counted operation throws, and the count stops at k because
    // nothing after it runs.
    for (long k = 1; k <= 4; ++k) {
        s.set_fault_at(k);
        EXPECT_THROW(run(), host_read_failure) << k;
        EXPECT_EQ(s.operation_count(), k);
    }
    // A fault set at 5 lies past the run's four operations, so the run succeeds.
    s.set_fault_at(5);
    EXPECT_EQ(run(), 9);
    s.set_fault_at(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(), 9);
    // set_fault_at(0) turns faults off and restarts the count, so three runs give 3 × 4 = 12.
    EXPECT_EQ(s.operation_count(), 12);
}
