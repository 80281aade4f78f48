// The game's text: a small built-in bitmap font (printable ASCII, 5 x 7 dots in
// 8 x 8 cells) baked into one texture at start-up, drawn as textured quads in
// screen pixels. Built in so that messages, "Paused" and the progress screens
// show even when the game data is broken.
#pragma once

#include <string_view>

#include "formats/image.h"

// The generated font's metrics ("font.txt"): a first line "cell W H size S
// baseline B" (square cells of W pixels in a 16 x 16 atlas for codes 0..255,
// glyphs S pixels high, baseline B pixels down each cell), then "code
// advance" lines. Codes outside 0..255 and advances outside 0..W are
// skipped. Pure: bytes in, record out.
struct FontMetrics {
    int cell = 32, size = 24, baseline = 25;
    float advance[256] = {};
};
// False when the first line is not a usable font or no advance is given.
bool parse_font_metrics(std::string_view text, FontMetrics& out);

// The font atlas: 16 x 6 cells of 8 x 8 pixels for characters 32..127, white
// with the glyph in the alpha channel (RGBA). Pure, no GL.
Image make_font_atlas();

// Dots of one glyph: bit (row * 5 + column) set where the glyph is inked,
// row 0 at the top. Characters outside 32..126 give the glyph of '?'.
unsigned long long font_glyph_bits(char c);

// Width of a text in pixels at a scale (one dot = `scale` pixels; a character
// advances 6 dots).
float text_width(const char* text, float scale);
constexpr float kFontLineHeight = 9;  // dots a line takes

// GL side: upload the atlas; free it. draw_text draws in the current
// projection, with (x, y) the top-left of the text in a frame whose y grows
// downwards (the screen frame set up by begin_screen_frame).
bool load_font();
void free_font();
void draw_text(float x, float y, float scale, const char* text, float r, float g, float b, float a);
// Centred horizontally on cx.
void draw_text_centred(float cx, float y, float scale, const char* text, float r, float g, float b,
                       float a);

// An orthographic frame in pixels, (0, 0) top-left, for overlays; the depth
// test and fog are off inside it. end_screen_frame restores the matrices.
void begin_screen_frame(int width, int height);
void end_screen_frame();
