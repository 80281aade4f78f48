// Where the heads-up display, the results screen and the series table put
// things, without GL: needle, gear cell, gaps, lap texts, the gaps strip,
// the map and the introduction's fade.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "race/race_fixture.h"
#include "render/hud_layout.h"

namespace {

// Returns the first text item whose string matches exactly, or nullptr. Other item kinds are
// skipped even if they carry text. The tests use it both to check that a text exists and to read
// its colour and position.
const HudItem* find_text(const HudLayout& l, const std::string& text) {
    for (const HudItem& it : l.items)
        if (it.kind == HudItem::kText && it.text == text) return &it;
    return nullptr;
}

TEST(HudTach, NeedleTurnsClockwiseWithEngineSpeed) {
    struct Case {
        float rpm;
        float tip_x, tip_y;  // dial units, y up
    };
    // This is the x and y of a radius-0.75 point at 45 degrees from an axis, which is the tip at
    // 135 degrees from up.
    const float d = 0.75f * std::sqrt(0.5f);
    const Case cases[] = {
        {0, -d, -d},           // 135 degrees left of up
        {4000, -0.75f * 0.9238795f, 0.75f * 0.3826834f},  // 67.5 degrees left
        {8000, 0, 0.75f},      // straight up
        {16000, d, -d},        // 135 degrees right
        {30000, d, -d},        // past the dial: held at its end
        {-500, -d, -d},        // below 0
        {std::nanf(""), -d, -d},
    };
    for (const Case& c : cases) {
        // n[0] is the tip and n[1] a base corner. The base is checked in every case, including the
        // held and NaN ones, so its distance must not vary with rpm.
        float n[3][2];
        needle_corners(c.rpm, n);
        EXPECT_NEAR(n[0][0], c.tip_x, 1e-4) << c.rpm;
        EXPECT_NEAR(n[0][1], c.tip_y, 1e-4) << c.rpm;
        // The base stays a short bar 0.25 from the centre.
        EXPECT_NEAR(std::hypot(n[1][0], n[1][1]), std::hypot(0.1f, 0.25f), 1e-4);
    }
}

// The cells follow column = gear % 3, row = gear / 3 for gears 0 to 5. Gear 4, for example, gives
// column 1, row 1. Gears above 5 use gear 5's cell, and negative gears use gear 0's cell.
TEST(HudTach, GearCellsFollowTheAtlas) {
    const int expect[8][3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 0, 1},
                              {4, 1, 1}, {5, 2, 1}, {9, 2, 1}, {-3, 0, 0}};
    for (const auto& e : expect) {
        GearCell g = gear_cell(e[0]);
        EXPECT_EQ(g.column, e[1]) << e[0];
        EXPECT_EQ(g.row, e[2]) << e[0];
    }
}

// The dial's half-size is 0.23340251 of half the window height: 0.23340251 * 300 ≈ 70.02 pixels
// here. Its far corner lands on the window's corner (800, 600). Gear 4 picks cell (1, 1), so both
// texture coordinates start at one third. The gear picture is a third of the dial's width.
TEST(HudTach, DialAndGearSitAtTheBottomRight) {
    HudInput in;
    in.race = true;
    in.width = 800, in.height = 600;
    in.gear = 4;
    in.rpm = 8000;
    HudLayout l = layout_hud(in);
    // Items are told apart by texture, and the needle by its red of 0.75. When several items
    // match, the last one wins.
    const HudItem *dial = nullptr, *gear = nullptr, *needle = nullptr;
    for (const HudItem& it : l.items) {
        if (it.texture == kHudTach) dial = &it;
        if (it.texture == kHudShifter) gear = &it;
        if (it.kind == HudItem::kTriangle && it.colour.r == 0.75f) needle = &it;
    }
    ASSERT_TRUE(dial && gear && needle);
    const float half = 0.23340251f * 300;
    EXPECT_NEAR(dial->x[1], 800, 1e-3);
    EXPECT_NEAR(dial->y[1], 600, 1e-3);
    EXPECT_NEAR(dial->x[1] - dial->x[0], 2 * half, 1e-3);
    EXPECT_NEAR(gear->u[0], 1 / 3.0f, 1e-6);
    EXPECT_NEAR(gear->v[0], 1 / 3.0f, 1e-6);
    EXPECT_NEAR(gear->x[1] - gear->x[0], 2 * half / 3, 1e-3);
    // Straight up at 8000 rpm: the tip above the dial's centre.
    EXPECT_NEAR(needle->x[0], 800 - half, 1e-3);
    // Screen y grows downward, so the upright tip sits 0.75 half-sizes above the centre (800 -
    // half, 600 - half).
    EXPECT_NEAR(needle->y[0], 600 - half - 0.75f * half, 1e-3);
}

