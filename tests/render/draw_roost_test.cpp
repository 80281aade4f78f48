/*
 * Checks how roost particles and dug ground are drawn: particle quads built round the camera, the
 * factor that relights ground for a new slope, and full frames through the renderer. The GL tests
 * call render_init first and render_shutdown last, and free_terrain_drawing follows any
 * upload_terrain. refresh_terrain re-shades only ground dug since the last refresh and returns a
 * count that falls to 0 once nothing is left. A particle is drawn only while live, so moving it
 * into the ground removes it from the next frame.
 */
#include "render/draw_roost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "draw_fixture.h"
#include "render/draw_terrain.h"
#include "render/gl.h"
#include "render/render.h"
#include "track/deform.h"

namespace {

TEST(RoostQuad, FacesTheCameraRoundTheParticle) {
    ViewCamera cam;
    cam.eye = {0, 5, 10};
    cam.forward = {0, 0, -1};
    cam.up = {0, 1, 0};
    Vec3 c[4];
    // The camera looks down -z, so right is +x and up is +y; half of size 0.5 puts the corners
    // 0.25 either side of (2, 3), c[0] bottom-left and c[2] top-right.
    roost_quad({2, 3, -4}, 0.5f, cam, c);
    // Square in the camera's plane: x to the right, y up, no depth.
    EXPECT_FLOAT_EQ(c[0].x, 1.75f);
    EXPECT_FLOAT_EQ(c[0].y, 2.75f);
    EXPECT_FLOAT_EQ(c[2].x, 2.25f);
    EXPECT_FLOAT_EQ(c[2].y, 3.25f);
    for (const Vec3& v : c) EXPECT_FLOAT_EQ(v.z, -4);
    EXPECT_FLOAT_EQ(c[1].x, 2.25f);
    EXPECT_FLOAT_EQ(c[1].y, 2.75f);
}

TEST(Relight, SlopesTurnedToTheSunGetBrighter) {
    Vec3 flat{0, 1, 0}, low_sun = normalize(Vec3{1, 0.2f, 0});
    Vec3 facing = normalize(Vec3{0.5f, 1, 0}), away = normalize(Vec3{-0.5f, 1, 0});
    // The result is the new lighting over the baked one, so an unchanged normal gives exactly 1.
    EXPECT_FLOAT_EQ(terrain_relight(flat, flat, low_sun), 1);
    EXPECT_GT(terrain_relight(flat, facing, low_sun), 1.2f);
    EXPECT_LT(terrain_relight(flat, away, low_sun), 0.9f);
    // Back to the slope it was baked for: as baked.
    EXPECT_FLOAT_EQ(terrain_relight(facing, facing, low_sun), 1);
}

class RoostDrawTest : public GlTest {};

TEST_F(RoostDrawTest, ADugHollowIsShadedForTheSun) {
    ASSERT_TRUE(render_init());
    Terrain t;
    // With 2 ft spacing the hollow's centre (64, 66) is sample (32, 33); samples 30 and 34 lie on
    // its west and east walls.
    ASSERT_TRUE(make_flat_terrain(t, 5, 2.0f, 10.0f));  // 128 ft square
    upload_terrain(t);
    uint8_t before[3], west[3], east[3];
    terrain_drawn_colour(30, 33, before);
    // A hollow round (64, 66); the sun low in the +x sky lights its west
    // wall (which faces +x) and leaves the east wall in the shade.
    terrain_brush(t, 64, 66, 8, -3);
    const Vec3 sun = normalize(Vec3{1, 0.2f, 0});
    // A positive count shows the dug square was refreshed; the repeat below returning 0 shows the
    // dirty area was cleared.
    EXPECT_GT(refresh_terrain(t, sun), 0);
    terrain_drawn_colour(30, 33, west);
    terrain_drawn_colour(34, 33, east);
    EXPECT_GT(west[0], before[0] + 10);
    EXPECT_LT(east[0], before[0] - 10);
    EXPECT_EQ(refresh_terrain(t, sun), 0);  // nothing left to do
    free_terrain_drawing();
    render_shutdown();
}

TEST_F(RoostDrawTest, DigsFarApartRefreshOnlyAroundThemselves) {
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 9, 1.0f, 10.0f));  // 1024 ft square
    upload_terrain(t);
    const Vec3 sun{0, 1, 0};
    RutRecord rut{60.5f, 70.25f, 150, 0};
    ASSERT_TRUE(dig_rut(t, rut, 100));
    int one = refresh_terrain(t, sun);
    EXPECT_GT(one, 0);
    ASSERT_TRUE(dig_rut(t, rut, 100));
    ASSERT_TRUE(dig_rut(t, RutRecord{60.5f + 900, 70.25f + 900, 150, 0}, 100));
    int two = refresh_terrain(t, sun);
    // The second rut lies 900 ft from the first; at most double the single count means each dig
    // refreshes only its own surroundings, not the span between them.
    EXPECT_LE(two, 2 * one);
    free_terrain_drawing();
    render_shutdown();
}

TEST_F(RoostDrawTest, LiveParticlesAreDrawnInTheirColour) {
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 5, 2.0f, 0.0f));
    std::vector<RoostParticle> pool;
    create_roost_pool(pool);
    DeformState d;
    bind_deform_track(d, &t, &pool);
    RoostKind red;
    red.size = 3;
    red.color[0] = 250, red.color[1] = 10, red.color[2] = 10, red.color[3] = 255;
    ASSERT_TRUE(spawn_particle(d, {64, 8, 40}, {0, 0, 0}, red));

    RenderScene scene;
    scene.terrain = &t;
    scene.roost = &pool;
    TracksideCamera cam;
    cam.position = {64, 8, 60};
    cam.fov = 60;
    scene.cameras.push_back(cam);
    scene.camera_target = {64, 8, 40};
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    render_frame(frame);
    EXPECT_EQ(render_stats().particles_drawn, 1);
    auto px = read_pixels();
    // The middle pixel, 3 bytes each, where the particle 20 ft straight ahead of the camera lands.
    const unsigned char* mid = &px[((kHeight / 2) * kWidth + kWidth / 2) * 3];
    EXPECT_GT(mid[0], 200);
    EXPECT_LT(mid[1], 60);

    // Gone once it has fallen into the ground.
    pool[0].velocity = {0, -2000, 0};
    move_particles(d);
    ASSERT_EQ(live_particles(d), 0);
    render_frame(frame);
    EXPECT_EQ(render_stats().particles_drawn, 0);
    px = read_pixels();
    mid = &px[((kHeight / 2) * kWidth + kWidth / 2) * 3];
    EXPECT_FALSE(mid[0] > 200 && mid[1] < 60);
    render_set_scene(nullptr);
    render_shutdown();
}

}  // namespace
