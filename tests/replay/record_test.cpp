/*
 * Checks the replay state record in two layers. encode_fields and decode_fields convert a
 * RecordFields value to a fixed-size StateRecord and back against a RecordScale, and encode_bike
 * and decode_body_poses go between a simulated BikeState and that record. The codec tests use a
 * hand-set scale and fixed travels so expected values can be worked out by hand. The pose tests
 * run the simulation first, on flat ground or on the motocross track when its game data is found,
 * then compare decoded positions and joint angles with the physics.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>

#include "replay/record.h"
#include "replay_fixture.h"
#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/step.h"
#include "track/track.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Travels passed to both encode_fields and decode_fields; the swing-arm and fork cases use them as
// their lower bounds, so both sides of a round trip must use the same values.
constexpr float kForkTravel = 0.9f, kSwingTravel = 0.5f;

// A hand-set scale: 1000 ft wide, heights -16 .. 184.
RecordScale test_scale() {
    // y_min and y_range give the -16 .. 184 height span the y case expects; width matches the 0 ..
    // 1000 span of the x and z cases.
    RecordScale s;
    s.width = 1000;
    s.y_min = -16;
    s.y_range = 200;
    return s;
}

// One quantised field: set and get reach it inside RecordFields, lo and hi bound the encoded
// range, and steps is the largest code, so one step is (hi - lo) / steps; for x that is 1000 /
// 16777215, about 6e-5 ft.
struct FieldCase {
    const char* name;
    std::function<void(RecordFields&, double)> set;
    std::function<double(const RecordFields&)> get;
    double lo, hi;
    double steps;      // 2^bits - 1
    double tolerance;  // in steps: bit 0 of the two suspension bytes carries flags
};

// steer spans ±pi/4 in 255 steps, about 0.0062 rad each; only the swing-arm and fork cases allow
// two steps, because their lowest bit is given to flags.
std::vector<FieldCase> field_cases() {
    return {
        {"x", [](RecordFields& f, double v) { f.frame.x = v; },
         [](const RecordFields& f) { return f.frame.x; }, 0, 1000, 16777215, 1},
        {"y", [](RecordFields& f, double v) { f.frame.y = v; },
         [](const RecordFields& f) { return f.frame.y; }, -16, 184, 16777215, 1},
        {"z", [](RecordFields& f, double v) { f.frame.z = v; },
         [](const RecordFields& f) { return f.frame.z; }, 0, 1000, 16777215, 1},
        {"frame q.y", [](RecordFields& f, double v) { f.frame_q[2] = float(v); },
         [](const RecordFields& f) { return f.frame_q[2]; }, -1, 1, 65535, 1},
        {"steer", [](RecordFields& f, double v) { f.steer = float(v); },
         [](const RecordFields& f) { return f.steer; }, -kPi / 4, kPi / 4, 255, 1},
        {"swing-arm", [](RecordFields& f, double v) { f.swingarm = float(v); },
         [](const RecordFields& f) { return f.swingarm; }, -kSwingTravel, 0, 255, 2},
        {"fork", [](RecordFields& f, double v) { f.fork = float(v); },
         [](const RecordFields& f) { return f.fork; }, -kForkTravel, 0, 255, 2},
        {"rider z", [](RecordFields& f, double v) { f.rider_offset.z = float(v); },
         [](const RecordFields& f) { return f.rider_offset.z; }, -16, 16, 65535, 1},
        {"rider q.x", [](RecordFields& f, double v) { f.rider_q[1] = float(v); },
         [](const RecordFields& f) { return f.rider_q[1]; }, -1, 1, 65535, 1},
        {"front wheel", [](RecordFields& f, double v) { f.front_wheel = float(v); },
         [](const RecordFields& f) { return f.front_wheel; }, -kPi, kPi, 255, 1},
        {"rear wheel", [](RecordFields& f, double v) { f.rear_wheel = float(v); },
         [](const RecordFields& f) { return f.rear_wheel; }, -kPi, kPi, 255, 1},
        {"rpm", [](RecordFields& f, double v) { f.rpm = float(v); },
         [](const RecordFields& f) { return f.rpm; }, 0, 32768, 65535, 1},
    };
}

TEST(RecordCodec, EveryFieldComesBackWithinOneStepAndClampsToItsRange) {
    RecordScale s = test_scale();
    for (const FieldCase& c : field_cases()) {
        double span = c.hi - c.lo, step = span / c.steps;
        // Value written, value expected back.
        const double cases[][2] = {
            {c.lo, c.lo},
            {c.hi, c.hi},
            {c.lo + span * 0.5, c.lo + span * 0.5},
            {c.lo + span * 0.3183, c.lo + span * 0.3183},
            {c.lo - span * 3, c.lo},
            {c.hi + span * 3, c.hi},
            {kNaN, std::clamp(0.0, c.lo, c.hi)},
        };
        // Each row writes one value into an otherwise default RecordFields, so only that field is
        // under test. Values past either end must clamp to that end, and NaN must come back as 0
        // clamped into the range, which is 0 for every case here since each range contains 0.
        for (const auto& v : cases) {
            RecordFields f;
            c.set(f, v[0]);
            RecordFields back = decode_fields(encode_fields(f, s, kForkTravel, kSwingTravel), s,
                                              kForkTravel, kSwingTravel);
            EXPECT_NEAR(c.get(back), v[1], step * c.tolerance) << c.name << " written " << v[0];
        }
    }
}

// Runs the other direction: 2000 records of random bytes, from a fixed seed so a failure repeats,
// must re-encode to exactly the same bytes, so decoding keeps everything encoding writes.
TEST(RecordCodec, DecodingAndEncodingAgainGivesTheSameBytes) {
    std::mt19937 rng(14);
    RecordScale s = test_scale();
    for (int n = 0; n < 2000; ++n) {
        StateRecord r;
        for (uint8_t& b : r) b = uint8_t(rng());
        // These three adjustments bend random bytes into a form record_intact is expected to
        // accept; a purely random record could break the rules encoder output follows and then
        // could not come back byte for byte.
        r[18] |= 1;
        r[19] = uint8_t((r[19] & ~1u) | unsigned(__builtin_popcount(r[37]) & 1));
        if ((r[36] & 7) == 7) r[36] &= ~8u;  // a crash carries no clutch
        EXPECT_TRUE(record_intact(r));
        StateRecord again = encode_fields(decode_fields(r, s, kForkTravel, kSwingTravel), s,
                                          kForkTravel, kSwingTravel);
        ASSERT_EQ(again, r) << "record " << n;
    }
}

TEST(RecordCodec, HandSetStateAtStepCentresGivesFixedBytes) {
    RecordScale s = test_scale();
    // Returns the middle of code n, so the encoder's rounding lands on n with half a step of
    // margin either way; for steer, n = 0x40 gives -pi/4 + 64.5/255 · pi/2 ≈ -0.388 rad.
    auto centre = [](double n, double lo, double hi, double max) {
        return lo + (n + 0.5) / max * (hi - lo);
    };
    RecordFields f;
    f.frame = {centre(0x123456, 0, 1000, 16777215), centre(0x0A0B0C, -16, 184, 16777215),
               centre(0xFEDCBA, 0, 1000, 16777215)};
    f.frame_q[0] = float(centre(0x8001, -1, 1, 65535));
    f.frame_q[1] = float(centre(0x7FFE, -1, 1, 65535));
    f.frame_q[2] = float(centre(0x1234, -1, 1, 65535));
    f.frame_q[3] = float(centre(0xABCD, -1, 1, 65535));
    f.steer = float(centre(0x40, -kPi / 4, kPi / 4, 255));
    f.swingarm = float(centre(0x80, -kSwingTravel, 0, 255));  // bit 0 set on the way
    f.fork = float(centre(0x23, -kForkTravel, 0, 255));       // marker: parity of 0x3F is 0
    f.rider_offset = {float(centre(0x0102, -16, 16, 65535)), float(centre(0xF0E0, -16, 16, 65535)),
                      float(centre(0x7F00, -16, 16, 65535))};
    f.rider_q[0] = float(centre(0xFFFF, -1, 1, 65535));
    f.rider_q[1] = float(centre(0x0000, -1, 1, 65535));
    f.rider_q[2] = float(centre(0x8000, -1, 1, 65535));
    f.rider_q[3] = float(centre(0x0100, -1, 1, 65535));
    f.front_wheel = float(centre(0x10, -kPi, kPi, 255));
    f.rear_wheel = float(centre(0xF0, -kPi, kPi, 255));
    f.gear = 3;
    f.clutch = true;
    f.throttle = 0.7f;  // 10.5 -> 10
    f.rpm = float(centre(0x553F, 0, 32768, 65535));
    // Fixing every byte catches a change in field order or packing that a round trip would miss,
    // since encoder and decoder could change together.
    const StateRecord want = {0x56, 0x34, 0x12, 0x0C, 0x0B, 0x0A, 0xBA, 0xDC, 0xFE, 0x01,
                              0x80, 0xFE, 0x7F, 0x34, 0x12, 0xCD, 0xAB, 0x40, 0x81, 0x22,
                              0x02, 0x01, 0xE0, 0xF0, 0x00, 0x7F, 0xFF, 0xFF, 0x00, 0x00,
                              0x00, 0x80, 0x00, 0x01, 0x10, 0xF0, 0xAB, 0x3F, 0x55};
    EXPECT_EQ(encode_fields(f, s, kForkTravel, kSwingTravel), want);
}

TEST(RecordCodec, CrashCountdownInTheDriveByte) {
    RecordScale s = test_scale();
    // Countdowns 512 and 136 give the same byte, so countdowns above some ceiling all encode
    // alike.
    const int cases[][2] = {{512, 0xF7}, {1, 0x07}, {0, 0x02}, {136, 0xF7}, {60, 0x67}};
    for (const auto& c : cases) {
        RecordFields f;
        f.crash = c[0];
        f.gear = 2;  // not recorded while crashed
        f.clutch = c[0] == 0 ? false : true;
        StateRecord r = encode_fields(f, s, kForkTravel, kSwingTravel);
        EXPECT_EQ(r[36], c[1]) << "countdown " << c[0];
    }
}

// ---- poses on the bike ----

float dist(DVec3 a, Vec3 b) {
    // Euclidean distance between a double-precision and a single-precision point, narrowed to
    // float for the tolerance checks.
    return float(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                           (a.z - b.z) * (a.z - b.z)));
}

TEST(RecordPose, DefaultBikeAtRestOnFlatGroundDecodesAtItsFrameHeight) {
    Terrain ground;
    ASSERT_TRUE(make_flat_terrain(ground, 6, 2.0f, 0.0f));
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &ground);
    BikeState& b = add_rider(*sim, 0, BikeSetup().bike.text());
    translate_bike(b, 60, 0, 70);
    for (int t = 0; t < 2 * kTicksPerSecond; ++t) sim_tick(*sim);  // settles on its suspension
    // The ground is flat: its lowest and highest heights are the same.
    RecordScale s = record_scale_for(ground);
    RecordFields f =
        decode_fields(encode_bike(b, s), s, b.model.fork_travel, b.model.swingarm_travel);
    // The fixed height guards the bike's rest pose; the comparison with the live frame body within
    // 1e-4 guards the codec itself.
    EXPECT_NEAR(f.frame.y, 1.77, 0.01);
    EXPECT_NEAR(f.frame.y, body_position(b.body[kFrameBody]).y, 1e-4);
}

class RecordOnMotocross : public ::testing::Test {
   protected:
    void SetUp() override {
        // Skips rather than fails when use_game_data finds no motocross terrain, so the suite
        // still passes without generated data.
        if (!replay_fixture::use_game_data()) GTEST_SKIP() << "no generated motocross track";
        std::string error;
        ASSERT_TRUE(load_track(track, "motocross", &error)) << error;
    }
    void TearDown() override {
        // The sim is reset first because open_sim was handed a pointer to track.terrain, which
        // free_track releases; drop_game_data then unsets QZ_HOME so later tests do not read the
        // game folder.
        sim.reset();
        free_track(track);
        replay_fixture::drop_game_data();
    }
    Track track;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();
};

TEST_F(RecordOnMotocross, RiddenBikeRecordPosesAFreshBike) {
    open_sim(*sim, &track.terrain);
    BikeState& live = add_rider(*sim, 0, "crf450(2013)");
    ASSERT_FALSE(track.timing.gates.empty());
    const StartingGate& g = track.timing.gates.front();
    float ground = terrain_height_at(track.terrain, g.position.x, g.position.z);
    // Moves the bike by the gate position minus the model's frame position so the frame lands over
    // the gate, and lifts it by the terrain height there.
    translate_bike(live, g.position.x - live.model.frame_position.x, ground,
                   g.position.z - live.model.frame_position.z);
    turn_bike(live, g.heading);
    // Full throttle for three seconds, straight for the first 200 ticks and then steering at 0.4,
    // so steering, fork and wheels have all left rest before the record is taken.
    for (int t = 0; t < 3 * kTicksPerSecond; ++t) {
        set_throttle(live, 1);
        set_steer(live, t > 200 ? 0.4f : 0.0f);
        sim_tick(*sim);
    }
    RecordScale s = record_scale_for(track.terrain);
    StateRecord r = encode_bike(live, s);

    // A second rider of the same model, added as replayed, takes the decoded poses; its bodies are
    // set directly with no tick in between, and each must lie within 0.02 of the live body it
    // copies.
    BikeState& copy = add_rider(*sim, 1, "crf450(2013)", kRiderReplayed);
    BodyPoses p = decode_body_poses(copy.model, r, s);
    for (int i = 0; i < kBikeBodyCount; ++i) {
        dBodySetPosition(copy.body[i], p.position[i].x, p.position[i].y, p.position[i].z);
        dQuaternion q = {p.q[i][0], p.q[i][1], p.q[i][2], p.q[i][3]};
        dBodySetQuaternion(copy.body[i], q);
    }
    for (int i = 0; i < kBikeBodyCount; ++i)
        EXPECT_LT(dist(p.position[i], body_position(live.body[i])), 0.02f) << "body " << i;

    // The joints, read back from the physics, agree with the record.
    RecordFields f = decode_fields(r, s, copy.model.fork_travel, copy.model.swingarm_travel);
    // Each joint tolerance is one 8-bit step of that joint's recorded range: steering spans pi/2,
    // the wheels 2pi, and the suspension its travel.
    const double step8 = 1.0 / 255;
    EXPECT_NEAR(dJointGetHingeAngle(copy.joint[kSteeringJoint]), f.steer, kPi / 2 * step8);
    EXPECT_NEAR(dJointGetHingeAngle(copy.joint[kSwingarmJoint]), f.swingarm,
                copy.model.swingarm_travel * step8);
    EXPECT_NEAR(dJointGetSliderPosition(copy.joint[kForkJoint]), f.fork,
                copy.model.fork_travel * step8);
    EXPECT_NEAR(dJointGetHingeAngle(copy.joint[kFrontAxleJoint]), f.front_wheel, 2 * kPi * step8);
    EXPECT_NEAR(dJointGetHingeAngle(copy.joint[kRearAxleJoint]), f.rear_wheel, 2 * kPi * step8);
    // The ride must have moved the joints for this to show anything.
    EXPECT_GT(std::fabs(f.steer), 0.02f);
    EXPECT_LT(f.fork, -0.01f);
}

}  // namespace