// Gaps are tick differences over 128, so 128 ticks make one second. The rows compared are taken
// from the standings order, not from slot numbers. A gap is positive when the rider is ahead of
// the compared row.
TEST(HudGaps, PitBoardComparesWithTheRowAhead) {
    racefix::Field f;
    f.tables = racefix::course(3, 3);
    f.ride(0, {100, 200, 300, 400});  // leader, one position further
    f.ride(1, {110, 215, 330});
    f.ride(2, {120, 230, 345});       // same position as slot 1
    f.ride(3, {-1, -1});              // missed everything
    RaceRules rules;
    // The third value in each row equals that slot's last crossing tick in the ride data.
    rules.standings = {{0, 4, 400}, {1, 3, 330}, {2, 3, 345}, {3, 2, -1}};
    RaceField field = f.view();
    // Numbers and positions are indexed by slot, so both are sized for every slot the fixture can
    // use.
    const std::vector<std::string> numbers(160, "7");
    const std::vector<std::pair<float, float>> positions(160, {0, 0});
    struct Case {
        const char* what;
        int slot;
        double gap;
    };
    const Case cases[] = {
        // The leader's lead over the second at position 2: (330 - 300) / 128.
        {"leader", 0, 30 / 128.0},
        // Behind the leader, compared at position 2: (300 - 330) / 128.
        {"different positions", 1, -30 / 128.0},
        // Same course position: the last crossings, (330 - 345) / 128.
        {"same position", 2, -15 / 128.0},
        {"missing tick", 3, 0},
    };
    for (const Case& c : cases) {
        HudInput in;
        fill_hud_race(in, rules, field, c.slot, numbers, positions, false, {});
        EXPECT_NEAR(in.gap, c.gap, 1e-9) << c.what;
    }
    // A rider alone has nothing to compare with.
    RaceRules alone;
    alone.standings = {{0, 4, 400}};
    HudInput in;
    // With a single standings row, there is no row before or after to compare against.
    fill_hud_race(in, alone, field, 0, numbers, positions, false, {});
    EXPECT_EQ(in.gap, 0);
    // The strip of the last of three: the two ahead, by the same rule.
    fill_hud_race(in, rules, field, 2, numbers, positions, false, {});
    ASSERT_EQ(in.ahead.size(), 2u);
    EXPECT_NEAR(in.ahead[0].gap, 45 / 128.0, 1e-9);
    EXPECT_NEAR(in.ahead[1].gap, 15 / 128.0, 1e-9);
    EXPECT_EQ(in.position, 2);
}

