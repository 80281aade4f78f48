// The shader programs on the software rasteriser: all seven build, and
// single pixels of hand-worked cases come out as the formulas say (diffuse,
// the specular map's exponent rule, fog equal to the fixed-function fog, a
// flat normal map equal to none, the environment lookup, unlit ground), a
// two-bone model skins the same on the card and on the processor, and a
// broken source is logged and leaves the fixed-function path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cache_fixtures.h"
#include "draw_fixture.h"
#include "render/draw_mesh.h"
#include "render/model.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

class Shaders : public GlTest {
   protected:
    GLuint textures[3] = {};

    void SetUp() override {
        GlTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(load_gl_functions());
        if (!gl_api.shaders || !gl_api.multitexture) GTEST_SKIP() << "no shader programs here";
        ASSERT_TRUE(init_shaders(true, true));
        glGenTextures(3, textures);
        glViewport(0, 0, kWidth, kHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            stop_shader_program();
            free_shaders();
            glDeleteTextures(3, textures);
            for (int u = 2; u >= 0; --u) {
                gl_api.ActiveTexture(GL_TEXTURE0 + u);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        }
        GlTest::TearDown();
    }

    // A 2 x 2 texture of four colours (row 0 at the top) on a unit.
    void texture(int unit, const unsigned char rgba[16]) {
        gl_api.ActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(GL_TEXTURE_2D, textures[unit]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        gl_api.ActiveTexture(GL_TEXTURE0);
    }
    void plain(int unit, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
        const unsigned char px[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
        texture(unit, px);
    }

    // The sun from `dir` (eye space), white diffuse and specular, no ambient
    // but the material's; the material's colour and shininess.
    void light(Vec3 dir, float ambient, float diffuse, float shininess) {
        const float pos[4] = {dir.x, dir.y, dir.z, 0}, one[4] = {1, 1, 1, 1}, amb[4] = {1, 1, 1, 1};
        const float none[4] = {0, 0, 0, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, pos);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, one);
        glLightfv(GL_LIGHT0, GL_SPECULAR, one);
        glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glEnable(GL_LIGHT0);
        const float a[4] = {ambient, ambient, ambient, 1}, d[4] = {diffuse, diffuse, diffuse, 1};
        const float s[4] = {1, 1, 1, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, s);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
    }

    // A quad over the whole window facing the viewer at eye depth 0.5, the
    // tangent along x.
    void quad() {
        glBegin(GL_QUADS);
        const float c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& v : c) {
            glNormal3f(0, 0, 1);
            gl_api.MultiTexCoord2f(GL_TEXTURE0, (v[0] + 1) / 2, (1 - v[1]) / 2);
            glMultiTexCoord3f(GL_TEXTURE1, 1, 0, 0);
            glVertex3f(v[0], v[1], -0.5f);
        }
        glEnd();
    }

    // The middle pixel, 0..255 each.
    std::array<int, 3> middle() {
        auto px = read_pixels();
        size_t at = (size_t(kHeight / 2) * kWidth + kWidth / 2) * 3;
        return {px[at], px[at + 1], px[at + 2]};
    }
    std::array<int, 3> draw(int program) {
        glClear(GL_COLOR_BUFFER_BIT);
        EXPECT_TRUE(use_shader_program(program));
        quad();
        stop_shader_program();
        return middle();
    }
};

void expect_grey(std::array<int, 3> px, double value, const char* what) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(px[size_t(k)], value * 255, 2.0) << what;
}

