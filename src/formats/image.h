// Images in memory and their codecs: PNG (libpng), the predictive-coded "K6"
// and "K7" formats, PPM and PGM. Pure functions from bytes to an Image and
// back; nothing here touches the graphics card, so everything loads and is
// tested headless. The texture cache (texture.h) uploads what these decode.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// width x height pixels, `channels` bytes a pixel (1 grey, 3 RGB, 4 RGBA), the
// base level first and then (when `levels` > 1) every mip level down to 1 x 1,
// each tightly packed, top row first.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    int levels = 1;
    std::vector<uint8_t> pixels;
};

// A 16-bit grey picture (terrain heights), top row first.
struct GreyImage16 {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> samples;
};

// Decoders: return false and set `error` to a readable message on failure.
bool decode_png(std::span<const uint8_t> bytes, Image& out, std::string& error);
bool decode_png_grey16(std::span<const uint8_t> bytes, GreyImage16& out, std::string& error);
bool decode_ppm(std::span<const uint8_t> bytes, Image& out, std::string& error);  // P6 / P3
bool decode_pgm(std::span<const uint8_t> bytes, Image& out, std::string& error);  // P5 / P2

// Encoders (the screenshot, terrain save and the data generator use these).
bool encode_png(const Image& image, std::vector<uint8_t>& out);  // base level only
bool encode_png_grey16(const GreyImage16& image, std::vector<uint8_t>& out);
void encode_ppm(const Image& image, std::vector<uint8_t>& out);  // P6, RGB
void encode_pgm(const Image& image, std::vector<uint8_t>& out);  // P5, grey
// Text forms: "P3" PPM and "P2" PGM.
void encode_ppm_text(const Image& image, std::vector<uint8_t>& out);
void encode_pgm_text(const Image& image, std::vector<uint8_t>& out);

// The largest picture any decoder accepts: a side above this, or more pixels
// than the product cap, is refused before anything is allocated.
inline constexpr int kMaxImageSide = 16384;
inline constexpr int64_t kMaxImagePixels = int64_t(1) << 26;

// Our own predictive-coded formats: "K6" (RGB) and "K7" (RGBA). Each byte is
// added to a prediction from the pixels to the left and above.
bool decode_kimage(std::span<const uint8_t> bytes, Image& out, std::string& error);
// Decodes a K6/K7 image whose magic starts at bytes[pos]; on success `pos` is
// left just past the pixel data (animated sequences hold these inline).
bool decode_kimage_at(std::span<const uint8_t> bytes, size_t& pos, Image& out, std::string& error);
// Writes the base level as "K6" (3 channels) or "K7" (4 channels).
bool encode_kimage(const Image& image, std::vector<uint8_t>& out);
