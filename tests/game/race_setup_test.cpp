#include "game/app_race.h"
#include "game/app_network.h"
#include "game/race_scene.h"
#include "game/app.h"
#include "data/settings.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "../render/draw_fixture.h"
#include "data/datafile.h"
#include "net/client.h"
#include "net/protocol.h"
#include "replay/demo.h"
#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/shape.h"

namespace {

// ---- the steps as pure functions ----

TEST(RaceSetupSteps, RosterShuffleIsAPermutationFixedByTheSeed) {
    std::mt19937 a(1234), b(1234), c(99);
    int oa[kRosterSize], ob[kRosterSize], oc[kRosterSize];
    shuffle_roster(a, oa);
    shuffle_roster(b, ob);
    shuffle_roster(c, oc);
    EXPECT_TRUE(std::equal(oa, oa + kRosterSize, ob));
    EXPECT_FALSE(std::equal(oa, oa + kRosterSize, oc));
    std::set<int> seen(oa, oa + kRosterSize);
    EXPECT_EQ(seen.size(), size_t(kRosterSize));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), kRosterSize - 1);
    // The last swap draws with n = 1, so position 0 and 1 come from the
    // earlier rounds; 79 draws are used in all.
    std::mt19937 d(1234);
    for (int i = 0; i < 79; ++i) d();
    EXPECT_EQ(a(), d());
}

TEST(RaceSetupSteps, GateDropsBetween13And15Seconds) {
    struct Case {
        uint32_t r;
        int tick;
    };
    const Case cases[] = {
        {0, 13 * 128},           {0x80000000u, 13 * 128},  // the top bit is masked off
        {0x40000000u, 14 * 128}, {0x7FFFFFFFu, 15 * 128 - 1}, {0xFFFFFFFFu, 15 * 128 - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(gate_drop_tick_from(c.r), c.tick) << std::hex << c.r;
}

TEST(RaceSetupSteps, StartPlacesFillRowsBehindTheGates) {
    std::vector<StartingGate> gates;
    for (int g = 0; g < 3; ++g) gates.push_back(make_starting_gate({100.0f + 6 * g, 0, 50}, 0.5f));
    // Slot 4 of 3 gates: gate 1, row 1, 10.625 ft along the gate's heading.
    StartPlace p = start_place(gates, 4, 512);
    EXPECT_NEAR(p.position.x, 106 + std::sin(0.5f) * 10.625f, 1e-4);
    EXPECT_NEAR(p.position.z, 50 + std::cos(0.5f) * 10.625f, 1e-4);
    EXPECT_FLOAT_EQ(p.heading, 0.5f);
    StartPlace first = start_place(gates, 0, 512);
    EXPECT_NEAR(first.position.z, 50 + std::cos(0.5f) * 0.625f, 1e-4);
    // No gates: a line across the middle of the terrain.
    StartPlace none = start_place({}, 3, 512);
    EXPECT_FLOAT_EQ(none.position.x, 15 + 256);
    EXPECT_FLOAT_EQ(none.position.z, 256);
    EXPECT_FLOAT_EQ(none.heading, 0);
}

TEST(RaceSetupSteps, SlotKindsKeepOneHumanAndAlwaysSomeoneToView) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> kinds;  // slot, kind
        bool demo;
        int viewed;
        std::vector<std::pair<int, int>> after;  // slot, kind expected
    };
    const Case cases[] = {
        {"two humans keep the first",
         {{3, kSlotHuman}, {5, kSlotHuman}, {1, kSlotRobot}},
         false,
         3,
         {{3, kSlotHuman}, {5, kSlotEmpty}, {1, kSlotRobot}}},
        {"robots only view the first",
         {{2, kSlotRobot}, {4, kSlotRobot125}},
         false,
         2,
         {{0, kSlotEmpty}}},
        {"nobody and no demo: a robot in slot 0", {}, false, 0, {{0, kSlotRobot}}},
        {"nobody with a demo: slot 0 stays empty", {}, true, 0, {{0, kSlotEmpty}}},
        {"a human later than a robot is viewed",
         {{0, kSlotRobot}, {19, kSlotHuman}},
         false,
         19,
         {{19, kSlotHuman}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int kinds[kRiderSlots] = {};
        for (auto [slot, kind] : c.kinds) kinds[slot] = kind;
        EXPECT_EQ(settle_slot_kinds(kinds, c.demo), c.viewed);
        for (auto [slot, kind] : c.after) EXPECT_EQ(kinds[slot], kind) << "slot " << slot;
    }
}

TEST(RaceSetupSteps, RobotKindsPickTheirRosterEntry) {
    int order[kRosterSize];
    for (int i = 0; i < kRosterSize; ++i) order[i] = i;
    const RosterEntry* r = robot_roster();
    EXPECT_STREQ(r[pick_robot(kSlotRobotNumber + 42, order, 0)].number, "42");
    EXPECT_EQ(order[0], 42 - 20);  // swapped into the next free position
    int e125 = pick_robot(kSlotRobot125, order, 1);
    EXPECT_NE(std::strstr(r[e125].bike, "125"), nullptr);
    int e250 = pick_robot(kSlotRobot250, order, 2);
    EXPECT_NE(std::strstr(r[e250].bike, "250"), nullptr);
    // A plain robot takes the next entry as the shuffle left it.
    EXPECT_EQ(pick_robot(kSlotRobot, order, 3), order[3]);
    // A number not in the roster falls back to the next entry.
    EXPECT_EQ(pick_robot(kSlotRobotNumber + 7, order, 4), order[4]);
    std::set<std::string> numbers;
    for (int i = 0; i < kRosterSize; ++i) numbers.insert(r[i].number);
    EXPECT_EQ(numbers.size(), size_t(kRosterSize));
    EXPECT_EQ(aliased_bike_model("crf250"), "crf250(2008)");
    EXPECT_EQ(aliased_bike_model("kx125"), "kx125");
}

TEST(RaceSetupSteps, WorkingSetRange) {
    constexpr uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
    WorkingSetRange four = working_set_range(4 * GiB);
    EXPECT_FALSE(four.left_alone);
    EXPECT_EQ(four.minimum, GiB);
    EXPECT_EQ(four.maximum, 2 * GiB - 32 * MiB);
    WorkingSetRange small = working_set_range(512 * MiB);
    EXPECT_EQ(small.minimum, 480 * MiB);
    EXPECT_EQ(small.maximum, 480 * MiB);
    EXPECT_TRUE(working_set_range(63 * MiB).left_alone);
}

// ---- whole setups on a small track written into the home folder ----

// A 64 ft square with a bump, three gates facing -z along z = 20.
void write_fixture_track(const char* folder, float bump) {
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 4, 2.0f, 10.0f));
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i) {
            float dx = i * 2.0f - 26, dz = j * 2.0f - 32;
            t.heights[size_t(j) * t.samples + i] = 10 + bump * std::exp(-(dx * dx + dz * dz) / 40);
        }
    std::vector<TrackFile> files = encode_terrain_files(t);
    files.push_back({"tileinfo", {}});
    const std::string tileinfo = "texture @dirt.png\naddtile\n";
    files.back().bytes.assign(tileinfo.begin(), tileinfo.end());
    TimingTables timing;
    for (int g = 0; g < 3; ++g)
        timing.gates.push_back(make_starting_gate({20.0f + 6 * g, 0, 20}, 0));
    // Two checkpoints: the course runs along +x at z = 40, back along -x at z = 10.
    Checkpoint a, b;
    a.centre = {30, 0, 40};
    a.direction = {1, 0, 0};
    a.radius = 8;
    b.centre = {30, 0, 10};
    b.direction = {-1, 0, 0};
    b.radius = 8;
    timing.checkpoints = {a, b};
    timing.first_lap = {0, 1};
    timing.normal_lap = {0, 1};
    std::string text = write_timing_gates(timing);
    files.push_back({"timing_gates", std::vector<uint8_t>(text.begin(), text.end())});
    std::string failed;
    ASSERT_TRUE(write_track_files(std::string("@") + folder, files, failed)) << failed;
}

