#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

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

// No camera ends inside a solid or the ground: an eye that would is brought
// in along its line towards the target to the first clear point (within the
// 0.1 ft step). The line here runs from the target (99.5, 12, 50) out to the
// eye (89.5, 17, 50); the clear points are worked by hand.
TEST(CameraClearance, EyeComesInAlongItsLineToTheFirstClearPoint) {
    const Vec3 target{99.5f, 12, 50}, eye{89.5f, 17, 50};
    auto flat = [](float, float) { return 0.0f; };
    struct Case {
        const char* what;
        std::vector<CameraSolid> solids;
        std::function<float(float, float)> ground;
        Vec3 want;
    };
    const Case cases[] = {
        {"nothing in the way", {{{95, 12, 40}, 3, 0}}, flat, eye},
        // |p - c| = 3.5 at t = (10 + sqrt(5725)) / 250 along the line.
        {"a crashed bike over the eye", {{{89.5f, 16, 50}, 3, 0}}, flat, {92.9265f, 15.2867f, 50}},
        {"a tree round the eye", {{{90, 0, 50}, 2, 20}}, flat, {92.5f, 15.5f, 50}},
        {"above the tree's top", {{{90, 0, 50}, 2, 15}}, flat, eye},
        {"a bank under the eye",
         {},
         [](float x, float) { return x < 91 ? 17.0f : 0.0f; },
         {91, 16.25f, 50}},
        {"the target itself buried", {{{99.5f, 12, 50}, 20, 0}}, flat, target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vec3 got = keep_eye_clear(target, eye, c.solids, c.ground);
        expect_vec(got, c.want, 0.12f);
        if (c.want.x == target.x) continue;  // nowhere clear: the target itself
        for (const CameraSolid& s : c.solids) {
            EXPECT_FALSE(inside_solid(s, got, kCameraSolidMargin));
        }
    }
}

TEST(CameraClearance, ChaseAndTracksideCamerasStayOutOfSolids) {
    ChaseInput in = bike_facing_x();
    in.centre = {0, 2, 0.5f};
    auto flat = [](float, float) { return 0.0f; };
    // A crashed bike lying where the chase eye would be.
    std::vector<CameraSolid> bike{{{89.5f, 16, 50}, 3, 0}};
    ViewCamera chase = chase_camera(in, flat, 5, bike);
    EXPECT_FALSE(inside_solid(bike[0], chase.eye, kCameraSolidMargin));
    EXPECT_GT(chase.eye.x, 92.8f);
    expect_vec(chase.forward, normalize(Vec3{99.5f, 12, 50} - chase.eye));

    // A trackside camera standing in a tree comes out of it towards the bike.
    std::vector<CameraSolid> tree{{{50, 0, 50}, 4, 30}};
    TracksideCamera tc;
    tc.position = {50, 10, 50};
    tc.fov = 70;
    ViewCamera side = trackside_camera(tc, {100, 10, 50}, tree, flat);
    EXPECT_NEAR(side.eye.x, 54.5f, 0.12f);
    EXPECT_NEAR(side.eye.y, 10, kEps);
    expect_vec(side.forward, {1, 0, 0});
    // Underground, it rises along its line to 1 ft above the ground.
    tc.position = {100, -5, 30};
    ViewCamera low = trackside_camera(tc, {100, 10, 50}, {}, flat);
    EXPECT_NEAR(low.eye.y, 1, 0.12f);
}

// The rider view tips down until the handlebars are inside the picture: the
// bars 45 degrees below the eye in a 60 degree tall view need 45 - 27.
TEST(RiderCamera, PitchKeepsTheHandlebarsInView) {
    Basis upright;
    const Vec3 eye{0, 5, 0};
    struct Case {
        Vec3 bars;
        float setting, pitch;
    };
    const Case cases[] = {
        {{0, 3, -2}, 0, 18},     // tipped down just enough
        {{0, 3, -2}, 25, 25},    // the player's angle is enough already
        {{0, 6, -2}, 0, 0},      // bars above the middle
        {{0, 3, 1}, 5, 5},       // bars behind the eye: nothing to keep
        {{0, 0, -0.5f}, 0, 45},  // straight down: no more than 45
        {{0.5f, 3, -2}, 0, 18},  // off to the side: only the height counts
    };
    for (const Case& c : cases)
        EXPECT_NEAR(rider_view_pitch(eye, upright, c.bars, 60, c.setting), c.pitch, 1e-3)
            << c.bars.x << " " << c.bars.y << " " << c.bars.z << " " << c.setting;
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
