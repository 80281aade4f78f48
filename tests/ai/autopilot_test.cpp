// The auto pilot: personalities, target advance, picking, following, the
// start, and the per-rider side of line learning.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ai/autopilot.h"
#include "sim/step.h"
#include "track/timing.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// n samples from (x0, z) along +x, `gap` ft apart, at speed v.
std::vector<LineSample> run_of(float x0, float z, int n, float gap = 10, float v = 40) {
    std::vector<LineSample> s;
    for (int i = 0; i < n; ++i) s.push_back({{x0 + gap * i, 0, z}, v, 0});
    return s;
}

LinePiece piece_of(std::vector<LineSample> samples) {
    LinePiece p;
    p.samples = std::move(samples);
    p.own_time = p.pair_time = 300;
    p.id = next_line_piece_id();
    return p;
}

TEST(Personality, ByNameAndUnknownGivesAlpha) {
    EXPECT_EQ(personality_by_name("charlie"), 3);
    EXPECT_EQ(personality_by_name("tester"), 4);
    EXPECT_EQ(personality_by_name("empty"), 1);  // a human is never set by name
    EXPECT_EQ(personality_by_name("zulu"), 1);
    EXPECT_EQ(personality(2).rule_close, 2);
    EXPECT_EQ(personality(2).rule_otherwise, 1);
}

TEST(Personality, ReactionTimesComeFromTheRacesGenerator) {
    std::mt19937 a(7), b(7);
    PilotRider x, y, human;
    reset_pilot_rider(x, 3, &a);
    reset_pilot_rider(y, 3, &b);
    EXPECT_FLOAT_EQ(x.reaction, y.reaction);
    EXPECT_GE(x.reaction, 0.0f);
    EXPECT_LE(x.reaction, 0.1f);
    reset_pilot_rider(human, 0, &a);
    EXPECT_EQ(human.reaction, 0.0f);
}

TEST(Target, AdvancesPastTheLookAheadAndEmptiesAtTheEnd) {
    PilotRider r;
    r.path = run_of(0, 0, 20);  // x 0..190
    advance_target(r, {0, 0, 0}, {1, 0, 0}, 100);
    EXPECT_EQ(r.target, 6);  // the first sample 60 ft away or more
    EXPECT_EQ(r.last_advance, 100);
    advance_target(r, {60, 0, 0}, {1, 0, 0}, 101);
    EXPECT_EQ(r.target, 12);
    advance_target(r, {130, 0, 0}, {1, 0, 0}, 101);
    EXPECT_EQ(r.target, 19);  // the sample at 190 is 60 ft away: not within
    advance_target(r, {140, 0, 0}, {1, 0, 0}, 102);
    EXPECT_TRUE(r.path.empty());
    EXPECT_EQ(r.target, 0);
}

TEST(Target, ThreeSecondsStuckLooksOnly30FtUntilThreeAdvances) {
    PilotRider r;
    r.path = run_of(0, 0, 40);
    advance_target(r, {0, 0, 0}, {1, 0, 0}, 0);
    ASSERT_EQ(r.target, 6);
    advance_target(r, {0, 0, 0}, {1, 0, 0}, 3 * 128 + 1);
    EXPECT_EQ(r.recovery, 3);
    // Now 30 ft: at x = 60 the target at 60 moves to 90, three advances.
    advance_target(r, {60, 0, 0}, {1, 0, 0}, 3 * 128 + 2);
    EXPECT_EQ(r.target, 9);
    EXPECT_EQ(r.recovery, 0);
    // Back to 60 ft.
    advance_target(r, {60, 0, 0}, {1, 0, 0}, 3 * 128 + 3);
    EXPECT_EQ(r.target, 12);
}

