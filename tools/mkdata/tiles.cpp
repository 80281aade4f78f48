// Ground tiles: how each surface rides (friction, rolling resistance, roost,
// erosion), the tile map painted from the course, and the tile textures.
#include <algorithm>
#include <cmath>

#include "mkdata.h"
#include "track_tiles.h"

namespace {

constexpr int kMasks = 14;  // transition masks 1..14 (0 and 15 are plain tiles)

std::string mask_text(int mask) {
    std::string s;
    for (int bit = 8; bit; bit >>= 1) s += (mask & bit) ? '1' : '0';
    return s;
}

std::string texture_name(Surface s) { return std::string("@tiles/") + kSurfaceNames[s] + ".png"; }

std::string transition_name(Surface s, int mask) {
    return std::string("@tiles/") + kSurfaceNames[s] + "-grass-" + mask_text(mask) + ".png";
}

// How a surface rides. Friction falls with speed on loose ground; rolling
// resistance is the drag of the tyre sinking in (low, high by how far the
// tyre is pressed in); erosion says how quickly ruts and berms form.
struct SurfaceFeel {
    const char* lines;
};

const char* const kFeel[kSurfaceCount] = {
    // grass: slick when fast, throws green bits, hardly ruts
    "friction 0.80 1\n"
    "friction 0.62 45\n"
    "roll_resist 7 18 1\n"
    "roost count=3 size=0.2 slip_threshold=6 r=80 g=115 b=55 randomize=10\n"
    "erode_depth 0.25\n"
    "erode_lower 90\n"
    "erode_upper 220\n",
    // hard-pack: the most grip, little roost, slow to rut
    "friction 1.05 1\n"
    "friction 0.95 60\n"
    "roll_resist 4 12 1\n"
    "roost count=5 size=0.2 r=175 g=150 b=115\n"
    "erode_depth 0.4\n"
    "erode_lower 70\n"
    "erode_upper 180\n",
    // loam: good grip, plenty of roost, ruts nicely
    "friction 1.00 1\n"
    "friction 0.90 50\n"
    "roll_resist 5 15 1\n"
    "roost count=10 r=120 g=85 b=55\n"
    "roost count=3 size=0.5 grow=2 slip_threshold=8 r=95 g=70 b=50 fade_a=-384\n"
    "erode_depth 1.0\n",
    // loose dirt: cushion on top, grip washes out, deep ruts
    "friction 0.88 1\n"
    "friction 0.76 40\n"
    "roll_resist 7 19 1\n"
    "roost count=14 r=145 g=105 b=70\n"
    "erode_depth 1.6\n"
    "erode_lower 40\n"
    "erode_upper 130\n"
    "erode_displacement 2.5\n",
    // sand: floats and drags, big roost, digs deep
    "friction 0.72 1\n"
    "friction 0.66 40\n"
    "roll_resist 14 36 1\n"
    "roll_resist 12 30 40\n"
    "roost count=18 size=0.3 r=215 g=190 b=135 randomize=20\n"
    "erode_depth 2.2\n"
    "erode_lower 30\n"
    "erode_upper 110\n"
    "erode_max_slope 0.4\n"
    "erode_radius 5\n",
    // mud: little grip, heavy drag, splashes
    "friction 0.62 1\n"
    "friction 0.50 30\n"
    "roll_resist 12 30 1\n"
    "roost count=8 size=0.35 r=80 g=62 b=45 drag=0.8\n"
    "roost splash=1 count=6 size=0.5 vscale=0.6 r=90 g=75 b=60 a=200\n"
    "erode_depth 2.5\n"
    "erode_lower 35\n"
    "erode_upper 120\n"
    "erode_max_slope 0.3\n",
};

// Textures ------------------------------------------------------------------

const uint8_t kColour[kSurfaceCount][3] = {
    {78, 120, 52}, {176, 150, 112}, {112, 80, 54}, {140, 104, 70}, {214, 190, 138}, {82, 64, 46},
};

constexpr int kTex = 128;

Image surface_texture(Surface s) {
    Image im = make_image(kTex, kTex, 3);
    ValueNoise coarse = make_noise(1000 + s, 8);
    ValueNoise fine = make_noise(2000 + s, 32);
    std::mt19937 rng(3000 + s);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            double u = x * 8.0 / kTex, v = y * 8.0 / kTex;
            double n = 0.6 * sample_noise(coarse, u, v) + 0.4 * sample_noise(fine, u * 4, v * 4);
            double grain = uniform01(rng) - 0.5;
            double k = 1 + 0.16 * n + (s == kGrass ? 0.22 : 0.1) * grain;
            uint8_t* p = pixel_at(im, x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>(std::clamp(kColour[s][c] * k, 0.0, 255.0));
        }
    return im;
}

Image transition_texture(const Image& base, const Image& grass, int mask, Surface s) {
    Image im = make_image(kTex, kTex, 3);
    ValueNoise edge = make_noise(4000 + s * 16 + mask, 8);
    auto corner = [&](int bit) { return (mask & bit) ? 1.0 : 0.0; };
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            double u = (x + 0.5) / kTex, v = (y + 0.5) / kTex;
            double w = (corner(8) * (1 - u) + corner(4) * u) * (1 - v) + (corner(2) * (1 - u) + corner(1) * u) * v;
            w += 0.22 * sample_noise(edge, u * 8, v * 8);
            double a = smoothstep01((w - 0.5) / 0.16 + 0.5);
            const uint8_t* pb = &base.pixels[(static_cast<size_t>(y) * kTex + x) * 3];
            const uint8_t* pg = &grass.pixels[(static_cast<size_t>(y) * kTex + x) * 3];
            uint8_t* p = pixel_at(im, x, y);
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::lround(pb[c] + (pg[c] - pb[c]) * a));
        }
    return im;
}