// At 128 ticks per second, the lap ends at 128, 512, 768 and 1088 give laps of 1 s, 3 s, 2 s and
// 2.5 s. The best lap ignores the first lap. The board shows the lap being ridden, laps_completed
// + 1 = 5. A lone rider's gap shows as "+0.0 ".
TEST(HudPitBoard, LapTimesAndPlaces) {
    racefix::Field f;
    f.tables = racefix::course(2, 2);  // lap ends at positions 1, 3, 5, 7
    // Lap 1 fast (1 s), then 3 s, 2 s, 2.5 s.
    f.ride(0, {64, 128, 320, 512, 640, 768, 960, 1088});
    RaceRules rules;
    rules.standings = {{0, 8, 1088}};
    HudInput in;
    fill_hud_race(in, rules, f.view(), 0, std::vector<std::string>(160, "123"),
                  std::vector<std::pair<float, float>>(160, {0, 0}), false, {});
    EXPECT_NEAR(in.best_lap, 2.0, 1e-9);  // lap 1's second is no best lap
    EXPECT_NEAR(in.last_lap, 2.5, 1e-9);
    EXPECT_EQ(in.laps_completed, 4);
    in.race = true;
    HudLayout l = layout_hud(in);
    EXPECT_TRUE(find_text(l, "L5 P1"));
    EXPECT_TRUE(find_text(l, "Last - 0:02.5 "));
    EXPECT_TRUE(find_text(l, "Best - 0:02.0"));
    EXPECT_TRUE(find_text(l, "+0.0 "));
    EXPECT_TRUE(find_text(l, "123"));

    // A time trial shows its attempts and the place only.
    TimeTrialTimes tt{12800, 13440};
    fill_hud_race(in, rules, f.view(), 0, std::vector<std::string>(160, "123"),
                  std::vector<std::pair<float, float>>(160, {0, 0}), true, tt);
    l = layout_hud(in);
    EXPECT_TRUE(find_text(l, "P1"));
    EXPECT_TRUE(find_text(l, "Last - 1:45.0 "));
    EXPECT_TRUE(find_text(l, "Best - 1:40.0"));
}

TEST(HudTexts, TimeFormats) {
    EXPECT_EQ(tenths_text("Last", 62.34), "Last - 1:02.3 ");
    EXPECT_EQ(tenths_text("Best", 59.96), "Best - 1:00.0 ");
    EXPECT_EQ(tenths_text("Last", std::nan("")), "Last - 0:00.0 ");
    EXPECT_EQ(pit_gap_text(-1.26), "-1.3 ");
    EXPECT_EQ(pit_gap_text(0.25), "+0.2 ");
    EXPECT_EQ(pit_gap_text(0), "+0.0 ");
}

// 159 entries with 7-digit numbers would overflow, so the strip must stay under 1024 bytes.
// Numbers are cut to five characters and gaps are shown to one tenth. The entry whose gap is zero
// (4.5 before the change) is dropped.
TEST(HudTexts, GapsStripStaysUnder1024) {
    std::vector<HudAhead> ahead;
    for (int i = 0; i < 159; ++i) ahead.push_back({"1234567", 1.5 + i});
    ahead[3].gap = 0;  // no gap: left out
    std::string strip = gaps_strip_text(ahead);
    EXPECT_LT(strip.size(), 1024u);
    EXPECT_EQ(strip.substr(0, 24), " 12345 (1.5)  12345 (2.5");
    EXPECT_EQ(strip.find("(4.5)"), std::string::npos);
    EXPECT_EQ(gaps_strip_text({}), "");
    // The band it is drawn on, which the message list starts under.
    HudInput in;
    in.race = true;
    in.height = 480;
    EXPECT_EQ(gaps_strip_height(in), 0);
    in.ahead = {{"12", 1.5}};
    // The band is a text size of 0.0666667 of half the height, times 1.4 line spacing: 0.0666667 *
    // 240 * 1.4 ≈ 22.4. It is zero when there is no race or nobody is ahead.
    EXPECT_NEAR(gaps_strip_height(in), 0.0666667f * 240 * 1.4f, 1e-3);
    in.race = false;
    EXPECT_EQ(gaps_strip_height(in), 0);
}

// Alpha holds at 1 until 2 s, then falls linearly to 0 at 3 s, so 2.5 s gives 0.5. Once past 3 s,
// the introduction texts are left out of the layout.
TEST(HudIntro, FadesOverTheLastSecond) {
    EXPECT_EQ(intro_alpha(0), 1);
    EXPECT_EQ(intro_alpha(2.5), 0.5f);
    EXPECT_EQ(intro_alpha(3), 0);
    EXPECT_EQ(intro_alpha(10), 0);
    HudInput in;
    in.race = true;
    in.description = "Motocross";
    in.length_label = "3 laps";
    in.since_setup = 2.5;
    HudLayout l = layout_hud(in);
    ASSERT_TRUE(find_text(l, "Motocross"));
    EXPECT_EQ(find_text(l, "3 laps")->colour.a, 0.5f);
    in.since_setup = 3.5;
    EXPECT_FALSE(find_text(layout_hud(in), "Motocross"));
}