// Put down to rest, not dropped and not buried: the tyres press into the
// ground (their share of the load, under 0.1 ft) and 0.1 ft higher the bike
// is clear of it.
bool resting_on(BikeState& bike, const Terrain& ground) {
    bool pressed = bike_touches_ground(bike, ground);
    translate_bike(bike, 0, 0.1f, 0);
    bool clear_above = !bike_touches_ground(bike, ground);
    translate_bike(bike, 0, -0.1f, 0);
    return pressed && clear_above;
}

class RaceSetupTrack : public ::testing::Test {
   protected:
    PrivateHome home;
    void SetUp() override {
        write_fixture_track("racetest/bumpy", 3.0f);
        choices.track = "racetest/bumpy";
        choices.name = "Tester";
        choices.number = "7";
        choices.model = "crf450(2013)";
    }
    void TearDown() override { free_race(race_state()); }
    RaceChoices choices;
};

TEST_F(RaceSetupTrack, RidersLineUpBehindTheGatesOnTheGround) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    kinds[2] = kSlotHuman;  // a second human is dropped
    kinds[4] = kSlotRobotNumber + 42;
    RaceRequest req;
    req.kinds = kinds;
    req.laps = 3;
    std::vector<std::string> steps;
    ASSERT_TRUE(set_up_race(race, req, choices, [&](const char* s) { steps.push_back(s); }));
    EXPECT_EQ(steps, (std::vector<std::string>{"Resetting...", "Remembering lines...",
                                               "Cleaning up...", "Loading track...",
                                               "Analyzing lines...", "Loading bikes..."}));
    EXPECT_EQ(race.riders, (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(race.viewed_slot, 0);
    EXPECT_EQ(race.kinds[2], kSlotEmpty);
    EXPECT_EQ(race.sim.tick, 0);
    EXPECT_GE(race.rules.start_tick, 13 * 128);
    EXPECT_LT(race.rules.start_tick, 15 * 128);
    // The bikes' controls count from the same gate drop the rules use.
    EXPECT_EQ(race.sim.race_start_tick, race.rules.start_tick);
    EXPECT_EQ(race.rules.race_lap_count, 3);
    EXPECT_EQ(race.rules.halfway_lap, 2);
    EXPECT_EQ(race.slots[4].number, "42");
    EXPECT_EQ(race.slots[1].name, "Vuzudadid");
    EXPECT_EQ(race.slots[0].name, "Tester");
    EXPECT_TRUE(race_slot_live(0));
    EXPECT_FALSE(race_slot_live(1));

    const Terrain& ground = race.track.terrain;
    for (int s : race.riders) {
        SCOPED_TRACE(s);
        BikeState& bike = *race.sim.slots[size_t(s)].bike;
        EXPECT_TRUE(resting_on(bike, ground));
        // Facing the gate (-z) from behind it (+z side).
        Vec3 forward = frame_forward(bike);
        EXPECT_LT(forward.z, -0.99f);
        Vec3 p = body_position(bike.body[kFrameBody]);
        StartPlace place = start_place(race.track.timing.gates, s, ground.extent);
        EXPECT_NEAR(p.x, place.position.x, 3.0f);
        EXPECT_GT(p.z, 20.0f);
    }
    // Slot 4 starts a row further back than slot 1 (gate 1 in both).
    EXPECT_GT(race.slots[4].start.z - race.slots[1].start.z, 9.0f);
    // The scene for the renderer: the track, three gates, the riders.
    EXPECT_EQ(race.graphics.scene_changed, nullptr);  // a headless race draws nothing
    fill_race_scene(race);
    EXPECT_EQ(race_scene().terrain, &race.track.terrain);
    EXPECT_EQ(race_scene().statues.size(), 3u);
    EXPECT_EQ(race_scene().riders.size(), 3u);
    EXPECT_EQ(race_scene().viewed, 0);
}

TEST_F(RaceSetupTrack, MoreRobotsThanTheRosterLeavesTheRestEmpty) {
    RaceState& race = race_state();
    int kinds[kRiderSlots];
    std::fill(kinds, kinds + kRiderSlots, int(kSlotRobot));
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    EXPECT_EQ(race.riders.size(), size_t(kRosterSize));
    EXPECT_EQ(race_slot_bike(kRosterSize), nullptr);
    std::set<std::string> numbers;
    for (int s : race.riders) numbers.insert(race.slots[s].number);
    EXPECT_EQ(numbers.size(), size_t(kRosterSize));  // every roster entry once
}

TEST_F(RaceSetupTrack, TimeTrialHasOneRiderStartingLate) {
    RaceState& race = race_state();
    RaceRequest req;  // no kinds
    ASSERT_TRUE(set_up_race(race, req, choices));
    ASSERT_TRUE(timing_usable(race.track.timing));
    EXPECT_TRUE(race.time_trial);
    EXPECT_EQ(race.riders, std::vector<int>{0});
    EXPECT_EQ(race.sim.tick, 300 * 128);
    EXPECT_TRUE(race_slot_live(0));
    // The attempt starts at the first checkpoint, facing along the course.
    BikeState& bike = *race_slot_bike(0);
    Vec3 p = body_position(bike.body[kFrameBody]);
    EXPECT_NEAR(p.x, 30, 5);  // the bike's own origin is where it is put down
    EXPECT_NEAR(p.z, 40, 3);
    EXPECT_GT(frame_forward(bike).x, 0.99f);
    EXPECT_TRUE(resting_on(bike, race.track.terrain));

    // Wherever the rider is, a restart goes back to the checkpoint two before
    // the end of lap 1 (here the first), not two back from where it is.
    set_course_position(race.timing[0], 3);  // next to pass: the second checkpoint of lap 2
    translate_bike(bike, 0, 0, -30);
    restart_time_trial_attempt(race);
    p = body_position(bike.body[kFrameBody]);
    EXPECT_NEAR(p.z, 40, 3);
    EXPECT_GT(frame_forward(bike).x, 0.99f);
    EXPECT_EQ(race.timing[0].course_position, 0);
}

// A bike is set down clear of everything solid at its spot: the ground, a
// statue with a shape, a gate machine and a bike already standing there.
TEST_F(RaceSetupTrack, BikesAreSetDownClearOfStatuesGatesAndOtherBikes) {
    // One sphere, 1 ft across, 1 ft up: under the frame of a bike set down
    // over it. The gates' machines get the same shape.
    const std::string block = "1\n0 1 0 1 0.5 2500 250\n";
    ASSERT_TRUE(data_write_all("@racetest/block.shp", block.data(), block.size()));
    ASSERT_TRUE(data_write_all("@startgate.shp", block.data(), block.size()));
    clear_shape_cache();  // earlier races in this process looked for the gate shape
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    Statue statue;
    statue.position = {44, 10, 44};
    statue.shape = "@racetest/block.shp";
    race.track.scenery.statues.push_back(statue);
    rebuild_statue_grid(race.track);
    ASSERT_TRUE(race.track.timing.gates[1].has_object);
    const Vec3 gate = race.track.timing.gates[1].object.position;  // (26, 0, 17)

    BikeState& a = add_rider(race.sim, 5, "crf450(2013)");
    drop_bike(race, a, 50, 14, 0);  // open flat ground
    const Vec3 frame = body_position(a.body[kFrameBody]);
    const float clear = frame.y;
    // Where the frame stands from the point the bike is put down at.
    const float dx = frame.x - 50, dz = frame.z - 14;
    struct Case {
        const char* what;
        float x, z;  // where the frame is to stand
    };
    const Case cases[] = {
        {"on the statue", 44, 44},
        {"on the gate machine", gate.x, gate.z},
        {"on the other bike", frame.x, frame.z},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BikeState& b = add_rider(race.sim, 6, "crf450(2013)");
        drop_bike(race, b, c.x - dx, c.z - dz, 0);
        EXPECT_GT(body_position(b.body[kFrameBody]).y, clear + 0.2f);
        EXPECT_FALSE(bike_placement_blocked(race, b));
        EXPECT_FALSE(bikes_overlap(a, b));
        remove_rider(race.sim, 6);
    }
}

TEST(WarpRun, SlotKindsRotateByOne) {
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    kinds[kRiderSlots - 1] = kSlotRobot125;
    rotate_slot_kinds(kinds);
    EXPECT_EQ(kinds[0], kSlotRobot125);  // the last slot's kind comes round
    EXPECT_EQ(kinds[1], kSlotHuman);
    EXPECT_EQ(kinds[2], kSlotRobot);
    EXPECT_EQ(kinds[kRiderSlots - 1], kSlotEmpty);
}

// A warp run starts the next race once the leader has run every lap, with the
// kinds rotated and the race length of the settings.
TEST_F(RaceSetupTrack, WarpRunRestartsWhenTheLeaderHasRunEveryLap) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    req.laps = 2;
    ASSERT_TRUE(set_up_race(race, req, choices));
    ASSERT_TRUE(timing_usable(race.track.timing));
    // Two checkpoints a lap, both laps alike: position S has run (S - 2) / 2 + 1 laps.
    struct Case {
        int leader_position, other_position;
        bool over;
    };
    const Case cases[] = {{0, 0, false}, {3, 1, false}, {4, 1, true}, {2, 5, true}};
    for (const Case& c : cases) {
        set_course_position(race.timing[0], c.leader_position);
        set_course_position(race.timing[1], c.other_position);
        EXPECT_EQ(warp_race_over(race), c.over) << c.leader_position << " " << c.other_position;
    }
    race.laps = 0;  // a race on time alone
    EXPECT_FALSE(warp_race_over(race));
    race.laps = 2;

    AppState app;
    app.tracks.push_back({"racetest/bumpy", "Bumpy"});
    app.chosen_track = 0;
    settings().laps.value = 3;
    settings().minutes.value = 2;
    restart_warp_race(app);
    EXPECT_EQ(race.laps, 3);
    EXPECT_EQ(race.time_limit_ticks, 2 * 60 * 128);
    EXPECT_EQ(race.riders, (std::vector<int>{1, 2}));
    EXPECT_EQ(race.kinds[1], kSlotHuman);
    EXPECT_EQ(app.viewed_slot, 1);
    EXPECT_FALSE(warp_race_over(race));  // a fresh race
}

