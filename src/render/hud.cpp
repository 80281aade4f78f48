#include "render/hud.h"

#include <cstdio>

#include "render/font.h"
#include "render/gl.h"
#include "render/hud_layout.h"

namespace {

// Draws laid-out items in order; textured quads with a texture id of 0 are
// drawn untextured (a missing picture leaves its shape, never garbage).
void draw_items(const HudLayout& layout, const unsigned* textures, int texture_count) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const HudItem& it : layout.items) {
        if (it.kind == HudItem::kText) {
            float scale = it.size / kFontLineHeight;
            float x = it.x[0];
            if (it.align == kAlignCentre) x -= text_width(it.text.c_str(), scale) / 2;
            if (it.align == kAlignRight) x -= text_width(it.text.c_str(), scale);
            draw_text(x, it.y[0], scale, it.text.c_str(), it.colour.r, it.colour.g, it.colour.b,
                      it.colour.a);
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

std::vector<std::string> series_rider_names(const Series& series) {
    std::vector<std::string> names;
    for (int n : series.numbers) names.push_back(std::to_string(n));
    names.push_back("You");
    return names;
}
