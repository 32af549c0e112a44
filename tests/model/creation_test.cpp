// The creation tools: placements, new [VASK] parts, tendons and muscle groups.
#include "model/creation.h"
#include "tests/plugin/frame_fixture.h"

namespace frame_test {
namespace {

// Each line placement keeps the start point as row 3 and puts the segment to − from in row 2. The
// other two rows are perpendicular to it and as long as it, so a 3-4-5 segment gives rows of
// length 5. A tendon placement puts the segment in row 0 instead. The view number decides which
// world axis a side row is laid along, as the rows of each case show.
TEST(Placement, EachOrientationGivesItsRows) {
    struct {
        const char* name;
        mat4 got;
        mat4 want;
    } const cases[] = {
        {"line, view 0", vask::line_placement({0, 0, 0}, {0, 3, 4}, 0),
         rows({5, 0, 0}, {0, 4, -3}, {0, 3, 4}, {0, 0, 0})},
        {"line, view 1", vask::line_placement({1, 1, 1}, {4, 1, 5}, 1),
         rows({4, 0, -3}, {0, 5, 0}, {3, 0, 4}, {1, 1, 1})},
        {"line, view 2", vask::line_placement({0, 0, 0}, {3, 4, 0}, 2),
         rows({0, 0, -5}, {-4, 3, 0}, {3, 4, 0}, {0, 0, 0})},
        {"tendon, view 0", vask::tendon_placement({0, 0, 0}, {0, 3, 4}, 0),
         rows({0, 3, 4}, {0, 4, -3}, {-5, 0, 0}, {0, 0, 0})},
        {"tendon, view 1", vask::tendon_placement({0, 0, 0}, {3, 0, 4}, 1),
         rows({3, 0, 4}, {0, 5, 0}, {-4, 0, 3}, {0, 0, 0})},
        {"tendon, view 2", vask::tendon_placement({0, 0, 0}, {2, 0, 0}, 2),
         rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_matrix(c.got, c.want);
    }
    // Views outside 0 to 2, here 3 and -1, are refused with vask::error rather than given a
    // placement.
    EXPECT_THROW(vask::line_placement({0, 0, 0}, {1, 0, 0}, 3), vask::error);
    EXPECT_THROW(vask::tendon_placement({0, 0, 0}, {1, 0, 0}, -1), vask::error);
}

class creation : public world {};

// No [VASK] part exists and nothing is selected. The tool therefore reports the missing part in a
// box, makes a new part under the top node, and still returns true.
TEST_F(creation, ASphereOutsideAnyVaskPartGetsANewOne) {
    EXPECT_TRUE(app.tool_sphere({1, 2, 3}, 5));
    ASSERT_EQ(s.boxes().size(), 1u);
    EXPECT_EQ(s.boxes()[0].text, "Couldn't find \"[VASK]\" part.");
    EXPECT_EQ(s.messages(), (std::vector<std::string>{"New [VASK] part was created,",
                                                      "and V.A.S.K. was placed in it.", ""}));
    ASSERT_EQ(s.top()->sons().size(), 1u);
    node* v = s.top()->sons()[0];
    // The new part is named after its own handle and holds that same handle in its own_key record.
    EXPECT_EQ(v->name_utf8(), "[VASK] " + std::to_string(v->handle()));
    EXPECT_EQ(vask::read_key_record(v, vask::ids::own_key), v->handle());
    ASSERT_EQ(v->sons().size(), 1u);
    node* sphere = v->sons()[0];
    EXPECT_EQ(sphere->name_utf8(), "V.A.S.K.(sphere)");
    EXPECT_EQ(sphere->part_kind_value(), vask::part_deformer);

    // A sphere of radius 5 at (1,2,3) is stored as a frame scaled 5 on each axis with the centre
    // as row 3. Basis and current start equal, so the sphere deforms nothing until it is moved.
    const vask::Vask_basic_class r = read_vask(sphere);
    const mat4 want = rows({5, 0, 0}, {0, 5, 0}, {0, 0, 5}, {1, 2, 3});
    expect_matrix(r.basis_matrix, want);
    expect_matrix(r.current_matrix, want);
    EXPECT_EQ(r.kind, vask::flags::kind_sphere);
    EXPECT_FALSE(r.active);
    EXPECT_FLOAT_EQ(r.max_range, 1.0f);
    EXPECT_FLOAT_EQ(r.min_range, -1.0f);
    // Every scene-update bracket the tool opened has been closed again, even on the path that made
    // a new part.
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);

    // The next deformer drawn into the same part finds it.
    s.clear_records();
    // With the sphere selected, the tool finds its [VASK] part through it. No box appears, and the
    // line becomes the part's second son with the same rows as the view-0 line placement.
    s.select({sphere});
    EXPECT_TRUE(app.tool_line({0, 0, 0}, {0, 3, 4}, 0));
    EXPECT_TRUE(s.boxes().empty());
    ASSERT_EQ(v->sons().size(), 2u);
    const vask::Vask_basic_class line = read_vask(v->sons()[1]);
    EXPECT_EQ(line.kind, vask::flags::kind_line);
    expect_matrix(line.basis_matrix, rows({5, 0, 0}, {0, 4, -3}, {0, 3, 4}, {0, 0, 0}));
}

TEST_F(creation, PlacementIsTakenIntoTheVaskPartsFrame) {
    node* v = add_vask("[VASK] 1");
    // The part is moved 10 along x, so a sphere drawn at world (11,0,0) is stored in the part's
    // frame with row 3 at (1,0,0). Its radius 2 is unchanged because the part's transform is only
    // a translation.
    v->set_transformation(vask::mat4_translation({10, 0, 0}));
    // Selecting a mesh inside v is how the tool is led to that [VASK] part.
    s.select({s.add_grid("mesh", 1, 1, 1.0f, v)});
    EXPECT_TRUE(app.tool_sphere({11, 0, 0}, 2));
    node* sphere = s.active();
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->parent_node(), v);
    expect_matrix(read_vask(sphere).current_matrix,
                  rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 0, 0}));
}

