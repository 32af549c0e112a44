/*
 * Exercises the engine's vector and matrix helpers through gtest cases. It covers point transforms
 * with and without a divide by the w term, inverses of singular, translation and affine matrices,
 * and normalization of zero, ordinary and underflowing vectors. It also checks that transforming
 * by mat4_mul(a, b) equals transforming by a and then by b.
 */
#include <gtest/gtest.h>

#include "engine/geometry.h"

using namespace vask;

TEST(Geometry, TransformPointDividesOnlyWhenW33IsNotOne) {
    mat4 m = identity_matrix;
    // With no translation, w becomes 2, so (2, 4, 6) divides to (1, 2, 3).
    m.at(3, 3) = 2.0f;
    const vec3 p = transform_point({2, 4, 6}, m);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
    // A translation leaves w at 1, so x is just 2 + 1 = 3, with no division.
    const vec3 q = transform_point({2, 4, 6}, mat4_translation({1, 1, 1}));
    EXPECT_EQ(q.x, 3.0f);
}

TEST(Geometry, InverseOfSingularBlockIsTheInput) {
    // Scaling y by 0 makes the 3×3 block singular; the expectation is that mat4_inverse hands back
    // its input unchanged.
    const mat4 m = mat4_scaling({1, 0, 1});
    EXPECT_EQ(mat4_inverse(m), m);
}

TEST(Geometry, InverseOfTranslation) {
    const mat4 inv = mat4_inverse(mat4_translation({1, 2, 3}));
    EXPECT_EQ(inv, mat4_translation({-1, -2, -3}));
    EXPECT_EQ(inv.at(3, 3), 1.0f);
}

TEST(Geometry, InverseUndoesAnAffineMatrix) {
    // The fourth row is the translation, so the matrix stays affine.
    mat4 m = mat4_from_rows({2, 1, 0}, {0, 3, 1}, {1, 0, 4}, {5, -6, 7});
    const mat4 prod = mat4_mul(m, mat4_inverse(m));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], identity_matrix[i], 1e-6f) << i;
}

TEST(Geometry, NormalizeZeroAndThreeFourFive) {
    vec3 z{0, 0, 0};
    // The return value is the length; a zero vector reports 0 and keeps its components.
    EXPECT_EQ(vec3_normalize(z), 0.0f);
    EXPECT_TRUE(vec3_equal(z, zero_vector));
    vec3 v{3, 0, 4};
    EXPECT_EQ(vec3_normalize(v), 5.0f);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    vec3 tiny{1e-30f, 0, 0};  // length underflows when squared
    // 1e-30 squared underflows to 0, so the length is 0 and the component is left as it was.
    EXPECT_EQ(vec3_normalize(tiny), 0.0f);
    EXPECT_EQ(tiny.x, 1e-30f);
}

TEST(Geometry, ProductAppliesLeftFirst) {
    const mat4 a = mat4_from_rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {1, 2, 3});
    const mat4 b = mat4_from_rows({2, 0, 0}, {0, 3, 0}, {0, 0, 4}, {-1, 0, 1});
    const vec3 p{0.5f, -2.0f, 7.0f};
    // For these matrices, the product must act like applying a first, then b.
    const vec3 via_product = transform_point(p, mat4_mul(a, b));
    const vec3 stepwise = transform_point(transform_point(p, a), b);
    EXPECT_FLOAT_EQ(via_product.x, stepwise.x);
    EXPECT_FLOAT_EQ(via_product.y, stepwise.y);
    EXPECT_FLOAT_EQ(via_product.z, stepwise.z);
}