TEST(Target, FortySecondsStuckJumpsAndABackwardTargetIsKept) {
    PilotRider r;
    r.path = run_of(0, 0, 40);
    r.target = 30;
    advance_target(r, {1000, 0, 1000}, {1, 0, 0}, 41 * 128);
    EXPECT_EQ(r.target, (41 * 128) % 40);
    EXPECT_EQ(r.last_advance, 41 * 128);
    // A path that doubles back: the step into the target points against
    // the heading, so a target 5 ft behind is not passed.
    PilotRider back;
    back.path = {{{0, 0, 0}, 20, 0}, {{10, 0, 0}, 20, 0}, {{5, 0, 0}, 20, 0}, {{100, 0, 0}, 20, 0}};
    back.target = 2;
    advance_target(back, {10, 0, 0}, {1, 0, 0}, 5);
    EXPECT_EQ(back.target, 2);
    advance_target(back, {10, 0, 0}, {-1, 0, 0}, 6);
    EXPECT_EQ(back.target, 3);
}

TEST(Pick, EmptyTablePicksNothing) {
    LineTable t;
    reset_line_table(t, 1, 2);
    PilotRider r;
    EXPECT_EQ(pick_next_piece(r, t, {0, 0, 0}, {}), -1);
    EXPECT_TRUE(r.path.empty());
    LineTable none;
    EXPECT_EQ(pick_next_piece(r, none, {0, 0, 0}, {}), -1);
}

TEST(Pick, TwoRidersEnteringTogetherTakeDifferentPieces) {
    LineTable t;
    reset_line_table(t, 0, 1);
    t.splits[0][0] = piece_of(run_of(0, 0, 5));
    t.splits[0][1] = piece_of(run_of(0, 10, 5));  // 10 ft aside
    PilotRider a, b;
    a.choices = b.choices = 1;  // past the first split
    PickContext ctx{10000, 0, true};
    int first = pick_next_piece(a, t, {0, 0, 5}, ctx);
    int second = pick_next_piece(b, t, {0, 0, 5}, ctx);
    EXPECT_NE(first, second);
    EXPECT_EQ(a.path.size(), 10u);  // five copies of the first sample, then the piece
    EXPECT_EQ(a.last[1].id, t.splits[0][size_t(first)].id);
    EXPECT_EQ(a.choices, 2);
    // Three seconds on, the first is as good as new again.
    PilotRider c;
    c.choices = 1;
    ctx.tick += 3 * 128;
    EXPECT_EQ(pick_next_piece(c, t, {0, 0, 5}, ctx), first);
}

TEST(Pick, FirstSplitScoresAtLeastPointEightSoMatchDecides) {
    LineTable t;
    reset_line_table(t, 1, 1);
    // A proven fast piece far from the rider and an untried one at its feet.
    t.splits[0][0] = piece_of(run_of(0, 60, 5));
    t.splits[0][0].successes = 9;
    t.splits[0][0].own_sum = 9 * 100;
    t.splits[0][1] = piece_of(run_of(0, 0, 5));
    for (int s = 0; s < 2; ++s) t.splits[1][0] = piece_of(run_of(50, 0, 5));
    PilotRider r;
    EXPECT_EQ(pick_next_piece(r, t, {0, 0, 0}, {10000, 0, true}), 1);
    // Later in the lap the same table goes by score once match is equal.
    LineTable u = t;
    PilotRider later;
    later.choices = 2;  // maps to split 1
    EXPECT_EQ(pick_next_piece(later, u, {50, 0, 0}, {10000, 0, true}), 0);
}

TEST(Pick, FirstSplitFloorLetsTheNearerPieceBeatAFarBetterOne) {
    // Two proven pieces side by side, the rider at the nearer one, which is
    // ten times slower. Their match terms (10 and about 9.5) differ by less
    // than their scores (0.1 and 1) but by more than the floored scores
    // (0.82 and 1) do: only in the very first split does the nearer win.
    auto proven = [](float z, int32_t own) {
        LinePiece p = piece_of(run_of(0, z, 5));
        p.successes = 5;
        p.own_sum = 5 * own;
        return p;
    };
    LinePiece slow_near = proven(0, 10000), fast_far = proven(5.6f, 1000);
    LinePiece on_near = proven(0, 1), on_far = proven(5.6f, 1);
    for (LinePiece* p : {&on_near, &on_far})
        for (LineSample& q : p->samples) q.position.x += 40;  // the next split, in line
    LineTable t;
    reset_line_table(t, 1, 1);
    t.splits[0][0] = slow_near;
    t.splits[0][1] = fast_far;
    t.splits[1][0] = on_near;
    t.splits[1][1] = on_far;
    PilotRider first;
    EXPECT_EQ(pick_next_piece(first, t, {0, 0, 0}, {10000, 0, true}), 0);
    // The same pair as a normal lap's split: the score decides.
    LineTable u;
    reset_line_table(u, 0, 1);
    u.splits[0][0] = slow_near;
    u.splits[0][1] = fast_far;
    PilotRider later;
    later.choices = 3;
    EXPECT_EQ(pick_next_piece(later, u, {0, 0, 0}, {10000, 0, true}), 1);
}

