#include <gtest/gtest.h>

#include "cache_fixtures.h"
#include "data/settings.h"
#include "render/gl.h"
#include "render/model.h"
#include "render/texture.h"

namespace {

std::string triangle_model(float shininess) {
    return "KM1\n" + std::to_string(shininess) +
           " 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n";
}

struct ModelCacheTest : ::testing::Test {
    MemoryFiles files;
    void SetUp() override {
        free_all_models();
        set_model_file_reader(files.reader());
        set_model_name_list([this] { return files.names(); });
        set_load_generation(1);
    }
    void TearDown() override {
        free_all_models();
        set_model_file_reader(nullptr);
        set_model_name_list(nullptr);
        set_load_generation(0);
    }
};

TEST_F(ModelCacheTest, LevelOfDetailChain) {
    files.put("@frame.km", triangle_model(32));
    files.put("@frame_lod5.km", triangle_model(16));
    files.put("@frame_lod3.km", triangle_model(8));
    files.put("@frame_lod.km", triangle_model(4));
    Model* m = load_model("@frame.km");
    ASSERT_NE(m, nullptr);
    std::vector<float> distances;
    for (const Model* l = m->lower.get(); l; l = l->lower.get())
        distances.push_back(l->switch_distance);
    EXPECT_EQ(distances, (std::vector<float>{8, 32}));
    EXPECT_EQ(pick_model_detail(*m, 7.9f), m);
    EXPECT_EQ(pick_model_detail(*m, 8.0f)->km.meshes[0].shininess, 8.0f);
    EXPECT_EQ(pick_model_detail(*m, 100.0f)->km.meshes[0].shininess, 16.0f);

    // A plain path gets no chain.
    files.put("frame.km", triangle_model(32));
    files.put("frame_lod3.km", triangle_model(8));
    Model* plain = load_model("frame.km");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->lower, nullptr);
}

// The "model_detail" setting moves the distances the chain switches at:
// more detail keeps the full model further out, less adds a bias as well.
TEST_F(ModelCacheTest, ModelDetailScalesTheSwitchDistances) {
    files.put("@frame.km", triangle_model(32));
    files.put("@frame_lod5.km", triangle_model(16));
    files.put("@frame_lod3.km", triangle_model(8));
    Model* m = load_model("@frame.km");
    ASSERT_NE(m, nullptr);
    struct Case {
        double model_detail;
        float eye;
        float shininess_drawn;
    };
    const Case cases[] = {
        {50, 6, 32},  {50, 10, 8},  // scale 1, no bias: the eye distance itself
        {90, 10, 32},               // scale 0.2
        {30, 6, 8},                 // scale 1.4 cubed: 16.5 ft
        {10, 6, 16},                // scale 1.8 cubed and bias 50: 85 ft
    };
    for (const Case& c : cases) {
        Settings s;
        s.model_detail.value = c.model_detail;
        RenderValues v = derived_render_values(s);
        float d = level_of_detail_distance(c.eye, v.lod_scale, v.lod_bias);
        EXPECT_EQ(pick_model_detail(*m, d)->km.meshes[0].shininess, c.shininess_drawn)
            << "model_detail " << c.model_detail << " at " << c.eye << " ft";
    }
}

// The detail follows how large a model shows: the switch distances hold at
// 512 pixels per ft seen 1 ft away; a smaller view counts things as further
// away, a larger one as nearer, and no scale leaves the eye distance.
TEST_F(ModelCacheTest, DetailFollowsTheSizeOnTheScreen) {
    files.put("@frame.km", triangle_model(32));
    files.put("@frame_lod5.km", triangle_model(16));
    Model* m = load_model("@frame.km");
    ASSERT_NE(m, nullptr);
    struct Case {
        float eye, pixels_per_ft, counted, shininess_drawn;
    };
    const Case cases[] = {
        {20, 512, 20, 32},   // as authored
        {20, 0, 20, 32},     // no scale: the eye distance
        {20, 224, 45.7f, 16},  // 640 x 480 at 110 degrees: 2.29 times as far
        {12, 224, 27.4f, 32},
        {40, 1024, 20, 32},  // twice as large: half as far
    };
    for (const Case& c : cases) {
        const float d = screen_detail_distance(c.eye, c.pixels_per_ft);
        EXPECT_NEAR(d, c.counted, 0.1f) << c.eye << " ft at " << c.pixels_per_ft;
        EXPECT_EQ(pick_model_detail(*m, d)->km.meshes[0].shininess, c.shininess_drawn)
            << c.eye << " ft at " << c.pixels_per_ft;
    }
}