TEST(HudMap, DotsAndArrowInTheTopRightSquare) {
    racefix::Field f;
    f.tables = racefix::course(2, 2);
    f.ride(4, {10, 20, 30});
    f.ride(5, {12, 22});
    f.ride(6, {15});
    f.timing[6].finished = true;
    RaceRules rules;
    rules.standings = {{4, 3, 30}, {5, 2, 22}, {6, 1, 15}};
    std::vector<std::pair<float, float>> pos(160, {0, 0});
    pos[4] = {250, 750}, pos[5] = {500, 500}, pos[6] = {1000, 0};
    HudInput in;
    in.race = true;
    in.width = 640, in.height = 480;
    fill_hud_race(in, rules, f.view(), 5, std::vector<std::string>(160), pos, false, {});
    in.map = true;
    in.extent = 1000;
    in.arrow = true;
    in.arrow_x = 500, in.arrow_z = 500, in.heading_x = 1, in.heading_z = 0;
    HudLayout l = layout_hud(in);
    // The map side is twice the dial's fraction: 0.46680503 * 240 ≈ 112.03 pixels, placed in the
    // top-right corner. World x and z from 0 to extent map across the square, with z growing
    // downward. So (250, 750) lands at a quarter across and three quarters down, and (1000, 0)
    // lands on the right edge.
    const float side = 0.46680503f * 240, x0 = 640 - side;
    std::vector<const HudItem*> black, dots;
    const HudItem* red = nullptr;
    for (const HudItem& it : l.items) {
        if (it.kind == HudItem::kQuad && it.texture == kHudPlain && it.x[1] > x0 && it.y[0] < side) {
            float half = (it.x[1] - it.x[0]) / 2;
            // Each rider gets a black backing quad with half-size side/64 and a coloured dot with
            // half-size side/128. Quads are sorted by size, inside the map's corner.
            if (std::abs(half - side / 64) < 1e-3) black.push_back(&it);
            if (std::abs(half - side / 128) < 1e-3) dots.push_back(&it);
        }
        if (it.kind == HudItem::kTriangle && it.colour.r == 1 && it.colour.g == 0) red = &it;
    }
    ASSERT_EQ(black.size(), 3u);
    ASSERT_EQ(dots.size(), 3u);
    // From the last row: the finished rider grey, a white one, the leader green.
    EXPECT_EQ(dots[0]->colour.r, 0.25f);
    EXPECT_NEAR((dots[0]->x[0] + dots[0]->x[1]) / 2, 640, 1e-3);
    EXPECT_EQ(dots[1]->colour.g, 1);
    EXPECT_EQ(dots[1]->colour.r, 1);
    EXPECT_EQ(dots[2]->colour.r, 0);
    EXPECT_EQ(dots[2]->colour.g, 1);
    EXPECT_NEAR((dots[2]->x[0] + dots[2]->x[1]) / 2, x0 + side / 4, 1e-3);
    EXPECT_NEAR((dots[2]->y[0] + dots[2]->y[1]) / 2, side * 3 / 4, 1e-3);
    // The arrow points along +x (right), its inner tip 0.0234375 ahead.
    ASSERT_TRUE(red);
    // The arrow is centred at (500, 500), the square's middle. Its heading (1, 0) puts the tip to
    // the right of that centre.
    EXPECT_NEAR(red->x[0], x0 + side / 2 + 0.0234375f * side, 1e-3);
    EXPECT_NEAR(red->y[0], side / 2, 1e-3);

    // No map picture: no map, no dots.
    in.map = false;
    for (const HudItem& it : layout_hud(in).items) EXPECT_NE(it.texture, kHudMap);
}

TEST(HudLayout, HiddenWithoutARaceButOptionLinesStay) {
    HudInput in;
    in.fps = 42;
    in.clock = "Time - 0:01.5 ";
    in.ping = true, in.ping_ms = 80, in.offset_ms = -3;
    in.stats_lines = {"Ground polygons - 10 max=12"};
    // Without a race, only option lines remain: FPS, ping with its offset, and stats. Every item
    // is text.
    HudLayout l = layout_hud(in);
    EXPECT_TRUE(find_text(l, "FPS - 42"));
    EXPECT_TRUE(find_text(l, "Ping - 80ms (-3ms offset)"));
    EXPECT_TRUE(find_text(l, "Ground polygons - 10 max=12"));
    for (const HudItem& it : l.items) EXPECT_EQ(it.kind, HudItem::kText);
}

