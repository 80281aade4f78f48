#include "game/app_seams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../render/cache_fixtures.h"
#include "../render/draw_fixture.h"
#include "data/settings.h"
#include "game/app_race.h"
#include "render/texture.h"
#include "formats/image.h"
#include "game/app.h"
#include "render/render.h"

namespace {

// What the game writes to standard output while `draw` runs.
template <typename F>
std::string capture_stdout(F draw) {
    // A name of its own: test runs side by side (other build trees) share /tmp.
    std::string path = ::testing::TempDir() + "seams_test_stdout_XXXXXX";
    int made = mkstemp(path.data());
    if (made >= 0) close(made);
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(fd, 1);
    close(fd);
    draw();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::vector<uint8_t> bytes;
    data_read_all(path.c_str(), bytes);
    std::remove(path.c_str());
    return std::string(bytes.begin(), bytes.end());
}

class FrameReadBack : public GlTest {
   protected:
    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(render_init());
        clear_messages();
        set_message_lines(5);
    }
    void TearDown() override {
        clear_messages();
        render_shutdown();
        GlTest::TearDown();
    }
};

// A recorded video frame and a screenshot show the picture under the
// messages: the same bytes as a frame drawn with no message at all, while
// the screen itself shows the message. Over the title picture (no track) and
// over a plain ground seen from a trackside camera.
TEST_F(FrameReadBack, VideoFramesAndScreenshotsLeaveTheMessagesOut) {
    Terrain ground;
    ASSERT_TRUE(make_flat_terrain(ground, 5, 2.0f, 0.0f));
    RenderScene scene;
    scene.terrain = &ground;
    scene.camera_target = {32, 0, 32};
    TracksideCamera camera;
    camera.position = {32, 20, 90};
    camera.fov = 90;
    scene.cameras.push_back(camera);
    unsigned screenshot = 0;
    const RenderScene* scenes[] = {nullptr, &scene};
    for (const RenderScene* shown : scenes) {
        SCOPED_TRACE(shown ? "ground" : "title");
        render_set_scene(shown);
        clear_messages();
        AppState app;
        app.options.record_video = true;
        app.view_mode = kTracksideView;
        const std::string clean = capture_stdout([&] { seam_draw_frame(app, kWidth, kHeight); });
        const std::string header =
            "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
        ASSERT_EQ(clean.size(), header.size() + size_t(kWidth) * kHeight * 3);
        ASSERT_EQ(clean.compare(0, header.size(), header), 0);
        const std::vector<unsigned char> clean_screen = read_pixels();

        show_message("A message over the race");
        app.screenshot_requested = true;
        const std::string with_message =
            capture_stdout([&] { seam_draw_frame(app, kWidth, kHeight); });
        EXPECT_FALSE(app.screenshot_requested);
        EXPECT_NE(read_pixels(), clean_screen);  // the screen does show the messages
        EXPECT_TRUE(with_message == clean);

        // The screenshot: top row first, so its last row is the frame's first.
        char name[64];
        std::snprintf(name, sizeof name, "@screenshot%03u.png", ++screenshot);
        std::vector<uint8_t> png;
        ASSERT_TRUE(data_read_all(name, png)) << name;
        Image shot;
        std::string error;
        ASSERT_TRUE(decode_png(png, shot, error)) << error;
        ASSERT_EQ(shot.width, kWidth);
        ASSERT_EQ(shot.height, kHeight);
        const size_t row = size_t(kWidth) * 3;
        int rows_differing = 0;
        for (int y = 0; y < kHeight; ++y)
            rows_differing += std::memcmp(&shot.pixels[size_t(kHeight - 1 - y) * row],
                                          &clean[header.size() + size_t(y) * row], row) != 0;
        EXPECT_EQ(rows_differing, 0);

        // Paused, no video frame is written.
        app.paused = true;
        EXPECT_EQ(capture_stdout([&] { seam_draw_frame(app, kWidth, kHeight); }), "");
    }
    render_set_scene(nullptr);
}

}  // namespace

namespace {

class RendererSettings : public GlTest {
   protected:
    void TearDown() override {
        render_shutdown();
        set_texture_file_reader(nullptr);
        set_texture_settings({});
        race_state().graphics = RaceGraphics{};
        track_load_hooks() = TrackLoadHooks{};
        GlTest::TearDown();
    }
};

// The graphics settings reach the renderer: texture compression, the ground's
// mipmaps and the level-of-detail scale and bias.
TEST_F(RendererSettings, StartUpHandsTheGraphicsSettingsToTheRenderer) {
    MemoryFiles files;
    Image tile{4, 4, 3, 1, std::vector<uint8_t>(48, 90)};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(tile, png));
    files.put("@tile.png", std::string(png.begin(), png.end()));
    set_texture_file_reader(files.reader());
    for (const char* mipmaps : {"Yes", "No"}) {
        SCOPED_TRACE(mipmaps);
        Settings& s = settings();
        s.texture_compress.index = 2;
        s.ground_mipmaps.index = std::string(mipmaps) == "Yes" ? 1 : 0;
        ASSERT_STREQ(s.ground_mipmaps.text(), mipmaps);
        AppState app;
        app.options.lod_scale = 0.5f;
        app.options.lod_bias = 3;
        ASSERT_TRUE(seam_init_renderer(app));
        EXPECT_EQ(texture_settings().compression, 2);
        EXPECT_FLOAT_EQ(render_settings().lod_scale, 0.5f);
        EXPECT_FLOAT_EQ(render_settings().lod_bias, 3.0f);

        Terrain ground;
        ASSERT_TRUE(make_flat_terrain(ground, 3, 2.0f, 0.0f));
        ground.tile_table.types.assign(1, default_tile_type());
        ground.tile_table.types[0].texture = "@tile.png";
        render_track_loaded(ground);
        TextureInfo info;
        ASSERT_TRUE(find_texture(ground.tile_table.types[0].texture_handle, info));
        EXPECT_EQ(info.levels, std::string(mipmaps) == "Yes" ? 3 : 1);  // 4x4, 2x2, 1x1
        render_track_freed();
        render_shutdown();
    }
}

}  // namespace
