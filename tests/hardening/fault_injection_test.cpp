// Host failures at every step of every entry point: each case is run once to
// count its host operations N, then again on a fresh scene for every k in
// 1..N with the k-th operation failing. Whatever fails, no exception reaches
// the host, every bracket is closed, every busy flag is clear, every run-time
// deformer is gone again, no point turns into NaN, and the failure is reported
// once, at the level where it happened. Under the sanitizer build a leak of a
// stream, dialog or deformer on any of these paths fails the run.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "tests/hardening/hardening_fixture.h"

namespace hardening {
namespace {

using vask::flags::kind_line;
using vask::flags::kind_sphere;
namespace pf = vask::part_flags;

using entry_point = std::function<void()>;

// Builds the scene of one case in a fresh world and answers the call to make.
struct fault_case {
    const char* name;
    std::function<entry_point(world&)> setup;
};

const int32_t active_part = pf::part_active | pf::morph_on_drag | pf::auto_adjust_handles;

// A [VASK] part with an active sphere inside a slider joint, an active line,
// a muscle, and one [TARGET] holding every shape kind.
node* pass_scene(world& w, node*& joint, node*& sphere) {
    node* v = w.add_vask("[VASK] 1", active_part);
    joint = w.s.add_joint("elbow", vask::part_slider, 0.0f, 0.0f, v);
    sphere = w.add_deformer(joint, kind_sphere, vask::mat4_scaling({0.8f, 0.8f, 0.8f}),
                            vask::mat4_scaling({0.8f, 0.8f, 0.8f}), true);
    const mat4 line_at = vask::mat4_from_rows({0, 0, 1}, {0, 1, 0}, {-1, 0, 0}, {0.5f, 0, 0});
    w.add_deformer(v, kind_line, line_at, line_at, true);
    w.add_muscle(v);
    w.add_target(v);
    return v;
}

// The [VASK] part of pass_scene with a sister shape before it, for linking.
node* dialog_scene(world& w, node*& sphere) {
    w.s.add_grid("sister", 1, 1, 1.0f);
    node* joint = nullptr;
    return pass_scene(w, joint, sphere);
}

node* find_son(node* parent, const std::string& name) {
    for (node* n : parent->sons())
        if (n->name_utf8() == name) return n;
    return nullptr;
}

void write_ints(node* n, int32_t id, std::initializer_list<int32_t> values) {
    vask::stream_ref st = vask::new_stream(n, id, vask::ids::ver2_owner);
    for (int32_t v : values) st->stream_write_int(v);
}

// A 116-byte ver.2 deformer record.
void write_ver2_deformer(node* d, float min_range) {
    vask::stream_ref st = vask::new_stream(d, vask::ids::ver2_record, vask::ids::ver2_owner);
    st->stream_write_int(0x5);
    st->stream_write_int(0x105);
    st->stream_write_float(1.5f);
    st->stream_write_float(min_range);
    st->stream_write_float(0.5f);
    for (int m = 0; m < 2; ++m)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) st->stream_write_float(r == c ? 1.0f : 0.0f);
}

const std::vector<fault_case>& cases() {
    static const std::vector<fault_case> all = {
        {"joint change",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             pass_scene(w, joint, sphere);
             joint->data().joint_current = 0.3f;
             return [&w, joint] { w.app.joint_changed({joint}); };
         }},
        {"move",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             pass_scene(w, joint, sphere);
             sphere->set_transformation(
                 vask::mat4_mul(sphere->transformation_matrix(), vask::mat4_translation({0.2f, 0, 0})));
             return [&w, sphere] {
                 w.app.moved({sphere});
                 w.app.moved_2({sphere});
             };
         }},
        {"selection of a [TARGET]: the refresh walk",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             pass_scene(w, joint, sphere);
             node* target = find_son(w.s.top(), "[TARGET]");
             return [&w, target] { w.app.select({target}); };
         }},
        {"two deformers moved together",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             node* v = pass_scene(w, joint, sphere);
             node* line = find_son(v, "V.A.S.K.(line)");
             return [&w, sphere, line] {
                 w.app.move({{sphere, vask::mat4_mul(sphere->transformation_matrix(),
                                                     vask::mat4_translation({0.2f, 0, 0}))},
                             {line, vask::mat4_mul(line->transformation_matrix(),
                                                   vask::mat4_translation({0, 0.1f, 0}))}});
             };
         }},
        {"numeric transformation entry",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             pass_scene(w, joint, sphere);
             return [&w, sphere] {
                 w.app.move({{sphere, vask::mat4_mul(sphere->transformation_matrix(),
                                                     vask::mat4_translation({0, 0, 0.3f}))}},
                            vhost::move_entry::numeric);
             };
         }},
        {"sphere tool, new [VASK] part",
         [](world& w) -> entry_point {
             w.s.select({w.s.add_grid("mesh", 1, 1, 1.0f)});
             return [&w] { w.app.tool_sphere({1, 0, 0}, 0.5f); };
         }},
        {"line tool",
         [](world& w) -> entry_point {
             node* v = w.add_vask("[VASK] 1", pf::new_part);
             w.s.select({w.s.add_grid("mesh", 1, 1, 1.0f, v)});
             return [&w] { w.app.tool_line({0, 0, 0}, {0, 0, 2}, 1); };
         }},
        {"tendon tool",
         [](world& w) -> entry_point {
             node* v = w.add_vask("[VASK] 1", pf::new_part);
             w.s.select({w.s.add_grid("mesh", 1, 1, 1.0f, v)});
             return [&w] { w.app.tool_tendon({0, 0, 0}, {2, 0, 0}, 2); };
         }},
        {"muscle tool",
         [](world& w) -> entry_point {
             node* v = w.add_vask("[VASK] 1", pf::new_part);
             node* a = w.add_tendon(v, vask::identity_matrix);
             node* b = w.add_tendon(v, vask::mat4_translation({0, 0, 2}));
             node* c = w.add_tendon(v, vask::mat4_translation({0, 1, 2}));
             w.s.select({a, b, c});
             return [&w] { w.app.tool_muscle(); };
         }},
        {"part dialog: fix basis, show wireframes, mark names, reset joints",
         [](world& w) -> entry_point {
             node* sphere;
             node* v = dialog_scene(w, sphere);
             w.answer(true, {{7, "1"}, {8, "1"}, {9, "1"}, {10, "1"}});
             return [&w, v] { w.app.invoke(v); };
         }},
        {"part dialog: joint defaults, link the sister, select seat 1",
         [](world& w) -> entry_point {
             node* sphere;
             node* v = dialog_scene(w, sphere);
             w.answer(true, {{0, "1"}, {7, "2"}, {8, "2"}, {9, "2"}, {10, "2"}, {11, "1"}, {12, "1"}});
             return [&w, v] { w.app.invoke(v); };
         }},
        {"sphere dialog with the matrix view",
         [](world& w) -> entry_point {
             node* sphere;
             dialog_scene(w, sphere);
             w.answer(true, {{4, "200"}, {7, "1"}, {10 + 7, "1"}});
             w.answer(true, {{10, "1,0,0"}});
             return [&w, sphere] { w.app.invoke(sphere); };
         }},
        {"line dialog",
         [](world& w) -> entry_point {
             node* sphere;
             node* v = dialog_scene(w, sphere);
             node* line = find_son(v, "V.A.S.K.(line)");
             w.answer(true, {{4, "3"}, {5, "1"}, {11 + 8, "1"}});
             return [&w, line] { w.app.invoke(line); };
         }},
        {"muscle dialog",
         [](world& w) -> entry_point {
             node* sphere;
             node* v = dialog_scene(w, sphere);
             node* muscle = v->sons().back()->sons().front();
             w.answer(true, {{1, "1"}, {4, "2"}, {5, "1"}, {7, "0.5"}, {10 + 7, "1"}});
             return [&w, muscle] { w.app.invoke(muscle); };
         }},
        {"tendon dialog",
         [](world& w) -> entry_point {
             node* sphere;
             node* v = dialog_scene(w, sphere);
             node* tendon = nullptr;
             for (node* n : v->sons())
                 if (n->stream_bytes(vask::ids::tendon_record)) tendon = n;
             w.answer(true, {{1, "1"}, {4 + 9, "1"}});
             return [&w, tendon] { w.app.invoke(tendon); };
         }},
        {"[TARGET] dialog",
         [](world& w) -> entry_point {
             node* sphere;
             dialog_scene(w, sphere);
             node* target = find_son(w.s.top(), "[TARGET]");
             w.s.queue_reply(true);
             return [&w, target] { w.app.invoke(target); };
         }},
        {"copy of a [VASK] part with muscles",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             node* v = pass_scene(w, joint, sphere);
             return [&w, v] { w.app.copy(v); };
         }},
        {"ver.2 update",
         [](world& w) -> entry_point {
             node* v = w.s.add_part("old part");
             node* d1 = w.s.add_part("old sphere", v, vask::part_deformer);
             write_ver2_deformer(d1, -1.0f);
             node* d2 = w.s.add_part("old line", v, vask::part_deformer);
             write_ver2_deformer(d2, 0.0f);
             node* t = w.s.add_joint("[TARGET] old", vask::part_slider, 0.0f, 0.0f);
             w.s.add_grid("reference", 1, 1, 1.0f, t);
             w.s.add_grid("copy", 1, 1, 1.0f, t);
             write_ints(t, vask::ids::ver2_record, {40});
             write_ints(t, vask::ids::ver2_key, {41});
             write_ints(v, vask::ids::ver2_record, {0x5, 41, 0, 0, 0, 0, 0, 0, 0, 0, 0});
             write_ints(v, vask::ids::ver2_key, {40});
             return [&w] { w.app.redraw(); };
         }},
        {"redraw with live morph",
         [](world& w) -> entry_point {
             node *joint, *sphere;
             pass_scene(w, joint, sphere);
             sphere->set_transformation(
                 vask::mat4_mul(sphere->transformation_matrix(), vask::mat4_translation({0, 0.2f, 0})));
             return [&w] { w.app.redraw(); };
         }},
    };
    return all;
}