TEST(Start, HeldAtTheGateThenTheClutchIsEasedOut) {
    auto sim = std::make_unique<SimState>();
    Terrain flat;
    make_flat_terrain(flat, 6, 2.0f, 0.0f);
    open_sim(*sim, &flat);
    BikeState& bike = add_rider(*sim, 0, "crf450(2013)");
    LineTable none;
    PilotRider r;
    r.personality = 1;
    r.reaction = 0.25f;
    r.path = run_of(0, 0, 20);
    DriveContext ctx;
    ctx.start_tick = 1000;
    struct Case {
        int tick;
        float throttle, clutch, brake;
    };
    // 0.25 s reaction = 32 ticks; the ramp is 4 x the time since, full at 0.25 s.
    for (Case c : {Case{900, 0, 1, 1}, Case{1031, 0, 1, 1}, Case{1032 + 16, 0.5f, 0.5f, 0},
                   Case{1032 + 32, 1, 1, 0}}) {
        ctx.tick = c.tick;
        drive_rider(r, bike, none, ctx);
        EXPECT_NEAR(bike.inputs.throttle, c.throttle, 1e-4) << c.tick;
        EXPECT_NEAR(bike.inputs.clutch, c.clutch, 1e-4) << c.tick;
        EXPECT_NEAR(bike.inputs.front_brake, c.brake, 1e-4) << c.tick;
        EXPECT_NEAR(bike.inputs.rear_brake, c.brake, 1e-4) << c.tick;
    }
}

TEST(Pick, PathIsTrimmedTo30BehindTheTarget) {
    LineTable t;
    reset_line_table(t, 0, 1);
    t.splits[0][0] = piece_of(run_of(500, 0, 4));
    PilotRider r;
    r.path = run_of(0, 0, 45);
    r.target = 40;
    r.choices = 3;
    ASSERT_EQ(pick_next_piece(r, t, {400, 0, 0}, {1000, 0, true}), 0);
    EXPECT_EQ(r.target, 30);
    EXPECT_EQ(r.path.size(), 35u + 4u);
    EXPECT_FLOAT_EQ(r.path[0].position.x, 100);
}

TEST(Follow, TurnLeanAndAimRadiusSigns) {
    EXPECT_FLOAT_EQ(aim_radius(30, 0.0f), 1e6f);
    EXPECT_NEAR(aim_radius(30, 10), (900 + 100) / 20.0f, 1e-4);
    EXPECT_NEAR(aim_radius(30, -10), -(900 + 100) / 20.0f, 1e-4);
    EXPECT_FLOAT_EQ(aim_radius(-5, 3), 10);
    EXPECT_FLOAT_EQ(aim_radius(-5, -3), -10);
    // A right turn leans right (negative); 45 degrees where v^2/R = g.
    EXPECT_NEAR(turn_lean(40, 50, 1), -kPi / 4, 1e-5);
    EXPECT_NEAR(turn_lean(40, -50, 1), kPi / 4, 1e-5);
    EXPECT_GT(std::fabs(turn_lean(40, 50, 0.8f)), kPi / 4);  // a steeper ground
}

FollowState riding(float speed, Vec3 forward = {1, 0, 0}) {
    FollowState s;
    s.position = {0, 0, 0};
    s.forward = forward;
    s.velocity = forward * speed;
    return s;
}