TEST_F(Shaders, AllSevenBuildInOrder) {
    EXPECT_TRUE(shaders_enabled());
    EXPECT_TRUE(terrain_shaders_enabled());
    const char* names[] = {"lit", "env", "norm_lit", "norm_env", "norm_spec_lit", "terrain_normals", "terrain"};
    for (int i = 0; i < kProgramCount; ++i) {
        EXPECT_STREQ(shader_program_name(i), names[i]);
        EXPECT_TRUE(use_shader_program(i)) << names[i];
    }
    stop_shader_program();
    // Which program a mesh takes.
    EXPECT_EQ(mesh_program(true, true, false, true), kProgramNormSpecLit);
    EXPECT_EQ(mesh_program(true, false, false, true), kProgramNormLit);
    EXPECT_EQ(mesh_program(false, true, false, true), kProgramLit);
    EXPECT_EQ(mesh_program(false, false, true, true), kProgramEnv);
    EXPECT_EQ(mesh_program(true, true, true, true), kProgramNormEnv);
    EXPECT_EQ(mesh_program(true, false, true, false), kProgramNormLit);
}

TEST_F(Shaders, DiffuseAndTheSpecularMapsExponentRule) {
    // The sun 60 degrees off the normal: n.l = 0.5, and the reflected view
    // ray (straight back at the middle pixel) makes the same 0.5 with it.
    const Vec3 sun{0, std::sqrt(0.75f), 0.5f};
    plain(0, 255, 255, 255, 255);
    light(sun, 0.1f, 0.4f, 1);
    // Lit, material shininess 1: 0.1 + 0.4 x 0.5 + 0.5^1.
    expect_grey(draw(kProgramLit), 0.1 + 0.2 + 0.5, "lit");
    // No specular at all with a black material specular.
    const float black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    expect_grey(draw(kProgramLit), 0.3, "diffuse only");

    // The specular map with white specular colour over a normal map of
    // (128, 128, 255): tilted by 1/255 towards the tangent and bitangent
    // (x and y here), which the figures below take into account.
    plain(1, 128, 128, 255, 255);
    const double e = 1 / 255.0, len = std::sqrt(2 * e * e + 1);
    const double ny = e / len, nz = 1 / len;
    const double ndl = ny * sun.y + nz * sun.z;
    const double rdl = 2 * nz * ny * sun.y + (2 * nz * nz - 1) * sun.z;  // reflect((0,0,-1), n) . sun
    struct Case {
        unsigned char alpha;
        double exponent;
    };
    const Case cases[] = {
        {255, 1},       // 128.125 or more: the material's shininess
        {0, 0.125},     // alpha 0: exponent 0.125
        {128, 64.375},  // about 64: nothing left
    };
    for (const Case& c : cases) {
        plain(2, 255, 255, 255, c.alpha);
        double want = 0.1 + 0.4 * ndl + std::pow(rdl, c.exponent);
        expect_grey(draw(kProgramNormSpecLit), std::min(1.0, want), "specular map");
    }
}

TEST_F(Shaders, FlatNormalMapMatchesNoneAndFogMatchesTheFixedFunction) {
    plain(0, 200, 160, 120, 255);
    light(normalize(Vec3{0.3f, 0.4f, 0.8f}), 0.2f, 0.6f, 20);
    std::array<int, 3> none = draw(kProgramLit);
    plain(1, 128, 128, 255, 255);
    std::array<int, 3> flat = draw(kProgramNormLit);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(flat[size_t(k)], none[size_t(k)], 2) << k;

    // Fog at eye distance 0.5 with density 2: exp(-1) of the colour left.
    const float black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, 2);
    const float fog[4] = {0.2f, 0.4f, 0.9f, 1};
    glFogfv(GL_FOG_COLOR, fog);
    glHint(GL_FOG_HINT, GL_NICEST);
    std::array<int, 3> shaded = draw(kProgramLit);
    // The fixed-function pipeline, same light and material, same fog.
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    quad();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    std::array<int, 3> fixed = middle();
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(shaded[size_t(k)], fixed[size_t(k)], 2) << k;
    // And by hand: n.l = 0.8, texel 200/255 for red.
    double lit_red = (0.2 + 0.6 * 0.8) * 200 / 255.0, f = std::exp(-1.0);
    EXPECT_NEAR(shaded[0], (lit_red * f + 0.2 * (1 - f)) * 255, 2);
}

