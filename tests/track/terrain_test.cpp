#include "track/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "formats/image.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::vector<uint8_t> shading_ppm(int n, uint8_t value) {
    Image img;
    img.width = img.height = n;
    img.channels = 3;
    img.pixels.assign(size_t(n) * n * 3, value);
    std::vector<uint8_t> out;
    encode_ppm(img, out);
    return out;
}

// Files for a terrain whose heights come inline after ":".
TerrainFiles inline_files(int k, float s, float lo, float hi, const std::vector<uint16_t>& codes) {
    TerrainFiles f;
    f.folder = "test";
    char head[128];
    std::snprintf(head, sizeof head, "%d %f %f %f\n:", k, s, lo, hi);
    f.terrain_hf = bytes(head);
    for (uint16_t c : codes) {
        f.terrain_hf.push_back(uint8_t(c & 0xff));
        f.terrain_hf.push_back(uint8_t(c >> 8));
    }
    int n = 2 * (1 << k) + 1;
    f.has_shadingx2 = true;
    f.shadingx2_ppm = shading_ppm(n, 80);
    f.has_tileinfo = true;
    f.tileinfo = bytes("texture @dirt.png\naddtile\n");
    f.has_tilemap = true;
    f.tilemap.assign(size_t(1 << k) * (1 << k), 0);
    return f;
}

Terrain random_terrain(int k, float spacing, unsigned seed) {
    Terrain t;
    make_flat_terrain(t, k, spacing, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-5.0f, 5.0f);
    for (float& h : t.heights) h = d(rng);
    return t;
}

TEST(TerrainQuery, ReproducesSamplesAndPlanesExactly) {
    // On a plane every triangle is the plane itself, whatever its diagonal.
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 2, 2.0f, 0.0f));
    auto plane = [](float x, float z) { return 0.5f * x - 0.25f * z + 3.0f; };
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[size_t(j) * t.samples + i] = plane(i * 2.0f, j * 2.0f);
    for (float x = 0.1f; x < t.extent; x += 0.37f)
        for (float z = 0.05f; z < t.extent; z += 0.41f) {
            ASSERT_NEAR(terrain_height_at(t, x, z), plane(x, z), 1e-4) << x << "," << z;
            Vec3 n = terrain_normal_at(t, x, z);
            // Unnormalised: edges are one spacing long, so the length is s^2.
            EXPECT_NEAR(n.x / n.y, -0.5f, 1e-5);
            EXPECT_NEAR(n.z / n.y, 0.25f, 1e-5);
            EXPECT_NEAR(n.y, 4.0f, 1e-4);
        }
}

TEST(TerrainQuery, TriangleRuleFollowsTheChequerboard) {
    // Raise only sample (1, 0). Cell (0, 0) (even) splits along (0,0)-(1,1),
    // so the raised corner lies off its diagonal; cell (1, 0) (odd) splits
    // along (2,0)-(1,1), again away from it. A wrong diagonal would put the
    // raised corner on the diagonal and lift the cell centres to 1.
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 1, 1.0f, 0.0f));
    t.heights[1] = 2.0f;
    struct Case {
        float x, z, h;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f},  // on the diagonal (0,0)-(1,1)
        {0.9f, 0.1f, 1.6f},  // triangle with its right angle at (1,0)
        {0.1f, 0.9f, 0.0f},  // triangle with its right angle at (0,1)
        {1.5f, 0.5f, 0.0f},  // on the diagonal (2,0)-(1,1)
        {1.1f, 0.1f, 1.6f},  // right angle at (1,0)
        {1.9f, 0.9f, 0.0f},  // right angle at (2,1)
        {1.0f, 0.0f, 2.0f},  // the sample itself
    };
    for (const Case& c : cases)
        EXPECT_NEAR(terrain_height_at(t, c.x, c.z), c.h, 1e-6) << c.x << "," << c.z;
    EXPECT_TRUE(terrain_cell_diagonal_rising(0, 0));
    EXPECT_FALSE(terrain_cell_diagonal_rising(1, 0));
    // The normal always points up, whichever triangle.
    for (float x : {0.2f, 0.8f, 1.2f, 1.8f})
        for (float z : {0.2f, 0.8f, 1.2f, 1.8f}) EXPECT_GT(terrain_normal_at(t, x, z).y, 0.0f);
    // The cell triangles the wheels use agree with the height query.
    Vec3 tri[2][3];
    terrain_cell_triangles(t, 0, 0, tri);
    EXPECT_FLOAT_EQ(tri[0][0].x, 1.0f);
    EXPECT_FLOAT_EQ(tri[0][0].y, 2.0f);
    EXPECT_FLOAT_EQ(tri[1][0].z, 1.0f);
    EXPECT_FLOAT_EQ(tri[1][0].x, 0.0f);
}