TEST_F(RaceSetupTrack, TheRulesListenToTheTickAndTheTiming) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    req.laps = 2;
    ASSERT_TRUE(set_up_race(race, req, choices));
    ASSERT_FALSE(race.track.timing.gates.empty());
    EXPECT_FLOAT_EQ(race.track.timing.gates[0].tilt, 0.5890486f);  // raised
    // The tick's tail drops the gates half-way 8 ticks after the start.
    ASSERT_NE(race.sim.hooks.update_standings, nullptr);
    for (race.sim.tick = 0; race.sim.tick <= race.rules.start_tick + 8; ++race.sim.tick)
        race.sim.hooks.update_standings(race.sim);
    EXPECT_NEAR(race.track.timing.gates[0].tilt, 0.5890486f / 2, 1e-6);
    EXPECT_EQ(race.rules.standings.size(), 2u);
    EXPECT_EQ(race.rules.standings[0].slot, 0);  // nobody has passed anything: by slot
    // Slot 1's front wheel into the first checkpoint: it leads at once.
    BikeState& bike = *race_slot_bike(1);
    Vec3 wheel = body_position(bike.body[kFrontWheelBody]);
    translate_bike(bike, 30.5f - wheel.x, 0, 40 - wheel.z);
    race.sim.hooks.timing_step(race.sim, 1);
    EXPECT_EQ(race.timing[1].course_position, 1);
    EXPECT_EQ(race.rules.standings[0].slot, 1);
}