int open_brackets(const vhost::scene& s) {
    using vhost::bracket;
    int open = 0;
    for (bracket b : {bracket::scene_update, bracket::creation, bracket::part,
                      bracket::deformer_part, bracket::target_part, bracket::shape_edit})
        open += s.bracket_depth(b) != 0;
    return open;
}

bool geometry_finite(const vhost::scene& s) {
    auto ok = [](vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
    for (const node* n : s.all_nodes()) {
        const vhost::shape_data& d = n->data();
        for (float v : d.transformation.m) if (!std::isfinite(v)) return false;
        for (float v : d.matrix.m) if (!std::isfinite(v)) return false;
        for (vec3 p : d.vertices) if (!ok(p)) return false;
        for (const vhost::control_point& c : d.points) {
            if (!ok(c.anchor)) return false;
            for (vec3 h : c.handles) if (!ok(h)) return false;
        }
        if (!ok(d.position) || !ok(d.direction) || !ok(d.extrusion)) return false;
    }
    return true;
}

// Failure lines ("Error occur..."), in the order printed.
std::vector<std::string> failure_lines(const vhost::scene& s) {
    std::vector<std::string> out;
    for (const std::string& m : s.messages())
        if (m.rfind("Error occur", 0) == 0) out.push_back(m);
    return out;
}

// Host failures besides the injected one: a queued dialog answer that no
// longer fits the dialog that opens (the dialog it was meant for never came).
size_t answer_refusals(const vhost::scene& s) {
    size_t n = 0;
    for (const std::string& e : s.log()) n += e.rfind("error: answer", 0) == 0;
    return n;
}

// Every record of the system has one of its stored lengths: none was cut short.
bool records_whole(const vhost::scene& s) {
    auto size_ok = [](const node* n, int32_t id, std::initializer_list<size_t> sizes) {
        const auto bytes = n->stream_bytes(id);
        if (!bytes) return true;
        for (size_t z : sizes)
            if (bytes->size() == z) return true;
        return false;
    };
    for (const node* n : s.all_nodes()) {
        if (!size_ok(n, vask::ids::deformer_record,
                     {vask::sphere_line_record_size, vask::muscle_record_size}) ||
            !size_ok(n, vask::ids::part_record, {44, 48, 49}))
            return false;
        for (int32_t id : {vask::ids::own_key, vask::ids::linked_part_key,
                           vask::ids::tendon_record, vask::ids::group_key})
            if (!size_ok(n, id, {4})) return false;
    }
    return true;
}

struct run_result {
    long operations = 0;
    bool records_whole = true;
};

// Runs the case with the k-th host operation failing (0: none), checks that
// the failure was contained, and answers what the run did.
run_result run_with_fault(const fault_case& c, long k) {
    world w;
    const entry_point call = c.setup(w);
    w.s.clear_records();
    const int before = vask::deformer_count;
    w.s.set_fault_at(k);
    try {
        call();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "an exception reached the host: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "an exception reached the host";
    }
    // Without a fault every queued answer reached the dialog it was meant for.
    if (k == 0) {
        EXPECT_EQ(w.s.pending_dialog_answers() + w.s.pending_replies(), 0u);
    }
    run_result r;
    r.operations = w.s.operation_count();
    r.records_whole = records_whole(w.s);
    w.s.set_fault_at(0);

    EXPECT_EQ(open_brackets(w.s), 0) << "a bracket was left open";
    for (const std::string& e : w.s.log())
        EXPECT_NE(e.rfind("unbalanced", 0), 0u) << e;
    EXPECT_FALSE(vask::any_busy());
    EXPECT_EQ(vask::deformer_count, before);
    EXPECT_TRUE(geometry_finite(w.s));
    // One host failure, one line, printed where it happened. A record cut
    // short by the failure fails again when it is next read; that fault is
    // the subject of RecordsSurviveAFailedRewrite below.
    const std::vector<std::string> failures = failure_lines(w.s);
    const size_t host_failures = (k > 0 ? 1 : 0) + answer_refusals(w.s);
    if (r.records_whole) {
        EXPECT_LE(failures.size(), host_failures) << ::testing::PrintToString(failures);
    }
    return r;
}

class fault_injection : public ::testing::TestWithParam<size_t> {};

TEST_P(fault_injection, EveryHostFailureIsContained) {
    const fault_case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const long n = run_with_fault(c, 0).operations;
    ASSERT_GT(n, 0);
    for (long k = 1; k <= n; ++k) {
        SCOPED_TRACE("failing host operation " + std::to_string(k) + " of " + std::to_string(n));
        run_with_fault(c, k);
        if (HasFailure()) break;  // the first k that breaks says enough
    }
    RecordProperty("host_operations", static_cast<int>(n));
}

// A record is rewritten by replacing its stream and writing every field; a
// host failure between the two leaves a record cut short, and the deformer,
// part or link it held is lost for good (every later pass reports it and
// leaves the deformer out). The writers put the old record back instead.
TEST_P(fault_injection, RecordsSurviveAFailedRewrite) {
    const fault_case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    const long n = run_with_fault(c, 0).operations;
    for (long k = 1; k <= n; ++k) {
        const run_result r = run_with_fault(c, k);
        ASSERT_TRUE(r.records_whole) << "failing host operation " << k << " of " << n
                                     << " cut a record short";
    }
}

// The second moved-shapes handler reports its own failures: a host failure
// in its body (outside the pass, which reports its own) reaches the user as
// the handler's line, through the numeric entry.
TEST(fault_injection_paths, TheNumericEntryReachesTheSecondHandlersFailureMessage) {
    const auto& all = cases();
    const auto it = std::find_if(all.begin(), all.end(), [](const fault_case& c) {
        return std::string(c.name) == "numeric transformation entry";
    });
    ASSERT_NE(it, all.end());
    const long n = run_with_fault(*it, 0).operations;
    bool reported = false;
    for (long k = 1; k <= n && !reported; ++k) {
        world w;
        const entry_point call = it->setup(w);
        w.s.clear_records();
        w.s.set_fault_at(k);
        call();
        w.s.set_fault_at(0);
        for (const std::string& m : failure_lines(w.s))
            reported = reported || m == "Error occured in shapes_moved() of V.A.S.K.";
    }
    EXPECT_TRUE(reported);
}

INSTANTIATE_TEST_SUITE_P(entry_points, fault_injection,
                         ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             std::string name;
                             for (const char* p = cases()[param.param].name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

}  // namespace
}  // namespace hardening
