#pragma once
// Joint values keyed over frames, and their value at any frame. Plain data
// and arithmetic, the standard library only, so that any program (the vask
// tool, a language binding) can evaluate a pose file the same way.
// Reading and writing them as JSON is tools/pose_file.h.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace vhost {

// How the value runs from a key to the next one.
enum class key_interpolation { linear, smooth, step };

const char* interpolation_name(key_interpolation k);

struct pose_key {
    double frame = 0.0;
    std::array<float, 4> value{};  // one number: value[0]
    key_interpolation interpolation = key_interpolation::linear;
};

struct pose_track {
    std::string joint;  // a joint's name or path, as a script names it
    int width = 1;      // 1, or 4 for a four-number joint
    std::vector<pose_key> keys;  // at least one, frames increasing
};

struct pose_tracks {
    double fps = 24.0;
    long first_frame = 0;
    long last_frame = 0;
    std::vector<pose_track> tracks;  // in the file's order
};

// The most whole frames a pose file (or a bake) may span.
constexpr long max_pose_frames = 100000;

// The track's value at frame (any real frame): held before the first key and
// after the last; between two keys as the first key's interpolation says.
// "smooth" is a cubic through the keys whose slope at a key is zero where the
// key is a peak or a dip (or the first or last key) and otherwise limited so
// that the curve never leaves the span of the two keys around it: it never
// overshoots, and it is monotone wherever the keys are.
std::array<float, 4> track_value(const pose_track& track, double frame);

}  // namespace vhost