TEST_F(RaceSetupTrack, TimeTrialAttemptsRunFromLineToLine) {
    RaceState& race = race_state();
    RaceRequest req;  // no kinds: a time trial
    ASSERT_TRUE(set_up_race(race, req, choices));
    BikeState& bike = *race_slot_bike(0);
    const int t = race.sim.tick;
    // The front wheel into checkpoint a (30, 40) or the line b (30, 10) at a tick.
    auto pass = [&](bool line, int at) {
        Vec3 w = body_position(bike.body[kFrontWheelBody]);
        translate_bike(bike, (line ? 29.5f : 30.5f) - w.x, 0, (line ? 10.0f : 40.0f) - w.z);
        race.sim.tick = t + at;
        race.sim.hooks.timing_step(race.sim, 0);
        race.sim.hooks.update_standings(race.sim);
    };
    pass(false, 100);
    pass(true, 900);  // the run-up ends on the line and the first attempt starts there
    EXPECT_EQ(race.time_trial_times.last_attempt, 0);
    EXPECT_EQ(race.timing[0].course_position, 2);
    pass(false, 1500);
    pass(true, 2180);
    EXPECT_EQ(race.time_trial_times.last_attempt, 1280);
    EXPECT_EQ(race.time_trial_times.best, 1280);
    pass(false, 2800);
    pass(true, 3600);  // slower: the best stays
    EXPECT_EQ(race.time_trial_times.last_attempt, 1420);
    EXPECT_EQ(race.time_trial_times.best, 1280);
    restart_time_trial_attempt(race);  // backing up aborts the attempt
    EXPECT_EQ(race.time_trial_times.last_attempt, 0);
    EXPECT_EQ(race.time_trial_times.best, 1280);
}

TEST_F(RaceSetupTrack, SameTrackIsKeptUntilAReloadIsForced) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    // A rut dug in this race survives a restart on the same track...
    race.track.terrain.heights[0] = -50;
    ASSERT_TRUE(set_up_race(race, req, choices));
    EXPECT_FLOAT_EQ(race.track.terrain.heights[0], -50);
    // ...and goes when the console forces a reload.
    race.force_reload = true;
    ASSERT_TRUE(set_up_race(race, req, choices));
    EXPECT_FLOAT_EQ(race.track.terrain.heights[0], 10);
    EXPECT_FALSE(race.force_reload);
    // Rider bikes are rebuilt every time: still one.
    EXPECT_EQ(race.riders.size(), 1u);
}

TEST(TerrainEffectOptions, ClampedAndTheRoostFollowsTheSettingUnlessGiven) {
    RaceState& race = race_state();
    set_terrain_effect_options(race, 250, -5);
    EXPECT_EQ(race.sim.erosion_rate, 100);
    EXPECT_EQ(race.deform.roost_frequency, 0);
    follow_roost_density(race, 512.9);  // the menus' "Roost Density"
    EXPECT_EQ(race.deform.roost_frequency, 512);
    follow_roost_density(race, 4000);
    EXPECT_EQ(race.deform.roost_frequency, 1000);
    set_terrain_effect_options(race, 7.5f, 300, true);  // "--roostfrequency 300"
    follow_roost_density(race, 512);
    EXPECT_EQ(race.deform.roost_frequency, 300);
    EXPECT_EQ(race.sim.erosion_rate, 7.5f);
    set_terrain_effect_options(race, 0, 1000);
}

TEST_F(RaceSetupTrack, MissingTrackLeavesNoRace) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    choices.track = "racetest/nowhere";
    EXPECT_FALSE(set_up_race(race, req, choices));
    EXPECT_FALSE(race_track_loaded());
    EXPECT_TRUE(race.riders.empty());
    EXPECT_EQ(race_slot_bike(0), nullptr);
}

