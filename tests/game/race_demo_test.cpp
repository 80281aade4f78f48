// Demos through the race setup: a recorded race, played back; the time
// trial's attempt and ghost.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "../render/draw_fixture.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "core/log.h"
#include "game/app_race.h"
#include "replay/demo.h"
#include "sim/controls.h"

namespace {

// A 128 ft square of gentle ground with two gates and a two-checkpoint lap.
void write_demo_track(const char* folder) {
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 5, 2.0f, 4.0f));
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[size_t(j) * t.samples + i] = 4 + 0.02f * float(i);
    std::vector<TrackFile> files = encode_terrain_files(t);
    const std::string tileinfo = "texture @dirt.png\naddtile\n";
    files.push_back({"tileinfo", std::vector<uint8_t>(tileinfo.begin(), tileinfo.end())});
    TimingTables timing;
    timing.gates.push_back(make_starting_gate({40, 0, 100}, 0));
    timing.gates.push_back(make_starting_gate({48, 0, 100}, 0));
    Checkpoint a, b;
    a.centre = {44, 0, 40};
    a.direction = {0, 0, -1};
    a.radius = 10;
    b.centre = {90, 0, 60};
    b.direction = {0, 0, 1};
    b.radius = 10;
    timing.checkpoints = {a, b};
    timing.first_lap = {0, 1};
    timing.normal_lap = {0, 1};
    std::string text = write_timing_gates(timing);
    files.push_back({"timing_gates", std::vector<uint8_t>(text.begin(), text.end())});
    std::string failed;
    ASSERT_TRUE(write_track_files(std::string("@") + folder, files, failed)) << failed;
}

class RaceDemo : public ::testing::Test {
   protected:
    PrivateHome home;
    RaceChoices choices;
    void SetUp() override {
        write_demo_track("demotest");
        choices.track = "demotest";
        choices.name = "Rec|order";
        choices.number = "77";
        choices.model = "crf450(2013)";
        settings().demo_backups = 2;
    }
    void TearDown() override {
        free_race(race_state());
        close_playback();
        settings().demo_backups = 0;
    }
    std::string home_file(const std::string& rel) { return std::string(home_folder()) + rel; }
};