// Relief and shine of the ground up close, for the shader path: detail
// normals ("_tnorm": x along the tile's s in red, z along t in green, up in
// blue, each (n + 1) / 2) and specular maps ("_tspec": strength in red, the
// exponent as (e - 0.125) / 128 in green). The relief comes from wrapping
// noise, so the tiles repeat without seams; mud and sand shine wet.
struct SurfaceRelief {
    double depth;     // texels of height at the noise's peaks
    double fineness;  // share of the fine noise
    int shine;        // specular strength 0..255
    double exponent;
};
const SurfaceRelief kRelief[kSurfaceCount] = {
    {1.2, 0.7, 18, 6},    // grass
    {0.8, 0.4, 40, 20},   // hard-pack
    {1.8, 0.5, 22, 10},   // loam
    {2.2, 0.6, 20, 8},    // loose dirt
    {1.4, 0.8, 55, 40},   // sand
    {1.0, 0.3, 130, 60},  // mud
};

void surface_relief(Surface s, Image& normal, Image& specular) {
    const SurfaceRelief& r = kRelief[s];
    normal = make_image(kTex, kTex, 3);
    specular = make_image(kTex, kTex, 3);
    ValueNoise coarse = make_noise(5000 + s, 8);
    ValueNoise fine = make_noise(6000 + s, 32);
    ValueNoise wet = make_noise(7000 + s, 4);
    auto height = [&](int x, int y) {
        double u = x * 8.0 / kTex, v = y * 8.0 / kTex;
        return r.depth * ((1 - r.fineness) * sample_noise(coarse, u, v) +
                          r.fineness * sample_noise(fine, u * 4, v * 4));
    };
    auto code = [](double c) { return static_cast<int>(std::lround((c + 1) * 127.5)); };
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x) {
            double hx = (height(x + 1, y) - height(x - 1, y)) / 2;
            double hz = (height(x, y + 1) - height(x, y - 1)) / 2;
            double len = std::sqrt(hx * hx + hz * hz + 1);
            uint8_t* n = pixel_at(normal, x, y);
            n[0] = static_cast<uint8_t>(code(-hx / len));
            n[1] = static_cast<uint8_t>(code(-hz / len));
            n[2] = static_cast<uint8_t>(code(1 / len));
            double damp = 0.6 + 0.4 * sample_noise(wet, x * 4.0 / kTex, y * 4.0 / kTex);
            uint8_t* p = pixel_at(specular, x, y);
            p[0] = static_cast<uint8_t>(std::clamp(r.shine * damp, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::lround((r.exponent - 0.125) / 128 * 255));
            p[2] = 0;
        }
}

}  // namespace

