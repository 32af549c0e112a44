#pragma once
// The plug-in's records as our host reads them: decoded from their byte
// layouts (docs/records.md), never through the plug-in's own code, so that
// `vask info --records` and the host's warnings show what is stored, and a
// test can hold the plug-in's writing against the documented layout.
// Items are big-endian, as the host stores them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry.h"

namespace vhost::records {

using bytes = std::vector<uint8_t>;

// The deformer record's kinds (bits 12 to 14 of its flags word).
inline constexpr int32_t kind_muscle = 0x1000, kind_sphere = 0x2000, kind_line = 0x4000;

// Bits of the [VASK] part record's flags word.
inline constexpr int32_t part_active = 0x1, part_fresh = 0x2, morph_on_drag = 0x4,
                         turbo_mode = 0x8, auto_adjust_handles = 0x10;

struct part_record {
    int32_t flags = 0;
    int32_t seats[10] = {};
    float turbo_area = 100.0f;     // 100 when the record ends before it
    int8_t handle_level = 1;       // stored form -3..3 (level 1..7 = stored + 4); 1 when absent
    bool has_turbo_area = false;   // the record holds it (48 bytes or more)
    bool has_handle_level = false; // the record holds it (49 bytes)
};

struct deformer_record {
    int32_t flags = 0;
    int32_t kind = 0;  // flags & 0x7000
    bool active = false, show_wireframe = false, scale_strength = false;
    int8_t falloff = 0;
    float max_range = 0, min_range = 0, strength = 0;
    // spheres and lines
    vask::mat4 basis, current;
    // muscles
    vask::mat4 muscle_basis, muscle_basis_inverse, tendon1_current, tendon1_basis_inverse,
        tendon2_current, tendon2_basis_inverse;
    int32_t tendon1_key = 0, tendon2_key = 0;
    float center_bulge = 0, basis_scale_ratio = 0;
};

// The sphere and line record is 113 bytes, the muscle record 321.
inline constexpr size_t line_sphere_size = 113, muscle_size = 321;
// A part record holds at least the flags and the ten seats.
inline constexpr size_t part_record_min_size = 44;

// Each answers nothing and says why in `problem` when the bytes do not hold
// the record (too short, an unknown kind).
std::optional<part_record> read_part_record(const bytes& b, std::string* problem = nullptr);
std::optional<deformer_record> read_deformer_record(const bytes& b,
                                                    std::string* problem = nullptr);
// The one int32 of a key record (own key, linked part key, tendon key, group key).
std::optional<int32_t> read_key(const bytes& b, std::string* problem = nullptr);

// "sphere", "line", "muscle", or "kind 0x..." for anything else.
std::string kind_name(int32_t kind);

// The bytes a key record with this key starts with, as the host's
// find_shape_by_stream compares them.
bytes key_bytes(int32_t key);

}  // namespace vhost::records