// The player's bike ridden off the map comes back at the last checkpoint
// passed after 3 s, facing along the course, with a message; "r" does the
// same at once, and before the first checkpoint it goes to the start place.
TEST_F(RaceSetupTrack, PlayerOffTheMapOrAskingComesBackToTheCourse) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    race.rules.start_tick = race.sim.race_start_tick = 0;
    BikeState& bike = *race_slot_bike(0);
    Vec3 start = body_position(bike.body[kFrameBody]);
    set_course_position(race.timing[0], 1);  // passed the first checkpoint, (30, 40) along +x
    clear_messages();

    translate_bike(bike, 0, 0, -80);  // beyond the z = 0 edge
    for (int i = 1; i < kOffMapRescueTicks; ++i) run_race_tick(0);
    EXPECT_LT(body_position(bike.body[kFrameBody]).z, 0.0f);
    run_race_tick(0);
    Vec3 p = body_position(bike.body[kFrameBody]);
    EXPECT_NEAR(p.x, 30 - 3.6f, 0.5f);  // the frame sits 3.6 ft behind the place
    EXPECT_NEAR(p.z, 40, 0.5f);
    EXPECT_GT(frame_forward(bike).x, 0.99f);
    EXPECT_TRUE(resting_on(bike, race.track.terrain));
    ASSERT_GT(shown_message_count(), 0);
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Off the map: back on the course\n");

    // The key, with nothing passed yet: back to the start place.
    set_course_position(race.timing[0], 0);
    translate_bike(bike, 5, 0, 5);
    AppState app;
    app.view_mode = 3;
    app.viewed_slot = 0;
    InputEvent e;
    e.code = 'r';
    e.pressed = true;
    handle_event(app, e);
    p = body_position(bike.body[kFrameBody]);
    EXPECT_NEAR(p.x, start.x, 0.01f);
    EXPECT_NEAR(p.z, start.z, 0.01f);
    EXPECT_STREQ(shown_message(shown_message_count() - 1), "Back on the course\n");
}

// A digit key with trackside cameras on the track looks through that camera,
// the player riding or not; 0 goes back to the camera that follows.
TEST_F(RaceSetupTrack, DigitKeysLookThroughTracksideCameras) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    race.track.scenery.cameras.cameras.resize(3);
    AppState app;
    app.view_mode = 0;
    app.viewed_slot = 0;
    InputEvent e;
    e.pressed = true;
    e.code = '2';
    handle_event(app, e);
    EXPECT_EQ(app.view_mode, 4);
    EXPECT_EQ(app.trackside_camera, 1);
    e.code = '0';
    handle_event(app, e);
    EXPECT_EQ(app.view_mode, 4);
    EXPECT_EQ(app.trackside_camera, -1);
}

TEST_F(RaceSetupTrack, TicksMoveTheRaceClockAndKeepTheBikesFinite) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    ASSERT_TRUE(set_up_race(race, req, choices));
    for (int i = 0; i < 256; ++i) run_race_tick(0);
    EXPECT_EQ(race.sim.tick, 256);
    Vec3 p = body_position(race_slot_bike(0)->body[kFrameBody]);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_GT(p.y, 5.0f);  // still on the ground, not fallen through it
}

// ---- the generated practice track's start, without a window ----

class PracticeStart : public ::testing::Test {
   protected:
    PrivateHome home;
    std::string game;
    void SetUp() override {
        const char* env = std::getenv("RUTLINE_GAME_DIR");
        if (!env) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
        game = env;
        setenv("QZ_HOME", game.c_str(), 1);
        data_reset();
        // Shapes looked for in other tests' data folders were remembered as missing.
        clear_shape_cache();
        std::vector<uint8_t> probe;
        if (!data_read_all("@practice/terrain.hf", probe)) GTEST_SKIP() << "no practice track";
    }
    void TearDown() override {
        free_race(race_state());
        unsetenv("QZ_HOME");
        data_reset();
        clear_shape_cache();
    }
    // A race with one human rider in `slot`, the gates already down.
    BikeState& ride_alone_from(int slot) {
        RaceState& race = race_state();
        int kinds[kRiderSlots] = {};
        kinds[slot] = kSlotHuman;
        RaceRequest req;
        req.kinds = kinds;
        RaceChoices choices;
        choices.track = "practice";
        choices.model = "crf450(2013)";
        EXPECT_TRUE(set_up_race(race, req, choices));
        race.rules.start_tick = race.sim.race_start_tick = 0;
        return *race_slot_bike(slot);
    }
};

// Riders face along the start straight from both ends of the gate line and
// from the second row, and full throttle alone keeps them on their line.
TEST_F(PracticeStart, RidersFaceTheCourseAndHoldTheirLineOnTheThrottle) {
    for (int slot : {0, 9, 19}) {
        SCOPED_TRACE(slot);
        BikeState& bike = ride_alone_from(slot);
        const std::vector<StartingGate>& gates = race_state().track.timing.gates;
        ASSERT_EQ(gates.size(), 10u);
        // The course runs square to the line of gates, away from the riders'
        // side of it (the first checkpoint lies ahead).
        Vec3 across = normalize(gates.back().position - gates.front().position);
        Vec3 ahead = normalize(Vec3{-across.z, 0, across.x});
        const TimingTables& t = race_state().track.timing;
        Vec3 to_first = t.checkpoints[size_t(sequence_checkpoint(t, 0))].centre - gates[0].position;
        if (dot(ahead, to_first) < 0) ahead = ahead * -1.0f;
        Vec3 forward = frame_forward(bike);
        EXPECT_GT(dot(forward, ahead), std::cos(0.2f / 57.3f));
        Vec3 start = body_position(bike.body[kFrameBody]);

        for (int i = 0; i < 5 * 128; ++i) {
            set_throttle(bike, 1);
            run_race_tick(slot);
        }
        Vec3 moved = body_position(bike.body[kFrameBody]) - start;
        EXPECT_GT(dot(moved, ahead), 150.0f);  // it went somewhere
        EXPECT_LT(std::fabs(dot(moved, across)), 1.0f);
        EXPECT_EQ(bike.crash_count, 0);
    }
}

