// The plug-in loader and the application layer: loading the real libraries by
// dlopen, and the notifications the host raises, seen by recording components.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "host/host.h"
#include "vask_release.h"

using namespace vhost;

extern "C" {
// The plug-in core's discovery exports, linked straight into this test binary, so
// HostAppMakesAndReleases… can build a plugin_library from these function pointers with no shared
// library to load.
void create_interface(const void* iid, int32_t index, void** out, void* r1, void* r2);
int32_t has_interface(const void* iid, void* reserved);
int32_t get_id(const void* iid, int32_t index, void* reserved);
const char* get_name(const void* iid, int32_t index, void* host, void* reserved);
int32_t get_interface_version(void* reserved);
bool is_resident(void* r1, void* r2, void* r3);
bool is_debug(void* reserved);
}

// Loads the shared library at VASK_PLUGIN_PATH and checks each discovery export's answer:
// interface version 25, resident, not a debug build, and 4 creators, 1 modifier and 3 attributes,
// which add up to the eight components host_app makes in the test below.
TEST(HostLoader, LoadsTheBuiltLibraryAndAsksItsDiscoveryExports) {
    auto lib = plugin_library::load(VASK_PLUGIN_PATH);
    scene s;
    EXPECT_EQ(lib->get_interface_version(nullptr), 25);
    EXPECT_TRUE(lib->is_resident(nullptr, nullptr, nullptr));
    EXPECT_FALSE(lib->is_debug(nullptr));
    EXPECT_EQ(lib->has_interface(vask::creator_iid.bytes, nullptr), 4);
    EXPECT_EQ(lib->has_interface(vask::modifier_iid.bytes, nullptr), 1);
    EXPECT_EQ(lib->has_interface(vask::attribute_iid.bytes, nullptr), 3);
    EXPECT_EQ(lib->get_id(vask::attribute_iid.bytes, 1, nullptr), vask::ids::tendon_owner);
    // The scene serves as the host interface, so the name get_name returns follows the language
    // set on this same scene.
    vask::host_interface* host = &s;
    EXPECT_STREQ(lib->get_name(vask::creator_iid.bytes, 0, host, nullptr), "V.A.S.K. sphere");
    s.set_japanese(true);
    // After set_japanese the name comes back as host text, and from_host_text turns it into UTF-8
    // so it can be compared with a literal.
    const char* ja = lib->get_name(vask::creator_iid.bytes, 2, host, nullptr);
    ASSERT_NE(ja, nullptr);
    EXPECT_EQ(s.from_host_text(ja), "V.A.S.K.（腱）");
}

// A failed load must name the path and give the system's reason. A library that exists but lacks
// the exports must name the missing export.
TEST(HostLoader, LoadFailuresSayWhy) {
    try {
        plugin_library::load("/nonexistent/libnothing.so");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("/nonexistent/libnothing.so"), std::string::npos) << what;
        EXPECT_NE(what.find("No such file"), std::string::npos) << what;
    }
    // A shared library that lacks the exports is refused by name.
    try {
        // libm.so.6 is a shared library any glibc system can open, and it has none of the
        // plug-in's exports, so the load gets past dlopen and fails at the export lookup.
        plugin_library::load("libm.so.6");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("create_interface"), std::string::npos) << e.what();
    }
}

// The linked exports feed host_app the same way a loaded library would. The checks name creators 0
// and 3, the modifier and attribute 2, and which input method creator 1 takes depends on the
// release build.
TEST(HostLoader, HostAppMakesAndReleasesTheEightComponentsOfTheLinkedPlugin) {
    auto lib = std::make_unique<plugin_library>(&create_interface, &has_interface, &get_id,
                                                &get_name, &get_interface_version, &is_resident,
                                                &is_debug);
    host_app app(std::move(lib));
    EXPECT_EQ(app.creator(0)->component_id(), 0x400000f0);
    EXPECT_EQ(app.creator(3)->component_id(), 0x400000f6);
    EXPECT_EQ(app.modifier()->component_id(), 0x400000f4);
    EXPECT_EQ(app.attribute(2)->component_id(), vask::ids::ver2_owner);
    if (vask::release::is_r5) {
        EXPECT_TRUE(app.creator(1)->accepts_matrix_input());
    } else {
        EXPECT_TRUE(app.creator(1)->accepts_two_points());
    }
}

