#include <gtest/gtest.h>

#include <cmath>

#include <memory>
#include <random>

#include "sim/contact.h"
#include "track/track.h"
#include "track/timing_gates.h"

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

// A 64 ft field in four quarters of different ground, so that a wheel read
// at swapped coordinates lands on another kind:
//   x < 32, z < 32: grip 0.9, rolling resistance 4 .. 12
//   x < 32, z > 32: grip 0.6, rolling resistance 6 .. 10
//   x > 32, z < 32: grip 1.3, rolling resistance 2 .. 20
//   x > 32, z > 32: grip 0.3, rolling resistance 8 .. 8
struct QuarterField {
    Terrain ground;
    QuarterField() {
        make_flat_terrain(ground, 4, 2.0f, 0.0f);
        const float kinds[4][3] = {{0.9f, 4, 12}, {0.6f, 6, 10}, {1.3f, 2, 20}, {0.3f, 8, 8}};
        ground.tile_table.types.resize(4, ground.tile_table.types[0]);
        for (int i = 0; i < 4; ++i) {
            TileType& ty = ground.tile_table.types[size_t(i)];
            ty.friction[0] = {kinds[i][0], 1};
            ty.roll_resist[0] = {kinds[i][1], kinds[i][2], 1};
        }
        const int n = ground.tiles;
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                ground.tile_map[size_t(r * n + c)] = uint8_t((c >= n / 2 ? 2 : 0) + (r >= n / 2));
    }
};

TEST(WheelGround, RollingResistanceComesFromTheTileUnderTheWheel) {
    // Pressed in a quarter of the tube (blend 0.25 from the low to the high
    // figure), rolling at 10 ft/s along (0.6, 0, -0.8).
    struct Case {
        float x, z, resist;
    } cases[] = {
        {10, 14, 6},     // 4 + 8 / 4
        {10, 50, 7},     // 6 + 4 / 4
        {50, 14, 6.5f},  // 2 + 18 / 4
        {50, 50, 8},
    };
    QuarterField f;
    PhysicsWorld pw;
    open_physics_world(pw);
    for (const Case& c : cases) {
        WheelContact w;
        w.body = dBodyCreate(pw.world);
        w.ring_radius = 0.8333f;
        w.tube_radius = 0.3333f;
        dBodySetPosition(w.body, c.x, 0.8333f + 0.3333f * 0.75f, c.z);
        dBodySetLinearVel(w.body, 6, 0, -8);
        ASSERT_TRUE(collide_wheel(pw, f.ground, w, 1));
        EXPECT_NEAR(w.depth, 0.3333f / 4, 1e-5f);
        Vec3 force = to_vec(dBodyGetForce(w.body));
        EXPECT_NEAR(force.x, -0.6f * c.resist, 1e-3f) << c.x << "," << c.z;
        EXPECT_NEAR(force.z, 0.8f * c.resist, 1e-3f) << c.x << "," << c.z;
        dJointGroupEmpty(pw.tick_joints);
        dBodyDestroy(w.body);
    }
}

// A wheel of 1 slug held from turning, settled on the field and then pushed
// sideways along (0.6, 0, -0.8) at 20 ft/s: the ground slows it by the
// tile's grip times the grip factor times g (its whole weight rests on the
// tyre) plus the rolling resistance per slug. At rest the tyre carries
// 32 lbf at 0.03137 ft deep (1000 + 24000 q^3 lbf/ft with q = depth / tube
// radius), so the resistance blend is q = 0.0941.
TEST(WheelGround, SlidingWheelSlowsByTheGripOfItsTile) {
    struct Case {
        float x, z, grip, deceleration;
    } cases[] = {
        {10, 14, 1, 33.553f},       // 0.9 x 32 + 4 + 8 q
        {10, 50, 1, 25.577f},       // 0.6 x 32 + 6 + 4 q
        {50, 14, 1, 45.294f},       // 1.3 x 32 + 2 + 18 q
        {50, 50, 1, 17.6f},         // 0.3 x 32 + 8
        {50, 14, 0.625f, 29.694f},  // a leaning arcade bike's grip: 0.8125 x 32 + 3.694
    };
    QuarterField f;
    PhysicsWorld pw;
    open_physics_world(pw);
    for (const Case& c : cases) {
        WheelContact w;
        w.body = dBodyCreate(pw.world);
        dMass mass;
        dMassSetSphereTotal(&mass, 1, 0.8f);
        dBodySetMass(w.body, &mass);
        dBodySetMaxAngularSpeed(w.body, 0);
        w.ring_radius = 0.8333f;
        w.tube_radius = 0.3333f;
        dBodySetPosition(w.body, c.x, 0.8333f + 0.3333f - 0.03f, c.z);
        for (int tick = 0; tick < 128; ++tick) {
            collide_wheel(pw, f.ground, w, c.grip);
            step_physics_world(pw);
        }
        EXPECT_NEAR(w.depth, 0.03137f, 0.0005f);
        dBodySetLinearVel(w.body, 12, 0, -16);
        for (int tick = 0; tick < 32; ++tick) {
            collide_wheel(pw, f.ground, w, c.grip);
            step_physics_world(pw);
        }
        Vec3 v = body_velocity(w.body);
        EXPECT_NEAR((20 - length(v)) * 4, c.deceleration, 0.02f * c.deceleration)
            << c.x << "," << c.z << " grip " << c.grip;
        EXPECT_NEAR(v.x * 0.8f + v.z * 0.6f, 0, 0.01f);  // straight back along its path
        dBodyDestroy(w.body);
    }
}

