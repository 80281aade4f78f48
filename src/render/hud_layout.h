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
// The same table in a box of the screen (the menus' series page under its
// buttons): everything inside x0..x0 + w, y0..y0 + h.
HudLayout layout_series_table_in(const SeriesTable& table,
                                 const std::vector<std::string>& rider_names, float x0, float y0,
                                 float w, float h);

// ---- the heads-up display over a race ----

// The tachometer needle's clockwise turn from straight up: 135 degrees left
// at 0 rpm, up at 8000, 135 degrees right at 16000. Engine speeds outside
// 0..16000 (or not a number) keep the needle on the dial.
float needle_turns(float rpm);
// The needle's three corners in the dial's units (centre 0, y up, 1 = the
// dial's half-size): tip first.
void needle_corners(float rpm, float out[3][2]);

// The shifter atlas cell of a gear index (0..5; others clamped).
struct GearCell {
    int column = 0, row = 0;
};
GearCell gear_cell(int gear);

// Seconds from rider `me` to rider `other` by their crossing ticks: their last
// crossings when both stand at the same course position, otherwise their
// crossings of the smaller position minus one. Positive when `other` got
// there later. 0 when a tick is missing or not positive.
double crossing_gap(const RaceField& field, const StandingsRow& me, const StandingsRow& other);

// "%+.1f " / "Last - %d:%02d.%d " style texts: minutes, seconds, tenths.
std::string pit_gap_text(double seconds);
std::string tenths_text(const char* label, double seconds);

// One rider ahead of the viewed one, for the gaps strip.
struct HudAhead {
    std::string number;
    double gap = 0;  // seconds behind it
};
// " %.5s (%.1f) " for every rider ahead with a gap above 0, kept below 1024
// characters.
std::string gaps_strip_text(const std::vector<HudAhead>& ahead);

// The race introduction's strength t seconds after the race was set up.
float intro_alpha(double seconds);

// A rider on the track map.
enum HudDotColour : int { kDotWhite = 0, kDotLeader, kDotFinished, kDotBlack };
struct HudMapRider {
    float x = 0, z = 0;  // world position of the frame
    int colour = kDotWhite;
};

// Everything the display shows for one frame.
struct HudInput {
    int width = 640, height = 480;
    bool race = false;  // a viewed rider on a track: the race elements
    // Tachometer.
    float rpm = 0;
    int gear = 0;
    // Pit board.
    std::string number;
    int laps_completed = 0, position = 0;
    bool time_trial = false;
    double gap = 0;
    double last_lap = 0, best_lap = 0;  // seconds, 0 = none yet
    // Gaps strip, riders ahead in standings order.
    std::vector<HudAhead> ahead;
    // Track map: `map` when the track has a map picture.
    bool map = false;
    std::string map_texture;  // the track's map picture
    float extent = 1;
    std::vector<HudMapRider> riders;  // every rider (black squares)
    std::vector<HudMapRider> dots;    // the standings, last row first
    bool arrow = false;
    float arrow_x = 0, arrow_z = 0, heading_x = 0, heading_z = 1;
    // Introduction.
    double since_setup = 1e9;
    std::string description, length_label;
    // The overlays asked for by the draw options.
    std::string clock;                    // "Time - ..." or ""
    int fps = -1;                         // -1: not shown
    bool ping = false;
    int ping_ms = 0, offset_ms = 0;
    std::vector<std::string> stats_lines;  // render statistics
    bool lean_indicator = false;
    float lean = 0;  // 0..1, the steering near its lock
};

// The race's part of the input for the rider in `viewed_slot`: pit board,
// gaps strip and map dots. `numbers` and `positions` are by slot (positions
// x, z of each slot's frame); `time_trial` takes its lap times from `tt`.
void fill_hud_race(HudInput& in, const RaceRules& rules, const RaceField& field, int viewed_slot,
                   const std::vector<std::string>& numbers,
                   const std::vector<std::pair<float, float>>& positions, bool time_trial,
                   const TimeTrialTimes& tt);

// Sizes of the display in pixels: H is half the window's height.
struct HudMetrics {
    float h = 240;                 // half-height
    float dial = 0, board = 0, map = 0;  // dial half-size, board scale, map side
};
HudMetrics hud_metrics(int width, int height);

HudLayout layout_hud(const HudInput& in);
// Pixels the gaps strip takes at the top of the screen (0 when it shows
// nothing), so the message list can start under it.
float gaps_strip_height(const HudInput& in);