TEST_F(RaceDemo, RecordedRacePlaysBackWithTheSamePoses) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    req.laps = 4;
    req.record_demo = true;
    ASSERT_TRUE(set_up_race(race, req, choices));
    ASSERT_TRUE(recording());
    int gate = race.rules.start_tick;
    std::map<int, Vec3> ridden;  // frame position at the start of each tick
    for (int i = 0; i < 200; ++i) {
        set_throttle(*race_slot_bike(0), 1);
        set_steer(*race_slot_bike(0), i > 100 ? 0.3f : 0.0f);
        run_race_tick(0);
        ridden[race.sim.tick] = body_position(race_slot_bike(0)->body[kFrameBody]);
    }
    // The next race closes the demo; it does not record.
    req.record_demo = false;
    ASSERT_TRUE(set_up_race(race, req, choices));
    EXPECT_FALSE(recording());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(data_read_all(kDefaultDemo, bytes));
    DemoHeaderRead h = read_demo_header(bytes.data(), bytes.size());
    ASSERT_TRUE(h.ok) << h.reason;
    EXPECT_EQ(h.header.track, "demotest");
    EXPECT_EQ(h.header.laps, 4);
    EXPECT_EQ(h.header.start_tick, gate);
    ASSERT_EQ(h.header.riders.size(), 2u);
    EXPECT_EQ(h.header.riders[0].name, "Rec/order");
    EXPECT_EQ(h.header.riders[0].number, "77");
    EXPECT_EQ(h.header.riders[1].name, "Vuzudadid");
    DemoScan scan = scan_demo_blocks(bytes.data(), bytes.size(), h.length);
    EXPECT_FALSE(scan.truncated);
    size_t entries = 0;
    for (const DemoBlock& b : scan.blocks) entries += b.length / kDemoEntrySize;
    EXPECT_EQ(entries, 2u * 50u);  // two riders at ticks 4, 8, ..., 200

    // Played back: both riders replayed, in the demo's slots, the race clock
    // and gate from the demo.
    std::string reason;
    ASSERT_TRUE(open_playback(kDefaultDemo, reason)) << reason;
    int none[kRiderSlots] = {};
    RaceRequest play;
    play.kinds = none;
    play.from_demo = true;
    play.record_demo = true;  // asked for, but nobody rides here
    ASSERT_TRUE(set_up_race(race, play, choices));
    EXPECT_TRUE(race.demo_playing);
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1}));
    EXPECT_FALSE(race_slot_live(0));
    EXPECT_EQ(race.rules.start_tick, gate);
    EXPECT_EQ(race.slots[0].number, "77");
    EXPECT_FALSE(race_slot_shown(race, 0));  // nothing read yet
    int checked = 0;
    for (int i = 0; i < 180; ++i) {
        run_race_tick(0);
        int t = race.sim.tick;
        if (t % 4 != 0 || !ridden.count(t)) continue;
        replay_pose_hook(race.sim, 0);  // the pose this tick starts from
        Vec3 p = body_position(race_slot_bike(0)->body[kFrameBody]);
        Vec3 d = p - ridden[t];
        EXPECT_LT(length(d), 0.002f) << "tick " << t;
        ++checked;
    }
    EXPECT_GT(checked, 30);
    EXPECT_TRUE(race_slot_shown(race, 0));
    EXPECT_GT(race.slots[0].fade, 0.99f);
    EXPECT_FALSE(recording());  // "Playback Only" records nothing

    // One second back: the clock and the riders go with it, and a crossing
    // made after the new moment is undone.
    int before = race.sim.tick;
    set_course_position(race.timing[0], 0);
    race.timing[0].crossings = {40, before - 10};
    race.timing[0].course_position = 2;
    seek_race_demo(race, -1.0, false);
    EXPECT_EQ(race.sim.tick, before - 128);
    int t = race.sim.tick;
    EXPECT_EQ(race.timing[0].course_position, 1);
    EXPECT_EQ(race.timing[0].crossings, std::vector<int32_t>{40});
    // Forward with every tick run (--accurate-skip) ends at the same moment.
    int back = race.sim.tick;
    seek_race_demo(race, 0.5, true);
    EXPECT_EQ(race.sim.tick, back + 64);
    seek_race_demo(race, -0.5, false);
    EXPECT_EQ(race.sim.tick, back);
    ASSERT_TRUE(ridden.count(t));
    EXPECT_LT(length(body_position(race_slot_bike(0)->body[kFrameBody]) - ridden[t]), 0.01f);

    // The same demo again (a restart): from its start, with both riders.
    ASSERT_TRUE(set_up_race(race, play, choices));
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1}));
    for (int i = 0; i < 40; ++i) run_race_tick(0);
    replay_pose_hook(race.sim, 0);
    ASSERT_TRUE(ridden.count(race.sim.tick));
    EXPECT_LT(length(body_position(race_slot_bike(0)->body[kFrameBody]) - ridden[race.sim.tick]),
              0.01f);
}

TEST_F(RaceDemo, BackupsRotateAtEveryRecordedRace) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    req.record_demo = true;
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(set_up_race(race, req, choices));
        for (int i = 0; i < 16 * (n + 1); ++i) run_race_tick(0);
    }
    free_race(race);
    namespace fs = std::filesystem;
    // Newest: 48 ticks (3 entries); backup 00: 32 ticks; 01: 16 ticks.
    auto entries = [&](const std::string& name) {
        std::vector<uint8_t> b;
        if (!data_read_all(name.c_str(), b)) return -1;
        DemoHeaderRead h = read_demo_header(b.data(), b.size());
        if (!h.ok) return -2;
        int n = 0;
        for (const DemoBlock& blk : scan_demo_blocks(b.data(), b.size(), h.length).blocks)
            n += int(blk.length / 44);
        return n;
    };
    EXPECT_EQ(entries(kDefaultDemo), 12);
    EXPECT_EQ(entries("@demos/default00.qzdemo"), 8);
    EXPECT_EQ(entries("@demos/default01.qzdemo"), 4);
    EXPECT_FALSE(fs::exists(home_file("demos/default02.qzdemo")));
}