TEST(TerrainQuery, ContinuousAcrossDiagonalsAndCellEdges) {
    Terrain t = random_terrain(2, 1.5f, 7);
    float s = t.spacing;
    for (int r = 0; r < t.samples - 1; ++r)
        for (int c = 0; c < t.samples - 1; ++c) {
            bool rising = terrain_cell_diagonal_rising(c, r);
            for (float f : {0.1f, 0.5f, 0.9f}) {
                // A point on the diagonal: linear between its two ends.
                float x = (c + (rising ? f : 1 - f)) * s, z = (r + f) * s;
                float a = rising ? terrain_sample(t, c, r) : terrain_sample(t, c + 1, r);
                float b = rising ? terrain_sample(t, c + 1, r + 1) : terrain_sample(t, c, r + 1);
                EXPECT_NEAR(terrain_height_at(t, x, z), a + f * (b - a), 1e-4);
                // Either side of the diagonal agree as they approach it.
                float e = 1e-3f * s;
                EXPECT_NEAR(terrain_height_at(t, x + e, z), terrain_height_at(t, x - e, z), 0.05f);
                // Across the cell's right edge.
                EXPECT_NEAR(terrain_height_at(t, (c + 1) * s - e, (r + f) * s),
                            terrain_height_at(t, (c + 1) * s + e, (r + f) * s), 0.05f);
            }
        }
}

TEST(TerrainQuery, OutsideTheGridContinuesTheBorderFlat) {
    Terrain t = random_terrain(1, 2.0f, 3);
    float last = t.extent;
    struct Case {
        float x, z;
        float expect;
    };
    const Case cases[] = {
        {-10.0f, 0.0f, terrain_sample(t, 0, 0)},
        {-1e30f, 1e30f, terrain_sample(t, 0, t.samples - 1)},
        {last + 50.0f, last + 50.0f, terrain_sample(t, t.samples - 1, t.samples - 1)},
        {2.0f, -3.0f, terrain_sample(t, 1, 0)},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(terrain_height_at(t, c.x, c.z), c.expect) << c.x << "," << c.z;
    // Nonsense coordinates answer something finite and never read outside.
    float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isfinite(terrain_height_at(t, nan, nan)));
    EXPECT_TRUE(std::isfinite(terrain_normal_at(t, std::numeric_limits<float>::infinity(), 0).y));
    EXPECT_EQ(terrain_tile_at(t, -100.0f, 1e9f), t.tile_map[size_t(t.tiles - 1) * t.tiles]);
}

TEST(TerrainBuild, HeaderAndInlineCodes) {
    // k = 0: a 3 x 3 grid and one tile; code 0 is lo and 65535 hi exactly.
    std::vector<uint16_t> codes = {0, 65535, 32768, 0, 0, 0, 0, 0, 1};
    TerrainFiles f = inline_files(0, 4.0f, -3.3f, 17.7f, codes);
    Terrain t;
    std::string error;
    std::vector<std::string> warnings;
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings)) << error;
    EXPECT_EQ(t.samples, 3);
    EXPECT_EQ(t.tiles, 1);
    EXPECT_FLOAT_EQ(t.extent, 8.0f);
    EXPECT_FLOAT_EQ(t.tile_size, 8.0f);
    EXPECT_EQ(t.heights[0], -3.3f);
    EXPECT_EQ(t.heights[1], 17.7f);
    EXPECT_NEAR(t.heights[2], -3.3f + 32768 * 21.0f / 65535, 1e-5);
    EXPECT_EQ(t.lowest, -3.3f);
    EXPECT_EQ(t.highest, 17.7f);
    EXPECT_EQ(t.shading[0], 80);  // half-brightness file kept as it is
    EXPECT_EQ(t.shadows[4], 0);   // no shadow file: fully lit
    EXPECT_TRUE(warnings.empty());
}

