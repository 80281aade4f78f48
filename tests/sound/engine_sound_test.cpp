// Engine sound synthesis: firing rate against rpm, the blend between table
// cells, level against load, the listener's distance, Doppler and side, and
// loading tables, samples and ".braap" files from the data folders.
#include "sound/engine_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/log.h"
#include "data/fixtures/data_folders.h"
#include "sound/mixer.h"
#include "sound/wave_analysis.h"

namespace {

// A table whose cells are told apart by a constant level: cell (r, c) holds
// 0.01 x (10 r + c + 1) for one 64-sample cycle (pitch does not matter here).
std::unique_ptr<SoundTable> marked_table(std::vector<float> rpm, std::vector<float> load) {
    // Sample vectors are pushed row by row, so the vector for cell (r, c) sits at index r ×
    // columns + c, the same order BilinearGainsBetweenCells uses when it reads t->cells[r * 2 +
    // col].
    SoundTableFile f;
    f.rows = int(rpm.size());
    f.columns = int(load.size());
    f.rpm = rpm;
    f.load = load;
    f.cells.resize(size_t(f.rows * f.columns));
    std::vector<std::vector<float>> samples;
    for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.columns; ++c)
            samples.push_back(std::vector<float>(64, 0.01f * float(10 * r + c + 1)));
    return make_sound_table("marked", f, std::move(samples));
}

// A table of one sharp click per cycle at a given level per load column.
std::unique_ptr<SoundTable> click_table(std::vector<float> levels) {
    SoundTableFile f;
    f.rows = 1;
    f.columns = int(levels.size());
    f.rpm = {0};
    // Load columns are spread evenly over 0 to 1: two levels give loads 0 and 1, three give 0, 0.5
    // and 1.
    for (size_t i = 0; i < levels.size(); ++i) f.load.push_back(float(i) / float(levels.size() - 1));
    f.cells.resize(levels.size());
    std::vector<std::vector<float>> samples;
    for (float level : levels) {
        std::vector<float> s(400);
        // Each cycle is a sine scaled by exp(-i / 30), which falls by about e every 30 samples and
        // is near zero well before sample 400; the level multiplies the whole cycle, so a column's
        // RMS is proportional to its level.
        for (size_t i = 0; i < s.size(); ++i) s[i] = level * float(std::exp(-double(i) / 30.0) * std::sin(i * 0.3));
        samples.push_back(s);
    }
    return make_sound_table("click", f, std::move(samples));
}

// Built-in parameters come from "450f" for 0.5 firings per revolution and from "250" for any other
// value.
EngineSoundParams plain(float firings_per_rev) {
    EngineSoundParams p = builtin_engine_sound(firings_per_rev == 0.5f ? "450f" : "250");
    p.pipe = PipeTaps{};  // no echoes: only the cycles themselves
    return p;
}

// Firings in one second once the engine has settled at this rpm.
uint32_t firings_per_second(EngineSoundParams p, float rpm) {
    // A one-cell table is enough here because only the cycle counter is read.
    auto t = marked_table({0}, {0});
    EngineVoice v;
    reset_engine_voice(v, p, t.get());
    v.previous_rpm = rpm;
    // The first second is synthesised and thrown away; only the firings during the second one are
    // counted.
    synthesise_engine(v, kEngineSoundRate, rpm, 0);
    uint32_t before = v.cycle;
    synthesise_engine(v, kEngineSoundRate, rpm, 0);
    // Unsigned subtraction still gives the right count if the cycle counter wraps past its
    // maximum.
    return v.cycle - before;
}

// The voice's last `count` ring values.
std::vector<float> last_output(const EngineVoice& v, int count) {
    std::vector<float> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = v.ring[size_t((v.write_position - count + i) & (kSoundRingLength - 1))];
    return out;
}

double rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    // The sum is kept in double so that adding tens of thousands of squared samples loses little
    // precision.
    return std::sqrt(s / double(x.size()));
}

}  // namespace

