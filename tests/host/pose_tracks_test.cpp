// Joint values between keys: the three interpolations, the holds outside the
// keys, and the smooth curve's promise never to overshoot its keys.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/pose_tracks.h"

using namespace vhost;

namespace {

constexpr auto L = key_interpolation::linear;
constexpr auto S = key_interpolation::smooth;
constexpr auto P = key_interpolation::step;

pose_track track(std::vector<pose_key> keys) {
    pose_track t;
    t.joint = "j";
    t.keys = std::move(keys);
    return t;
}
pose_key key(double frame, float v, key_interpolation k) { return {frame, {v, 0, 0, 0}, k}; }

}  // namespace

TEST(PoseTracks, ValuesBetweenAndOutsideTheKeys) {
    struct row {
        const char* what;
        std::vector<pose_key> keys;
        double frame;
        float expected;
    };
    const std::vector<row> rows = {
        {"held before the first key", {key(10, 5, L), key(20, 15, L)}, -3, 5},
        {"held after the last key", {key(10, 5, L), key(20, 15, L)}, 99, 15},
        {"a single key everywhere", {key(4, 7, S)}, 100, 7},
        {"linear halfway", {key(10, 5, L), key(20, 15, L)}, 15, 10},
        {"linear at a fractional frame", {key(0, 0, L), key(4, 8, L)}, 0.5, 1},
        {"on a key", {key(0, 0, L), key(4, 8, L), key(8, 0, L)}, 4, 8},
        {"step holds the first key", {key(0, 1, P), key(10, 9, L)}, 9.999, 1},
        {"step reaches the next key on it", {key(0, 1, P), key(10, 9, L)}, 10, 9},
        {"the first key's kind rules its span", {key(0, 0, L), key(10, 10, P), key(20, 20, L)}, 15, 10},
        {"smooth between two keys is flat at both", {key(0, 0, S), key(10, 10, S)}, 5, 5},
        {"smooth eases out of its first key", {key(0, 0, S), key(10, 10, S)}, 1, 0.28f},
    };
    for (const row& r : rows)
        EXPECT_NEAR(track_value(track(r.keys), r.frame)[0], r.expected, 1e-5f) << r.what;
}

// Sampled finely, smooth keys that rise keep rising (no dip before a key, no
// bump after it), and a peak is never exceeded, even with uneven spacing.
TEST(PoseTracks, SmoothNeverOvershootsItsKeys) {
    const std::vector<std::vector<pose_key>> cases = {
        {key(0, 0, S), key(1, 10, S), key(2, 10.5f, S), key(30, 11, S)},  // a steep start, then nearly flat
        {key(0, 0, S), key(10, 1, S), key(11, 50, S), key(12, 51, S)},    // a jump between gentle keys
        {key(0, 5, S), key(3, -40, S), key(4, 90, S), key(40, 90, S)},   // a dip and a peak
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const pose_track t = track(cases[c]);
        for (size_t i = 0; i + 1 < t.keys.size(); ++i) {
            const float a = t.keys[i].value[0], b = t.keys[i + 1].value[0];
            float before = a;
            for (int s = 0; s <= 200; ++s) {
                const double f = t.keys[i].frame + (t.keys[i + 1].frame - t.keys[i].frame) * s / 200.0;
                const float v = track_value(t, f)[0];
                EXPECT_GE(v, std::fmin(a, b)) << "case " << c << " span " << i << " frame " << f;
                EXPECT_LE(v, std::fmax(a, b)) << "case " << c << " span " << i << " frame " << f;
                if (a <= b) EXPECT_GE(v, before) << "case " << c << " span " << i << " frame " << f;
                else EXPECT_LE(v, before) << "case " << c << " span " << i << " frame " << f;
                before = v;
            }
        }
    }
    // Through the middle key of a steady rise the curve keeps its slope (about
    // 1 a frame) rather than flattening there: it is not a chain of separate
    // eases, which would rise only 0.56 between frames 9 and 11.
    const pose_track rise = track({key(0, 0, S), key(10, 10, S), key(20, 20, S)});
    EXPECT_NEAR(track_value(rise, 11)[0] - track_value(rise, 9)[0], 2.18f, 1e-4f);
}

TEST(PoseTracks, FourNumberJointsRunEachNumberAlone) {
    pose_track t;
    t.width = 4;
    t.keys = {{0, {0, 10, -4, 1}, L}, {10, {10, 10, 4, 3}, L}};
    const auto v = track_value(t, 5);
    EXPECT_EQ(v[0], 5.0f);
    EXPECT_EQ(v[1], 10.0f);
    EXPECT_EQ(v[2], 0.0f);
    EXPECT_EQ(v[3], 2.0f);
    // A NaN frame is held at the first key, never spread into a joint.
    EXPECT_EQ(track_value(t, std::nan(""))[0], 0.0f);
}
