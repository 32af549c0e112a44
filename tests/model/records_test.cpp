// The deformer, part and key records: their bytes, their readers and writers.
#include <cmath>

#include "tests/pass/pass_fixture.h"

namespace engine_test {
namespace {

using vask::flags::kind_line;
using vask::flags::kind_muscle;
using vask::flags::kind_sphere;

// shape is a bare deformer part with no streams; each test writes its records to it and reads them
// back.
class records : public scene_fixture {
protected:
    node* shape = s.add_part("holder", nullptr, vask::part_deformer);

    // A missing stream reads as no bytes, so a size check fails instead of the test reading
    // nothing.
    std::vector<uint8_t> bytes(int32_t id = vask::ids::deformer_record) {
        return shape->stream_bytes(id).value_or(std::vector<uint8_t>{});
    }
    vask::stream_ref stream(int32_t id = vask::ids::deformer_record) {
        return vask::open_stream(shape, id);
    }
    // Element (r, c) is base + 4r + c, so [1][0] is base + 4 and [3][2], the last stored element,
    // is base + 14. Every element differs, so a misplaced float shows up.
    static mat4 numbered(float base) {  // distinct elements, column 3 (0,0,0,1)
        mat4 m = vask::identity_matrix;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) m.at(r, c) = base + static_cast<float>(4 * r + c);
        return m;
    }
};

TEST_F(records, SphereRecordHasItsFieldsAtTheirOffsets) {
    vask::Vask_basic_class r{.kind = kind_sphere, .active = true, .show_wireframe = true,
                             .falloff = 6, .max_range = 2.5f, .min_range = -1.0f, .strength = 0.75f,
                             .basis_matrix = numbered(100), .scale_strength = false,
                             .current_matrix = numbered(200)};
    ASSERT_TRUE(r.write_to(shape));
    const auto b = bytes();
    // The 113 bytes are: the flags word at 0, the falloff byte at 4, three floats from 5, and two
    // matrices of twelve floats each, starting at 17 and 65. scale_strength has no byte of its
    // own.
    ASSERT_EQ(b.size(), 113u);
    EXPECT_EQ(be32(b, 0), 0x03002003u);  // active, wireframe, sphere, version 3
    EXPECT_EQ(b[4], 6);
    EXPECT_EQ(be_float(b, 5), 2.5f);
    EXPECT_EQ(be_float(b, 9), -1.0f);
    EXPECT_EQ(be_float(b, 13), 0.75f);
    EXPECT_EQ(be_float(b, 17), 100.0f);       // basis [0][0]
    // Row 1 starts three floats after row 0, at 17 + 12 = 29.
    EXPECT_EQ(be_float(b, 17 + 4 * 3), 104.0f);  // basis [1][0]: no fourth column stored
    EXPECT_EQ(be_float(b, 65), 200.0f);       // current [0][0]
    // Element 11 of the second matrix sits at 65 + 4 × 11 = 109, and the record ends at 113.
    EXPECT_EQ(be_float(b, 109), 214.0f);      // current [3][2], the last float
}

TEST_F(records, FlagsWordsOfEachKind) {
    // Comparing the labelled cases, active and wireframe give the low two bits and scale_strength
    // the bit above them. The kind sets a separate bit higher up, and the top byte is the same in
    // every word.
    struct {
        const char* name;
        int32_t kind;
        bool active, wire, scale;
        uint32_t want;
    } const cases[] = {
        {"line scaling its strength", kind_line, false, false, true, 0x03004004u},
        {"inactive hidden sphere", kind_sphere, false, false, false, 0x03002000u},
        {"active line", kind_line, true, true, false, 0x03004003u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vask::Vask_basic_class r{.kind = c.kind, .active = c.active, .show_wireframe = c.wire,
                                 .falloff = 4, .max_range = 0, .min_range = 0, .strength = 1,
                                 .basis_matrix = vask::identity_matrix, .scale_strength = c.scale,
                                 .current_matrix = vask::identity_matrix};
        r.write_to(shape);
        EXPECT_EQ(be32(bytes(), 0), c.want);
    }
    // The muscle writer ignores the object's kind and never writes bit 2.
    vask::Muscle_basic_class m;
    // The kind, activity and wireframe are set only to show which of them reach the flags word.
    m.kind = kind_sphere;
    m.active = false;
    m.show_wireframe = true;
    m.write_to(shape);
    EXPECT_EQ(be32(bytes(), 0), 0x03001002u);
}

TEST_F(records, MuscleRecordInterleavesItsSixMatrices) {
    vask::Muscle_basic_class m;
    m.muscle_basis = numbered(1000);
    m.muscle_basis_inverse = numbered(2000);
    m.tendon1_current = numbered(3000);
    m.tendon1_basis_inverse = numbered(4000);
    m.tendon2_current = numbered(5000);
    m.tendon2_basis_inverse = numbered(6000);
    m.tendon1_key = 0x11223344;
    m.tendon2_key = 77;
    m.center_bulge = 0.25f;
    m.basis_scale_ratio = 1.5f;
    ASSERT_TRUE(m.write_to(shape));
    const auto b = bytes();
    // After the same 17-byte head, the six matrices take 288 bytes element by element. Element k
    // of matrix j is at 17 + 4 × (6k + j), so muscle_basis [0][1] is at 41 and the last element of
    // the sixth matrix is at 17 + 4 × 71 = 301.
    ASSERT_EQ(b.size(), 321u);
    EXPECT_EQ(be_float(b, 17), 1000.0f);  // muscle_basis [0][0]
    EXPECT_EQ(be_float(b, 21), 2000.0f);  // muscle_basis_inverse [0][0]
    EXPECT_EQ(be_float(b, 37), 6000.0f);  // tendon2_basis_inverse [0][0]
    EXPECT_EQ(be_float(b, 41), 1001.0f);  // muscle_basis [0][1]
    EXPECT_EQ(be_float(b, 301), 6014.0f); // tendon2_basis_inverse [3][2], the last float
    // The two keys, the bulge and the scale ratio follow at 305, 309, 313 and 317, ending the
    // record at 321.
    EXPECT_EQ(be32(b, 305), 0x11223344u);
    EXPECT_EQ(be32(b, 309), 77u);
    EXPECT_EQ(be_float(b, 313), 0.25f);
    EXPECT_EQ(be_float(b, 317), 1.5f);

    // Reading the interleaved record back puts each float into its own matrix again.
    vask::Muscle_basic_class back;
    ASSERT_TRUE(back.read_from(stream().get()));
    EXPECT_EQ(back.muscle_basis, m.muscle_basis);
    EXPECT_EQ(back.tendon1_basis_inverse, m.tendon1_basis_inverse);
    EXPECT_EQ(back.tendon2_current, m.tendon2_current);
    EXPECT_EQ(back.tendon1_key, m.tendon1_key);
    EXPECT_EQ(back.basis_scale_ratio, 1.5f);
}

TEST_F(records, RoundTripKeepsEveryFieldButTheFourthColumn) {
    mat4 basis = numbered(-5);
    basis.at(0, 3) = 9.0f;  // not stored
    vask::Vask_basic_class r{.kind = kind_line, .active = true, .show_wireframe = false,
                             .falloff = 8, .max_range = 7.0f, .min_range = 0.5f, .strength = 3.0f,
                             .basis_matrix = basis, .scale_strength = true,
                             .current_matrix = numbered(50)};
    r.write_to(shape);
    vask::Vask_basic_class back;
    ASSERT_TRUE(back.read_from(stream().get()));
    EXPECT_EQ(back.kind, kind_line);
    EXPECT_TRUE(back.active);
    EXPECT_FALSE(back.show_wireframe);
    EXPECT_TRUE(back.scale_strength);
    EXPECT_EQ(back.falloff, 8);
    EXPECT_EQ(back.max_range, 7.0f);
    EXPECT_EQ(back.min_range, 0.5f);
    EXPECT_EQ(back.strength, 3.0f);
    // The fourth column is not stored, so the 9.0 put at [0][3] reads back as numbered's own 0.
    EXPECT_EQ(back.basis_matrix, numbered(-5));
    EXPECT_EQ(back.current_matrix, numbered(50));

    // A sphere keeps its -1.0 minimum and its kind.
    vask::Vask_basic_class sphere{.kind = kind_sphere, .active = false, .show_wireframe = true,
                                  .falloff = 4, .max_range = 1, .min_range = -1, .strength = 1,
                                  .basis_matrix = basis, .scale_strength = false,
                                  .current_matrix = basis};
    // The flags word alone carries the kind: a sphere written over the line's record reads back as
    // a sphere.
    sphere.write_to(shape);
    ASSERT_TRUE(back.read_from(stream().get()));
    EXPECT_EQ(back.kind, kind_sphere);
    EXPECT_EQ(back.min_range, -1.0f);
}

TEST_F(records, WritersReplaceTheMatricesTheyAreGiven) {
    vask::Vask_basic_class r{.kind = kind_sphere, .active = true, .show_wireframe = true,
                             .falloff = 4, .max_range = 1, .min_range = -1, .strength = 1,
                             .basis_matrix = numbered(0), .scale_strength = false,
                             .current_matrix = numbered(10)};
    // The given matrix is written as the current one. The basis is written from r, and r's own
    // current field stays as it was.
    r.write_with_current(shape, numbered(30));
    vask::Vask_basic_class back;
    back.read_from(stream().get());
    EXPECT_EQ(back.basis_matrix, numbered(0));
    EXPECT_EQ(back.current_matrix, numbered(30));
    EXPECT_EQ(r.current_matrix, numbered(10));  // the object is not changed

    // Both matrices are replaced, the first as basis and the second as current.
    r.write_with_matrices(shape, numbered(40), numbered(60));
    back.read_from(stream().get());
    EXPECT_EQ(back.basis_matrix, numbered(40));
    EXPECT_EQ(back.current_matrix, numbered(60));
}

TEST_F(records, WriteWithTendonsRecomputesOnlyTheScaleRatio) {
    const int32_t keys[2] = {5, 6};
    const mat4 fixed[2] = {vask::identity_matrix, vask::mat4_translation({0, 0, 10})};
    // The constructor takes the tendons' fixed placements as both basis and current, and starts
    // with a scale ratio of 1.
    vask::Muscle_basic_class m(keys, fixed);
    EXPECT_EQ(m.basis_scale_ratio, 1.0f);
    const mat4 now[2] = {vask::mat4_scaling({2, 1, 1}), vask::mat4_scaling({3, 1, 1})};
    // Only the written record changes. The tendon currents become now, the basis inverses stay
    // those of the fixed placements, and the ratio is worked out again from the x scales as 3 over
    // 2 = 1.5, while m keeps 1.
    m.write_with_tendons(shape, now);
    vask::Muscle_basic_class back;
    ASSERT_TRUE(back.read_from(stream().get()));
    EXPECT_FLOAT_EQ(back.basis_scale_ratio, 1.5f);
    EXPECT_EQ(back.tendon1_current, now[0]);
    EXPECT_EQ(back.tendon2_current, now[1]);
    EXPECT_EQ(back.tendon1_basis_inverse, vask::mat4_inverse(fixed[0]));
    EXPECT_EQ(back.tendon2_basis_inverse, vask::mat4_inverse(fixed[1]));
    EXPECT_EQ(m.basis_scale_ratio, 1.0f);
}

TEST_F(records, ReadersRefuseWhatIsNotTheirs) {
    vask::Vask_basic_class sphere{.kind = kind_sphere, .active = true, .show_wireframe = false,
                                  .falloff = 4, .max_range = 1, .min_range = -1, .strength = 1,
                                  .basis_matrix = numbered(0), .scale_strength = false,
                                  .current_matrix = numbered(0)};
    sphere.write_to(shape);
    // The stream holds a sphere record. The muscle reader takes kind, active and wireframe from
    // the flags word and then returns false, so falloff keeps the 2 set before.
    vask::Muscle_basic_class m;
    m.falloff = 2;
    EXPECT_FALSE(m.read_from(stream().get()));
    EXPECT_EQ(m.kind, kind_sphere);  // set from the flags word before refusing
    EXPECT_TRUE(m.active);
    EXPECT_FALSE(m.show_wireframe);
    EXPECT_EQ(m.falloff, 2);  // nothing more read

    vask::Vask_basic_class none;
    // Both readers refuse a null stream by returning false, without throwing.
    EXPECT_FALSE(none.read_from(nullptr));
    EXPECT_FALSE(m.read_from(nullptr));
}

// Taken as stored, a negative strength would count every point it reaches as
// inside and pin it: every reader takes it as 0, and so does the pass.
TEST_F(records, ANegativeStrengthReadsAsZero) {
    const struct {
        float stored, read;
    } cases[] = {{-0.5f, 0.0f}, {std::nanf(""), 0.0f}, {0.25f, 0.25f}};
    const int32_t keys[2] = {1, 2};
    const mat4 tendons[2] = {vask::identity_matrix, vask::mat4_translation({0, 0, 10})};
    // NaN reads as 0 as well, and a positive strength reads as stored. The line reader,
    // make_deformer and the muscle reader are each checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        vask::Vask_basic_class line{.kind = kind_line, .active = true, .show_wireframe = true,
                                    .falloff = 4, .max_range = 0.0f, .min_range = 0.0f,
                                    .strength = c.stored, .basis_matrix = vask::identity_matrix,
                                    .scale_strength = false,
                                    .current_matrix = vask::identity_matrix};
        ASSERT_TRUE(line.write_to(shape));
        vask::Vask_basic_class back;
        ASSERT_TRUE(back.read_from(stream().get()));
        EXPECT_EQ(back.strength, c.read);
        vask::stream_ref st = stream();
        // The run-time deformer is made with kind_line passed directly as the flags argument.
        const auto run_time = vask::make_deformer(shape, st.get(), 0, kind_line);
        ASSERT_NE(run_time, nullptr);
        EXPECT_EQ(run_time->strength, c.read);

        vask::Muscle_basic_class muscle(keys, tendons);
        muscle.strength = c.stored;
        ASSERT_TRUE(muscle.write_to(shape));
        vask::Muscle_basic_class muscle_back;
        ASSERT_TRUE(muscle_back.read_from(stream().get()));
        EXPECT_EQ(muscle_back.strength, c.read);
    }
}