TEST_F(RaceDemo, TimeTrialRecordsTheAttemptAndRidesTheFastestLapAsAGhost) {
    RaceState& race = race_state();
    RaceRequest tt;  // no kinds: time trial
    ASSERT_TRUE(set_up_race(race, tt, choices));
    EXPECT_TRUE(recording());
    EXPECT_EQ(race.riders, std::vector<int>{0});  // no fastest lap yet: no ghost
    std::map<int, Vec3> ridden;                   // frame position at the start of each tick
    for (int i = 0; i < 256; ++i) {               // stays on the ground (it ends at z = 0)
        set_throttle(*race_slot_bike(0), 1);
        run_race_tick(0);
        ridden[race.sim.tick] = body_position(race_slot_bike(0)->body[kFrameBody]);
    }
    ASSERT_GT(length(ridden.rbegin()->second - ridden.begin()->second), 10.0f);
    EXPECT_EQ(name_demo("mine"), "Not currently recording a demo");
    restart_time_trial_attempt(race);  // the attempt so far is in lastlap
    ASSERT_TRUE(keep_lap_as_fastest("demotest"));
    restart_time_trial_attempt(race);
    ASSERT_EQ(race.riders, (std::vector<int>{0, 1}));
    EXPECT_FALSE(race_slot_live(1));
    EXPECT_TRUE(race_slot_live(0));
    EXPECT_EQ(race.slots[1].number, "77");
    // The ghost rides the attempt again, shifted to now.
    int64_t offset = replay_state().player.offset;
    EXPECT_GT(offset, 200);
    int checked = 0;
    for (int i = 0; i < 256; ++i) {
        run_race_tick(0);
        int then = int(race.sim.tick - offset);
        if (then % 4 != 0 || !ridden.count(then)) continue;
        replay_pose_hook(race.sim, 1);
        EXPECT_LT(length(body_position(race_slot_bike(1)->body[kFrameBody]) - ridden[then]), 0.002f)
            << then;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    // At the end of a lap the ghost comes back from its file at the start of
    // the next one (the course position the race rules give it).
    ASSERT_TRUE(load_time_trial_ghost(race, 1));
    EXPECT_EQ(race.timing[1].course_position, 1);
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1}));
    // Its first block was written 16 ticks into the attempt, which began at 300 s.
    EXPECT_EQ(replay_state().player.offset, int64_t(race.sim.tick) - (kTimeTrialStartTick + 16));
    EXPECT_TRUE(race_slot_shown(race, 1));
}

// The player's timing passes the end of the attempt lap (positions 1 to 3
// of the test track) in the next tick.
void finish_attempt_lap(RaceState& race, int slot, int lap_ticks) {
    RiderTiming& r = race.timing[size_t(slot)];
    const int now = race.sim.tick;
    r.crossings = {now - lap_ticks - 10, now - lap_ticks, now - lap_ticks / 2, now};
    r.course_position = 4;
}

