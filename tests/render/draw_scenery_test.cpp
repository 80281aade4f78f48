#include "render/draw_scenery.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cache_fixtures.h"
#include "draw_fixture.h"
#include "formats/image.h"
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