TEST(TerrainBuild, RefusesBadHeaders) {
    struct Case {
        const char* what;
        std::string hf;
        const char* named = "";  // in the warning: the refused value
    };
    const Case cases[] = {
        {"k = 30", "30 1.0 0 10\n", "size exponent 30"},
        {"negative k", "-1 1.0 0 10\n"},
        {"negative spacing", "2 -1.0 0 10\n"},
        {"zero spacing", "2 0 0 10\n"},
        {"three numbers", "2 1.0 0\n"},
        {"not numbers", "hello\n"},
        {"empty", ""},
        {"infinite height", "2 1.0 0 inf\n", "height inf"},
        // Values that parse but would blow the ride up: a grid finer than any
        // index can hold, wider than float precision, heights out of reach
        // and a height range that overflows.
        {"spacing 1e-30", "2 1e-30 0 10\n", "spacing 1e-30"},
        {"spacing 1e30", "2 1e30 0 10\n", "spacing 1e+30"},
        {"ground too wide", "11 32 0 10\n", "spacing 32"},
        {"height 1e38", "2 1.0 0 1e38\n", "height 1e+38"},
        {"range overflows", "2 1.0 -3e38 3e38\n", "height -3e+38"},
        {"truncated code block", std::string("1 1.0 0 10\n:") + std::string(49, 'x')},
    };
    for (const Case& c : cases) {
        TerrainFiles f = inline_files(1, 1, 0, 1, std::vector<uint16_t>(25, 0));
        f.terrain_hf = bytes(c.hf);
        Terrain t;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_FALSE(build_terrain_from_files(f, t, error, warnings)) << c.what;
        EXPECT_EQ(error, "Error reading heights") << c.what;
        EXPECT_TRUE(t.heights.empty()) << c.what;
        if (*c.named) {
            ASSERT_EQ(warnings.size(), 1u) << c.what;
            EXPECT_NE(warnings[0].find("terrain.hf"), std::string::npos) << warnings[0];
            EXPECT_NE(warnings[0].find(c.named), std::string::npos) << warnings[0];
        }
    }
    // The limits themselves still load.
    EXPECT_TRUE(terrain_header_problem(11, 16.0f, -65536.0f, 65536.0f).empty());
    EXPECT_TRUE(terrain_header_problem(0, 1.0f / 64, 0, 0).empty());
}

TEST(TerrainBuild, HeightsFromPngRepeatCropOrFlat) {
    auto png = [](int w, int h) {
        GreyImage16 img;
        img.width = w;
        img.height = h;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) img.samples.push_back(uint16_t(j * 1000 + i));
        std::vector<uint8_t> out;
        encode_png_grey16(img, out);
        return out;
    };
    TerrainFiles f = inline_files(1, 1.0f, 0.0f, 65535.0f, {});
    f.terrain_hf = bytes("1 1.0 0 65535\n");
    Terrain t;
    std::string error;
    std::vector<std::string> warnings;

    // 2 x 3 image on a 5 x 5 grid: the last column and row repeat.
    f.has_terrain_png = true;
    f.terrain_png = png(2, 3);
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings)) << error;
    EXPECT_FLOAT_EQ(terrain_sample(t, 4, 0), 1.0f);
    EXPECT_FLOAT_EQ(terrain_sample(t, 0, 4), 2000.0f);
    EXPECT_FLOAT_EQ(terrain_sample(t, 4, 4), 2001.0f);

    // 7 x 6 image: cropped to the top left.
    f.terrain_png = png(7, 6);
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings)) << error;
    EXPECT_FLOAT_EQ(terrain_sample(t, 4, 4), 4004.0f);

    // 1 x 1: one height everywhere.
    f.terrain_png = png(1, 1);
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings)) << error;
    EXPECT_FLOAT_EQ(terrain_sample(t, 3, 2), 0.0f);

    // Unreadable, missing, or claiming 8000 x 8000 pixels: flat at lo, with a
    // warning, and the giant is never decoded.
    std::vector<uint8_t> giant = png(1, 1);
    giant[16] = 0, giant[17] = 0, giant[18] = 0x1f, giant[19] = 0x40;  // width 8000
    giant[20] = 0, giant[21] = 0, giant[22] = 0x1f, giant[23] = 0x40;  // height 8000
    f.terrain_hf = bytes("1 1.0 5 6\n");
    for (auto content : {bytes("not a png"), giant}) {
        f.terrain_png = content;
        warnings.clear();
        ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings));
        EXPECT_FLOAT_EQ(terrain_sample(t, 2, 2), 5.0f);
        ASSERT_FALSE(warnings.empty());
    }
    EXPECT_NE(warnings.back().find("too large"), std::string::npos) << warnings.back();
    f.has_terrain_png = false;
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings));
    EXPECT_FLOAT_EQ(t.highest, 5.0f);
}

