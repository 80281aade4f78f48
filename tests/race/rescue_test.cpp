#include "race/rescue.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sim/start.h"
#include "sim/step.h"

namespace {

// One bike at rest on a flat 128 ft square near its corner (its frame sits
// 3.6 ft behind the place it is put down).
class RescueWatchTest : public ::testing::Test {
   protected:
    Terrain ground;
    SimState sim;
    BikeState* bike = nullptr;
    void SetUp() override {
        ASSERT_TRUE(make_flat_terrain(ground, 5, 2.0f, 5.0f));
        ASSERT_FLOAT_EQ(ground.extent, 128);
        open_sim(sim, &ground);
        StartPlace p;
        p.position = {20, 0, 30};
        bike = &add_rider_at_start(sim, 0, "crf450(2013)", kRiderHuman, p);
    }
    // Watches `ticks` ticks, moving the bike by `step` before each; the tick
    // (1-based) at which a rescue was called for, and why; 0 for none.
    std::pair<int, RescueReason> watch(RescueWatch& w, int ticks, Vec3 step, bool racing) {
        for (int i = 1; i <= ticks; ++i) {
            translate_bike(*bike, step.x, step.y, step.z);
            RescueReason r = watch_for_rescue(w, *bike, ground, racing);
            if (r != RescueReason::none) return {i, r};
        }
        return {0, RescueReason::none};
    }
};

TEST_F(RescueWatchTest, OffTheMapOrStuckForLongEnough) {
    struct Case {
        const char* what;
        Vec3 moved_first;  // before the watch starts
        Vec3 step;         // every tick
        bool racing;
        int tick;  // when a rescue comes (the first tick anchors the stuck
                   // count), 0: never within 12 s
        RescueReason reason;
    };
    const float e = 128;  // the square's far edge
    const Case cases[] = {
        {"past the far x edge",
         {e - 20 + 1, 0, 0},
         {},
         true,
         kOffMapRescueTicks,
         RescueReason::off_map},
        {"past the near z edge, gates still up",
         {0, 0, -36},
         {},
         false,
         kOffMapRescueTicks,
         RescueReason::off_map},
        {"fallen under the ground",
         {0, -40, 0},
         {},
         true,
         kOffMapRescueTicks,
         RescueReason::off_map},
        {"on the map, standing still", {}, {}, true, kStuckRescueTicks + 1, RescueReason::stuck},
        {"waiting at the gate", {}, {}, false, 0, RescueReason::none},
        {"creeping 2 ft in 10 s",
         {},
         {0, 0, -2.0f / kStuckRescueTicks},
         true,
         kStuckRescueTicks + 1,
         RescueReason::stuck},
        {"riding 4 ft in 10 s", {}, {0, 0, -4.0f / kStuckRescueTicks}, true, 0, RescueReason::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RescueWatch w;
        reset_bike(*bike);
        drop_bike_onto_terrain(*bike, ground, 20 + c.moved_first.x, 30 + c.moved_first.z, 0);
        translate_bike(*bike, 0, c.moved_first.y, 0);
        auto [tick, reason] = watch(w, 12 * 128, c.step, c.racing);
        EXPECT_EQ(tick, c.tick);
        EXPECT_EQ(reason, c.reason);
    }
}

// Coming back onto the map starts the count again.
TEST_F(RescueWatchTest, ReturningToTheMapClearsTheCount) {
    RescueWatch w;
    translate_bike(*bike, 0, 0, -40);  // off the near edge
    EXPECT_EQ(watch(w, kOffMapRescueTicks - 1, {}, true).first, 0);
    translate_bike(*bike, 0, 0, 40);
    EXPECT_EQ(watch_for_rescue(w, *bike, ground, true), RescueReason::none);
    translate_bike(*bike, 0, 0, -40);
    EXPECT_EQ(watch(w, kOffMapRescueTicks, {}, true).first, kOffMapRescueTicks);
}

// A computer rider that passes no checkpoint for 30 s has lost the course,
// however much it moves; passing one, waiting at the gate or having finished
// starts the count again.
TEST(CourseProgressWatch, LostAfterThirtySecondsWithoutACheckpoint) {
    struct Case {
        const char* what;
        int pass_at;  // tick at which the course position goes up, 0: never
        bool racing;
        int rescued_at;  // 0: not within 60 s
    };
    const Case cases[] = {
        {"no checkpoint", 0, true, kLostRescueTicks + 1},
        {"a checkpoint after 20 s", 20 * 128, true, 20 * 128 + kLostRescueTicks},
        {"at the gate or finished", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RescueWatch w;
        int position = 3, rescued = 0;
        for (int tick = 1; tick <= 60 * 128 && !rescued; ++tick) {
            if (tick == c.pass_at) ++position;
            if (watch_course_progress(w, position, c.racing) == RescueReason::lost) rescued = tick;
        }
        EXPECT_EQ(rescued, c.rescued_at);
    }
}

// The place is the last checkpoint passed, facing the way its direction
// points; before the first one there is none.
TEST(RescuePlace, LastCheckpointPassed) {
    TimingTables t;
    Checkpoint a, b, c;
    a.centre = {100, 0, 50};
    a.direction = {0, 0, 1};
    b.centre = {200, 0, 60};
    b.direction = {-1, 0, 0};
    c.centre = {150, 0, 300};
    c.direction = {0.6f, 0, -0.8f};
    t.checkpoints = {a, b, c};
    t.first_lap = {2, 0};  // the first lap starts at c
    t.normal_lap = {0, 1, 2};
    t.timing_first = 2;
    t.timing_normal = 3;
    struct Case {
        int position;  // next to pass
        bool found;
        Vec3 at;
        Vec3 forward;
    };
    const Case cases[] = {
        {0, false, {}, {}},
        {1, true, {150, 0, 300}, {0.6f, 0, -0.8f}},  // passed c, the first lap's start
        {2, true, {100, 0, 50}, {0, 0, 1}},
        {4, true, {200, 0, 60}, {-1, 0, 0}},  // second lap: position 3 is b
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.position);
        RiderTiming r;
        reset_rider_timing(r);
        set_course_position(r, k.position);
        Vec3 at;
        float h = 0;
        ASSERT_EQ(rescue_place(t, r, &at, &h), k.found);
        if (!k.found) continue;
        EXPECT_FLOAT_EQ(at.x, k.at.x);
        EXPECT_FLOAT_EQ(at.z, k.at.z);
        EXPECT_NEAR(-std::sin(h), k.forward.x, 1e-5);
        EXPECT_NEAR(-std::cos(h), k.forward.z, 1e-5);
    }
}

}  // namespace