// --- recording components -------------------------------------------------------------

namespace {

// One notification or call seen by a recording component: its name, the id of the component that
// got it, and the handles of the shapes it carried.
struct call {
    call(std::string w, int32_t c, std::vector<int32_t> s = {})
        : what(std::move(w)), component(c), shapes(std::move(s)) {}
    std::string what;
    int32_t component = 0;
    std::vector<int32_t> shapes;
    std::vector<bool> in_copy;  // in_copied_branch for shapes[0], its sons, its sister
    // Set only for "copied" calls, from is_copied_root of the first shape.
    bool is_root = false;
};
// Shared by every recording component of every host_app in this file. The fixture clears it in
// SetUp, and multi-step tests clear it between steps, so indexes count from the action under test.
std::vector<call> calls;

// Turns the host's shape array into plain handles so expectations can compare numbers.
std::vector<int32_t> handles(int32_t count, vask::shape_interface** shapes) {
    std::vector<int32_t> h;
    for (int32_t i = 0; i < count; ++i) h.push_back(shapes[i]->shape_handle());
    return h;
}

// Adds the notification overrides to any of the three component interfaces. Each override appends
// one call tagged with the component's id, so the order of calls is the order in which the host
// delivered them.
template <class Base>
struct recording : Base {
    explicit recording(int32_t id) : id_(id) {}
    int32_t component_id() override { return id_; }
    void shapes_moved(vask::host_interface*, int32_t n, vask::shape_interface** s) override {
        calls.push_back({"moved", id_, handles(n, s)});
    }
    void current_joint_value_changed(vask::host_interface*, int32_t n,
                                     vask::shape_interface** s) override {
        calls.push_back({"joint", id_, handles(n, s)});
    }
    // The host is asked for the active shape while the notice is running, and 0 is recorded when
    // there is none, which is where "active @0" in later tests comes from.
    void active_shape_notice(vask::host_interface* host) override {
        vask::shape_interface* a = host->active_shape();
        calls.push_back({"active", id_, {a ? a->shape_handle() : 0}});
    }
    void shapes_moved_2(vask::host_interface*, int32_t n, vask::shape_interface** s) override {
        calls.push_back({"moved_2", id_, handles(n, s)});
    }
    // is_copied_root and in_copied_branch are asked during the notification because CopyNotifies…
    // shows both are false once it is over. in_copy gets s[0], then each son in order, then the
    // sister.
    void shapes_copied(vask::host_interface* host, int32_t n, vask::shape_interface** s) override {
        call c{"copied", id_, handles(n, s)};
        c.is_root = host->is_copied_root(s[0]);
        c.in_copy.push_back(host->in_copied_branch(s[0]));
        for (auto* son = s[0]->first_son(); son; son = son->next_brother())
            c.in_copy.push_back(host->in_copied_branch(son));
        c.in_copy.push_back(host->in_copied_branch(s[0]->sister()));
        calls.push_back(c);
    }
    int32_t id_;
};

// Also records invoke, and draws a two-point polyline in make_wireframe, so redraw tests can check
// both the component that was asked and the scene's drawing list.
struct recording_attribute : recording<vask::attribute_interface> {
    using recording::recording;
    bool invoke(vask::shape_interface* s) override {
        calls.push_back({"invoke", id_, {s->shape_handle()}});
        return true;
    }
    void make_wireframe(vask::shape_interface* s, void*) override {
        vec3 pts[2] = {{0, 0, 0}, {1, 0, 0}};
        s->draw_polyline(nullptr, 2, pts, 0);
        calls.push_back({"wireframe", id_, {s->shape_handle()}});
    }
};

// Records the shape active when the modifier is invoked, and 0 if there is none.
struct recording_modifier : recording<vask::modifier_interface> {
    using recording::recording;
    bool invoke(vask::host_interface* h) override {
        auto* a = h->active_shape();
        calls.push_back({"modifier", id_, {a ? a->shape_handle() : 0}});
        return true;
    }
};

// Creator 1 takes two points; creator 2 takes a matrix, as the R5 build does.
struct recording_creator : recording<vask::creator_interface> {
    using recording::recording;
    // Each accepts_ method returns true for one id only: creator 0 takes a point, 1 two points, 2
    // a matrix, and creator 3 takes none and gets only create. This shows which input path the
    // host picks for each creator.
    bool accepts_point() override { return id_ == 0; }
    bool set_point(vec3 p, float r) override {
        // std::to_string prints six decimals, hence texts such as "point 1.000000 5.000000".
        calls.push_back({"point " + std::to_string(p.x) + " " + std::to_string(r), id_});
        return true;
    }
    bool accepts_two_points() override { return id_ == 1; }
    bool set_two_points(vec3 a, vec3 b, int32_t o) override {
        calls.push_back({"two " + std::to_string(a.x) + " " + std::to_string(b.x) + " " +
                             std::to_string(o),
                         id_});
        return true;
    }
    bool accepts_matrix_input() override { return id_ == 2; }
    // m[12] is recorded because the tendon tool puts p2 - p1 in matrix row 3. For points x=2 and
    // x=7 that reads 5.
    bool set_matrix_input(const mat4& m, vec3 p, int32_t o) override {
        calls.push_back({"matrix " + std::to_string(m[12]) + " " + std::to_string(p.x) + " " +
                             std::to_string(o),
                         id_});
        return true;
    }
    bool create(vask::host_interface*) override {
        calls.push_back({"create", id_});
        return true;
    }
};

// Number of counted components now alive, so the release test can see both construction and
// destruction.
int live_components = 0;

// Counts instances in its constructor and in the overriding destructor, so a release that deletes
// through a base pointer still brings the count down.
template <class T>
struct counted : T {
    explicit counted(int32_t id) : T(id) { ++live_components; }
    ~counted() override { --live_components; }
};

// Stands in for the plug-in's create_interface and picks the kind by comparing the 16-byte iid. A
// creator's id is its index, the modifier always gets 0x400000f4, and an attribute's id comes from
// the table by index. AddRef is called through the unknown_interface view, and *out gets the
// pointer converted to the interface asked for.
void fake_create(const void* iid, int32_t index, void** out, void*, void*) {
    void* made = nullptr;
    vask::unknown_interface* u = nullptr;
    if (std::memcmp(iid, vask::creator_iid.bytes, 16) == 0) {
        auto* c = new counted<recording_creator>(index);
        made = static_cast<vask::creator_interface*>(c);
        u = c;
    } else if (std::memcmp(iid, vask::modifier_iid.bytes, 16) == 0) {
        auto* m = new counted<recording_modifier>(0x400000f4);
        made = static_cast<vask::modifier_interface*>(m);
        u = m;
    } else {
        // Attribute index 0, 1, 2 maps to the deformer, tendon and ver.2 owners, the order
        // NotificationsReachEveryAttributeInOrder expects.
        static const int32_t ids[] = {vask::ids::deformer_owner, vask::ids::tendon_owner,
                                      vask::ids::ver2_owner};
        auto* a = new counted<recording_attribute>(ids[index]);
        made = static_cast<vask::attribute_interface*>(a);
        u = a;
    }
    u->AddRef();
    *out = made;
}
// Fixed answers for the other discovery exports. In these tests only what fake_create makes is
// observed.
int32_t fake_has(const void*, void*) { return 0; }
int32_t fake_id(const void*, int32_t, void*) { return 0; }
const char* fake_name(const void*, int32_t, void*, void*) { return nullptr; }
int32_t fake_version(void*) { return 25; }
bool fake_resident(void*, void*, void*) { return true; }
bool fake_debug(void*) { return false; }

// Members are built before SetUp runs, so clearing calls there also drops whatever the app's
// construction recorded. Each test gets a new app, whose eight components are released when the
// fixture is destroyed.
struct recording_app : ::testing::Test {
    void SetUp() override { calls.clear(); }
    host_app app{std::make_unique<plugin_library>(&fake_create, &fake_has, &fake_id, &fake_name,
                                                  &fake_version, &fake_resident, &fake_debug)};
    scene& s = app.host_scene();
};

}  // namespace

