// rutline-mkdata's own pieces: every generator writes its files through the
// output helpers below, so the whole data set lands under one folder and is
// the same byte for byte from run to run (fixed seeds, no clocks, no maps
// iterated in hash order).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/image.h"

// ---------------------------------------------------------------------------
// Output folder

struct Output {
    std::string root;             // output folder, ends without "/"
    std::string preview;          // optional folder for inspection pictures
    std::vector<std::string> written;  // data-file names, in writing order
    bool failed = false;
};

// Creates the output folder and removes an old marker; false when the folder
// cannot be made.
bool prepare_output(Output& out);
// Writes bytes to root/name, creating parent folders. Failure is remembered
// in out.failed and reported on stderr.
void write_data(Output& out, const std::string& name, const void* bytes, size_t len);
void write_text(Output& out, const std::string& name, const std::string& text);
void write_png(Output& out, const std::string& name, const Image& image);
void write_ppm(Output& out, const std::string& name, const Image& image);
void write_preview_png(Output& out, const std::string& name, const Image& image);

// printf into a std::string (the files' number formats are the C library's).
std::string strprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------
// Deterministic noise

// Uniform in [0, 1) from 24 bits of the generator; the standard library's
// distributions are not pinned down across library versions, this is.
inline double uniform01(std::mt19937& rng) { return (rng() >> 8) * (1.0 / 16777216.0); }

// Smooth value noise over a lattice of random values (period `cells`), used
// for terrain undulation and texture grain.
struct ValueNoise {
    int cells = 0;
    std::vector<float> values;  // cells x cells
};
ValueNoise make_noise(uint32_t seed, int cells);
// u, v in lattice units; wraps around.
double sample_noise(const ValueNoise& n, double u, double v);

double smoothstep01(double t);
double clamp01(double t);

// ---------------------------------------------------------------------------
// Images

Image make_image(int w, int h, int channels);
inline uint8_t* pixel_at(Image& im, int x, int y) {
    return &im.pixels[(static_cast<size_t>(y) * im.width + x) * im.channels];
}

// ---------------------------------------------------------------------------
// Generators (each writes its own files)

void make_tracks(Output& out);
// Copies the trained racing lines of the shipped tracks (lines.cpp).
void copy_trained_lines(Output& out);
void make_tile_textures(Output& out);
void make_hud(Output& out);
void make_font(Output& out);
void make_misc_textures(Output& out);
void make_shapes(Output& out);
void make_models(Output& out);
void make_bike_textures(Output& out);
void make_series(Output& out);
// The desktop icon at 64, 128 and 256 px as <size>x<size>/apps/<id>.png,
// the layout of an icon theme folder.
void make_icons(Output& out, const std::string& id);
void make_engine_sounds(Output& out);
