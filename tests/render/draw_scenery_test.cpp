#include "render/draw_scenery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

SceneBillboard board(float x, float z, float w = 2, float h = 4) {
    SceneBillboard b;
    b.position = {x, 1, z};
    b.size_a = w;
    b.size_b = h;
    return b;
}

TEST(Billboards, DrawnFarthestFirstWithTiesInFileOrder) {
    std::vector<SceneBillboard> boards = {board(10, 0), board(50, 0), board(0, 10), board(-30, 0),
                                          board(0, -10)};
    // 10, 50, 10, 30, 10 ft from the eye: 50 first, then 30, then the three
    // at 10 in file order.
    EXPECT_EQ(billboard_draw_order(boards, {0, 1, 0}), (std::vector<int>{1, 3, 0, 2, 4}));
    EXPECT_TRUE(billboard_draw_order({}, {0, 0, 0}).empty());
}

TEST(Billboards, StandUprightFacingTheEye) {
    SceneBillboard b = board(10, 0, 2, 4);
    Vec3 c[4];
    billboard_corners(b, {0, 50, 0}, c);  // seen from high up: still upright
    // Bottom edge through the position, square to the line of sight (along x).
    EXPECT_NEAR(c[0].x, 10, 1e-5);
    EXPECT_NEAR(c[1].x, 10, 1e-5);
    EXPECT_NEAR(std::fabs(c[0].z - c[1].z), 2, 1e-5);
    EXPECT_NEAR(c[0].y, 1, 1e-5);
    EXPECT_NEAR(c[3].y, 5, 1e-5);
    EXPECT_NEAR(c[2].x, c[1].x, 1e-5);
    // The eye straight above: a defined, upright board all the same.
    billboard_corners(b, {10, 50, 0}, c);
    for (const Vec3& p : c) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
    EXPECT_NEAR(std::fabs(c[1].x - c[0].x) + std::fabs(c[1].z - c[0].z), 2, 1e-5);
}

}  // namespace
