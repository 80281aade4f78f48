/*
 * Tests the texture cache's file reading, lookup and freeing, using in-memory files and an
 * offscreen GL context that is skipped when none can be made. Textures and models are tagged with
 * the current load generation. Raising the generation forgets misses that were remembered. Freeing
 * then drops whatever was not loaded in generation 0. File readers and the generation are
 * process-wide settings, so each test sets them before loading and resets them at the end.
 */
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <map>

#include "cache_fixtures.h"
#include "render/model.h"
#include "render/texture.h"

namespace {

// Every byte of the image is 128, so only the size and channel count vary; the PNG bytes are
// returned as a string so MemoryFiles can hold them.
std::string png_text(int w, int h, int channels) {
    Image im{w, h, channels, 1, std::vector<uint8_t>(size_t(w) * h * channels, 128)};
    std::vector<uint8_t> png;
    EXPECT_TRUE(encode_png(im, png));
    return {png.begin(), png.end()};
}

// A texture that cannot be loaded is asked for again every frame (a tile
// without a specular map, a missing skin): the files are read once per
// restart, and a broken picture is reported once, not every frame.
TEST(TextureCache, MissesAreRememberedUntilTheNextRestart) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    LogCapture log;
    MemoryFiles files;
    files.put("@broken.png", "not a picture");
    std::map<std::string, int> reads;
    // Wraps the plain reader to count reads per name, which shows whether a repeated miss goes
    // back to the files or is answered from the cache.
    set_texture_file_reader([&](const std::string& name, std::vector<uint8_t>& bytes) {
        ++reads[name];
        return files.reader()(name, bytes);
    });
    // Misses are remembered only for the generation they happened in, so the three frames below
    // must share one generation.
    set_load_generation(5);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(load_texture("@gone.png"), 0u);
        EXPECT_EQ(load_texture("@broken.png"), 0u);
    }
    EXPECT_EQ(reads["@gone.png"], 1);
    EXPECT_EQ(reads["@broken.png"], 1);
    // A restart looks again, and finds a file that has come since.
    files.put("@gone.png", png_text(1, 1, 3));
    // The new generation forgets both misses: "@gone.png" now loads, and "@broken.png" is read a
    // second time but still fails.
    set_load_generation(6);
    EXPECT_NE(load_texture("@gone.png"), 0u);
    EXPECT_EQ(load_texture("@broken.png"), 0u);
    EXPECT_EQ(reads["@broken.png"], 2);
    free_all_textures();
    set_texture_file_reader(nullptr);
    set_load_generation(0);
}

