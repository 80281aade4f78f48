// Text drawn into pictures at build time, from a font Debian ships (DejaVu
// Sans through FreeType): the font texture, the dial numbers, gear digits,
// boards and flags.
#pragma once

#include <memory>
#include <string>

#include "mkdata.h"

struct TextFace;
struct TextFaceCloser {
    void operator()(TextFace* f) const;
};
using TextFacePtr = std::unique_ptr<TextFace, TextFaceCloser>;

// Opens DejaVu Sans (bold when asked); null, with a message, when the font
// is not installed.
TextFacePtr open_text_face(bool bold);

// Advance width of `text` in pixels at a pixel size.
double text_width(TextFace& face, int size, const std::string& text);
// Draws `text` with its baseline at y, starting at x, blending `rgba` into
// the picture by the glyphs' coverage (RGB or RGBA pictures).
void draw_text(Image& im, TextFace& face, int size, double x, double y, const std::string& text, const uint8_t rgba[4]);
// Centred on cx.
void draw_text_centred(Image& im, TextFace& face, int size, double cx, double y, const std::string& text,
                       const uint8_t rgba[4]);
// One glyph's coverage as an 8-bit alpha picture with its offsets; used by
// the font texture.
struct GlyphPicture {
    int width = 0, height = 0, left = 0, top = 0, advance = 0;
    std::vector<uint8_t> alpha;
};
bool render_glyph(TextFace& face, int size, unsigned code, GlyphPicture& out);