// Four notifications, each delivered to all three attribute components in owner order, make 12
// calls. Entry i is notification i/3 for owner i%3: for i=7 that is "joint" at the tendon owner.
TEST_F(recording_app, NotificationsReachEveryAttributeInOrder) {
    node* a = s.add_part("a");
    node* b = s.add_part("b");
    app.moved({a, b});
    app.moved_2({b});
    app.joint_changed({a});
    app.active_shape_notice();
    ASSERT_EQ(calls.size(), 12u);
    const std::string expected[] = {"moved", "moved_2", "joint", "active"};
    const int32_t owners[] = {vask::ids::deformer_owner, vask::ids::tendon_owner,
                              vask::ids::ver2_owner};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].what, expected[i / 3]);
        EXPECT_EQ(calls[i].component, owners[i % 3]);
    }
    EXPECT_EQ(calls[0].shapes, (std::vector<int32_t>{a->handle(), b->handle()}));
}

// The fixture's app already holds 8 components. A second app brings that to 16, and leaving the
// block releases its 8.
TEST_F(recording_app, ComponentsAreReleasedWithTheApp) {
    EXPECT_EQ(live_components, 8);
    {
        host_app second{std::make_unique<plugin_library>(&fake_create, &fake_has, &fake_id,
                                                         &fake_name, &fake_version,
                                                         &fake_resident, &fake_debug)};
        EXPECT_EQ(live_components, 16);
    }
    EXPECT_EQ(live_components, 8);
}

