#include "race/rules.h"

#include <gtest/gtest.h>

#include "race_fixture.h"

namespace {

using racefix::Field;

TEST(RaceRules, LengthLabel) {
    struct Case {
        int duration, laps;
        const char* text;
    };
    const Case cases[] = {
        {20 * 7680, 2, "20 minutes + 2 laps"},
        {20 * 7680, 0, "20 minutes"},
        {11520, 0, "2 minutes"},  // 1.5 minutes round to 2
        {0, 5, "5 laps"},
        {0, 0, "0 laps"},
    };
    for (const Case& c : cases) EXPECT_EQ(race_length_label(c.duration, c.laps), c.text);
}

TEST(RaceRules, SetupFixesLapRacesAndLeavesTimedOnesOpen) {
    RaceRules r;
    EXPECT_EQ(race_duration_ticks(20), 153600);
    EXPECT_EQ(race_duration_ticks(0.5), 3840);
    reset_race_rules(r, 0, 5.9, 1800, 3);
    EXPECT_EQ(r.extra_laps, 5);
    EXPECT_EQ(r.race_lap_count, 5);
    EXPECT_EQ(r.halfway_lap, 3);
    EXPECT_EQ(r.start_tick, 1800);
    EXPECT_EQ(r.gate_drop, (std::vector<float>{1, 1, 1}));
    reset_race_rules(r, 7680, 2, 1800, 0);
    EXPECT_EQ(r.race_lap_count, kLapsUnknown);
    EXPECT_EQ(r.halfway_lap, kLapsUnknown);
}

TEST(RaceRules, GatesFallInSixteenTicksAfterTheStart) {
    struct Case {
        int after;
        float value;
    };
    const Case cases[] = {{-5, 1.0f}, {0, 1.0f}, {8, 0.5f}, {16, 0.0f}, {40, 0.0f}};
    for (const Case& c : cases) {
        RaceRules r;
        reset_race_rules(r, 0, 3, 1000, 2);
        for (int tick = 0; tick <= 1000 + c.after; ++tick) step_gate_drop(r, tick);
        EXPECT_FLOAT_EQ(r.gate_drop[1], c.value) << c.after;
    }
    EXPECT_FLOAT_EQ(gate_tilt(1.0f), 0.5890486f);
    // A clock that starts long after the drop (a time trial) leaves them up.
    RaceRules late;
    reset_race_rules(late, 0, 3, 1000, 1);
    for (int tick = 38400; tick < 38500; ++tick) step_gate_drop(late, tick);
    EXPECT_FLOAT_EQ(late.gate_drop[0], 1.0f);
}

TEST(RaceRules, FalseStartHoldsTheRiderUntilFifteenSecondsAfterTheDrop) {
    struct Case {
        float distance;
        int moved_at;
        int released_at;  // first tick with free inputs; -1: never held
    };
    const Case cases[] = {
        {3.0f, 900, 1000 + 1920},
        {3.0f, 100, 1000 + 1920},  // however early the move
        {2.9f, 900, -1},
        {5.0f, 1000, -1},  // moving at the drop is no false start
    };
    for (const Case& c : cases) {
        RaceRules r;
        reset_race_rules(r, 0, 3, 1000, 0);
        int messages = 0, last_held = -1;
        for (int tick = 0; tick < 4000; ++tick) {
            float d = tick >= c.moved_at ? c.distance : 0.0f;
            FalseStartStep s = false_start_step(r, tick, d * d);
            messages += s.penalised;
            if (s.held) last_held = tick;
        }
        EXPECT_EQ(last_held < 0 ? -1 : last_held + 1, c.released_at) << c.distance << " at " << c.moved_at;
        EXPECT_EQ(messages, c.released_at < 0 ? 0 : 1);
    }
}

// One checkpoint, first and normal lap alike: lap k ends at position k - 1.
TEST(RaceRules, TimedRaceLapCountIsTheLapInProgressAtTheTimePlusExtraLaps) {
    struct Case {
        int extra;
        int tick;
        int expected;
    };
    const Case cases[] = {
        {0, 7679, kLapsUnknown}, {0, 7680, kLapsUnknown}, {0, 8999, kLapsUnknown},
        {0, 9000, 3},            {1, 9000, 4},            {0, 12000, 3},
    };
    for (const Case& c : cases) {
        Field f;
        f.tables = racefix::course(1, 1);
        f.ride(0, {});
        f.ride(1, {});
        RaceRules r;
        reset_race_rules(r, 7680, c.extra, 0, 0);
        // The leader's laps end at 3000, 6000, 9000, 12000, the other rider's
        // a little later; standings every tick.
        const int ends[2][4] = {{3000, 6000, 9000, 12000}, {3100, 6100, 9100, 12100}};
        for (int tick = 0; tick <= c.tick; ++tick) {
            for (int s = 0; s < 2; ++s)
                for (int e : ends[s])
                    if (tick == e) {
                        f.timing[size_t(s)].crossings.push_back(e);
                        f.timing[size_t(s)].course_position++;
                    }
            r.standings = build_standings(f.view());
            update_timed_lap_count(r, f.view(), tick);
        }
        EXPECT_EQ(r.race_lap_count, c.expected) << "extra " << c.extra << " at " << c.tick;
        // Half time came during lap 2 (one lap done).
        EXPECT_EQ(r.halfway_lap, 2);
    }
}

TEST(RaceRules, StandingsByPositionThenCrossingThenSlot) {
    Field f;
    f.tables = racefix::course(2, 2);
    f.ride(5, {100, 200});
    f.ride(3, {100, 200});  // same position and tick: the lower slot first
    f.ride(1, {100, 190});  // crossed first
    f.ride(7, {90, 250, 300});
    f.ride(0, {});  // not started: last crossing 0, yet behind all who did
    std::vector<int> order;
    for (const StandingsRow& row : build_standings(f.view())) order.push_back(row.slot);
    EXPECT_EQ(order, (std::vector<int>{7, 1, 3, 5, 0}));
}

TEST(RaceRules, FinishedOnceOverTheLineAfterTheLeader) {
    // Three-lap race on one checkpoint: the leader took the flag at 300.
    struct Case {
        std::vector<int32_t> leader, rider;
        bool finished;
    };
    const Case cases[] = {
        {{100, 200, 300}, {110, 210, 350}, true},   // crossed the line after the leader
        {{100, 200, 300}, {110, 210, 300}, true},   // on the same tick
        {{100, 200, 300}, {150, 250}, false},       // a lap down, not yet over the line
        {{100, 200}, {110, 210}, false},            // nobody has taken the flag
    };
    for (const Case& c : cases) {
        Field f;
        f.tables = racefix::course(1, 1);
        f.ride(0, c.leader);
        RiderTiming& r = f.ride(1, c.rider);
        RaceRules rules;
        reset_race_rules(rules, 0, 3, 0, 0);
        rules.standings = build_standings(f.view());
        EXPECT_EQ(finished_test(rules, f.view(), r), c.finished) << c.rider.size();
    }
    // At a lap end (two-lap race): the race's laps done, or the leader home.
    Field f;
    f.tables = racefix::course(1, 1);
    RiderTiming& leader = f.ride(0, {100});
    RiderTiming& lapped = f.ride(1, {150});
    RaceRules rules;
    reset_race_rules(rules, 0, 2, 0, 0);
    rules.standings = build_standings(f.view());
    lap_completed_rule(rules, f.view(), lapped);
    EXPECT_FALSE(lapped.finished);
    leader.crossings.push_back(200);
    leader.course_position = 2;
    lap_completed_rule(rules, f.view(), leader);
    EXPECT_TRUE(leader.finished);
    rules.standings = build_standings(f.view());
    lap_completed_rule(rules, f.view(), lapped);  // one lap done, but the flag is out
    EXPECT_TRUE(lapped.finished);
}

TEST(RaceRules, BestLapIsNeverTheFirst) {
    Field f;
    f.tables = racefix::course(2, 2);
    // Lap 1 ends at position 1 (tick 1000), lap k at 1 + 2 (k - 1).
    RiderTiming& r = f.ride(0, {500, 1000, 3000, 6000, 7000, 10000, 11000, 14000});
    BestLap b = best_lap(f.tables, r, 0);
    EXPECT_EQ(b.index, 3);  // laps 5000, 4000 (3), 4000 (4): the earlier wins
    EXPECT_EQ(b.ticks, 4000);
    RiderTiming& one = f.ride(1, {10, 20, 30});
    EXPECT_EQ(best_lap(f.tables, one, 0).index, 0);
    EXPECT_EQ(best_lap(f.tables, one, 0).ticks, 0);
    EXPECT_EQ(lap_ticks(f.tables, one, 1, 5), 15);
}

// Four checkpoints a lap. Riders at 1000 and 1200 ticks a checkpoint ride
// from position 0 to 3 in 3000 and 3600: reference 3300, plus a second.
TEST(RaceRules, CuttingPenaltyIsWhatTheRiderGainedOnTheField) {
    struct Case {
        std::vector<int32_t> cutter;
        double penalty;
    };
    const Case cases[] = {
        {{1000, -1, -1, 1000 + 3428 - 384}, 384},  // two skipped, 3 s faster: 3 s
        {{1000, -1, -1, 1000 + 3428}, 0},           // no faster than the field: nothing
        {{1000, 2000, 3000, 4000}, 0},              // nothing missed
        // A missed first checkpoint counts from the gate drop (tick 0): the
        // field took 2000 and 2400 to position 1.
        {{-1, 2500, 3500, 4500}, 0},
        {{-1, 1500, 2500, 3500}, 2200 + 128 - 1500},
    };
    for (const Case& c : cases) {
        Field f;
        f.tables = racefix::course(4, 4);
        f.ride_steady(0, 6, 1000);
        f.ride_steady(1, 6, 1200);
        RiderTiming& r = f.ride(2, c.cutter);
        RaceRules rules;
        reset_race_rules(rules, 0, 3, 0, 0);
        rules.standings = build_standings(f.view());
        EXPECT_NEAR(cutting_penalty(rules, f.view(), r), c.penalty, 1e-6) << c.cutter[3];
    }
}

TEST(RaceRules, ReferenceFromNormalLapsAveragesEveryLapOfARider) {
    Field f;
    f.tables = racefix::course(2, 3);
    // Slot 0: positions 2 -> 4 (first normal lap) in 300, 5 -> 7 in 500.
    f.ride(0, {100, 200, 300, 450, 600, 700, 950, 1200});
    f.ride(1, {100, 200, 300, 400, 500, 600, 700, 800});  // 200 each lap
    RaceRules rules;
    reset_race_rules(rules, 0, 3, 0, 0);
    rules.standings = build_standings(f.view());
    // Asked for 5 -> 7: shifted to 2 -> 4 and 5 -> 7 of every rider.
    EXPECT_DOUBLE_EQ(reference_ticks(rules, f.view(), 5, 7), (400.0 + 200.0) / 2);
    // Nobody rode 7 -> 9: a minute.
    RaceRules none;
    EXPECT_DOUBLE_EQ(reference_ticks(none, f.view(), 7, 9), 7680.0);
}

struct Calls {
    int written = 0, final_calls = 0;
};

TEST(RaceRules, FinalResultsTakeWholeBestLapsOffForCutting) {
    // Slot 2 rides 2000 a checkpoint and cuts position 9 on lap 3. The field
    // rode 8 -> 10 in 10000 and 10600 and the cutter itself in 4000 (lap 2,
    // clean): reference 8200 plus a second, so 8328 - 2000 = 6328 ticks of
    // penalty, over its best lap (lap 3, 6000): one lap off, 328 left.
    Field f;
    f.tables = racefix::course(4, 4);
    f.ride_steady(0, 12, 5000);
    f.ride_steady(1, 12, 5300);
    RiderTiming& cutter =
        f.ride(2, {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, -1, 20000, 22000});
    for (int s : f.riders) f.timing[size_t(s)].finished = true;
    RaceRules rules;
    reset_race_rules(rules, 0, 3, 0, 0);
    Calls calls;
    rules.hooks.user = &calls;
    rules.hooks.write_results = [](void* u) { static_cast<Calls*>(u)->written++; };
    rules.hooks.results_final = [](void* u) { static_cast<Calls*>(u)->final_calls++; };
    update_standings(rules, f.view(), 70000);
    ASSERT_TRUE(rules.final_results);
    EXPECT_EQ(calls.written, 1);
    EXPECT_EQ(calls.final_calls, 1);
    ASSERT_EQ(rules.standings.size(), 3u);
    EXPECT_EQ(rules.standings[0].slot, 0);
    EXPECT_EQ(rules.standings[1].slot, 1);
    const StandingsRow& row = rules.standings[2];
    EXPECT_EQ(row.slot, 2);
    EXPECT_EQ(row.laps_off, 1);
    EXPECT_EQ(row.course_position, 8);
    EXPECT_EQ(row.penalty_ticks, 328);
    EXPECT_EQ(row.last_tick, 22000 + 328);
    EXPECT_EQ(cutter.course_position, 12);  // the rider's own record is untouched
    // Final results are frozen.
    f.timing[0].crossings.push_back(1);
    update_standings(rules, f.view(), 70001);
    EXPECT_EQ(calls.final_calls, 1);
}

TEST(RaceRules, UnfinishedRidersHoldTheResultsUnlessGoneSilentOnAServer) {
    Field f;
    f.tables = racefix::course(1, 1);
    f.ride(0, {100, 200}).finished = true;
    f.ride(1, {150});
    RaceRules rules;
    reset_race_rules(rules, 0, 2, 0, 0);
    update_standings(rules, f.view(), 300);
    EXPECT_FALSE(rules.final_results);
    rules.network = true;
    rules.local_slot = 0;
    rules.hooks.last_state_age = [](void*, int slot) { return slot == 1 ? 128 : 0; };
    update_standings(rules, f.view(), 300);
    EXPECT_TRUE(rules.final_results);
}

TEST(RaceRules, FlagLapsAndClockText) {
    TimingTables t = racefix::course(3, 4);
    struct Case {
        int S, n;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {10, 3}};
    for (const Case& c : cases) EXPECT_EQ(leader_flag_laps(t, c.S), c.n) << c.S;
    EXPECT_EQ(race_clock_text(100, 1800), "Time - 0:00.0 ");
    EXPECT_EQ(race_clock_text(1800 + 128 * 75 + 64, 1800), "Time - 1:15.5 ");
    EXPECT_EQ(lap_time_text(128 * 65 + 32), "1:05.250");
}

}  // namespace