TEST_F(Shaders, EnvironmentLookupFollowsTheReflectedRay) {
    // Quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
    const unsigned char env[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    texture(0, env);
    // The view ray comes straight back off the quad (eye +z); the matrix
    // turns it 45 degrees about y to world (1, 0, 1) / sqrt 2: a horizontal
    // ray, half way out on the polar map, at (0.68, 0.68).
    const float c = std::sqrt(0.5f);
    const float turn[9] = {c, 0, c, 0, 1, 0, -c, 0, c};
    glColor4f(1, 0.5f, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(use_shader_program(kProgramEnv));
    set_shader_envmat(turn);
    quad();
    stop_shader_program();
    std::array<int, 3> px = middle();
    EXPECT_NEAR(px[0], 255, 2);  // bottom-right white times the vertex colour
    EXPECT_NEAR(px[1], 128, 2);
    EXPECT_NEAR(px[2], 255, 2);
    // The other way round: (-1, 0, -1) lands top-left, red.
    const float back[9] = {-c, 0, -c, 0, 1, 0, c, 0, -c};
    glColor4f(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(use_shader_program(kProgramEnv));
    set_shader_envmat(back);
    quad();
    stop_shader_program();
    px = middle();
    EXPECT_NEAR(px[0], 255, 2);
    EXPECT_NEAR(px[1], 0, 2);
}

TEST_F(Shaders, GroundOfBrightnessZeroIsLitByAmbientOnly) {
    plain(0, 255, 255, 255, 255);
    plain(2, 255, 255, 0, 0);  // full specular strength, exponent 0.125
    light(Vec3{0, 0, 1}, 0.25f, 0.5f, 10);
    plain(1, 128, 0, 128, 255);  // straight up, brightness 0
    expect_grey(draw(kProgramTerrain), 0.25, "brightness 0");
    // Full brightness with the sun straight above (the map's normal is up
    // in the model frame, here eye y): ambient and the whole diffuse; the
    // reflected view ray runs level, so no specular.
    light(Vec3{0, 1, 0}, 0.25f, 0.5f, 10);
    plain(1, 128, 255, 128, 255);
    expect_grey(draw(kProgramTerrain), 0.75, "brightness 1");
}

// A strip along x: the left half on bone 0, the right half on bone 1, the
// middle column shared; bone 1 turns 30 degrees about z round its centre
// and moves up.
KmMesh two_bone_strip(std::vector<BonePose>& bones) {
    KmMesh m;
    m.bone_count = 2;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 1; ++j) {
            float x = -0.8f + 0.4f * float(i), y = -0.1f + 0.2f * float(j);
            m.positions.insert(m.positions.end(), {x, y, -0.5f});
            m.normals.insert(m.normals.end(), {0, 0, 1});
            float w1 = i < 2 ? 0.0f : i == 2 ? 0.5f : 1.0f;
            m.bone_weights.insert(m.bone_weights.end(), {1 - w1, w1, 0, 0});
            m.bone_indexes.insert(m.bone_indexes.end(), {0, 1, 0, 0});
        }
    for (int i = 0; i < 4; ++i) {
        int a = 2 * i, b = a + 1, c = a + 2, d = a + 3;
        m.triangles.insert(m.triangles.end(), {a, c, d, a, d, b});
    }
    bones.assign(2, BonePose{});
    const float s = 0.5f, co = std::sqrt(0.75f);
    bones[1].centre = {0, 0, -0.5f};
    const float r[9] = {co, -s, 0, s, co, 0, 0, 0, 1};
    std::copy(r, r + 9, bones[1].rotation);
    bones[1].translation = {0, 0.2f, -0.5f};
    bones[0].translation = {0, 0, 0};
    bones[0].centre = {0, 0, 0};
    return m;
}

// The rows and columns the lit pixels span: x0, x1, y0, y1.
std::array<int, 4> footprint(const std::vector<unsigned char>& px, int width, int height) {
    int x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (px[(size_t(y) * width + x) * 3] > 128) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return {x0, x1, y0, y1};
}

TEST_F(Shaders, TwoBoneModelSkinsTheSameOnTheCardAndOnTheProcessor) {
    std::vector<BonePose> bones;
    KmMesh m = two_bone_strip(bones);
    const float s = 0.5f, co = std::sqrt(0.75f);

    auto draw_mesh = [&](const std::vector<float>& pos, bool skinned_attributes) {
        glBegin(GL_TRIANGLES);
        for (int idx : m.triangles) {
            size_t v = size_t(idx);
            glNormal3f(0, 0, 1);
            gl_api.MultiTexCoord2f(GL_TEXTURE0, 0.5f, 0.5f);
            if (skinned_attributes) {
                glMultiTexCoord4f(GL_TEXTURE2, m.bone_weights[4 * v], m.bone_weights[4 * v + 1], 0, 0);
                glMultiTexCoord4f(GL_TEXTURE3, float(m.bone_indexes[4 * v]), float(m.bone_indexes[4 * v + 1]),
                                  0, 0);
            }
            glVertex3f(pos[3 * v], pos[3 * v + 1], pos[3 * v + 2]);
        }
        glEnd();
    };
    plain(0, 255, 255, 255, 255);
    light(Vec3{0, 0, 1}, 1, 0, 1);
    const float black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);

    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(use_shader_program(kProgramLit));
    set_shader_bones(bones);
    draw_mesh(m.positions, true);
    stop_shader_program();
    std::array<int, 4> card = footprint(read_pixels(), kWidth, kHeight);

    std::vector<float> pos, nrm;
    skin_mesh(m, bones, pos, nrm);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(1, 1, 1);
    draw_mesh(pos, false);
    std::array<int, 4> cpu = footprint(read_pixels(), kWidth, kHeight);
    ASSERT_GE(card[1], 0) << "nothing drawn";
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(card[size_t(k)], cpu[size_t(k)], 1) << k;
    // The turn lifted the right end above the left one.
    EXPECT_GT(cpu[3] - cpu[2], 0.2 * kHeight / 2);
    // The processor's formula by hand for the right end's top vertex.
    float x = 0.8f, y = 0.1f;
    EXPECT_NEAR(pos[3 * 9], co * x - s * y, 1e-5);
    EXPECT_NEAR(pos[3 * 9 + 1], s * x + co * y + 0.2f, 1e-5);
}

TEST_F(Shaders, SkinnedModelsAreDrawnInTheirBonePosesOnBothPaths) {
    std::vector<BonePose> bones;
    Model model;
    model.km.meshes.push_back(two_bone_strip(bones));
    model.km.meshes[0].shininess = 1;
    model.km.meshes[0].texcoords.assign(model.km.meshes[0].positions.size() / 3 * 2, 0.5f);
    plain(0, 255, 255, 255, 255);
    light(Vec3{0, 0, 1}, 1, 0, 1);
    const float none[4] = {0, 0, 0, 1}, full[4] = {1, 1, 1, 1};
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glLightfv(GL_LIGHT0, GL_AMBIENT, full);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, full);
    auto drawn = [&](const std::vector<BonePose>* poses) {
        glClear(GL_COLOR_BUFFER_BIT);
        draw_mesh_model(model, textures[0], 1, 0, poses);
        return footprint(read_pixels(), kWidth, kHeight);
    };
    std::array<int, 4> card = drawn(&bones), as_modelled = drawn(nullptr);
    free_shaders();
    std::array<int, 4> cpu = drawn(&bones);
    ASSERT_GE(card[1], 0) << "nothing drawn";
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(card[size_t(k)], cpu[size_t(k)], 1) << k;
    // The posed strip reaches well above the strip as modelled.
    EXPECT_GT(card[3] - as_modelled[3], 0.1 * kHeight / 2);
    forget_mesh_shading();
    reset_model_polygons_drawn();
}