// The copy becomes the active shape. Each of the three attributes hears shapes_copied and then the
// active notice, giving 6 calls, with calls 0 to 2 the copied notices in owner order.
TEST_F(recording_app, CopyNotifiesEveryAttributeComponentWithTheCopiedRoot) {
    node* vask_part = s.add_part("[VASK] 2");
    node* tendon = s.add_part("tendon", vask_part, 1);
    tendon->set_stream(vask::ids::tendon_record, vask::ids::tendon_owner, {0, 0, 0, 3});
    s.add_part("other", vask_part);
    node* elsewhere = s.add_part("elsewhere");
    elsewhere->set_stream(vask::ids::ver2_record, vask::ids::ver2_owner, {});

    node* copy = app.copy(vask_part);
    ASSERT_EQ(calls.size(), 6u);  // shapes_copied, then the copy is the active shape
    EXPECT_EQ(calls[3].what, "active");
    EXPECT_EQ(calls[3].shapes, (std::vector<int32_t>{copy->handle()}));
    EXPECT_EQ(calls[0].component, vask::ids::deformer_owner);
    EXPECT_EQ(calls[1].component, vask::ids::tendon_owner);
    EXPECT_EQ(calls[2].component, vask::ids::ver2_owner);
    EXPECT_EQ(calls[0].shapes, (std::vector<int32_t>{copy->handle()}));
    EXPECT_TRUE(calls[0].is_root);
    // The copy and both its sons are in the copied branch; its original is not.
    EXPECT_EQ(calls[0].in_copy, (std::vector<bool>{true, true, true, false}));
    // The copy's sister is the shape it was copied from. That is how in_copy's last entry (false)
    // comes from the original.
    EXPECT_EQ(copy->sister(), vask_part);
    EXPECT_EQ(s.active_shape(), copy);
    // Outside the notification nothing counts as copied.
    EXPECT_FALSE(s.in_copied_branch(copy));
    EXPECT_FALSE(s.is_copied_root(copy));
}

