// Fixing a muscle's frame from its tendons, and the three refusals.
#include "model/muscle_frame.h"
#include "tests/plugin/frame_fixture.h"

namespace frame_test {
namespace {

class muscle_frame : public world {
protected:
    // The globals point at this scene and its [VASK] part. The muscle part's name is what the
    // refusal texts put in place of %M.
    muscle_frame() {
        vask::current_host = &s;
        vask_part = add_vask("[VASK] 1");
        vask::current_vask_part = vask_part;
        muscle = s.add_part("V.A.S.K.(muscle) a, b", vask_part, vask::part_deformer);
    }

    // Keys the record to the two tendons' handles but gives both placements as identity, so
    // fix_muscle_frame has to fetch the real tendon placements itself.
    vask::Muscle_basic_class between(node* t1, node* t2) {
        const int32_t keys[2] = {t1->handle(), t2->handle()};
        const mat4 m[2] = {vask::identity_matrix, vask::identity_matrix};
        return vask::Muscle_basic_class(keys, m);
    }

    node* vask_part;
    node* muscle;
};

TEST_F(muscle_frame, BuildsTheBasisFromTheTendonsAndTheFirstAntenna) {
    node* t1 = add_tendon(vask_part, rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0}));
    // The second tendon is twice as long along its x axis.
    node* t2 = add_tendon(vask_part, rows({4, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 10}));
    vask::Muscle_basic_class r = between(t1, t2);
    // Row 2 of the muscle basis is the step from tendon 1's origin to tendon 2's, (0,0,10). Rows 0
    // and 1 take length 2 from tendon 1's antenna.
    ASSERT_TRUE(vask::fix_muscle_frame(r, muscle, vask_part));
    expect_matrix(r.muscle_basis, rows({-2, 0, 0}, {0, 2, 0}, {0, 0, 10}, {0, 0, 0}));
    expect_matrix(vask::mat4_mul(r.muscle_basis, r.muscle_basis_inverse), vask::identity_matrix);
    expect_matrix(r.tendon1_current, t1->transformation_matrix());
    expect_matrix(r.tendon2_current, t2->transformation_matrix());
    expect_matrix(vask::mat4_mul(r.tendon2_current, r.tendon2_basis_inverse),
                  vask::identity_matrix);
    // The ratio is tendon 2's antenna length over tendon 1's: 4 / 2 = 2.
    EXPECT_FLOAT_EQ(r.basis_scale_ratio, 2.0f);
    EXPECT_TRUE(s.boxes().empty());
}

TEST_F(muscle_frame, RefusalsNameTheMuscleAndTheTendonAtFault) {
    const mat4 x2 = rows({2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 0});
    const mat4 along = rows({0, 0, 3}, {0, 2, 0}, {2, 0, 0}, {0, 0, 0});  // antenna along the muscle
    const mat4 zero_antenna = rows({0, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 10});
    // In "same place" both tendons sit at the origin, so the muscle has no length. In "antenna
    // along the muscle", tendon 1's row 0 (0,0,3) points the way of the muscle (0,0,10). In
    // "second antenna zero", tendon 2's row 0 is all zeros.
    struct {
        const char* name;
        mat4 m1, m2;
        int fault;  // 0: none named, 1: first tendon, 2: second tendon
        const char* text;
    } const cases[] = {
        {"same place", x2, rows({0, 3, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0}), 0,
         "First V.A.S.K.(tendon) and second V.A.S.K.(tendon) are on the same coodinates.\r"
         "So can't fix the matrix of \"%M\"."},
        {"antenna along the muscle", along, vask::mat4_translation({0, 0, 10}), 1,
         "Operation failed.\rThe antenna of \"%T\" is on the same direction as linked "
         "V.A.S.K.(muscle)\"%M\"."},
        {"second antenna zero", x2, zero_antenna, 2,
         "The length of antenna of \"%T\" is 0.\rSo can't fix the matrix of \"%M\"."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.clear_records();
        node* t1 = add_tendon(vask_part, c.m1);
        node* t2 = add_tendon(vask_part, c.m2);
        vask::Muscle_basic_class r = between(t1, t2);
        EXPECT_FALSE(vask::fix_muscle_frame(r, muscle, vask_part));
        // The test fills the placeholders itself, putting the muscle's name for %M and the faulty
        // tendon's name for %T.
        std::string want = c.text;
        want.replace(want.find("%M"), 2, muscle->name_utf8());
        if (c.fault) want.replace(want.find("%T"), 2, (c.fault == 1 ? t1 : t2)->name_utf8());
        ASSERT_EQ(s.boxes().size(), 1u);
        EXPECT_EQ(s.boxes()[0].text, want);
        // The tendon bases are replaced before any test is made.
        expect_matrix(r.tendon1_basis_inverse, vask::mat4_inverse(c.m1));
    }
}

TEST_F(muscle_frame, AVanishedTendonIsNamedByTheNameItWasGiven) {
    node* t1 = add_tendon(vask_part, vask::identity_matrix);
    node* t2 = add_tendon(vask_part, vask::identity_matrix);
    vask::Muscle_basic_class r = between(t1, t2);
    r.tendon1_key = 999;  // gone: the stored placements are used as they are
    // Tendon 1's stored antenna (0,0,1) runs along the muscle direction (0,0,5). The antenna
    // refusal is therefore reached, and it must name a tendon that has no shape.
    r.tendon1_current = rows({0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0, 0, 0});
    r.tendon2_current = vask::mat4_translation({0, 0, 5});
    EXPECT_FALSE(vask::fix_muscle_frame(r, muscle, vask_part));
    ASSERT_EQ(s.boxes().size(), 1u);
    // With no shape to take a name from, the tendon is named by the tendon word and its key.
    EXPECT_NE(s.boxes()[0].text.find("\"V.A.S.K.(tendon) 999\""), std::string::npos)
        << s.boxes()[0].text;
}

}  // namespace
}  // namespace frame_test