// Each case's count comes from rpm × firings per revolution / 60 (6000 × 0.5 / 60 = 50); the
// tolerance of one firing absorbs a firing that falls just before or just after the one-second
// window.
TEST(EngineSynthesis, FiringRateFollowsRpmAndStrokes) {
    struct Case {
        float firings_per_rev, rpm;
        uint32_t expected;
    } cases[] = {
        {0.5f, 6000, 50},   // four-stroke: once every other turn
        {1.0f, 6000, 100},  // two-stroke: every turn
        {1.0f, 600, 17},    // below the minimum rpm it fires as at 1000 (16.7 a second)
        {1.0f, 1000, 17},
        {1.0f, 2400, 40},
    };
    for (const Case& c : cases) {
        uint32_t n = firings_per_second(plain(c.firings_per_rev), c.rpm);
        EXPECT_NEAR(double(n), double(c.expected), 1.0) << c.firings_per_rev << " at " << c.rpm;
    }
    // With min_rpm lowered to 300, 600 rpm is no longer raised to the floor, so the voice fires
    // 600 / 60 = 10 times a second instead of 17.
    EngineSoundParams low = plain(1.0f);
    low.min_rpm = 300;
    EXPECT_NEAR(double(firings_per_second(low, 600)), 10.0, 1.0) << "a lower minimum lets 600 through";
}

TEST(EngineSynthesis, PitchFollowsRpm) {
    auto t = click_table({1.0f});
    for (float rpm : {3000.0f, 4500.0f, 9000.0f}) {
        EngineVoice v;
        reset_engine_voice(v, plain(1.0f), t.get());
        v.previous_rpm = rpm;
        // Two half-second calls run, and only the second half is analysed; at 3000 rpm the
        // expected fundamental is 50 Hz, and the 2% tolerance allows 1 Hz either way.
        synthesise_engine(v, kEngineSoundRate / 2, rpm, 1);
        synthesise_engine(v, kEngineSoundRate / 2, rpm, 1);
        double f = estimate_fundamental(last_output(v, kEngineSoundRate / 2), kEngineSoundRate);
        EXPECT_NEAR(f, rpm / 60.0, rpm / 60.0 * 0.02) << rpm;
    }
}

TEST(EngineSynthesis, LevelRisesWithLoad) {
    // Load from torque between the low and high torque; the quiet column at
    // load 0, the loud one at 1, half-way a blend.
    EngineSoundParams p = plain(1.0f);
    EXPECT_FLOAT_EQ(engine_load(p, -3.5f), 0.0f);
    EXPECT_FLOAT_EQ(engine_load(p, 1.75f), 0.75f);
    EXPECT_FLOAT_EQ(engine_load(p, 9.0f), 1.0f);
    // A NaN torque gives load 0 instead of spreading NaN into the gains.
    EXPECT_FLOAT_EQ(engine_load(p, NAN), 0.0f);
    // The quiet column at load 0 plays at level 0.2 and the loud one at load 1 plays at 1.0.
    auto t = click_table({0.2f, 1.0f});
    double level[3];
    float loads[3] = {0.0f, 0.5f, 1.0f};
    for (int i = 0; i < 3; ++i) {
        EngineVoice v;
        reset_engine_voice(v, p, t.get());
        v.previous_rpm = 6000;
        synthesise_engine(v, kEngineSoundRate, 6000, loads[i]);
        level[i] = rms(last_output(v, kEngineSoundRate / 2));
    }
    // At full load only the loud column plays: 1.0 / 0.2 = 5. Half-way, the blend is 0.5 × 0.2 +
    // 0.5 × 1.0 = 0.6, and 0.6 / 0.2 = 3.
    EXPECT_NEAR(level[2] / level[0], 5.0, 0.1);
    EXPECT_NEAR(level[1] / level[0], 3.0, 0.1);
}