TEST_F(ModelCacheTest, LookupCaseMismatchAndGenerations) {
    LogCapture log;
    files.put("@gate.km", triangle_model(32));
    files.put("@broken.km", "KM1\n32 1 1 1 1 3 1\n0 0 0\n");
    Model* gate = load_model("@gate.km");
    ASSERT_NE(gate, nullptr);
    EXPECT_EQ(load_model("@gate.km"), gate);
    EXPECT_EQ(load_model("@GATE.km"), gate);
    EXPECT_EQ(log.count("Warning: case mismatch on '@GATE.km'"), 1);
    EXPECT_EQ(load_model("@broken.km"), nullptr);
    EXPECT_EQ(load_model("@missing.km"), nullptr);

    set_load_generation(0);
    files.put("@font.km", triangle_model(32));
    ASSERT_NE(load_model("@font.km"), nullptr);  // generation 0: kept for the run

    set_load_generation(2);
    set_log_level(1);
    free_stale_models();
    set_log_level(0);
    EXPECT_EQ(cached_model_count(), 1);
    EXPECT_EQ(log.count("deleting model @gate.km"), 1);

    // Using a model in the new generation keeps it through the next free.
    Model* again = load_model("@gate.km");
    ASSERT_NE(again, nullptr);
    free_stale_models();
    EXPECT_EQ(cached_model_count(), 2);
}

}  // namespace

namespace {

// A unit box as 8 corners and 12 triangles wound counter-clockwise seen
// from outside.
struct Shell {
    std::vector<float> positions;
    std::vector<int32_t> triangles;
};
Shell box() {
    Shell s;
    for (int k = 0; k < 8; ++k)
        s.positions.insert(s.positions.end(), {float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)});
    s.triangles = {0, 2, 1, 1, 2, 3,   // z = 0, facing -z
                   4, 5, 6, 5, 7, 6,   // z = 1
                   0, 1, 4, 1, 5, 4,   // y = 0
                   2, 6, 3, 3, 6, 7,   // y = 1
                   0, 4, 2, 2, 4, 6,   // x = 0
                   1, 3, 5, 3, 7, 5};  // x = 1
    return s;
}

TEST(ClosedMeshes, OnlyClosedConsistentShellsHideASide) {
    struct Case {
        const char* what;
        Shell shell;
        int hidden;
    };
    std::vector<Case> cases;
    cases.push_back({"closed box", box(), GL_BACK});
    Shell inside_out = box();
    for (size_t k = 0; k < inside_out.triangles.size(); k += 3)
        std::swap(inside_out.triangles[k + 1], inside_out.triangles[k + 2]);
    cases.push_back({"wound the other way", inside_out, GL_FRONT});
    Shell open = box();
    open.triangles.resize(open.triangles.size() - 6);
    cases.push_back({"one face missing", open, 0});
    Shell flipped = box();
    std::swap(flipped.triangles[1], flipped.triangles[2]);
    cases.push_back({"one triangle wound wrongly", flipped, 0});
    // The top face on vertices of its own, a hair off (a seam worked out
    // round a circle): still one closed surface.
    Shell seam = box();
    for (int k : {4, 5, 6, 7}) {
        for (int c = 0; c < 3; ++c) seam.positions.push_back(seam.positions[k * 3 + c] + 1e-6f);
    }
    for (size_t t = 6; t < 12; ++t) seam.triangles[t] += 4;
    cases.push_back({"seam split by position", seam, GL_BACK});
    Shell plate;
    plate.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    plate.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};  // both faces of a square
    cases.push_back({"flat plate seen from both sides", plate, 0});
    Shell bad = box();
    bad.triangles[0] = 99;
    cases.push_back({"index out of range", bad, 0});
    for (const Case& c : cases)
        EXPECT_EQ(closed_mesh_hidden_side(c.shell.positions, c.shell.triangles), c.hidden) << c.what;
}

}  // namespace
