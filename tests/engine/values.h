#pragma once
// Helpers for the engine's tests, which need no scene: matrices, comparisons,
// and deformers resolved straight from the values a record would hold.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/deformer.h"
#include "engine/geometry.h"
#include "engine/kernel.h"

namespace engine_test {

using vask::mat4;
using vask::vec3;

inline mat4 rows(vec3 r0, vec3 r1, vec3 r2, vec3 r3) { return vask::mat4_from_rows(r0, r1, r2, r3); }
inline mat4 at_scale(vec3 center, float r) { return rows({r, 0, 0}, {0, r, 0}, {0, 0, r}, center); }
// A line from a to b: row 2 runs from start to end.
inline mat4 segment(vec3 a, vec3 b) {
    return rows({1, 0, 0}, {0, 1, 0}, vask::vec3_sub(b, a), a);
}

inline void expect_vec(vec3 got, vec3 want, float tol = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}
inline void expect_matrix(const mat4& got, const mat4& want, float tol = 1e-5f) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], tol) << "element " << i;
}
inline bool same_bits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
inline bool same_bits(vec3 a, vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

// A sphere or line deformer as its record holds it.
struct deformer_spec {
    int32_t kind = 0x2000;  // a sphere; 0x4000 a line (the pass's records)
    mat4 basis = vask::identity_matrix;
    mat4 current = vask::identity_matrix;
    float max_range = 1.0f;
    float min_range = -1.0f;
    float strength = 1.0f;
    int8_t falloff = 4;
    bool active = true;
    bool scale_strength = false;
};

// The plus level a name gives: trailing "+" characters.
inline int32_t plus_level_of_name(const std::string& name) {
    int32_t plus = 0;
    for (auto it = name.rbegin(); it != name.rend() && *it == '+'; ++it) ++plus;
    return plus;
}

// A stored matrix has 4 rows of 3 floats; column 3 reads back as (0, 0, 0, 1).
inline mat4 as_stored(mat4 m) {
    m.at(0, 3) = m.at(1, 3) = m.at(2, 3) = 0.0f;
    m.at(3, 3) = 1.0f;
    return m;
}

// Deformers resolved from values, in the order added, with the helpers the
// tests of the pass use over a scene (same names, same deformers).
class deformer_values : public ::testing::Test {
protected:
    void add_deformer(const deformer_spec& d, const std::string& name = "deformer") {
        if (!d.active) return;
        resolved.push_back(vask::resolve_sphere_or_line({.basis = as_stored(d.basis),
                                                         .current = as_stored(d.current),
                                                         .max_range = d.max_range,
                                                         .min_range = d.min_range,
                                                         .strength = d.strength,
                                                         .falloff = d.falloff,
                                                         .scale_strength = d.scale_strength,
                                                         .plus_level = plus_level_of_name(name)}));
    }
    void add_sphere_deformer(vec3 center, float radius, vec3 moved_by, float max_range = 1.0f) {
        deformer_spec d;
        d.basis = at_scale(center, radius);
        d.current = at_scale(vask::vec3_add(center, moved_by), radius);
        d.max_range = max_range;
        add_deformer(d, "sphere");
    }
    void add_line(vec3 a, vec3 b, float min_range, float max_range, int8_t falloff = 4,
                  float strength = 1.0f, vec3 moved_by = {}, const std::string& name = "line") {
        deformer_spec d;
        d.kind = 0x4000;
        d.basis = segment(a, b);
        d.current = vask::mat4_mul(d.basis, vask::mat4_translation(moved_by));
        d.min_range = min_range;
        d.max_range = max_range;
        d.falloff = falloff;
        d.strength = strength;
        add_deformer(d, name);
    }
    // A muscle between tendons whose basis was fixed with tendon 1 at the
    // origin and tendon 2 at (0, 0, 10), both unscaled; they are now at
    // t1_now and t2_now.
    void add_muscle(const mat4& t1_now, const mat4& t2_now, float center_bulge = 0.0f,
                    float basis_scale_ratio = 1.0f) {
        vask::muscle_tendons m;
        m.muscle_basis = rows({-1, 0, 0}, {0, 1, 0}, {0, 0, 10}, {0, 0, 0});
        m.muscle_basis_inverse = as_stored(vask::mat4_inverse(m.muscle_basis));
        m.tendon1_basis_inverse = as_stored(vask::mat4_inverse(vask::identity_matrix));
        m.tendon2_basis_inverse = as_stored(vask::mat4_inverse(vask::mat4_translation({0, 0, 10})));
        m.tendon1_current = as_stored(t1_now);
        m.tendon2_current = as_stored(t2_now);
        m.center_bulge = center_bulge;
        m.basis_scale_ratio = basis_scale_ratio;
        resolved.push_back(vask::resolve_muscle({.tendons = m, .max_range = 0.0f, .min_range = 0.5f}));
    }
    int32_t n() const { return static_cast<int32_t>(resolved.size()); }

    std::vector<vask::resolved_deformer> resolved;
};

// The kernel paths this CPU offers, scalar first, and their names for traces.
inline std::vector<vask::kernel_path> paths_here() {
    std::vector<vask::kernel_path> out;
    for (auto p : {vask::kernel_path::scalar, vask::kernel_path::sse2, vask::kernel_path::avx2})
        if (vask::kernel_path_available(p)) out.push_back(p);
    return out;
}

inline const char* name_of(vask::kernel_path p) {
    switch (p) {
        case vask::kernel_path::sse2: return "sse2";
        case vask::kernel_path::avx2: return "avx2";
        default: return "scalar";
    }
}

}  // namespace engine_test