TEST(EngineSynthesis, BilinearGainsBetweenCells) {
    // Rows at 2000 and 8000 rpm, loads 0 and 0.8. Each sub-voice's gain goes
    // to the cell its data belongs to.
    auto t = marked_table({2000, 8000}, {0, 0.8f});
    // Expected gains are bilinear. For 5000 rpm, u = (5000 - 2000) / 6000 = 0.5, and for load 0.2,
    // t = 0.2 / 0.8 = 0.25, so cell (0,0) gets (1 - u)(1 - t) = 0.375 and cell (0,1) gets (1 - u)
    // t = 0.125.
    struct Case {
        float rpm, load;
        float gains[2][2];  // [row][column]
    } cases[] = {
        {5000, 0.2f, {{0.375f, 0.125f}, {0.375f, 0.125f}}},  // u = 0.5, t = 0.25
        {3500, 0.6f, {{0.1875f, 0.5625f}, {0.0625f, 0.1875f}}},  // u = 0.25, t = 0.75
        {2000, 0.0f, {{1, 0}, {0, 0}}},                     // on the first corner
        {9000, 0.9f, {{0, 0}, {0, 1}}},                     // beyond the last row and column
        {1000, 0.8f, {{0, 1}, {0, 0}}},                     // below the first row (min rpm 1000)
    };
    for (const Case& c : cases) {
        EngineVoice v;
        EngineSoundParams p = plain(1.0f);
        reset_engine_voice(v, p, t.get());
        v.previous_rpm = c.rpm;
        // A fifth of a second is synthesised, and the assertion below checks that at least one
        // firing happened, so the sub-voices hold gains for this rpm and load.
        synthesise_engine(v, 2 * kEngineSoundRate / 10, c.rpm, c.load);
        ASSERT_GT(v.cycle, 0u);
        float got[2][2] = {};
        // Gains are summed for each cell, found by matching its data pointer, so the check still
        // holds if more than one sub-voice plays the same cell.
        for (const EngineSubVoice& s : v.sub)
            for (int r = 0; r < 2; ++r)
                for (int col = 0; col < 2; ++col)
                    if (s.data == t->cells[size_t(r * 2 + col)].data) got[r][col] += s.gain;
        for (int r = 0; r < 2; ++r)
            for (int col = 0; col < 2; ++col)
                EXPECT_NEAR(got[r][col], c.gains[r][col], 1e-5) << c.rpm << " rpm, load " << c.load
                                                                << ", cell " << r << "," << col;
    }
    // Every rpm here is outside or on the table's single row, and the gains must still add up to 1
    // with no neighbour cell to blend with.
    auto one = marked_table({4000}, {0.5f});
    for (float rpm : {500.0f, 4000.0f, 15000.0f}) {
        EngineVoice v;
        reset_engine_voice(v, plain(1.0f), one.get());
        synthesise_engine(v, kEngineSoundRate / 5, rpm, 0.9f);
        float sum = 0;
        for (const EngineSubVoice& s : v.sub) sum += s.gain;
        EXPECT_FLOAT_EQ(sum, 1.0f) << "a one-cell table plays its cell at full gain, " << rpm;
    }
}

TEST(EngineSynthesis, EachFiringStartsItsCycleAndStretchesItToThePeriod) {
    // One cell of 4 cycles of 1000 samples, played in the order 2, 0, 3, 1.
    SoundTableFile f;
    // The cell's 4000 samples split into 4 cycles of 1000 samples each, and the remap sets the
    // order in which firings pick them.
    f.rows = f.columns = 1;
    f.rpm = {0};
    f.load = {0};
    f.cells.resize(1);
    f.cells[0].cycles = 4;
    f.cells[0].remap = {2, 0, 3, 1};
    auto t = make_sound_table("cycles", f, {std::vector<float>(4000, 0.1f)});
    EngineVoice v;
    reset_engine_voice(v, plain(1.0f), t.get());
    v.previous_rpm = 3000;  // 50 firings a second
    for (uint32_t expected_cycle : {2u, 0u, 3u, 1u, 2u}) {
        uint32_t before = v.cycle;
        while (v.cycle == before) synthesise_engine(v, 1, 3000, 0);
        // Positions are in 1/1024ths of a sample, so cycle 2 starts at 2 × 1000 × 1024 = 2048000.
        // The fifth firing expects cycle 2 again, so the remap repeats after four firings.
        EXPECT_EQ(v.sub[0].position, expected_cycle * 1000u * 1024u) << "firing " << before;
        // 1000 samples over 882 output samples (a 50 Hz period): 1161 / 1024 each.
        EXPECT_EQ(v.sub[0].step, uint32_t(std::floor(50.0 / 44100.0 * 1000.0 * 1024.0)));
    }
}