TEST_F(records, ShortRecordsRaiseTheHostFailureAndLeaveTheObject) {
    vask::Vask_basic_class r{.kind = kind_line, .active = true, .show_wireframe = true,
                             .falloff = 4, .max_range = 5, .min_range = 1, .strength = 2,
                             .basis_matrix = numbered(0), .scale_strength = false,
                             .current_matrix = numbered(0)};
    r.write_to(shape);
    auto b = bytes();
    // One byte short of 113 makes the reader throw host_read_failure. The object keeps its
    // defaults, sphere kind and max_range 1, so nothing was assigned.
    b.resize(112);
    shape->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, b);
    vask::Vask_basic_class back;
    EXPECT_THROW(back.read_from(stream().get()), vhost::host_read_failure);
    EXPECT_EQ(back.kind, kind_sphere);  // still the default object
    EXPECT_EQ(back.max_range, 1.0f);

    vask::Muscle_basic_class m;
    m.write_to(shape);
    b = bytes();
    // The muscle record cut to 320 of its 321 bytes throws the same way.
    b.resize(320);
    shape->set_stream(vask::ids::deformer_record, vask::ids::deformer_owner, b);
    EXPECT_THROW(m.read_from(stream().get()), vhost::host_read_failure);
}

TEST_F(records, Ver2StreamsBecomeSpheresOnlyAtExactlyMinusOne) {
    // Only the exact bit pattern of -1.0 makes a sphere; -0.999 is close but must still give a
    // line.
    const uint32_t minus_one = 0xBF800000u, almost = std::bit_cast<uint32_t>(-0.999f);
    for (uint32_t min_bits : {minus_one, almost}) {
        // The head is five words: two integer words, then max_range 3.0, the minimum under test,
        // and strength 0.5.
        std::vector<uint8_t> b = be_bytes({0x5, 0x00000105, std::bit_cast<uint32_t>(3.0f), min_bits,
                                           std::bit_cast<uint32_t>(0.5f)});
        // Twenty-four floats follow, numbered 0 to 23. The first twelve fill the basis three per
        // row, so basis [3][2] is float 11 and current [0][0] is float 12.
        for (int i = 0; i < 24; ++i) {
            auto w = be_bytes({std::bit_cast<uint32_t>(static_cast<float>(i))});
            b.insert(b.end(), w.begin(), w.end());
        }
        shape->set_stream(vask::ids::ver2_record, vask::ids::ver2_owner, b);
        vask::Vask_basic_class r;
        ASSERT_TRUE(r.read_ver2(stream(vask::ids::ver2_record).get()));
        EXPECT_EQ(r.kind, min_bits == minus_one ? kind_sphere : kind_line);
        EXPECT_EQ(r.falloff, 5);  // the low byte of the int
        EXPECT_TRUE(r.active);
        EXPECT_FALSE(r.show_wireframe);
        EXPECT_TRUE(r.scale_strength);
        EXPECT_EQ(r.max_range, 3.0f);
        EXPECT_EQ(r.strength, 0.5f);
        EXPECT_EQ(r.basis_matrix.at(3, 2), 11.0f);
        // The fourth column is not stored and keeps the identity's values, so [3][3] is 1.
        EXPECT_EQ(r.basis_matrix.at(3, 3), 1.0f);
        EXPECT_EQ(r.current_matrix.at(0, 0), 12.0f);
    }
}