// A raised gate holds a bike whose rider opens the throttle early; once
// the gate is down the same bike rides away over it.
TEST_F(PracticeStart, RaisedGateHoldsABikeOnFullThrottle) {
    RaceState& race = race_state();
    int kinds[kRiderSlots] = {};
    kinds[3] = kSlotHuman;
    RaceRequest req;
    req.kinds = kinds;
    RaceChoices choices;
    choices.track = "practice";
    choices.model = "crf450(2013)";
    ASSERT_TRUE(set_up_race(race, req, choices));
    BikeState& bike = *race_slot_bike(3);
    const StartingGate& gate = race.track.timing.gates[3];
    Vec3 ahead{-std::sin(gate.heading), 0, -std::cos(gate.heading)};
    // How far the front tyre's leading edge is past the gate's hinge line.
    auto past_hinge = [&] {
        Vec3 axle = body_position(bike.body[kFrontWheelBody]);
        float tyre = bike.model.front.ring_radius + bike.model.front.tube_radius;
        return dot(axle - gate.object.position, ahead) + tyre;
    };
    EXPECT_LT(past_hinge(), -1.0f);  // lined up clear of it
    race.rules.start_tick = race.sim.race_start_tick = 6 * 128;
    float furthest = -100;
    for (int i = 0; i < race.rules.start_tick; ++i) {
        set_throttle(bike, 1);
        run_race_tick(3);
        furthest = std::max(furthest, past_hinge());
    }
    EXPECT_LT(furthest, 0.25f);  // the tyre presses on the plate, no further
    EXPECT_GT(furthest, -1.0f);  // it did press
    for (int i = 0; i < 3 * 128; ++i) {
        set_throttle(bike, 1);
        run_race_tick(3);
    }
    EXPECT_GT(past_hinge(), 30.0f);
}

// Ruts are the race's own: they stay from race to race on the same track,
// never reach the files, and a reload brings the files' ground back. How
// much roost the player sees never changes a race.
TEST_F(PracticeStart, RutsStayOnTheTrackUntilAReloadAndRoostNeverChangesTheRace) {
    RaceState& race = race_state();
    struct Outcome {
        uint64_t sim_hash;
        uint32_t next_draw;
        long spawned;
    };
    auto ride = [&](float erosion, int roost) {
        set_terrain_effect_options(race, erosion, roost);
        race.force_reload = true;
        race.sim.tick = 0;  // the next race's seed
        BikeState& bike = ride_alone_from(0);
        for (int i = 0; i < 3 * 128; ++i) {
            set_throttle(bike, 1);
            run_race_tick(0);
        }
        return Outcome{hash_sim_state(race.sim), uint32_t(race.rng()), race.deform.counts.spawned};
    };
    race.deform.counts = DeformCounts{};
    Outcome plain = ride(0, 0);
    EXPECT_EQ(race.deform.counts.spawned, 0);
    EXPECT_FALSE(race.track.terrain.dug);
    Outcome roost = ride(0, 1000);
    EXPECT_GT(roost.spawned, 0);
    EXPECT_EQ(roost.sim_hash, plain.sim_hash);
    EXPECT_EQ(roost.next_draw, plain.next_draw);

    const std::vector<float> files_ground = race.track.terrain.heights;
    const Digest160 digest = race.track.digest;
    ride(100, 1000);
    ASSERT_TRUE(race.track.terrain.dug);
    EXPECT_EQ(race.track.terrain.modified, 0);
    const std::vector<float> dug = race.track.terrain.heights;
    EXPECT_NE(dug, files_ground);
    // The next race on the same track rides on the ruts.
    set_terrain_effect_options(race, 0, 1000);
    ride_alone_from(0);
    EXPECT_EQ(race.track.terrain.heights, dug);
    // A reload: the files' ground and the same digest.
    race.force_reload = true;
    ride_alone_from(0);
    EXPECT_FALSE(race.track.terrain.dug);
    EXPECT_EQ(race.track.terrain.heights, files_ground);
    EXPECT_EQ(race.track.digest, digest);
    set_terrain_effect_options(race, 0, 1000);
}

// rutline-sim ride puts its riders where the race does: position index i is
// slot i, rows behind the gates.
TEST_F(PracticeStart, RunnerStartsRidersWhereTheRaceDoes) {
    const int slot = 19;  // the second row
    BikeState& bike = ride_alone_from(slot);
    Vec3 f = body_position(bike.body[kFrameBody]);
    Vec3 fw = frame_forward(bike);
    float heading = std::atan2(-fw.x, -fw.z);

    std::string cmd = "QZ_HOME='" + game + "' '" + game +
                      "/rutline-sim' ride --track practice --bike 'crf450(2013)' --riders 20 "
                      "--seconds 0.01 --every 0";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    bool found = false;
    float x = 0, y = 0, z = 0, h = 0;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "start rider=19 x=%f y=%f z=%f heading=%f", &x, &y, &z, &h) == 4)
            found = true;
    EXPECT_EQ(pclose(pipe), 0);
    ASSERT_TRUE(found) << cmd;
    EXPECT_NEAR(x, f.x, 0.002);
    EXPECT_NEAR(y, f.y, 0.002);
    EXPECT_NEAR(z, f.z, 0.002);
    EXPECT_NEAR(h, heading, 0.0002);
}

}  // namespace

// ---- the generated motocross track, drawn ----

#include <unistd.h>

#include "render/screenshot.h"