// Where the tyre touches tells the ring radius (axle to the middle of the
// tube) from the tube radius: a leaning wheel reaches down R cos(lean) + r.
TEST(WheelGround, LeaningTyreReachesDownRingCosLeanPlusTube) {
    const float R = 0.8333f, r = 0.3333f;
    struct Case {
        float lean, height, depth, side;  // centre height; contact point's x offset
    } cases[] = {
        {0, 1.1166f, 0.05f, 0},                  // R + r - 0.05
        {0.5235988f, 1.0050f, 0.05f, 0.41665f},  // 30 degrees: R 0.8660 + r - 0.05
        {1.0471976f, 0.6500f, 0.1f, 0.7217f},    // 60 degrees: R / 2 + r - 0.1
    };
    for (const Case& c : cases) {
        PhysicsWorld pw;
        open_physics_world(pw);
        Terrain ground;
        make_flat_terrain(ground, 4, 2.0f, 0.0f);
        WheelContact w;
        w.body = dBodyCreate(pw.world);
        w.ring_radius = R;
        w.tube_radius = r;
        dMatrix3 rot;
        dRFromAxisAndAngle(rot, 0, 0, 1, c.lean);  // the axle tips up towards +y
        dBodySetRotation(w.body, rot);
        dBodySetPosition(w.body, 20, c.height, 9);
        ASSERT_TRUE(collide_wheel(pw, ground, w, 1)) << c.lean;
        EXPECT_NEAR(w.depth, c.depth, 1e-3f) << c.lean;
        EXPECT_NEAR(w.point.x, 20 + c.side, 2e-3f) << c.lean;
        EXPECT_NEAR(w.point.z, 9, 2e-3f) << c.lean;
        // Lifted just clear, it does not touch.
        dBodySetPosition(w.body, 20, c.height + c.depth + 0.005f, 9);
        EXPECT_FALSE(collide_wheel(pw, ground, w, 1)) << c.lean;
    }
}

