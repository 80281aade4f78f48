#include "sim/engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/setup.h"
#include "sim/world.h"

namespace {

constexpr float kRadPerRpm = float(1.0 / kRpmPerRadPerSec);

const BikeModel& crf() {
    return *find_bike_model("crf450(2013)");
}

BikeTuning tuning_for(const BikeModel& m) {
    return compute_bike_tuning(BikeSetup(), m);
}

EngineState engine_at(const BikeModel& m, float rpm, int gear = 0) {
    EngineState e;
    start_engine(e, m);
    e.speed = rpm * kRadPerRpm;
    e.gear = gear;
    return e;
}

TEST(Engine, TorqueTableReadsStepsOf500RpmAndBlendsThrottle) {
    struct Case {
        float rpm, throttle, torque;
    } cases[] = {
        // crf450 full throttle ... 14.1 (3500), 22.2 (4000) ... 14.4 (11500),
        // 0 (12000); closed throttle 2, 2, 1, 0, -1, -1, -2, -2, -3 (4000) ...
        {0, 1, 5},
        {7000, 1, 31},
        {7000, 0, -6},         // throttle shut: engine braking
        {7000, 0.25f, 3.25f},  // a quarter of the way from -6 to 31
        {3600, 1, 15.72f},     // a fifth of the way from 14.1 to 22.2
        {3600, 0, -2.2f},      // a fifth of the way from -2 to -3
        {3600, 0.25f, 2.28f},  // -2.2 + (15.72 + 2.2) / 4
        {11900, 1, 2.88f},     // four fifths of the way from 14.4 to 0
        {24500, 1, -34},
        {40000, 1, -34},  // beyond the table: its last entry
        {-3000, 0, 2},    // turning backwards reads the first entry
    };
    for (const Case& c : cases)
        EXPECT_NEAR(table_torque(crf(), c.rpm * kRadPerRpm, c.throttle), c.torque, 1e-3)
            << c.rpm << " " << c.throttle;
}

TEST(Engine, WheelieStopCutsOnlyDrivingTorqueWhileTheNoseRises) {
    BikeTuning t = tuning_for(crf());
    t.assists |= kAssistStopWheelies;
    struct Case {
        bool front, rear;
        float pitch_rate;
        float rpm;
        bool cut;
    } cases[] = {
        {false, true, 0.5f, 7000, true},    // wheelie
        {false, true, -0.02f, 7000, true},  // nose barely moving
        {false, true, -0.5f, 7000, false},  // nose already dropping
        {true, true, 0.5f, 7000, false},    // both wheels down
        {false, false, 0.5f, 7000, false},  // in the air
        {false, true, 0.5f, 20000, false},  // negative torque is left alone
    };
    for (const Case& c : cases) {
        DrivetrainInputs in;
        in.throttle = 1;
        in.front_touching = c.front;
        in.rear_touching = c.rear;
        in.pitch_rate = c.pitch_rate;
        EngineState e = engine_at(crf(), c.rpm);
        float full = table_torque(crf(), e.speed, 1);
        EXPECT_EQ(engine_torque(crf(), t, e, in), c.cut ? 0.0f : full)
            << c.front << c.rear << c.pitch_rate;
    }
    t.assists &= ~kAssistStopWheelies;
    DrivetrainInputs in;
    in.throttle = 1;
    in.rear_touching = true;
    EngineState e = engine_at(crf(), 7000);
    EXPECT_EQ(engine_torque(crf(), t, e, in), 31.0f);
}

TEST(Engine, AutomaticClutchEngagesOverTwoThousandRpm) {
    struct Case {
        float rpm, lever, engaged;
    } cases[] = {
        {3000, 1, 0},         {5000, 1, 0}, {6000, 1, 0.5f},
        {6000, 0.25f, 0.25f}, {7000, 1, 1}, {9000, 0.6f, 0.6f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(clutch_engagement(c.rpm * kRadPerRpm, c.lever, 5000), c.engaged, 1e-4) << c.rpm;
    EXPECT_EQ(clutch_engagement(2500 * kRadPerRpm, 0.8f, 0),
              0.8f);  // auto clutch at 0: free above 2000
}

TEST(Engine, LeverInRevsFreelyAndTheTablesBoundTheRevs) {
    BikeTuning t = tuning_for(crf());
    EngineState e = engine_at(crf(), 1500);
    DrivetrainInputs in;
    in.throttle = 1;
    in.clutch = 0;
    float most = 0;
    for (int tick = 0; tick < 10 * 128; ++tick) {
        EXPECT_EQ(step_drivetrain(e, crf(), t, in), 0.0f);
        most = std::max(most, engine_rpm(e));
        ASSERT_LE(std::fabs(e.drivetrain_angle), 3.1416f);
    }
    EXPECT_GT(most, 11000);
    EXPECT_LT(most, 13000);
    EXPECT_NEAR(engine_rpm(e), 12000, 300);  // settles where the table crosses zero

    in.throttle = 0;  // throttle shut: engine braking brings it down to idle
    for (int tick = 0; tick < 20 * 128; ++tick) step_drivetrain(e, crf(), t, in);
    EXPECT_GT(engine_rpm(e), 500);
    EXPECT_LT(engine_rpm(e), 2500);
}

TEST(Engine, ClutchSlipsBeyondAQuarterTurnAgainstAHeldWheel) {
    BikeTuning t = tuning_for(crf());
    const float G = overall_ratio(crf(), t, 0);
    const float h = float(kTickSeconds);
    EngineState e = engine_at(crf(), 9000);
    DrivetrainInputs in;  // the wheel is held at angle 0
    in.throttle = 1;
    in.clutch = 1;
    EXPECT_GT(step_drivetrain(e, crf(), t, in), 0);
    for (int tick = 0; tick < 256; ++tick) {
        step_drivetrain(e, crf(), t, in);
        // After the slip the wind-up is at most a quarter turn, plus this tick's travel.
        ASSERT_LE(std::fabs(e.drivetrain_angle), 0.7853982f + h * std::fabs(e.speed) / G + 1e-4f)
            << tick;
        ASSERT_TRUE(std::isfinite(e.speed));
    }
    // Half a lever holds only half a quarter turn.
    e = engine_at(crf(), 9000);
    e.drivetrain_angle = 1.0f;
    in.clutch = 0.5f;
    step_drivetrain(e, crf(), t, in);
    EXPECT_NEAR(e.drivetrain_angle, 0.5f * 0.7853982f + h * e.speed / G, 1e-4f);
}

TEST(Engine, EngineBrakingPassesBelowTheAutoClutchRpm) {
    BikeTuning t = tuning_for(crf());
    EngineState e = engine_at(crf(), 2000);
    DrivetrainInputs in;
    in.clutch = 1;
    in.wheel_rate = 30;  // rolling fast: the wheel turns the engine faster than it runs
    float tau = step_drivetrain(e, crf(), t, in);
    EXPECT_LT(tau, 0);
    in.clutch = 0;
    e = engine_at(crf(), 2000);
    EXPECT_EQ(step_drivetrain(e, crf(), t, in), 0.0f);
}

TEST(Engine, ManualShiftTakesOneGearPerPress) {
    const BikeModel& m = crf();  // five gears
    EngineState e = engine_at(m, 3000);
    for (int i = 0; i < 5; ++i) shift_gear(e, m, 1, false);  // held: one gear
    EXPECT_EQ(e.gear, 1);
    for (int press = 0; press < 8; ++press) {
        shift_gear(e, m, 0, false);
        shift_gear(e, m, 1, false);
    }
    EXPECT_EQ(e.gear, 4);  // no sixth gear on a five-speed
    shift_gear(e, m, 0, false);
    shift_gear(e, m, -1, true);  // crashed: ignored
    EXPECT_EQ(e.gear, 4);
    shift_gear(e, m, 7, false);  // not a shift input
    EXPECT_EQ(e.gear, 4);
    shift_gear(e, m, -1, false);
    EXPECT_EQ(e.gear, 3);
    set_gear(e, m, 5);
    EXPECT_EQ(e.gear, 4);
    set_gear(e, *find_bike_model("125sx"), 5);
    EXPECT_EQ(e.gear, 5);
}

// The crf450's overall reductions, gear by gear, from its catalogue figures:
// gear ratio x primary 2.7391305 x sprockets 48 / 13.
constexpr float kCrfOverall[5] = {18.204683f, 14.873106f, 12.493410f, 10.619398f, 9.194284f};

// Rear wheel rate (rad/s) whose wheel rpm figure is `rpm` in crf450 gear index g.
float crf_wheel_rate(float rpm, int g) {
    return rpm / (kCrfOverall[g] * 9.549296585513721f);
}

TEST(Engine, OverallReductionFromTheCatalogue) {
    const BikeModel& m = crf();
    BikeTuning t = tuning_for(m);
    for (int g = 0; g < 5; ++g) EXPECT_NEAR(overall_ratio(m, t, g), kCrfOverall[g], 1e-4) << g;
    EXPECT_NEAR(overall_ratio(m, t, 5), kCrfOverall[4], 1e-4);  // no sixth gear: the fifth
}

TEST(Engine, AutomaticShifterActsOnEvery32ndTickOnly) {
    const BikeModel& m = crf();
    BikeTuning t = tuning_for(m);
    DrivetrainInputs in;
    in.swingarm_angle = -0.05f;
    in.rear_touching = true;
    EngineState e = engine_at(m, 0, 0);
    // Fast enough to want the next gear even in the top one: up one gear
    // every quarter second, on ticks 32, 64, 96 and 128, then held in fifth.
    in.wheel_rate = crf_wheel_rate(11000, 4);
    std::vector<int> shifted;
    for (int tick = 1; tick <= 200; ++tick)
        if (auto_shift(e, m, t, in, tick)) shifted.push_back(tick);
    EXPECT_EQ(shifted, (std::vector<int>{32, 64, 96, 128}));
    EXPECT_EQ(e.gear, 4);
    // Rolling to a stop: down one gear on each of the next four such ticks.
    in.wheel_rate = 0;
    shifted.clear();
    for (int tick = 201; tick <= 400; ++tick)
        if (auto_shift(e, m, t, in, tick)) shifted.push_back(tick);
    EXPECT_EQ(shifted, (std::vector<int>{224, 256, 288, 320}));
    EXPECT_EQ(e.gear, 0);
}

TEST(Engine, AutomaticShifterWaitsForLoadAndGrip) {
    // crf450 in second gear: down below 6000 rpm, up above 10500, only with
    // the rear suspension loaded (swing-arm below -0.01 rad) and the rear tyre
    // not sliding faster than 2 ft/s while it touches.
    const BikeModel& m = crf();
    BikeTuning t = tuning_for(m);
    struct Case {
        float rpm, swingarm;
        bool touching;
        float slip;
        int gear_after;  // from second gear (index 1)
    } cases[] = {
        {10600, -0.05f, true, 0, 2},     {10400, -0.05f, true, 0, 1},
        {6100, -0.05f, true, 0, 1},      {5900, -0.05f, true, 0, 0},
        {10600, -0.011f, true, 0, 2},    {10600, -0.009f, true, 0, 1},     // not loaded
        {10600, 0, true, 0, 1},                                            // in the air
        {10600, -0.05f, true, 1.99f, 2}, {10600, -0.05f, true, 2.01f, 1},  // spinning
        {10600, -0.05f, false, 9, 2},  // slip counts only while the tyre touches
    };
    for (const Case& c : cases) {
        DrivetrainInputs in;
        in.swingarm_angle = c.swingarm;
        in.rear_touching = c.touching;
        in.rear_slip = {c.slip * 0.6f, 0, c.slip * 0.8f};
        in.wheel_rate = crf_wheel_rate(c.rpm, 1);
        EngineState e = engine_at(m, 0, 1);
        EXPECT_EQ(auto_shift(e, m, t, in, 96), c.gear_after != 1)
            << c.rpm << " " << c.swingarm << " " << c.slip;
        EXPECT_EQ(e.gear, c.gear_after) << c.rpm << " " << c.swingarm << " " << c.slip;
    }
}

TEST(Engine, BrakesReleaseCompletelyWhileSliding) {
    BikeTuning t = tuning_for(crf());  // front antilock, rear normal
    t.front_brake_torque = 250;
    t.rear_brake_torque = 200;
    struct Case {
        uint8_t assists;
        bool front, rear;
        Vec3 front_slip, rear_slip;
        float want_front, want_rear;
    } cases[] = {
        {kAssistAntilockFront, true, true, {0, 0, 1}, {0, 0, 5}, 250, 200},
        {kAssistAntilockFront, true, true, {0, 0, 2.5f}, {0, 0, 5}, 0, 200},
        {kAssistAntilockFront, false, true, {0, 0, 9}, {}, 250, 200},  // in the air: no grip to
                                                                       // lose
        {kAssistAntilockRear, true, true, {0, 0, 9}, {3, 0, 0}, 250, 0},
        {kAssistStopStoppies, true, false, {}, {}, 0, 200},
        {kAssistStopStoppies, true, true, {}, {}, 250, 200},
    };
    for (const Case& c : cases) {
        t.assists = c.assists;
        DrivetrainInputs in;
        in.front_brake = 1;
        in.rear_brake = 1;
        in.front_touching = c.front;
        in.rear_touching = c.rear;
        in.front_slip = c.front_slip;
        in.rear_slip = c.rear_slip;
        BrakeTorques b = brake_torques(t, in);
        EXPECT_EQ(b.front, c.want_front) << int(c.assists);
        EXPECT_EQ(b.rear, c.want_rear) << int(c.assists);
    }
    t.assists = 0;
    DrivetrainInputs half;
    half.front_brake = 0.5f;
    EXPECT_EQ(brake_torques(t, half).front, 125);
    t.front_brake_torque = 0;
    EXPECT_EQ(brake_torques(t, half).front, 0);
}

// The drivetrain on a real bike: in free fall (no ground, no contacts) the
// throttle must spin the rear wheel forwards relative to the swing-arm, and
// the rear brake must then stop it again.
TEST(Engine, DrivesAndBrakesTheRearWheelOfABuiltBike) {
    PhysicsWorld pw;
    open_physics_world(pw);
    dWorldSetGravity(pw.world, 0, 0, 0);
    BikePtr bike = build_bike(pw, "crf450(2013)");
    ASSERT_TRUE(bike);
    bike->tuning.assists &= ~kAssistAutoShift;
    bike->inputs.throttle = 1;
    bike->inputs.clutch = 1;
    bike->engine.speed = 7000 * kRadPerRpm;
    for (int tick = 0; tick < 64; ++tick) {
        run_drivetrain(*bike, tick);
        step_physics_world(pw);
    }
    float rate = float(dJointGetHingeAngleRate(bike->joint[kRearAxleJoint]));
    EXPECT_GT(rate, 5);
    float G = overall_ratio(bike->model, bike->tuning, bike->engine.gear);
    EXPECT_NEAR(bike->engine.speed, rate * G, 0.2f * bike->engine.speed);  // clutch locked up

    bike->inputs.throttle = 0;
    bike->inputs.clutch = 0;
    bike->inputs.rear_brake = 1;
    for (int tick = 64; tick < 192; ++tick) {
        run_drivetrain(*bike, tick);
        step_physics_world(pw);
    }
    EXPECT_LT(std::fabs(dJointGetHingeAngleRate(bike->joint[kRearAxleJoint])), 0.5);
}

}  // namespace
