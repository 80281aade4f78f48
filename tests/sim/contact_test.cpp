#include <gtest/gtest.h>

#include <cmath>

#include "sim/contact.h"

namespace {

// One loose wheel body over a flat field at height 0.
struct WheelScene {
    PhysicsWorld pw;
    Terrain ground;
    WheelContact w;

    WheelScene() {
        open_physics_world(pw);
        make_flat_terrain(ground, 4, 2.0f, 0.0f);
        w.body = dBodyCreate(pw.world);
        w.ring_radius = 0.8333f;
        w.tube_radius = 0.3333f;
    }
    void place(float height_above_ground, Vec3 velocity) {
        dBodySetPosition(w.body, 16, w.ring_radius + w.tube_radius + height_above_ground, 16);
        dBodySetLinearVel(w.body, velocity.x, velocity.y, velocity.z);
        dBodySetForce(w.body, 0, 0, 0);
    }
    Vec3 force() const { return to_vec(dBodyGetForce(w.body)); }
};

TEST(WheelGround, InTheAirNothingTouches) {
    WheelScene s;
    s.place(0.05f, {0, 0, -10});
    EXPECT_FALSE(collide_wheel(s.pw, s.ground, s.w, 1));
    EXPECT_EQ(s.w.depth, 0);
    EXPECT_EQ(dBodyGetNumJoints(s.w.body), 0);
    EXPECT_EQ(length(s.force()), 0);  // no rolling resistance either
}

TEST(WheelGround, PressedWheelGetsOneContactAndRollingResistance) {
    // Default tile: rolling resistance 5 (light load) to 15 (tube fully pressed).
    struct Case { float speed; float depth; float expected_force; };
    const Case cases[] = {
        {10.0f, 0.3333f / 2, 5 + 10 * 0.5f},        // above 1 ft/s: full resistance along -v
        {0.5f, 0.3333f / 2, (5 + 10 * 0.5f) * 0.5f},  // below: proportional to speed
        {0.0f, 0.1f, 0.0f},                          // at rest: none
    };
    for (const Case& c : cases) {
        WheelScene s;
        s.place(-c.depth, {0, 0, -c.speed});
        ASSERT_TRUE(collide_wheel(s.pw, s.ground, s.w, 1));
        EXPECT_NEAR(s.w.depth, c.depth, 1e-4f);
        EXPECT_NEAR(s.w.normal.y, 1.0f, 1e-5f);
        EXPECT_NEAR(s.w.point.y, 0.0f, 1e-5f);
        EXPECT_NEAR(s.w.slip_velocity.z, -c.speed, 1e-5f);
        EXPECT_EQ(dBodyGetNumJoints(s.w.body), 1);
        Vec3 f = s.force();
        EXPECT_NEAR(f.z, c.expected_force, 1e-3f) << "speed " << c.speed;
        EXPECT_EQ(f.y, 0.0f);
        dJointGroupEmpty(s.pw.tick_joints);
    }
}

TEST(WheelGround, GripFactorFallsWithArcadeLean) {
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "crf450(2013)");
    bike->tuning.arcade = 1;
    EXPECT_NEAR(wheel_grip_factor(*bike), 1.0f, 1e-6f);
    rotate_bike(*bike, {0, 0, 1}, 0.7853982f, body_position(bike->body[kFrameBody]));
    EXPECT_NEAR(wheel_grip_factor(*bike), 0.625f, 1e-5f);
    bike->tuning.arcade = 0;
    EXPECT_EQ(wheel_grip_factor(*bike), 1.0f);
}

TEST(SphereTerrain, DeepestOverTheCellsUnderIt) {
    Terrain t;
    make_flat_terrain(t, 4, 2.0f, 0.0f);
    Penetration p = penetrate_sphere_terrain(t, {7.3f, 0.4f, 9.9f}, 0.5f);
    EXPECT_NEAR(p.depth, 0.1f, 1e-5f);
    EXPECT_NEAR(p.normal.y, 1.0f, 1e-6f);
    EXPECT_LE(penetrate_sphere_terrain(t, {7.3f, 3.0f, 9.9f}, 0.5f).depth, 0.0f);
}

}  // namespace

namespace {

TEST(RiderPair, OverlappingRidersTouchByJointOrByForce) {
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr a = build_bike(pw, "crf450(2013)");
    BikePtr b = build_bike(pw, "crf450(2013)");
    translate_bike(*b, 1.0f, 0, 0);  // side by side, a foot apart: parts overlap
    int before = dBodyGetNumJoints(a->body[kRiderBody]);
    EXPECT_TRUE(collide_riders(pw, *a, *b, true));
    EXPECT_GT(dBodyGetNumJoints(a->body[kRiderBody]), before);
    dJointGroupEmpty(pw.tick_joints);

    // The force form pushes them apart along x, equal and opposite.
    EXPECT_TRUE(collide_riders(pw, *a, *b, false));
    Vec3 fa = to_vec(dBodyGetForce(a->body[kRiderBody]));
    Vec3 fb = to_vec(dBodyGetForce(b->body[kRiderBody]));
    EXPECT_LT(fa.x, 0);
    EXPECT_NEAR(fa.x, -fb.x, 1e-3f);

    translate_bike(*b, 30.0f, 0, 0);
    EXPECT_FALSE(collide_riders(pw, *a, *b, true));
}

}  // namespace
