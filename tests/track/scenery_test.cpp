/*
 * Tests the scenery readers on a flat ground 10 high, so stored y values show which positions are
 * read relative to the ground. Each test feeds text to a read_ function and checks the fields it
 * fills and the warnings it adds to a string vector. For billboards and statues, the write_
 * functions must print fixed six-decimal text that reads back the same. The limits test shows that
 * a record out of reach is dropped and named in a warning, while the records after it are still
 * read. The flagger tests move a clock in seconds past a start tick counted at 128 per second.
 */
#include "track/scenery.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Ground at height 10 everywhere, so "height above ground" shows.
Terrain ground10() {
    Terrain t;
    // k 2 with spacing 4 makes a 32-wide ground, which gives the -32..64 range the limits test
    // relies on.
    make_flat_terrain(t, 2, 4.0f, 10.0f);
    return t;
}

TEST(Lighting, ClipPlanesAreClamped) {
    struct Case {
        const char* text;
        float near_plane, far_plane;
    };
    // Empty text keeps the defaults 0.25 and 5000. Near is held within 1/1024..0.875, far is
    // raised to at least the clamped near (0.5 becomes 0.875), and far is capped at 1048576.
    const Case cases[] = {
        {"", 0.25f, 5000.0f},
        {"near_plane 20\n", 0.875f, 5000.0f},
        {"near_plane 0\n", 1.0f / 1024.0f, 5000.0f},
        {"far_plane 0.5\nnear_plane 1\n", 0.875f, 0.875f},  // near clamped first
        {"far_plane 2000000\n", 0.25f, 1048576.0f},
    };
    for (const Case& c : cases) {
        std::vector<std::string> w;
        Lighting L = read_lighting(c.text, w);
        EXPECT_FLOAT_EQ(L.near_plane, c.near_plane) << c.text;
        EXPECT_FLOAT_EQ(L.far_plane, c.far_plane) << c.text;
        // Clamping is silent: none of these values adds a warning.
        EXPECT_TRUE(w.empty());
    }
}

TEST(Lighting, KeysAndTheUnknownKeyThatEndsTheFile) {
    std::vector<std::string> w;
    // The two elements before flare_vector end up in flares[0], which has no fixed point. The
    // element before flare_point ends up in the fixed flares[1].
    Lighting L = read_lighting(
        "sun_vector [ 0 2 0 ]\n"
        "\n"
        "ambient [0.1 0.2 0.3]   \n"
        "sky_n @mysky-n.png  \n"
        "fog [ 0.5 0.6 0.7 ] 0.01\n"
        "dynamic_lighting 3\n"
        "flare_element [ 0.1 0.2 ] [ 1 0.5 0.25 ] 0.75 @flare1.png\n"
        "flare_element [ 0.3 0.4 ] [ 1 1 1 ] 1 @flare2.png\n"
        "flare_vector [ 1 1 0 ]\n"
        "flare_element [ 0 0 ] [ 1 1 1 ] 1 @f.png\n"
        "flare_point [ 5 6 7 ]\n"
        "sunshine yes\n"
        "far_plane 100\n",
        w);
    EXPECT_FLOAT_EQ(L.sun_vector.y, 1.0f);  // normalised
    EXPECT_FLOAT_EQ(L.ambient.z, 0.3f);
    EXPECT_EQ(L.sky[0], "@mysky-n.png");
    // sky_n sets only slot 0, and the other slots keep their defaults.
    EXPECT_EQ(L.sky[1], kDefaultSkyTextures[1]);
    EXPECT_EQ(L.sky_env, "@sky-env.ppm");
    EXPECT_TRUE(L.fog);
    EXPECT_FLOAT_EQ(L.fog_density, 0.01f);
    // A dynamic_lighting value of 3 is stored as 1.
    EXPECT_EQ(L.dynamic_lighting, 1);
    ASSERT_EQ(L.flares.size(), 2u);
    EXPECT_FALSE(L.flares[0].fixed_point);
    ASSERT_EQ(L.flares[0].elements.size(), 2u);
    EXPECT_EQ(L.flares[0].elements[1].texture, "@flare2.png");
    EXPECT_TRUE(L.flares[1].fixed_point);
    EXPECT_FLOAT_EQ(L.flares[1].where.z, 7.0f);
    // Everything before the unknown key is kept; nothing after it is read.
    EXPECT_FLOAT_EQ(L.far_plane, 5000.0f);
    // The warning is one exact line, including its trailing newline.
    EXPECT_EQ(
        w, (std::vector<std::string>{"Error reading lighting: Unknown identifier 'sunshine'\n"}));
}

