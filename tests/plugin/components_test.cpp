// Discovery through the exports, component lifetime, the creators' input and
// the host version guard.
#include <dlfcn.h>

#include <cstring>

#include "plugin/components.h"
#include "tests/plugin/frame_fixture.h"
#include "vask_release.h"

namespace frame_test {
namespace {

using vask::attribute_iid;
using vask::creator_iid;
using vask::modifier_iid;

// Flips the low bit of the last byte, so the id differs from a real one in a single byte. Lookups
// must compare all 16 bytes to reject it.
vask::interface_id one_byte_off(vask::interface_id id) {
    id.bytes[15] ^= 0x01;
    return id;
}

TEST(Exports, AnswerTheComponentTable) {
    const vask::interface_id other = one_byte_off(attribute_iid);
    // Counts per interface: four creators, one modifier and three attributes. An unknown id
    // answers 0.
    EXPECT_EQ(has_interface(creator_iid.bytes, nullptr), 4);
    EXPECT_EQ(has_interface(modifier_iid.bytes, nullptr), 1);
    EXPECT_EQ(has_interface(attribute_iid.bytes, nullptr), 3);
    EXPECT_EQ(has_interface(other.bytes, nullptr), 0);

    // Each row pairs an interface and an index with the component id that get_id must return. An
    // index at or past the count, or a negative one, yields 0.
    struct {
        const vask::interface_id* iid;
        int32_t index;
        int32_t id;
    } const table[] = {
        {&creator_iid, 0, 0x400000f0},   {&creator_iid, 1, 0x400000f1},
        {&creator_iid, 2, 0x400000f7},   {&creator_iid, 3, 0x400000f6},
        {&creator_iid, 4, 0},            {&creator_iid, -1, 0},
        {&modifier_iid, 0, 0x400000f4},  {&modifier_iid, 1, 0},
        {&attribute_iid, 0, 0x400000f3}, {&attribute_iid, 1, 0x400000f5},
        {&attribute_iid, 2, 0x40000002}, {&attribute_iid, 3, 0},
        {&other, 0, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(get_id(row.iid->bytes, row.index, nullptr), row.id) << row.index;

    EXPECT_EQ(get_interface_version(nullptr), 25);
    EXPECT_TRUE(is_resident(nullptr, nullptr, nullptr));
    EXPECT_FALSE(is_debug(nullptr));
}

// Each case is an index past its interface's count, a negative index or an unknown id.
TEST(Exports, CreateInterfaceThrowsWhenNothingMatches) {
    const vask::interface_id other = one_byte_off(creator_iid);
    struct {
        const void* iid;
        int32_t index;
    } const bad[] = {{creator_iid.bytes, 4}, {modifier_iid.bytes, 1},
                     {attribute_iid.bytes, 3}, {attribute_iid.bytes, -1}, {other.bytes, 0}};
    for (const auto& b : bad) {
        // out is pre-filled with the sentinel 0x1, so a write before the throw would show up in
        // the next check.
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_THROW(create_interface(b.iid, b.index, &out, nullptr, nullptr), vask::error);
        EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "nothing is stored on failure";
    }
}

TEST(Exports, ComponentsStartWithOneReferenceAndDieWithTheLast) {
    void* out = nullptr;
    // Attribute index 2 is the component with id 0x40000002. Creation hands back one reference.
    create_interface(attribute_iid.bytes, 2, &out, nullptr, nullptr);
    auto* a = static_cast<vask::attribute_interface*>(out);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->component_id(), 0x40000002);
    EXPECT_EQ(a->references(), 1);
    void* q = reinterpret_cast<void*>(0x1);
    // Asking the component for its own attribute_iid is refused with e_nointerface, and the out
    // pointer keeps its sentinel.
    EXPECT_EQ(a->QueryInterface(attribute_iid.bytes, &q), vask::e_nointerface);
    EXPECT_EQ(q, reinterpret_cast<void*>(0x1));
    // AddRef and Release return the new count: 1 goes to 2, back to 1, then to 0.
    EXPECT_EQ(a->AddRef(), 2);
    EXPECT_EQ(a->Release(), 1);
    EXPECT_EQ(a->Release(), 0);  // deleted here (the sanitizer build checks the rest)
}

class names : public world {};

TEST_F(names, FollowTheHostLanguageForCreatorsOnly) {
    s.set_japanese(true);
    // With Japanese on, attributes 1 and 2 and the out-of-range creator 4 have no name. Attribute
    // 0 and modifier 0 keep their ASCII name, so only creators switch language.
    EXPECT_EQ(get_name(attribute_iid.bytes, 1, &s, nullptr), nullptr);
    EXPECT_EQ(get_name(attribute_iid.bytes, 2, &s, nullptr), nullptr);
    EXPECT_EQ(get_name(creator_iid.bytes, 4, &s, nullptr), nullptr);
    EXPECT_STREQ(get_name(attribute_iid.bytes, 0, &s, nullptr), "V.A.S.K...");
    EXPECT_STREQ(get_name(modifier_iid.bytes, 0, &s, nullptr), "V.A.S.K...");
    // "V.A.S.K.（腱）" in Shift-JIS.
    EXPECT_STREQ(get_name(creator_iid.bytes, 2, &s, nullptr), "V.A.S.K.\x81i\xe4" "F\x81j");
    s.set_japanese(false);
    EXPECT_STREQ(get_name(creator_iid.bytes, 2, &s, nullptr), "V.A.S.K. tendon");
    // A null host still gets the English name.
    EXPECT_STREQ(get_name(creator_iid.bytes, 0, nullptr, nullptr), "V.A.S.K. sphere");
}

class creators : public world {};

TEST_F(creators, TheVersionGuardRefusesOlderHostsWithOneBox) {
    // The minimum host version depends on the release: 32000 for R5, 30303 otherwise. The test
    // runs one below it.
    const int32_t minimum = vask::release::is_r5 ? 32000 : 30303;
    const char* message = vask::release::is_r5
                              ? "Sorry. This plug-in can work on Shade R5 or later."
                              : "Sorry. This plug-in can work on Shade R4 Rev.15c or later.";
    s.set_host_version(minimum - 1);
    // Each of the four creators refuses on its own, so four boxes appear, and the first carries
    // the release's message.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(app.creator(i)->create(&s)) << i;
    ASSERT_EQ(s.boxes().size(), 4u);
    EXPECT_EQ(s.boxes()[0].text, message);
    EXPECT_EQ(s.top()->sons().size(), 0u) << "nothing is created";

    // The records are cleared so the four earlier boxes don't count against the empty-box check
    // below.
    s.clear_records();
    s.set_host_version(minimum);
    EXPECT_TRUE(app.creator(3)->create(&s));  // muscle tool on an empty selection
    EXPECT_TRUE(s.boxes().empty());
}

// Creators 1 and 2 get a zero-length segment through whichever input they accept: two equal
// points, or an identity matrix with no translation. create still returns true, but no node, box
// or message is added.
TEST_F(creators, IdenticalLinePointsDoNothing) {
    const size_t before = s.all_nodes().size();
    for (int i : {1, 2}) {
        auto* c = app.creator(i);
        if (c->accepts_two_points())
            c->set_two_points({1, 2, 3}, {1, 2, 3}, 0);
        else
            c->set_matrix_input(vask::identity_matrix, {1, 2, 3}, 0);  // no translation
        EXPECT_TRUE(c->create(&s));
    }
    EXPECT_EQ(s.all_nodes().size(), before);
    EXPECT_TRUE(s.boxes().empty());
    EXPECT_TRUE(s.messages().empty());
}

TEST_F(creators, LineAndTendonTakeTheInputOfTheirRelease) {
    for (int i : {1, 2}) {
        auto* c = static_cast<vask::two_point_creator*>(app.creator(i));
        EXPECT_EQ(c->accepts_two_points(), !vask::release::is_r5);
        EXPECT_EQ(c->accepts_matrix_input(), vask::release::is_r5);
        EXPECT_FALSE(c->accepts_point());
        mat4 m = vask::identity_matrix;
        m.set_row(3, {2, 0, -1});
        // set_matrix_input is called on both releases. The end is the point plus the matrix's row
        // 3: (1, 1, 1) + (2, 0, -1) = (3, 1, 0), and the orientation 2 is kept.
        EXPECT_TRUE(c->set_matrix_input(m, {1, 1, 1}, 2));
        expect_vec(c->start, {1, 1, 1});
        expect_vec(c->end, {3, 1, 0});
        EXPECT_EQ(c->orientation, 2);
    }
    EXPECT_TRUE(app.creator(0)->accepts_point());
}

// Each built library, loaded as the host loads it: every export answers.
TEST(SharedLibrary, LoadsAndAnswersThroughEveryExport) {
    // RTLD_NOW resolves every symbol at load, so an unresolved reference fails here. RTLD_LOCAL
    // keeps the library's symbols out of later lookups.
    void* lib = dlopen(VASK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // A missing export is reported by name but returned as null. The check after the lookups then
    // stops the test.
    auto sym = [&](const char* name) {
        void* p = dlsym(lib, name);
        EXPECT_NE(p, nullptr) << name;
        return p;
    };
    auto create = reinterpret_cast<vask_create_interface_fn>(sym("create_interface"));
    auto has = reinterpret_cast<vask_has_interface_fn>(sym("has_interface"));
    auto id = reinterpret_cast<vask_get_id_fn>(sym("get_id"));
    auto name = reinterpret_cast<vask_get_name_fn>(sym("get_name"));
    auto version = reinterpret_cast<vask_get_interface_version_fn>(sym("get_interface_version"));
    auto resident = reinterpret_cast<vask_is_resident_fn>(sym("is_resident"));
    auto debug = reinterpret_cast<vask_is_debug_fn>(sym("is_debug"));
    ASSERT_TRUE(create && has && id && name && version && resident && debug);

    EXPECT_EQ(has(creator_iid.bytes, nullptr), 4);
    EXPECT_EQ(id(creator_iid.bytes, 2, nullptr), 0x400000f7);
    EXPECT_STREQ(name(creator_iid.bytes, 1, nullptr, nullptr), "V.A.S.K. line");
    EXPECT_EQ(version(nullptr), 25);
    EXPECT_TRUE(resident(nullptr, nullptr, nullptr));
    EXPECT_FALSE(debug(nullptr));

    const vask::interface_id* iids[3] = {&creator_iid, &modifier_iid, &attribute_iid};
    for (const auto* iid : iids) {
        // The loop is bounded by the library's own count, so every component of each interface is
        // created. Its id must match get_id, and its single reference is released to 0.
        for (int32_t i = 0; i < has(iid->bytes, nullptr); ++i) {
            void* out = nullptr;
            create(iid->bytes, i, &out, nullptr, nullptr);
            auto* p = static_cast<vask::plugin_interface*>(out);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->component_id(), id(iid->bytes, i, nullptr));
            EXPECT_EQ(p->Release(), 0);
        }
    }
    // The library's own exception type is hidden; the host catches it as any.
    void* out = nullptr;
    bool threw = false;
    try {
        create(modifier_iid.bytes, 1, &out, nullptr, nullptr);
    } catch (...) {
        threw = true;
    }
    EXPECT_TRUE(threw);
    // out started as null, and a failed create leaves it null.
    EXPECT_EQ(out, nullptr);
    dlclose(lib);
}

}  // namespace
}  // namespace frame_test