TEST(EngineSynthesis, NothingNonFiniteReachesTheOutput) {
    auto t = click_table({1.0f});
    EngineVoice v;
    reset_engine_voice(v, builtin_engine_sound("450f"), t.get());
    // NaN rpm, infinite rpm with NaN load, and a huge rpm are each fed in turn, and the whole ring
    // is checked afterwards.
    synthesise_engine(v, 4000, NAN, 0.5f);
    synthesise_engine(v, 4000, INFINITY, NAN);
    synthesise_engine(v, 4000, 1e30f, 1);
    for (float x : v.ring) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= 16.0f);
    uint8_t bytes[3];
    v.ring[0] = 16.0f;
    v.ring[1] = -16.0f;
    v.ring[2] = 0.0f;
    // Conversion maps +16 to 255, -16 to 0 and 0 to 128.
    engine_voice_bytes(v, 0, 3, bytes);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 128) << "silence is the mixer's 128";
}

TEST(ListenerEffects, DistanceDopplerAndSide) {
    Listener l;
    l.position = {10, 2, 30};
    l.right = {0, 0, -1};  // facing +x: right is -z
    Vec3 still{0, 0, 0};
    // Loudness: full within 1 ft, half at 49 ft, scaled by volume.
    EXPECT_EQ(listener_effects(l, {10.5f, 2, 30}, still, 1.0, 1.0f).volume, 32767);
    EXPECT_EQ(listener_effects(l, {59, 2, 30}, still, 1.0, 1.0f).volume, 16383);
    EXPECT_EQ(listener_effects(l, {59, 2, 30}, still, 0.5, 1.0f).volume, 8191);
    // A volume of 3 at zero distance still gives 32767, so the result is capped.
    EXPECT_EQ(listener_effects(l, {10, 2, 30}, still, 3.0, 1.0f).volume, 32767);

    // Doppler: a bike 100 ft ahead in x coming at the listener.
    Vec3 ahead{110, 2, 30};
    EXPECT_EQ(listener_effects(l, ahead, still, 1, 1).rate, 44100);
    // Both at and beyond the speed of sound the rate is 5512, which is 44100 / 8 rounded down.
    EXPECT_EQ(listener_effects(l, ahead, {-1140.63f, 0, 0}, 1, 1).rate, 5512) << "at the speed of sound";
    EXPECT_EQ(listener_effects(l, ahead, {-2000, 0, 0}, 1, 1).rate, 5512);
    // At 88 ft/s (60 mph) towards: 1 / (1 - 88/1140.63).
    EXPECT_NEAR(listener_effects(l, ahead, {-88, 0, 0}, 1, 1).rate, 44100 / (1 - 88 / 1140.63), 1);
    // Away, and the listener moving towards a still bike.
    EXPECT_NEAR(listener_effects(l, ahead, {88, 0, 0}, 1, 1).rate, 44100 / (1 + 88 / 1140.63), 1);
    Listener moving = l;
    moving.velocity = {88, 0, 0};
    EXPECT_NEAR(listener_effects(moving, ahead, still, 1, 1).rate, 44100 * (1 + 88 / 1140.63), 1);
    // On top of the listener: no shift.
    EXPECT_EQ(listener_effects(l, l.position, {-500, 0, 0}, 1, 1).rate, 44100);

    // Side: a bike on the listener's right (-z) pans right, on the left left.
    EXPECT_EQ(listener_effects(l, {10, 2, 20}, still, 1, 1).pan, 32767);
    EXPECT_EQ(listener_effects(l, {10, 2, 40}, still, 1, 1).pan, -32767);
    // A bike 10 ft to the right and 10 ft ahead is at 45°, so the pan is 32767 × cos 45° ≈ 23170.
    EXPECT_NEAR(listener_effects(l, {20, 2, 20}, still, 1, 1).pan, 32767 * 0.7071, 2);
    EXPECT_EQ(listener_effects(l, ahead, still, 1, 1).pan, 0);
}

