// The points of a big mesh shared out over the plug-in's worker threads give
// the same bits as one thread: in a plain pass, and in turbo mode both when
// the pieces' boxes are taken and when kept boxes are used.
#include <vector>

#include "plugin/engine_choices.h"
#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

class threads : public scene_fixture {
protected:
    ~threads() override { vask::use_worker_threads(0); }

    // A sphere, a line and a twisted, bulging muscle over a 111 x 111 grid.
    node* build() {
        add_sphere_deformer({1, 1, 0}, 1.0f, {0, 0, 0.5f});
        deformer_spec line;
        line.kind = vask::flags::kind_line;
        line.basis = segment({-3, -3, 0.5f}, {-3, 3, 1.0f});
        line.current = vask::mat4_mul(line.basis, vask::mat4_translation({0.3f, 0, 0.2f}));
        line.min_range = 0.2f;
        line.max_range = 0.0f;
        add_deformer(line);
        add_muscle(vask::mat4_translation({0, 0, 0.5f}),
                   rows({0, 1.2f, 0}, {-1.2f, 0, 0}, {0, 0, 1.2f}, {0.5f, 0, 9}), 0.4f);
        return add_target(0.0f, 110, 110, 8.0f);
    }

    std::vector<vec3> pass_with(int32_t thread_count, node* target, bool turbo) {
        vask::use_worker_threads(thread_count);
        copy_of(target)->vertices() = reference_of(target)->vertices();
        EXPECT_TRUE(run(turbo));
        if (thread_count > 1) {
            EXPECT_TRUE(vask::plugin_workers()->started());
        }
        return copy_of(target)->vertices();
    }

    static int moved(const std::vector<vec3>& a, const std::vector<vec3>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += !same_bits(a[i], b[i]);
        return n;
    }
    static void expect_same_bits(const std::vector<vec3>& a, const std::vector<vec3>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same_bits(a[i], b[i])) << "vertex " << i;
    }
};

TEST_F(threads, APlainPassGivesTheBitsOfOneThread) {
    node* t = build();
    const auto one = pass_with(1, t, false);
    EXPECT_GT(moved(one, reference_of(t)->vertices()), 4096);
    for (int32_t n : {2, 3, 7}) {
        SCOPED_TRACE(n);
        expect_same_bits(pass_with(n, t, false), one);
    }
}

TEST_F(threads, TurboStepsGiveTheBitsOfOneThread) {
    node* t = build();
    region.clear();
    region.add({-4, -1, -1}, {1.5f, 4, 2});  // more than half of the grid
    const auto taken = pass_with(3, t, true);  // takes the boxes, on three threads
    EXPECT_GT(moved(taken, reference_of(t)->vertices()), 4096);
    expect_same_bits(pass_with(3, t, true), taken);  // kept boxes, three threads
    expect_same_bits(pass_with(1, t, true), taken);  // kept boxes, one thread
}

}  // namespace
}  // namespace engine_test
