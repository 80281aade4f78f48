#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kEps = 1e-4f;

void expect_vec(Vec3 got, Vec3 want, float eps = kEps) {
    EXPECT_NEAR(got.x, want.x, eps);
    EXPECT_NEAR(got.y, want.y, eps);
    EXPECT_NEAR(got.z, want.z, eps);
}

// A bike facing +x (its local -z points along world +x), upright.
ChaseInput bike_facing_x() {
    ChaseInput in;
    in.position = {100, 10, 50};
    in.frame.x = {0, 0, 1};
    in.frame.y = {0, 1, 0};
    in.frame.z = {-1, 0, 0};
    return in;
}

TEST(ChaseCamera, DirectionSwingsFromHeadingToVelocityWithSpeed) {
    struct Case {
        const char* what;
        bool rigid;
        Vec3 velocity;
        Vec3 want;
    };
    const Case cases[] = {
        {"standing still looks along the heading", false, {0, 0, 0}, {1, 0, 0}},
        {"below 10 the velocity counts for nothing", false, {0, 0, 9}, {1, 0, 0}},
        // speed 20 sideways: f = 0.5, heading + 0.5 (v - heading) = (0.5, 0, 10)
        {"at 20 half way towards the velocity", false, {0, 0, 20}, normalize(Vec3{0.5f, 0, 10})},
        {"from 30 the velocity alone", false, {0, 5, 30}, {0, 0, 1}},
        {"sliding backwards at speed looks backwards", false, {-40, 0, 0}, {-1, 0, 0}},
        {"rigid ignores the velocity", true, {0, 0, 40}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChaseInput in = bike_facing_x();
        in.rigid = c.rigid;
        in.velocity = c.velocity;
        expect_vec(chase_direction(in), c.want, 1e-3f);
    }
}

TEST(ChaseCamera, SitsBehindAndAboveTheLookAtPointAndClearsTheGround) {
    ChaseInput in = bike_facing_x();
    in.distance = 10;
    in.height = 5;
    in.centre = {0, 2, 0.5f};  // 2 up, 0.5 back along the bike's z (world -x)
    ViewCamera flat = chase_camera(in, [](float, float) { return 0.0f; });
    expect_vec(flat.eye, {100 - 0.5f - 10, 10 + 2 + 5, 50});
    // Looking at the target.
    Vec3 to_target = normalize(Vec3{99.5f, 12, 50} - flat.eye);
    expect_vec(flat.forward, to_target);
    EXPECT_NEAR(dot(flat.up, flat.forward), 0, kEps);

    // A bank behind the bike lifts the eye to 5 above the ground under it.
    ViewCamera banked = chase_camera(in, [](float x, float) { return x < 95 ? 20.0f : 0.0f; });
    EXPECT_NEAR(banked.eye.y, 25, kEps);
    EXPECT_NEAR(banked.eye.x, flat.eye.x, kEps);
}

TEST(ChaseCamera, ReplayedSlotUsesTheFreeCamera) {
    ChaseInput in = bike_facing_x();
    in.replayed = true;
    in.free_heading = 3.14159265f / 2;  // looking along +x
    in.velocity = {0, 0, 50};
    expect_vec(chase_direction(in), {1, 0, 0}, 1e-3f);

    FreeCamera free;
    move_free_camera(free, 0, 1, 0, 0.5f);  // pushes in
    EXPECT_LT(free.distance, 10);
    for (int i = 0; i < 100; ++i) move_free_camera(free, 0, 1, 0, 0.5f);
    EXPECT_GE(free.distance, 2);  // never through the bike
}

TEST(RiderCamera, LooksAlongTheBikeAndPitchesDown) {
    Basis b;  // identity: forward is -z
    ViewCamera level = rider_camera({0, 5, 0}, b, 0.5f, 0);
    expect_vec(level.eye, {0, 5.5f, 0});
    expect_vec(level.forward, {0, 0, -1});
    expect_vec(level.up, {0, 1, 0});
    ViewCamera pitched = rider_camera({0, 5, 0}, b, 0, 30);
    expect_vec(pitched.forward, {0, -0.5f, -std::sqrt(0.75f)});
}

TEST(Projection, PointsAheadLandInTheMiddleAndRightIsRight) {
    ViewCamera c;
    c.eye = {10, 2, 10};
    c.forward = {1, 0, 0};
    c.up = {0, 1, 0};
    Mat4 pv = multiply(perspective_matrix(60, 4.0f / 3, 0.25f, 1000), view_matrix(c));
    Vec3 ahead = transform_point(pv, {50, 2, 10});
    EXPECT_NEAR(ahead.x, 0, kEps);
    EXPECT_NEAR(ahead.y, 0, kEps);
    EXPECT_GT(ahead.z, -1);
    EXPECT_LT(ahead.z, 1);
    // Looking along +x with y up, +z is to the right.
    EXPECT_GT(transform_point(pv, {50, 2, 15}).x, 0);
    EXPECT_GT(transform_point(pv, {50, 6, 10}).y, 0);
    // Beyond the far plane the depth leaves the unit cube.
    EXPECT_GT(transform_point(pv, {2000, 2, 10}).z, 1);
}

TEST(Projection, HorizontalFieldOfViewBecomesVertical) {
    EXPECT_NEAR(vertical_fov(90, 1), 90, 1e-3f);
    // 90 degrees across a 2:1 picture: tan(v/2) = 0.5.
    EXPECT_NEAR(vertical_fov(90, 2), 2 * std::atan(0.5f) * 180 / 3.14159265f, 1e-3f);
}

TEST(TracksideCamera, ChoiceFollowsDigitsCheckpointMapAndNearest) {
    std::vector<TracksideCamera> cams(3);
    cams[0].position = {0, 0, 0};
    cams[1].position = {100, 0, 0};
    cams[2].position = {200, 0, 0};
    int map[256];
    for (int& m : map) m = -1;
    map[7] = 2;
    EXPECT_EQ(choose_trackside_camera(cams, map, 7, {90, 0, 0}, 1), 1);   // a digit wins
    EXPECT_EQ(choose_trackside_camera(cams, map, 7, {90, 0, 0}, 9), 2);   // clamped to the last
    EXPECT_EQ(choose_trackside_camera(cams, map, 7, {90, 0, 0}, -1), 2);  // the checkpoint's camera
    EXPECT_EQ(choose_trackside_camera(cams, map, 3, {90, 0, 0}, -1), 1);  // else the nearest
    EXPECT_EQ(choose_trackside_camera(cams, map, 300, {10, 0, 0}, -1), 0);
    EXPECT_EQ(choose_trackside_camera({}, map, 7, {0, 0, 0}, -1), -1);
}

TEST(TracksideCamera, AutoSizeZoomsInOnDistantRiders) {
    TracksideCamera tc;
    tc.position = {0, 10, 0};
    tc.fov = 90;
    tc.auto_fov_size = 10;
    ViewCamera near_cam = trackside_camera(tc, {5, 10, 0});
    ViewCamera far_cam = trackside_camera(tc, {200, 10, 0});
    EXPECT_FLOAT_EQ(near_cam.fov, 90);  // never wider than the camera's own
    EXPECT_LT(far_cam.fov, 10);
    expect_vec(far_cam.forward, {1, 0, 0});
}

}  // namespace
