#include "render/draw_terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "cache_fixtures.h"
#include "data/settings.h"
#include "draw_fixture.h"
#include "render/gl.h"
#include "render/render.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

// A rolling test ground: k = 5 (65 x 65 samples), spacing 2.
Terrain make_hills() {
    Terrain t;
    EXPECT_TRUE(make_flat_terrain(t, 5, 2.0f, 0.0f));
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[static_cast<size_t>(j) * t.samples + i] =
                3 * std::sin(i * 0.3f) + 2 * std::cos(j * 0.2f);
    return t;
}

using Tri = std::array<uint32_t, 3>;
Tri sorted(uint32_t a, uint32_t b, uint32_t c) {
    Tri t{a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

TEST(TerrainMesh, FullDetailTrianglesAreThePhysicsTriangles) {
    Terrain t = make_hills();
    const int n = t.samples;
    std::vector<uint32_t> idx;
    terrain_chunk_indices(n, 8, 1, 8, 16, idx);  // a chunk away from the origin
    ASSERT_EQ(idx.size(), 8u * 8 * 2 * 3);
    std::set<Tri> drawn;
    for (size_t k = 0; k < idx.size(); k += 3) drawn.insert(sorted(idx[k], idx[k + 1], idx[k + 2]));
    // Every physics triangle of the chunk's cells is drawn, exactly.
    for (int r = 16; r < 24; ++r)
        for (int c = 8; c < 16; ++c) {
            Vec3 tri[2][3];
            terrain_cell_triangles(t, c, r, tri);
            for (auto& tr : tri) {
                uint32_t v[3];
                for (int k = 0; k < 3; ++k) {
                    int i = static_cast<int>(std::lround(tr[k].x / t.spacing));
                    int j = static_cast<int>(std::lround(tr[k].z / t.spacing));
                    v[k] = static_cast<uint32_t>(j * n + i);
                }
                EXPECT_TRUE(drawn.count(sorted(v[0], v[1], v[2]))) << "cell " << c << "," << r;
            }
        }
}

TEST(TerrainMesh, CoarserStepsUseOnlyTheirGridAndCoverTheChunk) {
    const int n = 65;
    for (int step : {2, 4, 8, 32}) {
        SCOPED_TRACE(step);
        std::vector<uint32_t> idx;
        terrain_chunk_indices(n, 32, step, 32, 0, idx);
        EXPECT_EQ(idx.size(), static_cast<size_t>((32 / step) * (32 / step) * 6));
        for (uint32_t v : idx) {
            int i = static_cast<int>(v % n), j = static_cast<int>(v / n);
            EXPECT_EQ((i - 32) % step, 0);
            EXPECT_EQ(j % step, 0);
            EXPECT_GE(i, 32);
            EXPECT_LE(i, 64);
            EXPECT_LE(j, 32);
        }
    }
}

TEST(TerrainMesh, StepGrowsWithDistanceAndDetailScale) {
    const float normal = kDefaultGroundDetailScale;
    EXPECT_EQ(terrain_chunk_step(0, normal), 1);
    EXPECT_EQ(terrain_chunk_step(30, normal), 1);
    int prev = 1;
    for (float d = 0; d < 20000; d += 50) {
        int s = terrain_chunk_step(d, normal);
        EXPECT_GE(s, prev);
        EXPECT_LE(s, kTerrainChunkCells);
        prev = s;
    }
    EXPECT_EQ(prev, kTerrainChunkCells);
    // More ground detail (a smaller scale) keeps full detail further out; 0
    // falls back to the default.
    EXPECT_LT(terrain_chunk_step(400, normal / 4), terrain_chunk_step(400, normal));
    EXPECT_EQ(terrain_chunk_step(400, 0), terrain_chunk_step(400, normal));
}

// The scale comes from the settings file as 0.125 / "ground_detail"; the
// step the ground is drawn with at 1, 32 and 128 ft is what the player sees.
TEST(TerrainMesh, StepForTheSettingsGroundDetail) {
    struct Case {
        double ground_detail;
        int at_1ft, at_32ft, at_128ft;
    };
    const Case cases[] = {
        {70, 1, 1, 4},    // the default
        {140, 1, 1, 2},   // twice the detail: distances count half
        {35, 1, 2, 8},    // half the detail: distances count double
        {0, 4, 16, 16},   // read as 1, the coarsest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground_detail);
        Settings s;
        s.ground_detail.value = c.ground_detail;
        float scale = derived_render_values(s).ground_detail_scale;
        EXPECT_EQ(terrain_chunk_step(1, scale), c.at_1ft);
        EXPECT_EQ(terrain_chunk_step(32, scale), c.at_32ft);
        EXPECT_EQ(terrain_chunk_step(128, scale), c.at_128ft);
    }
}

TEST(TerrainColours, ShadingIsDoubledAndShadowsDarken) {
    const uint8_t shading[3] = {100, 50, 200};
    uint8_t lit[3], shadowed[3];
    terrain_sample_colour(shading, 0, lit);
    EXPECT_EQ(lit[0], 200);
    EXPECT_EQ(lit[1], 100);
    EXPECT_EQ(lit[2], 255);  // clamped
    terrain_sample_colour(shading, 255, shadowed);
    for (int k = 0; k < 3; ++k) EXPECT_LT(shadowed[k], lit[k]);
    EXPECT_GT(shadowed[0], 0);  // shadow darkens, never blacks out
}

TEST(DistantGround, TransitionCornersShowTheirMaterials) {
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 1, 2.0f, 0.0f));  // 2 x 2 tiles
    t.tile_table.types.resize(4, t.tile_table.types[0]);
    t.tile_table.types[0].transition = (0 << 16) | (0 << 8);
    t.tile_table.types[1].transition = (1 << 16) | (1 << 8);
    // dirt-grass-1001: grass in the -x-z and +x+z corners.
    t.tile_table.types[2].transition = (0 << 16) | (1 << 8) | 0x9;
    // a transition to a type the table does not have (the reader's -256).
    t.tile_table.types[3].transition = -256;
    t.tile_map = {2, 1, 3, 0};
    const std::vector<uint8_t> colours = {200, 0, 0, /*grass*/ 0, 200, 0, 0, 0, 200, 50, 50, 50};
    Image img = make_distant_ground(t, colours);
    ASSERT_EQ(img.width, 4);
    ASSERT_EQ(img.height, 4);
    auto px = [&](int x, int y) { return &img.pixels[(static_cast<size_t>(y) * 4 + x) * 3]; };
    EXPECT_EQ(px(0, 0)[1], 200);  // tile (0,0) -x-z: grass
    EXPECT_EQ(px(1, 0)[0], 200);  // +x-z: dirt
    EXPECT_EQ(px(0, 1)[0], 200);  // -x+z: dirt
    EXPECT_EQ(px(1, 1)[1], 200);  // +x+z: grass
    EXPECT_EQ(px(2, 0)[1], 200);  // tile (1,0) all grass
    EXPECT_EQ(px(0, 2)[0], 50);   // tile (0,1) with the bad code shows its own type
    EXPECT_EQ(px(3, 3)[0], 200);  // tile (1,1) dirt
}

