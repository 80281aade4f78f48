// The racing-line table: the lines file, offering and eviction, crediting,
// costs, connections, chains and the best paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ai/autopilot.h"
#include "ai/lines.h"

namespace {

// A straight piece along +x at z, from x0, n samples 10 ft apart at speed v.
LinePiece straight(float x0, float z, int n, float v = 40) {
    LinePiece p;
    for (int i = 0; i < n; ++i) p.samples.push_back({{x0 + 10.0f * i, 0, z}, v, 0});
    p.own_time = 256;
    p.pair_time = 512;
    p.id = next_line_piece_id();
    return p;
}

LineTable table_of(int first, int normal) {
    LineTable t;
    reset_line_table(t, first, normal);
    return t;
}

TEST(LineTable, SplitMappingWrapsNormalLaps) {
    LineTable t = table_of(3, 2);
    struct {
        int s, want;
    } cases[] = {{0, 0}, {2, 2}, {3, 3}, {4, 4}, {5, 3}, {8, 4}, {-1, -1}};
    for (auto c : cases) EXPECT_EQ(line_split_index(t, c.s), c.want) << c.s;
    LineTable none = table_of(0, 0);
    EXPECT_EQ(line_split_index(none, 0), -1);
}

TEST(LinesFile, WriteReadWriteIsByteIdentical) {
    LineTable t = table_of(1, 2);
    t.splits[0][0] = straight(0, 0, 3);
    t.splits[0][0].successes = 7;
    t.splits[0][0].own_sum = 7 * 250;
    t.splits[0][0].pair_sum = 7 * 500;
    t.splits[0][0].best_own = 240;
    t.splits[0][0].best_pair = 490;
    t.splits[0][0].failures = 2;
    t.splits[0][0].samples[1] = {{1.234567f, -0.001f, 12345.678f}, -33.5f, 0.3f};
    t.splits[2][4] = straight(5, 5, 2);
    std::string once = write_lines(t);
    LineTable back;
    std::vector<int> counts;
    ASSERT_TRUE(read_lines(once, 1, 2, back, &counts));
    EXPECT_EQ(counts, (std::vector<int>{1, 0, 1}));
    std::string twice = write_lines(back);
    LineTable again;
    ASSERT_TRUE(read_lines(twice, 1, 2, again));
    EXPECT_EQ(write_lines(again), twice);
    const LinePiece& p = back.splits[0][0];
    EXPECT_EQ(p.samples.size(), 3u);
    EXPECT_EQ(p.successes, 7);
    EXPECT_EQ(p.failures, 2);
    EXPECT_EQ(p.best_own, 240);
    EXPECT_EQ(p.pair_sum, 3500);
    EXPECT_FLOAT_EQ(p.samples[1].speed, -33.5f);
    EXPECT_EQ(p.last_picked, kNeverPicked);
    EXPECT_NE(p.id, t.splits[0][0].id);  // ids are the run's, not the file's
    // Pieces are packed into the first slots of their split.
    EXPECT_FALSE(back.splits[2][0].empty());
}

TEST(LinesFile, HeaderCountMustMatchTheTrack) {
    LineTable t = table_of(1, 2);
    t.splits[0][0] = straight(0, 0, 3);
    std::string text = write_lines(t);
    LineTable back;
    EXPECT_FALSE(read_lines(text, 2, 2, back));
    EXPECT_TRUE(back.splits.size() == 4 && back.splits[0][0].empty());
    EXPECT_FALSE(read_lines("ct02 3\n", 1, 2, back));
    EXPECT_FALSE(read_lines("", 1, 2, back));
}

TEST(LinesFile, BadRecordsStopOrDropWithoutLosingEarlierPieces) {
    const std::string good = "1 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n";
    struct {
        const char* name;
        std::string text;
        int pieces_split0;
    } cases[] = {
        {"cut short", "ct03 1\n3\n" + good + "2 100 200 0 1 1 0 0 0\n[1 2 3] 4 0\n", 1},
        {"count beyond the file", "ct03 1\n2\n" + good + "2000000000 1 1 0 1 1 0 0 0\n[0 0 0] 1 0\n", 1},
        {"not finite", "ct03 1\n3\n" + good + "1 100 200 0 1 1 0 0 0\n[nan 0 0] 1 0\n" + good, 2},
        {"negative time", "ct03 1\n2\n1 -5 200 0 1 1 0 0 0\n[0 0 0] 1 0\n" + good, 1},
        {"negative count", "ct03 1\n2\n" + good + "1 100 200 -3 1 1 0 0 0\n[0 0 0] 1 0\n", 1},
        {"garbage", "ct03 1\n2\n" + good + "junk", 1},
    };
    for (const auto& c : cases) {
        LineTable t;
        ASSERT_TRUE(read_lines(c.text, 0, 1, t)) << c.name;
        int n = 0;
        for (const LinePiece& p : t.splits[0]) n += !p.empty();
        EXPECT_EQ(n, c.pieces_split0) << c.name;
    }
}

TEST(LinesFile, MoreThan45PiecesAreReadAndDiscarded) {
    std::string text = "ct03 2\n50\n";
    for (int i = 0; i < 50; ++i) text += "1 100 200 0 1000000 1000000 0 0 0\n[1 2 3] 4 0\n";
    text += "1\n1 100 200 0 1000000 1000000 0 0 0\n[9 9 9] 4 0\n";
    LineTable t;
    std::vector<int> counts;
    ASSERT_TRUE(read_lines(text, 1, 1, t, &counts));
    EXPECT_EQ(counts, (std::vector<int>{45, 1}));
    EXPECT_FLOAT_EQ(t.splits[1][0].samples[0].position.x, 9);
}

TEST(LinesFile, StatisticsAreHalvedThenCapped) {
    struct {
        int succ, own_sum, pair_sum, fail;
        int want_succ, want_own, want_pair, want_fail;
    } cases[] = {
        // pair sum above the cap: one halving, sums rebuilt from the means.
        {1001, 1001 * 1000, 1001 * 100000, 3, 500, 500 * 1000, 500 * 100000, 1},
        // successes above 65535: rounds until below.
        {200000, 200000 * 10, 200000 * 20, 0, 50000, 50000 * 10, 50000 * 20, 0},
        // failures alone.
        {0, 0, 0, 70000, 0, 0, 0, 35000},
        // in range: untouched.
        {5, 51, 99, 2, 5, 51, 99, 2},
    };
    for (const auto& c : cases) {
        char text[256];
        std::snprintf(text, sizeof text, "ct03 1\n1\n1 100 200 %d 1 1 %d %d %d\n[0 0 0] 1 0\n", c.succ, c.own_sum,
                      c.pair_sum, c.fail);
        LineTable t;
        ASSERT_TRUE(read_lines(text, 0, 1, t));
        const LinePiece& p = t.splits[0][0];
        EXPECT_EQ(p.successes, c.want_succ) << c.succ;
        EXPECT_EQ(p.own_sum, c.want_own) << c.succ;
        EXPECT_EQ(p.pair_sum, c.want_pair) << c.succ;
        EXPECT_EQ(p.failures, c.want_fail) << c.succ;
    }
    // Without successes the sum cannot shrink: sixteen rounds at most, then
    // the caps.
    LineTable t;
    ASSERT_TRUE(read_lines("ct03 1\n1\n1 1 1 0 1 1 0 2000000000 2000000000\n[0 0 0] 1 0\n", 0, 1, t));
    EXPECT_EQ(t.splits[0][0].pair_sum, kSumCap);
    EXPECT_EQ(t.splits[0][0].failures, 2000000000 >> 16);
}

// Fills a split with 45 pieces, `good` of them with more successes than
// failures; piece i starts at x = 10 i so each is unique.
LineSplit full_split(int good) {
    LineSplit s;
    for (int i = 0; i < kPiecesPerSplit; ++i) {
        s[size_t(i)] = straight(10.0f * i, 0, 3);
        s[size_t(i)].pair_time = 1000 + i;
        if (i < good) {
            s[size_t(i)].successes = 2;
            s[size_t(i)].pair_sum = 2 * (2000 + i);  // slower than every other
        }
    }
    return s;
}

TEST(Eviction, GoodPiecesAreKeptUntil23OfThem) {
    // 45 good: the largest expected time of all goes (the slowest good one).
    LineSplit all = full_split(45);
    EXPECT_EQ(eviction_victim(all), 44);
    // 22 good: only pieces that are not good may go, though the good are slower.
    LineSplit some = full_split(22);
    EXPECT_EQ(eviction_victim(some), 44);
    some[44].successes = 0;
    some[43] = some[44];
    some[43].pair_time = 5000;
    EXPECT_EQ(eviction_victim(some), 43);
    LineSplit fewer = full_split(22);
    fewer[30].pair_time = 9000;  // the slowest not good piece
    EXPECT_EQ(eviction_victim(fewer), 30);
}

TEST(Eviction, UniquePiecesCountThreeQuartersAndTiesGoFirst) {
    LineSplit s = full_split(0);
    for (LinePiece& p : s) p.pair_time = 1000;
    // Two pieces starting on top of each other are not unique: dearer.
    s[7].samples[0].position = s[8].samples[0].position;
    s[7].samples[0].position.y += 1.5f;
    EXPECT_EQ(eviction_victim(s), 7);
    LineSplit same = full_split(0);
    for (LinePiece& p : same) p.pair_time = 1000;
    EXPECT_EQ(eviction_victim(same), 0);
}

TEST(Offer, EqualPairTimeReplacesAnUntestedPieceOneTickMoreIsTooSlow) {
    for (int extra : {0, 1}) {
        LineTable t = table_of(0, 1);
        t.splits[0] = full_split(0);
        for (LinePiece& p : t.splits[0]) p.pair_time = 800;
        int slot = -1;
        OfferResult r = offer_piece(t, 0, straight(0, 50, 4).samples, false, 400, 800 + extra, &slot);
        if (extra == 0) {
            EXPECT_EQ(r, OfferResult::stored);
            EXPECT_EQ(t.splits[0][size_t(slot)].pair_time, 800);
            EXPECT_EQ(t.splits[0][size_t(slot)].samples.size(), 4u);
            EXPECT_EQ(t.splits[0][size_t(slot)].successes, 0);
            EXPECT_EQ(t.splits[0][size_t(slot)].best_own, kNoTime);
        } else {
            EXPECT_EQ(r, OfferResult::too_slow);
        }
    }
}

TEST(Offer, CancelsDuplicatesAndFirstEmptySlot) {
    LineTable t = table_of(0, 1);
    std::vector<LineSample> path = straight(0, 0, 5).samples;
    EXPECT_EQ(offer_piece(t, 0, {}, false, 100, 200), OfferResult::canceled);
    EXPECT_EQ(offer_piece(t, 0, path, true, 100, 200), OfferResult::canceled);
    int slot = -1;
    EXPECT_EQ(offer_piece(t, 0, path, false, 100, 200, &slot), OfferResult::stored);
    EXPECT_EQ(slot, 0);
    std::vector<LineSample> near = path;
    near[2].position.x += 0.06f;
    near[3].speed += 0.06f;
    EXPECT_EQ(offer_piece(t, 0, near, false, 90, 180), OfferResult::duplicate);
    near[2].position.x += 0.05f;
    EXPECT_EQ(offer_piece(t, 0, near, false, 90, 180, &slot), OfferResult::stored);
    EXPECT_EQ(slot, 1);
}

TEST(Credit, SuccessFailureAndAPieceEvictedMeanwhile) {
    LineTable t = table_of(0, 1);
    t.splits[0][3] = straight(0, 0, 3);
    int32_t id = t.splits[0][3].id;
    credit_success(t, 0, id, 300, 600);
    credit_success(t, 0, id, 280, 620);
    credit_failure(t, 0, id);
    const LinePiece& p = t.splits[0][3];
    EXPECT_EQ(p.successes, 2);
    EXPECT_EQ(p.best_own, 280);
    EXPECT_EQ(p.best_pair, 600);
    EXPECT_EQ(p.own_sum, 580);
    EXPECT_EQ(p.pair_sum, 1220);
    EXPECT_EQ(p.failures, 1);
    // The slot now holds another piece: crediting the old id does nothing.
    t.splits[0][3] = straight(0, 0, 3);
    credit_success(t, 0, id, 1, 1);
    credit_failure(t, 0, id);
    EXPECT_EQ(t.splits[0][3].successes, 0);
    EXPECT_EQ(t.splits[0][3].failures, 0);
}

TEST(Costs, RulesAtAndBelowTheirNeeds) {
    LinePiece p = straight(0, 0, 3);
    p.successes = 5;
    p.own_sum = 5 * 200;
    p.failures = 5;  // r = 1/2
    EXPECT_DOUBLE_EQ(piece_cost(p, 0), 200 + 0.5 * 640);
    EXPECT_DOUBLE_EQ(piece_cost(p, 1), 200 + (4.0 / 7) * 640);
    EXPECT_DOUBLE_EQ(piece_cost(p, 2), 200 + 640);
    p.failures = 1;  // r = 1/6
    EXPECT_DOUBLE_EQ(piece_cost(p, 1), 200 + (8.0 / 42) * 640);
    EXPECT_DOUBLE_EQ(piece_cost(p, 2), 200 + (4.0 / 6) * 640);
    p.successes = 4;
    p.own_sum = 800;
    EXPECT_DOUBLE_EQ(piece_cost(p, 0), 1000000);
    EXPECT_DOUBLE_EQ(piece_cost(p, 1), 1000000);
    EXPECT_DOUBLE_EQ(piece_cost(p, 2), 200 + (4.0 / 5) * 640);
    p.successes = 0;
    EXPECT_DOUBLE_EQ(piece_cost(p, 2), 1000000);
    // Rule 3: untried pieces cost nothing, often failed ones a lot.
    struct {
        int s, f;
        double want;
    } explore[] = {{0, 0, 0}, {1, 0, 5000}, {2, 0, 6000}, {1, 1, 7000}, {1, 5, 100000}, {2, 8, 10000}, {1, 4, 9000}};
    for (auto c : explore) {
        p.successes = c.s;
        p.failures = c.f;
        EXPECT_DOUBLE_EQ(piece_cost(p, 3), c.want) << c.s << " " << c.f;
    }
}

TEST(Connection, CollinearSpeedRadiusAndSecondSample) {
    LinePiece a = straight(0, 0, 3, 40);  // ends at x = 20 heading +x
    struct {
        const char* name;
        Vec3 first, second;
        float speed;
        bool want;
    } cases[] = {
        {"straight on", {30, 0, 0}, {40, 0, 0}, 40, true},
        {"2.4 ft aside", {30, 0, 2.4f}, {40, 0, 2.4f}, 40, true},
        {"2.6 ft aside", {30, 0, 2.6f}, {40, 0, 2.6f}, 40, false},
        {"25 ft slower fits", {30, 0, 0}, {40, 0, 0}, 25, true},
        {"slower by more than 15", {30, 0, 0}, {40, 0, 0}, 24, false},
        {"second sample veers off", {30, 0, 0}, {40, 0, 2.5f}, 40, false},
    };
    for (const auto& c : cases) {
        LinePiece b;
        b.samples = {{c.first, c.speed, 0}, {c.second, c.speed, 0}};
        EXPECT_EQ(pieces_connect(a, b), c.want) << c.name;
    }
    // A turn: on a circle of radius 50 about (0, 0, 50).
    LinePiece bend;
    for (int i = 0; i < 3; ++i) {
        float th = 0.2f * i;
        bend.samples.push_back({{50 * std::sin(th), 0, 50 - 50 * std::cos(th)}, 40, 0});
    }
    LinePiece on, off;
    for (int i = 3; i < 5; ++i) {
        float th = 0.2f * i;
        on.samples.push_back({{50 * std::sin(th), 0, 50 - 50 * std::cos(th)}, 40, 0});
        off.samples.push_back({{56 * std::sin(th), 0, 50 - 56 * std::cos(th)}, 40, 0});
    }
    EXPECT_TRUE(pieces_connect(bend, on));
    EXPECT_FALSE(pieces_connect(bend, off));
    LinePiece two = straight(0, 0, 2);
    EXPECT_FALSE(pieces_connect(two, straight(20, 0, 3)));
}

// Three splits in a loop (F = 0, M = 3); every split has a fast and a slow
// piece side by side; pieces at z = 0 connect only to z = 0 and z = 10 to 10.
LineTable loop_table() {
    LineTable t = table_of(0, 3);
    for (int s = 0; s < 3; ++s) {
        for (int k = 0; k < 2; ++k) {
            LinePiece p = straight(30.0f * s, 10.0f * k, 3);
            p.successes = 5;
            p.own_sum = 5 * (k == 0 ? 300 : 200);
            t.splits[size_t(s)][size_t(k)] = p;
        }
    }
    return t;
}

TEST(Chains, CostMatrixRunsOverTheLapsEndAndTraces) {
    LineTable t = loop_table();
    // From split 2 over 2 splits: 2 -> 0 -> 1 (wrapping).
    SplitCosts c = split_costs(t, 2, 2, 0);
    EXPECT_DOUBLE_EQ(c.at(1, 1), 400);
    EXPECT_DOUBLE_EQ(c.at(0, 0), 600);
    EXPECT_GE(c.at(0, 1), double(kNoChain));
    std::vector<int> chain = trace_chain(c, 1, 1);
    EXPECT_EQ(chain, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(split_after(t, 2, 1), 0);
}

TEST(Chains, BestPathsOnAHandMadeTable) {
    LineTable t = loop_table();
    // Straight in-line pieces connect back over the lap's end: the closed
    // chain runs through the fast pieces, 3 x 200.
    analyse_lines(t);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(t.best_path[0][size_t(s)], t.splits[size_t(s)][1].id) << s;
    EXPECT_DOUBLE_EQ(t.normal_lap_cost, 600);
    // No chain closes: nothing is stored.
    t.splits[1][0].samples[0].position.z += 5;
    t.splits[1][1].samples[0].position.z += 5;
    analyse_lines(t);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(t.best_path[0][size_t(s)], 0) << s;

    // A closed course: pieces on a circle of radius 100, three splits of
    // 120 degrees, the fast line inside (r 100), the slow one outside (r 110).
    LineTable ring = table_of(1, 3);
    auto arc = [](float r, float from, int n) {
        LinePiece p;
        for (int i = 0; i < n; ++i) {
            float th = from + 0.2f * i;
            p.samples.push_back({{r * std::cos(th), 0, r * std::sin(th)}, 40, 0});
        }
        return p;
    };
    const float third = 2.0943951f;
    for (int s = 0; s < 4; ++s) {
        float from = s == 0 ? -third : third * float(s - 1);
        int n = int(std::round(third / 0.2f)) + 1;
        for (int k = 0; k < 2; ++k) {
            LinePiece p = arc(k == 0 ? 100.0f : 110.0f, from, n);
            // Ends one step short of the next split's start.
            p.samples.pop_back();
            p.successes = k == 0 ? 6 : 5;
            p.own_sum = p.successes * (k == 0 ? 150 : 250);
            p.id = next_line_piece_id();
            ring.splits[size_t(s)][size_t(k)] = p;
        }
    }
    analyse_lines(ring);
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(ring.best_path[0][size_t(s)], ring.splits[size_t(s)][0].id) << s;
    EXPECT_DOUBLE_EQ(ring.normal_lap_cost, 3 * 150);
    EXPECT_DOUBLE_EQ(ring.first_lap_cost, 150);
    // Below five successes rule 0 goes round the piece (outside, which
    // connects through the same circle's band only inside 2.5 ft: here the
    // outer ring is its own chain); rule 2 still rides it but stores 0.
    ring.splits[2][0].successes = 4;
    ring.splits[2][0].own_sum = 4 * 150;
    analyse_lines(ring);
    EXPECT_EQ(ring.best_path[0][2], ring.splits[2][1].id);
    EXPECT_EQ(ring.best_path[2][2], 0);
    EXPECT_EQ(ring.best_path[2][1], ring.splits[1][0].id);
}

TEST(Analysis, PruningLeaves43AndTakesTheMostCrossedFirst) {
    LineTable t = table_of(1, 1);
    for (int i = 0; i < kPiecesPerSplit; ++i) {
        t.splits[0][size_t(i)] = straight(0, 3.0f * i, 3);
        t.splits[0][size_t(i)].pair_time = 500;
    }
    // One piece cuts diagonally across all the others.
    LinePiece& cross = t.splits[0][20];
    cross.samples = {{{0, 0, -5}, 40, 0}, {{10, 0, 70}, 40, 0}, {{20, 0, 140}, 40, 0}};
    int32_t cross_id = cross.id;
    EXPECT_GE(piece_crossings(t.splits[0], 20), 40);
    analyse_lines(t);
    int n = 0;
    bool kept = false;
    for (const LinePiece& p : t.splits[0]) {
        n += !p.empty();
        kept = kept || (!p.empty() && p.id == cross_id);
    }
    EXPECT_EQ(n, kPrunedPieces);
    EXPECT_FALSE(kept);
}

}  // namespace
