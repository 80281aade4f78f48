/*
 * Tests reading and writing the timing-gates text: a `startinggate:` section of `[x y z] heading`
 * lines with optional model, texture and shape, a `checkpoints:` section of `radius [centre]
 * [direction]` lines, and `firstlap:`/`normallap:` lists of checkpoint entries.
 * `read_timing_gates` fills a `TimingTables`, returns whether the track can be timed, and may
 * append warnings. `write_timing_gates` output is read back and compared. The last test checks how
 * a gate's tilt and heading place points of its machine above the ground.
 */
#include "track/timing_gates.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Three checkpoints, so in-range lap entries run 0..2; 100002 is a non-timing entry and 7 and -3
// are out of range.
const char* kFile =
    "startinggate:\n"
    "[10 1 20] 0.5\n"
    "[ 12 1 20 ] 4.0 @gate.km @gate.png null\n"
    "checkpoints:\n"
    "5 [0 0 0] [1 0 0]\n"
    "6.5 [10 2 0] [0 0 1]\n"
    "4 [20 0 0] [-1 0 0]\n"
    "firstlap:\n"
    "0 1 2\n"
    "normallap:\n"
    "1 100002 7 -3\n";

TEST(TimingFile, ReadsEverySection) {
    TimingTables t;
    ASSERT_TRUE(read_timing_gates(kFile, t));
    ASSERT_EQ(t.gates.size(), 2u);
    const StartingGate& g = t.gates[0];
    EXPECT_EQ(g.object.model, kDefaultGateModel);
    EXPECT_EQ(g.object.shape, kDefaultGateShape);
    // The machine stands 3 ft behind the stored point along the heading.
    EXPECT_NEAR(g.object.position.x, 10 - 3 * std::sin(0.5f), 1e-5);
    EXPECT_NEAR(g.object.position.z, 20 - 3 * std::cos(0.5f), 1e-5);
    EXPECT_FLOAT_EQ(g.object.position.y, 1.0f);
    // Headings are wrapped into [-pi, pi].
    EXPECT_NEAR(t.gates[1].heading, 4.0 - 2 * M_PI, 1e-5);
    EXPECT_EQ(t.gates[1].object.texture, "@gate.png");
    EXPECT_EQ(t.gates[1].object.shape, "");  // "null": no shape
    ASSERT_EQ(t.checkpoints.size(), 3u);
    EXPECT_FLOAT_EQ(t.checkpoints[1].radius, 6.5f);
    EXPECT_FLOAT_EQ(t.checkpoints[1].centre.y, 2.0f);
    EXPECT_FLOAT_EQ(t.checkpoints[2].direction.x, -1.0f);
    EXPECT_EQ(t.first_lap, (std::vector<int32_t>{0, 1, 2}));
    // 3 checkpoints give an upper limit of 2. Three of the four normal entries are timing ones,
    // which is why `timing_normal` is 3.
    EXPECT_EQ(t.normal_lap, (std::vector<int32_t>{1, 100002, 2, 0}));  // 7 -> 2, -3 -> 0
    EXPECT_EQ(t.timing_first, 3);
    EXPECT_EQ(t.timing_normal, 3);
}

TEST(TimingFile, NormalisesLapEntries) {
    struct Case {
        int64_t v;
        int count;
        int32_t want;
    };
    // Entries from 100000 up keep the non-timing offset but have its remainder held to count - 1,
    // so 250000 with 5 checkpoints gives 100004. Lower entries are held to 0..count-1, so 99999
    // with one checkpoint gives 0.
    const Case cases[] = {
        {100007, 5, 100004}, {-3, 5, 0}, {7, 5, 4},     {100002, 5, 100002},
        {250000, 5, 100004}, {3, 5, 3},  {99999, 1, 0}, {100000, 1, 100000},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_lap_entry(c.v, c.count), c.want) << c.v;
}