TEST(Frustum, KeepsWhatIsAheadAndDropsWhatIsBehind) {
    ViewCamera c;
    c.eye = {0, 10, 0};
    c.forward = {0, 0, -1};
    Mat4 pv = multiply(perspective_matrix(60, 1.5f, 0.25f, 1000), view_matrix(c));
    Frustum f = frustum_from_matrix(pv);
    EXPECT_TRUE(sphere_in_frustum(f, {0, 10, -100}, 1));
    EXPECT_FALSE(sphere_in_frustum(f, {0, 10, 100}, 1));
    EXPECT_TRUE(sphere_in_frustum(f, {0, 10, 5}, 10));  // big enough to reach into view
    EXPECT_FALSE(sphere_in_frustum(f, {500, 10, -100}, 1));
    EXPECT_FALSE(sphere_in_frustum(f, {0, 10, -2000}, 1));
}

class TerrainDrawTest : public GlTest {
   protected:
    struct View {
        Vec3 eye, target;
    };
    // From each view in turn, no pixel of the frame's upper half may show
    // the sky's magenta (a colour no ground has) below the horizon.
    template <size_t N>
    void expect_no_sky_below_the_horizon(RenderScene& scene, const RenderFrame& frame, const View (&views)[N]) {
        for (const View& v : views) {
            SCOPED_TRACE(::testing::Message() << "eye " << v.eye.x << "," << v.eye.y << "," << v.eye.z);
            scene.cameras[0].position = v.eye;
            scene.camera_target = v.target;
            render_frame(frame);
            auto px = read_pixels();
            int sky_coloured = 0;
            for (int y = 0; y < kHeight / 2; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const unsigned char* p = &px[(static_cast<size_t>(y) * kWidth + x) * 3];
                    sky_coloured += p[1] < 40 && p[0] > 150 && p[2] > 150;
                }
            EXPECT_EQ(sky_coloured, 0);
        }
    }
};