TEST(TerrainBuild, ShadingShadowsAndTileMap) {
    std::vector<uint16_t> codes(25, 0);
    Terrain t;
    std::string error;
    std::vector<std::string> warnings;

    // Full-brightness shading is halved; shadows are inverted.
    TerrainFiles f = inline_files(1, 1, 0, 1, codes);
    f.has_shadingx2 = false;
    f.has_shading = true;
    f.shading_ppm = shading_ppm(5, 201);
    Image sh;
    sh.width = sh.height = 5;
    sh.channels = 1;
    sh.pixels.assign(25, 55);
    f.has_shadows = true;
    encode_pgm(sh, f.shadows_pgm);
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings)) << error;
    EXPECT_EQ(t.shading[7], 100);
    EXPECT_EQ(t.shadows[3], 200);

    struct Case {
        const char* what;
        void (*spoil)(TerrainFiles&);
        const char* error;
    };
    const Case cases[] = {
        {"no shading", [](TerrainFiles& g) { g.has_shading = false; },
         "Can't open 'test/shading.ppm'"},
        {"shading not N x N", [](TerrainFiles& g) { g.shading_ppm = shading_ppm(4, 1); },
         "Bad shading dimensions (4x4)"},
        {"shading garbage", [](TerrainFiles& g) { g.shading_ppm = bytes("P6\n5 5\n255\nxx"); },
         "Error reading shading"},
        {"shadows garbage", [](TerrainFiles& g) { g.shadows_pgm = bytes("P5 9"); },
         "Error reading shadows"},
        {"shadows not N x N",
         [](TerrainFiles& g) {
             Image s;
             s.width = 3, s.height = 5, s.channels = 1;
             s.pixels.assign(15, 0);
             encode_pgm(s, g.shadows_pgm);
         },
         "Error reading shadows"},
        {"no tile table", [](TerrainFiles& g) { g.has_tileinfo = false; },
         "Can't open 'test/texturelist'"},
        {"tileinfo without a type", [](TerrainFiles& g) { g.tileinfo = bytes("texture @x.png\n"); },
         "Error reading tileinfo"},
    };
    for (const Case& c : cases) {
        TerrainFiles g = f;
        c.spoil(g);
        EXPECT_FALSE(build_terrain_from_files(g, t, error, warnings)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_TRUE(t.heights.empty()) << c.what;
    }

    // A short tile map: the rest is type 0, with a warning; bytes beyond the
    // table are lowered to the last type.
    f.tileinfo = bytes("addtile\naddtile\naddtile\n");
    f.tilemap = {200, 1, 2};
    warnings.clear();
    ASSERT_TRUE(build_terrain_from_files(f, t, error, warnings));
    EXPECT_EQ(t.tile_map, (std::vector<uint8_t>{2, 1, 2, 0}));
    EXPECT_FALSE(warnings.empty());
    EXPECT_EQ(terrain_tile_at(t, 2.5f, 0.0f), 1);
    EXPECT_EQ(terrain_tile_at(t, 0.5f, 3.9f), 2);
}

TEST(TerrainBrush, SmoothSquareUnderTheBrush) {
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 3, 2.0f, 10.0f));
    // A radius below the spacing still touches a 2 x 2 square of samples.
    terrain_brush(t, 5.0f, 7.0f, 1.5f, 1.0f);
    int changed = 0;
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            if (terrain_sample(t, i, j) != 10.0f) {
                ++changed;
                EXPECT_TRUE((i == 2 || i == 3) && (j == 3 || j == 4)) << i << "," << j;
            }
    EXPECT_EQ(changed, 4);  // all four lie 0.71 cells from the centre, inside 0.75
    EXPECT_EQ(t.modified, 1);
    EXPECT_EQ(t.edit_counter, 1);
    EXPECT_GT(t.highest, 10.0f);

    // A wide brush: the centre rises by the full amount, samples at R or
    // more are untouched, weights fall off smoothly in between.
    Terrain u;
    make_flat_terrain(u, 3, 1.0f, 0.0f);
    const float R = 3.0f;
    terrain_brush(u, 8.0f, 8.0f, R, -2.0f);
    EXPECT_FLOAT_EQ(terrain_sample(u, 8, 8), -2.0f);
    EXPECT_FLOAT_EQ(u.lowest, -2.0f);
    for (int j = 0; j < u.samples; ++j)
        for (int i = 0; i < u.samples; ++i) {
            float d = std::hypot(float(i) - 8.0f, float(j) - 8.0f);
            float tt = d / R;
            float want = tt <= 1 ? -2.0f * (2 * tt * tt * tt - 3 * tt * tt + 1) : 0.0f;
            EXPECT_NEAR(terrain_sample(u, i, j), want, 1e-5) << i << "," << j;
        }
    EXPECT_LE(u.dirty_x0, 6);
    EXPECT_GE(u.dirty_x1, 10);

    // The edit lock keeps the ground as it is; amount 0 is no call at all.
    Terrain v;
    make_flat_terrain(v, 2, 1.0f, 0.0f);
    v.edit_lock = 1;
    terrain_brush(v, 4, 4, 2, 1);
    terrain_brush(v, 4, 4, 2, 0);
    EXPECT_EQ(v.modified, 0);
    EXPECT_EQ(v.edit_counter, 1);
    for (float h : v.heights) EXPECT_EQ(h, 0.0f);

    // Far outside, enormous or nonsense brushes stay inside the arrays.
    v.edit_lock = 0;
    terrain_brush(v, -1e30f, 1e30f, 5, 1);
    terrain_brush(v, 4, 4, 1e30f, 1);
    terrain_brush(v, std::nanf(""), 4, 2, 1);
    for (float h : v.heights) EXPECT_TRUE(std::isfinite(h));
}

