/*
 * Draws text into pictures from a FreeType face that opens a DejaVu Sans file from a fixed system
 * folder. open_text_face must succeed first; every other call takes the face it returned, and
 * TextFaceCloser frees it. render_glyph turns one character code into an 8-bit coverage picture.
 * text_width and draw_text call it for each byte of a string, so each byte is one code, with no
 * multi-byte decoding. TextFace remembers the last pixel size, so FreeType is asked to resize only
 * when the size changes.
 */
#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>

// `size` is the pixel size last set on `face`; 0 means none has been set.
struct TextFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int size = 0;
};

// Frees the face before the library it belongs to. A face that was only partly opened, with either
// member null, is also freed without harm.
void TextFaceCloser::operator()(TextFace* f) const {
    if (!f) return;
    if (f->face) FT_Done_Face(f->face);
    if (f->library) FT_Done_FreeType(f->library);
    delete f;
}

namespace {

const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";

// On failure the cached size is left as it was, so the next call tries again.
bool set_size(TextFace& f, int size) {
    if (f.size == size) return true;
    if (FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(size))) return false;
    f.size = size;
    return true;
}

// Colour alpha scales the glyph coverage. With coverage 255 and alpha 160, a = 160, and each
// channel becomes (ink*160 + old*95 + 127) / 255, rounded. Pixels off the picture are skipped.
void blend(Image& im, int x, int y, const uint8_t rgba[4], int coverage) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height || coverage <= 0) return;
    uint8_t* p = pixel_at(im, x, y);
    int a = coverage * rgba[3] / 255;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((rgba[c] * a + p[c] * (255 - a) + 127) / 255);
    if (im.channels == 4) p[3] = static_cast<uint8_t>(a + p[3] * (255 - a) / 255);
}

}  // namespace

// On failure returns null. Whatever was opened is freed as `f` goes out of scope.
TextFacePtr open_text_face(bool bold) {
    TextFacePtr f(new TextFace);
    std::string path = std::string(kFontFolder) + (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
    if (FT_Init_FreeType(&f->library) || FT_New_Face(f->library, path.c_str(), 0, &f->face)) {
        std::fprintf(stderr, "rutline-mkdata: can't open the font '%s' (package fonts-dejavu-core)\n", path.c_str());
        return nullptr;
    }
    return f;
}

bool render_glyph(TextFace& face, int size, unsigned code, GlyphPicture& out) {
    // Reset first, so a failed render leaves an empty glyph.
    out = GlyphPicture{};
    if (!set_size(face, size)) return false;
    if (FT_Load_Char(face.face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) return false;
    FT_GlyphSlot g = face.face->glyph;
    out.width = static_cast<int>(g->bitmap.width);
    out.height = static_cast<int>(g->bitmap.rows);
    out.left = g->bitmap_left;
    out.top = g->bitmap_top;
    // The advance is in 1/64 pixel; adding 32 before the shift rounds it, so 832 gives 13.
    out.advance = static_cast<int>((g->advance.x + 32) >> 6);
    out.alpha.resize(static_cast<size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.alpha[static_cast<size_t>(y) * out.width + x] = g->bitmap.buffer[y * g->bitmap.pitch + x];
    return true;
}

// Renders every glyph in full just to read its advance. A code that fails to render adds nothing.
double text_width(TextFace& face, int size, const std::string& text) {
    double w = 0;
    GlyphPicture g;
    for (unsigned char c : text)
        if (render_glyph(face, size, c, g)) w += g.advance;
    return w;
}

void draw_text(Image& im, TextFace& face, int size, double x, double y, const std::string& text,
               const uint8_t rgba[4]) {
    // The start is rounded once, and then every advance is a whole pixel.
    int pen = static_cast<int>(std::lround(x));
    int base = static_cast<int>(std::lround(y));
    GlyphPicture g;
    for (unsigned char c : text) {
        if (!render_glyph(face, size, c, g)) continue;
        for (int gy = 0; gy < g.height; ++gy)
            for (int gx = 0; gx < g.width; ++gx)
                blend(im, pen + g.left + gx, base - g.top + gy, rgba, g.alpha[static_cast<size_t>(gy) * g.width + gx]);
        pen += g.advance;
    }
}

void draw_text_centred(Image& im, TextFace& face, int size, double cx, double y, const std::string& text,
                       const uint8_t rgba[4]) {
    // Each glyph is rendered twice: once to measure the width, once to draw.
    draw_text(im, face, size, cx - text_width(face, size, text) / 2, y, text, rgba);
}