TEST(TimingFile, AcceptanceRule) {
    struct Case {
        const char* what;
        std::string text;
        bool usable;
        size_t gates;
    };
    const std::string cps = "checkpoints:\n5 [0 0 0] [1 0 0]\n5 [9 0 0] [1 0 0]\n";
    std::string many_gates = "startinggate:\n";
    for (int i = 0; i < 161; ++i) many_gates += "[1 0 1] 0\n";
    std::string long_lap = cps + "firstlap:\n";
    for (int i = 0; i < 10000; ++i) long_lap += "1 ";
    // The first two cases show what a usable file needs: checkpoints, a first lap with a timing
    // entry, and a non-empty normal lap. Gates already read are kept even when the file is
    // rejected, which is why the expected counts are 1, 2 and 160.
    const Case cases[] = {
        {"complete", cps + "firstlap:\n0 1\nnormallap:\n1 0\n", true, 0},
        {"first lap all non-timing",
         "startinggate:\n[1 0 1] 0\n" + cps + "firstlap:\n100000 100001\nnormallap:\n0\n", false,
         1},
        {"no normal lap", cps + "firstlap:\n0 1\n", false, 0},
        {"empty normal lap", cps + "firstlap:\n0 1\nnormallap:\n", false, 0},
        {"no checkpoints", "checkpoints:\nfirstlap:\n0\nnormallap:\n0\n", false, 0},
        {"keyword glued to numbers", cps + "firstlap:0 1\nnormallap:\n0\n", false, 0},
        {"gates only", "startinggate:\n[1 0 1] 0\n[2 0 2] 0 a b c\n", false, 2},
        {"161 gate lines", many_gates + cps + "firstlap:\n0\nnormallap:\n0\n", false, 160},
        {"10000 first-lap entries", long_lap + "\nnormallap:\n0\n", false, 0},
        {"empty", "", false, 0},
        {"binary", std::string("\x00\x01startinggate:", 15), false, 0},
        {"half a checkpoint", "checkpoints:\n5 [0 0\nfirstlap:\n0\nnormallap:\n0\n", false, 0},
    };
    for (const Case& c : cases) {
        TimingTables t;
        EXPECT_EQ(read_timing_gates(c.text, t), c.usable) << c.what;
        EXPECT_EQ(t.gates.size(), c.gates) << c.what;
        // A rejected file must leave no checkpoints or lap lists behind, so nothing half-read can
        // be timed.
        if (!c.usable) {
            EXPECT_TRUE(t.checkpoints.empty()) << c.what;
            EXPECT_TRUE(t.first_lap.empty() && t.normal_lap.empty()) << c.what;
        }
        EXPECT_LE(t.first_lap.size(), size_t(kMaxLapEntries)) << c.what;
    }
    // A long normal lap is cut at 256 entries and still times.
    std::string long_normal = cps + "firstlap:\n0\nnormallap:\n";
    // An overlong normal lap is truncated and the track still times, unlike an overlong first lap.
    for (int i = 0; i < 10000; ++i) long_normal += "1 ";
    TimingTables t;
    EXPECT_TRUE(read_timing_gates(long_normal, t));
    EXPECT_EQ(t.normal_lap.size(), size_t(kMaxLapEntries));
}

// What the file cannot hold is named, and the message says when the track is
// left without timing; the gates read before it stay.
TEST(TimingFile, OverflowsAreNamed) {
    const std::string cps = "checkpoints:\n5 [0 0 0] [1 0 0]\n5 [9 0 0] [1 0 0]\n";
    const std::string laps = "firstlap:\n0 1\nnormallap:\n1 0\n";
    std::string gates161 = "startinggate:\n";
    for (int i = 0; i < 161; ++i) gates161 += "[1 0 1] 0\n";
    std::string cps257 = "checkpoints:\n";
    for (int i = 0; i < 257; ++i) cps257 += "5 [0 0 0] [1 0 0]\n";
    std::string long_first = cps + "firstlap:\n";
    for (int i = 0; i < 300; ++i) long_first += "1 ";
    std::string long_normal = cps + "firstlap:\n0\nnormallap:\n";
    for (int i = 0; i < 300; ++i) long_normal += "1 ";
    struct Case {
        std::string text;
        bool usable;
        const char* named;
    };
    const Case cases[] = {
        {gates161 + cps + laps, false, "more than 160 starting gates; the track has no timing"},
        {"startinggate:\n[1 0 1] 0 " + std::string(5000, 'a') + "\n" + cps + laps, false,
         "starting gate 1: a line longer than 4094 characters; the track has no timing"},
        {cps257 + laps, false, "more than 256 checkpoints; the track has no timing"},
        {long_first + "\nnormallap:\n0\n", false, "more than 256 first-lap entries; the track"},
        {long_normal, true, "more than 256 normal-lap entries; the rest are left out"},
        {"checkpoints:\nnan [0 0 0] [1 0 0]\n" + laps, false, "not a number; the track has no"},
    };
    for (const Case& c : cases) {
        TimingTables t;
        std::vector<std::string> w;
        EXPECT_EQ(read_timing_gates(c.text, t, &w), c.usable) << c.named;
        ASSERT_EQ(w.size(), 1u) << c.named;
        // Every warning carries the file's name in quotes, and it is followed by the specific
        // limit that was broken.
        EXPECT_NE(w[0].find("'timing_gates': "), std::string::npos) << w[0];
        EXPECT_NE(w[0].find(c.named), std::string::npos) << w[0];
    }
    // Exactly what the file may hold is no news.
    std::string gates160 = "startinggate:\n";
    // 160 gates is the limit itself, so it is read fully with no warning.
    for (int i = 0; i < 160; ++i) gates160 += "[1 0 1] 0\n";
    TimingTables t;
    std::vector<std::string> w;
    EXPECT_TRUE(read_timing_gates(gates160 + cps + laps, t, &w));
    EXPECT_EQ(t.gates.size(), 160u);
    EXPECT_TRUE(w.empty());
}