TEST(Billboards, TintPrefixBothWays) {
    Terrain g = ground10();
    Scenery s;
    read_billboards(
        "[1 2 3] 4 5 #ff0000#@flag.png\n"
        "[ 6 0 7 ] 1 1 @plain.png\n"
        "[8 0 9] 1 1 #12345#@short.png\n"
        "[1 2] 3 3 @broken.png\n"
        "[1 1 1] 1 1 @after.png\n",
        g, s);
    // The record with two coordinates stops the read, so the @after.png record after it is never
    // reached.
    ASSERT_EQ(s.billboards.size(), 3u);
    const Billboard& red = s.billboards[0];
    EXPECT_EQ(red.texture, "@flag.png");
    EXPECT_EQ(red.tint[0], 255);
    EXPECT_EQ(red.tint[1], 0);
    EXPECT_EQ(red.tint[3], 255);
    EXPECT_FLOAT_EQ(red.position.y, 12.0f);                   // above the ground at 10
    EXPECT_EQ(s.billboards[2].texture, "#12345#@short.png");  // not a tint: five digits
    // The writer subtracts the ground again (12 prints as 2.000000) and puts the tint back as six
    // hex digits.
    EXPECT_EQ(write_billboards(s.billboards, g),
              "[1.000000 2.000000 3.000000] 4.000000 5.000000 #ff0000#@flag.png\n"
              "[6.000000 0.000000 7.000000] 1.000000 1.000000 @plain.png\n"
              "[8.000000 0.000000 9.000000] 1.000000 1.000000 #12345#@short.png\n");
}

TEST(Statues, NullNamesAndRoundTrip) {
    Terrain g = ground10();
    Scenery s;
    // Each record is a position, a heading, a model, a texture and a shape; "[5 5] x" stops the
    // read.
    read_statues(
        "[1 0.5 2] 0.25 @tree.km null null\n[3 0 4] 1 @rock.km @rock.png @rock.shp\n[5 5] x\n", g,
        s);
    ASSERT_EQ(s.statues.size(), 2u);
    // The word null reads as an empty name, and write_statues prints it back as null.
    EXPECT_EQ(s.statues[0].texture, "");
    EXPECT_EQ(s.statues[0].shape, "");
    EXPECT_FLOAT_EQ(s.statues[0].position.y, 10.5f);
    EXPECT_EQ(s.statues[1].shape, "@rock.shp");
    std::string text = write_statues(s.statues, g);
    EXPECT_EQ(text,
              "[1.000000 0.500000 2.000000] 0.250000 @tree.km null null\n"
              "[3.000000 0.000000 4.000000] 1.000000 @rock.km @rock.png @rock.shp\n");
    Scenery back;
    read_statues(text, g, back);
    // Reading the written text and writing it again gives the same bytes, so heights survive the
    // ground offset both ways.
    EXPECT_EQ(write_statues(back.statues, g), text);
}

