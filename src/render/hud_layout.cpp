/*
 * Turns race values into flat lists of coloured quads, triangles and strings in pixel coordinates
 * with y down, and makes no GL calls. HudLayout's three adders append items in drawing order, so
 * later items cover earlier ones. The results screen and the series table size every row with
 * table_line, so a long list still fits the window. fill_hud_race copies what the race display
 * needs from the standings and timing into a HudInput. layout_hud then reads only that input and
 * sizes everything from hud_metrics, that is, from half the window height.
 */
#include "render/hud_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "track/timing.h"

// Quads keep the default two-corner form: top-left and bottom-right, with the texture rectangle
// defaulting to the whole picture.
void HudLayout::quad(float x0, float y0, float x1, float y1, HudColour c, int texture, float u0,
                     float v0, float u1, float v1) {
    HudItem it;
    it.kind = HudItem::kQuad;
    it.x[0] = x0, it.y[0] = y0, it.x[1] = x1, it.y[1] = y1;
    it.u[0] = u0, it.v[0] = v0, it.u[1] = u1, it.v[1] = v1;
    it.texture = texture;
    it.colour = c;
    items.push_back(std::move(it));
}

// Setting corners to 3 is what marks the three x/y pairs as a triangle's points.
void HudLayout::triangle(float ax, float ay, float bx, float by, float cx, float cy, HudColour c) {
    HudItem it;
    it.kind = HudItem::kTriangle;
    it.x[0] = ax, it.y[0] = ay, it.x[1] = bx, it.y[1] = by, it.x[2] = cx, it.y[2] = cy;
    it.corners = 3;
    it.colour = c;
    items.push_back(std::move(it));
}

// The string is moved into the item, so callers may pass temporaries without an extra copy.
void HudLayout::text(float x, float y, float size, std::string s, HudColour c, int align) {
    HudItem it;
    it.kind = HudItem::kText;
    it.x[0] = x, it.y[0] = y;
    it.size = size;
    it.text = std::move(s);
    it.colour = c;
    it.align = align;
    items.push_back(std::move(it));
}

namespace {

// Shared colours: white for the player and titles, 75 % grey for other riders, red for penalties.
// The two blacks are translucent, for row bands and backdrops.
const HudColour kWhite{1, 1, 1, 1};
const HudColour kGrey75{0.75f, 0.75f, 0.75f, 1};
const HudColour kRed{1, 0.15f, 0.15f, 1};
const HudColour kBand{0, 0, 0, 0.35f};
const HudColour kBackdrop{0, 0, 0, 0.5f};

// Line height for a table of `lines` lines: as large as reads well, small
// enough that everything fits between `top` and the bottom margin.
float table_line(float height, float top, int lines) {
    // Worked example: height 480, top 100, 20 lines. The room is 465.6 - 100 = 365.6, and 365.6 /
    // 20 = 18.28, which is below 480 / 24 = 20, so lines are 18.28 px. The floor of 1 px keeps
    // sizes positive when `top` already reaches past the margin.
    float room = height * 0.97f - top;
    float line = std::min(height / 24.0f, room / float(std::max(lines, 1)));
    return std::max(line, 1.0f);
}

}  // namespace

