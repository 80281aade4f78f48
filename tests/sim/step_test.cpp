#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sim/controls.h"
#include "sim/step.h"
#include "sim/testground.h"
#include "track/timing_gates.h"
#include "track/track.h"

namespace {

// A flat field with the bikes' frames placed near its middle.
struct Scene {
    Terrain ground;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();

    Scene() {
        make_flat_terrain(ground, 6, 2.0f, 0.0f);  // 256 ft square
        open_sim(*sim, &ground);
    }
    BikeState& add(int slot, float x, float lift = 0) {
        BikeState& b = add_rider(*sim, slot, "crf450(2013)");
        translate_bike(b, x - b.model.frame_position.x, lift, 128 - b.model.frame_position.z);
        return b;
    }
};

float frame_height(const BikeState& b) { return body_position(b.body[kFrameBody]).y; }

double body_mass(dBodyID body) {
    dMass m;
    dBodyGetMass(body, &m);
    return m.mass;
}

TEST(DropTest, BikeSettlesOnItsTyresAndSuspension) {
    Scene s;
    BikeState& b = s.add(0, 128, 1.0f);
    b.tuning.arcade = 0;
    float build_height = b.model.frame_position.y;
    bool finite = true;
    float lowest = 1e9f;
    for (int tick = 0; tick < 60 * kTicksPerSecond; ++tick) {
        // Temporary constraint: a roll motor holds the frame upright.
        dJointID hold = dJointCreateAMotor(s.sim->physics.world, s.sim->physics.tick_joints);
        dJointAttach(hold, b.body[kFrameBody], nullptr);
        dJointSetAMotorNumAxes(hold, 1);
        Vec3 fwd = frame_forward(b);
        dJointSetAMotorAxis(hold, 0, 0, fwd.x, fwd.y, fwd.z);
        dJointSetAMotorParam(hold, dParamVel, lean_angle(b) * 5);
        dJointSetAMotorParam(hold, dParamFMax, 5000);
        sim_tick(*s.sim);
        for (dBodyID body : b.body) {
            const dReal* p = dBodyGetPosition(body);
            finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        }
        if (tick > 2 * kTicksPerSecond) lowest = std::min(lowest, frame_height(b));
        if (!finite) break;
    }
    ASSERT_TRUE(finite);
    // A bike built for a rider (as robots' are) carries a third of him on
    // his own body.
    EXPECT_NEAR(body_mass(b.body[kRiderBody]), b.model.rider_mass / 3, 1e-6);
    EXPECT_EQ(b.crash_count, 0);
    EXPECT_TRUE(b.wheel[0].touching());
    EXPECT_TRUE(b.wheel[1].touching());
    EXPECT_LT(frame_speed(b), 0.1f);
    // At rest the crf450 with the default setup carries 207.5 lbf on its
    // front tyre and 239.1 lbf on its rear, sags 0.259 ft (3.1 in) with the
    // fork 0.170 ft into its travel and the swing-arm at -0.124 rad; the
    // drop from 1 ft never took it lower than that. Measured with a
    // Release and a Debug build; a change of mass, spring, preload or
    // linkage moves these by more than the tolerances.
    const float front_load = float(b.wheel[0].feedback.f1[1]);
    const float rear_load = float(b.wheel[1].feedback.f1[1]);
    EXPECT_NEAR(front_load, 207.5f, 2.0f);
    EXPECT_NEAR(rear_load, 239.1f, 2.0f);
    EXPECT_NEAR(build_height - frame_height(b), 0.259f, 0.005f);
    EXPECT_NEAR(build_height - lowest, 0.259f, 0.005f);
    EXPECT_NEAR(dJointGetSliderPosition(b.joint[kForkJoint]), -0.170, 0.004);
    EXPECT_NEAR(dJointGetHingeAngle(b.joint[kSwingarmJoint]), -0.124, 0.003);
    // Each tyre is pressed in as far as its stiffness (1000 + 24000 q^3
    // lbf/ft, q = depth / 0.3333 ft) needs to carry its load.
    for (const WheelContact& w : b.wheel) {
        float q = w.depth / 0.3333f;
        EXPECT_NEAR((1000 + 24000 * q * q * q) * w.depth, w.feedback.f1[1], 2.0f);
    }
}

// The same scene run twice gives the same state, bit for bit.
uint64_t run_scene(float steer, int threads = 1) {
    Scene s;
    EXPECT_EQ(set_physics_threads(s.sim->physics, threads), threads);
    BikeState& a = s.add(0, 120);
    BikeState& b = s.add(1, 136);
    b.tuning.arcade = 0;
    for (int tick = 0; tick < 3 * kTicksPerSecond; ++tick) {
        for (BikeState* bike : {&a, &b}) {
            set_throttle(*bike, 0.6f);
            set_steer(*bike, tick > 128 ? steer : 0.0f);
        }
        sim_tick(*s.sim);
    }
    return hash_sim_state(*s.sim);
}

TEST(Determinism, FixedSceneGivesTheSameStateHashEveryRun) {
    uint64_t first = run_scene(0.3f);
    EXPECT_EQ(run_scene(0.3f), first);
    EXPECT_NE(run_scene(-0.3f), first);  // the hash does see the state
}

// Twelve riders in close rows, accelerating, turning and braking into one
// another: islands that merge and split while the helper threads step them.
uint64_t run_bunch(int threads) {
    Scene s;
    EXPECT_EQ(set_physics_threads(s.sim->physics, threads), threads);
    const int n = 12;
    std::vector<BikeState*> bikes;
    for (int i = 0; i < n; ++i) {
        BikeState& b = s.add(i, 119 + 3.0f * float(i % 4));
        translate_bike(b, 0, 0, 6.0f * float(i / 4));
        bikes.push_back(&b);
    }
    for (int tick = 0; tick < 3 * kTicksPerSecond; ++tick) {
        for (int i = 0; i < n; ++i) {
            set_throttle(*bikes[size_t(i)], tick % 200 < 130 ? 0.7f : 0.0f);
            set_front_brake(*bikes[size_t(i)], tick % 200 < 130 ? 0.0f : 1.0f);
            set_steer(*bikes[size_t(i)], 0.25f * float(i % 3 - 1));
        }
        sim_tick(*s.sim);
    }
    return hash_sim_state(*s.sim);
}

// Helper threads step each island, and test each rider's contacts, as one
// thread would: the same state to the bit.
TEST(Determinism, TickThreadsGiveTheSameStateHash) {
    uint64_t one = run_scene(0.3f, 1);
    EXPECT_EQ(run_scene(0.3f, 2), one);
    EXPECT_EQ(run_scene(0.3f, 4), one);
    uint64_t bunch = run_bunch(1);
    EXPECT_EQ(run_bunch(2), bunch);
    EXPECT_EQ(run_bunch(4), bunch);
    EXPECT_EQ(run_bunch(2), bunch);
}

// Two bikes dropped side by side, half a bike's width apart: solid riders
// shove each other apart; a rider that is not solid (a robot past the flag)
// lets the other ride through, and both stand where they were put.
TEST(Tick, ARiderThatIsNotSolidTouchesNoOtherRider) {
    for (bool solid : {true, false}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        Scene s;
        BikeState& a = s.add(0, 120);
        BikeState& b = s.add(1, 120.5f);
        s.sim->slots[1].solid = solid;
        for (int tick = 0; tick < kTicksPerSecond; ++tick) sim_tick(*s.sim);
        float apart = body_position(b.body[kFrameBody]).x - body_position(a.body[kFrameBody]).x;
        if (solid)
            EXPECT_GT(apart, 0.7f);
        else
            EXPECT_NEAR(apart, 0.5f, 0.05f);
    }
}

// A row of raised gate machines across a bike's way holds it back (their
// contacts are found with the ground's, on the tick's threads, and made
// after them); lowered, the bike rolls over them.
TEST(Tick, RaisedGatesHoldABikeBackAndLoweredOnesLetItGo) {
    for (int threads : {1, 2}) {
        float travelled[2] = {0, 0};  // raised, lowered
        for (bool raised : {true, false}) {
            auto track = std::make_unique<Track>();
            ASSERT_TRUE(make_flat_terrain(track->terrain, 6, 2.0f, 0.0f));
            for (int i = -2; i <= 2; ++i) {
                StartingGate g;
                g.has_object = true;
                g.object.shape = "@generic_frame.shp";
                g.object.position = {128 + 1.2f * float(i), 0, 123};
                set_gate_tilt(g, raised ? 0.6f : 0.0f);
                track->timing.gates.push_back(g);
            }
            auto sim = std::make_unique<SimState>();
            open_sim(*sim, &track->terrain);
            set_physics_threads(sim->physics, threads);
            sim->track = track.get();
            BikeState& b = add_rider(*sim, 0, "crf450(2013)");
            translate_bike(b, 128 - b.model.frame_position.x, 0, 128 - b.model.frame_position.z);
            for (int tick = 0; tick < 3 * kTicksPerSecond; ++tick) {
                set_throttle(b, 0.6f);
                sim_tick(*sim);
            }
            travelled[raised ? 0 : 1] = 128 - body_position(b.body[kFrameBody]).z;
        }
        // Held back at the gates: less than half as far as over lowered ones.
        EXPECT_GT(travelled[1], 30.0f) << threads << " threads";
        EXPECT_LT(travelled[0], 0.5f * travelled[1]) << threads << " threads";
    }
}

TEST(Crash, PenaltyTableByCrashNumber) {
    Scene s;
    BikeState& b = s.add(0, 128);
    std::array<int, 16> penalty{};
    for (int i = 0; i < 16; ++i) penalty[size_t(i)] = (i + 1) * 10;
    const int expected[] = {10, 20, 30, 160, 160};  // 1st, 2nd, 3rd, 16th, 17th crash
    const int crash_no[] = {1, 2, 3, 16, 17};
    int done = 0;
    for (int k = 0; k < 5; ++k) {
        while (done < crash_no[k]) {
            start_crash(b, penalty);
            ++done;
        }
        EXPECT_EQ(b.crash_timer, 512 + expected[k]) << "crash " << crash_no[k];
    }
    EXPECT_EQ(dJointGetBody(b.joint[kRiderMountJoint], 0), nullptr);  // the rider came off
    // Controls read 0 while crashed.
    set_throttle(b, 1);
    set_dab(b, 1);
    set_lean(b, 1);
    set_backup(b, 1);
    EXPECT_EQ(b.inputs.throttle + b.inputs.dab + b.inputs.lean + b.inputs.backup, 0.0f);
}

TEST(Crash, AbruptStopOfTheRiderIsDetectedUnlessInGrace) {
    Scene s;
    BikeState& b = s.add(0, 128);
    sim_tick(*s.sim);
    // The rider body was doing 50 ft/s four ticks ago and is now at rest with
    // the frame: far above 1376 ft/s^2.
    for (Vec3& v : b.rider_velocity_ring) v = {0, 0, -50};
    EXPECT_TRUE(detect_crash(b, s.sim->tick));
    b.grace = -10;
    EXPECT_FALSE(detect_crash(b, s.sim->tick));
    b.grace = 0;
    // Rider torn from the frame: velocity difference above 31 ft/s.
    for (Vec3& v : b.rider_velocity_ring) v = {};
    dBodySetLinearVel(b.body[kRiderBody], 0, 0, -32);
    for (Vec3& v : b.rider_velocity_ring) v = {0, 0, -32};
    EXPECT_TRUE(detect_crash(b, s.sim->tick));
    dBodySetLinearVel(b.body[kRiderBody], 0, 0, -30);
    for (Vec3& v : b.rider_velocity_ring) v = {0, 0, -30};
    EXPECT_FALSE(detect_crash(b, s.sim->tick));
}

// The restraint of a crashed rider follows his speed at every timer value:
// from 2 ft/s the timer holds and his hands are tethered to the grips (two
// joints on his body more than when slower), also while he is being drawn
// back below 512.
TEST(Crash, MovingRiderHoldsTheTimerAndIsTetheredAtEveryTimerValue) {
    struct Case {
        int timer;
        float speed;  // ft/s, the rider body alone
        int timer_after;
    };
    const Case cases[] = {
        {700, 2.05f, 700}, {700, 1.95f, 699},  // thrown
        {400, 2.05f, 400}, {400, 1.95f, 399},  // being drawn back
        {100, 3.0f, 100},  {100, 0.0f, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer " << c.timer << " at " << c.speed << " ft/s");
        Scene s;
        BikeState& b = s.add(0, 128);
        sim_tick(*s.sim);
        start_crash(b, s.sim->crash_penalty);
        b.crash_timer = c.timer;
        auto tethers_after = [&](float speed) {
            dJointGroupEmpty(s.sim->physics.tick_joints);
            dBodySetLinearVel(b.body[kRiderBody], 0.6f * speed, 0, -0.8f * speed);
            int before = dBodyGetNumJoints(b.body[kRiderBody]);
            run_crash_timer(*s.sim, b);
            return dBodyGetNumJoints(b.body[kRiderBody]) - before;
        };
        const int slow = c.speed >= 2 ? tethers_after(0.5f) : 0;
        b.crash_timer = c.timer;
        const int added = tethers_after(c.speed);
        EXPECT_EQ(b.crash_timer, c.timer_after);
        if (c.speed >= 2) {
            EXPECT_GE(added, slow + 2);
        }
    }
}

// However he is thrown, the rider is back on his bike in a few seconds.
TEST(Crash, ThrownRiderIsBackOnTheBikeWithinTenSeconds) {
    for (float speed : {0.0f, 30.0f}) {
        SCOPED_TRACE(speed);
        Scene s;
        BikeState& b = s.add(0, 128);
        b.tuning.arcade = 0;
        for (int i = 0; i < 256; ++i) sim_tick(*s.sim);
        for (dBodyID body : b.body) {
            const dReal* v = dBodyGetLinearVel(body);
            dBodySetLinearVel(body, v[0] + 0.3 * speed, v[1] + 5, v[2] - speed);
            dBodySetAngularVel(body, 1, 0, -8);
        }
        start_crash(b, s.sim->crash_penalty);
        int ticks = 0;
        while (b.crashed() && ticks < 10 * kTicksPerSecond) {
            sim_tick(*s.sim);
            ++ticks;
        }
        EXPECT_FALSE(b.crashed());
        EXPECT_GT(ticks, 512);  // never quicker than the plain countdown
    }
}

std::vector<int> g_roost_order;

TEST(Tick, RoostOrderRotatesOneRiderPerTick) {
    Scene s;
    s.add(2, 60);
    s.add(5, 120);
    s.add(9, 180);
    s.sim->hooks.emit_roost = [](SimState&, int slot, bool) { g_roost_order.push_back(slot); };
    s.sim->tick = 7;
    g_roost_order.clear();
    sim_tick(*s.sim);
    EXPECT_EQ(g_roost_order, (std::vector<int>{5, 9, 2}));
    EXPECT_EQ(s.sim->tick, 8);
}

}  // namespace

namespace {

TEST(Reset, PutsACrashedRidingBikeBackInItsRecordPose) {
    Scene s;
    BikeState& b = s.add(0, 128);
    for (int t = 0; t < 256; ++t) {
        set_throttle(b, 1);
        sim_tick(*s.sim);
    }
    start_crash(b, s.sim->crash_penalty);
    b.grace = 50;
    reset_bike(b);
    EXPECT_FALSE(b.crashed());
    EXPECT_EQ(b.grace, 0);
    EXPECT_EQ(b.inputs.throttle, 0);
    EXPECT_EQ(dJointGetBody(b.joint[kRiderMountJoint], 0), b.body[kRiderBody]);
    EXPECT_EQ(dJointGetBody(b.joint[kRiderMountJoint], 1), b.body[kFrameBody]);
    Vec3 p = body_position(b.body[kFrameBody]);
    EXPECT_NEAR(p.z, b.model.frame_position.z, 1e-6f);
    EXPECT_EQ(length(body_velocity(b.body[kRearWheelBody])), 0.0f);
    EXPECT_EQ(length(body_angular_velocity(b.body[kRearWheelBody])), 0.0f);
    // The joints still hold after the reset: the bike stands where put.
    translate_bike(b, 128 - b.model.frame_position.x, 0, 128 - b.model.frame_position.z);
    for (int t = 0; t < 256; ++t) sim_tick(*s.sim);
    EXPECT_EQ(b.crash_count, 1);
    EXPECT_NEAR(body_position(b.body[kFrameBody]).y, b.model.frame_position.y, 0.4f);
    Vec3 rest = body_point_to_world(b.body[kFrameBody], b.model.rider_rest - b.model.frame_position);
    EXPECT_LT(length(body_position(b.body[kRiderBody]) - rest), 0.75f);
}

}  // namespace

namespace {

TEST(Reset, ABikeThrownOutOfThePhysicsIsPutBackWhereItLastStood) {
    // Whatever breaks a body (a value the solver cannot take), the tick puts
    // the bike back at rest near where it last stood sane, instead of
    // stepping the world with it.
    const double nan = std::nan("");
    struct Case {
        const char* what;
        int body;
        Vec3 velocity;
        bool break_position;
    };
    const Case cases[] = {
        {"frame velocity not a number", kFrameBody, {float(nan), 0, 0}, false},
        {"rider absurdly fast", kRiderBody, {0, 0, 1e6f}, false},
        {"rear wheel position infinite", kRearWheelBody, {0, 0, 0}, true},
        {"just under the limit is left alone", kFrameBody, {0, 0, 1900}, false},
    };
    for (const Case& c : cases) {
        Scene s;
        BikeState& b = s.add(0, 100);
        set_throttle(b, 1);
        for (int i = 0; i < kTicksPerSecond; ++i) sim_tick(*s.sim);
        const Vec3 stood = body_position(b.body[kFrameBody]);
        dBodySetLinearVel(b.body[c.body], c.velocity.x, c.velocity.y, c.velocity.z);
        if (c.break_position) dBodySetPosition(b.body[c.body], INFINITY, 0, 0);
        sim_tick(*s.sim);
        const bool rescued = std::string(c.what) != "just under the limit is left alone";
        for (int i = 0; i < kTicksPerSecond; ++i) sim_tick(*s.sim);
        for (dBodyID body : b.body) {
            Vec3 p = body_position(body);
            ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << c.what;
        }
        Vec3 now = body_position(b.body[kFrameBody]);
        if (rescued) {
            // Back on its wheels a few feet from where it stood, not at the
            // record pose's place in the corner of the world.
            EXPECT_LT(std::hypot(now.x - stood.x, now.z - stood.z), 10.0f) << c.what;
            EXPECT_GT(now.y, 0.5f) << c.what;
            EXPECT_LT(now.y, 4.0f) << c.what;
        } else {
            EXPECT_GT(std::hypot(now.x - stood.x, now.z - stood.z), 20.0f) << c.what;
        }
    }
}

TEST(Inputs, SettersClampAndRefuseNonNumbers) {
    Scene s;
    BikeState& b = s.add(0, 128);
    struct Case { void (*set)(BikeState&, float); float RiderInputs::*field; float in, out; };
    const Case cases[] = {
        {set_throttle, &RiderInputs::throttle, 1.5f, 1.0f},
        {set_throttle, &RiderInputs::throttle, NAN, 0.0f},
        {set_steer, &RiderInputs::steer, -3.0f, -1.0f},
        {set_steer, &RiderInputs::steer, INFINITY, 0.0f},
        {set_front_brake, &RiderInputs::front_brake, -0.5f, 0.0f},
        {set_clutch, &RiderInputs::clutch, NAN, 0.0f},
        {set_lean, &RiderInputs::lean, 0.25f, 0.25f},
    };
    for (const Case& c : cases) {
        c.set(b, c.in);
        EXPECT_EQ(b.inputs.*c.field, c.out) << c.in;
    }
}

}  // namespace
