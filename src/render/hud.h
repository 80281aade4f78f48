// The heads-up display and the full-screen tables drawn over a race: the
// results screen and a points series' standings table. Each is laid out by a
// pure function (render/hud_layout.h) and drawn here in the game's font.
//
// Call these between frames' scene drawing and presenting, with the GL
// context current; they set up their own screen frame and leave the GL state
// as they found it.
#pragma once

#include <string>
#include <vector>

#include "race/results.h"
#include "race/series.h"

struct HudInput;

// The results screen (titles, headings, rows on alternate bands, total race
// time and red penalty lines) over the whole window. Draws nothing when the
// screen is not shown.
void draw_results_screen(const ResultsScreen& screen, int width, int height);

// A series' standings table: the title, "Rd %d" headings, one row per rider
// (named by `rider_names[row.rider]`, a missing name left blank) and "Total".
void draw_series_table(const SeriesTable& table, const std::vector<std::string>& rider_names,
                       int width, int height);
// The same in a box (x, y, w, h in pixels, y down) of a width x height window.
void draw_series_table_in(const SeriesTable& table, const std::vector<std::string>& rider_names,
                          int width, int height, float x, float y, float w, float h);

// The names the standings table gives a series' riders: each computer rider's
// number, the player last as "You".
std::vector<std::string> series_rider_names(const Series& series);

// The heads-up display over the race (render/hud_layout.h says what is in
// it): dial, needle, gear, pit board, gaps strip, track map, introduction and
// the draw options' lines. Pictures that cannot be loaded leave their shapes
// untextured; without the generated font the built-in one writes.
void draw_hud(const HudInput& in);

// The game's font as the display writes it: the generated "font.png" with its
// advances in "font.txt" when both load, else the built-in one. Width of a
// text `size` pixels high.
float hud_text_width(const std::string& text, float size);
// Forgets the display's pictures and font (a lost context, shutdown).
void free_hud();