TEST(Follow, WantedSpeedBrakesAndSlowRiding) {
    PilotRider r;
    r.path = run_of(0, 0, 20, 10, 30);
    r.target = 6;
    PilotInputs fast = follow_path(r, riding(35));
    EXPECT_FLOAT_EQ(fast.wanted_speed, 30);
    EXPECT_FLOAT_EQ(fast.front_brake, 1);
    EXPECT_FLOAT_EQ(fast.throttle, 0);
    PilotInputs bit = follow_path(r, riding(30.5f));
    EXPECT_FLOAT_EQ(bit.rear_brake, 0.5f);
    PilotInputs slow = follow_path(r, riding(20));
    EXPECT_FLOAT_EQ(slow.front_brake, 0);
    EXPECT_GT(slow.throttle, 0);
    // A line that starts at rest (a gate 10 ft to the side of this rider's):
    // a rider standing beside it rides for where the line gets going.
    PilotRider gate;
    gate.path = run_of(0, 10, 9, 0.1f, 0);
    for (const LineSample& q : run_of(1, 10, 10, 3, 25)) gate.path.push_back(q);
    gate.target = 8;
    PilotInputs off = follow_path(gate, riding(0));
    EXPECT_FLOAT_EQ(off.wanted_speed, 25);
    EXPECT_GT(off.throttle, 0);
    EXPECT_FLOAT_EQ(off.front_brake, 0);
    // A bend to the right: leans right at speed, upright below 7.5 ft/s and
    // part way at 8.75.
    PilotRider bend;
    for (int i = 0; i < 20; ++i) bend.path.push_back({{10.0f * i, 0, 1.0f * i * i}, 30, 0});
    bend.target = 3;
    FollowState s = riding(25);
    s.forward = {1, 0, 0};
    float at_speed = follow_path(bend, s).wanted_lean;
    EXPECT_LT(at_speed, 0);
    EXPECT_FLOAT_EQ(follow_path(bend, riding(7)).wanted_lean, 0);
    PilotRider again = bend;
    float part = follow_path(again, riding(8.75f)).wanted_lean;
    float full = turn_lean(8.75f, aim_radius(1, 1), 1);  // sign only
    EXPECT_LT(part, 0);
    EXPECT_LT(full, 0);
}

TEST(Follow, SlowRidingStillTurnsTheBarTowardsTheAim) {
    // Upright below 7.5 ft/s, yet a path bending away to either side (or
    // lying behind) turns the bar its way; at speed the lean steers alone.
    struct Case {
        float bend;  // the path's sideways curve, positive to the right
        Vec3 forward;
        int sign;
    } cases[] = {{1, {1, 0, 0}, 1}, {-1, {1, 0, 0}, -1}, {1, {-1, 0, 0}, -1}};
    for (const Case& c : cases) {
        PilotRider r;
        for (int i = 0; i < 20; ++i) r.path.push_back({{10.0f * i, 0, c.bend * i * i}, 30, 0});
        r.target = 3;
        PilotInputs in = follow_path(r, riding(4, c.forward));
        EXPECT_FLOAT_EQ(in.wanted_lean, 0);
        EXPECT_GT(in.steer * float(c.sign), 0.3f) << c.bend << " " << c.forward.x;
    }
}

TEST(Follow, GripLimitHoldsTheLeanAndSlows) {
    Terrain flat;
    make_flat_terrain(flat, 6, 2.0f, 0.0f);
    PilotRider r;
    // A tight right hook at 60 ft/s on ground of grip 1: atan(1) = 45 degrees.
    for (int i = 0; i < 20; ++i) {
        float th = 0.3f * i;
        r.path.push_back({{100 + 20 * std::sin(th), 0, 100 + 20 - 20 * std::cos(th)}, 60, 0});
    }
    r.target = 2;
    FollowState s = riding(60);
    s.position = {100, 0, 100};
    s.terrain = &flat;
    PilotInputs in = follow_path(r, s);
    EXPECT_NEAR(in.wanted_lean, -kPi / 4, 1e-3);
    EXPECT_LT(in.wanted_speed, 60);
    EXPECT_GT(in.front_brake, 0);
}