int plain_tile(Surface s) { return static_cast<int>(s); }

int transition_tile(Surface s, int mask) {
    if (s == kGrass || mask <= 0) return plain_tile(s);
    if (mask >= 15) return plain_tile(kGrass);
    return kSurfaceCount + (static_cast<int>(s) - 1) * kMasks + (mask - 1);
}

int tile_type_count() { return kSurfaceCount + (kSurfaceCount - 1) * kMasks; }

std::string tileinfo_text() {
    std::string s;
    for (int i = 0; i < kSurfaceCount; ++i) {
        s += strprintf("texture %s\n", texture_name(static_cast<Surface>(i)).c_str());
        s += kFeel[i];
        s += "addtile\n";
    }
    // Course surfaces fading into the grass; they ride like the course surface.
    for (int i = 1; i < kSurfaceCount; ++i)
        for (int m = 1; m <= kMasks; ++m) {
            s += strprintf("texture %s\n", transition_name(static_cast<Surface>(i), m).c_str());
            s += kFeel[i];
            s += "addtile\n";
        }
    return s;
}

std::vector<uint8_t> paint_tiles(const TerrainField& t) {
    int tiles = 1 << t.k;
    std::vector<uint8_t> map(static_cast<size_t>(tiles) * tiles, 0);
    for (int r = 0; r < tiles; ++r)
        for (int c = 0; c < tiles; ++c) {
            // The tile's corners are height samples (2c, 2r) .. (2c + 2, 2r + 2).
            Surface corner[4];
            const int bits[4] = {8, 4, 2, 1};
            int idx = 0;
            for (int dz = 0; dz <= 2; dz += 2)
                for (int dx = 0; dx <= 2; dx += 2)
                    corner[idx++] =
                        static_cast<Surface>(t.surface[static_cast<size_t>(2 * r + dz) * t.n + 2 * c + dx]);
            int count[kSurfaceCount] = {};
            for (Surface s : corner) ++count[s];
            Surface course = kGrass;
            for (int s = 1; s < kSurfaceCount; ++s)
                if (count[s] > (course == kGrass ? 0 : count[course])) course = static_cast<Surface>(s);
            int type;
            if (course == kGrass) {
                type = plain_tile(kGrass);
            } else {
                int mask = 0;
                for (int k = 0; k < 4; ++k)
                    if (corner[k] == kGrass) mask |= bits[k];
                type = transition_tile(course, mask);
            }
            map[static_cast<size_t>(r) * tiles + c] = static_cast<uint8_t>(type);
        }
    return map;
}

void make_tile_textures(Output& out) {
    std::vector<Image> plain;
    for (int i = 0; i < kSurfaceCount; ++i) {
        plain.push_back(surface_texture(static_cast<Surface>(i)));
        write_png(out, texture_name(static_cast<Surface>(i)).substr(1), plain.back());
    }
    for (int i = 1; i < kSurfaceCount; ++i)
        for (int m = 1; m <= kMasks; ++m)
            write_png(out, transition_name(static_cast<Surface>(i), m).substr(1),
                      transition_texture(plain[i], plain[kGrass], m, static_cast<Surface>(i)));
    // Detail normals and specular maps; the transitions share their
    // surface's through links.
    auto companion = [](const std::string& texture, const char* kind) {
        return texture.substr(1, texture.size() - 5) + kind + ".png";
    };
    for (int i = 0; i < kSurfaceCount; ++i) {
        const Surface s = static_cast<Surface>(i);
        Image normal, specular;
        surface_relief(s, normal, specular);
        write_png(out, companion(texture_name(s), "_tnorm"), normal);
        write_png(out, companion(texture_name(s), "_tspec"), specular);
        if (s == kGrass) continue;
        for (int m = 1; m <= kMasks; ++m)
            for (const char* kind : {"_tnorm", "_tspec"})
                write_text(out, companion(transition_name(s, m), kind),
                           "LINK @" + companion(texture_name(s), kind) + "\n");
    }
}
