// The display drawn with GL when the game data is missing: the dial, board
// and gear are drawn untextured, the needle still shows, the map is left
// out, the text falls back to the built-in font; the results screen draws
// its red penalty line and nothing at all when not shown.
#include <gtest/gtest.h>

#include <cstring>

#include "draw_fixture.h"
#include "render/hud.h"
#include "render/hud_layout.h"
#include "render/render.h"

namespace {

class HudDraw : public GlTest {
   protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(render_init());
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override {
        if (!IsSkipped()) render_shutdown();
        GlTest::TearDown();
    }
    // Pixels in a block (screen frame, y down) that pass a test.
    template <typename Test>
    int count(const std::vector<unsigned char>& px, int x0, int y0, int x1, int y1, Test test) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p = &px[(size_t(kHeight - 1 - y) * kWidth + x) * 3];
                n += test(p[0], p[1], p[2]);
            }
        return n;
    }
};

TEST_F(HudDraw, MissingPicturesLeaveShapesAndTheNeedle) {
    HudInput in;
    in.width = kWidth, in.height = kHeight;
    in.race = true;
    in.rpm = 8000;
    in.gear = 2;
    in.number = "42";
    in.map = true;  // asked for, but the picture cannot be loaded
    in.map_texture = "@nowhere/map.png";
    in.extent = 100;
    in.riders = {{50, 50, kDotBlack}};
    in.dots = {{50, 50, kDotLeader}};
    draw_hud(in);
    auto px = read_pixels();
    const HudMetrics m = hud_metrics(kWidth, kHeight);
    const int d = int(2 * m.dial);
    auto needle = [](int r, int g, int b) { return r > 150 && g < 20 && b < 20; };
    auto white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
    auto green = [](int r, int g, int b) { return g > 200 && r < 60 && b < 60; };
    EXPECT_GT(count(px, kWidth - d, kHeight - d, kWidth, kHeight, needle), 10);
    EXPECT_GT(count(px, kWidth - d, kHeight - d, kWidth, kHeight, white), d * d / 3);  // untextured dial
    // The board is drawn, its text in the built-in font on top of it.
    int board = int(m.board);
    EXPECT_GT(count(px, 0, kHeight - board * 3 / 4, board, kHeight - board / 5, white), board * board / 4);
    // No map picture: no map and no dots.
    const int side = int(m.map);
    EXPECT_EQ(count(px, kWidth - side, 0, kWidth, side, green), 0);
    EXPECT_EQ(count(px, kWidth - side, 0, kWidth, side, white), 0);
}

TEST_F(HudDraw, ResultsScreenDrawsOnlyWhenShown) {
    ResultsScreen s;
    s.title = "Final Results";
    s.headings = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    s.rows.push_back({"1", " 42", "L3", "  0.000", "1:02.500", "(2)", true, false});
    s.total_time = "Total Race Time: 3:10.000";
    s.penalty_lines = {" 42 penalized 1 lap 4.00 seconds for cutting track"};
    draw_results_screen(s, kWidth, kHeight);
    auto before = read_pixels();
    for (unsigned char c : before) ASSERT_EQ(c, 0);  // not shown: nothing
    s.shown = true;
    draw_results_screen(s, kWidth, kHeight);
    auto px = read_pixels();
    auto red = [](int r, int g, int b) { return r > 200 && g < 80 && b < 80; };
    auto white = [](int r, int g, int b) { return r > 240 && g > 240 && b > 240; };
    EXPECT_GT(count(px, 0, 0, kWidth, kHeight, red), 20);
    EXPECT_GT(count(px, 0, 0, kWidth, kHeight / 6, white), 20);  // the title
}

}  // namespace