TEST(ResultsLayout, RowsColoursBandsAndPenaltiesFitTheWindow) {
    ResultsScreen s;
    s.shown = true;
    s.title = "Final Results";
    s.headings = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    for (int i = 0; i < 160; ++i) {
        ResultsScreenRow r;
        r.position = std::to_string(i + 1);
        r.number = "1234567";
        r.local = i == 5;
        r.shaded = i % 2 == 1;
        s.rows.push_back(r);
    }
    s.total_time = "Total Race Time: 12:00.000";
    s.penalty_lines = {"  7 penalized 1 lap 3.50 seconds for cutting track"};
    HudLayout l = layout_results_screen(s, 640, 480);
    int bands = 0;
    float bottom = 0;
    for (const HudItem& it : l.items) {
        // Only odd rows are shaded, so 160 rows give 80 bands. All text must still end above 480,
        // so 160 rows must fit in the window.
        if (it.kind == HudItem::kQuad && it.colour.a < 0.4f) ++bands;
        if (it.kind == HudItem::kText) bottom = std::max(bottom, it.y[0] + it.size);
    }
    EXPECT_EQ(bands, 80);
    EXPECT_LE(bottom, 480);
    EXPECT_TRUE(find_text(l, "Final Results"));
    EXPECT_TRUE(find_text(l, "BLap"));
    const HudItem* six = find_text(l, "6");
    const HudItem* seven = find_text(l, "7");
    ASSERT_TRUE(six && seven);
    // The local row, index 5 shown as "6", is drawn with full green. The others are drawn with
    // green at 0.75, and penalty lines in red.
    EXPECT_EQ(six->colour.g, 1);
    EXPECT_EQ(seven->colour.g, 0.75f);
    const HudItem* pen = find_text(l, s.penalty_lines[0]);
    ASSERT_TRUE(pen);
    EXPECT_GT(pen->colour.r, 0.9f);
    EXPECT_LT(pen->colour.g, 0.3f);
    // A default screen is not shown, so its layout is empty.
    EXPECT_TRUE(layout_results_screen(ResultsScreen{}, 640, 480).items.empty());
}

TEST(SeriesLayout, NamesCellsAndTotals) {
    SeriesTable t;
    t.title = "Next Event: Moto 3";
    t.headings = {"", "Rd 1", "Rd 2", "Total"};
    t.rows = {{1, {"25 (1-1)", "- (2-)"}, 25}, {2, {"22 (2-2)", ""}, 22}, {0, {"20 (3-3)", ""}, 20}};
    // The first value of each row indexes the names list. Rows 1, 2 and 0 name "33", "You" and
    // "20", in that order down the table.
    HudLayout l = layout_series_table(t, {"20", "33", "You"}, 640, 480);
    EXPECT_TRUE(find_text(l, "Next Event: Moto 3"));
    EXPECT_TRUE(find_text(l, "Rd 2"));
    const HudItem* you = find_text(l, "You");
    const HudItem* first = find_text(l, "33");
    ASSERT_TRUE(you && first);
    EXPECT_EQ(you->colour.g, 1);     // the player's row white
    EXPECT_EQ(first->colour.g, 0.75f);
    EXPECT_LT(first->y[0], you->y[0]);
    const HudItem* total = find_text(l, "25");
    const HudItem* cell = find_text(l, "- (2-)");
    ASSERT_TRUE(total && cell);
    // The total sits on its rider's line, to the right of the round cells.
    EXPECT_NEAR(total->y[0], first->y[0], 1e-3);
    EXPECT_GT(total->x[0], cell->x[0]);
    // A row naming a rider the list lacks is left blank, not read past it.
    t.rows.push_back({7, {"", ""}, 0});
    EXPECT_NO_FATAL_FAILURE(layout_series_table(t, {"20"}, 640, 480));
}

}  // namespace