TEST(TimingFile, WriterLayoutAndRoundTrip) {
    TimingTables t;
    ASSERT_TRUE(read_timing_gates(kFile, t));
    StartingGate bare = make_starting_gate({1, 2, 3}, 0.0f);
    // Without an object the gate is written as position and heading only, so the changed model is
    // not emitted.
    bare.has_object = false;  // a gate whose object is gone is written with the defaults
    bare.object.model = "@other.km";
    t.gates.push_back(bare);
    std::string text = write_timing_gates(t);
    // Floats use six decimals and each lap line ends with a space. Gate 0 has only default object
    // fields and is written bare. Gate 1 has a texture, so all three object fields are written,
    // with `null` for its empty shape.
    EXPECT_EQ(text,
              "startinggate:\n"
              "[10.000000 1.000000 20.000000] 0.500000\n"
              "[12.000000 1.000000 20.000000] -2.283185 @gate.km @gate.png null\n"
              "[1.000000 2.000000 3.000000] 0.000000\n"
              "checkpoints:\n"
              "5.000000 [0.000000 0.000000 0.000000] [1.000000 0.000000 0.000000]\n"
              "6.500000 [10.000000 2.000000 0.000000] [0.000000 0.000000 1.000000]\n"
              "4.000000 [20.000000 0.000000 0.000000] [-1.000000 0.000000 0.000000]\n"
              "firstlap:\n"
              "0 1 2 \n"
              "normallap:\n"
              "1 100002 2 0 \n");
    TimingTables back;
    ASSERT_TRUE(read_timing_gates(text, back));
    EXPECT_EQ(write_timing_gates(back), text);
    // Empty tables write nothing at all, not even section headers.
    EXPECT_EQ(write_timing_gates(TimingTables{}), "");
}

// The gate machine's points follow its tilt about the hinge, then the
// heading, standing on the ground: figures worked by hand for a gate at
// (10, 20) facing heading 0.5 on ground 4 ft high. Tilts outside the raised
// range are held to it.
TEST(StartingGateMachine, PointsFollowTheTilt) {
    StartingGate g = make_starting_gate({10, 0, 20}, 0.5f);
    EXPECT_EQ(g.tilt, 0.0f);  // a new gate lies down
    struct Case {
        float tilt, expect_tilt;
        Vec3 world;
    };
    // Tilts above `kGateRaisedTilt` are held at it. Negative and NaN tilts become 0, the
    // lying-down position, so they produce the same point as tilt 0.
    const Case cases[] = {
        {kGateRaisedTilt, kGateRaisedTilt, {9.17386f, 4.97131f, 16.40192f}},
        {0, 0, {8.95988f, 4.5f, 16.01024f}},
        {2.0f, kGateRaisedTilt, {9.17386f, 4.97131f, 16.40192f}},
        {-1.0f, 0, {8.95988f, 4.5f, 16.01024f}},
        {NAN, 0, {8.95988f, 4.5f, 16.01024f}},
    };
    for (const Case& c : cases) {
        set_gate_tilt(g, c.tilt);
        EXPECT_FLOAT_EQ(g.tilt, c.expect_tilt) << c.tilt;
        // The ground height is 4, and the point is given in the machine's own frame. At tilt 0 its
        // height 0.5 is simply added, giving y = 4.5.
        Vec3 p = gate_machine_point(g, 4, {1, 0.5f, -1});
        EXPECT_NEAR(p.x, c.world.x, 1e-4) << c.tilt;
        EXPECT_NEAR(p.y, c.world.y, 1e-4) << c.tilt;
        EXPECT_NEAR(p.z, c.world.z, 1e-4) << c.tilt;
    }
}

}  // namespace