TEST(SoundTables, BuiltInWaveforms) {
    const SoundTable* four = find_sound_table(kFourStrokeTable);
    const SoundTable* two = find_sound_table(kTwoStrokeTable);
    ASSERT_TRUE(four && two);
    // The four-stroke table has one row and two columns of 1024 samples each; column 0 is checked
    // to be column 1 scaled by a quarter.
    ASSERT_EQ(four->rows, 1);
    ASSERT_EQ(four->columns, 2);
    ASSERT_EQ(four->cells[1].length, 1024);
    struct Case {
        int i;
        float four_stroke, two_stroke;
    } cases[] = {
        {0, 0.00043342f, 0.0f}, {100, -0.35061f, 0.38521f}, {512, 0.18160f, 0.0f}, {900, 0.035853f, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(four->cells[1].data[c.i], c.four_stroke, 1e-5) << c.i;
        EXPECT_NEAR(four->cells[0].data[c.i], 0.25f * c.four_stroke, 1e-5) << c.i;
        EXPECT_NEAR(two->cells[1].data[c.i], c.two_stroke, 1e-5) << c.i;
    }
}

namespace {

std::string raw_samples(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        // Samples are 16-bit little-endian values that cycle 0, 1000, … 6000, so sample 2 reads
        // back as 2000 / 32768.
        int16_t v = int16_t(1000 * (i % 7));
        s.push_back(char(v & 0xff));
        s.push_back(char((v >> 8) & 0xff));
    }
    return s;
}

std::string last_message() {
    int n = shown_message_count();
    // An empty string is returned when no message has been shown.
    return n > 0 ? shown_message(n - 1) : "";
}

}  // namespace

TEST(SoundTables, LoadsOnceAndReportsBadFiles) {
    DataFolders folders;
    DataFolders::put(folders.data + "s/a.raw", raw_samples(300));
    DataFolders::put(folders.data + "s/b.raw", raw_samples(200));
    // Going by the expectations below, a cell line lists remap entries up to -1, then the cycle
    // count, then the sample file: "1 0 -1 2 @s/b.raw" gives remap {1, 0} and 2 cycles.
    DataFolders::put(folders.data + "s/ok.soundtable",
                     "SOUNDTABLE 1 2\n3000\n0 1\n-1 1 @s/a.raw\n1 0 -1 2 @s/b.raw\n");
    DataFolders::put(folders.data + "s/again.soundtable", "SOUNDTABLE 1 1\n3000\n0\n-1 3 @s/a.raw\n");
    DataFolders::put(folders.data + "s/missing.soundtable", "SOUNDTABLE 1 2\n3000\n0 1\n-1 1 @s/a.raw\n-1 1 @s/none.raw\n");
    DataFolders::put(folders.data + "s/remap.soundtable", "SOUNDTABLE 1 1\n3000\n0\n-5 -1 1 @s/a.raw\n");
    DataFolders::put(folders.data + "s/empty.raw", "");
    DataFolders::put(folders.data + "s/empty.soundtable", "SOUNDTABLE 1 1\n3000\n0\n-1 1 @s/empty.raw\n");

    // Files read are counted as a difference from the starting value, because the table cache can
    // already hold loads from earlier tests.
    int before = sound_tables().files_read;
    const SoundTable* t = find_sound_table("@s/ok.soundtable");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sound_tables().files_read - before, 3) << "the table and its two samples";
    EXPECT_EQ(t->cells[1].length, 200);
    EXPECT_EQ(t->cells[1].cycles, 2);
    EXPECT_EQ(t->cells[1].remap, (std::vector<int>{1, 0}));
    EXPECT_FLOAT_EQ(t->cells[0].data[2], 2000.0f / 32768.0f);
    EXPECT_EQ(find_sound_table("@s/ok.soundtable"), t);
    EXPECT_EQ(sound_tables().files_read - before, 3) << "a second load reads no file";
    const SoundTable* again = find_sound_table("@s/again.soundtable");
    ASSERT_NE(again, nullptr);
    // Only again.soundtable itself is read; its sample a.raw comes from the cache, which is why
    // both tables point at the same data.
    EXPECT_EQ(sound_tables().files_read - before, 4) << "the cached sample is shared";
    EXPECT_EQ(again->cells[0].data, t->cells[0].data);

    struct Case {
        const char* table;
        const char* message;
    } cases[] = {
        {"@s/none.soundtable", "Error reading '@s/none.soundtable'"},
        {"@s/missing.soundtable", "(0, 1) Error reading '@s/none.raw'"},
        {"@s/remap.soundtable", "(0, 0) Bad remap entry"},
        {"@s/empty.soundtable", "(0, 0) Error reading '@s/empty.raw'"},
    };
    for (const Case& c : cases) {
        // Each failing load returns null; messages about a cell begin with that cell's (row,
        // column), and a zero-length sample file counts as a read error.
        EXPECT_EQ(find_sound_table(c.table), nullptr) << c.table;
        EXPECT_EQ(last_message(), c.message) << c.table;
    }
}