TEST_F(creation, ATendonCarriesItsKeyInRecordAndName) {
    node* v = add_vask("[VASK] 1");
    s.select({s.add_grid("mesh", 1, 1, 1.0f, v)});
    // In Japanese mode the tendon's name uses the Japanese word, while its key record still holds
    // its handle.
    s.set_japanese(true);
    EXPECT_TRUE(app.tool_tendon({0, 0, 0}, {2, 0, 0}, 2));
    node* t = s.active();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(vask::read_key_record(t, vask::ids::tendon_record), t->handle());
    EXPECT_EQ(t->stream_owner(vask::ids::tendon_record), vask::ids::tendon_owner);
    EXPECT_EQ(t->name_utf8(), "V.A.S.K.(腱) " + std::to_string(t->handle()));
    // Row 0 of the tendon's transform is the drawn segment (2,0,0), as in the view-2 tendon
    // placement case.
    expect_vec(t->transformation_matrix().row(0), {2, 0, 0});
    // A tendon gets a key record under tendon_owner but no deformer record.
    EXPECT_FALSE(t->stream_bytes(vask::ids::deformer_record).has_value());
}

TEST_F(creation, ConsecutiveSelectedTendonsGetOneMuscleEach) {
    node* v = add_vask("[VASK] 1");
    const mat4 base = rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0});
    node* a = add_tendon(v, base);
    node* b = add_tendon(v, vask::mat4_mul(base, vask::mat4_translation({0, 0, 5})));
    node* c = add_tendon(v, vask::mat4_mul(base, vask::mat4_translation({0, 5, 5})));
    node* sphere = add_deformer(v, vask::flags::kind_sphere, vask::identity_matrix,
                                vask::identity_matrix);
    // The sphere in the selection is skipped. Each pair of tendons next to each other in the
    // remaining order, a then b and b then c, becomes one muscle, so three tendons give two
    // muscles.
    s.select({a, sphere, b, c});
    EXPECT_TRUE(app.tool_muscle());

    // The group is the last son of v, named after v's handle and tied to it through its group_key
    // record.
    node* group = v->sons().back();
    EXPECT_EQ(group->name_utf8(), "[Muscles] " + std::to_string(v->handle()));
    EXPECT_EQ(vask::read_key_record(group, vask::ids::group_key), v->handle());
    ASSERT_EQ(group->sons().size(), 2u);
    // Muscle names list the handles of the first and the second tendon, in selection order.
    auto name_of = [](node* x, node* y) {
        return "V.A.S.K.(muscle) " + std::to_string(x->handle()) + ", " +
               std::to_string(y->handle());
    };
    EXPECT_EQ(group->sons()[0]->name_utf8(), name_of(a, b));
    EXPECT_EQ(group->sons()[1]->name_utf8(), name_of(b, c));
    // The b–c muscle's record keeps both keys, holds c's transform as tendon 2's current
    // placement, and starts inactive.
    const vask::Muscle_basic_class m = read_muscle(group->sons()[1]);
    EXPECT_EQ(m.tendon1_key, b->handle());
    EXPECT_EQ(m.tendon2_key, c->handle());
    expect_matrix(m.tendon2_current, c->transformation_matrix());
    EXPECT_FALSE(m.active);

    // A second run finds the same group again.
    s.select({a, c});
    // Selecting only a and c adds one more muscle to that same group, making three.
    EXPECT_TRUE(app.tool_muscle());
    EXPECT_EQ(v->sons().back(), group);
    EXPECT_EQ(group->sons().size(), 3u);
}

TEST_F(creation, TendonsOfDifferentVaskPartsGetNoMuscle) {
    node* a = add_tendon(add_vask("[VASK] 1"), vask::identity_matrix);
    node* b = add_tendon(add_vask("[VASK] 2"), vask::mat4_translation({0, 0, 5}));
    // Tendons under different [VASK] parts are not paired: no node is added and no message is
    // shown, yet the tool still returns true.
    const size_t before = s.all_nodes().size();
    s.select({a, b});
    EXPECT_TRUE(app.tool_muscle());
    EXPECT_EQ(s.all_nodes().size(), before);
    EXPECT_TRUE(s.messages().empty());
}

TEST_F(creation, BadInputIsRefusedBeforeAnythingIsMade) {
    node* v = add_vask("[VASK] 1");
    s.select({v});
    const size_t before = s.all_nodes().size();
    // fix_line_vasks and fix_sphere_vasks are called directly here, so the host they report to is
    // set first.
    vask::current_host = &s;
    // View 7 lies outside 0 to 2, and an infinite radius is refused as well. Each failure adds one
    // message naming its function, and neither adds a node or leaves a bracket open.
    EXPECT_FALSE(vask::fix_line_vasks(&s, {0, 0, 0}, {1, 1, 1}, 7));
    EXPECT_FALSE(vask::fix_sphere_vasks(&s, {0, 0, 0}, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(s.all_nodes().size(), before);
    EXPECT_EQ(s.messages(), (std::vector<std::string>{"Error occurred in fix_line_vasks.",
                                                      "Error occurred in fix_sphere_vasks."}));
    EXPECT_EQ(s.bracket_depth(vhost::bracket::scene_update), 0);
}

}  // namespace
}  // namespace frame_test