TEST_F(RaceDemo, AttemptLapEndsKeepTheLapThatBeatTheGhost) {
    RaceState& race = race_state();
    RaceRequest tt;
    ASSERT_TRUE(set_up_race(race, tt, choices));
    for (int i = 0; i < 200; ++i) run_race_tick(0);
    const std::string fastlap = lap_demo_name("demotest", true);
    std::vector<uint8_t> first, kept, last;
    ASSERT_FALSE(data_read_all(fastlap.c_str(), first));

    // No fastest lap yet: the first whole attempt becomes it, and rides at
    // once as the ghost while the next attempt is recorded.
    finish_attempt_lap(race, 0, 150);
    run_race_tick(0);
    EXPECT_EQ(race.time_trial_times.last_attempt, 150);
    ASSERT_TRUE(data_read_all(fastlap.c_str(), first));
    ASSERT_TRUE(data_read_all(lap_demo_name("demotest", false).c_str(), last));
    EXPECT_EQ(first, last);
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1}));
    EXPECT_EQ(race.timing[1].course_position, 1);
    EXPECT_TRUE(recording());

    // The ghost reaches the line first in the same tick: the player's lap,
    // though faster, is not kept.
    for (int i = 0; i < 100; ++i) run_race_tick(0);
    finish_attempt_lap(race, 1, 150);
    finish_attempt_lap(race, 0, 90);
    run_race_tick(0);
    EXPECT_EQ(race.time_trial_times.last_attempt, 90);
    ASSERT_TRUE(data_read_all(fastlap.c_str(), kept));
    EXPECT_EQ(kept, first);

    // Ahead of the ghost: kept.
    for (int i = 0; i < 100; ++i) run_race_tick(0);
    finish_attempt_lap(race, 0, 80);
    run_race_tick(0);
    ASSERT_TRUE(data_read_all(fastlap.c_str(), kept));
    ASSERT_TRUE(data_read_all(lap_demo_name("demotest", false).c_str(), last));
    EXPECT_NE(kept, first);
    EXPECT_EQ(kept, last);
}

TEST_F(RaceDemo, RaceAgainstADemoRidesBesideItsRiders) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    req.record_demo = true;
    ASSERT_TRUE(set_up_race(race, req, choices));
    for (int i = 0; i < 64; ++i) run_race_tick(0);
    int gate = race.rules.start_tick;
    free_race(race);

    // Against the demo just made, from the very file a recording would
    // overwrite: raced, but not recorded.
    std::string reason;
    ASSERT_TRUE(open_playback(kDefaultDemo, reason)) << reason;
    int against[kRiderSlots] = {};
    against[1] = kSlotHuman;  // the demo's one rider takes slot 0
    RaceRequest play;
    play.kinds = against;
    play.from_demo = true;
    play.record_demo = true;
    clear_messages();
    ASSERT_TRUE(set_up_race(race, play, choices));
    EXPECT_FALSE(recording());
    bool told = false;
    for (int i = 0; i < shown_message_count(); ++i)
        told = told || std::string(shown_message(i)) ==
                           "Can't record and play from same file - recording disabled";
    EXPECT_TRUE(told);
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1}));
    EXPECT_FALSE(race_slot_live(0));
    EXPECT_TRUE(race_slot_live(1));
    EXPECT_EQ(race.viewed_slot, 1);
    EXPECT_EQ(race.rules.start_tick, gate);  // the demo's gate drop holds for both
    // A live rider cannot be taken back through time.
    for (int i = 0; i < 200; ++i) run_race_tick(1);
    int now = race.sim.tick;
    seek_race_demo(race, -1.0, false);
    EXPECT_EQ(race.sim.tick, now);

    // Against a named copy: recorded, the live rider only.
    free_race(race);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(data_read_all(kDefaultDemo, bytes));
    ASSERT_TRUE(data_write_all("@demos/copy.qzdemo", bytes.data(), bytes.size()));
    ASSERT_TRUE(open_playback("copy", reason)) << reason;
    ASSERT_TRUE(set_up_race(race, play, choices));
    EXPECT_TRUE(recording());
    std::vector<int> recorded;
    DemoHeader h = race_demo_header(race, recorded);
    EXPECT_EQ(recorded, std::vector<int>{1});
}

}  // namespace