// The tyre stiffens as it is pressed in: 1000 + 24000 q^3 lbf/ft with q the
// depth over the tube radius, so a wheel carrying 320 lbf settles 0.1307 ft
// deep (q = 0.392); were the ring radius taken for the tube it would sink
// to 0.221 ft.
TEST(WheelGround, TyreSettlesWhereItsStiffnessCarriesTheLoad) {
    struct Case {
        float mass, depth;
    } cases[] = {{1, 0.03137f}, {10, 0.13072f}};
    for (const Case& c : cases) {
        PhysicsWorld pw;
        open_physics_world(pw);
        Terrain ground;
        make_flat_terrain(ground, 4, 2.0f, 0.0f);
        WheelContact w;
        w.body = dBodyCreate(pw.world);
        dMass mass;
        dMassSetSphereTotal(&mass, c.mass, 0.8f);
        dBodySetMass(w.body, &mass);
        w.ring_radius = 0.8333f;
        w.tube_radius = 0.3333f;
        dBodySetPosition(w.body, 20, 1.1666f - c.depth, 9);
        for (int tick = 0; tick < 256; ++tick) {
            collide_wheel(pw, ground, w, 1);
            step_physics_world(pw);
        }
        EXPECT_NEAR(w.depth, c.depth, 0.01f * c.depth) << c.mass;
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

// A bike sunk into bumpy ground at many places, headings and depths: its
// part shapes get exactly the contacts of every sphere tested on its own, in
// the same order, however many of them ride above the ground and are spared
// the test.
TEST(SphereTerrain, BikePartsTouchAsEachSphereAlone) {
    PhysicsWorld pw;
    open_physics_world(pw);
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 6, 0.5f, 0.0f));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    for (float& h : t.heights) h = u(rng) < 0.15f ? 1.5f * u(rng) : 0.1f * u(rng);  // spikes
    t.highest = 1.5f;
    BikePtr bike = build_bike(pw, "crf450(2013)");
    int touching = 0, spared = 0;
    for (int i = 0; i < 400; ++i) {
        reset_bike(*bike);
        turn_bike(*bike, 6.2831853f * u(rng));
        Vec3 at = body_position(bike->body[kFrameBody]);
        float x = 6 + 20 * u(rng), z = 6 + 20 * u(rng);
        translate_bike(*bike, x - at.x, -2.5f * u(rng), z - at.z);
        GroundContacts found;
        find_bike_ground_contacts(t, *bike, found);
        std::vector<WorldSphere> spheres;
        rider_world_spheres(*bike, spheres);
        size_t k = size_t(bike->wheel[0].touching()) + size_t(bike->wheel[1].touching());
        for (const WorldSphere& ws : spheres) {
            Penetration p = penetrate_sphere_terrain(t, ws.centre, ws.sphere->radius);
            if (!(p.depth > 0)) {
                ++spared;
                continue;
            }
            ++touching;
            ASSERT_LT(k, found.contacts.size()) << "pose " << i;
            const PendingContact& pc = found.contacts[k++];
            EXPECT_EQ(pc.body, bike->body[ws.part]) << "pose " << i;
            EXPECT_EQ(pc.depth, p.depth) << "pose " << i;
            EXPECT_EQ(pc.point.x, p.point.x) << "pose " << i;
            EXPECT_EQ(pc.point.y, p.point.y) << "pose " << i;
            EXPECT_EQ(pc.normal.z, p.normal.z) << "pose " << i;
        }
        EXPECT_EQ(k, found.contacts.size()) << "pose " << i;
    }
    EXPECT_GT(touching, 100);
    EXPECT_GT(spared, 100);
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

namespace {

// Statues (the frame's off-centre shape, so their heading matters) strewn
// round a bike: the bike's spheres meet exactly the statue spheres they
// overlap, one contact each, whatever is culled on the way; found apart from
// being made (as the tick does on its helper threads), the same contacts,
// and the raised gates' the same as made at once.
TEST(StatueContacts, EveryOverlappingSpherePairAndNoOther) {
    auto track = std::make_unique<Track>();
    ASSERT_TRUE(make_flat_terrain(track->terrain, 6, 2.0f, 0.0f));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < 60; ++i) {
        float a = 6.2831853f * u(rng), d = 0.5f + 5.5f * u(rng);
        add_statue(track->scenery, {64 + d * std::cos(a), 0.5f + 1.5f * u(rng), 64 + d * std::sin(a)},
                   6.2831853f * u(rng), "@x.km", "@x.png", i % 7 ? "@generic_frame.shp" : "");
    }
    rebuild_statue_grid(*track);
    for (int i = 0; i < 3; ++i) {
        StartingGate g;
        g.has_object = true;
        g.object.shape = "@generic_frame.shp";
        g.object.position = {60 + 4.0f * float(i), 0, 66};
        set_gate_tilt(g, i == 1 ? 0.0f : 0.6f);  // the middle one down
        ASSERT_TRUE(load_shape(g.object.shape.c_str()));
        track->timing.gates.push_back(g);
    }
    PhysicsWorld pw;
    open_physics_world(pw);
    BikePtr bike = build_bike(pw, "crf450(2013)");
    TrackShapes shapes;
    TrackContacts found;
    std::vector<WorldSphere> spheres;
    int total = 0, gate_total = 0;
    for (int k = 0; k < 400; ++k) {
        Vec3 f = body_position(bike->body[kFrameBody]);
        translate_bike(*bike, 64 + 9 * (u(rng) - 0.5f) - f.x, 2.0f * u(rng) - f.y + 1.0f, 64 + 9 * (u(rng) - 0.5f) - f.z);
        rider_world_spheres(*bike, spheres);
        // Every statue, every sphere pair.
        int want = 0;
        for (const Statue& st : track->scenery.statues) {
            if (st.shape.empty()) continue;
            const Shape* shape = load_shape(st.shape.c_str());
            ASSERT_TRUE(shape);
            float ch = std::cos(st.heading), sh = std::sin(st.heading);
            for (const WorldSphere& ws : spheres)
                for (const ShapeSphere& y : shape->spheres) {
                    Vec3 cy = st.position + Vec3{ch * y.centre.x + sh * y.centre.z, y.centre.y,
                                                 -sh * y.centre.x + ch * y.centre.z};
                    Vec3 d = ws.centre - cy;
                    float rr = ws.sphere->radius + y.radius;
                    if (dot(d, d) < rr * rr) ++want;
                }
        }
        auto joints = [&] {
            int n = 0;
            for (dBodyID b : bike->body) n += dBodyGetNumJoints(b);
            return n;
        };
        int before = joints();
        collide_track_objects(pw, *track, shapes, *bike, spheres);
        EXPECT_EQ(joints() - before, want) << "placement " << k;
        total += want;
        before = joints();
        collide_starting_gates(pw, *track, shapes, *bike, spheres);
        int gate_joints = joints() - before;
        gate_total += gate_joints;
        dJointGroupEmpty(pw.tick_joints);

        find_track_object_contacts(*track, shapes, *bike, spheres, found);
        EXPECT_EQ(int(found.statues.size()), want) << "placement " << k;
        EXPECT_EQ(int(found.gates.size()), gate_joints) << "placement " << k;
        before = joints();
        attach_statue_contacts(pw, *bike, found);
        EXPECT_EQ(joints() - before, want) << "placement " << k;
        attach_gate_contacts(pw, found);
        EXPECT_EQ(joints() - before, want + gate_joints) << "placement " << k;
        dJointGroupEmpty(pw.tick_joints);
    }
    EXPECT_GT(total, 50);       // the placements do meet statues
    EXPECT_GT(gate_total, 20);  // and gates
}

}  // namespace