// Only shapes whose stream belongs to one of the components get a wireframe call, in scene order.
// The part holding someone else's stream gets none, but its son tendon is still reached. The
// drawing list ends with exactly the three polylines, so the stray sphere drawn before redraw is
// not kept.
TEST_F(recording_app, RedrawAsksTheOwningComponentForEachShapeInSceneOrder) {
    node* deformer = s.add_part("sphere", nullptr, 1);
    deformer->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, {});
    node* plain = s.add_part("plain");
    plain->set_stream(0x12345678, 0x12345678, {});  // someone else's stream
    node* tendon = s.add_part("tendon", plain, 1);
    tendon->set_stream(vask::ids::tendon_record, vask::ids::tendon_owner, {});
    node* old = s.add_part("old");
    old->set_stream(vask::ids::ver2_record, vask::ids::ver2_owner, {});

    s.add_part("x")->draw_sphere(nullptr, vask::identity_matrix);  // a stale call
    app.redraw();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].shapes[0], deformer->handle());
    EXPECT_EQ(calls[0].component, vask::ids::deformer_owner);
    EXPECT_EQ(calls[1].shapes[0], tendon->handle());
    EXPECT_EQ(calls[1].component, vask::ids::tendon_owner);
    EXPECT_EQ(calls[2].component, vask::ids::ver2_owner);
    ASSERT_EQ(s.drawing().size(), 3u);
    EXPECT_EQ(s.drawing()[1].shape, tendon->handle());
    EXPECT_EQ(s.drawing()[1].call, "polyline");
    EXPECT_EQ(s.drawing()[1].points.size(), 2u);
}

// Each tool hands its input to the method its creator accepts. The sphere's point goes to creator
// 0, the line's two points to creator 1, the tendon's matrix with p1 and option 2 to creator 2,
// and the muscle only calls create on creator 3, seven calls in all.
TEST_F(recording_app, ToolsHandTheInputOverAsEachCreatorAsks) {
    EXPECT_TRUE(app.tool_sphere({1, 0, 0}, 5));
    EXPECT_TRUE(app.tool_line({2, 0, 0}, {3, 0, 0}, 1));
    EXPECT_TRUE(app.tool_tendon({2, 0, 0}, {7, 0, 0}, 2));  // matrix row 3 = p2 - p1
    EXPECT_TRUE(app.tool_muscle());
    std::vector<std::string> seen;
    for (const call& c : calls) seen.push_back(c.what);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "point 1.000000 5.000000", "create", "two 2.000000 3.000000 1", "create",
                        "matrix 5.000000 2.000000 2", "create", "create"}));
}

// With a shape, invoke reaches one attribute component with that shape. With nullptr it goes to
// the modifier, which sees the selected q as the active shape.
TEST_F(recording_app, InvokeGoesToTheAttributeOnAShapeOrToTheModifier) {
    node* p = s.add_part("p");
    node* q = s.add_part("q");
    s.select({q});
    EXPECT_TRUE(app.invoke(p));
    EXPECT_TRUE(app.invoke(nullptr));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "invoke");
    EXPECT_EQ(calls[0].shapes[0], p->handle());
    EXPECT_EQ(calls[1].what, "modifier");
    EXPECT_EQ(calls[1].shapes[0], q->handle());
}

// --- user actions ------------------------------------------------------------------------

namespace {

// What the deformer-record component heard: "moved @2 @3", "active @4", ...
std::vector<std::string> heard() {
    // Every attribute component hears the same notices, so only the deformer owner's calls are
    // kept, each written as its name followed by " @handle" per shape.
    std::vector<std::string> out;
    for (const call& c : calls) {
        if (c.component != vask::ids::deformer_owner) continue;
        std::string line = c.what;
        for (int32_t h : c.shapes) line += " @" + std::to_string(h);
        out.push_back(line);
    }
    return out;
}

}  // namespace