TEST_F(TerrainDrawTest, SceneShowsSkyOverGroundAndOnlyNearChunksAtFullDetail) {
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 8, 2.0f, 0.0f));  // 513 x 513 samples, 1024 ft
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[static_cast<size_t>(j) * t.samples + i] =
                4 * std::sin(i * 0.05f) * std::cos(j * 0.04f);
    RenderScene scene;
    scene.terrain = &t;
    scene.camera_target = {512, 0, 512};
    TracksideCamera cam;
    cam.position = {512, 25, 800};
    cam.fov = 90;
    scene.cameras.push_back(cam);
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    render_frame(frame);
    auto px = read_pixels();
    double sky[3], ground[3];
    mean_colour(px, kHeight - 20, kHeight, sky);  // top rows
    mean_colour(px, 0, 20, ground);               // bottom rows
    double diff = 0;
    for (int k = 0; k < 3; ++k) diff += std::fabs(sky[k] - ground[k]);
    EXPECT_GT(diff, 60) << "sky " << sky[0] << "," << sky[1] << "," << sky[2] << " ground "
                        << ground[0] << "," << ground[1] << "," << ground[2];
    EXPECT_GT(sky[2], sky[0]);  // the sky is blue-ish
    // The whole 1024 ft square is drawn with far fewer triangles than at full
    // detail (2 x 512 x 512): 5864 from this eye, counted when the chunk
    // steps, the frustum and the skirts (only between chunks of different
    // steps) were last changed on purpose. A change of more than a few
    // percent means the ground's detail or culling has moved.
    int tris = render_stats().ground_triangles;
    EXPECT_NEAR(tris, 5864, 5864 * 0.03);

    // Digging the ground changes what is drawn once the dirty square is seen
    // (the arrays on the card follow the dug ones).
    terrain_brush(t, 512, 512, 20, 30);
    render_frame(frame);
    EXPECT_GT(t.dirty_x0, t.dirty_x1);  // cleared by the renderer
    const auto dug = read_pixels();
    int changed = 0;
    for (size_t k = 0; k < px.size(); k += 3)
        changed += std::abs(px[k] - dug[k]) + std::abs(px[k + 1] - dug[k + 1]) +
                       std::abs(px[k + 2] - dug[k + 2]) > 30;
    EXPECT_GT(changed, 20) << "the raised ground is not drawn";
    render_set_scene(nullptr);
    render_shutdown();
}

