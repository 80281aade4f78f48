/*
 * Covers the texture layer above the codecs. It tests building mip chains with an alpha-aware
 * average, cutting a custom chain out of a strip below the base image, and reading flags and
 * companion names from texture names. It also decodes .seq animations and checks
 * load_texture_image with sidecars, LINK redirects and warnings. Files holds an in-memory folder
 * and hands the loader a read callback bound to it, so the Files object must outlive any options
 * it returns.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "formats/image_texture.h"

namespace {

// Copies the string into a byte vector, the form that both the .seq decoder and the in-memory
// folder take.
std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// Repeats one pixel's bytes w * h times, so pixel must hold exactly channels bytes.
Image solid(int w, int h, int channels, std::vector<uint8_t> pixel) {
    Image im{w, h, channels, 1, {}};
    for (int i = 0; i < w * h; ++i) im.pixels.insert(im.pixels.end(), pixel.begin(), pixel.end());
    return im;
}

// EXPECT_TRUE records a failed encode but lets the test go on with whatever bytes came out.
std::vector<uint8_t> png_of(const Image& im) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(encode_png(im, out));
    return out;
}

// An in-memory data folder for the loader.
struct Files {
    std::map<std::string, std::vector<uint8_t>> files;
    TextureLoadOptions options() {
        TextureLoadOptions o;
        // The lambda captures this, so it reads the map as it stands at call time: files added
        // after options() are still found. Names not in the map return false.
        o.read = [this](const std::string& name, std::vector<uint8_t>& bytes) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        };
        return o;
    }
};

// For the all-opaque case: red is (10+11+10+10)/4 = 41/4 = 10 and blue is (30+30+30+33)/4 = 123/4
// = 30. With one pixel at alpha 255, the zero-alpha pixels add nothing to the colour. Alpha is
// 255/4 = 63.75, cut to 63.
TEST(MipChain, AlphaWeightedRule) {
    struct Case {
        std::vector<uint8_t> a, b, c, d;  // RGBA of the 2 x 2 source
        std::vector<uint8_t> expect;
        bool max_alpha;
    } cases[] = {
        // all opaque: plain mean, rounded down
        {{10, 20, 30, 255},
         {11, 20, 30, 255},
         {10, 21, 30, 255},
         {10, 20, 33, 255},
         {10, 20, 30, 255},
         false},
        // one visible pixel: its colour wins, alpha is the mean
        {{200, 100, 50, 255},
         {0, 0, 0, 0},
         {9, 9, 9, 0},
         {90, 90, 90, 0},
         {200, 100, 50, 63},
         false},
        // all transparent: plain mean
        {{40, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {10, 0, 0, 0}, false},
        // the maximum-alpha marker keeps the strongest alpha
        {{200, 100, 50, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {200, 100, 50, 255}, true},
    };
    for (const Case& c : cases) {
        // Four RGBA pixels in row order make the 16-byte level 0. Level 1's single pixel follows
        // at offset 16, giving 20 bytes in all.
        Image im{2, 2, 4, 1, {}};
        for (const auto* p : {&c.a, &c.b, &c.c, &c.d})
            im.pixels.insert(im.pixels.end(), p->begin(), p->end());
        build_mip_chain(im, c.max_alpha);
        ASSERT_EQ(im.levels, 2);
        ASSERT_EQ(im.pixels.size(), 20u);
        EXPECT_EQ(std::vector<uint8_t>(im.pixels.begin() + 16, im.pixels.end()), c.expect);
    }
}

TEST(MipChain, ShapesAndLevelCounts) {
    Image im = solid(8, 2, 3, {1, 2, 3});
    im.pixels[0] = 9;  // (9+1+1+1)/4 = 3 in the first pixel of level 1
    build_mip_chain(im, false);
    EXPECT_EQ(im.levels, 4);  // 8x2, 4x1, 2x1, 1x1
    EXPECT_EQ(im.pixels.size(), size_t((16 + 4 + 2 + 1) * 3));
    EXPECT_EQ(im.pixels[mip_level_offset(im, 1)], 3);
    EXPECT_EQ(im.pixels[mip_level_offset(im, 2)], 2);  // pairs from the 1-high level: (3+1)/2
    EXPECT_EQ(mip_level_count(1, 1), 1);
    // The count follows the longer side. 256 halves eight times to reach 1, giving nine levels,
    // while the 4-pixel side reaches 1 after two halvings.
    EXPECT_EQ(mip_level_count(256, 4), 9);
}

TEST(MipChain, CustomLayout) {
    std::string warning;
    Image bad = solid(4, 190, 3, {0, 0, 0});
    // A 190-high strip is refused with a warning, and the image is left as it was.
    EXPECT_FALSE(extract_custom_mips(bad, "@bad.png", warning));
    EXPECT_EQ(warning, "Warning: Invalid height for custom MIP map in '@bad.png'");
    EXPECT_EQ(bad.height, 190);

    // 4 x 4 base over a 4 x 2 strip: level 1 (2 x 2) at (0,4), level 2 (1 x 1)
    // would run past the bottom, so it starts a column at x = 2.
    Image im = solid(4, 6, 1, {0});
    im.channels = 1;
    // Fills columns 0-1 of rows 4-5, the level-1 block, with 100. Row 4, column 2 gets level 2's
    // value of 200.
    for (int x = 0; x < 2; ++x)
        for (int y = 4; y < 6; ++y) im.pixels[y * 4 + x] = 100;
    im.pixels[4 * 4 + 2] = 200;
    ASSERT_TRUE(extract_custom_mips(im, "@good.png", warning)) << warning;
    // Only the 4 x 4 base height remains, and the levels are stored end to end as 16, 4 and 1
    // bytes.
    EXPECT_EQ(im.height, 4);
    EXPECT_EQ(im.levels, 3);
    ASSERT_EQ(im.pixels.size(), 16u + 4 + 1);
    EXPECT_EQ(std::vector<uint8_t>(im.pixels.begin() + 16, im.pixels.end()),
              (std::vector<uint8_t>{100, 100, 100, 100, 200}));
}

TEST(TextureNames, ConventionsAndCompanions) {
    // A leading "!" is dropped from the name and turns mipmapping off. "-repeat" wraps both axes,
    // "-hrepeat" only s, and "-vrepeat" only t.
    TextureName n = parse_texture_name("!@tiles/grass-repeat.png");
    EXPECT_EQ(n.name, "@tiles/grass-repeat.png");
    EXPECT_FALSE(n.mipmap);
    EXPECT_TRUE(n.wrap_s && n.wrap_t);
    n = parse_texture_name("@fence-hrepeat.png");
    EXPECT_TRUE(n.mipmap && n.wrap_s && !n.wrap_t);
    n = parse_texture_name("@pole-vrepeat.png");
    EXPECT_TRUE(!n.wrap_s && n.wrap_t);
    n = parse_texture_name("@repeat.png");  // no hyphen: clamped
    EXPECT_TRUE(!n.wrap_s && !n.wrap_t);

    // The extension is swapped for .info, or .info is appended when the last path part has no
    // extension, so the dot in "a.b" is left alone.
    EXPECT_EQ(sidecar_name("@a.b/sky.png"), "@a.b/sky.info");
    EXPECT_EQ(sidecar_name("@a.b/sky"), "@a.b/sky.info");
    // Normal-map companions try _norm with .seq, .png and .ppm in that order. Passing true puts
    // "-repeat" before the extension.
    EXPECT_EQ(companion_names("@bike", CompanionKind::normal, false),
              (std::vector<std::string>{"@bike_norm.seq", "@bike_norm.png", "@bike_norm.ppm"}));
    EXPECT_EQ(companion_names("@mud", CompanionKind::specular, true)[1], "@mud_spec-repeat.png");
    EXPECT_EQ(terrain_companion_names("@dirt", CompanionKind::normal),
              (std::vector<std::string>{"@dirt_tnorm.png", "@dirt_tnorm.ppm"}));
    // In these cases mode 0 refuses even with the tag, mode 1 follows a "[compress]" tag anywhere
    // in the sidecar text, and mode 2 compresses without it.
    EXPECT_FALSE(texture_wants_compression(0, "[compress]"));
    EXPECT_TRUE(texture_wants_compression(1, "x [compress] y"));
    EXPECT_FALSE(texture_wants_compression(1, ""));
    EXPECT_TRUE(texture_wants_compression(2, ""));
}

TEST(AnimSequence, InlineAndPngFrames) {
    Files files;
    files.files["@flag2.png"] = png_of(solid(1, 1, 4, {5, 6, 7, 8}));
    // The header gives 3 frames, 2 images and the timing values 10 and 20. The next line lists the
    // image each frame shows. The images follow: an inline 1 x 1 K7, then a PNG named on its own
    // line and fetched through read.
    std::string seq = "ANIM1 3 2 10 20\n1 0 1\nK7 1 1\n";
    seq += std::string("\x01\x02\x03\x04", 4) + "\nPNG\n@flag2.png\n";
    AnimSequence anim;
    std::string error;
    ASSERT_TRUE(decode_anim(bytes_of(seq), files.options().read, anim, error)) << error;
    EXPECT_EQ(anim.frames, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(anim.timing[0], 10);
    ASSERT_EQ(anim.images.size(), 2u);
    EXPECT_EQ(anim.images[0].pixels, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(anim.images[1].pixels, (std::vector<uint8_t>{5, 6, 7, 8}));

    files.files["@big.png"] = png_of(solid(2, 1, 4, {0, 0, 0, 0}));
    files.files["@rgb.png"] = png_of(solid(1, 1, 3, {0, 0, 0}));
    struct Case {
        std::string text;
        const char* message;
    } bad[] = {
        {"ANIM1 1 2 0 0\n0\nK7 1 1\n" + std::string(4, 'a') + "\nPNG\n@big.png\n",
         "Width/height mismatch reading .seq"},
        {"ANIM1 1 2 0 0\n0\nK7 1 1\n" + std::string(4, 'a') + "\nPNG\n@rgb.png\n",
         "Depth mismatch reading .seq"},
        {"ANIM1 1 2 0 0\n0\nK7 1 1\n" + std::string(4, 'a') + "\n", "EOF while reading .seq"},
        {"ANIM1 1 1 0 0\n0\nK7 2 2\nabc", "Error reading .seq frame 0"},
        {"ANIM1 1 1 0 0\n0\nJPG foo\n", "Error reading .seq frame 0"},
        {"ANIM1 1 1 0 0\n0\nPNG\n@missing.png\n", "Can't read @missing.png"},
        {"ANIM1 1 1 0 0\n5\nK7 1 1\nabcd", "Bad image index 5"},
        {"ANIM1 0 1 0 0\n", "Bad frame or image count"},
        {"ANIM1 2000000000 1 0 0\n", "Bad frame or image count"},
    };
    for (const Case& c : bad) {
        EXPECT_FALSE(decode_anim(bytes_of(c.text), files.options().read, anim, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(TextureLoader, DispatchSidecarLinksAndWarnings) {
    Files files;
    files.files["@sky.png"] = png_of(solid(4, 6, 4, {1, 2, 3, 255}));
    // The sidecar asks for a custom chain, so @sky.png's 4 x 6 strip splits as in
    // MipChain.CustomLayout into a 4 x 4 base and three levels.
    files.files["@sky.info"] = bytes_of("[mip_custom]\n[compress]\n");
    files.files["@odd.png"] = png_of(solid(3, 190, 3, {9, 9, 9}));
    files.files["@odd.info"] = bytes_of("[mip_custom]");
    files.files["@k6.tex"] = bytes_of("K6 2 2\n" + std::string(12, '\0'));
    files.files["@p3.ppm"] = bytes_of("P3 1 1 255 1 2 3");
    files.files["@alias.png"] = bytes_of("LINK  @sky.png \n");
    files.files["@loop1.png"] = bytes_of("LINK loop2.png");
    files.files["@loop2.png"] = bytes_of("LINK @loop1.png");
    files.files["@anim.seq"] = bytes_of("ANIM1 2 1 0 0 0 0 K7 1 1\nabcd");

    TextureImage t;
    std::string error;
    ASSERT_TRUE(load_texture_image("@sky.png", files.options(), t, error)) << error;
    EXPECT_TRUE(t.has_sidecar);
    EXPECT_EQ(t.image.height, 4);  // the custom chain's base
    EXPECT_EQ(t.image.levels, 3);
    EXPECT_TRUE(t.warnings.empty());

    // The "!" prefix turns mipmaps off, so there is one level. The failed custom layout and the 3
    // x 190 size each add a warning, in that order, and both name the file without the "!".
    ASSERT_TRUE(load_texture_image("!@odd.png", files.options(), t, error)) << error;
    EXPECT_EQ(t.image.levels, 1);
    EXPECT_EQ(t.warnings,
              (std::vector<std::string>{"Warning: Invalid height for custom MIP map in '@odd.png'",
                                        "Warning: Non power of 2 texture '@odd.png'"}));

    // A K6 file under a .tex name loads as three channels with a generated two-level chain.
    ASSERT_TRUE(load_texture_image("@k6.tex", files.options(), t, error)) << error;
    EXPECT_EQ(t.image.channels, 3);
    EXPECT_EQ(t.image.levels, 2);
    ASSERT_TRUE(load_texture_image("@p3.ppm", files.options(), t, error)) << error;
    EXPECT_EQ(t.image.pixels, (std::vector<uint8_t>{1, 2, 3}));

    // LINK text with surrounding spaces still resolves. source names the file the pixels came
    // from, and each links entry ends at its target.
    ASSERT_TRUE(load_texture_image("@alias.png", files.options(), t, error)) << error;
    EXPECT_EQ(t.source, "@sky.png");
    ASSERT_EQ(t.links.size(), 1u);
    EXPECT_EQ(t.links[0].second, "@sky.png");

    // @loop1.png and @loop2.png lead back to each other, so the load fails as a loop rather than
    // by depth.
    EXPECT_FALSE(load_texture_image("@loop1.png", files.options(), t, error));
    EXPECT_NE(error.find("Link loop"), std::string::npos) << error;
    // A chain too deep is not a loop and says so; one link less still loads.
    for (int i = 0; i < 9; ++i)
        files.files["@chain" + std::to_string(i) + ".png"] =
            bytes_of("LINK @chain" + std::to_string(i + 1) + ".png");
    files.files["@chain9.png"] = files.files["@sky.png"];
    // Starting from @chain0 needs a ninth link, the one out of @chain8.png, so the load fails
    // there. Starting from @chain2, seven links reach @chain9.png, which holds real PNG bytes.
    EXPECT_FALSE(load_texture_image("@chain0.png", files.options(), t, error));
    EXPECT_EQ(error, "Links deeper than 8 at '@chain8.png'");
    ASSERT_TRUE(load_texture_image("@chain2.png", files.options(), t, error)) << error;
    EXPECT_EQ(t.links.size(), 7u);

    // Header fields can share one line: 2 frames, 1 image, timing 0 0, frame list 0 0, then a 1 x
    // 1 K7 whose four bytes give the four channels.
    ASSERT_TRUE(load_texture_image("@anim.seq", files.options(), t, error)) << error;
    EXPECT_TRUE(t.animated);
    EXPECT_EQ(t.image.channels, 4);

    EXPECT_FALSE(load_texture_image("@nothing.png", files.options(), t, error));
    EXPECT_EQ(error, "Can't open texture \"@nothing.png\"");
}

}  // namespace
