#include "render/draw_scenery.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>

#include "cache_fixtures.h"
#include "draw_fixture.h"
#include "formats/image.h"
#include "render/model.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

SceneBillboard board(float x, float z, float w = 2, float h = 4) {
    SceneBillboard b;
    b.position = {x, 1, z};
    b.size_a = w;
    b.size_b = h;
    return b;
}

TEST(Billboards, DrawnFarthestFirstWithTiesInFileOrder) {
    std::vector<SceneBillboard> boards = {board(10, 0), board(50, 0), board(0, 10), board(-30, 0),
                                          board(0, -10)};
    // 10, 50, 10, 30, 10 ft from the eye: 50 first, then 30, then the three
    // at 10 in file order.
    EXPECT_EQ(billboard_draw_order(boards, {0, 1, 0}), (std::vector<int>{1, 3, 0, 2, 4}));
    EXPECT_TRUE(billboard_draw_order({}, {0, 0, 0}).empty());
}

TEST(Billboards, StandUprightFacingTheEye) {
    SceneBillboard b = board(10, 0, 2, 4);
    Vec3 c[4];
    billboard_corners(b, {0, 50, 0}, c);  // seen from high up: still upright
    // Bottom edge through the position, square to the line of sight (along x).
    EXPECT_NEAR(c[0].x, 10, 1e-5);
    EXPECT_NEAR(c[1].x, 10, 1e-5);
    EXPECT_NEAR(std::fabs(c[0].z - c[1].z), 2, 1e-5);
    EXPECT_NEAR(c[0].y, 1, 1e-5);
    EXPECT_NEAR(c[3].y, 5, 1e-5);
    EXPECT_NEAR(c[2].x, c[1].x, 1e-5);
    // The eye straight above: a defined, upright board all the same.
    billboard_corners(b, {10, 50, 0}, c);
    for (const Vec3& p : c) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
    EXPECT_NEAR(std::fabs(c[1].x - c[0].x) + std::fabs(c[1].z - c[0].z), 2, 1e-5);
}

}  // namespace

namespace {

class DecalLoad : public GlTest {};

// Decals whose picture cannot be loaded leave the track when it goes to the
// graphics card; the others keep their order.
TEST_F(DecalLoad, DecalsWithoutAPictureAreDropped) {
    ASSERT_TRUE(render_init());
    MemoryFiles files;
    Image mud{2, 2, 3, 1, std::vector<uint8_t>(12, 70)};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(mud, png));
    files.put("@mud.png", std::string(png.begin(), png.end()));
    files.put("@tyre.png", std::string(png.begin(), png.end()));
    files.put("@broken.png", "not a picture");
    set_texture_file_reader(files.reader());
    Terrain ground;
    ASSERT_TRUE(make_flat_terrain(ground, 3, 2.0f, 0.0f));
    for (const char* name : {"@gone.png", "@mud.png", "@broken.png", "@tyre.png"}) {
        Decal d;
        d.texture = name;
        ground.decals.push_back(d);
    }
    render_track_loaded(ground);
    ASSERT_EQ(ground.decals.size(), 2u);
    EXPECT_EQ(ground.decals[0].texture, "@mud.png");
    EXPECT_EQ(ground.decals[1].texture, "@tyre.png");
    EXPECT_NE(ground.decals[0].texture_handle, 0u);
    render_track_freed();
    render_shutdown();
    set_texture_file_reader(nullptr);
}

}  // namespace