TEST_F(TerrainDrawTest, GroundCarriesOnBeyondTheMapEdge) {
    ASSERT_TRUE(render_init());
    Terrain t = make_hills();  // 128 ft square
    RenderScene scene;
    scene.terrain = &t;
    // Below the horizon the sky shows a colour no ground has, so any of it
    // seen there means the world stops at the edge.
    for (float& c : scene.sky.ground) c = 0;
    scene.sky.ground[0] = scene.sky.ground[2] = 1;
    TracksideCamera cam;
    cam.fov = 90;
    scene.cameras.push_back(cam);
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    // Out past each side and a corner, looking further out and down a little.
    const View views[] = {{{64, 12, -60}, {64, 0, -400}},  {{64, 12, 190}, {64, 0, 500}},
                          {{-60, 12, 64}, {-400, 0, 64}},  {{190, 12, 64}, {500, 0, 64}},
                          {{200, 10, 200}, {600, 0, 600}}, {{64, 6, -1000}, {64, 0, -5000}}};
    expect_no_sky_below_the_horizon(scene, frame, views);
    render_set_scene(nullptr);
    render_shutdown();
}

TEST_F(TerrainDrawTest, NoCracksWhereChunksOfDifferentDetailMeet) {
    // Bumps a few samples wide: a coarse chunk's edge cuts through them, so
    // without the skirts the sky shows between it and a finer neighbour.
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 7, 2.0f, 0.0f));  // 257 x 257 samples, 512 ft
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[static_cast<size_t>(j) * t.samples + i] =
                3 * std::sin(i * 1.3f) * std::cos(j * 1.1f);
    RenderScene scene;
    scene.terrain = &t;
    for (float& c : scene.sky.ground) c = 0;
    scene.sky.ground[0] = scene.sky.ground[2] = 1;  // a colour no ground has
    for (float& c : scene.sky.horizon) c = 0;
    scene.sky.horizon[0] = scene.sky.horizon[2] = 1;
    TracksideCamera cam;
    cam.fov = 90;
    scene.cameras.push_back(cam);
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    const View views[] = {{{256, 10, 256}, {256, 0, 0}},
                          {{40, 14, 40}, {500, 0, 480}},
                          {{300, 8, 100}, {60, 0, 420}}};
    expect_no_sky_below_the_horizon(scene, frame, views);
    render_set_scene(nullptr);
    render_shutdown();
}

// Far out blocks of 4 x 4 chunks are drawn instead of their chunks, at
// steps of 32 and 64 cells: no crack where a block meets chunks or a block
// of another step, and fewer triangles than the chunks would take.
TEST_F(TerrainDrawTest, FarBlocksMeetTheirNeighboursWithoutCracks) {
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 9, 2.0f, 0.0f));  // 1025 x 1025 samples, 2048 ft
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[static_cast<size_t>(j) * t.samples + i] =
                6 * std::sin(i * 0.37f) * std::cos(j * 0.29f) + 10 * std::sin(i * 0.013f + j * 0.02f);
    RenderScene scene;
    scene.terrain = &t;
    for (float& c : scene.sky.ground) c = 0;
    scene.sky.ground[0] = scene.sky.ground[2] = 1;  // a colour no ground has
    for (float& c : scene.sky.horizon) c = 0;
    scene.sky.horizon[0] = scene.sky.horizon[2] = 1;
    scene.far_plane = 5000;
    TracksideCamera cam;
    cam.fov = 90;
    scene.cameras.push_back(cam);
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    // Blocks 600 to 1900 ft away, at both steps, from low and from high.
    EXPECT_EQ(terrain_block_step(600, 0), 32);
    EXPECT_EQ(terrain_block_step(1100, 0), 64);
    EXPECT_EQ(terrain_block_step(400, 0), kTerrainChunkCells);
    const View views[] = {{{1024, 30, 1900}, {1024, 0, 0}},
                          {{150, 40, 150}, {1900, 0, 1700}},
                          {{1024, 300, 2000}, {1024, 0, 600}}};
    expect_no_sky_below_the_horizon(scene, frame, views);
    // From the first view 9 191 triangles with the blocks, counted when they
    // came (the chunks alone take 10 003: the bumps are too steep for the
    // skirts under most blocks, which leave the drawing to their chunks).
    scene.cameras[0].position = views[0].eye;
    scene.camera_target = views[0].target;
    render_frame(frame);
    EXPECT_NEAR(render_stats().ground_triangles, 9191, 9191 * 0.03);
    render_set_scene(nullptr);
    render_shutdown();
}