namespace {

TEST(TimeTrial, AnAttemptIsTheSecondLapWhenNothingWasMissed) {
    struct Case {
        std::vector<int32_t> crossings;
        int ticks;
    };
    // F = 2, N = 3: the attempt runs from position 1 to position 4.
    const Case cases[] = {
        {{10, 100, 200, 300, 420}, 320},
        {{10, 100, 200, -1, 420}, 0},   // a missed checkpoint voids it
        {{-1, 100, 200, 300, 420}, 320},  // before the attempt's line: no matter
        {{10, 100, 200, 300}, 0},        // not over the line yet
    };
    for (const Case& c : cases) {
        Field f;
        f.tables = racefix::course(2, 3);
        EXPECT_EQ(attempt_ticks(f.tables, f.ride(0, c.crossings)), c.ticks) << c.crossings.size();
    }
    TimeTrialTimes times;
    time_trial_lap_end(times, 8960, true);
    time_trial_lap_end(times, 0, true);  // an invalid attempt leaves the best
    time_trial_lap_end(times, 8320, false);
    EXPECT_EQ(times.best, 8320);
    EXPECT_EQ(times.last_attempt, 0);
    EXPECT_EQ(time_trial_texts(times), (std::vector<std::string>{"Best 1:05.000"}));
    EXPECT_TRUE(promote_attempt(false, false, 0));
    EXPECT_TRUE(promote_attempt(true, true, 8000));
    EXPECT_FALSE(promote_attempt(true, true, 0));
    EXPECT_FALSE(promote_attempt(true, false, 8000));
}

}  // namespace