TEST(SoundTables, RiderFindsItsBraap) {
    DataFolders folders;
    DataFolders::put(folders.data + "bikes/kx.braap", "minrpm 1100\n");
    DataFolders::put(folders.data + "bikes/kx-red.braap", "minrpm 1200\n");
    DataFolders::put(folders.data + "default250f.braap", "minrpm 1300\n");
    struct Case {
        const char* cls;
        const char* appearance;
        float min_rpm;
    } cases[] = {
        {"250f", "@bikes/kx-red.png", 1200},   // its own file
        {"250f", "@bikes/kx-blue.png", 1100},  // the base name's
        {"250f", "@bikes/yz.png", 1300},       // the class default
        {"450f", "@bikes/yz.png", 1000},       // no default file: the built-in set
        {"500", "@bikes/yz.png", 1000},        // a class with no default at all
    };
    // From the cases, the lookup order is: the appearance's own .braap, then its base name before
    // the '-', then the class's default file, then the built-in set with min_rpm 1000.
    for (const Case& c : cases)
        EXPECT_EQ(rider_engine_sound(c.cls, c.appearance).min_rpm, c.min_rpm) << c.cls << " " << c.appearance;

    // A table that fails to load leaves the rider on its class's built-in one.
    DataFolders::put(folders.data + "bikes/bad.braap", "soundtable @bikes/nothing.soundtable\nminrpm 900\n");
    EngineVoice v;
    make_engine_voice(v, "250f", "@bikes/bad.png");
    ASSERT_NE(v.table, nullptr);
    // The .braap's table fails to load, so the voice keeps the built-in four-stroke table, but the
    // min_rpm of 900 from the same file still applies.
    EXPECT_EQ(v.table->name, kFourStrokeTable);
    EXPECT_EQ(v.params.min_rpm, 900.0f);
    // No audio has been opened here, so no mixer voice is assigned.
    EXPECT_EQ(v.mixer_voice, -1) << "no driver, no voice";
}

TEST(ShippedEngineSounds, FundamentalIsTheFiringRate) {
    const char* game = std::getenv("RUTLINE_GAME_DIR");
    if (!game) GTEST_SKIP() << "RUTLINE_GAME_DIR not set";
    DataFolders folders;
    setenv("QZ_HOME", game, 1);
    data_reset();
    const char* classes[] = {"50", "125", "250", "250f", "450f"};
    for (const char* cls : classes) {
        EngineSoundParams p = rider_engine_sound(cls, "");
        const SoundTable* t = find_sound_table(p.table);
        ASSERT_NE(t, nullptr) << cls;
        ASSERT_GE(t->rows, 3) << cls;
        ASSERT_NE(t->name, kFourStrokeTable) << cls;
        // Each class is checked at its first, middle and last table rows.
        for (int row : {0, t->rows / 2, t->rows - 1}) {
            float rpm = t->rpm[size_t(row)];
            EngineVoice v;
            reset_engine_voice(v, p, t);
            v.previous_rpm = rpm;
            synthesise_engine(v, kEngineSoundRate / 2, rpm, 1);
            synthesise_engine(v, kEngineSoundRate / 2, rpm, 1);
            std::vector<float> out = last_output(v, kEngineSoundRate / 2);
            // The expected fundamental is the firing rate, rpm × firings per revolution / 60, not
            // the crank rate.
            double expected = rpm * p.firings_per_rev / 60.0;
            double f = estimate_fundamental(out, kEngineSoundRate);
            EXPECT_NEAR(f, expected, expected * 0.02) << cls << " row " << row << " at " << rpm << " rpm";
            double peak = 0;
            for (float x : out) peak = std::max(peak, double(std::fabs(x)));
            EXPECT_LE(peak, 0.5) << cls << " row " << row << ": a pack of bikes must not clip";
            EXPECT_GT(peak, 0.05) << cls << " row " << row;
        }
    }
}

