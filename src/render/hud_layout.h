// Where the heads-up display puts things: pure functions from the race's
// values to coloured quads, triangles and strings in the screen frame (pixels,
// (0, 0) top-left, y down). Nothing here touches GL, so the layout is tested
// without a window and printed by headless runs.
#pragma once

#include <string>
#include <vector>

#include "race/results.h"
#include "race/series.h"

// The pictures a HUD quad may show.
enum HudTexture : int {
    kHudPlain = 0,  // untextured, its colour only
    kHudTach,
    kHudShifter,
    kHudPitBoard,
    kHudMap,
};

enum HudAlign : int { kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

struct HudColour {
    float r = 1, g = 1, b = 1, a = 1;
};

// One thing to draw, in drawing order.
struct HudItem {
    enum Kind : int { kQuad, kTriangle, kText } kind = kQuad;
    // Quad: corners (x[0], y[0]) top-left .. (x[1], y[1]) bottom-right with
    // texture corners (u[0], v[0]) .. (u[1], v[1]), or, when `corners` is 4,
    // the four points in order (a quad turned in the frame).
    // Triangle: the three points.
    float x[4] = {}, y[4] = {};
    float u[4] = {}, v[4] = {};
    int corners = 2;
    int texture = kHudPlain;
    HudColour colour;
    // Text: anchored at (x[0], y[0]) (its top edge, by `align`), `size` the
    // height of a line in pixels.
    std::string text;
    float size = 0;
    int align = kAlignLeft;
};

struct HudLayout {
    std::vector<HudItem> items;
    void quad(float x0, float y0, float x1, float y1, HudColour c, int texture = kHudPlain,
              float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);
    void triangle(float ax, float ay, float bx, float by, float cx, float cy, HudColour c);
    void text(float x, float y, float size, std::string s, HudColour c, int align = kAlignLeft);
};

// The results screen over a width x height window: title, the six headings,
// one row per finished rider (the player's white, the others 75 % grey, every
// other row on a dark band), the total race time and the red penalty lines.
// Rows shrink so that a full field of 160 stays inside the window.
HudLayout layout_results_screen(const ResultsScreen& screen, int width, int height);

// A series' standings table: title, headings, a row per rider named from
// `rider_names` (the player's row white), cells centred in their columns.
HudLayout layout_series_table(const SeriesTable& table,
                              const std::vector<std::string>& rider_names, int width, int height);
