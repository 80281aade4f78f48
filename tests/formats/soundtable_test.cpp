// Engine sound files: the table reader, raw samples, the ".braap" keywords,
// the exhaust pipe's taps and where a bike's ".braap" is looked for.
#include "formats/soundtable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Views the string's characters as bytes without copying, so the span is valid only while the
// string lives; here each call passes a string that outlives the full expression using the span.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Wraps parse_sound_table for text literals; the table and any problem come back through t and p.
bool parse(const std::string& text, SoundTableFile& t, SoundTableProblem& p) {
    return parse_sound_table(bytes_of(text), t, p);
}

}  // namespace

// The layout read here: a header "SOUNDTABLE rows columns", one line of rows rpm values, one line
// of columns load values, then rows × columns cells, each a remap list closed by -1, a cycle count
// and a sample name.
TEST(SoundTableFile, ReadsRowsColumnsAndCellsInRowMajorOrder) {
    // Two rows by three columns, each cell told apart by its file name; one
    // remap list with entries past the cycle count (reduced) and one without.
    const std::string text =
        "SOUNDTABLE 2 3\n1500 9000\n0 0.5 1\n"
        "-1 1 a.raw\n-1 2 b.raw\n4 1 -1 3 c.raw\n"
        "-1 1 d.raw\n0 -1 1 e.raw\n-1 4 @sound/f.raw\n";
    SoundTableFile t;
    SoundTableProblem p;
    // ASSERT rather than EXPECT, so the indexing below never runs on a failed parse.
    ASSERT_TRUE(parse(text, t, p));
    EXPECT_EQ(t.rows, 2);
    EXPECT_EQ(t.columns, 3);
    EXPECT_FLOAT_EQ(t.rpm[1], 9000);
    EXPECT_FLOAT_EQ(t.load[1], 0.5f);
    ASSERT_EQ(t.cells.size(), 6u);
    // cells[2] is row 0, column 2: "4 1 -1 3 c.raw" gives the remap list 4, 1, then 3 cycles.
    EXPECT_EQ(t.cells[2].sample, "c.raw");
    EXPECT_EQ(t.cells[2].cycles, 3);
    EXPECT_EQ(t.cells[2].remap, (std::vector<int>{1, 1}));  // 4 mod 3, 1
    EXPECT_EQ(t.cells[1].cycles, 2);
    EXPECT_TRUE(t.cells[1].remap.empty());
    EXPECT_EQ(t.cells[3].sample, "d.raw");  // row 1, column 0
    // Sample names are kept as written, with the "@" prefix and folder.
    EXPECT_EQ(t.cells[5].sample, "@sound/f.raw");
    EXPECT_EQ(t.cells[5].cycles, 4);
}