namespace {

// Decals seen from straight above on flat ground, the sun low in the +x
// direction: a normal map leaning a decal's picture towards the sun lights
// it, one leaning away leaves it to the ambient light. A decal's maps go by
// the ground tiles' names ("_tnorm", "_tspec").
class DecalMaps : public GlTest {
   protected:
    MemoryFiles files;
    std::vector<std::string> asked;  // every name the texture loader read
    Terrain ground;
    RenderScene scene;
    DecalLight light;

    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(load_gl_functions());
        if (!gl_api.shaders || !gl_api.multitexture) GTEST_SKIP() << "no shader programs here";
        const std::string white("P6 1 1 255\n\xff\xff\xff", 14);
        files.put("@paint-repeat.ppm", white);
        files.put("@paint2.ppm", white);
        files.put("@plain.ppm", white);
        // Tangent-space normals leaning 45 degrees along the picture's s,
        // one way and the other.
        files.put("@paint-repeat_tnorm.ppm", std::string("P6 1 1 255\n\xda\x80\xda", 14));
        files.put("@paint2_tnorm.ppm", std::string("P6 1 1 255\n\x25\x80\xda", 14));
        set_texture_file_reader([this](const std::string& name, std::vector<uint8_t>& bytes) {
            asked.push_back(name);
            return files.reader()(name, bytes);
        });
        ASSERT_TRUE(make_flat_terrain(ground, 3, 2.0f, 0.0f));  // 32 ft square
        for (auto [x, name] : {std::pair{8.0f, "@paint-repeat.ppm"}, std::pair{16.0f, "@paint2.ppm"},
                               std::pair{24.0f, "@plain.ppm"}}) {
            SceneDecal d;
            d.x = x;
            d.z = 16;
            d.size_a = d.size_b = 6;
            d.texture = name;
            scene.decals.push_back(d);
        }
        light.sun = normalize(Vec3{1, 1, 0});
        light.sun_colour = {0.5f, 0.5f, 0.5f};
        light.ambient = {0.25f, 0.25f, 0.25f};
    }
    void TearDown() override {
        if (!IsSkipped()) {
            free_scenery_drawing();
            free_shaders();
            free_all_textures();
            set_texture_file_reader(nullptr);
        }
        GlTest::TearDown();
    }
    std::vector<unsigned char> px;  // the last drawing
    // The red of the middle of each decal, drawn from 40 ft above.
    std::array<int, 3> draw() {
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        ViewCamera camera;
        camera.eye = {16, 40, 16};
        camera.forward = {0, -1, 0};
        camera.up = {0, 0, -1};
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-16, 16, -12, 12, 1, 100);  // 32 ft across: x 0..32
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view_matrix(camera).m);
        draw_decals(scene, ground, light);
        px = read_pixels();
        std::array<int, 3> red{};
        for (int k = 0; k < 3; ++k) red[k] = channel(k, 0);
        return red;
    }
    // One channel (0 red, 1 green, 2 blue) of the middle of decal k.
    int channel(int k, int c) const {
        return px[(static_cast<size_t>(kHeight / 2) * kWidth + 80 * (k + 1)) * 3 + c];
    }
    bool asked_for(const std::string& part) const {
        for (const std::string& n : asked)
            if (n.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(DecalMaps, NormalMapsLightDecalsOnlyOnTheShaderPath) {
    // Without the programs the maps are never read: the pictures show as
    // they are.
    auto plain = draw();
    EXPECT_EQ(plain, (std::array<int, 3>{255, 255, 255}));
    EXPECT_FALSE(asked_for("_tnorm"));

    ASSERT_TRUE(init_shaders(true, false));
    auto lit = draw();
    EXPECT_TRUE(asked_for("@paint-repeat_tnorm."));  // the repeating form, as tiles spell it
    EXPECT_FALSE(asked_for("_norm"));                // not the models' names
    // Leaning to the sun: ambient plus the full sun, (0.25 + 0.5) * 255;
    // leaning away: the ambient alone; no maps: the picture as it is.
    EXPECT_NEAR(lit[0], 191, 4);
    EXPECT_NEAR(lit[1], 64, 4);
    EXPECT_EQ(lit[2], 255);
}

// A specular map in the ground layout (strength 0x40 in red, the exponent
// code 0 in green: an exponent of 0.125) shines on the decal leaning to the
// sun, in every channel: ambient plus sun, (0.25 + 0.5) * 255, plus the
// highlight, 0.25 * 0.5 * 255 * (0.7 ^ 0.125). Strength and exponent read
// from the wrong channels leave it at 191 or shine in red alone.
TEST_F(DecalMaps, GroundLayoutSpecularMapShines) {
    files.put("@paint-repeat_tspec.ppm", std::string("P6 1 1 255\n\x40\x00\x00", 14));
    ASSERT_TRUE(init_shaders(true, false));
    draw();
    if (!gl_api.texture_swizzle) {
        // The model program cannot read the ground layout here: the normal
        // map alone lights the decal.
        EXPECT_FALSE(asked_for("_tspec"));
        EXPECT_NEAR(channel(0, 1), 191, 4);
        return;
    }
    EXPECT_TRUE(asked_for("@paint-repeat_tspec."));
    EXPECT_NEAR(channel(0, 0), 221, 5);
    EXPECT_NEAR(channel(0, 1), 221, 5);
    EXPECT_NEAR(channel(0, 2), 221, 5);
    EXPECT_NEAR(channel(1, 1), 64, 4);  // leaning away: no shine
}

}  // namespace

namespace {

std::string triangle_model(float size) {
    const std::string a = std::to_string(size);
    return "KM1\n32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n" + a + " 0 0 0 0 1 1 0\n0 " + a +
           " 0 0 0 1 0 1\n0 1 2\n";
}

// A placed model is looked up by name once per load generation, not every
// frame: the lookup follows a new name and a restart (which may free the
// model it had), and one that cannot be read is not read again. A name in
// the wrong letter case is warned about at every lookup, which counts them.
TEST(PlacedModels, LookedUpOncePerGenerationAndName) {
    LogCapture log;
    MemoryFiles files;
    files.put("@gate.km", triangle_model(2));
    files.put("@hut.km", triangle_model(6));
    std::map<std::string, int> reads;
    set_model_file_reader([&](const std::string& name, std::vector<uint8_t>& bytes) {
        ++reads[name];
        return files.reader()(name, bytes);
    });
    set_model_name_list([&] { return files.names(); });
    set_load_generation(1);
    ASSERT_NE(load_model("@gate.km"), nullptr);  // as the track load does
    SceneStatue gate, missing;
    gate.model = "@GATE.km";
    missing.model = "@missing.km";
    float radius = 0;
    for (int frame = 0; frame < 3; ++frame) {
        const Model* m = statue_model(gate, 0, &radius);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->name, "@gate.km");
        EXPECT_NEAR(radius, 2, 1e-4);
        EXPECT_EQ(statue_model(missing, 1), nullptr);
    }
    EXPECT_EQ(log.count("case mismatch"), 1);
    EXPECT_EQ(reads["@missing.km"], 1);

    gate.model = "@hut.km";
    EXPECT_EQ(statue_model(gate, 0, &radius), load_model("@hut.km"));
    EXPECT_NEAR(radius, 6, 1e-4);
    EXPECT_EQ(reads["@hut.km"], 1);

    // A restart frees the models nobody has used since: the lookup is made
    // again (the model read anew), not left pointing at the freed one.
    set_load_generation(2);
    free_stale_models();
    const Model* again = statue_model(gate, 0, &radius);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(reads["@hut.km"], 2);
    EXPECT_EQ(again, load_model("@hut.km"));
    EXPECT_NEAR(radius, 6, 1e-4);
    EXPECT_EQ(statue_model(missing, 1), nullptr);
    EXPECT_EQ(reads["@missing.km"], 2);

    free_scenery_drawing();
    free_all_models();
    set_model_file_reader(nullptr);
    set_model_name_list(nullptr);
    set_load_generation(0);
}

class SpritePictures : public GlTest {};

// A sprite's picture is looked up once, and again when its name changes:
// a flagger's flag follows the race.
TEST_F(SpritePictures, FollowTheirName) {
    ASSERT_TRUE(render_init());
    MemoryFiles files;
    files.put("@red.ppm", std::string("P6 1 1 255\n\xff\x00\x00", 14));
    files.put("@blue.ppm", std::string("P6 1 1 255\n\x00\x00\xff", 14));
    set_texture_file_reader(files.reader());
    RenderScene scene;
    scene.billboards.push_back(board(0, 10, 20, 20));
    scene.billboards[0].position.y = -10;
    ViewCamera camera;
    camera.eye = {0, 0, 0};
    camera.forward = {0, 0, 1};
    camera.up = {0, 1, 0};
    auto middle = [&](const char* picture) {
        scene.billboards[0].texture = picture;
        glViewport(0, 0, kWidth, kHeight);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(perspective_matrix(60.0f, float(kWidth) / kHeight, 1, 100).m);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(view_matrix(camera).m);
        draw_billboards(scene, camera);
        const std::vector<unsigned char> px = read_pixels();
        const size_t at = (static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 3;
        return std::array<int, 3>{px[at], px[at + 1], px[at + 2]};
    };
    EXPECT_EQ(middle("@red.ppm"), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(middle("@blue.ppm"), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(middle("@red.ppm"), (std::array<int, 3>{255, 0, 0}));
    free_scenery_drawing();
    render_shutdown();
    set_texture_file_reader(nullptr);
}

}  // namespace
