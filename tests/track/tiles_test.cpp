#include "track/tiles.h"

#include <gtest/gtest.h>

#include "track/terrain.h"

namespace {

TileTable read(const std::string& text, std::vector<std::string>* warnings_out = nullptr) {
    TileTable t;
    std::vector<std::string> warnings;
    read_tileinfo(text, t, warnings);
    if (warnings_out) *warnings_out = warnings;
    return t;
}

TEST(Tileinfo, DefaultsAndTheSortedFrictionCurve) {
    TileTable t = read(
        "texture @tiles/dirt.png\n"
        "addtile\n"
        "  \ttexture @grass.png\r\n"
        "\n"
        "friction 0.8 20\n"
        "friction 1.2 5\n"
        "addtile\n"
        "friction 0.6 3\n"
        "roll_resist 2 4 0\n"
        "addtile\n"
        "friction 9 9\n");  // after the last addtile: no type
    ASSERT_EQ(t.types.size(), 3u);
    const TileType& plain = t.types[0];
    EXPECT_EQ(plain.texture, "@tiles/dirt.png");
    EXPECT_EQ(plain.texture_name, "dirt.png");
    for (float v : {0.0f, 1.0f, 7.0f, 300.0f}) {
        EXPECT_FLOAT_EQ(tile_friction(plain, v), 1.0f);
        EXPECT_FLOAT_EQ(tile_roll_resist(plain, v, 0.0f), 5.0f);
        EXPECT_FLOAT_EQ(tile_roll_resist(plain, v, 1.0f), 15.0f);
    }
    for (const RoostKind& r : plain.roost) EXPECT_EQ(r.kind, kRoostOff);
    EXPECT_FLOAT_EQ(plain.erosion.max_slope, 0.25f);
    EXPECT_FLOAT_EQ(plain.erosion.on_speed, 15.0f);

    // (0.8 at 20), (1.2 at 5) sort to (1.2 at 5), (0.8 at 20); in between the
    // curve follows the speed squared: at 10 ft/s a fifth of the way from 25
    // to 400, 1.2 - 0.4 / 5 (plain speed would give a third of the way, 1.0667).
    const TileType& grass = t.types[1];
    EXPECT_EQ(grass.texture, "@grass.png");
    const float grass_curve[][2] = {{0, 1.2f},         {5, 1.2f},  {10, 1.12f},
                                    {15, 0.98666667f}, {20, 0.8f}, {50, 0.8f}};
    for (const auto& [speed, mu] : grass_curve)
        EXPECT_NEAR(tile_friction(grass, speed), mu, 1e-6) << speed << " ft/s";

    // One point gives its coefficient at every speed; a speed of 0 given in
    // the file is raised so the point still counts.
    const TileType& one = t.types[2];
    for (float s : {0.0f, 3.0f, 100.0f}) EXPECT_FLOAT_EQ(tile_friction(one, s), 0.6f);
    EXPECT_FLOAT_EQ(one.roll_resist[0].speed, kMinCurveSpeed);
    EXPECT_FLOAT_EQ(tile_roll_resist(one, 10.0f, 0.5f), 3.0f);
}

TEST(Tileinfo, RollingResistanceInterpolatesInPlainSpeed) {
    TileTable t = read("roll_resist 10 20 10\nroll_resist 2 4 2\naddtile\n");
    const TileType& ty = t.types[0];
    // Points (2 .. 4 at 2 ft/s) and (10 .. 20 at 10 ft/s); the blend w runs
    // from the low to the high figure.
    struct Case {
        float speed, w, resist;
    } cases[] = {
        {0, 0, 2},          {0, 1, 4},                // below the first point: its figures
        {4, 0, 4},          {4, 0.5f, 6}, {4, 1, 8},  // a quarter of the way in speed
        {6, 0, 6},          {6, 1, 12},               // half-way
        {60, 0.25f, 12.5f},                           // past the last point
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(tile_roll_resist(ty, c.speed, c.w), c.resist) << c.speed << " " << c.w;
}

TEST(Tileinfo, WarningsNeverStopTheReading) {
    std::string text =
        "friction 1\nroll_resist 1 2\nbogus thing\nerode_depth deep\nerode_lower 7\n";
    for (int i = 0; i < 9; ++i) text += "friction 1 " + std::to_string(i + 1) + "\n";
    for (int i = 0; i < 5; ++i) text += "roost\n";
    text += "addtile\n";
    std::vector<std::string> w;
    TileTable t = read(text, &w);
    ASSERT_EQ(t.types.size(), 1u);
    const std::vector<std::string> expected = {
        "tileinfo warning: bad friction parameters\n",
        "tileinfo warning: bad roll_resist parameters\n",
        "tileinfo warning: Unknown identifier 'bogus'\n",
        "tileinfo warning: bad erode_depth\n",
        "tileinfo warning: too many friction points\n",
        "tileinfo warning: too many roost types\n",
    };
    EXPECT_EQ(w, expected);
    EXPECT_FLOAT_EQ(t.types[0].erosion.depth, 1.0f);  // a bad value leaves the default
    EXPECT_FLOAT_EQ(t.types[0].erosion.lower, 7.0f);
    EXPECT_FLOAT_EQ(t.types[0].friction[7].speed, 8.0f);
}

TEST(Tileinfo, RoostKinds) {
    std::vector<std::string> w;
    TileTable t = read(
        "roost\n"
        "roost splash=0 count=3 texture=\"@wet spray.png\" r=300 g=12.9 fade_a=-256 fade_r=100 "
        "size=big what=1\n"
        "roost splash=2\n"
        "addtile\n",
        &w);
    const TileType& ty = t.types[0];
    // No keys: switched on with every default.
    EXPECT_EQ(ty.roost[0].kind, kRoostDirt);
    EXPECT_FLOAT_EQ(ty.roost[0].count, 10.0f);
    EXPECT_EQ(ty.roost[0].texture, "@roost.png");
    EXPECT_EQ(ty.roost[0].fade[3], -2);
    // splash=0 stays a roost; quoted text is kept whole; fades are per step.
    const RoostKind& r = ty.roost[1];
    EXPECT_EQ(r.kind, kRoostDirt);
    EXPECT_FLOAT_EQ(r.count, 3.0f);
    EXPECT_EQ(r.texture, "@wet spray.png");
    EXPECT_EQ(r.color[0], 255);
    EXPECT_EQ(r.color[1], 12);
    EXPECT_EQ(r.fade[3], -2);
    EXPECT_EQ(r.fade[0], 0);        // 100 / 128 truncates to 0
    EXPECT_FLOAT_EQ(r.size, 0.0f);  // a bad value stores 0
    EXPECT_EQ(ty.roost[2].kind, kRoostSplash);
    EXPECT_EQ(ty.roost[3].kind, kRoostOff);
    EXPECT_EQ(w,
              (std::vector<std::string>{"tileinfo warning: bad size\n",
                                        "tileinfo warning: unknown roost parameter 'what=1'\n"}));
}

TEST(Tileinfo, StopsAt256TypesAndRoundTripsThroughTheWriter) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += "addtile\n";
    EXPECT_EQ(read(many).types.size(), 256u);

    TileTable a = read(
        "texture @mud.png\nfriction 0.5 2\nfriction 0.9 30\nroll_resist 1 2 3\n"
        "roost splash=1 count=4 fade_a=-512 r=10\nerode_radius 6\naddtile\ntexture "
        "@dirt.png\naddtile\n");
    TileTable b = read(write_tileinfo(a));
    ASSERT_EQ(b.types.size(), 2u);
    EXPECT_EQ(b.types[0].texture, "@mud.png");
    EXPECT_FLOAT_EQ(tile_friction(b.types[0], 10.0f), tile_friction(a.types[0], 10.0f));
    EXPECT_FLOAT_EQ(tile_roll_resist(b.types[0], 3.0f, 0.5f), 1.5f);
    EXPECT_EQ(b.types[0].roost[0].kind, kRoostSplash);
    EXPECT_EQ(b.types[0].roost[0].fade[3], -4);
    EXPECT_EQ(b.types[0].roost[0].color[0], 10);
    EXPECT_EQ(b.types[0].roost[1].kind, kRoostOff);
    EXPECT_FLOAT_EQ(b.types[0].erosion.radius, 6.0f);
    EXPECT_EQ(b.types[1].transition, a.types[1].transition);
}

TEST(Texturelist, NumbersOrJustAName) {
    TileTable t;
    ASSERT_TRUE(read_texturelist("  0.7 3 9 @tiles/sand.png\r\n@grass.png\n\n0.5 1 @odd.png\n", t));
    ASSERT_EQ(t.types.size(), 3u);
    EXPECT_EQ(t.types[0].texture, "@tiles/sand.png");
    EXPECT_FLOAT_EQ(tile_friction(t.types[0], 40.0f), 0.7f);
    EXPECT_FLOAT_EQ(tile_roll_resist(t.types[0], 40.0f, 1.0f), 9.0f);
    EXPECT_EQ(t.types[0].roost[0].kind, kRoostDirt);
    EXPECT_EQ(t.types[0].roost[1].kind, kRoostOff);
    EXPECT_EQ(t.types[1].texture, "@grass.png");
    EXPECT_FLOAT_EQ(tile_friction(t.types[1], 4.0f), 1.0f);
    EXPECT_FLOAT_EQ(tile_roll_resist(t.types[1], 4.0f, 0.0f), 5.0f);
    EXPECT_FLOAT_EQ(tile_roll_resist(t.types[1], 4.0f, 1.0f), 15.0f);
    EXPECT_EQ(t.types[2].texture, "0.5 1 @odd.png");  // not three numbers: all name
    EXPECT_FALSE(read_texturelist("\n\n", t));
}

// Numbers that would throw the bike across the map (or dig through it) are
// clamped into the ride's range, and the warning names the line and the value.
TEST(Tileinfo, ValuesBeyondTheRideAreClampedWithTheLineAndValue) {
    struct Case {
        const char* line;
        const char* named;
        float (*got)(const TileType&);
        float want;
    };
    const Case cases[] = {
        {"roll_resist 5 1e12 1", "roll_resist 1e+12",
         [](const TileType& t) { return tile_roll_resist(t, 1.0f, 1.0f); }, 100.0f},
        {"roll_resist -5 4 1", "roll_resist -5",
         [](const TileType& t) { return tile_roll_resist(t, 1.0f, 0.0f); }, 0.0f},
        {"friction 1e9 1", "friction 1e+09",
         [](const TileType& t) { return tile_friction(t, 2.0f); }, 5.0f},
        {"friction 0.9 1e30", "friction speed 1e+30",
         [](const TileType& t) { return t.friction[0].speed; }, 10000.0f},
        {"roost dig=1e20", "dig 1e+20", [](const TileType& t) { return t.roost[0].dig; }, 16.0f},
        {"erode_depth 1e30", "erode_depth 1e+30",
         [](const TileType& t) { return t.erosion.depth; }, 16.0f},
        {"erode_radius -3", "erode_radius -3",
         [](const TileType& t) { return t.erosion.radius; }, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<std::string> warnings;
        TileTable t = read(std::string("texture @mud.png\n") + c.line + "\naddtile\n", &warnings);
        ASSERT_EQ(t.types.size(), 1u) << c.line;
        EXPECT_FLOAT_EQ(c.got(t.types[0]), c.want) << c.line;
        ASSERT_EQ(warnings.size(), 1u) << c.line;
        EXPECT_NE(warnings[0].find("tileinfo warning: line 2: " + std::string(c.named)),
                  std::string::npos)
            << warnings[0];
    }

    // The older list is held to the same limits.
    TileTable t;
    std::vector<std::string> warnings;
    ASSERT_TRUE(read_texturelist("1 5 15 @dirt.png\n1 5 1e6 @mud.png\n", t, &warnings));
    EXPECT_FLOAT_EQ(tile_roll_resist(t.types[1], 1.0f, 1.0f), 100.0f);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("texturelist warning: line 2: roll_resist 1e+06"), std::string::npos)
        << warnings[0];
}

TEST(TransitionCodes, FromTextureNames) {
    TileTable t;
    const char* names[] = {
        "@t/dirt.png",            // 0 plain
        "grass.png",              // 1 plain
        "dirt-grass-1000.png",    // 2 transition 0 -> 1, mask 8
        "dirt-alt2.png",          // 3 alternative of dirt
        "dirt-grass-10x1.png",    // 4 bad mask -> 0
        "dirt-rock-0011.png",     // 5 OTHER unknown
        "gravel-grass-0110.png",  // 6 BASE unknown
        "noextension",            // 7 fits no form
        "grass-dirt-0001.png",    // 8 transition 1 -> 0
    };
    for (const char* n : names) {
        TileType ty = default_tile_type();
        ty.texture = n;
        std::string s = n;
        ty.texture_name =
            s.substr(s.find_last_of('/') == std::string::npos ? 0 : s.find_last_of('/') + 1);
        t.types.push_back(ty);
    }
    compute_transition_codes(t);
    const int32_t expected[] = {0x000000, 0x010100, 0x000108, 0x000000, 0x000100,
                                -256 | 3, 0x060600, 0x070700, 0x010001};
    for (size_t i = 0; i < t.types.size(); ++i)
        EXPECT_EQ(t.types[i].transition, expected[i]) << names[i];
    int c[4];
    transition_corners(t.types[2].transition, c);
    EXPECT_EQ(c[0], 1);  // mask bit 8: the -x -z corner shows OTHER
    EXPECT_EQ(c[1], 0);
    EXPECT_EQ(c[3], 0);
}

TEST(PaintTile, RepairsTheNeighboursTransitions) {
    // Types: 0 dirt, 1 grass, and dirt->grass transitions for every mask.
    Terrain t;
    ASSERT_TRUE(make_flat_terrain(t, 2, 1.0f, 0.0f));
    t.tile_table.types.clear();
    auto add = [&](const std::string& name) {
        TileType ty = default_tile_type();
        ty.texture = ty.texture_name = name;
        t.tile_table.types.push_back(ty);
    };
    add("dirt.png");
    add("grass.png");
    for (int m = 1; m < 16; ++m) {
        std::string bits;
        for (int b = 3; b >= 0; --b) bits += (m >> b & 1) ? '1' : '0';
        add("dirt-grass-" + bits + ".png");
    }
    compute_transition_codes(t.tile_table);
    auto type_with_mask = [&](int mask) {
        for (size_t i = 0; i < t.tile_table.types.size(); ++i)
            if (t.tile_table.types[i].transition == ((0 << 16) | (1 << 8) | mask)) return int(i);
        return -1;
    };

    terrain_paint_tile(t, 1, 1, 1);  // grass in the middle of dirt
    auto at = [&](int c, int r) { return int(t.tile_map[size_t(r) * t.tiles + c]); };
    EXPECT_EQ(at(1, 1), 1);
    EXPECT_EQ(at(0, 0), type_with_mask(1));      // its +x+z corner touches the grass
    EXPECT_EQ(at(1, 0), type_with_mask(2 | 1));  // both +z corners
    EXPECT_EQ(at(2, 2), type_with_mask(8));
    EXPECT_EQ(at(0, 1), type_with_mask(4 | 1));
    EXPECT_EQ(at(3, 3), 0);  // not a neighbour

    // Painting again with the same type changes nothing; outside the map
    // and unknown types are ignored.
    std::vector<uint8_t> before = t.tile_map;
    terrain_paint_tile(t, 1, 1, 1);
    terrain_paint_tile(t, -1, 9, 1);
    terrain_paint_tile(t, 2, 2, 99);
    EXPECT_EQ(t.tile_map, before);

    // Painting the tile beside it grass too widens the patch: the tiles
    // above it take the transitions that match.
    terrain_paint_tile(t, 2, 1, 1);
    EXPECT_EQ(at(1, 0), type_with_mask(2 | 1));
    EXPECT_EQ(at(2, 0), type_with_mask(2 | 1));
    EXPECT_EQ(at(3, 0), type_with_mask(2));
}

}  // namespace
