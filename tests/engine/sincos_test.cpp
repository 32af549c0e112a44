// Our sine and cosine (engine/sincos.h) against the library's, over the
// angles the muscle maths feeds in, and every path's lanes against the
// scalar form bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "engine/kernel.h"
#include "engine/kernel_paths.h"
#include "engine/sincos.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Doubles between a and b (+0 and -0 count as one value).
int64_t ulps(double a, double b) {
    auto ordered = [](double x) {
        const int64_t i = std::bit_cast<int64_t>(x);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

bool same_bits(double a, double b) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The angles the muscle maths takes: θ = t·twist, a float with |θ| ≤ π
// (twist comes from acos), and 2πt in double for t in [0, 1]. Each range
// is swept evenly and also through the float bit patterns, which visits
// the tiny values as densely as the large ones.
std::vector<double> muscle_angles() {
    std::vector<double> x;
    const float pi_f = std::numbers::pi_v<float>;
    constexpr int even = 1 << 19;
    for (int i = 0; i <= even; ++i) {
        const float th = -pi_f + 2.0f * pi_f * static_cast<float>(i) / even;
        x.push_back(static_cast<double>(th));
        const float t = static_cast<float>(i) / even;
        x.push_back(2.0 * std::numbers::pi * t);
    }
    const uint32_t pi_bits = std::bit_cast<uint32_t>(pi_f);
    for (uint32_t b = 0; b <= pi_bits; b += 997) {
        const float th = std::bit_cast<float>(b);
        x.push_back(th);
        x.push_back(-th);
        if (th <= 1.0f) x.push_back(2.0 * std::numbers::pi * th);
    }
    x.push_back(pi_f);
    x.push_back(-pi_f);
    return x;
}

TEST(sin_cos, WithinOneUlpOfTheLibraryAndTheSameFloatsOverTheMuscleAngles) {
    int64_t worst_sin = 0, worst_cos = 0;
    int64_t float_differences = 0;
    const std::vector<double> angles = muscle_angles();
    for (double x : angles) {
        double s, c;
        vask::sin_cos(x, s, c);
        const double want_s = std::sin(x), want_c = std::cos(x);
        worst_sin = std::max(worst_sin, ulps(s, want_s));
        worst_cos = std::max(worst_cos, ulps(c, want_c));
        // The muscle rounds its products to float: those are what reach a vertex.
        float_differences += static_cast<float>(s) != static_cast<float>(want_s);
        float_differences += static_cast<float>(c) != static_cast<float>(want_c);
        ASSERT_TRUE(same_bits(vask::cos_of(x), c)) << x;
    }
    EXPECT_GT(angles.size(), 3'000'000u);
    EXPECT_LE(worst_sin, 1);
    EXPECT_LE(worst_cos, 1);
    EXPECT_EQ(float_differences, 0);
}

TEST(sin_cos, EdgesOfTheRangeAndBeyond) {
    const double pi = std::numbers::pi;
    const double pi_f = std::numbers::pi_v<float>;
    const double reduced = 256.0;  // beyond it the library's own functions answer
    struct edge {
        double x;
        int64_t allowed;  // ulps from the library; 0: its exact bits
    };
    const edge edges[] = {
        {pi / 2, 1},  {-pi / 2, 1}, {pi, 1},          {-pi, 1},
        {pi_f, 1},    {-pi_f, 1},   {pi_f / 2, 1},    {2 * pi, 1},
        {1e-5, 1},    {-1e-9, 1},   {1e-200, 0},      {4.9e-324, 0},
        {0x1p-149, 0}, {100.0, 1},  {-200.5, 1},      {reduced, 1},
        {std::nextafter(reduced, inf), 0},            {-1e6, 0},
        {1e300, 0},   {-std::numeric_limits<double>::max(), 0},
    };
    for (const edge& e : edges) {
        SCOPED_TRACE(e.x);
        double s, c;
        vask::sin_cos(e.x, s, c);
        EXPECT_LE(ulps(s, std::sin(e.x)), e.allowed);
        EXPECT_LE(ulps(c, std::cos(e.x)), e.allowed);
        EXPECT_TRUE(same_bits(vask::cos_of(e.x), c));
    }
    // Zero keeps its sign and cos is exactly 1.
    for (double zero : {0.0, -0.0}) {
        double s, c;
        vask::sin_cos(zero, s, c);
        EXPECT_TRUE(same_bits(s, zero));
        EXPECT_EQ(c, 1.0);
    }
    // Whatever is not a finite number gives NaN, as the library does.
    for (double x : {nan, inf, -inf}) {
        double s, c;
        vask::sin_cos(x, s, c);
        EXPECT_TRUE(std::isnan(s));
        EXPECT_TRUE(std::isnan(c));
        EXPECT_TRUE(std::isnan(vask::cos_of(x)));
    }
}

TEST(sin_cos, EveryPathsLanesGiveTheScalarBits) {
    std::vector<double> x = muscle_angles();
    // Lanes that take the library next to lanes that do not.
    for (double odd : {nan, inf, -inf, 256.0, 300.0, -1e10, 0.0, -0.0, 1e-310})
        x.insert(x.begin() + 5, odd);
    while (x.size() % 4) x.push_back(1.0);
    const auto n = static_cast<int32_t>(x.size());
    std::vector<double> s(x.size()), c(x.size()), c_only(x.size());
    using hook = void (*)(const double*, double*, double*, double*, int32_t);
    const struct {
        vask::kernel_path path;
        hook run;
    } paths[] = {{vask::kernel_path::sse2, vask::internal::sin_cos_sse2},
                 {vask::kernel_path::avx2, vask::internal::sin_cos_avx2}};
    int ran = 0;
    for (const auto& p : paths) {
        if (!vask::kernel_path_available(p.path)) continue;
        ++ran;
        SCOPED_TRACE(static_cast<int>(p.path));
        p.run(x.data(), s.data(), c.data(), c_only.data(), n);
        for (size_t i = 0; i < x.size(); ++i) {
            double want_s, want_c;
            vask::sin_cos(x[i], want_s, want_c);
            ASSERT_TRUE(same_bits(s[i], want_s) || (std::isnan(s[i]) && std::isnan(want_s))) << x[i];
            ASSERT_TRUE(same_bits(c[i], want_c) || (std::isnan(c[i]) && std::isnan(want_c))) << x[i];
            ASSERT_TRUE(same_bits(c_only[i], want_c) || (std::isnan(c_only[i]) && std::isnan(want_c)))
                << x[i];
        }
    }
    if (!ran) GTEST_SKIP() << "no SIMD path on this CPU";
}

}  // namespace