TEST(Follow, JumpRunUpKeepsNearTheRecordedSpeedAndTakesOffAtSpeed) {
    // A run at 30 ft/s, samples 10 ft apart, with a jump recorded at 45 ft/s
    // from sample 8 (x = 80). On the run-up the wanted speed stays within
    // what the path check at a timing gate allows (1/0.9375 of the
    // recorded speed), even for a robot that is already too fast; over the
    // last half second it is the takeoff speed, with no braking.
    struct Case {
        float x, speed;
        float want_lo, want_hi;
        bool brakes;
    } cases[] = {
        {0, 30, 30.0f, 30 / 0.9375f, false},    // two seconds out
        {0, 45, 30.0f, 30 / 0.9375f, true},     // two seconds out, too fast
        {75, 30, 40.0f, 47.0f, false},          // an eighth of a second out
        {75, 46, 46.0f, 47.0f, false},          // fast at the lip: no brakes
    };
    for (const Case& c : cases) {
        PilotRider r;
        r.path = run_of(0, 0, 20, 10, 30);
        for (int i = 8; i < 11; ++i) r.path[size_t(i)].speed = -45;
        r.target = int(c.x / 10) + 6;
        FollowState s = riding(c.speed);
        s.position = {c.x, 0, 0};
        PilotInputs in = follow_path(r, s);
        EXPECT_GE(in.wanted_speed, c.want_lo) << c.x << " at " << c.speed;
        EXPECT_LE(in.wanted_speed, c.want_hi) << c.x << " at " << c.speed;
        EXPECT_EQ(in.front_brake > 0, c.brakes) << c.x << " at " << c.speed;
    }
    // No lean into the face half way through the last two seconds.
    PilotRider r;
    r.path = run_of(0, 0, 20, 10, 30);
    for (int i = 8; i < 11; ++i) r.path[size_t(i)].speed = -45;
    r.target = 6;
    PilotInputs in = follow_path(r, riding(30));
    EXPECT_LE(std::fabs(in.wanted_lean), kPi / 2 - 1.3744469f * 0.5f + 1e-4f);
}

TEST(Follow, HeldThrottleMakesUpASteadyShortfallAndUnwinds) {
    // A bike held 2 ft/s under its path's speed (drag, an upgrade) opens
    // the throttle further tick by tick; riding over the speed gives the
    // held throttle back, and what was held is bounded, so a long climb
    // does not leave a robot racing off at full throttle afterwards.
    PilotRider r;
    r.path = run_of(0, 0, 20, 10, 30);
    r.target = 6;
    const float first = follow_path(r, riding(28)).throttle;
    for (int i = 0; i < 2 * 128; ++i) follow_path(r, riding(28));
    const float held = follow_path(r, riding(28)).throttle;
    EXPECT_GT(held, first + 0.3f);
    for (int i = 0; i < 2 * 128; ++i) EXPECT_EQ(follow_path(r, riding(31)).throttle, 0);
    EXPECT_LT(follow_path(r, riding(29.5f)).throttle, 0.3f);
}

// A rider in a race with two splits per lap (F = 0, M = 2): checkpoints at
// x = 100 and x = 200 along the z = 0 line.
struct TwoSplitRace {
    TimingTables t;
    RiderTiming timing;
    TwoSplitRace() {
        for (float x : {100.0f, 200.0f}) {
            Checkpoint c;
            c.radius = 10;
            c.centre = {x, 0, 0};
            c.direction = {1, 0, 0};
            t.checkpoints.push_back(c);
        }
        t.first_lap = {0, 1};
        t.normal_lap = {0, 1};
        t.timing_first = t.timing_normal = 2;
    }
    void pass(int tick) {
        timing.crossings.push_back(tick);
        timing.course_position = int(timing.crossings.size());
    }
};