TEST_F(Shaders, PlacedModelsFindTheirNormalMapByTheModelsName) {
    // A quad facing the viewer; the statue's normal map turns its normals
    // along the surface (out of the sun), the other model has none.
    MemoryFiles files;
    files.put("@plain.ppm", std::string("P6 1 1 255\n\xff\xff\xff", 14));
    files.put("@statue_norm.ppm", std::string("P6 1 1 255\n\xff\x80\x80", 14));
    files.put("@flat_norm.ppm", std::string("P6 1 1 255\n\x80\x80\xff", 14));
    KmModel km;
    km.meshes.resize(1);
    km.meshes[0].shininess = 1;
    const float c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, normal[3] = {0, 0, 1};
    for (const auto& v : c) {
        const float p[3] = {v[0], v[1], -0.5f};
        km_add_vertex(km.meshes[0], p, normal, (v[0] + 1) / 2, (v[1] + 1) / 2);
    }
    km_add_triangle(km.meshes[0], 0, 1, 2);
    km_add_triangle(km.meshes[0], 0, 2, 3);
    std::string text;
    encode_km(km, text);
    files.put("@statue.km", text);
    files.put("@other.km", text);
    set_texture_file_reader(files.reader());
    set_model_file_reader(files.reader());
    set_model_name_list([&files] { return files.names(); });

    light(Vec3{0, 0, 1}, 1, 1, 1);
    const float amb[4] = {0.1f, 0.1f, 0.1f, 1}, dif[4] = {0.8f, 0.8f, 0.8f, 1}, black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, dif);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    unsigned plain = load_texture("@plain.ppm");
    ASSERT_NE(plain, 0u);
    auto draw_named = [&](const char* name) {
        const Model* m = load_mesh_model(name);
        EXPECT_TRUE(m) << name;
        glClear(GL_COLOR_BUFFER_BIT);
        if (m) draw_mesh_model(*m, plain, 1, 1);
        return middle();
    };
    expect_grey(draw_named("@other.km"), 0.9, "no normal map: lit head on");
    expect_grey(draw_named("@statue.km"), 0.1, "the model's own normal map");
    // Without shader programs the same statue is lit as if flat.
    free_shaders();
    expect_grey(draw_named("@statue.km"), 0.9, "fixed function");

    forget_mesh_shading();
    reset_model_polygons_drawn();
    free_all_models();
    free_all_textures();
    set_texture_file_reader(nullptr);
    set_model_file_reader(nullptr);
    set_model_name_list(nullptr);
}