TEST(EngineVoices, SeveralBikesHeardByDistanceAndSide) {
    // Two bikes through the real voices and mixer on a stereo readback: one
    // 10 ft to the listener's right, one 150 ft to the left.
    ASSERT_TRUE(open_readback_audio(44100, 735, true));
    EngineVoice near, far;
    make_engine_voice(near, "450f", "");
    make_engine_voice(far, "125", "");
    ASSERT_GE(near.mixer_voice, 0);
    ASSERT_GE(far.mixer_voice, 0);
    Listener l;
    l.position = {100, 3, 100};
    l.right = {1, 0, 0};
    Vec3 still{0, 0, 0};
    std::vector<int16_t> out;
    std::vector<int16_t> fragment(2 * 735);
    // The 90 fragments cover 1.5 s; the first 30 are dropped so start-up does not weigh in the
    // figures.
    for (int frame = 0; frame < 90; ++frame) {
        // With right = +x, the near bike at x = 110 is 10 ft to the right, and the far one at x =
        // -50 is 150 ft to the left.
        update_engine_voice(near, 7000, 3.0f, 1.0, l, {110, 3, 100}, still);
        update_engine_voice(far, 9000, 3.0f, 1.0, l, {-50, 3, 100}, still);
        ASSERT_TRUE(read_back_fragment(fragment.data()));
        if (frame >= 30) out.insert(out.end(), fragment.begin(), fragment.end());
    }
    WaveFigures both = analyse_wave(out, 2, 44100);
    EXPECT_GT(both.right_rms, 3 * both.left_rms) << "the near bike on the right dominates";
    EXPECT_GT(both.left_rms, 0.0) << "the far one is still heard";

    // Gain 0 for both: silence, exactly.
    for (int frame = 0; frame < 10; ++frame) {
        update_engine_voice(near, 7000, 3.0f, 0.0, l, {110, 3, 100}, still);
        update_engine_voice(far, 9000, 3.0f, 0.0, l, {-50, 3, 100}, still);
        ASSERT_TRUE(read_back_fragment(fragment.data()));
    }
    // Only the last fragment is checked, after ten frames at gain 0 have had time to bring both
    // voices down.
    for (int16_t s : fragment) ASSERT_EQ(s, 0);
    release_engine_voice(near);
    release_engine_voice(far);
    close_audio();
}

TEST(ListenerEffects, TheCameraAsListener) {
    ListenerTrack track;
    Vec3 forward{0, 0, -1}, up{0, 1, 0};
    // The first call has no earlier frame to compare with, so it cannot give a velocity.
    Listener l = follow_camera(track, {5, 2, 7}, forward, up, 10.0, false);
    EXPECT_FLOAT_EQ(l.right.x, 1.0f) << "looking down -z, right is +x";
    EXPECT_FLOAT_EQ(l.right.z, 0.0f);
    EXPECT_FLOAT_EQ(length(l.velocity), 0.0f) << "no motion before a second frame";
    // z moves from 7 to -3 in 0.5 s, so the velocity is -10 / 0.5 = -20 ft/s.
    l = follow_camera(track, {5, 2, -3}, forward, up, 10.5, false);
    EXPECT_FLOAT_EQ(l.velocity.z, -20.0f) << "10 ft in half a second";
    EXPECT_FLOAT_EQ(l.velocity.x, 0.0f);
    EXPECT_FLOAT_EQ(l.position.z, -3.0f);
    l = follow_camera(track, {9, 2, -3}, forward, up, 11.0, true);
    EXPECT_FLOAT_EQ(length(l.velocity), 0.0f) << "a cut";
    // 303 ft in 0.5 s is 606 ft/s; that is treated as a jump, so the velocity is zero.
    l = follow_camera(track, {9, 2, 300}, forward, up, 11.5, false);
    EXPECT_FLOAT_EQ(length(l.velocity), 0.0f) << "606 ft/s is a jump, not a ride";
    // The time is the same as the last call, so the velocity is zero. The right vector matches
    // forward × up: (1,0,0) × (0,1,0) = (0,0,1), just as (0,0,-1) × (0,1,0) = (1,0,0) in the first
    // call.
    l = follow_camera(track, {9, 2, 300}, {1, 0, 0}, up, 11.5, false);
    EXPECT_FLOAT_EQ(l.right.z, 1.0f) << "looking down +x, right is +z";
    EXPECT_FLOAT_EQ(length(l.velocity), 0.0f) << "no time passed";
}