TEST(TextureCache, UploadLookupAndFreeByGeneration) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    LogCapture log;
    MemoryFiles files;
    files.put("@colors/white.png", png_text(1, 1, 3));
    files.put("@bike.png", png_text(8, 4, 4));
    files.put("@sky-repeat.png", png_text(16, 16, 3));
    files.put("@sky-repeat.info", "[compress]");
    files.put("@sky_norm-repeat.ppm", "P6 1 1 255\nabc");
    files.put("@odd.png", png_text(3, 5, 3));
    files.put("@alias.png", "LINK bike.png");
    files.put("@dangling.png", "LINK nowhere.png");
    files.put("@flag.seq", "ANIM1 2 2 5 0\n0 1\nK7 1 1\nabcd\nK7 1 1\nefgh");
    files.put("@gate.km",
              "KM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n"
              "-1 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n");
    set_texture_file_reader(files.reader());
    set_model_file_reader(files.reader());
    set_model_name_list([&] { return files.names(); });

    set_texture_settings({true, 1});  // compress what the sidecar asks for
    // Loaded in generation 0, white survives the generation-2 free below, which is why the texture
    // count ends at 1 and the memory total returns to `start`.
    set_load_generation(0);
    unsigned white = load_texture("@colors/white.png");
    ASSERT_NE(white, 0u);
    size_t start = texture_memory_total();

    set_load_generation(1);
    unsigned bike = load_texture("@bike.png");
    ASSERT_NE(bike, 0u);
    EXPECT_TRUE(glIsTexture(bike));
    TextureInfo info;
    ASSERT_TRUE(find_texture(bike, info));
    EXPECT_EQ(info.levels, 4);  // 8x4, 4x2, 2x1, 1x1
    // 32 + 8 + 2 + 1 = 43 texels over the four levels, at 4 bytes each, gives 172 bytes.
    EXPECT_EQ(info.memory, size_t(4 * (32 + 8 + 2 + 1)));
    EXPECT_EQ(texture_memory_total(), start + info.memory);

    EXPECT_EQ(load_texture("@bike.png"), bike);
    EXPECT_EQ(load_texture("@BIKE.png"), bike);
    EXPECT_EQ(log.count("Warning: case mismatch on '@BIKE.png'"), 1);
    // "@alias.png" holds the text "LINK bike.png", so the first lookup resolves to the already
    // cached bike id instead of a new upload.
    EXPECT_EQ(load_texture("@alias.png"), bike);
    EXPECT_EQ(load_texture("@alias.png"), bike);  // now through the link table

    // The "!"-prefixed name loads with one level, and the warning names the file without the
    // prefix.
    unsigned nomip = load_texture("!@odd.png");
    ASSERT_NE(nomip, 0u);
    ASSERT_TRUE(find_texture(nomip, info));
    EXPECT_EQ(info.levels, 1);
    EXPECT_EQ(log.count("Warning: Non power of 2 texture '@odd.png'"), 1);

    unsigned sky = load_texture("@sky-repeat.png");
    ASSERT_NE(sky, 0u);
    glBindTexture(GL_TEXTURE_2D, sky);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);
    ASSERT_TRUE(find_texture(sky, info));
    EXPECT_TRUE(info.compressed);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    // The normal companion of "@sky-repeat.png" is found as "@sky_norm-repeat.ppm": "_norm" goes
    // before the "-repeat" part and the extension may differ. No specular file exists, so that
    // lookup gives 0.
    unsigned sky_normal = load_companion_texture("@sky-repeat.png", CompanionKind::normal);
    ASSERT_NE(sky_normal, 0u);
    ASSERT_TRUE(find_texture(sky_normal, info));
    EXPECT_EQ(info.name, "@sky_norm-repeat.ppm");
    EXPECT_EQ(load_companion_texture("@sky-repeat.png", CompanionKind::specular), 0u);

    // A broken link serves the placeholder from then on.
    EXPECT_EQ(load_texture("@dangling.png"), 0u);
    // After the failed link, the same name returns the id of "@colors/white.png".
    EXPECT_EQ(load_texture("@dangling.png"), white);

    unsigned flag = load_texture("@flag.seq");
    ASSERT_NE(flag, 0u);
    ASSERT_NE(find_texture_anim(flag), nullptr);
    EXPECT_TRUE(show_texture_frame(flag, 1));
    EXPECT_EQ(find_texture_anim(flag)->position, 1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The game clock moves the sequence on: 5 entries a second, looping.
    auto shown_texel = [&] {
        unsigned char px[4] = {};
        glBindTexture(GL_TEXTURE_2D, flag);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return std::string(reinterpret_cast<char*>(px), 4);
    };
    struct Moment {
        double seconds;
        int position;
    };
    // Position is floor(seconds × 5) mod 2: 0.25 gives 1.25, so 1; 0.39 gives 1.95, so 1; 0.41
    // gives 2.05, so 0; 60.61 gives 303.05, and 303 mod 2 is 1.
    for (Moment m : {Moment{0.0, 0}, Moment{0.25, 1}, Moment{0.39, 1}, Moment{0.41, 0},
                     Moment{60.61, 1}, Moment{-1.0, 1}}) {  // before 0: left as it was
        advance_texture_animations(m.seconds);
        EXPECT_EQ(find_texture_anim(flag)->position, m.position) << m.seconds;
        EXPECT_EQ(shown_texel(), m.position == 0 ? "abcd" : "efgh") << m.seconds;
    }

    Model* gate = load_model("@gate.km");
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(gate->lists.size(), 2u);  // the marker mesh is loaded, never listed or drawn
    EXPECT_EQ(gate->lists[1], 0u);
    EXPECT_TRUE(glIsList(gate->lists[0]));
    unsigned list = gate->lists[0];
    draw_model(*gate, 1.0f);
    // The single triangle of the listed mesh is counted once; the marker mesh adds nothing.
    EXPECT_EQ(model_polygons_drawn(), 1);

    set_load_generation(2);
    set_log_level(1);
    // Everything loaded in generation 1 goes: bike, the one-level texture, sky, its normal map and
    // the flag with its animation. That accounts for the four or more "deleting tid" lines, and
    // the gate's display list is freed too.
    free_textures();
    free_stale_models();
    set_log_level(0);
    EXPECT_EQ(texture_memory_total(), start);
    EXPECT_FALSE(glIsTexture(bike));
    EXPECT_FALSE(glIsList(list));
    EXPECT_TRUE(glIsTexture(white));
    EXPECT_EQ(cached_texture_count(), 1);
    EXPECT_EQ(cached_model_count(), 0);
    EXPECT_GE(log.count("deleting tid"), 4);
    EXPECT_EQ(log.count("deleting anim"), 1);

    // This also removes the generation-0 white texture, and the resets after it leave no readers
    // or settings for later tests.
    free_all_textures();
    set_texture_settings({});
    set_texture_file_reader(nullptr);
    set_model_file_reader(nullptr);
    set_model_name_list(nullptr);
    set_load_generation(0);
}

}  // namespace
