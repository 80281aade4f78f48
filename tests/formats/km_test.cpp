/*
 * Exercises the KM mesh text format through parse_km on legacy files without magic, on KM1 meshes
 * with per-mesh headers, and on KM2 files that add bone weights. It also covers tangent building,
 * error handling, an encode_km write-then-parse round trip, and choosing LOD siblings by file
 * name. parse fixes the file name to "@test.km", which every failing case and the bone warning
 * must quote.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/km.h"

namespace {

bool parse(const std::string& text, KmModel& model, std::string& error) {
    return parse_km({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "@test.km", model,
                    error);
}

// One triangle: positions along x and y, texture u along x and v along y.
const char* kTriangleBody =
    "0 0 0  0 0 1  0 0\n"
    "1 0 0  0 0 1  1 0\n"
    "0 1 0  0 0 1  0 1\n"
    "0 1 2\n";

TEST(KmParse, LegacyAndKm1Meshes) {
    KmModel model;
    std::string error;
    // A legacy file opens directly with the vertex and triangle counts, 3 and 1, and gets
    // shininess 32.
    ASSERT_TRUE(parse(std::string("3 1\n") + kTriangleBody, model, error)) << error;
    EXPECT_EQ(model.version, 0);
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].shininess, 32.0f);
    EXPECT_FLOAT_EQ(model.meshes[0].texcoords[5], 0.0f);  // v held as 1 - v

    // A KM1 mesh header is seven numbers: the first is the shininess exponent, the second is
    // alpha, and the last two are the vertex and triangle counts. A first field of -2 gives a
    // self-lit mesh that keeps its alpha. A first field of -1 hides that mesh and the one after
    // it.
    std::string km1 = std::string("KM1\n0.01 0.5 1 0.5 0.25 3 1\n") + kTriangleBody +
                      "-2 0.5 1 1 1 3 1\n" + kTriangleBody + "-1 0.3 1 1 1 3 1\n" + kTriangleBody +
                      "64 1 1 1 1 3 1\n" + kTriangleBody;
    ASSERT_TRUE(parse(km1, model, error)) << error;
    ASSERT_EQ(model.meshes.size(), 4u);
    EXPECT_EQ(model.meshes[0].shininess, 0.125f);  // exponents stay at or above 1/8
    EXPECT_EQ(model.meshes[0].alpha, 1.0f);        // alpha only counts for marker meshes
    EXPECT_EQ(model.meshes[1].shininess, kShininessSelfLit);
    EXPECT_EQ(model.meshes[1].alpha, 0.5f);
    EXPECT_TRUE(model.has_marker_mesh);
    EXPECT_EQ(model.drawn_mesh_count(), 2);  // the -1 mesh and the one after it are not drawn
}

TEST(KmParse, TangentsFollowTextureU) {
    KmModel model;
    std::string error;
    ASSERT_TRUE(parse(std::string("KM1 32 1 1 1 1 3 1\n") + kTriangleBody, model, error)) << error;
    const std::vector<float>& t = model.meshes[0].tangents;
    ASSERT_EQ(t.size(), 9u);
    // u grows along +x; with v flipped on load, the sign rule points the
    // stored tangent along +x as well.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(t[3 * i], 1.0f, 1e-6f);
        EXPECT_NEAR(t[3 * i + 1], 0.0f, 1e-6f);
    }
    // All texture coordinates equal: the tangent falls back to the longer edge.
    ASSERT_TRUE(
        parse("KM1 32 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n2 0 0 0 0 1 0 0\n0 1 0 0 0 1 0 0\n0 1 2\n",
              model, error));
    EXPECT_NEAR(model.meshes[0].tangents[0], 1.0f, 1e-6f);
}

TEST(KmParse, BoneWeights) {
    // Five influences on the first vertex: the four largest stay, one warning
    // for the whole file although two vertexes overflow.
    std::string km2 =
        "KM2 5 rider\n32 1 1 1 1 3 1\n"
        "0 0 0 0 0 1 0 0  0.1 0.4 0.2 0.05 0.3\n"
        "1 0 0 0 0 1 1 0  0 0 0 0 0\n"
        "0 1 0 0 0 1 0 1  1 1 1 1 1\n"
        "0 1 2\n";
    KmModel model;
    std::string error;
    ASSERT_TRUE(parse(km2, model, error)) << error;
    EXPECT_EQ(model.skeleton, "rider");
    const KmMesh& m = model.meshes[0];
    ASSERT_EQ(m.bone_count, 5);
    // The dropped influence is 0.05 on bone 3. The four kept weights already sum to 1, so
    // normalising leaves 0.4 as 0.4 within float error.
    float sum = 0.4f + 0.2f + 0.3f + 0.1f;
    std::vector<std::pair<int, float>> got;
    // The test does not fix the slot order within a vertex, so the pairs are sorted by bone before
    // checking.
    for (int s = 0; s < 4; ++s) got.push_back({m.bone_indexes[s], m.bone_weights[s]});
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].first, 0);
    EXPECT_EQ(got[1].first, 1);
    EXPECT_EQ(got[2].first, 2);
    EXPECT_EQ(got[3].first, 4);
    EXPECT_NEAR(got[1].second, 0.4f / sum, 1e-6f);
    // Each vertex has four slots, so slots 4-7 belong to the second vertex.
    for (int s = 4; s < 8; ++s) {  // all zero: a quarter each, all on bone 0
        EXPECT_EQ(m.bone_weights[s], 0.25f);
        EXPECT_EQ(m.bone_indexes[s], 0);
    }
    int warnings = 0;
    for (const std::string& w : model.warnings)
        if (w == "Warning: vertex with more than 4 bone influences in '@test.km'") ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST(KmParse, BadInput) {
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        size_t meshes;
    } cases[] = {
        {"unknown version", "KM3\n32 1 1 1 1 0 0\n", false, 0},
        {"no mesh", "KM1\n", false, 0},
        {"negative vertex count", "KM1 32 1 1 1 1 -3 1\n", false, 0},
        {"huge vertex count", "KM1 32 1 1 1 1 100000000 1\n0 0 0", false, 0},
        {"triangle index past the vertexes",
         std::string("KM1 32 1 1 1 1 3 1\n") + "0 0 0 0 0 1 0 0\n" +
             "0 0 0 0 0 1 0 0\n0 0 0 0 0 1 0 0\n0 1 3\n",
         false, 0},
        {"negative bone count", "KM2 -1 s\n32 1 1 1 1 0 0\n", false, 0},
        {"legacy short vertex", "3 1\n0 0 0 0 0 1 0 0\n", false, 0},
        {"second mesh cut short",
         std::string("KM1 32 1 1 1 1 3 1\n") + kTriangleBody + "32 1 1 1 1 3 1\n0 0 0\n", true, 1},
        {"second mesh header partial",
         std::string("KM1 32 1 1 1 1 3 1\n") + kTriangleBody + "32 1 1\n", true, 1},
    };
    // Failing cases must name the file in the error text. In the two cut-short cases the
    // incomplete second mesh is dropped, and the file still loads with the first mesh only.
    for (const Case& c : cases) {
        KmModel model;
        std::string error;
        EXPECT_EQ(parse(c.text, model, error), c.loads) << c.what;
        if (c.loads) {
            EXPECT_EQ(model.meshes.size(), c.meshes) << c.what;
        } else {
            EXPECT_NE(error.find("@test.km"), std::string::npos) << c.what << ": " << error;
        }
    }
}

// The -2 shininess and the 0.75 alpha must survive writing and parsing. Texture coordinates pass
// through text, so they are compared within 1e-6.
TEST(KmWrite, RoundTripsThroughTheParser) {
    KmModel model;
    model.bone_count = 2;
    model.skeleton = "bike";
    KmMesh mesh;
    mesh.bone_count = 2;
    mesh.shininess = -2.0f;
    mesh.alpha = 0.75f;
    const float n[3] = {0, 1, 0};
    const float p[3][3] = {{0, 0, 0}, {1, 0, 0.5f}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) km_add_vertex(mesh, p[i], n, 0.25f * i, 0.1f * i);
    mesh.bone_weights = {0.5f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    mesh.bone_indexes = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    km_add_triangle(mesh, 0, 1, 2);
    model.meshes.push_back(mesh);
    KmMesh rigid;
    // A mesh with one vertex and no triangles still comes back as a second mesh.
    rigid.bone_count = 2;
    km_add_vertex(rigid, p[0], n, 0, 0);
    model.meshes.push_back(rigid);

    std::string text;
    encode_km(model, text);
    KmModel back;
    std::string error;
    ASSERT_TRUE(parse(text, back, error)) << error;
    ASSERT_EQ(back.meshes.size(), 2u);
    const KmMesh& m = back.meshes[0];
    EXPECT_EQ(m.shininess, -2.0f);
    EXPECT_EQ(m.alpha, 0.75f);
    EXPECT_EQ(m.positions, mesh.positions);
    EXPECT_EQ(m.triangles, mesh.triangles);
    for (size_t i = 0; i < m.texcoords.size(); ++i)
        EXPECT_NEAR(m.texcoords[i], mesh.texcoords[i], 1e-6f);
    // Slot 4 is the first slot of vertex 1, which sits fully on bone 1.
    EXPECT_EQ(m.bone_indexes[4], 1);
    EXPECT_EQ(m.bone_weights[4], 1.0f);
    EXPECT_EQ(m.bone_weights[0] + m.bone_weights[1], 1.0f);
}

TEST(KmLod, SiblingsInOrderOfDistance) {
    // Of the nine names only two come back, sorted by distance: lod3 at 8 and lod5 at 32. The bare
    // name frame_lod5.km is returned with "@" added. None of the other names is returned: the
    // folder path, the .gz name, the missing or non-digit level, and the other stems.
    std::vector<std::string> names = {"bikes/frame.km",   "frame.km",       "frame_lod5.km",
                                      "frame_lod3.km.gz", "frame_lod.km",   "frame_lodx.km",
                                      "frame2_lod1.km",   "@frame_lod3.km", "fram_lod1.km"};
    auto chain = km_lod_siblings("@frame.km", names);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], std::make_pair(8.0f, std::string("@frame_lod3.km")));
    EXPECT_EQ(chain[1], std::make_pair(32.0f, std::string("@frame_lod5.km")));
}

}  // namespace