TEST_F(TerrainDrawTest, SkyBelowTheHorizonWhereTheGroundIsCutOff) {
    // The far plane cuts the ground off 60 ft out: under the horizon the sky
    // shows, blending into its ground colour a few degrees down and that
    // colour all the way below (the frame's clear colour stands in for the
    // dome there).
    ASSERT_TRUE(render_init());
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 8, 2.0f, 0.0f));
    RenderScene scene;
    scene.terrain = &t;
    scene.far_plane = 60;
    const float ground[3] = {1, 0, 1}, horizon[3] = {0.5f, 0.5f, 0.5f};
    std::copy(ground, ground + 3, scene.sky.ground);
    std::copy(horizon, horizon + 3, scene.sky.horizon);
    TracksideCamera cam;
    cam.fov = 90;
    cam.position = {512, 30, 512};
    scene.cameras.push_back(cam);
    scene.camera_target = {512, 30, 0};  // level
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    render_frame(frame);
    const auto px = read_pixels();
    // Rows by the angle below the horizon: 90 degrees across 320 pixels.
    auto row_below = [](float degrees) {
        const float down = std::tan(degrees * 3.14159265f / 180) / std::tan(45 * 3.14159265f / 180);
        return kHeight / 2 - static_cast<int>(down * kWidth / 2);
    };
    double c[3];
    mean_colour(px, row_below(24), row_below(16), c);  // the ground is cut off there
    EXPECT_NEAR(c[0], 255, 3);
    EXPECT_NEAR(c[1], 0, 3);
    EXPECT_NEAR(c[2], 255, 3);
    mean_colour(px, row_below(3), row_below(2), c);  // blending into the horizon's grey
    EXPECT_GT(c[0], c[1] + 20);
    EXPECT_GT(c[1], 40);
    render_set_scene(nullptr);
    render_shutdown();
}

TEST_F(TerrainDrawTest, FogBeyondTheEdgeThickensWithDistanceOnly) {
    // The strips past the edge run from behind the eye to the horizon; fog
    // worked out at their far-apart corners would bury the rider's
    // surroundings in it.
    ASSERT_TRUE(render_init());
    Terrain t = make_hills();
    RenderScene scene;
    scene.terrain = &t;
    scene.sky.fog = true;
    scene.sky.fog_density = 0.002f;
    const float fog[3] = {1, 0, 1};  // a colour no ground has
    std::copy(fog, fog + 3, scene.sky.fog_colour);
    TracksideCamera cam;
    cam.fov = 90;
    cam.position = {64, 32, -600};  // 30 ft over the ground, looking level
    scene.cameras.push_back(cam);
    scene.camera_target = {64, 32, -5000};
    render_set_scene(&scene);
    RenderFrame frame;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.view_mode = kTracksideView;
    render_frame(frame);
    auto px = read_pixels();
    auto fogginess = [&](int row0, int row1) {
        double c[3];
        mean_colour(px, row0, row1, c);
        // 0 for grey ground, 1 for the fog colour
        return ((c[0] + c[2]) / 2 - c[1]) / 255.0;
    };
    // The bottom rows see the ground some 30 ft off, the rows just under the
    // horizon some 500 ft off.
    double near = fogginess(0, 10), far = fogginess(kHeight / 2 - 10, kHeight / 2 - 5);
    EXPECT_LT(near, 0.15);
    EXPECT_GT(far, near + 0.3);
    render_set_scene(nullptr);
    render_shutdown();
}

}  // namespace

