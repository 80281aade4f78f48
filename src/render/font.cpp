#include "render/font.h"

#include <cstring>

#include "render/gl.h"

namespace {

// Columns of each glyph, bit 0 the top dot; printable ASCII 32..126.
const unsigned char kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

constexpr int kCell = 8, kCols = 16, kRows = 6;
constexpr float kAdvance = 6;

struct FontState {
    GLuint texture = 0;
};
FontState font_state;

int glyph_index(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return '?' - 32;
    return u - 32;
}

}  // namespace

unsigned long long font_glyph_bits(char c) {
    const unsigned char* cols = kGlyphs[glyph_index(c)];
    unsigned long long bits = 0;
    for (int col = 0; col < 5; ++col)
        for (int row = 0; row < 7; ++row)
            if (cols[col] & (1u << row)) bits |= 1ull << (row * 5 + col);
    return bits;
}

Image make_font_atlas() {
    Image img;
    img.width = kCols * kCell;
    img.height = kRows * kCell;
    img.channels = 4;
    img.pixels.assign(static_cast<size_t>(img.width) * img.height * 4, 0);
    for (int i = 0; i < 95; ++i) {
        int cx = (i % kCols) * kCell, cy = (i / kCols) * kCell;
        unsigned long long bits = font_glyph_bits(static_cast<char>(32 + i));
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col) {
                size_t p = (static_cast<size_t>(cy + row) * img.width + (cx + col)) * 4;
                img.pixels[p] = img.pixels[p + 1] = img.pixels[p + 2] = 255;
                img.pixels[p + 3] = (bits >> (row * 5 + col)) & 1 ? 255 : 0;
            }
    }
    return img;
}

bool parse_font_metrics(std::string_view text, FontMetrics& out) {
    FontMetrics f;
    size_t at = 0;
    // Numbers one by one, so nothing reads past the text's end.
    auto number = [&](long& v) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
            ++at;
        size_t start = at;
        bool negative = at < text.size() && text[at] == '-';
        if (negative) ++at;
        long n = 0;
        size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (n < 100000000) n = n * 10 + (text[at] - '0');
            ++at, ++digits;
        }
        if (!digits) {
            at = start;
            return false;
        }
        v = negative ? -n : n;
        return true;
    };
    auto word = [&](std::string_view w) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (text.substr(at, w.size()) != w) return false;
        at += w.size();
        return true;
    };
    long cw = 0, ch = 0, size = 0, base = 0;
    if (!word("cell") || !number(cw) || !number(ch) || !word("size") || !number(size) ||
        !word("baseline") || !number(base))
        return false;
    if (cw < 1 || cw > 256 || ch != cw || size < 1 || size > cw || base < 0 || base > ch) return false;
    f.cell = int(cw), f.size = int(size), f.baseline = int(base);
    int given = 0;
    long code = 0, advance = 0;
    while (number(code) && number(advance))
        if (code >= 0 && code < 256 && advance >= 0 && advance <= cw) {
            f.advance[code] = float(advance);
            ++given;
        }
    if (!given) return false;
    out = f;
    return true;
}

float text_width(const char* text, float scale) {
    return text ? static_cast<float>(std::strlen(text)) * kAdvance * scale : 0;
}

bool load_font() {
    free_font();
    Image atlas = make_font_atlas();
    glGenTextures(1, &font_state.texture);
    glBindTexture(GL_TEXTURE_2D, font_state.texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, atlas.width, atlas.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 atlas.pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return font_state.texture != 0;
}

void free_font() {
    if (font_state.texture) glDeleteTextures(1, &font_state.texture);
    font_state.texture = 0;
}

void draw_text(float x, float y, float scale, const char* text, float r, float g, float b,
               float a) {
    if (!text || !font_state.texture) return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, font_state.texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const float tw = 1.0f / (kCols * kCell), th = 1.0f / (kRows * kCell);
    const float s = scale;
    // A dark copy one dot down-right keeps text readable on sky and dirt alike.
    for (int pass = 0; pass < 2; ++pass) {
        float ox = pass == 0 ? s : 0, oy = pass == 0 ? s : 0;
        if (pass == 0)
            glColor4f(0, 0, 0, a * 0.75f);
        else
            glColor4f(r, g, b, a);
        glBegin(GL_QUADS);
        float pen = x;
        for (const char* p = text; *p; ++p, pen += kAdvance * s) {
            // Line ends and tabs in a message take no ink.
            if (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') continue;
            int i = glyph_index(*p);
            float u0 = (i % kCols) * kCell * tw, v0 = (i / kCols) * kCell * th;
            float u1 = u0 + 5 * tw, v1 = v0 + 7 * th;
            float x0 = pen + ox, y0 = y + oy, x1 = x0 + 5 * s, y1 = y0 + 7 * s;
            glTexCoord2f(u0, v0);
            glVertex2f(x0, y0);
            glTexCoord2f(u1, v0);
            glVertex2f(x1, y0);
            glTexCoord2f(u1, v1);
            glVertex2f(x1, y1);
            glTexCoord2f(u0, v1);
            glVertex2f(x0, y1);
        }
        glEnd();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void draw_text_centred(float cx, float y, float scale, const char* text, float r, float g, float b,
                       float a) {
    draw_text(cx - text_width(text, scale) / 2, y, scale, text, r, g, b, a);
}

void begin_screen_frame(int width, int height) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, width, height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
}

void end_screen_frame() {
    glPopAttrib();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}
