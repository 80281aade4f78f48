/*
 * Exercises demo recording and playback end to end against real files. start_recording and
 * stop_recording write demos into a per-test home folder, and name_demo renames the demo being
 * recorded. open_playback, place_demo_rider and demo_playback_step then read the blocks back into
 * the history slots that replay_state exposes. Because recording, playback and history are
 * process-wide, the fixture closes and clears them around each test and points XDG_DATA_HOME at a
 * fresh folder. Demos built by hand with write_demo_header and encode_demo_block cover read-ahead,
 * seeking, ghosts and the version 5 frame layout.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "replay/demo.h"
#include "sim/step.h"
#include "track/terrain.h"

namespace {

namespace fs = std::filesystem;

// A home folder of its own for every test.
class DemoFiles : public ::testing::Test {
   protected:
    // Creates a unique folder under the existing data home, or under /tmp when none is set, and
    // points XDG_DATA_HOME at it. data_reset runs after setenv and before home_folder is asked for
    // the folder.
    void SetUp() override {
        const char* base = std::getenv("XDG_DATA_HOME");
        std::string root = std::string(base && *base ? base : "/tmp") + "/demo-tests";
        fs::create_directories(root);
        std::string pattern = root + "/home-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        // mkdtemp rewrites the XXXXXX in place, which is why the pattern is copied into a
        // writable, NUL-terminated buffer.
        ASSERT_TRUE(mkdtemp(buf.data()));
        home_ = buf.data();
        // An unset original and an empty one both end up empty here, and TearDown then unsets the
        // variable in both cases.
        saved_home_ = base ? base : "";
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        data_reset();
        ASSERT_TRUE(home_folder());
        folder_ = home_folder();
        fs::create_directories(folder_ + "demos");
        // Recording, playback and history outlive a single test, so anything left from an earlier
        // test is closed and cleared first.
        stop_recording();
        close_playback();
        reset_replay_history();
        // A fixed scale for tests that use no terrain. Ride replaces it with one derived from its
        // ground.
        RecordScale s;
        s.width = 1000;
        s.y_min = -16;
        s.y_range = 200;
        set_replay_scale(s);
    }
    // Recording and playback are closed before the folder they use is removed.
    void TearDown() override {
        stop_recording();
        close_playback();
        if (saved_home_.empty())
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", saved_home_.c_str(), 1);
        data_reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(home_, ec);
    }
    // A missing file reads as an empty string, because the stream then yields no characters.
    std::string read(const std::string& rel) {
        std::ifstream f(folder_ + rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Parent folders are created first, so tests can place files in folders such as track that do
    // not exist yet.
    void write(const std::string& rel, const std::string& bytes) {
        fs::create_directories(fs::path(folder_ + rel).parent_path());
        std::ofstream f(folder_ + rel, std::ios::binary);
        f << bytes;
    }
    bool exists(const std::string& rel) { return fs::exists(folder_ + rel); }

    // home_ is the temporary data home and saved_home_ is the value to restore. folder_ is the
    // program's home folder; the relative paths are appended to it directly, so it ends in a
    // separator.
    std::string home_, saved_home_, folder_;
};

// Every rider gets the same bike and the numbers 10, 11 and so on; all other fields stay empty.
DemoHeader header_for(const std::string& track, int riders) {
    DemoHeader h;
    h.track = track;
    for (int i = 0; i < riders; ++i) {
        DemoRider r;
        r.bike = "crf450(2013)";
        r.number = std::to_string(10 + i);
        h.riders.push_back(r);
    }
    return h;
}

// The track line names the race a demo was recorded in.
std::string track_of(const std::string& text) {
    // Returns an empty string when the text has fewer than two line breaks, for example when the
    // file is missing.
    size_t a = text.find('\n'), b = text.find('\n', a + 1);
    return a == std::string::npos || b == std::string::npos ? "" : text.substr(a + 1, b - a - 1);
}

TEST_F(DemoFiles, BackupsKeepTheNewestRaces) {
    for (int race = 1; race <= 4; ++race) {
        // The third argument is the number of backups. A recording with zero riders still produces
        // a file.
        ASSERT_TRUE(start_recording(header_for("race" + std::to_string(race), 0), {}, 3));
        stop_recording();
        // After three races only two older demos exist, so backup 02 is not there yet.
        if (race == 3) {
            EXPECT_EQ(track_of(read("demos/default.qzdemo")), "race3");
            EXPECT_EQ(track_of(read("demos/default00.qzdemo")), "race2");
            EXPECT_EQ(track_of(read("demos/default01.qzdemo")), "race1");
            EXPECT_FALSE(exists("demos/default02.qzdemo"));
        }
    }
    EXPECT_EQ(track_of(read("demos/default.qzdemo")), "race4");
    EXPECT_EQ(track_of(read("demos/default00.qzdemo")), "race3");
    EXPECT_EQ(track_of(read("demos/default01.qzdemo")), "race2");
    EXPECT_EQ(track_of(read("demos/default02.qzdemo")), "race1");
    // With three backups, race4 pushes the earlier demos down to 00, 01 and 02, and no 03 appears.
    EXPECT_FALSE(exists("demos/default03.qzdemo"));
}

TEST_F(DemoFiles, NoBackupsOverwritesTheDemo) {
    ASSERT_TRUE(start_recording(header_for("first", 0), {}, 0));
    stop_recording();
    ASSERT_TRUE(start_recording(header_for("second", 0), {}, 0));
    stop_recording();
    EXPECT_EQ(track_of(read("demos/default.qzdemo")), "second");
    EXPECT_FALSE(exists("demos/default00.qzdemo"));
}

TEST_F(DemoFiles, NamingTheDemo) {
    EXPECT_EQ(name_demo("race1"), "Not currently recording a demo");
    ASSERT_TRUE(start_recording(header_for("t", 0), {}, 0));
    // Leading spaces are dropped and only the first word is kept, and a .qzdemo suffix is not
    // doubled. Names that are too long, climb out of the folder, start with a dot, contain a
    // separator or are blank are all refused.
    struct Case {
        std::string text, message, file;
    } cases[] = {
        {"  race1 and more", "Demo name updated", "demos/race1.qzdemo"},
        {"race2.qzdemo", "Demo name updated", "demos/race2.qzdemo"},
        {std::string(1017, 'a'), "Name too long", ""},
        {"../config", "Bad demo name", ""},
        {".hidden", "Bad demo name", ""},
        {"a/b", "Bad demo name", ""},
        {"   ", "Bad demo name", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(name_demo(c.text), c.message) << c.text;
    stop_recording();  // the last accepted name stands
    // The recording is written only under race2. The earlier accepted name race1 leaves no file,
    // and no default demo is written.
    EXPECT_EQ(track_of(read("demos/race2.qzdemo")), "t");
    EXPECT_FALSE(exists("demos/race1.qzdemo"));
    EXPECT_FALSE(exists("demos/default.qzdemo"));
    // A refused name never reaches the settings file.
    EXPECT_FALSE(exists("config"));
    // Time trial: no naming.
    ASSERT_TRUE(start_lap_recording(header_for("t", 0), {}));
    EXPECT_EQ(name_demo("x"), "Not currently recording a demo");
}

TEST_F(DemoFiles, UnwritableDemoLeavesTheRaceUnrecorded) {
    // A plain file named demos takes the folder's place, so the demo cannot be created and
    // start_recording reports false.
    fs::remove_all(folder_ + "demos");
    write("demos", "a file where the folder should be");
    EXPECT_FALSE(start_recording(header_for("t", 0), {}, 2));
    EXPECT_FALSE(recording());
}

// ---- recording a rider and playing him back ----

struct Ride {
    // Declared before sim, so the ground is destroyed after the simulation that points at it.
    Terrain ground;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();
    Ride() {
        make_flat_terrain(ground, 6, 2.0f, 0.0f);
        open_sim(*sim, &ground);
        // A scale derived from this ground replaces the fixture's fixed one.
        set_replay_scale(record_scale_for(ground));
    }
};

TEST_F(DemoFiles, RecordedBlocksPlayBackIntoTheHistory) {
    Ride ride;
    // The rider takes ordinal 2, the same value passed in the list of ordinals to record.
    BikeState& b = add_rider(*ride.sim, 2, "crf450(2013)");
    translate_bike(b, 100, 0, 100);
    ASSERT_TRUE(start_recording(header_for("flat", 1), {2}, 0));
    for (int t = 0; t < 40; ++t) {
        translate_bike(b, 0.1f, 0, 0);  // 12.8 ft/s along x
        // The step is recorded before the sim clock advances, so it is stamped t + 1.
        record_step(*ride.sim, t + 1);
        ride.sim->tick = t + 1;
        // A message block at tick 21 falls between the state blocks at 16 and 32.
        if (t == 20) record_message("hello there", t + 1);
    }
    stop_recording(ride.sim.get());
    std::string text = read("demos/default.qzdemo");
    DemoHeaderRead h = read_demo_header(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_TRUE(h.ok);
    DemoScan scan =
        scan_demo_blocks(reinterpret_cast<const uint8_t*>(text.data()), text.size(), h.length);
    EXPECT_FALSE(scan.truncated);
    // States at 4, 8, ..., 40 in blocks at 16 and 32, the message at 21, the
    // rest forced out at the stop.
    std::vector<int> ticks;
    for (const DemoBlock& blk : scan.blocks) ticks.push_back(blk.tick);
    // States every 4 ticks are grouped into blocks every 16 ticks. Block 16 holds ticks 4 to 16,
    // block 32 holds 20 to 32, and the final block holds 36 and 40.
    EXPECT_EQ(ticks, (std::vector<int>{16, 21, 32, 40}));
    EXPECT_EQ(scan.blocks[0].length, 4 * kDemoEntrySize);
    EXPECT_EQ(scan.blocks[3].length, 2 * kDemoEntrySize);

    // Played back into slot 5.
    reset_replay_history();
    std::string reason;
    // The @ prefix names a path under the home folder, unlike the bare demo name used in the next
    // test.
    ASSERT_TRUE(open_playback("@demos/default.qzdemo", reason)) << reason;
    // Each call places the next demo rider in the given slot. The second call finds no rider left.
    ASSERT_NE(place_demo_rider(5), nullptr);
    EXPECT_EQ(place_demo_rider(6), nullptr);  // one rider in the demo
    int clock = 0;
    demo_playback_step(clock);
    EXPECT_EQ(clock, 16);  // the first state block sets the race clock
    const ReplayState& rs = replay_state();
    // 0.1 ft per tick is 12.8 ft/s, so there are 128 ticks a second and half a second is 64 ticks.
    // From clock 16 the read reaches 80 and takes all ten states from 4 to 40.
    std::vector<HistoryEntry> e = history_entries(rs.history.slots[5]);
    // Up to 0.5 s ahead: everything here.
    ASSERT_EQ(e.size(), 10u);
    EXPECT_EQ(e.front().tick, 4);
    EXPECT_EQ(e.back().tick, 40);
    ASSERT_EQ(rs.player.messages.size(), 1u);
    EXPECT_EQ(rs.player.messages[0], "hello there");
    // The pose at tick 10 is the bike's x then (within a step).
    BikeState& copy = add_rider(*ride.sim, 5, "crf450(2013)", kRiderReplayed);
    // Tick 10 lies between the stored states at 8 and 12.
    ASSERT_TRUE(pose_rider_at_tick(copy, rs.history.slots[5], 10, rs.scale));
    // The expected x is the model frame position plus the 100 ft start offset plus ten steps of
    // 0.1 ft.
    EXPECT_NEAR(body_position(copy.body[kFrameBody]).x, b.model.frame_position.x + 100 + 1.0f,
                1e-3);
}

TEST_F(DemoFiles, PlaybackReadsOnlyHalfASecondAheadAndSkipsStrangers) {
    // Hand-made demo: blocks every 16 ticks from 16 to 480, one entry each for
    // ordinal 0, and one for ordinal 9 (no such rider).
    std::string text = write_demo_header(header_for("t", 1));
    uint32_t prev = 0;
    StateRecord r{};
    // The same record is used in every entry, since only ticks and ordinals matter here.
    r[18] = 1;
    for (int t = 16; t <= 480; t += 16) {
        std::vector<uint8_t> payload;
        append_demo_entry(payload, 0, t, r);
        // Ordinal 9 has no placed rider, so its entries must be skipped without touching any slot.
        append_demo_entry(payload, 9, t, r);
        std::vector<uint8_t> b =
            encode_demo_block(prev, t, kBlockStates, payload.data(), payload.size());
        text.append(b.begin(), b.end());
        // Each block stores the previous payload length, which keeps the chain walkable backwards
        // for seeks.
        prev = uint32_t(payload.size());
    }
    write("demos/hand.qzdemo", text);
    std::string reason;
    ASSERT_TRUE(open_playback("hand", reason)) << reason;  // a bare name is a demo's
    ASSERT_NE(place_demo_rider(0), nullptr);
    int clock = 0;
    demo_playback_step(clock);
    EXPECT_EQ(clock, 16);
    const ReplayState& rs = replay_state();
    EXPECT_EQ(history_entries(rs.history.slots[0]).back().tick, 80);  // 16 + 64
    for (int s = 1; s < kHistorySlots; ++s)
        EXPECT_TRUE(history_entries(rs.history.slots[size_t(s)]).empty());
    clock = 200;
    demo_playback_step(clock);
    // From clock 200 the window reaches 264, and the last block not past it is at 256.
    EXPECT_EQ(history_entries(rs.history.slots[0]).back().tick, 256);
    // One second back: the history is refilled around the new clock.
    clock = seek_playback(clock, -1.0);
    EXPECT_EQ(clock, 72);
    std::vector<HistoryEntry> e = history_entries(rs.history.slots[0]);
    EXPECT_LE(e.front().tick, 72);
    EXPECT_EQ(e.back().tick, 128);  // 72 + 64, nothing from the old read-ahead
    // And forward again.
    clock = seek_playback(clock, 1.0);
    EXPECT_EQ(clock, 200);
    EXPECT_EQ(history_entries(rs.history.slots[0]).back().tick, 256);
}

TEST_F(DemoFiles, GhostFromALateLapStartsAtOnce) {
    // The fastest lap was ridden late in an earlier run: its states are
    // stamped from tick 90000 on. A new attempt at tick 38400 must see it.
    std::string text = write_demo_header(header_for("track", 1));
    uint32_t prev = 0;
    StateRecord r{};
    r[18] = 1;
    // Ten blocks run from 90016 to 90160, each holding entries 12, 8, 4 and 0 ticks before the
    // block tick, so the earliest entry is at 90004.
    for (int t = 90016; t <= 90160; t += 16) {
        std::vector<uint8_t> payload;
        for (int k = 12; k >= 0; k -= 4) append_demo_entry(payload, 0, t - k, r);
        std::vector<uint8_t> b =
            encode_demo_block(prev, t, kBlockStates, payload.data(), payload.size());
        text.append(b.begin(), b.end());
        prev = uint32_t(payload.size());
    }
    write("track/fastlap.qzdemo", text);
    // Slot 1 receives the ghost read from the track folder's fastlap.qzdemo, timed against tick
    // 38400.
    ASSERT_TRUE(open_ghost("track", 1, 38400));
    std::vector<HistoryEntry> e = history_entries(replay_state().history.slots[1]);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front().tick, 38400 - 12);  // the whole ghost shifted to now
    // Shifted by 90016 - 38400 = 51616, the earliest entry 90004 lands on 38388. Reading ahead
    // stays inside the 64-tick window.
    EXPECT_LE(e.back().tick, 38400 + 64);
    EXPECT_GE(e.back().tick, 38400 + 48);
}

TEST_F(DemoFiles, FastestLapKeptThroughATemporaryFile) {
    // The two files have different contents, so a failure to replace the old fast lap would show.
    write("track/lastlap.qzdemo", "QZ06 0 0 0 0\ntrack\nlast");
    write("track/fastlap.qzdemo", "old");
    ASSERT_TRUE(keep_lap_as_fastest("track"));
    EXPECT_EQ(read("track/fastlap.qzdemo"), "QZ06 0 0 0 0\ntrack\nlast");
    // Only the two demos may remain, which shows no temporary file is left behind.
    for (const auto& entry : fs::directory_iterator(folder_ + "track"))
        EXPECT_TRUE(entry.path().filename() == "lastlap.qzdemo" ||
                    entry.path().filename() == "fastlap.qzdemo")
            << entry.path();
}

TEST_F(DemoFiles, OlderVersionFramesShowAndHideRiders) {
    // Version 5: one frame per tick of one 39-byte record per rider; a rider
    // whose record is not whole is hidden.
    std::string text = "QZ05 2 0 0\nt\nb1|||| \n7\nb2||||\n8\n";
    // Each frame is 2 × 39 = 78 bytes, and rider 1 has a whole record only in frames 0 to 9.
    StateRecord whole{}, empty{};
    whole[18] = 1;
    for (int t = 0; t < 20; ++t) {
        text.append(whole.begin(), whole.end());
        const StateRecord& second = t < 10 ? whole : empty;
        text.append(second.begin(), second.end());
    }
    text.append("abc");  // a torn last frame
    write("demos/old.qzdemo", text);
    std::string reason;
    ASSERT_TRUE(open_playback("@demos/old.qzdemo", reason)) << reason;
    EXPECT_EQ(replay_state().version, 5);
    ASSERT_NE(place_demo_rider(3), nullptr);
    ASSERT_NE(place_demo_rider(4), nullptr);
    int clock = 1;
    demo_playback_step(clock);
    EXPECT_EQ(history_entries(replay_state().history.slots[3]).back().tick, 9);  // 8 ticks ahead
    EXPECT_TRUE(demo_slot_visible(4));
    clock = 30;
    demo_playback_step(clock);
    // Only 20 whole frames exist, so slot 3 ends at tick 19 however far the clock goes, and the
    // torn tail adds nothing.
    EXPECT_EQ(history_entries(replay_state().history.slots[3]).back().tick, 19);
    // Rider 1's last whole record is in frame 9, and past that point the slot is hidden.
    EXPECT_EQ(history_entries(replay_state().history.slots[4]).back().tick, 9);
    EXPECT_FALSE(demo_slot_visible(4));
    EXPECT_TRUE(demo_slot_visible(3));
    // Running out of frames marks the player as ended.
    EXPECT_TRUE(replay_state().player.ended);
}

TEST(GhostFade, SolidFarAwayFadingNear) {
    // The result is 1 when the first value is at or beyond the second; below that it falls towards
    // 0, as 2.5 of 10 giving 0.25 shows.
    EXPECT_FLOAT_EQ(ghost_fade(30, 10), 1);
    EXPECT_FLOAT_EQ(ghost_fade(10, 10), 1);
    EXPECT_FLOAT_EQ(ghost_fade(2.5f, 10), 0.25f);
    EXPECT_FLOAT_EQ(ghost_fade(0, 10), 0);
    EXPECT_FLOAT_EQ(ghost_fade(0, 0), 1);  // 0: never fades
}

}  // namespace
