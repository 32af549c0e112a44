// A pass over a mesh gives the same copy on every instruction-set path, and
// turbo mode skips whole blocks only where no vertex is inside the region.
#include <limits>
#include <vector>

#include "plugin/engine_choices.h"
#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

// Runs the test body on one path and restores the plug-in's choice after.
class path_guard {
public:
    explicit path_guard(vask::kernel_path p) : was_(vask::kernel_path_in_use()) {
        vask::use_kernel_path(p);
    }
    ~path_guard() { vask::use_kernel_path(was_); }

private:
    vask::kernel_path was_;
};

TEST(kernel_paths, ThePlugInUsesTheFastestPathUnlessAnotherIsChosen) {
    EXPECT_EQ(vask::kernel_path_in_use(), vask::fastest_kernel_path());
    if (!vask::kernel_path_available(vask::kernel_path::avx2)) {
        path_guard g(vask::kernel_path::avx2);
        EXPECT_EQ(vask::kernel_path_in_use(), vask::fastest_kernel_path());
    }
    path_guard g(vask::kernel_path::scalar);
    EXPECT_EQ(vask::kernel_path_in_use(), vask::kernel_path::scalar);
}

class paths : public scene_fixture {};

TEST_F(paths, AMeshPassGivesTheSameCopyOnEveryPath) {
    add_sphere_deformer({1, 1, 0}, 2, {0.3f, 0, 0.7f}, 4.0f);
    add_muscle(vask::mat4_translation({0, 0.2f, 0}),
               rows({1.1f, 0, 0}, {0, 1.1f, 0}, {0, 0, 1.1f}, {0, 0, 7}), 0.5f);
    node* t = add_target(0.0f, 90, 70, 12.0f);  // 6461 vertices, several blocks
    std::vector<vec3> first;
    for (vask::kernel_path path : paths_here()) {
        SCOPED_TRACE(name_of(path));
        path_guard g(path);
        for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
        ASSERT_TRUE(run());
        if (first.empty()) first = copy_of(t)->vertices();
        const auto& copy = copy_of(t)->vertices();
        for (size_t i = 0; i < copy.size(); ++i) ASSERT_TRUE(same_bits(copy[i], first[i])) << i;
    }
}

TEST_F(paths, TurboSkipsWholeBlocksOnlyWhereNoVertexIsInside) {
    // A tall mesh: each block of vertices covers a band of rows. The region
    // holds a few rows, its faces exactly on vertices; vertices at the face
    // are inside.
    add_sphere_deformer({0, 0, 0}, 50, {0, 0, 1});
    node* t = add_target(0.0f, 40, 400, 40.0f);  // rows 0.1 apart, 16441 vertices
    const auto& ref = reference_of(t)->vertices();
    struct region_case {
        vec3 lo, hi;
    };
    const float row = ref[41].y;  // the second row
    const region_case regions[] = {{{-30, row, -1}, {30, row, 1}},          // one row, exactly
                                   {{-30, 3.05f, -1}, {30, 3.35f, 1}},       // three rows
                                   {{0.5f, -30, -1}, {0.5f, 30, 1}},         // no vertex
                                   {{-30, -30, 1.5f}, {30, 30, 2}},          // none: above
                                   {{-30, -30, -1}, {30, 30, 1}}};           // all
    ASSERT_TRUE(run());
    const std::vector<vec3> full = copy_of(t)->vertices();
    for (vask::kernel_path path : paths_here()) {
        path_guard g(path);
        for (const region_case& rc : regions) {
            SCOPED_TRACE(name_of(path));
            for (vec3& v : copy_of(t)->vertices()) v = {7, 7, 7};
            region.clear();
            region.add(rc.lo, rc.hi);
            ASSERT_TRUE(run(true));
            const auto& copy = copy_of(t)->vertices();
            for (size_t i = 0; i < ref.size(); ++i) {
                const bool inside = region.contains(ref[i]);
                const vec3 want = inside ? full[i] : vec3{7, 7, 7};
                ASSERT_TRUE(same_bits(copy[i], want)) << "vertex " << i;
            }
        }
    }
}

}  // namespace
}  // namespace engine_test