HudLayout layout_results_screen(const ResultsScreen& screen, int width, int height) {
    HudLayout out;
    // A hidden screen yields an empty layout, so callers can lay it out every frame without
    // checking `shown` themselves.
    if (!screen.shown) return out;
    const float w = float(width), h = float(height);
    out.quad(w * 0.05f, h * 0.02f, w * 0.95f, h * 0.98f, kBackdrop);
    float title = h / 14;
    out.text(w / 2, h * 0.04f, title, screen.title, kWhite, kAlignCentre);
    float top = h * 0.04f + title * 1.3f;
    // The count is the heading line, each rider row, the total-time line when present, and each
    // penalty line.
    int lines = 1 + int(screen.rows.size()) + (screen.total_time.empty() ? 0 : 1) +
                int(screen.penalty_lines.size());
    // One line more than counted is asked for, which leaves room for the 0.2-line gap after the
    // headings and the 0.3-line gap before the total.
    float line = table_line(h, top, lines + 1);
    float text = line * 0.85f;
    // Column anchors: position, number and laps left, the times right so
    // their digits line up.
    const float col[6] = {0.08f, 0.18f, 0.34f, 0.58f, 0.78f, 0.90f};
    const int align[6] = {kAlignLeft, kAlignLeft, kAlignLeft, kAlignRight, kAlignRight, kAlignLeft};
    float y = top;
    // Only six columns exist, so any headings beyond the sixth are dropped rather than indexing
    // past `col`.
    for (size_t i = 0; i < screen.headings.size() && i < 6; ++i)
        out.text(w * col[i], y, text, screen.headings[i], kWhite, align[i]);
    y += line * 1.2f;
    for (size_t r = 0; r < screen.rows.size(); ++r, y += line) {
        const ResultsScreenRow& row = screen.rows[r];
        // The band starts a tenth of a line above the row's top so the text sits inside it.
        // Shading comes from the row itself, not from its index.
        if (row.shaded) out.quad(w * 0.06f, y - line * 0.1f, w * 0.94f, y + line * 0.9f, kBand);
        HudColour c = row.local ? kWhite : kGrey75;
        const std::string* cells[6] = {&row.position, &row.number,    &row.laps,
                                       &row.gap,      &row.best_time, &row.best_lap};
        // The cell order must match the headings' order, since both use the same column anchors
        // and alignments.
        for (int i = 0; i < 6; ++i) out.text(w * col[i], y, text, *cells[i], c, align[i]);
    }
    if (!screen.total_time.empty()) {
        y += line * 0.3f;
        out.text(w * 0.08f, y, text, screen.total_time, kWhite);
        y += line;
    }
    // Penalty lines follow the total time, or the last row when there is no total, one line each.
    for (const std::string& p : screen.penalty_lines) {
        out.text(w * 0.08f, y, text, p, kRed);
        y += line;
    }
    return out;
}

HudLayout layout_series_table(const SeriesTable& table, const std::vector<std::string>& rider_names,
                              int width, int height) {
    // The whole window is treated as the box at its top-left corner.
    return layout_series_table_in(table, rider_names, 0, 0, float(width), float(height));
}

HudLayout layout_series_table_in(const SeriesTable& table, const std::vector<std::string>& rider_names,
                                 float x0, float y0, float w, float h) {
    HudLayout out;
    // Widths and heights below 1 are raised to 1, so the divisions below never divide by zero.
    w = std::max(w, 1.0f), h = std::max(h, 1.0f);
    out.quad(x0 + w * 0.03f, y0 + h * 0.02f, x0 + w * 0.97f, y0 + h * 0.98f, kBackdrop);
    // The title is bounded by width as well as height, so narrow boxes do not overflow it.
    float title = std::min(h / 16, w / 20);
    out.text(x0 + w / 2, y0 + h * 0.04f, title, table.title, kWhite, kAlignCentre);
    // `top` is relative to the box; y0 is added when rows are placed.
    float top = h * 0.04f + title * 1.3f;
    float line = table_line(h, top, int(table.rows.size()) + 2);
    // The name column takes a fixed share; rounds and the total share the rest.
    size_t columns = std::max<size_t>(table.headings.size(), 2);
    float name_w = w * 0.14f, left = w * 0.05f;
    // Worked example: w = 1000 with five headings. name_w = 140 and left = 50, so cell_w = (930 -
    // 50 - 140) / 4 = 185.
    float cell_w = (w * 0.93f - left - name_w) / float(columns - 1);
    // Text shrinks with the column so that "25 (10-10-10)" stays inside it.
    float text = std::min(line * 0.85f, cell_w / 8.0f);
    // Column 0 is left-aligned at the margin; every other column is the centre of its cell. With
    // the numbers above, column 1 sits at 50 + 140 + 0.5 * 185 = 282.5.
    auto column_x = [&](size_t c) {
        return x0 + (c == 0 ? left : left + name_w + (float(c) - 0.5f) * cell_w);
    };
    float y = y0 + top;
    for (size_t c = 0; c < table.headings.size(); ++c)
        out.text(column_x(c), y, text, table.headings[c], kWhite, c == 0 ? kAlignLeft : kAlignCentre);
    y += line * 1.2f;
    // The player is taken to be the last name, which matches the order series_rider_names gives.
    const int player = int(rider_names.size()) - 1;
    for (size_t r = 0; r < table.rows.size(); ++r, y += line) {
        const SeriesTable::Row& row = table.rows[r];
        // Odd rows get the dark band, so bands alternate starting from the second row.
        if (r % 2 == 1) out.quad(x0 + w * 0.04f, y - line * 0.1f, x0 + w * 0.96f, y + line * 0.9f, kBand);
        HudColour c = row.rider == player ? kWhite : kGrey75;
        // A rider index outside `rider_names` gets an empty name instead of failing.
        std::string name = row.rider >= 0 && row.rider < int(rider_names.size())
                               ? rider_names[size_t(row.rider)]
                               : std::string();
        out.text(column_x(0), y, text, name, c);
        for (size_t k = 0; k < row.cells.size() && k + 1 < columns; ++k)
            out.text(column_x(k + 1), y, text, row.cells[k], c, kAlignCentre);
        // The total always goes in the last column, whatever the number of round cells.
        out.text(column_x(columns - 1), y, text, std::to_string(row.total), c, kAlignCentre);
    }
    return out;
}

