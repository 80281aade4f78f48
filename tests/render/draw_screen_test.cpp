// Text, overlays and screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "data/datafile.h"
#include "core/log.h"
#include "draw_fixture.h"
#include "render/font.h"
#include "render/render.h"
#include "render/screenshot.h"

namespace {

TEST(Font, GlyphsAreInkedAndDistinct) {
    EXPECT_EQ(font_glyph_bits(' '), 0u);
    EXPECT_NE(font_glyph_bits('P'), 0u);
    EXPECT_NE(font_glyph_bits('P'), font_glyph_bits('R'));
    EXPECT_NE(font_glyph_bits('0'), font_glyph_bits('O'));
    // Anything outside printable ASCII shows as '?', never reads past the table.
    EXPECT_EQ(font_glyph_bits('\x01'), font_glyph_bits('?'));
    EXPECT_EQ(font_glyph_bits(static_cast<char>(0xE9)), font_glyph_bits('?'));
    EXPECT_FLOAT_EQ(text_width("Paused", 2), 6 * 6 * 2);
    EXPECT_FLOAT_EQ(text_width(nullptr, 2), 0);

    Image atlas = make_font_atlas();
    ASSERT_EQ(atlas.channels, 4);
    // 'A' is cell 33: row 2, column 1; its top-left dot column is empty, the
    // middle of its top row inked.
    auto alpha = [&](int x, int y) {
        return atlas.pixels[(static_cast<size_t>(y) * atlas.width + x) * 4 + 3];
    };
    int cx = 1 * 8, cy = 2 * 8;
    EXPECT_EQ(alpha(cx + 2, cy), 255);
    EXPECT_EQ(alpha(cx + 7, cy), 0);  // the gap between cells stays clear
}

TEST(Font, GeneratedMetricsReadOrAreRefused) {
    struct Case {
        const char* what;
        const char* text;
        bool ok;
        int size;
        float advance_a;
    };
    const Case cases[] = {
        {"as generated", "cell 32 32 size 24 baseline 25\n32 7\n65 16\n", true, 24, 16},
        {"CRLF lines", "cell 32 32 size 20 baseline 25\r\n65 15\r\n", true, 20, 15},
        {"bad codes and advances skipped", "cell 16 16 size 12 baseline 10\n-1 3\n300 4\n65 99\n66 5\n", true, 12, 0},
        {"no advances", "cell 32 32 size 24 baseline 25\n", false, 0, 0},
        {"size above the cell", "cell 8 8 size 9 baseline 2\n65 4\n", false, 0, 0},
        {"cells not square", "cell 32 16 size 12 baseline 10\n65 4\n", false, 0, 0},
        {"huge cell", "cell 99999999999 99999999999 size 1 baseline 1\n65 4\n", false, 0, 0},
        {"cut short", "cell 32 32 size", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        FontMetrics f;
        f.advance[65] = -7;  // a refused text leaves the record alone
        EXPECT_EQ(parse_font_metrics(c.text, f), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(f.advance[65], -7) << c.what;
            continue;
        }
        EXPECT_EQ(f.size, c.size) << c.what;
        EXPECT_EQ(f.advance[65], c.advance_a) << c.what;
    }
}

TEST(Screenshot, NumbersFollowTheHighestAlreadyThere) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<unsigned> numbers;  // of three screenshots in a row
    };
    const Case cases[] = {
        {"none yet", {"tracks/a/terrain.hf"}, {1, 2, 3}},
        {"number 4 there", {"screenshot004.png", "screenshot002.png"}, {5, 6, 7}},
        {"names with the data prefix and other kinds",
         {"@screenshot010.ppm", "screenshotx.png", "demos/screenshot99.png"},
         {11, 12, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenshotCounter counter;
        for (unsigned want : c.numbers) EXPECT_EQ(take_screenshot_number(counter, c.names), want);
    }
}

TEST(Screenshot, RowsAreTurnedTopDown) {
    const unsigned char bottom_up[] = {1, 2, 3, 4, 5, 6, /* top row */ 7, 8, 9, 10, 11, 12};
    Image img = flip_rows(bottom_up, 2, 2);
    ASSERT_EQ(img.pixels.size(), 12u);
    EXPECT_EQ(img.pixels[0], 7);
    EXPECT_EQ(img.pixels[6], 1);
}

class ScreenTest : public GlTest {};

TEST_F(ScreenTest, NoTrackFramePausedTextAndAScreenshotFile) {
    ASSERT_TRUE(render_init());
    render_set_scene(nullptr);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kNoTrackView;
    frame.paused = false;
    render_frame(frame);
    auto plain = read_pixels();
    frame.paused = true;
    render_frame(frame);
    auto paused = read_pixels();
    // "Paused" shows white text in the middle band.
    int changed = 0, white = 0;
    for (int y = kHeight / 3; y < 2 * kHeight / 3; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char* a = &plain[(y * kWidth + x) * 3];
            const unsigned char* b = &paused[(y * kWidth + x) * 3];
            if (std::memcmp(a, b, 3) != 0) ++changed;
            if (b[0] > 240 && b[1] > 240 && b[2] > 240) ++white;
        }
    EXPECT_GT(changed, 100);
    EXPECT_GT(white, 50);
    // With "--hidden-pause" nothing is drawn.
    frame.show_paused = false;
    render_frame(frame);
    EXPECT_EQ(read_pixels(), plain);

    // The screenshot lands in the home folder under the next free number
    // and says so in the message list.
    clear_messages();
    ASSERT_TRUE(render_screenshot(kWidth, kHeight));
    ASSERT_GE(shown_message_count(), 1);
    std::string msg = shown_message(shown_message_count() - 1);
    ASSERT_EQ(msg.rfind("Saved \"screenshot", 0), 0u) << msg;
    std::string file = msg.substr(7, msg.size() - 8);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(data_read_all(("@" + file).c_str(), bytes)) << file;
    Image img;
    std::string error;
    ASSERT_TRUE(decode_png(bytes, img, error)) << error;
    EXPECT_EQ(img.width, kWidth);
    EXPECT_EQ(img.height, kHeight);
    // The picture is the frame, top row first: the title gradient is darker
    // at the top than at the bottom.
    auto brightness = [&](int y) {
        int s = 0;
        for (int k = 0; k < 3; ++k) s += img.pixels[(static_cast<size_t>(y) * kWidth + 1) * 3 + k];
        return s;
    };
    EXPECT_LT(brightness(0), brightness(kHeight - 1));
    render_shutdown();
}

}  // namespace
