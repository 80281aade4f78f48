#include "render/hud_layout.h"

#include <algorithm>
#include <cmath>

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

void HudLayout::triangle(float ax, float ay, float bx, float by, float cx, float cy, HudColour c) {
    HudItem it;
    it.kind = HudItem::kTriangle;
    it.x[0] = ax, it.y[0] = ay, it.x[1] = bx, it.y[1] = by, it.x[2] = cx, it.y[2] = cy;
    it.corners = 3;
    it.colour = c;
    items.push_back(std::move(it));
}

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

const HudColour kWhite{1, 1, 1, 1};
const HudColour kGrey75{0.75f, 0.75f, 0.75f, 1};
const HudColour kRed{1, 0.15f, 0.15f, 1};
const HudColour kBand{0, 0, 0, 0.35f};
const HudColour kBackdrop{0, 0, 0, 0.5f};

// Line height for a table of `lines` lines: as large as reads well, small
// enough that everything fits between `top` and the bottom margin.
float table_line(float height, float top, int lines) {
    float room = height * 0.97f - top;
    float line = std::min(height / 24.0f, room / float(std::max(lines, 1)));
    return std::max(line, 1.0f);
}

}  // namespace

HudLayout layout_results_screen(const ResultsScreen& screen, int width, int height) {
    HudLayout out;
    if (!screen.shown) return out;
    const float w = float(width), h = float(height);
    out.quad(w * 0.05f, h * 0.02f, w * 0.95f, h * 0.98f, kBackdrop);
    float title = h / 14;
    out.text(w / 2, h * 0.04f, title, screen.title, kWhite, kAlignCentre);
    float top = h * 0.04f + title * 1.3f;
    int lines = 1 + int(screen.rows.size()) + (screen.total_time.empty() ? 0 : 1) +
                int(screen.penalty_lines.size());
    float line = table_line(h, top, lines + 1);
    float text = line * 0.85f;
    // Column anchors: position, number and laps left, the times right so
    // their digits line up.
    const float col[6] = {0.08f, 0.18f, 0.34f, 0.58f, 0.78f, 0.90f};
    const int align[6] = {kAlignLeft, kAlignLeft, kAlignLeft, kAlignRight, kAlignRight, kAlignLeft};
    float y = top;
    for (size_t i = 0; i < screen.headings.size() && i < 6; ++i)
        out.text(w * col[i], y, text, screen.headings[i], kWhite, align[i]);
    y += line * 1.2f;
    for (size_t r = 0; r < screen.rows.size(); ++r, y += line) {
        const ResultsScreenRow& row = screen.rows[r];
        if (row.shaded) out.quad(w * 0.06f, y - line * 0.1f, w * 0.94f, y + line * 0.9f, kBand);
        HudColour c = row.local ? kWhite : kGrey75;
        const std::string* cells[6] = {&row.position, &row.number,    &row.laps,
                                       &row.gap,      &row.best_time, &row.best_lap};
        for (int i = 0; i < 6; ++i) out.text(w * col[i], y, text, *cells[i], c, align[i]);
    }
    if (!screen.total_time.empty()) {
        y += line * 0.3f;
        out.text(w * 0.08f, y, text, screen.total_time, kWhite);
        y += line;
    }
    for (const std::string& p : screen.penalty_lines) {
        out.text(w * 0.08f, y, text, p, kRed);
        y += line;
    }
    return out;
}

HudLayout layout_series_table(const SeriesTable& table, const std::vector<std::string>& rider_names,
                              int width, int height) {
    HudLayout out;
    const float w = float(width), h = float(height);
    out.quad(w * 0.03f, h * 0.02f, w * 0.97f, h * 0.98f, kBackdrop);
    float title = h / 16;
    out.text(w / 2, h * 0.04f, title, table.title, kWhite, kAlignCentre);
    float top = h * 0.04f + title * 1.3f;
    float line = table_line(h, top, int(table.rows.size()) + 2);
    // The name column takes a fixed share; rounds and the total share the rest.
    size_t columns = std::max<size_t>(table.headings.size(), 2);
    float name_w = w * 0.14f, left = w * 0.05f;
    float cell_w = (w * 0.93f - left - name_w) / float(columns - 1);
    // Text shrinks with the column so that "25 (10-10-10)" stays inside it.
    float text = std::min(line * 0.85f, cell_w / 8.0f);
    auto column_x = [&](size_t c) {
        return c == 0 ? left : left + name_w + (float(c) - 0.5f) * cell_w;
    };
    float y = top;
    for (size_t c = 0; c < table.headings.size(); ++c)
        out.text(column_x(c), y, text, table.headings[c], kWhite, c == 0 ? kAlignLeft : kAlignCentre);
    y += line * 1.2f;
    const int player = int(rider_names.size()) - 1;
    for (size_t r = 0; r < table.rows.size(); ++r, y += line) {
        const SeriesTable::Row& row = table.rows[r];
        if (r % 2 == 1) out.quad(w * 0.04f, y - line * 0.1f, w * 0.96f, y + line * 0.9f, kBand);
        HudColour c = row.rider == player ? kWhite : kGrey75;
        std::string name = row.rider >= 0 && row.rider < int(rider_names.size())
                               ? rider_names[size_t(row.rider)]
                               : std::string();
        out.text(column_x(0), y, text, name, c);
        for (size_t k = 0; k < row.cells.size() && k + 1 < columns; ++k)
            out.text(column_x(k + 1), y, text, row.cells[k], c, kAlignCentre);
        out.text(column_x(columns - 1), y, text, std::to_string(row.total), c, kAlignCentre);
    }
    return out;
}
