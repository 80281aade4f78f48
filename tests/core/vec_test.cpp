/*
 * Checks the direction of the cross product, that normalizing gives unit length, and that the zero
 * vector normalizes to zero length.
 */
#include <gtest/gtest.h>

#include "core/vec.h"

TEST(Vec3, CrossFollowsRightHandRule) {
    Vec3 c = cross({1, 0, 0}, {0, 1, 0});
    EXPECT_FLOAT_EQ(c.z, 1.0f);
    EXPECT_FLOAT_EQ(length(normalize({3, 4, 0})), 1.0f);
    EXPECT_FLOAT_EQ(length(normalize({0, 0, 0})), 0.0f);
}