// Models drawn in a batch keep the texture and program of the model before
// only when they share its texture and maps: a row of small quads, each
// with its own model and picture, comes out the same batched as drawn one
// by one, with programs and without.
TEST_F(Shaders, BatchedModelsLookAsDrawnOneByOne) {
    MemoryFiles files;
    files.put("@red.ppm", std::string("P6 1 1 255\n\xff\x20\x20", 14));
    files.put("@blue.ppm", std::string("P6 1 1 255\n\x20\x20\xff", 14));
    files.put("@statue_norm.ppm", std::string("P6 1 1 255\n\xff\x80\x80", 14));
    files.put("@flat_norm.ppm", std::string("P6 1 1 255\n\x80\x80\xff", 14));
    KmModel km;
    km.meshes.resize(1);
    km.meshes[0].shininess = 1;
    const float c[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, normal[3] = {0, 0, 1};
    for (const auto& v : c) {
        const float p[3] = {v[0] * 0.1f, v[1] * 0.5f, -0.5f};
        km_add_vertex(km.meshes[0], p, normal, (v[0] + 1) / 2, (v[1] + 1) / 2);
    }
    km_add_triangle(km.meshes[0], 0, 1, 2);
    km_add_triangle(km.meshes[0], 0, 2, 3);
    std::string text;
    encode_km(km, text);
    files.put("@statue.km", text);
    files.put("@other.km", text);
    files.put("@flat.km", text);
    set_texture_file_reader(files.reader());
    set_model_file_reader(files.reader());
    set_model_name_list([&files] { return files.names(); });
    light(Vec3{0, 0, 1}, 1, 1, 1);
    const float amb[4] = {0.1f, 0.1f, 0.1f, 1}, dif[4] = {0.8f, 0.8f, 0.8f, 1}, black[4] = {0, 0, 0, 1};
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, dif);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    const unsigned red = load_texture("@red.ppm"), blue = load_texture("@blue.ppm");
    ASSERT_NE(red, 0u);
    ASSERT_NE(blue, 0u);
    struct Item {
        const char* model;
        unsigned texture;
    };
    // Same as the one before, a new picture, maps on the same picture,
    // other maps of the same kind (a flat normal map), a model without maps
    // again, no picture at all.
    const Item row[] = {{"@other.km", red},  {"@other.km", red},   {"@other.km", blue},
                        {"@statue.km", blue}, {"@flat.km", blue},  {"@other.km", blue},
                        {"@statue.km", 0},    {"@other.km", red}};
    const int n = static_cast<int>(std::size(row));
    auto draw_row = [&](bool batched) {
        glClear(GL_COLOR_BUFFER_BIT);
        if (batched) begin_mesh_batch();
        for (int i = 0; i < n; ++i) {
            const Model* m = load_mesh_model(row[i].model);
            EXPECT_TRUE(m);
            if (!m) continue;
            glPushMatrix();
            glTranslatef(-0.8f + 1.6f * i / (n - 1), 0, 0);
            draw_mesh_model(*m, row[i].texture, 1, 1);
            glPopMatrix();
        }
        if (batched) end_mesh_batch();
        const std::vector<unsigned char> px = read_pixels();
        std::vector<std::array<int, 3>> out;
        for (int i = 0; i < n; ++i) {
            const int x = static_cast<int>((0.1f + 0.8f * i / (n - 1)) * kWidth);
            const size_t at = (size_t(kHeight / 2) * kWidth + size_t(x)) * 3;
            out.push_back({px[at], px[at + 1], px[at + 2]});
        }
        return out;
    };
    for (bool programs : {true, false}) {
        if (!programs) free_shaders();
        const auto one_by_one = draw_row(false);

        EXPECT_EQ(draw_row(true), one_by_one) << (programs ? "programs" : "fixed function");
        // The pictures and maps show: red, blue, and the normal map turning
        // the statue out of the light.
        EXPECT_GT(one_by_one[0][0], one_by_one[0][2] + 50);
        EXPECT_GT(one_by_one[2][2], one_by_one[2][0] + 50);
        if (programs) {
            EXPECT_LT(one_by_one[3][2], one_by_one[2][2] - 50);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(one_by_one[4][k], one_by_one[2][k], 2);
        }
    }
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(bound_shader_program(), kProgramNone);

    forget_mesh_shading();
    reset_model_polygons_drawn();
    free_all_models();
    free_all_textures();
    set_texture_file_reader(nullptr);
    set_model_file_reader(nullptr);
    set_model_name_list(nullptr);
}

TEST_F(Shaders, BrokenSourceIsLoggedAndLeavesTheFixedFunctionPath) {
    LogCapture log;
    set_shader_source_override(kProgramNormEnv, "#version 120\nvoid main() { this is not a shader }\n");
    EXPECT_FALSE(init_shaders(true, false));
    set_shader_source_override(kProgramNormEnv, nullptr);
    EXPECT_FALSE(shaders_enabled());
    EXPECT_FALSE(use_shader_program(kProgramLit));  // every program dropped
    std::string text = log.text();
    EXPECT_NE(text.find("vertex shader status for lit:"), std::string::npos);
    EXPECT_NE(text.find("link status for lit:"), std::string::npos);
    EXPECT_NE(text.find("fragment shader status for norm_env:"), std::string::npos);
    EXPECT_EQ(text.find("link status for norm_env:"), std::string::npos);
    // Not wanted: nothing is built, nothing logged.
    EXPECT_FALSE(init_shaders(false, false));
    // The sources restored build again.
    EXPECT_TRUE(init_shaders(true, false));
    EXPECT_FALSE(terrain_shaders_enabled());
}

}  // namespace