// ---- the ground programs ----

// A 32 ft square of one tile type, seen straight down: the tile picture is
// white, so each pixel shows the light the ground catches.
class GroundPrograms : public GlTest {
   protected:
    MemoryFiles files;
    Terrain t;
    ViewCamera camera;
    Mat4 projection;
    Frustum frustum;
    TerrainDrawOptions options;

    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(load_gl_functions());
        if (!gl_api.shaders || !gl_api.multitexture) GTEST_SKIP() << "no shader programs here";
        ASSERT_TRUE(init_shaders(true, true));
        files.put("@mud.ppm", std::string("P6 1 1 255\n\xff\xff\xff", 14));
        set_texture_file_reader(files.reader());
        ASSERT_TRUE(make_flat_terrain(t, 3, 2.0f, 0.0f));  // 17 x 17 samples, one chunk
        for (int j = 0; j < t.samples; ++j)
            for (int i = 0; i < t.samples; ++i)
                t.heights[static_cast<size_t>(j) * t.samples + i] = 1.5f * std::sin(i * 0.4f) + std::cos(j * 0.3f);
        t.tile_table.types[0].texture = "@mud.ppm";
        camera.eye = {16, 40, 16};
        camera.forward = {0, -1, 0};
        camera.up = {0, 0, -1};
        // 24 ft across, inside the map.
        const float half = 12, n = 1, f = 100;
        projection = Mat4{};
        projection.m[0] = 1 / half;
        projection.m[5] = 1 / half;
        projection.m[10] = -2 / (f - n);
        projection.m[14] = -(f + n) / (f - n);
        frustum = frustum_from_matrix(multiply(projection, view_matrix(camera)));
        options.max_detail_distance = 1000;
        options.shader_ground = true;
        options.sun = normalize(Vec3{1, 1, 0.7f});
        options.sun_colour = {0.5f, 0.5f, 0.5f};
        options.ambient = {0.25f, 0.25f, 0.25f};
    }
    void TearDown() override {
        if (!IsSkipped()) {
            free_terrain_drawing();
            free_shaders();
            free_all_textures();
            set_texture_file_reader(nullptr);
        }
        GlTest::TearDown();
    }

    void upload() {
        t.tile_table.types[0].texture_handle = load_texture("@mud.ppm");
        ASSERT_NE(t.tile_table.types[0].texture_handle, 0u);
        upload_terrain(t);
    }
    // One frame by a ground texture method; returns the chunks composed.
    int frame(GroundTextureMethod method, std::vector<unsigned char>& px) {
        options.method = method;
        int composed = prepare_ground_normals(t, camera, frustum, options, kWidth, kHeight);
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection.m);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view_matrix(camera).m);
        draw_terrain(t, camera, frustum, options);
        px = read_pixels();
        return composed;
    }
    // Largest difference of any channel over a grid of pixels.
    static int difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        int most = 0;
        for (int y = 10; y < kHeight; y += 23)
            for (int x = 10; x < kWidth; x += 31)
                for (int k = 0; k < 3; ++k) {
                    size_t at = (static_cast<size_t>(y) * kWidth + x) * 3 + k;
                    most = std::max(most, std::abs(int(a[at]) - int(b[at])));
                }
        return most;
    }
};