// --- the [VASK] part record and keys ----------------------------------------------

TEST_F(records, PartRecordsOfEachLengthThroughTheThreeReaders) {
    // The full record is written again each time as 49 bytes, then cut to the case's length.
    vask::part_record full;
    full.part_flags = 0x19;
    full.target_seats[2] = 42;
    full.turbo_area = 7.5f;
    full.handle_level = -3;
    // Cutting to 48 drops only the handle level, the last byte. Cutting to 44 also drops the turbo
    // area in bytes 44 to 47. Fields that are missing read as the defaults 100.0 and 1.
    struct {
        size_t size;
        float turbo;
        int8_t level;
    } const cases[] = {{44, 100.0f, 1}, {48, 7.5f, 1}, {49, 7.5f, -3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        vask::write_part_record(shape, full);
        auto b = bytes(vask::ids::part_record);
        ASSERT_EQ(b.size(), 49u);
        b.resize(c.size);
        shape->set_stream(vask::ids::part_record, 0, b);

        // The run reader returns pass settings instead of filling a part_record.
        const vask::pass_settings run = vask::read_part_record_for_run(stream(vask::ids::part_record).get());
        // 0x19: active, turbo mode, handles adjusted; not morphed on drag.
        EXPECT_TRUE(run.part_active && run.turbo_mode && run.auto_adjust_handles);
        EXPECT_FALSE(run.morph_on_drag);
        EXPECT_EQ(run.turbo_area, c.turbo);
        EXPECT_EQ(run.handle_level, c.level);

        // The guarded reader and the by-size reader must agree with the run reader at every
        // length.
        for (int reader = 0; reader < 2; ++reader) {
            vask::part_record r;  // preset 100.0 and 1
            if (reader == 0)
                vask::read_part_record_guarded(stream(vask::ids::part_record).get(), r);
            else
                vask::read_part_record_by_size(stream(vask::ids::part_record).get(), r);
            EXPECT_EQ(r.part_flags, 0x19);
            EXPECT_EQ(r.target_seats[2], 42);
            EXPECT_EQ(r.turbo_area, c.turbo);
            EXPECT_EQ(r.handle_level, c.level);
        }
    }
    // A record that ends inside the seats is no record at all.
    shape->set_stream(vask::ids::part_record, 0, std::vector<uint8_t>(20));
    vask::part_record r;
    // Twenty bytes end before the target seats are complete, so the by-size reader throws
    // host_read_failure instead of falling back to defaults.
    EXPECT_THROW(vask::read_part_record_by_size(stream(vask::ids::part_record).get(), r),
                 vhost::host_read_failure);
}

TEST_F(records, TheCopyFormOfThePartRecordOmitsTheHandleLevel) {
    vask::part_record r;
    r.handle_level = 3;
    // Passing false writes the 48-byte copy form. Reading it gives the default handle level 1, not
    // the 3 held in r.
    vask::write_part_record(shape, r, false);
    EXPECT_EQ(bytes(vask::ids::part_record).size(), 48u);
    EXPECT_EQ(vask::read_part_record_for_run(stream(vask::ids::part_record).get()).handle_level, 1);
}

TEST_F(records, FirstFreeSeatIsTheLowestEmptyOne) {
    vask::part_record r;
    // When every seat holds a non-zero value, the result is -1.
    for (int i = 0; i < vask::seat_count; ++i) r.target_seats[i] = 100 + i;
    EXPECT_EQ(vask::first_free_seat(r), -1);
    r.target_seats[6] = 0;
    r.target_seats[3] = 0;
    // Seats 3 and 6 are both empty, and the lowest, 3, is returned.
    EXPECT_EQ(vask::first_free_seat(r), 3);
}

TEST_F(records, KeysAreStoredInProgramOrderAndFoundAgain) {
    node* other = s.add_part("other");
    // The record is the four bytes of the key exactly as be_bytes lays them out, owned by
    // tendon_owner.
    vask::write_key_record(other, vask::ids::tendon_record, vask::ids::tendon_owner, 0x01020304);
    EXPECT_EQ(other->stream_bytes(vask::ids::tendon_record), be_bytes({0x01020304}));
    EXPECT_EQ(other->stream_owner(vask::ids::tendon_record), vask::ids::tendon_owner);
    // find_shape_by_key matches both the record id and the key. The byte-reversed key, and the
    // right key under own_key, both find nothing.
    EXPECT_EQ(vask::find_shape_by_key(&s, vask::ids::tendon_record, 0x01020304), other);
    EXPECT_EQ(vask::find_shape_by_key(&s, vask::ids::tendon_record, 0x04030201), nullptr);
    EXPECT_EQ(vask::find_shape_by_key(&s, vask::ids::own_key, 0x01020304), nullptr);

    bool found = true;
    // A missing record reads as 0 and sets found to false; the flag is overwritten, not only set
    // on success.
    EXPECT_EQ(vask::read_key_record(other, vask::ids::group_key, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(vask::read_key_record(other, vask::ids::tendon_record, &found), 0x01020304);
    EXPECT_TRUE(found);
    // A two-byte record is too short for a four-byte key, and reading it throws host_read_failure.
    other->set_stream(vask::ids::group_key, 0, {1, 2});
    EXPECT_THROW(vask::read_key_record(other, vask::ids::group_key), vhost::host_read_failure);
}

}  // namespace
}  // namespace engine_test