namespace {

class RaceOnGameData : public GlTest {
   protected:
    void SetUp() override {
        // The generated game data sits in build/game, beside build/tests.
        std::string game;
        if (const char* env = std::getenv("RUTLINE_GAME_DIR")) {
            game = env;
        } else {
            char exe[4096];
            ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            if (n <= 0) GTEST_SKIP() << "no game folder";
            exe[n] = 0;
            game = std::string(exe);
            game = game.substr(0, game.rfind('/'));
            game = game.substr(0, game.rfind('/')) + "/game";
        }
        setenv("QZ_HOME", game.c_str(), 1);
        data_reset();
        std::vector<uint8_t> probe;
        if (!data_read_all("@motocross/terrain.hf", probe))
            GTEST_SKIP() << "no generated motocross track";
        GlTest::SetUp();
    }
    void TearDown() override {
        close_race_world();
        race_state().graphics = RaceGraphics{};
        track_load_hooks() = TrackLoadHooks{};
        render_shutdown();
        GlTest::TearDown();
        unsetenv("QZ_HOME");
        data_reset();
    }
};

// Pixels that differ between two frames inside a box round (cx, cy).
int differing_pixels(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                     int cx, int cy, int half) {
    int n = 0;
    for (int y = std::max(0, cy - half); y < std::min(GlTest::kHeight, cy + half); ++y)
        for (int x = std::max(0, cx - half); x < std::min(GlTest::kWidth, cx + half); ++x)
            if (std::memcmp(&a[(y * GlTest::kWidth + x) * 3], &b[(y * GlTest::kWidth + x) * 3],
                            3) != 0)
                ++n;
    return n;
}

// With the game's graphics installed a track load logs the texture memory
// after each step (at debug level 1), and every marker block, whose model
// reaches well over a foot from its centre, gets that radius for the grid.
TEST_F(RaceOnGameData, TrackLoadLogsTextureMemoryAndSizesStatues) {
    ASSERT_TRUE(render_init());
    RaceState& race = race_state();
    install_race_graphics(race);
    // A name of its own: test runs side by side (other build trees) share /tmp.
    std::string log = ::testing::TempDir() + "race_setup_track_load_XXXXXX";
    int fd = mkstemp(log.data());
    ASSERT_GE(fd, 0);
    close(fd);
    log_reset_for_run();
    log_printf("VEKT_LOGFILE=%s", log.c_str());
    set_log_level(1);
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    RaceChoices choices;
    choices.track = "practice";
    bool ok = set_up_race(race, req, choices);
    set_log_level(0);
    log_close();
    log_reset_for_run();
    ASSERT_TRUE(ok);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(log.c_str());
    for (const char* step : {"hf", "flagger", "billboard", "statue"})
        EXPECT_NE(text.find(std::string(" bytes texture memory used after ") + step + " creation\n"),
                  std::string::npos)
            << step;
    ASSERT_FALSE(race.track.scenery.statues.empty());
    for (const Statue& st : race.track.scenery.statues) EXPECT_GT(st.radius, 1.0f) << st.model;
}

TEST_F(RaceOnGameData, ChaseViewShowsSkyGroundAndTheRider) {
    ASSERT_TRUE(render_init());
    RaceState& race = race_state();
    install_race_graphics(race);
    int kinds[kRiderSlots] = {};
    kinds[0] = kSlotHuman;
    kinds[1] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    RaceChoices choices;
    choices.track = "motocross";
    choices.model = "crf450(2013)";
    choices.number = "12";
    ASSERT_TRUE(set_up_race(race, req, choices));
    ASSERT_EQ(race.riders.size(), 2u);
    for (int i = 0; i < 64; ++i) run_race_tick(0);  // let the suspension settle

    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kChaseView;
    update_race_scene();
    render_frame(frame);
    auto with_riders = read_pixels();
    save_screenshot(kWidth, kHeight);  // for people: the home folder's screenshot

    double sky[3], ground[3];
    mean_colour(with_riders, kHeight - 10, kHeight, sky);
    mean_colour(with_riders, 0, 10, ground);
    double diff = 0;
    for (int k = 0; k < 3; ++k) diff += std::fabs(sky[k] - ground[k]);
    EXPECT_GT(diff, 60);

    // The bike: the same frame without riders differs round the bike's spot.
    const ViewCamera cam = render_stats().camera;
    EXPECT_EQ(render_stats().riders_drawn, 2);
    Vec3 bike = body_position(race_slot_bike(0)->body[kFrameBody]);
    float aspect = float(kWidth) / kHeight;
    Mat4 pv = multiply(perspective_matrix(vertical_fov(cam.fov, aspect), aspect, 0.25f, 5000),
                       view_matrix(cam));
    Vec3 ndc = transform_point(pv, bike);
    int bx = int((ndc.x * 0.5f + 0.5f) * kWidth), by = int((ndc.y * 0.5f + 0.5f) * kHeight);
    ASSERT_GT(bx, 0);
    ASSERT_LT(bx, kWidth);
    std::vector<SceneRider> riders = race_scene().riders;
    race_scene().riders.clear();
    render_frame(frame);
    auto without = read_pixels();
    race_scene().riders = riders;
    EXPECT_GT(differing_pixels(with_riders, without, bx, by, 30), 200);

    // Rider view looks down the start straight from the rider's head: sky
    // over ground as well.
    frame.view_mode = kRiderView;
    update_race_scene();
    render_frame(frame);
    auto rider = read_pixels();
    save_screenshot(kWidth, kHeight);
    mean_colour(rider, kHeight - 10, kHeight, sky);
    mean_colour(rider, 0, 10, ground);
    diff = 0;
    for (int k = 0; k < 3; ++k) diff += std::fabs(sky[k] - ground[k]);
    EXPECT_GT(diff, 60);
    EXPECT_LT(
        length(render_stats().camera.eye - body_position(race_slot_bike(0)->body[kRiderBody])),
        3.0f);

    // Trackside view stands at one of the track's cameras.
    ASSERT_FALSE(race_scene().cameras.empty());
    frame.view_mode = kTracksideView;
    update_race_scene();
    render_frame(frame);
    Vec3 eye = render_stats().camera.eye;
    bool at_a_camera = false;
    for (const TracksideCamera& c : race_scene().cameras)
        at_a_camera |= length(c.position - eye) < 0.01f;
    EXPECT_TRUE(at_a_camera);
    frame.trackside_camera = 0;  // the "1" key
    update_race_scene();
    render_frame(frame);
    EXPECT_LT(length(render_stats().camera.eye - race_scene().cameras[0].position), 0.01f);
    auto trackside = read_pixels();
    std::set<int> colours;
    for (size_t i = 0; i + 2 < trackside.size(); i += 3 * 17)
        colours.insert(trackside[i] << 16 | trackside[i + 1] << 8 | trackside[i + 2]);
    EXPECT_GT(colours.size(), 50u);
}

}  // namespace