TEST(TerrainSave, ReloadsWithinOneCodeStep) {
    Terrain t = random_terrain(2, 3.0f, 11);
    t.shading[0] = 200;
    t.shading[1] = 17;
    t.tile_map[5] = 0;
    Decal d;
    d.x = 3, d.z = 4, d.heading = 0.5f, d.size_a = 2, d.size_b = 3, d.texture = "@mark.png";
    t.decals.push_back(d);
    std::vector<TrackFile> files = encode_terrain_files(t);
    std::vector<std::string> names;
    for (const TrackFile& f : files) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"terrain.hf", "terrain.png", "shading.ppm",
                                               "shadingx2.ppm", "tilemap", "decals"}));

    auto reload = [&](bool use_x2) {
        TerrainFiles f;
        f.terrain_hf = files[0].bytes;
        f.has_terrain_png = true;
        f.terrain_png = files[1].bytes;
        f.has_shadingx2 = use_x2;
        f.shadingx2_ppm = files[3].bytes;
        f.has_shading = !use_x2;
        f.shading_ppm = files[2].bytes;
        f.has_tileinfo = true;
        f.tileinfo = bytes("addtile\n");
        f.has_tilemap = true;
        f.tilemap = files[4].bytes;
        f.has_decals = files.size() > 5;
        if (f.has_decals) f.decals = files[5].bytes;
        Terrain back;
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_TRUE(build_terrain_from_files(f, back, error, warnings)) << error;
        return back;
    };
    for (bool x2 : {true, false}) {
        Terrain back = reload(x2);
        float step = (t.highest - t.lowest) / 65535.0f;
        ASSERT_EQ(back.heights.size(), t.heights.size());
        for (size_t i = 0; i < t.heights.size(); ++i)
            ASSERT_NEAR(back.heights[i], t.heights[i], step) << i;
        // The full-brightness file doubles and clamps (200 -> 255 -> 127).
        EXPECT_EQ(back.shading[0], x2 ? 200 : 127);
        EXPECT_EQ(back.shading[1], x2 ? 17 : 17);
        ASSERT_EQ(back.decals.size(), 1u);
        EXPECT_EQ(back.decals[0].texture, "@mark.png");
        EXPECT_FLOAT_EQ(back.decals[0].size_b, 3.0f);
    }

    // All heights equal: every code is 0 and the height comes back exactly.
    Terrain flat;
    make_flat_terrain(flat, 1, 1.0f, 4.5f);
    files = encode_terrain_files(flat);
    EXPECT_EQ(std::string(files[0].bytes.begin(), files[0].bytes.end()),
              "1 1.000000 4.500000 4.500000\n");
    EXPECT_EQ(files.size(), 5u);  // no decals file without decals
    Terrain back = reload(true);
    for (float h : back.heights) EXPECT_FLOAT_EQ(h, 4.5f);
}

TEST(Decals, StopAtTheFirstBadRecord) {
    auto d = read_decals(
        "[1 2] 0.5 3 4 @a.png\n[ 5 6 ] 0 1 1 @b.png\n[7 x] 0 1 1 @c.png\n[9 9] 0 1 1 @d.png\n");
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].texture, "@b.png");
    EXPECT_FLOAT_EQ(d[0].sin_heading, std::sin(0.5f));
    EXPECT_EQ(write_decals({d[0]}), "[1.000000 2.000000] 0.500000 3.000000 4.000000 @a.png\n");
}

}  // namespace