// A record that parses but stands nowhere a rider can reach (or holds a
// number no ride survives) is left out with the file, line and value named;
// the records after it are still read. The ground is 32 ft wide, so things
// may stand from -32 to 64.
TEST(SceneryLimits, OutOfReachRecordsAreLeftOutByName) {
    struct Case {
        const char* file;
        const char* bad;  // the second of three records
        const char* named;
    };
    const Case cases[] = {
        {"statues", "[4 0 4] nan @a.km null null", "heading nan"},
        {"statues", "[1e30 0 4] 0 @a.km null null", "x 1e+30 is outside the ground (-32..64)"},
        {"statues", "[4 1e38 4] 0 @a.km null null", "height 1e+38"},
        {"statues", "[4 0 -33] 0 @a.km null null", "z -33"},
        {"billboards", "[4 0 inf] 1 1 @t.png", "z inf"},
        {"billboards", "[4 0 4] 1e30 1 @t.png", "size 1e+30"},
        {"decals", "[1e30 4] 0 1 1 @d.png", "[1e+30 4]"},
        {"decals", "[4 4] nan 1 1 @d.png", "nan"},
    };
    const std::string good = "[4 0 4] 0.5 @a.km null null\n";
    for (const Case& c : cases) {
        Terrain g = ground10();
        std::string file = c.file;
        std::string record_good =
            file == "statues" ? good : file == "billboards" ? "[4 0 4] 1 1 @t.png\n" : "[4 4] 0 1 1 @d.png\n";
        std::string text = record_good + "\n" + c.bad + "\n" + record_good;
        std::vector<std::string> w;
        size_t kept = 0;
        Scenery s;
        if (file == "statues") {
            read_statues(text, g, s, &w);
            kept = s.statues.size();
            // Only finite headings survive the read.
            for (const Statue& st : s.statues) EXPECT_TRUE(std::isfinite(st.heading));
        } else if (file == "billboards") {
            read_billboards(text, g, s, &w);
            kept = s.billboards.size();
        } else {
            // read_decals needs no ground and returns the list itself.
            kept = read_decals(text, &w).size();
        }
        EXPECT_EQ(kept, 2u) << c.bad;
        ASSERT_EQ(w.size(), 1u) << c.bad;
        EXPECT_NE(w[0].find("'" + file + "' line 3: "), std::string::npos) << w[0];
        EXPECT_NE(w[0].find(c.named), std::string::npos) << w[0];
    }

    // Within one ground's width of the edge is still trackside.
    Terrain g = ground10();
    Scenery s;
    std::vector<std::string> w;
    // -31 and 63 lie inside -32..64, so the record is kept without a warning.
    read_billboards("[-31 0 63] 1 1 @t.png\n", g, s, &w);
    EXPECT_EQ(s.billboards.size(), 1u);
    EXPECT_TRUE(w.empty());

    // A warning flagger out of reach is left out; the others stay.
    Flaggers f = read_flaggers(
        "[1 0 1] [2 0 2] 1 2 3 s0 s1 s2 s3 s4\n[5 0 5] 2 2 l0 l1 l2 l3\n"
        "[8 0 8] 1 1 0 1 -1 -1 a b\n[8 0 1e9] 1 1 0 1 -1 -1 a b\n[9 0 9] 1 1 0 1 -1 -1 a b\n",
        g, 3, &w);
    EXPECT_TRUE(f.has_lap_board);
    EXPECT_EQ(f.warnings.size(), 2u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("'flaggers' line 4: z 1e+09"), std::string::npos) << w[0];
}

TEST(Statues, CompanionMapNamesInOrder) {
    // Names from the texture come first, then names from the model, each tried as .seq, .png and
    // .ppm. The suffix goes before a "-repeat" part. An empty texture gives no names, even when a
    // model is given.
    EXPECT_EQ(statue_map_candidates("@bark.png", "@models/tree.km", "_norm"),
              (std::vector<std::string>{"@bark_norm.seq", "@bark_norm.png", "@bark_norm.ppm",
                                        "@models/tree_norm.seq", "@models/tree_norm.png",
                                        "@models/tree_norm.ppm"}));
    EXPECT_EQ(statue_map_candidates("@fence-repeat.ppm", "@fence.km", "_spec"),
              (std::vector<std::string>{"@fence_spec-repeat.seq", "@fence_spec-repeat.png",
                                        "@fence_spec-repeat.ppm", "@fence_spec.seq",
                                        "@fence_spec.png", "@fence_spec.ppm"}));
    EXPECT_TRUE(statue_map_candidates("", "@x.km", "_norm").empty());
}

TEST(Cameras, GateTableAndPerCameraSettings) {
    Terrain g = ground10();
    // gate lists the gates for the next addcamera. The 300 ends that list, so the 5 after it is
    // not applied, and the later "gate 5" goes to camera 1. The unknown line "whatever" changes
    // nothing.
    CameraSet c = read_cameras(
        "fov -60\n"
        "autofovsize 12\n"
        "gate 3 4 300 5\n"
        "addcamera 1 2 3\n"
        "whatever\n"
        "gate 5\n"
        "addcamera 4 0 6\n",
        g);
    ASSERT_EQ(c.cameras.size(), 2u);
    // A fov of -60 is stored as 60.
    EXPECT_FLOAT_EQ(c.cameras[0].fov, 60.0f);
    EXPECT_FLOAT_EQ(c.cameras[0].auto_fov_size, 12.0f);
    EXPECT_FLOAT_EQ(c.cameras[0].position.y, 12.0f);
    EXPECT_FLOAT_EQ(c.cameras[1].fov, 90.0f);  // reset after each camera
    EXPECT_EQ(c.gate_camera[3], 0);
    EXPECT_EQ(c.gate_camera[4], 0);
    EXPECT_EQ(c.gate_camera[5], 1);  // 300 stopped the first list
    EXPECT_EQ(c.gate_camera[0], -1);
}