// Every case must fail. Only the bad remap names its cell; header and shape errors report row and
// column as -1.
TEST(SoundTableFile, RefusesWhatWouldBreakSynthesis) {
    const std::string good_cell = "-1 1 a.raw\n";
    struct Case {
        const char* what;
        std::string text;
        SoundTableProblem::Kind kind;
        int row, column;
    } cases[] = {
        {"no header", "TABLE 1 1\n0\n0\n" + good_cell, SoundTableProblem::unreadable, -1, -1},
        {"no rows", "SOUNDTABLE 0 1\n0\n" + good_cell, SoundTableProblem::unreadable, -1, -1},
        {"65 columns", "SOUNDTABLE 1 65\n", SoundTableProblem::unreadable, -1, -1},
        {"rpm not increasing", "SOUNDTABLE 2 1\n3000 3000\n0\n" + good_cell + good_cell,
         SoundTableProblem::unreadable, -1, -1},
        {"load decreasing", "SOUNDTABLE 1 2\n0\n1 0\n" + good_cell + good_cell,
         SoundTableProblem::unreadable, -1, -1},
        {"rpm not finite", "SOUNDTABLE 1 1\nnan\n0\n" + good_cell, SoundTableProblem::unreadable, -1, -1},
        {"cycle count 0", "SOUNDTABLE 1 1\n0\n0\n-1 0 a.raw\n", SoundTableProblem::unreadable, -1, -1},
        {"cycle count 1.5", "SOUNDTABLE 1 1\n0\n0\n-1 1.5 a.raw\n", SoundTableProblem::unreadable, -1, -1},
        {"cell cut short", "SOUNDTABLE 1 2\n0\n0 1\n" + good_cell + "-1 1\n", SoundTableProblem::unreadable,
         -1, -1},
        {"remap below -1", "SOUNDTABLE 2 2\n0 1\n0 1\n" + good_cell + good_cell + good_cell + "2 -3 -1 1 a.raw\n",
         SoundTableProblem::bad_remap, 1, 1},
    };
    // A fresh t and p for each case, so a value left by an earlier case can't pass a check.
    for (const Case& c : cases) {
        SoundTableFile t;
        SoundTableProblem p;
        EXPECT_FALSE(parse(c.text, t, p)) << c.what;
        EXPECT_EQ(p.kind, c.kind) << c.what;
        // In the remap case the offending cell is the fourth, at row 1, column 1, whose list holds
        // -3.
        EXPECT_EQ(p.row, c.row) << c.what;
        EXPECT_EQ(p.column, c.column) << c.what;
    }
}

