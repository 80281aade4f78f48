#include "render/draw_bike.h"

#include <gtest/gtest.h>

#include "cache_fixtures.h"
#include "formats/image.h"
#include "render/texture.h"

namespace {

// A chosen skin that cannot be loaded gives way to the model's own texture
// for its whole group, and the log says so once, not every frame.
TEST(RiderSkins, UnloadableSkinFallsBackToTheModelsTexture) {
    OffscreenGl gl;
    if (!gl.ok) GTEST_SKIP() << "no GL context: " << SDL_GetError();
    LogCapture log;
    MemoryFiles files;
    Image im{2, 2, 3, 1, std::vector<uint8_t>(12, 200)};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(im, png));
    files.put("@bike-red.png", std::string(png.begin(), png.end()));
    files.put("@bike-broken.png", "not a picture");
    set_texture_file_reader(files.reader());

    struct Case {
        const char* chosen;
        const char* model_default;
        const char* drawn;
    };
    const Case cases[] = {
        {"@bike-red.png", "@bike.png", "@bike-red.png"},  // loads: the rider's choice
        {"", "@bike.png", "@bike.png"},                    // none chosen
        {"@bike-gone.png", "@bike.png", "@bike.png"},      // no such file
        {"@bike-broken.png", "@wheels.png", "@wheels.png"},  // not a picture
        {"@bike-gone.png", nullptr, ""},                   // a model without a texture
    };
    for (int pass = 0; pass < 2; ++pass)  // the second pass is the next frame
        for (const Case& c : cases)
            EXPECT_EQ(rider_skin(c.chosen, c.model_default), c.drawn) << c.chosen;
    EXPECT_EQ(log.count("Can't load skin \"@bike-gone.png\", using \"@bike.png\"\n"), 1);
    EXPECT_EQ(log.count("Can't load skin \"@bike-broken.png\", using \"@wheels.png\"\n"), 1);
    EXPECT_EQ(log.count("Can't load skin \"@bike-red.png\""), 0);

    free_bike_drawing();
    free_all_textures();
    set_texture_file_reader({});
}

}  // namespace