TEST_F(GroundPrograms, FlatDetailNormalsLightTheGroundAsItsOwnNormalsDo) {
    files.put("@mud_tnorm.ppm", std::string("P6 1 1 255\n\x80\x80\xff", 14));
    upload();
    std::vector<unsigned char> own, direct, copied;
    // Uploaded from the processor nothing is composed: the ground's own normals.
    EXPECT_EQ(frame(GroundTextureMethod::SubImage, own), 0);
    EXPECT_EQ(ground_normal_textures(), 0);
    EXPECT_EQ(frame(GroundTextureMethod::Framebuffer, direct), 1);
    EXPECT_LE(difference(own, direct), 2);
    // Composed once; drawn again from the texture kept.
    EXPECT_EQ(frame(GroundTextureMethod::Framebuffer, direct), 0);
    EXPECT_LE(difference(own, direct), 2);
    // Copied out of the back buffer (a smaller texture in this window).
    EXPECT_EQ(frame(GroundTextureMethod::CopyTexSubImage, copied), 1);
    EXPECT_LE(difference(own, copied), 2);
    // The hills show: the lit slopes differ from the ones turned away.
    int lo = 255, hi = 0;
    for (size_t p = 0; p < own.size(); p += 3) lo = std::min<int>(lo, own[p]), hi = std::max<int>(hi, own[p]);
    EXPECT_GT(hi - lo, 20);
}

TEST_F(GroundPrograms, DetailNormalsTurnTheLightAndDiggingComposesAgain) {
    // Detail normals leaning towards +x, where the sun is.
    files.put("@mud_tnorm.ppm", std::string("P6 1 1 255\n\xc8\x80\xe6", 14));
    upload();
    std::vector<unsigned char> own, leaning;
    frame(GroundTextureMethod::SubImage, own);
    ASSERT_EQ(frame(GroundTextureMethod::Framebuffer, leaning), 1);
    double sum_own = 0, sum_leaning = 0;
    for (size_t p = 0; p < own.size(); p += 3) sum_own += own[p], sum_leaning += leaning[p];
    EXPECT_GT(sum_leaning / (own.size() / 3), sum_own / (own.size() / 3) + 15);

    // A dig refreshes the ground's normals and composes the chunk again.
    terrain_brush(t, 16, 16, 6, -3);
    EXPECT_GT(refresh_terrain(t, options.sun), 0);
    std::vector<unsigned char> dug;
    EXPECT_EQ(frame(GroundTextureMethod::Framebuffer, dug), 1);
    EXPECT_GT(difference(leaning, dug), 10);
}

TEST_F(GroundPrograms, GroundInBakedShadowIsLitByTheAmbientOnly) {
    std::fill(t.shadows.begin(), t.shadows.end(), 255);
    t.shadows.resize(static_cast<size_t>(t.samples) * t.samples, 255);
    upload();
    std::vector<unsigned char> px;
    frame(GroundTextureMethod::Framebuffer, px);
    for (size_t p = 0; p < px.size(); p += 997) EXPECT_NEAR(px[p], 0.25 * 255, 2) << p;
}

TEST(GroundTextureMethods, FromTheSettingAndTheDriver) {
    struct Case {
        const char* setting;
        bool fbo;
        GroundTextureMethod method;
        const char* line;
    } cases[] = {
        {"Shaders/Direct", true, GroundTextureMethod::Framebuffer, "Terrain texture rendering with framebuffer objects"},
        {"Hardware/Direct", true, GroundTextureMethod::Framebuffer, "Terrain texture rendering with framebuffer objects"},
        {"Shaders/Direct", false, GroundTextureMethod::SubImage, "Terrain texture rendering with TexSubImage"},
        {"Shaders/Copy", true, GroundTextureMethod::CopyTexSubImage, "Terrain texture rendering with CopyTexSubImage"},
        {"Hardware/Copy", false, GroundTextureMethod::CopyTexSubImage, "Terrain texture rendering with CopyTexSubImage"},
        {"Software", true, GroundTextureMethod::SubImage, "Terrain texture rendering with TexSubImage"},
    };
    for (const Case& c : cases) {
        GroundTextureMethod m = ground_texture_method(c.setting, c.fbo);
        EXPECT_EQ(m, c.method) << c.setting << " " << c.fbo;
        EXPECT_STREQ(ground_texture_method_line(m), c.line);
    }
}