// ---- the heads-up display ----

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDialHalf = 0.23340251f;
constexpr float kBoardScale = 0.6227179f;
constexpr float kMapSide = 0.46680503f;

std::string printed(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf truncates to the 1100-byte buffer and always terminates the string, so overlong output
// is cut short rather than overrunning.
std::string printed(const char* format, ...) {
    char buf[1100];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Out-of-range positions give -1, which crossing_gap treats as a missing tick.
int tick_at(const RiderTiming& r, int position) {
    return position >= 0 && position < int(r.crossings.size()) ? r.crossings[size_t(position)] : -1;
}

}  // namespace

float needle_turns(float rpm) {
    // Written as !(rpm > 0), so NaN also fails the test and becomes 0.
    if (!(rpm > 0)) rpm = 0;  // NaN too
    rpm = std::min(rpm, 16000.0f);
    // Worked example: 0 rpm gives -0.375 turns (-135 degrees), 8000 gives 0, and 16000 gives 0.375
    // turns (+135 degrees).
    return rpm * 0.000046875f - 0.375f;
}

void needle_corners(float rpm, float out[3][2]) {
    const float corners[3][2] = {{0, 0.75f}, {-0.1f, 0.25f}, {0.1f, 0.25f}};
    // The turn is converted to radians; the needle is then rotated about the dial's centre.
    float a = needle_turns(rpm) * 2 * kPi;
    float c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 3; ++i) {
        // Clockwise: up turns towards +x.
        out[i][0] = corners[i][0] * c + corners[i][1] * s;
        out[i][1] = -corners[i][0] * s + corners[i][1] * c;
    }
}

GearCell gear_cell(int gear) {
    gear = std::clamp(gear, 0, 5);
    // The cell is gear % 3 across and gear / 3 down. For example, gear 4 becomes column 1, row 1;
    // gears 0 to 5 use only rows 0 and 1.
    return {gear % 3, (gear / 3) % 3};
}

double crossing_gap(const RaceField& field, const StandingsRow& me, const StandingsRow& other) {
    // Any slot outside the timing table yields a gap of 0, not an index error.
    if (me.slot < 0 || other.slot < 0 || me.slot >= int(field.timing.size()) ||
        other.slot >= int(field.timing.size()))
        return 0;
    int mine = me.last_tick, theirs = other.last_tick;
    if (me.course_position != other.course_position) {
        // Riders at different course positions are compared at the last crossing both have made.
        // For example, positions 5 and 7 give p = 4, so both riders' crossings at index 4 are
        // compared.
        int p = std::min(me.course_position, other.course_position) - 1;
        mine = tick_at(field.timing[size_t(me.slot)], p);
        theirs = tick_at(field.timing[size_t(other.slot)], p);
    }
    // Ticks below 1 mean a crossing is missing, including the -1 from tick_at, so no gap is shown.
    if (mine < 1 || theirs < 1) return 0;
    return double(theirs - mine) / kTicksPerSecond;
}

std::string pit_gap_text(double seconds) {
    // Infinite or NaN gaps print as +0.0.
    if (!std::isfinite(seconds)) seconds = 0;
    return printed("%+.1f ", seconds);
}

std::string tenths_text(const char* label, double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Worked example: 75.34 s rounds to 753 tenths, giving 753 / 600 = 1 minute, 75 % 60 = 15
    // seconds and 3 tenths, so the text is "Last - 1:15.3 ". The cap of 1e7 keeps the rounded
    // value inside a long.
    long tenths = std::lround(std::min(seconds, 1e7) * 10);
    return printed("%s - %ld:%02ld.%ld ", label, tenths / 600, tenths / 10 % 60, tenths % 10);
}

