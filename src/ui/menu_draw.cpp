// The menus drawn from their page tables.
#include "ui/menu_draw.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "data/settings.h"
#include "render/font.h"
#include "render/gl.h"
#include "render/hud.h"
#include "sim/setup.h"
#include "ui/console.h"
#include "ui/menu.h"

namespace {

// Draws an untextured, alpha-blended rectangle from (x, y) to (x + w, y + h). Texturing stays off
// and blending stays on after it returns.
void fill_rect(float x, float y, float w, float h, float r, float g, float b, float a) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(x, y);
    glVertex2f(x + w, y);
    glVertex2f(x + w, y + h);
    glVertex2f(x, y + h);
    glEnd();
}

// The largest whole scale (at most `scale`) at which the text fits the width.
float fitting_scale(const std::string& text, float scale, float width) {
    while (scale > 1 && text_width(text.c_str(), scale) > width) scale -= 1;
    // The scale drops in whole steps and stops at 1, so text still too wide at 1 is drawn at 1 and
    // runs past the width.
    return scale;
}

// Where a number item's value lies in its range, 0..1.
float number_fraction(const MenuItem& it) {
    double v, lo, hi;
    if (it.number) {
        v = it.number->value, lo = it.number->minimum, hi = it.number->maximum;
    } else if (it.setup_number) {
        v = it.setup_number->value, lo = it.setup_number->min, hi = it.setup_number->max;
    } else {
        // A number item with neither value pointer set shows an empty bar.
        return 0;
    }
    // An empty or inverted range gives 0. For example, v = 75 with a range of 50..150 gives 0.25.
    return hi > lo ? float(std::clamp((v - lo) / (hi - lo), 0.0, 1.0)) : 0.0f;
}

}  // namespace

void render_menu(MenuState& m, int width, int height) {
    // The chat page is drawn by render_chat_line instead. The size is recorded in m only when
    // another page is drawn.
    if (!menu_open(m) || m.page == kMenuChat) return;
    m.width = width;
    m.height = height;
    MenuPage page = build_menu_page(m, m.page);
    int highlight = m.highlight[m.page];
    // The layout depends on the highlighted item as well as the page and screen size.
    MenuLayout l = layout_menu(page, width, height, highlight);
    const float s = l.scale;

    // A shade over the game so the items read on any background.
    fill_rect(0, 0, float(width), float(height), 0, 0, 0, 0.55f);
    draw_text_centred(width * 0.5f, l.title.y, s * 2, page.title.c_str(), 1, 0.85f, 0.4f, 1);

    for (size_t i = 0; i < page.items.size(); ++i) {
        const MenuRect& r = l.items[i];
        // Items the layout leaves at zero width are skipped.
        if (r.w <= 0) continue;
        const MenuItem& it = page.items[i];
        bool lit = int(i) == highlight;
        if (lit) fill_rect(r.x, r.y, r.w, r.h, 0.9f, 0.55f, 0.1f, 0.45f);
        float ty = r.y + s;
        float tr = lit ? 1.0f : 0.85f, tg = lit ? 1.0f : 0.85f, tb = lit ? 1.0f : 0.85f;
        // A button with no value centres its label across the whole row. Every other item puts its
        // label at the left and its value at value_x.
        if (it.value.empty() && it.kind == MenuItemKind::button) {
            draw_text_centred(r.x + r.w * 0.5f, ty, fitting_scale(it.label, s, r.w), it.label.c_str(),
                              tr, tg, tb, 1);
            continue;
        }
        // The label gets the room from the row's left edge to 4 s short of the value column. With
        // r.x = 40, value_x = 200 and s = 2, that is 152.
        float half = l.value_x - r.x - 4 * s;
        draw_text(r.x + 2 * s, ty, fitting_scale(it.label, s, half), it.label.c_str(), tr, tg, tb, 1);
        if (it.kind == MenuItemKind::number) {
            // The bar a click or drag sets the value along.
            float f = number_fraction(it);
            fill_rect(l.bar_x, r.y + r.h - 2 * s, l.bar_w, s, 0.3f, 0.3f, 0.3f, 0.8f);
            // The filled part is drawn over the grey track; at fraction 0 it has zero width.
            fill_rect(l.bar_x, r.y + r.h - 2 * s, l.bar_w * f, s, 0.9f, 0.7f, 0.2f, 0.9f);
        }
        std::string value = it.value;
        // The highlighted text item shows a trailing cursor. A highlighted binding that is
        // capturing shows a prompt in place of its value.
        if (it.kind == MenuItemKind::text && lit) value += "_";
        if (it.kind == MenuItemKind::binding && lit && m.capturing) value = "press a key...";
        draw_text(l.value_x, ty, fitting_scale(value, s, r.x + r.w - l.value_x), value.c_str(), 1, 0.9f,
                  0.5f, 1);
    }
    // Marks above the list that earlier items are scrolled out of view.
    if (l.first > 0) draw_text_centred(width * 0.5f, l.title.y + l.title.h, s, "...", 1, 1, 1, 0.8f);
    if (l.first + l.visible < int(page.items.size()) && !l.items.empty()) {
        // first + visible - 1 is the last visible row; the marker goes just below it. The empty
        // check guards that index.
        const MenuRect& last = l.items[size_t(l.first + l.visible - 1)];
        draw_text_centred(width * 0.5f, last.y + last.h, s, "...", 1, 1, 1, 0.8f);
    }
    for (size_t i = 0; i < l.lines.size(); ++i) {
        const MenuRect& r = l.lines[i];
        // page.lines must hold at least as many entries as the layout's line rectangles.
        const std::string& text = page.lines[i];
        draw_text_centred(width * 0.5f, r.y, fitting_scale(text, s, r.w), text.c_str(), 0.9f, 0.9f,
                          0.9f, 1);
    }
    if (page.has_table && l.table.w > 0 && l.table.h > 0)
        draw_series_table_in(page.table, page.table_names, width, height, l.table.x, l.table.y,
                             l.table.w, l.table.h);
    if (m.page == kMenuMain) {
        float a = menu_notice_strength(m.total_time);
        if (a > 0) {
            // Starts two rows plus 4 s above the bottom and steps down a row per line.
            float y = float(height) - 2 * (kFontLineHeight + 2) * s - 4 * s;
            for (const char* line : kMenuNotice) {
                float ls = fitting_scale(line, s, float(width) - 8);
                draw_text_centred(width * 0.5f, y, ls, line, 0.8f, 0.8f, 0.8f, a);
                y += (kFontLineHeight + 2) * s;
            }
        }
    }
}

void render_chat_line(const ConsoleState& c, int width, int height) {
    // Uses the largest whole multiple of 320x240 that fits, never below 1. At 1280x720 that is
    // min(4, 3) = 3.
    float s = std::max(1.0f, std::floor(std::min(height / 240.0f, width / 320.0f)));
    float row = (kFontLineHeight + 2) * s;
    float y = float(height) - row - 2 * s;
    fill_rect(0, y - s, float(width), row + 2 * s, 0, 0, 0, 0.6f);
    std::string text = "say: " + c.line + "_";
    // A long line shows its end, where the typing is.
    float ls = fitting_scale(text, s, float(width) - 8);
    while (text.size() > 6 && text_width(text.c_str(), ls) > float(width) - 8) text.erase(5, 1);
    draw_text(4, y + s, ls, text.c_str(), 1, 1, 1, 1);
}