// Samples are read as signed 16-bit little-endian pairs divided by 32768, so the lowest value maps
// to exactly -1 and the highest to just under 1.
TEST(SoundSamples, SignedLittleEndianOverFullScale) {
    const uint8_t raw[] = {0x00, 0x80, 0xff, 0x7f, 0x00, 0x40, 0xff, 0xff, 0x12};  // odd last byte
    std::vector<float> s;
    ASSERT_TRUE(decode_sound_samples(raw, s));
    // Nine bytes give four samples; the unpaired last byte is dropped rather than refused.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FLOAT_EQ(s[0], -1.0f);
    EXPECT_FLOAT_EQ(s[1], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(s[2], 0.5f);
    EXPECT_FLOAT_EQ(s[3], -1.0f / 32768.0f);

    // Fewer than two bytes means no sample at all, and that is refused.
    EXPECT_FALSE(decode_sound_samples(std::span<const uint8_t>(raw, 1), s)) << "one byte is no sample";
    std::vector<uint8_t> big((kMaxSoundSamples + 1) * 2, 0);
    // One sample over kMaxSoundSamples is refused, and exactly kMaxSoundSamples is accepted, so
    // that is the largest count.
    EXPECT_FALSE(decode_sound_samples(big, s)) << "positions x 1024 would overflow";
    big.resize(kMaxSoundSamples * 2);
    EXPECT_TRUE(decode_sound_samples(big, s));
}

TEST(PipeTaps, DelaysAndGainsFromThePipe) {
    // Delays worked by hand: 2 x 44100 x (L - o) / 1140.63, truncated.
    PipeTaps single;
    // With a == b only one tap is written. Its delay fits the formula with no offset: 2 × 44100 ×
    // 5 / 1140.63 ≈ 386.6, truncated to 386. It also takes the whole feedback gain.
    ASSERT_TRUE(apply_pipe(single, 5.0f, 0.918f, -0.85f, 7, 7));
    EXPECT_EQ(single.delay[7], 386);
    EXPECT_FLOAT_EQ(single.gain[7], -0.85f);
    EXPECT_EQ(single.delay[6], 0) << "taps outside a..b keep their values";
    EXPECT_EQ(single.delay[8], 0);

    PipeTaps swapped;  // a > b: b is raised to a, one tap
    ASSERT_TRUE(apply_pipe(swapped, 5.0f, 0.918f, -0.85f, 9, 3));
    EXPECT_EQ(swapped.delay[9], 386);
    // The range becomes 9..9, so tap 3 stays 0.
    EXPECT_EQ(swapped.delay[3], 0);

    // The "450f" set spreads its pipe over taps 0..15, with delays falling from 386 to 315. Each
    // gain is the feedback -0.85 split evenly over the 16 taps.
    EngineSoundParams four = builtin_engine_sound("450f");
    EXPECT_EQ(four.pipe.delay[0], 386);
    EXPECT_EQ(four.pipe.delay[1], 382);
    EXPECT_EQ(four.pipe.delay[15], 315);
    EXPECT_FLOAT_EQ(four.pipe.gain[4], -0.85f / 16);
    // The two-stroke "125" set has delays that start at 135, below the four-stroke's 386.
    EngineSoundParams two = builtin_engine_sound("125");
    EXPECT_EQ(two.pipe.delay[0], 135);
    EXPECT_EQ(two.pipe.delay[15], 112);

    // Working on a copy lets the refused calls be checked against untouched values.
    PipeTaps keep = four.pipe;
    EXPECT_FALSE(apply_pipe(keep, 500.0f, 1.0f, -0.5f, 0, 15)) << "longer than the ring";
    EXPECT_FALSE(apply_pipe(keep, 0.001f, 0.0f, -0.5f, 0, 15)) << "shorter than a sample";
    EXPECT_FALSE(apply_pipe(keep, 5.0f, 0.9f, 1.0f, 0, 15)) << "unity feedback";
    // A refused pipe leaves every tap as it was.
    EXPECT_EQ(keep.delay[3], four.pipe.delay[3]);
}

// The class name picks the table and firing rate: the four-stroke names get kFourStrokeTable at
// 0.5 firings per revolution, and the two-stroke names get 1.0. Only "50" has a narrower high
// torque.
TEST(EngineSoundParams, BuiltInSetsByClass) {
    struct Case {
        const char* cls;
        const char* table;
        float firings, low, high;
    } cases[] = {
        {"450f", kFourStrokeTable, 0.5f, -2.5f, 2.5f},
        {"250f", kFourStrokeTable, 0.5f, -2.5f, 2.5f},
        {"250", kTwoStrokeTable, 1.0f, -3.5f, 3.5f},
        {"50", kTwoStrokeTable, 1.0f, -3.5f, 1.5f},
        {"500", kTwoStrokeTable, 1.0f, -3.5f, 3.5f},
    };
    for (const Case& c : cases) {
        EngineSoundParams p = builtin_engine_sound(c.cls);
        EXPECT_EQ(p.table, c.table) << c.cls;
        EXPECT_EQ(p.firings_per_rev, c.firings) << c.cls;
        EXPECT_EQ(p.low_torque, c.low) << c.cls;
        EXPECT_EQ(p.high_torque, c.high) << c.cls;
        // min_rpm, bias and scale come out the same for every class listed.
        EXPECT_EQ(p.min_rpm, 1000.0f) << c.cls;
        EXPECT_EQ(p.bias, std::vector<float>{0.0f});
        EXPECT_EQ(p.scale, std::vector<float>{1.0f});
    }
}

// A .braap file overrides only what it names; every other field keeps the class default the caller
// passed in.
TEST(BraapFile, OnlyMinRpmKeepsTheClassDefaults) {
    EngineSoundParams p = builtin_engine_sound("250f");
    std::vector<std::string> warnings;
    // The name here is only what warnings are labelled with.
    parse_braap(bytes_of("minrpm 1500\n"), "@x.braap", p, warnings);
    EngineSoundParams d = builtin_engine_sound("250f");
    EXPECT_EQ(p.min_rpm, 1500.0f);
    EXPECT_EQ(p.table, d.table);
    EXPECT_EQ(p.firings_per_rev, d.firings_per_rev);
    EXPECT_EQ(p.low_torque, d.low_torque);
    EXPECT_EQ(p.high_torque, d.high_torque);
    for (int i = 0; i < kPipeTaps; ++i) EXPECT_EQ(p.pipe.delay[i], d.pipe.delay[i]);
    EXPECT_EQ(p.bias, d.bias);
    EXPECT_TRUE(warnings.empty());
}

TEST(BraapFile, KeywordsAndTheLinesItIgnores) {
    EngineSoundParams p = builtin_engine_sound("125");
    std::vector<std::string> warnings;
    const std::string text =
        "# a comment line\n"
        "soundtable   @sound/mine.soundtable  \r\n"
        "lowtorque -1.25 # trailing comment\n"
        "hightorque 6\n"
        "bias 0 30 -20\n"
        "scale\n"
        "pipe 3.0\n"               // the rest defaults: 0.918, -0.85, taps 0..15
        "lowtorque 7\n"            // not below high torque: ignored
        "minrpm inf\n"             // not finite: ignored
        "pipe 2 1 -0.5 4 4 \n"
        "pipe 500 1 -0.5 0 15\n"   // delays beyond the ring: ignored
        "minrpmx 3\n"              // matches nothing, silently
        "hightorque\n";
    parse_braap(bytes_of(text), "@bikes/x.braap", p, warnings);
    EXPECT_EQ(p.table, "@sound/mine.soundtable");
    EXPECT_FLOAT_EQ(p.low_torque, -1.25f);
    EXPECT_FLOAT_EQ(p.high_torque, 6.0f);
    EXPECT_EQ(p.bias, (std::vector<float>{0, 30, -20}));
    EXPECT_EQ(p.scale, std::vector<float>{1.0f}) << "an empty list becomes [1]";
    // "minrpm inf" fails its check, so the class value 1000 stays.
    EXPECT_EQ(p.min_rpm, 1000.0f);
    // "pipe 3.0": L 3, m = 0.918; tap 0 at 2 x 44100 x 3 / 1140.63.
    EXPECT_EQ(p.pipe.delay[0], 231);
    EXPECT_FLOAT_EQ(p.pipe.gain[0], -0.85f / 16);
    // "pipe 2 1 -0.5 4 4": one tap, 2 ft, full gain.
    EXPECT_EQ(p.pipe.delay[4], 154);
    EXPECT_FLOAT_EQ(p.pipe.gain[4], -0.5f);
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[0].rfind("@bikes/x.braap:8:", 0), 0u) << warnings[0];
    EXPECT_EQ(warnings[1].rfind("@bikes/x.braap:9:", 0), 0u) << warnings[1];
    EXPECT_EQ(warnings[2].rfind("@bikes/x.braap:11:", 0), 0u) << warnings[2];

    // This reuses p from above, so only bias changes.
    std::string many = "bias";
    for (int i = 0; i < 150; ++i) many += " " + std::to_string(i);
    parse_braap(bytes_of(many), "@y.braap", p, warnings);
    // Of 150 values only the first kMaxBiasValues are kept; the last kept value, 99, shows that
    // the extra values are dropped from the end.
    EXPECT_EQ(p.bias.size(), size_t(kMaxBiasValues));
    EXPECT_EQ(p.bias.back(), 99.0f);
}

// The list is ordered. First comes the name with its extension swapped for ".braap"; then, when
// the file part has a dash, the part before the dash.
TEST(BraapFile, WhereItIsLookedFor) {
    struct Case {
        const char* appearance;
        std::vector<std::string> names;
    } cases[] = {
        {"@kx450fv2013-black.png", {"@kx450fv2013-black.braap", "@kx450fv2013.braap"}},
        {"@crf450v2013.png", {"@crf450v2013.braap"}},
        {"@my.skins/plain", {"@my.skins/plain.braap"}},          // a dot in a folder is no extension
        {"@red-team/crf.png", {"@red-team/crf.braap"}},          // nor a dash
        {"", {}},
    };
    // An empty appearance gives no candidates.
    for (const Case& c : cases) EXPECT_EQ(braap_candidates(c.appearance), c.names) << c.appearance;
}