TEST(Flaggers, ReadAllThreeParts) {
    Terrain g = ground10();
    Flaggers f = read_flaggers(
        "[0 1 0] [4 1 0] 2 3 0.5 s0 s1 s2 s3 s4\n"
        "[10 2 10] 3 3 lap0 lap1 lap2 lap3\n"
        "[1 0 1] 1 1 -5 2 99 1 calm wave\n"
        "[2 0 2] 1 1 0 0 0 0 calm2 wave2\n"
        "[3 0 3] 1 1 0 0 0\n",
        g, 10);
    ASSERT_TRUE(f.has_start);
    EXPECT_FLOAT_EQ(f.start.move_time, 0.5f);
    EXPECT_EQ(f.start.textures[4], "s4");
    ASSERT_TRUE(f.has_lap_board);
    EXPECT_EQ(f.lap_board.textures[3], "lap3");
    EXPECT_FLOAT_EQ(f.lap_board.position.y, 12.0f);
    ASSERT_EQ(f.warnings.size(), 2u);
    EXPECT_EQ(f.warnings[0].checkpoints[0], -1);
    EXPECT_EQ(f.warnings[0].checkpoints[2], 9);  // above the last checkpoint
    // Four billboards, one for each flagger kept: the start, the lap board and two warnings.
    EXPECT_EQ(f.billboards.size(), 4u);

    // Without the move time the start flagger still reads, with D = 1.
    Flaggers d = read_flaggers("[0 0 0] [1 0 0] 1 1 a b c d e\n", g, 0);
    EXPECT_TRUE(d.has_start);
    EXPECT_FLOAT_EQ(d.start.move_time, 1.0f);
    EXPECT_FALSE(d.has_lap_board);
}

TEST(Flaggers, FollowTheRace) {
    Terrain g = ground10();
    StartFlagger s;
    s.a = {0, 1, 0};
    s.b = {4, 1, 0};
    s.move_time = 2.0f;
    const int start_tick = 128 * 15 + 64;  // 15.5 s: the whole second is 15
    struct Case {
        double clock;
        int texture;
        float x;
    };
    // The texture steps 0, 1, 2 during second 15 and is 3 from second 16. The flagger then moves
    // from a.x 0 to b.x 4 over the 2-second move time: at 17 it is halfway (x 2), and from 18 it
    // stays at x 4 with texture 4. y is a.y 1 above the ground 10.
    const Case cases[] = {
        {14.0, 0, 0.0f}, {15.05, 0, 0.0f}, {15.2, 1, 0.0f}, {15.9, 2, 0.0f},
        {16.0, 3, 0.0f}, {17.0, 3, 2.0f},  {18.0, 4, 4.0f}, {99.0, 4, 4.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(start_flagger_texture(s, c.clock, start_tick), c.texture) << c.clock;
        Vec3 p = start_flagger_position(s, c.clock, start_tick, g);
        EXPECT_FLOAT_EQ(p.x, c.x) << c.clock;
        EXPECT_FLOAT_EQ(p.y, 11.0f);
    }

    // Lap board in a five-lap race: halfway is lap 3.
    const int expected[] = {0, 0, 0, 1, 2, 3, 3};
    for (int laps = 0; laps <= 6; ++laps)
        EXPECT_EQ(lap_board_texture(laps, 5, lap_race_halfway(5)), expected[laps]) << laps;

    WarningFlagger w;
    w.checkpoints[0] = 4;
    w.checkpoints[1] = -1;
    EXPECT_TRUE(warning_flagger_warns(w, {7, 4}));
    // checkpoints[1] is -1, yet a list holding -1 does not warn, so a -1 slot matches nothing.
    EXPECT_FALSE(warning_flagger_warns(w, {-1, 3}));
    EXPECT_FALSE(warning_flagger_warns(w, {}));
}

}  // namespace