std::string gaps_strip_text(const std::vector<HudAhead>& ahead) {
    std::string strip;
    for (const HudAhead& a : ahead) {
        // Gaps of zero, negative gaps and NaN are skipped, so only riders actually ahead in time
        // appear.
        if (!(a.gap > 0)) continue;
        // %.5s caps each number at five characters, and the gap is capped at 1e6, so one piece
        // stays short.
        std::string piece = printed(" %.5s (%.1f) ", a.number.c_str(), std::min(a.gap, 1e6));
        // Pieces are dropped whole once the next one would reach 1024 characters, so no piece is
        // ever cut in half.
        if (strip.size() + piece.size() >= 1024) break;
        strip += piece;
    }
    return strip;
}

float intro_alpha(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // Full strength up to 2 s, fading linearly to 0 at 3 s. For example, 2.5 s gives 0.5. The
    // default since_setup of 1e9 gives 0.
    return float(std::clamp(3 - seconds, 0.0, 1.0));
}

void fill_hud_race(HudInput& in, const RaceRules& rules, const RaceField& field, int viewed_slot,
                   const std::vector<std::string>& numbers,
                   const std::vector<std::pair<float, float>>& positions, bool time_trial,
                   const TimeTrialTimes& tt) {
    const std::vector<StandingsRow>& rows = rules.standings;
    auto number_of = [&](int slot) {
        return slot >= 0 && slot < int(numbers.size()) ? numbers[size_t(slot)] : std::string();
    };
    auto position_of = [&](int slot) {
        return slot >= 0 && slot < int(positions.size()) ? positions[size_t(slot)]
                                                         : std::pair<float, float>{0, 0};
    };
    // The vectors are cleared because the same HudInput is refilled every frame.
    in.time_trial = time_trial;
    in.number = number_of(viewed_slot);
    in.ahead.clear();
    in.riders.clear();
    in.dots.clear();
    int me = -1;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].slot == viewed_slot) me = int(i);
    // A viewed rider missing from the standings is shown in first place (0) instead of a negative
    // position.
    in.position = std::max(me, 0);
    in.gap = 0;
    if (me >= 0 && rows.size() >= 2) {
        // The leader's gap is measured to the second rider; every other rider's gap is measured to
        // the rider just ahead.
        const StandingsRow& other = rows[me == 0 ? 1 : size_t(me) - 1];
        in.gap = crossing_gap(field, rows[size_t(me)], other);
        // Each rider ahead's gap is taken from that rider to the viewed one, so it is positive
        // seconds behind, which is what gaps_strip_text keeps.
        for (int i = 0; i < me; ++i)
            in.ahead.push_back({number_of(rows[size_t(i)].slot),
                                crossing_gap(field, rows[size_t(i)], rows[size_t(me)])});
    }
    if (viewed_slot >= 0 && viewed_slot < int(field.timing.size())) {
        const RiderTiming& r = field.timing[size_t(viewed_slot)];
        in.laps_completed = std::max(laps_completed(field.tables, r.course_position), 0);
        // In a time trial, lap times come from `tt` in ticks; otherwise they come from the
        // crossing tables, counted from the race's start tick.
        if (time_trial) {
            in.last_lap = tt.last_attempt / double(kTicksPerSecond);
            in.best_lap = tt.best / double(kTicksPerSecond);
        } else {
            in.last_lap = lap_time(field.tables, r, -1, rules.start_tick);
            in.best_lap = best_lap(field.tables, r, rules.start_tick).ticks / double(kTicksPerSecond);
        }
    }
    for (int slot : field.riders) {
        auto [x, z] = position_of(slot);
        in.riders.push_back({x, z, kDotBlack});
    }
    // The standings are walked from the last row to the first, so the leader's dot is added last
    // and drawn on top.
    for (size_t i = rows.size(); i-- > 0;) {
        int slot = rows[i].slot;
        auto [x, z] = position_of(slot);
        bool finished = slot >= 0 && slot < int(field.timing.size()) && field.timing[size_t(slot)].finished;
        // A finished rider stays grey even when leading; otherwise row 0 is the leader and the
        // rest are white.
        in.dots.push_back({x, z, finished ? kDotFinished : i == 0 ? kDotLeader : kDotWhite});
    }
}

HudMetrics hud_metrics(int width, int height) {
    HudMetrics m;
    (void)width;
    // Every race element scales with half the window height only; the width is not used, so wide
    // windows only add empty space.
    m.h = std::max(height, 1) * 0.5f;
    m.dial = kDialHalf * m.h;
    m.board = kBoardScale * m.h;
    m.map = kMapSide * m.h;
    return m;
}