// The steps share one app and one selection, and each step clears calls before it runs. The count
// check is three calls per expected line because three attribute components hear each notice.
// Removing the active a makes b active, since b was selected before a once d is gone. Inside
// user_action the notice waits for the outermost action to end and compares its start with its
// end, so a change that is changed back raises nothing.
TEST_F(recording_app, ActiveShapeNoticeOnceAfterEveryActionThatChangesTheActiveShape) {
    node* a = s.add_part("a");
    node* b = s.add_part("b");
    node* c = s.add_part("c");
    node* d = s.add_part("d");
    node* e = s.add_part("e");
    auto at = [](node* n) { return " @" + std::to_string(n->handle()); };
    struct step {
        const char* what;
        std::function<void()> action;
        std::vector<std::string> expected;
    };
    // Each step starts where the one before left the selection.
    const step steps[] = {
        {"a new active shape", [&] { app.select({a}); }, {"active" + at(a)}},
        {"the active shape again", [&] { app.select({a}); }, {}},
        {"more selected, the same last", [&] { app.select({d, b, a}); }, {}},
        {"removing a shape that is not active", [&] { app.remove(d); }, {}},
        {"removing the active shape: the one selected before it", [&] { app.remove(a); },
         {"active" + at(b)}},
        {"several changes in one action: one notice, after it",
         [&] {
             app.user_action([&] {
                 app.select({c});
                 // A scene-level selection made inside the action also counts, because only the
                 // active shape at the end matters.
                 s.select_shape(e->handle());  // as the plug-in's placement steps do
                 EXPECT_TRUE(heard().empty()) << "raised inside the action";
             });
         },
         {"active" + at(e)}},
        {"changed and changed back",
         [&] {
             app.user_action([&] {
                 app.select({b});
                 app.select({e});
             });
         },
         {}},
        {"removing the only selected shape: nothing active", [&] { app.remove(e); }, {"active @0"}},
    };
    for (const step& st : steps) {
        SCOPED_TRACE(st.what);
        calls.clear();
        st.action();
        EXPECT_EQ(heard(), st.expected);
        EXPECT_EQ(calls.size(), 3 * st.expected.size()) << "every attribute component hears it";
    }
}

// A throw out of the action still raises the notice for the shape left active, and the exception
// passes on. The nesting is unwound, so the next select notifies at once.
TEST_F(recording_app, AnActionThatFailsStillReportsTheActiveShapeItLeft) {
    node* a = s.add_part("a");
    EXPECT_THROW(app.user_action([&] {
        app.select({a});
        throw std::runtime_error("the tool failed half-way");
    }),
                 std::runtime_error);
    EXPECT_EQ(heard(), std::vector<std::string>{"active @" + std::to_string(a->handle())});
    // The next action is an outermost one again.
    calls.clear();
    app.select({});
    EXPECT_EQ(heard(), std::vector<std::string>{"active @0"});
}

// Replacing the scene inside an action raises nothing, although a was active before, because the
// new scene starts with nothing active. The trace flag stays with the host, not the old scene.
TEST_F(recording_app, AReplacedSceneStartsWithNothingActiveAndRaisesNothing) {
    app.select({s.add_part("a")});
    calls.clear();
    s.set_trace(true);
    app.user_action([&] { app.replace_scene(std::make_unique<scene>()); });
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(app.host_scene().tracing()) << "the trace setting stays with the host";
}

// A normal move gives one "moved" notice listing both shapes, and a numeric entry gives "moved_2".
// A drag step applies the placement to the mesh's vertices, which start at z 0, and redraws a,
// whose stream is now the deformer's, but raises no move notice.
TEST_F(recording_app, AMoveOfSeveralShapesIsOneNotificationListingThemAll) {
    node* a = s.add_part("a");
    node* b = s.add_part("b");
    node* mesh = s.add_grid("g", 1, 1, 2.0f);
    const std::string AB = " @" + std::to_string(a->handle()) + " @" + std::to_string(b->handle());
    app.move({{a, vask::mat4_translation({1, 0, 0})}, {b, vask::mat4_translation({0, 2, 0})}});
    EXPECT_EQ(heard(), std::vector<std::string>{"moved" + AB});
    EXPECT_EQ(b->transformation_matrix(), vask::mat4_translation({0, 2, 0}));

    calls.clear();
    app.move({{a, vask::identity_matrix}, {b, vask::identity_matrix}}, move_entry::numeric);
    EXPECT_EQ(heard(), std::vector<std::string>{"moved_2" + AB});

    // Drag steps move and redraw; the notification waits for the mouse.
    calls.clear();
    a->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, {});
    app.drag_step({{a, vask::mat4_translation({0, 0, 1})}, {mesh, vask::mat4_translation({0, 0, 1})}});
    EXPECT_EQ(heard(), std::vector<std::string>{"wireframe @" + std::to_string(a->handle())});
    EXPECT_EQ(mesh->vertices()[0].z, 1.0f);
}