namespace {

// Not a check: prints the drawing cost on the generated track, for people
// tuning the renderer. Runs only when RUTLINE_PRINT_FRAME_RATE is set.
TEST_F(RaceOnGameData, PrintFrameRate) {
    if (!std::getenv("RUTLINE_PRINT_FRAME_RATE"))
        GTEST_SKIP() << "set RUTLINE_PRINT_FRAME_RATE to run";
    ASSERT_TRUE(render_init());
    RaceState& race = race_state();
    install_race_graphics(race);
    int kinds[kRiderSlots] = {};
    kinds[19] = kSlotHuman;
    for (int s : {17, 18, 20, 21, 22}) kinds[s] = kSlotRobot;
    RaceRequest req;
    req.kinds = kinds;
    RaceChoices choices;
    choices.track = "motocross";
    choices.model = "crf450(2013)";
    ASSERT_TRUE(set_up_race(race, req, choices));
    for (int mode : {kChaseView, kRiderView, kTracksideView}) {
        RenderFrame frame;
        frame.width = kWidth;
        frame.height = kHeight;
        frame.view_mode = mode;
        update_race_scene();
    render_frame(frame);
        glFinish();
        auto start = std::chrono::steady_clock::now();
        const int frames = 40;
        for (int i = 0; i < frames; ++i) render_frame(frame);
        glFinish();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("view %d: %.1f frames/s at %dx%d, %d ground triangles\n", mode, frames / s,
                    kWidth, kHeight, render_stats().ground_triangles);
    }
    // The same chase view without the riders: what the bikes cost.
    std::vector<SceneRider> riders = race_scene().riders;
    race_scene().riders.clear();
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kChaseView;
    update_race_scene();
    render_frame(frame);
    glFinish();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) render_frame(frame);
    glFinish();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("chase view without riders: %.1f frames/s\n", 40 / s);
    race_scene().riders = riders;
}

}  // namespace

// ---- a race on a server ----

TEST_F(RaceSetupTrack, AServersRaceIsSetUpFromItsPackets) {
    RaceState& race = race_state();
    NetClient& c = net_client();
    install_network_link(c, NetworkLinkOptions{});
    const NetAddress server{0x0100007F, 19800};
    NetRiderInfo me;
    me.bike = "crf450(2013)";
    me.name = "Ann";
    client_start(c, server, me, "", 0);
    double now = 0;
    auto feed = [&](const Bytes& b) {
        now += 0.01;
        client_step(c, now, race.sim.tick, {ReceivedDatagram{server, b, 0}});
    };
    Digest160 digest = compute_track_digest("@racetest/bumpy", {});
    feed(encode_welcome(1, 5));
    feed(encode_track(3, 0, 1, 700, digest, "racetest/bumpy"));
    feed(encode_bike_info(3, 0, "crf450(2013)\n9\nBob"));
    feed(encode_race(3, 1, "crf450(2013)\n7\nAnn"));
    ASSERT_EQ(c.state, kClientJoining);

    // The server's riders, its gate drop, our rider at the gate we were given.
    EXPECT_EQ(race.kinds[1], kSlotHuman);
    EXPECT_EQ(race.kinds[0], kSlotRemote);
    EXPECT_EQ(race.sim.slots[0].kind, kRiderReplayed);
    EXPECT_EQ(race.sim.slots[1].kind, kRiderHuman);
    EXPECT_EQ(race.slots[0].name, "Bob");
    EXPECT_EQ(race.slots[1].name, "Ann");
    EXPECT_EQ(race.rules.start_tick, 700);
    EXPECT_TRUE(race.sim.connected);
    EXPECT_TRUE(race.rules.network);
    EXPECT_EQ(race.sim.local_slot, 1);
    // The other riders line up behind the gates (place 3 of 3 gates is the
    // second row): both bikes stand the same way from their places.
    const auto& gates = race.track.timing.gates;
    ASSERT_EQ(gates.size(), 3u);
    Vec3 mine = race.slots[1].start - start_place(gates, 1, race.track.terrain.extent).position;
    Vec3 theirs = race.slots[0].start - start_place(gates, 3, race.track.terrain.extent).position;
    EXPECT_NEAR(mine.x, theirs.x, 0.5f);
    EXPECT_NEAR(mine.z, theirs.z, 0.5f);

    // The first clock sets the race clock; the remote rider's states and
    // crossings come from the server, never from a timing step of our own.
    feed(encode_clock(3, 710, 0));
    EXPECT_EQ(c.state, kClientRacing);
    EXPECT_EQ(race.sim.tick, 710);
    StateRecord r = encode_bike(*race.sim.slots[0].bike, replay_state().scale);
    feed(encode_states(3, 712, 0, {StateEntry{0, 0, 712, r}}));
    std::vector<LapCrossing> x{{0, 0, 715}};
    feed(encode_server_reliable(0, kInnerLaps, encode_lap_crossings(3, x)));
    EXPECT_EQ(race.timing[0].course_position, 1);
    for (int i = 0; i < 16; ++i) run_race_tick(1);
    EXPECT_EQ(race.timing[0].course_position, 1);
    EXPECT_EQ(race.timing[0].crossings, std::vector<int32_t>{715});

    // The server's knockout list reaches the crash timer, and goes with it.
    const char* knockout = "knockout 3 5";
    feed(encode_server_reliable(1, kInnerCommand, Bytes(knockout, knockout + 12)));
    network_step(now);
    EXPECT_EQ(race.sim.crash_penalty[0], 3);
    EXPECT_EQ(race.sim.crash_penalty[15], 5);
    feed(encode_disconnected());
    network_step(now);
    EXPECT_EQ(race.sim.crash_penalty[0], 0);
    EXPECT_FALSE(race.sim.connected);
    EXPECT_FALSE(race.rules.network);
    c.hooks = ClientHooks{};
}