HudLayout layout_hud(const HudInput& in) {
    HudLayout out;
    // Width and height are raised to at least 1, keeping positions finite for a zero-sized window.
    const float w = float(std::max(in.width, 1)), h = float(std::max(in.height, 1));
    const HudMetrics m = hud_metrics(in.width, in.height);
    if (in.race) {
        // Track map, top right: black squares for every rider, then the
        // standings' dots, then the viewed rider's arrow.
        if (in.map && in.extent > 0) {
            float x0 = w - m.map, y0 = 0;
            auto at = [&](float x, float z, float& sx, float& sy) {
                // World x and z are divided by the extent and clamped to 0..1, so riders off the
                // map sit on its edge. World z becomes screen y, downward.
                sx = x0 + std::clamp(x / in.extent, 0.0f, 1.0f) * m.map;
                sy = y0 + std::clamp(z / in.extent, 0.0f, 1.0f) * m.map;
            };
            out.quad(x0, y0, x0 + m.map, y0 + m.map, kWhite, kHudMap);
            float sx, sy;
            // The black rider squares have twice the half-size of the standings dots, so each dot
            // drawn later sits inside its black square.
            const float big = m.map / 64, small = m.map / 128;
            for (const HudMapRider& r : in.riders) {
                at(r.x, r.z, sx, sy);
                out.quad(sx - big, sy - big, sx + big, sy + big, HudColour{0, 0, 0, 1});
            }
            for (const HudMapRider& r : in.dots) {
                at(r.x, r.z, sx, sy);
                HudColour c = r.colour == kDotLeader     ? HudColour{0, 1, 0, 1}
                              : r.colour == kDotFinished ? HudColour{0.25f, 0.25f, 0.25f, 1}
                                                         : kWhite;
                out.quad(sx - small, sy - small, sx + small, sy + small, c);
            }
            if (in.arrow) {
                float hx = in.heading_x, hz = in.heading_z, len = std::hypot(hx, hz);
                // A zero-length or non-finite heading falls back to (0, -1), which points the
                // arrow up the screen.
                if (len > 1e-6f && std::isfinite(len)) {
                    hx /= len, hz /= len;
                } else {
                    hx = 0, hz = -1;
                }
                at(in.arrow_x, in.arrow_z, sx, sy);
                auto arrow = [&](float tip, HudColour c) {
                    float t = tip * m.map;
                    // Tip ahead; the back corners behind and to the sides.
                    float px = -hz, pz = hx;
                    out.triangle(sx + hx * t, sy + hz * t, sx - hx * t * 0.6f + px * t * 0.6f,
                                 sy - hz * t * 0.6f + pz * t * 0.6f, sx - hx * t * 0.6f - px * t * 0.6f,
                                 sy - hz * t * 0.6f - pz * t * 0.6f, c);
                };
                // The larger black arrow is drawn first and the smaller red one over it, so the
                // red arrow shows with a black rim.
                arrow(0.03515625f, HudColour{0, 0, 0, 1});
                arrow(0.0234375f, HudColour{1, 0, 0, 1});
            }
        }

        // Tachometer, bottom right, with the gear picture at its centre.
        float cx = w - m.dial, cy = h - m.dial;
        out.quad(cx - m.dial, cy - m.dial, cx + m.dial, cy + m.dial, kWhite, kHudTach);
        GearCell g = gear_cell(in.gear);
        float gh = m.dial / 3;
        // The texture corners select a one-third by one-third cell of the shifter picture.
        out.quad(cx - gh, cy - gh, cx + gh, cy + gh, kWhite, kHudShifter, g.column / 3.0f,
                 g.row / 3.0f, (g.column + 1) / 3.0f, (g.row + 1) / 3.0f);
        float n[3][2];
        needle_corners(in.rpm, n);
        // The needle's y is subtracted because dial units have y up while the screen has y down.
        out.triangle(cx + n[0][0] * m.dial, cy - n[0][1] * m.dial, cx + n[1][0] * m.dial,
                     cy - n[1][1] * m.dial, cx + n[2][0] * m.dial, cy - n[2][1] * m.dial,
                     HudColour{0.75f, 0, 0, 1});

        // Pit board, bottom left: board heights 0.125 .. 0.8125 from the
        // bottom show picture rows 0.1875 .. 0.875.
        float b = m.board;
        // The texture rectangle is cut to the same fractions as the quad's height, so the picture
        // is not stretched.
        out.quad(0, h - 0.8125f * b, b, h - 0.125f * b, kWhite, kHudPitBoard, 0, 0.1875f, 1, 0.875f);
        float text = 0.0703125f * b;
        float tx = b * 0.5f, ty = h - 0.8125f * b + b * 0.06f;
        out.text(tx, ty, text, in.number, kWhite, kAlignCentre);
        ty += text * 1.25f;
        // The lap shown is the one in progress (completed + 1), and the position is one-based.
        std::string place = in.time_trial ? printed("P%d", in.position + 1)
                                          : printed("L%d P%d", in.laps_completed + 1, in.position + 1);
        out.text(tx, ty, text * 1.25f, place, HudColour{1, 0.85f, 0.2f, 1}, kAlignCentre);
        ty += text * 1.6f;
        out.text(tx, ty, text, pit_gap_text(in.gap), kWhite, kAlignCentre);
        ty += text * 1.3f;
        // Lap lines are skipped while their time is 0 (none yet), but the advance still happens so
        // the best line keeps its place.
        if (in.last_lap > 0) out.text(tx, ty, text, tenths_text("Last", in.last_lap), kWhite, kAlignCentre);
        ty += text * 1.3f;
        if (in.best_lap > 0) {
            std::string best = tenths_text("Best", in.best_lap);
            // tenths_text always ends with a blank, so pop_back never empties the string.
            best.pop_back();  // the best line has no trailing blank
            out.text(tx, ty, text, best, kWhite, kAlignCentre);
        }

        // Gaps strip across the top.
        std::string strip = gaps_strip_text(in.ahead);
        if (!strip.empty()) {
            float size = 0.0666667f * m.h;
            // The band's height comes from gaps_strip_height, so the message list that uses that
            // function starts just below this band.
            out.quad(0, 0, w, gaps_strip_height(in), HudColour{0, 0, 0, 0.45f});
            out.text(w / 2, size * 0.2f, size, strip, kWhite, kAlignCentre);
        }

        // Introduction: the track and the race length fading out.
        float alpha = intro_alpha(in.since_setup);
        if (alpha > 0) {
            float size = 0.09f * m.h;
            out.text(w / 2, h * 0.42f, size, in.description, HudColour{1, 1, 1, alpha}, kAlignCentre);
            out.text(w / 2, h * 0.42f + size * 1.4f, size * 0.8f, in.length_label,
                     HudColour{1, 0.85f, 0.3f, alpha}, kAlignCentre);
        }

        if (in.lean_indicator) {
            // How near the steering is to its lock: a bar under the middle of
            // the screen filling from the left, turning red as it fills.
            float bw = 0.3f * m.h, bh = 0.02f * m.h, bx = w / 2, by = h - 0.06f * m.h;
            // Lean is clamped to 0..1, and NaN or infinite values read as 0.
            float lean = std::isfinite(in.lean) ? std::clamp(in.lean, 0.0f, 1.0f) : 0;
            out.quad(bx - bw, by - bh, bx + bw, by + bh, HudColour{0, 0, 0, 0.5f});
            if (lean > 0)
                out.quad(bx - bw, by - bh, bx - bw + 2 * bw * lean, by + bh,
                         HudColour{1, 1 - 0.8f * lean, 0.2f * (1 - lean), 0.9f});
        }
    }

    // The draw options' lines, stacked on the left above the pit board.
    float size = 0.05f * m.h, y = h * 0.3f;
    auto line = [&](const std::string& s) {
        out.text(4, y, size, s, kWhite);
        y += size * 1.3f;
    };
    if (!in.clock.empty()) line(in.clock);
    // An fps of -1 means not shown; 0 still prints.
    if (in.fps >= 0) line(printed("FPS - %d", in.fps));
    if (in.ping) line(printed("Ping - %dms (%dms offset)", in.ping_ms, in.offset_ms));
    for (const std::string& s : in.stats_lines) line(s);
    return out;
}

float gaps_strip_height(const HudInput& in) {
    // The test repeats layout_hud's own check for the strip, so the returned height is 0 exactly
    // when no strip is drawn.
    if (!in.race || gaps_strip_text(in.ahead).empty()) return 0;
    return 0.0666667f * hud_metrics(in.width, in.height).h * 1.4f;
}
