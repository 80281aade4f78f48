#include "track/timing.h"

#include <gtest/gtest.h>

namespace {

// Six checkpoints in a row along x, 10 ft apart, each a half disc of radius 3
// facing +x. First lap 0 1 2 (F = 3); normal lap 3 4 5 2 (N = 4); checkpoint
// 2 is the finish line.
TimingTables course(std::vector<int32_t> normal = {3, 4, 5, 2}) {
    TimingTables t;
    for (int i = 0; i < 6; ++i) {
        Checkpoint c;
        c.centre = {10.0f * i, 0, 0};
        c.direction = {1, 0, 0};
        c.radius = 3;
        t.checkpoints.push_back(c);
    }
    t.first_lap = {0, 1, 2};
    t.normal_lap = normal;
    t.timing_first = 3;
    t.timing_normal = 0;
    for (int32_t v : normal)
        if (v < kNonTimingEntry) ++t.timing_normal;
    return t;
}

Vec3 at(int checkpoint) {
    return {10.0f * checkpoint + 1.0f, 5.0f, 0.5f};
}

struct Recorder {
    std::vector<int> splits;
    int laps = 0;
    int standings = 0;
    bool finish_on_lap = false;
};

TimingHooks hooks_for(Recorder& r) {
    TimingHooks h;
    h.user = &r;
    h.split_ended = [](void* u, int, int split, int) {
        static_cast<Recorder*>(u)->splits.push_back(split);
    };
    h.lap_completed = [](void* u, int, RiderTiming& rider) {
        Recorder* rec = static_cast<Recorder*>(u);
        rec->laps++;
        if (rec->finish_on_lap) rider.finished = true;
    };
    h.standings_changed = [](void* u) { static_cast<Recorder*>(u)->standings++; };
    return h;
}

TEST(CheckpointZone, HalfDiscOnTheDirectionSide) {
    Checkpoint c;
    c.centre = {0, 100, 0};
    c.direction = {0, 0, 1};
    c.radius = 2;
    EXPECT_TRUE(in_checkpoint_zone(c, {0, -50, 1}));  // height plays no part
    EXPECT_TRUE(in_checkpoint_zone(c, {2, 0, 0}));    // on the line, at the radius
    EXPECT_FALSE(in_checkpoint_zone(c, {0, 0, -0.1f}));
    EXPECT_FALSE(in_checkpoint_zone(c, {1.5f, 0, 1.5f}));
}

TEST(LapArithmetic, ThreeFirstFourNormal) {
    TimingTables t = course({3, 100004, 5, 2});
    struct Case {
        int S, laps, in_lap, display, splits;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0}, {2, 0, 2, 2, 2}, {3, 1, 0, 1, 3}, {5, 1, 2, 3, 4},
        {6, 1, 3, 4, 5}, {7, 2, 0, 1, 6}, {9, 2, 2, 3, 7}, {11, 3, 0, 1, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(laps_completed(t, c.S), c.laps) << c.S;
        if (c.S >= 3) {
            EXPECT_EQ(position_in_lap(t, c.S), c.in_lap) << c.S;
        }
        EXPECT_EQ(checkpoint_in_lap_display(t, c.S), c.display) << c.S;
        EXPECT_EQ(split_count(t, c.S), c.splits) << c.S;
    }
    EXPECT_EQ(sequence_checkpoint(t, 4), 4);
    EXPECT_FALSE(sequence_is_timing(t, 4));
    EXPECT_EQ(sequence_checkpoint(t, 10), 2);
    EXPECT_TRUE(is_lap_end(t, 2));
    EXPECT_TRUE(is_lap_end(t, 6));
    EXPECT_FALSE(is_lap_end(t, 3));
    // Racing-line splits: three on the first lap, then the timing entries of
    // the normal lap (the non-timing one has none).
    EXPECT_EQ(line_split_of(t, 2), 2);
    EXPECT_EQ(line_split_of(t, 3), 3);
    EXPECT_EQ(line_split_of(t, 4), -1);
    EXPECT_EQ(line_split_of(t, 5), 4);
    EXPECT_EQ(line_split_of(t, 10), 5);
    EXPECT_EQ(laps_completed(TimingTables{}, 50), 0);
}

TEST(LapArithmetic, LapTimes) {
    TimingTables t = course();
    RiderTiming r;
    r.crossings = {100, 200, 300, 400, 500, 600, 812, 900};
    r.course_position = 8;
    const int start = 44;
    EXPECT_DOUBLE_EQ(lap_time(t, r, 1, start), (300 - 44) / 128.0);
    EXPECT_DOUBLE_EQ(lap_time(t, r, 2, start), (812 - 300) / 128.0);
    EXPECT_DOUBLE_EQ(lap_time(t, r, -1, start), (812 - 300) / 128.0);  // the last complete lap
    EXPECT_DOUBLE_EQ(lap_time(t, r, 3, start), 0.0);
    EXPECT_DOUBLE_EQ(lap_time(t, r, 0, start), 0.0);
    RiderTiming none;
    EXPECT_DOUBLE_EQ(lap_time(t, none, -1, start), 0.0);
    // A lap whose start or end is a missed (-1) crossing has no time.
    r.crossings[2] = -1;
    EXPECT_DOUBLE_EQ(lap_time(t, r, 1, start), 0.0);
    EXPECT_DOUBLE_EQ(lap_time(t, r, 2, start), 0.0);
}

TEST(LapArithmetic, SetCoursePosition) {
    RiderTiming r;
    r.crossings = {1, 2, 3, 4, 5};
    r.course_position = 5;
    r.finished = true;
    r.lap_end_state = 7;
    set_course_position(r, 7);  // forward: nothing cleared but the lap-end state
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.crossings.size(), 5u);
    EXPECT_EQ(r.lap_end_state, 0);
    set_course_position(r, 2);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.course_position, 2);
    EXPECT_EQ(r.crossings, (std::vector<int32_t>{1, 2}));
}

