#include "render/hud.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "data/datafile.h"
#include "render/font.h"
#include "render/gl.h"
#include "render/hud_layout.h"
#include "render/texture.h"

namespace {

// The generated font: 16 x 16 cells for codes 0..255, each code's advance.
struct HudFont : FontMetrics {
    bool tried = false;
    int generation = -1;
    unsigned texture = 0;
};

// The display's pictures, looked up again when the load generation changes
// (the cache may have let them go with the last track).
struct HudState {
    int generation = -1;
    unsigned textures[5] = {};
    std::string map_name;
    HudFont font;
};
HudState hud_state;

HudFont& hud_font() {
    HudFont& f = hud_state.font;
    if (f.tried && f.generation == load_generation()) return f;
    f.tried = true;
    f.generation = load_generation();
    f.texture = 0;
    std::vector<uint8_t> bytes;
    FontMetrics& metrics = f;
    if (data_read_all("@font.txt", bytes) &&
        parse_font_metrics(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), metrics))
        f.texture = load_texture("!@font.png");
    return f;
}

float font_width(const HudFont& f, const std::string& text, float size) {
    float px = 0;
    for (unsigned char c : text) px += f.advance[c];
    return px * size / float(f.size);
}

void draw_font_text(const HudFont& f, float x, float y, float size, const std::string& text,
                    const HudColour& c) {
    const float k = size / float(f.size), cell = float(f.cell) * k, uv = 1.0f / 16;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f.texture);
    // A shadow a little down-right keeps the text readable on sky and dirt.
    for (int pass = 0; pass < 2; ++pass) {
        float off = pass == 0 ? std::max(1.0f, size / 16) : 0;
        if (pass == 0)
            glColor4f(0, 0, 0, c.a * 0.7f);
        else
            glColor4f(c.r, c.g, c.b, c.a);
        glBegin(GL_QUADS);
        // The cell's top sits so that the baseline falls at y + size * 0.85.
        float pen = x + off, top = y + off + size * 0.85f - float(f.baseline) * k;
        for (unsigned char ch : text) {
            if (ch > ' ') {
                float u0 = float(ch % 16) * uv, v0 = float(ch / 16) * uv;
                glTexCoord2f(u0, v0);
                glVertex2f(pen, top);
                glTexCoord2f(u0 + uv, v0);
                glVertex2f(pen + cell, top);
                glTexCoord2f(u0 + uv, v0 + uv);
                glVertex2f(pen + cell, top + cell);
                glTexCoord2f(u0, v0 + uv);
                glVertex2f(pen, top + cell);
            }
            pen += f.advance[ch] * k;
        }
        glEnd();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void draw_hud_text(const HudItem& it) {
    const HudFont& f = hud_font();
    float width = hud_text_width(it.text, it.size);
    float x = it.x[0];
    if (it.align == kAlignCentre) x -= width / 2;
    if (it.align == kAlignRight) x -= width;
    if (f.texture) {
        draw_font_text(f, x, it.y[0], it.size, it.text, it.colour);
        return;
    }
    draw_text(x, it.y[0], it.size / kFontLineHeight, it.text.c_str(), it.colour.r, it.colour.g,
              it.colour.b, it.colour.a);
}

// Draws laid-out items in order; textured quads with a texture id of 0 are
// drawn untextured (a missing picture leaves its shape, never garbage).
void draw_items(const HudLayout& layout, const unsigned* textures, int texture_count) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const HudItem& it : layout.items) {
        if (it.kind == HudItem::kText) {
            draw_hud_text(it);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            continue;
        }
        unsigned tex = it.texture > 0 && it.texture < texture_count ? textures[it.texture] : 0;
        if (tex) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, tex);
        } else {
            glDisable(GL_TEXTURE_2D);
        }
        glColor4f(it.colour.r, it.colour.g, it.colour.b, it.colour.a);
        if (it.kind == HudItem::kTriangle) {
            glBegin(GL_TRIANGLES);
            for (int i = 0; i < 3; ++i) glVertex2f(it.x[i], it.y[i]);
            glEnd();
        } else if (it.corners == 4) {
            glBegin(GL_QUADS);
            for (int i = 0; i < 4; ++i) {
                glTexCoord2f(it.u[i], it.v[i]);
                glVertex2f(it.x[i], it.y[i]);
            }
            glEnd();
        } else {
            glBegin(GL_QUADS);
            glTexCoord2f(it.u[0], it.v[0]);
            glVertex2f(it.x[0], it.y[0]);
            glTexCoord2f(it.u[1], it.v[0]);
            glVertex2f(it.x[1], it.y[0]);
            glTexCoord2f(it.u[1], it.v[1]);
            glVertex2f(it.x[1], it.y[1]);
            glTexCoord2f(it.u[0], it.v[1]);
            glVertex2f(it.x[0], it.y[1]);
            glEnd();
        }
        if (tex) {
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
        }
    }
}

void draw_plain(const HudLayout& layout, int width, int height) {
    begin_screen_frame(width, height);
    draw_items(layout, nullptr, 0);
    end_screen_frame();
}

}  // namespace

void draw_results_screen(const ResultsScreen& screen, int width, int height) {
    if (!screen.shown) return;
    draw_plain(layout_results_screen(screen, width, height), width, height);
}

void draw_series_table(const SeriesTable& table, const std::vector<std::string>& rider_names,
                       int width, int height) {
    draw_plain(layout_series_table(table, rider_names, width, height), width, height);
}

void draw_series_table_in(const SeriesTable& table, const std::vector<std::string>& rider_names,
                          int width, int height, float x, float y, float w, float h) {
    draw_plain(layout_series_table_in(table, rider_names, x, y, w, h), width, height);
}

std::vector<std::string> series_rider_names(const Series& series) {
    std::vector<std::string> names;
    for (int n : series.numbers) names.push_back(std::to_string(n));
    names.push_back("You");
    return names;
}

float hud_text_width(const std::string& text, float size) {
    const HudFont& f = hud_font();
    if (f.texture) return font_width(f, text, size);
    return text_width(text.c_str(), size / kFontLineHeight);
}

void draw_hud(const HudInput& in) {
    HudState& st = hud_state;
    if (st.generation != load_generation() || st.map_name != in.map_texture) {
        st.generation = load_generation();
        st.textures[kHudTach] = load_texture("!@tach.png");
        st.textures[kHudShifter] = load_texture("!@shifter.png");
        st.textures[kHudPitBoard] = load_texture("!@pitboard.png");
        st.map_name = in.map_texture;
        st.textures[kHudMap] = in.map_texture.empty() ? 0 : load_texture(in.map_texture.c_str());
    }
    HudInput shown = in;
    // No map picture, no map: the dots would float on nothing.
    if (!st.textures[kHudMap]) shown.map = false;
    begin_screen_frame(in.width, in.height);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    draw_items(layout_hud(shown), st.textures, 5);
    end_screen_frame();
}

void free_hud() {
    hud_state = HudState{};
}
