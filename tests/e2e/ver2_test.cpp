// The ver.2 example scene: its first redraw brings it to the present records,
// and from then on it deforms like the same scene made with today's tools.
#ifdef VASK_HAVE_TOOLKIT

#include "tests/e2e/e2e_fixture.h"

using namespace vask_e2e;

namespace {

class Ver2Scene : public testing::TestWithParam<const language*> {
protected:
    session s{*GetParam()};
    const language& lang = *GetParam();
};

}  // namespace

TEST_P(Ver2Scene, FirstRedrawUpdatesEveryShapeAndItThenDeformsLikeToday) {
    s.take_file("examples/ver2/ver2.json");
    s.take_script("ver2.vask", "examples/ver2/");
    const run_result r = s.run_here("ver2.vask", "ver2.json");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string notices;
    for (const char* name : {"[TARGET] 10", "[VASK] 10", "V.A.S.K.(sphere)", "V.A.S.K.(line)"})
        notices += "message: " + fill(lang.updated, {name}) + "\n";
    EXPECT_EQ(r.out, notices);

    auto old = s.load("ver2.json");
    auto sc = s.load("ver2-updated.json");
    for (vhost::node* n : sc->all_nodes()) {
        SCOPED_TRACE(n->name_utf8());
        EXPECT_FALSE(n->stream_bytes(0x40000002));
        EXPECT_FALSE(n->stream_bytes(0x40000003));
    }
    vhost::node* part = find(*sc, "@10");
    const auto rec = stream_of(part, 0x400000f1);
    ASSERT_EQ(rec.size(), 48u);  // flags and seats carried over, turbo area added
    const auto old_rec = stream_of(find(*old, "@10"), 0x40000002);
    EXPECT_TRUE(std::equal(old_rec.begin(), old_rec.end(), rec.begin()));
    EXPECT_EQ(float_at(rec, 44), 100.0f);
    EXPECT_EQ(int_at(stream_of(part, 0x400000f2), 0), 10);
    vhost::node* target = find(*sc, "@20");
    EXPECT_EQ(int_at(stream_of(target, 0x400000f3), 0), 10);
    EXPECT_EQ(int_at(stream_of(target, 0x400000f2), 0), 20);

    // The deformer records are those today's tools and first dialog write.
    s.run_steps({{"today.vask", ""}});
    auto today = s.load("today.json");
    const struct {
        const char* old_shape;
        const char* today_shape;
    } twins[] = {{"@11", "@3"}, {"@12", "@5"}};
    for (const auto& t : twins) {
        SCOPED_TRACE(t.old_shape);
        EXPECT_EQ(stream_of(find(*sc, t.old_shape), 0x400000f0), stream_of(find(*today, t.today_shape), 0x400000f0));
        EXPECT_EQ(find(*sc, t.old_shape)->transformation_matrix(),
                  find(*today, t.today_shape)->transformation_matrix());
    }

    // Moving the sphere deforms both copies alike.
    auto moved = s.load("ver2-moved.json");
    auto today_moved = s.load("today-moved.json");
    const auto& got = find(*moved, "/[TARGET] 10/skin")->vertices();
    const auto& want = find(*today_moved, "/[TARGET] 4/skin")->vertices();
    ASSERT_EQ(got.size(), want.size());
    int changed = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].z, want[i].z);
        if (got[i].z != 0.0f) ++changed;
    }
    EXPECT_GT(changed, 0);

    // Updated once: the next redraw has nothing to tell.
    s.take_script("redraw.vask");
    const run_result again = s.run_here("redraw.vask", "ver2-updated.json");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "");
}

INSTANTIATE_TEST_SUITE_P(Languages, Ver2Scene, testing::Values(&english, &japanese), language_name);

#endif  // VASK_HAVE_TOOLKIT