// Every placement is checked before any is applied, so a refusal leaves the part, the mesh and the
// ball as they were and raises nothing. The error names the shape at fault in quotes.
TEST_F(recording_app, AMoveIsRefusedWholeWhenAnyShapeCannotTakeIt) {
    node* part = s.add_part("p");
    node* mesh = s.add_grid("g", 1, 1, 2.0f);
    node* ball = s.add_sphere("ball", vask::identity_matrix);
    const std::vector<vec3> vertices = mesh->vertices();
    // 1e30 squared overflows float, whose largest finite value is about 3.4e38. In case 2 the
    // product huge*huge is already infinite, and in case 1 the ball's own 1e30 scale combined with
    // another 1e30 cannot stay finite.
    const float huge = 1e30f;
    struct bad {
        const char* what;
        std::vector<placement> moves;
        const char* named;
    };
    const bad cases[] = {
        {"geometry that would not be finite, after a shape that could move",
         {{part, vask::mat4_translation({1, 0, 0})},
          {mesh, vask::mat4_translation({1, 0, 0})},
          {ball, vask::mat4_scaling({huge, 1, 1})}},
         "\"ball\""},
        {"a matrix that is not finite",
         {{mesh, vask::mat4_translation({1, 0, 0})}, {part, vask::mat4_scaling({huge * huge, 1, 1})}},
         "\"p\""},
        {"a shape listed twice", {{mesh, vask::identity_matrix}, {mesh, vask::identity_matrix}}, "\"g\""},
    };
    ball->data().matrix = vask::mat4_scaling({huge, 1, 1});
    for (const bad& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        try {
            app.move(c.moves);
            ADD_FAILURE() << "no refusal";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        EXPECT_EQ(part->transformation_matrix(), vask::identity_matrix);
        EXPECT_TRUE(std::equal(vertices.begin(), vertices.end(), mesh->vertices().begin(),
                               mesh->vertices().end(), [](vec3 x, vec3 y) {
                                   return x.x == y.x && x.y == y.y && x.z == y.z;
                               }));
        EXPECT_EQ(ball->data().matrix, vask::mat4_scaling({huge, 1, 1}));
        EXPECT_TRUE(heard().empty()) << "nothing moved, nothing raised";
    }
}

// Trace lines appear only after set_trace, even with an output set. The prepare_shape line quotes
// the name with its inner quotes escaped, and a select under trace gives the active_shape_notice
// line.
TEST_F(recording_app, TraceLinesNameEachNotificationAndPreparedShape) {
    std::vector<std::string> out;
    s.set_output([&](const std::string& line) { out.push_back(line); });
    node* a = s.add_part("a \"quoted\"");
    app.moved({a});
    a->prepare_shape();
    EXPECT_TRUE(out.empty()) << "quiet unless asked";
    s.set_trace(true);
    app.select({a});
    app.moved({a});
    app.moved_2({a});
    app.joint_changed({a});
    a->prepare_shape();
    s.begin_scene_update();
    s.end_scene_update();
    const std::string A = "@" + std::to_string(a->handle());
    EXPECT_EQ(out, (std::vector<std::string>{
                       "trace: active_shape_notice " + A, "trace: shapes_moved " + A,
                       "trace: shapes_moved_2 " + A, "trace: current_joint_value_changed " + A,
                       "trace: prepare_shape " + A + " \"a \\\"quoted\\\"\"",
                       "trace: begin_scene_update", "trace: end_scene_update"}));
}