TEST(Learning, HumanLapsAreOfferedRobotsNeverAddPieces) {
    LineTable table;
    reset_line_table(table, 2, 2);
    TwoSplitRace race;
    auto sim = std::make_unique<SimState>();
    Terrain flat;
    make_flat_terrain(flat, 6, 2.0f, 0.0f);
    open_sim(*sim, &flat);
    BikeState& bike = add_rider(*sim, 0, "crf450(2013)");
    PilotRider human, robot;
    robot.personality = 1;
    const int start = 100;
    for (int tick = 0; tick < 1000; ++tick) {
        int run = split_count(race.t, race.timing.course_position);
        record_line_sample(human, bike, run, tick, start);
        record_line_sample(robot, bike, run, tick, start);
        if (tick == 300 || tick == 500 || tick == 700) {
            race.pass(tick);
            SplitEnd e{tick, start, true};
            lines_split_ended(table, human, bike, race.t, race.timing, e);
            lines_split_ended(table, robot, bike, race.t, race.timing, e);
        }
    }
    EXPECT_TRUE(robot.buffer[0].empty() && robot.buffer[1].empty());
    // Split 0 (start..300) was offered when split 1 ended, with its own time
    // from the start and the pair time to the end of split 1.
    const LinePiece& p0 = table.splits[0][0];
    ASSERT_FALSE(p0.empty());
    EXPECT_EQ(p0.own_time, 200);
    EXPECT_EQ(p0.pair_time, 400);
    EXPECT_EQ(p0.samples.size(), 6u);  // ticks 128, 160, .. 288: none before the start
    const LinePiece& p1 = table.splits[1][0];
    ASSERT_FALSE(p1.empty());
    EXPECT_EQ(p1.own_time, 200);
    int stored = 0;
    for (const LineSplit& s : table.splits)
        for (const LinePiece& p : s) stored += !p.empty();
    EXPECT_EQ(stored, 2);  // the human's two; the robot's none
    // Without learning nothing more is offered.
    race.pass(900);
    lines_split_ended(table, human, bike, race.t, race.timing, {900, start, false});
    EXPECT_TRUE(table.splits[2][0].empty());
}

TEST(Learning, RobotCreditsItsPieceAndFailsOffThePath) {
    LineTable table;
    reset_line_table(table, 2, 2);
    table.splits[0][0] = piece_of(run_of(0, 0, 30, 10, 40));
    table.splits[1][0] = piece_of(run_of(100, 0, 10, 10, 40));
    TwoSplitRace race;
    auto sim = std::make_unique<SimState>();
    Terrain flat;
    make_flat_terrain(flat, 9, 2.0f, 0.0f);
    open_sim(*sim, &flat);
    BikeState& bike = add_rider(*sim, 0, "crf450(2013)");
    PilotRider robot;
    robot.personality = 1;
    robot.path = table.splits[0][0].samples;
    robot.last[0] = {0, table.splits[0][0].id};
    robot.last[1] = {1, table.splits[1][0].id};
    robot.path_position = 0;
    // The bike stands at the path's start, at rest: on the path.
    Vec3 at = body_position(bike.body[kFrameBody]);
    for (LineSample& s : robot.path) s.position = s.position + Vec3{at.x, at.y, at.z};
    race.pass(300);
    lines_split_ended(table, robot, bike, race.t, race.timing, {300, 100, false});
    race.pass(500);
    lines_split_ended(table, robot, bike, race.t, race.timing, {500, 100, false});
    EXPECT_EQ(table.splits[0][0].successes, 1);
    EXPECT_EQ(table.splits[0][0].own_sum, 200);
    EXPECT_EQ(table.splits[0][0].pair_sum, 400);
    // Off the path: the piece of the split now begun fails, choices go.
    robot.last[2] = {2, 0};
    robot.last[0] = {4, table.splits[0][0].id};
    for (LineSample& s : robot.path) s.position.z += 50;
    race.pass(700);
    race.pass(800);  // split 4 (table index 2) begins
    robot.last[0] = {4, 77};
    lines_split_ended(table, robot, bike, race.t, race.timing, {800, 100, false});
    EXPECT_EQ(robot.last[1].id, 0);
    // A crash within a second of entering a split fails both pieces.
    LineTable t2;
    reset_line_table(t2, 2, 2);
    t2.splits[2][0] = piece_of(run_of(0, 0, 3));
    t2.splits[3][0] = piece_of(run_of(0, 0, 3));
    PilotRider crasher;
    crasher.personality = 1;
    crasher.split_entered = 800;
    crasher.last[0] = {4, t2.splits[2][0].id};
    crasher.last[3] = {3, t2.splits[3][0].id};
    lines_crashed(t2, crasher, race.t, race.timing, 850);
    EXPECT_EQ(t2.splits[2][0].failures, 1);
    EXPECT_EQ(t2.splits[3][0].failures, 1);
    EXPECT_EQ(crasher.last[0].id, 0);
}

}  // namespace
