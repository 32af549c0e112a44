#include "host/pose_tracks.h"

#include <algorithm>
#include <cmath>

namespace vhost {

const char* interpolation_name(key_interpolation k) {
    switch (k) {
        case key_interpolation::linear: return "linear";
        case key_interpolation::smooth: return "smooth";
        case key_interpolation::step: return "step";
    }
    return "linear";
}

namespace {

// The slope of one number at key j for the smooth curve: zero at the ends
// and at peaks and dips; elsewhere the weighted harmonic mean of the two
// secants, which is never more than three times the smaller of them (the
// bound under which a cubic between two keys stays monotone).
double smooth_slope(const std::vector<pose_key>& keys, size_t j, int c) {
    if (j == 0 || j + 1 >= keys.size()) return 0.0;
    const double h0 = keys[j].frame - keys[j - 1].frame;
    const double h1 = keys[j + 1].frame - keys[j].frame;
    const double d0 = (double{keys[j].value[c]} - keys[j - 1].value[c]) / h0;
    const double d1 = (double{keys[j + 1].value[c]} - keys[j].value[c]) / h1;
    if (d0 == 0.0 || d1 == 0.0 || (d0 < 0.0) != (d1 < 0.0)) return 0.0;
    const double slope = 3.0 * (h0 + h1) / ((2.0 * h1 + h0) / d0 + (h1 + 2.0 * h0) / d1);
    return std::isfinite(slope) ? slope : 0.0;
}

}  // namespace

std::array<float, 4> track_value(const pose_track& track, double frame) {
    const auto& keys = track.keys;
    if (keys.empty()) return {};
    if (!(frame > keys.front().frame)) return keys.front().value;  // NaN frames hold too
    if (frame >= keys.back().frame) return keys.back().value;
    // The key at or before frame: keys[i].frame <= frame < keys[i+1].frame.
    const auto after = std::upper_bound(keys.begin(), keys.end(), frame,
                                        [](double f, const pose_key& k) { return f < k.frame; });
    const size_t i = static_cast<size_t>(after - keys.begin()) - 1;
    const pose_key& a = keys[i];
    const pose_key& b = keys[i + 1];
    if (a.interpolation == key_interpolation::step) return a.value;
    const double h = b.frame - a.frame;
    const double s = (frame - a.frame) / h;
    std::array<float, 4> out = a.value;
    for (int c = 0; c < track.width; ++c) {
        const double va = a.value[c], vb = b.value[c];
        double v;
        if (a.interpolation == key_interpolation::linear) {
            v = va + (vb - va) * s;
        } else {
            // Cubic Hermite with the slopes above, per frame scaled to the span.
            const double ma = smooth_slope(keys, i, c) * h;
            const double mb = smooth_slope(keys, i + 1, c) * h;
            const double s2 = s * s, s3 = s2 * s;
            v = (2 * s3 - 3 * s2 + 1) * va + (s3 - 2 * s2 + s) * ma + (-2 * s3 + 3 * s2) * vb + (s3 - s2) * mb;
        }
        // Rounding must not carry the value past either key.
        v = std::clamp(v, std::min(va, vb), std::max(va, vb));
        out[c] = static_cast<float>(v);
    }
    return out;
}

}  // namespace vhost