TEST(TimingStep, AFullLapInOrder) {
    TimingTables t = course();
    RiderTiming r;
    Recorder rec;
    TimingHooks h = hooks_for(rec);
    int tick = 0;
    for (int cp : {0, 1, 2}) {
        timing_step(t, r, 0, {-20, 0, 0}, ++tick, &h);  // nowhere: nothing
        TimingPass p = timing_step(t, r, 0, at(cp), ++tick, &h);
        EXPECT_TRUE(p.passed);
        EXPECT_EQ(p.position, cp);
        // Standing in the zone just passed does nothing more.
        EXPECT_FALSE(timing_step(t, r, 0, at(cp), ++tick, &h).passed);
    }
    EXPECT_EQ(r.course_position, 3);
    EXPECT_EQ(r.crossings, (std::vector<int32_t>{2, 5, 8}));
    EXPECT_EQ(rec.splits, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rec.laps, 1);
    EXPECT_EQ(rec.standings, 3);
    EXPECT_EQ(laps_completed(t, r.course_position), 1);

    // A finish test that marks the rider finished stops all timing.
    rec.finish_on_lap = true;
    for (int cp : {3, 4, 5, 2}) timing_step(t, r, 0, at(cp), ++tick, &h);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.course_position, 7);
    EXPECT_FALSE(timing_step(t, r, 0, at(3), ++tick, &h).passed);

    // A track without timing counts nothing.
    RiderTiming other;
    EXPECT_FALSE(timing_step(TimingTables{}, other, 1, at(0), 1).passed);
}

TEST(TimingStep, MissedCheckpointAndTurningBack) {
    TimingTables t = course();
    RiderTiming r;
    for (int cp : {0, 1, 2}) timing_step(t, r, 0, at(cp), 10 * (cp + 1));
    // Skips checkpoint 3 and takes 4: position 3 is recorded as missed.
    TimingPass p = timing_step(t, r, 0, at(4), 40);
    EXPECT_EQ(p.position, 4);
    EXPECT_EQ(r.crossings, (std::vector<int32_t>{10, 20, 30, -1, 40}));
    EXPECT_EQ(r.course_position, 5);
    // Turns back within three positions and takes 3: the sequence resumes there.
    p = timing_step(t, r, 0, at(3), 50);
    EXPECT_EQ(p.position, 3);
    EXPECT_EQ(r.course_position, 4);
    EXPECT_EQ(r.crossings[3], 50);
    p = timing_step(t, r, 0, at(4), 60);
    EXPECT_EQ(p.position, 4);
    EXPECT_EQ(r.crossings, (std::vector<int32_t>{10, 20, 30, 50, 60}));

    // Skipping two at once leaves two missed positions.
    RiderTiming s;
    for (int cp : {0, 1, 2}) timing_step(t, s, 0, at(cp), cp + 1);
    EXPECT_TRUE(timing_step(t, s, 0, at(5), 9).passed);
    EXPECT_EQ(s.crossings, (std::vector<int32_t>{1, 2, 3, -1, -1, 9}));
}

TEST(TimingStep, NothingBeyondAnUnpassedFinishLine) {
    TimingTables t = course();
    RiderTiming r;
    timing_step(t, r, 0, at(0), 1);
    timing_step(t, r, 0, at(1), 2);
    // The finish (position 2) is next; checkpoints 3 and 4 are in reach of
    // the scan but cannot be taken before it.
    for (int cp : {3, 4}) {
        EXPECT_FALSE(timing_step(t, r, 0, at(cp), 3).passed) << cp;
        EXPECT_EQ(r.course_position, 2);
    }
    EXPECT_TRUE(timing_step(t, r, 0, at(2), 4).passed);
    EXPECT_TRUE(timing_step(t, r, 0, at(4), 5).passed);  // now 4 may be taken, 3 missed
    EXPECT_EQ(r.crossings[3], -1);
}

TEST(TimingStep, NonTimingEntriesEndNoSplit) {
    TimingTables t = course({3, 100004, 5, 2});
    RiderTiming r;
    Recorder rec;
    TimingHooks h = hooks_for(rec);
    int tick = 0;
    for (int cp : {0, 1, 2, 3, 4, 5, 2}) {
        TimingPass p = timing_step(t, r, 0, at(cp), ++tick, &h);
        ASSERT_TRUE(p.passed) << cp;
        EXPECT_EQ(p.timing, cp != 4) << cp;
    }
    EXPECT_EQ(rec.splits, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(rec.laps, 2);
    EXPECT_EQ(split_count(t, r.course_position), 6);
}

}  // namespace
