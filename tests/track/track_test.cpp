/*
 * Drives the track loader end to end against folders the fixture writes with the game's own
 * writers. A full load is checked field by field, then reloaded with a hook set, then freed. The
 * statue grid is checked through loading and through statue_grid_range and rebuild_statue_grid
 * called directly. The digest is compared with a hand-built byte string and with one-file edits,
 * and build_track_list gets a fixed list of names. Hostile values and random damage check that
 * loading fails with a message or yields usable data. Tests that touch disk each write into a
 * fresh temp_folder, so no run sees another's files.
 */
#include "track/track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include "core/log.h"
#include "data/datafile.h"
#include "track_fixture.h"

namespace {

namespace fs = std::filesystem;

TEST(LoadTrack, ReadsTheWholeFolder) {
    // The loaded name is expected to equal this last path component, so the sample goes one level
    // below the temporary folder.
    std::string folder = fixture::temp_folder("load") + "/hills";
    fixture::write_sample_track(folder);
    Track track;
    std::string error;
    ASSERT_TRUE(load_track_folder(track, folder, &error)) << error;
    EXPECT_TRUE(track.loaded);
    EXPECT_EQ(track.name, "hills");
    EXPECT_EQ(track.terrain.size_exponent, 3);
    // 2^3 tiles over 17 samples spaced 2 ft gives 16 intervals × 2 = 32 ft.
    EXPECT_FLOAT_EQ(track.terrain.extent, 32.0f);
    // The fixture's ramp is 1 + 0.25·(i + j), so the far corner i = j = 16 gives 1 + 0.25·32 = 9.
    EXPECT_NEAR(track.terrain.highest, 1.0f + 0.25f * 32, 1e-3);
    ASSERT_EQ(track.terrain.tile_table.types.size(), 2u);
    EXPECT_EQ(track.terrain.tile_map[3], 1);
    // With 4 ft tiles on this 32 ft, 8-tile map, point (1, 1) falls in the first tile, not in
    // index 3 which the fixture set to the second type. So it should read the dirt entry, whose
    // tileinfo line gives friction 1.1.
    EXPECT_FLOAT_EQ(tile_friction(terrain_tile_type_at(track.terrain, 1, 1), 50), 1.1f);
    EXPECT_EQ(track.timing.gates.size(), 2u);
    EXPECT_EQ(track.timing.checkpoints.size(), 3u);
    // The unusual lap entry the fixture wrote must come back unchanged from the timing_gates round
    // trip.
    EXPECT_EQ(track.timing.normal_lap[1], 100001);
    ASSERT_EQ(track.scenery.statues.size(), 3u);
    // Statue heights are above the ground they stand on.
    EXPECT_NEAR(track.scenery.statues[0].position.y, terrain_height_at(track.terrain, 5, 5), 1e-4);
    EXPECT_FLOAT_EQ(track.scenery.lighting.near_plane, 0.5f);
    EXPECT_TRUE(track.scenery.billboards.empty());
    EXPECT_TRUE(track.scenery.cameras.cameras.empty());
    EXPECT_FALSE(track.has_map);
    // The folder names no roost, yet the pool is filled to its fixed size with default entries;
    // index 1999 and index 0 are sampled for those defaults.
    ASSERT_EQ(track.roost.size(), size_t(kRoostPoolSize));
    EXPECT_FLOAT_EQ(track.roost[1999].billboard.size_b, 1.0f);
    EXPECT_TRUE(track.roost[0].billboard.texture.empty());
    // All three statues lie inside the grid's first cells.
    size_t placed = 0;
    // Summing cell sizes counts a statue once per cell it reaches, so a total of 3 also shows that
    // no statue spans two cells here.
    for (const auto& cell : track.statue_grid.cells) placed += cell.size();
    EXPECT_EQ(placed, 3u);

    // The editor hears of the new track.
    static int refreshed = 0;
    // The counter is static so the capture-free lambda can reach it; the hook is set only for this
    // second load, so exactly one call is expected.
    track_load_hooks().track_loaded = [](Track&) { ++refreshed; };
    ASSERT_TRUE(load_track_folder(track, folder, &error));
    // Hooks are global, so they are reset at once to keep later loads in this and other tests from
    // calling this lambda.
    track_load_hooks() = TrackLoadHooks{};
    EXPECT_EQ(refreshed, 1);

    // free_track must clear the loaded flag and release the height array, so the same Track can be
    // reused for the failing load below.
    free_track(track);
    EXPECT_FALSE(track.loaded);
    EXPECT_TRUE(track.terrain.heights.empty());

    // Without the height field nothing loads.
    fs::remove(folder + "/terrain.hf");
    EXPECT_FALSE(load_track_folder(track, folder, &error));
    // The error is compared word for word, so any change to its wording or quoting breaks this
    // check.
    EXPECT_EQ(error, "Can't open '" + folder + "/terrain.hf'");
    EXPECT_FALSE(track.loaded);
}

// A statue's bounding radius comes from its model file, and the statue sits
// in every grid cell its circle reaches. On the 32 ft sample the cells are
// 3 ft wide from x = 4: a boulder of radius 1.5 at x = 9 spans cells 1 and 2.
TEST(LoadTrack, StatuesTakeTheirModelsRadiusIntoTheGrid) {
    std::string folder = fixture::temp_folder("statues") + "/hills";
    fixture::write_sample_track(folder);
    // Its farthest vertex (1.2, 0.9, 0) lies 1.5 ft from the origin.
    fixture::write_text(folder + "/boulder.km", "KM1 32 1 1 1 1 3 1\n"
                                                "0 0 0  0 0 1  0 0\n"
                                                "1.2 0.9 0  0 0 1  1 0\n"
                                                "0 0.5 -1  0 0 1  0 1\n"
                                                "0 1 2\n");
    // The second statue names a model that is never written, so it must still load, but with
    // radius 0.
    fixture::write_text(folder + "/statues", "[9 0 5] 1 " + folder + "/boulder.km null null\n" +
                                                 "[5 0 14] 0 " + folder + "/gone.km null null\n");
    Track track;
    std::string error;
    ASSERT_TRUE(load_track_folder(track, folder, &error)) << error;
    ASSERT_EQ(track.scenery.statues.size(), 2u);
    EXPECT_FLOAT_EQ(track.scenery.statues[0].radius, 1.5f);
    EXPECT_FLOAT_EQ(track.scenery.statues[1].radius, 0.0f);  // no model file
    std::vector<int> cells_with_boulder, cells_with_other;
    for (int c = 0; c < kStatueGridCells * kStatueGridCells; ++c) {
        const std::vector<int>& cell = track.statue_grid.cells[size_t(c)];
        // Grid cells hold statue indices in file order: 0 is the boulder, 1 is the statue without
        // a model.
        if (std::find(cell.begin(), cell.end(), 0) != cell.end()) cells_with_boulder.push_back(c);
        if (std::find(cell.begin(), cell.end(), 1) != cell.end()) cells_with_other.push_back(c);
    }
    // The boulder covers x 7.5..10.5, giving columns (7.5−4)/3 ≈ 1.2 → 1 and (10.5−4)/3 ≈ 2.2 → 2.
    // Its z range 3.5..6.5 clamps to row 0.
    EXPECT_EQ(cells_with_boulder, (std::vector<int>{1, 2}));  // row 0, columns 1 and 2
    // The second statue has radius 0 at x 5, z 14: column (5−4)/3 → 0 and row (14−4)/3 ≈ 3.3 → 3.
    EXPECT_EQ(cells_with_other, (std::vector<int>{3 * kStatueGridCells + 0}));
}

TEST(TrackDigest, CoversTheRidingSurfaceOnly) {
    std::string base = fixture::temp_folder("digest");
    // The fixture's model names start with @, and the model bytes hashed below are read from this
    // folder; the paths are joined without a separator, so home is used as it comes.
    std::string home = home_folder() ? home_folder() : "";
    ASSERT_FALSE(home.empty());
    fs::create_directories(home);
    fixture::write_text(home + "tree.km", "tree model bytes");
    fixture::write_text(home + "rock.km", "rock model bytes");

    // EXPECT rather than ASSERT, because an ASSERT cannot return from a lambda that yields a
    // string; a failed load still records a failure.
    auto digest_of_folder = [](const std::string& folder) {
        Track t;
        std::string error;
        EXPECT_TRUE(load_track_folder(t, folder, &error)) << error;
        return digest_hex(t.digest);
    };
    std::string a = base + "/a";
    fixture::write_sample_track(a);
    const std::string reference = digest_of_folder(a);

    // The digest is RIPEMD-160 over the files in their order; how they are
    // chunked does not matter.
    std::string all;
    // Only these six folder files enter the digest, in this order; lighting and desc are left out.
    for (const char* f :
         {"terrain.hf", "terrain.png", "tilemap", "tileinfo", "timing_gates", "statues"})
        all += fixture::read_text(a + "/" + f);
    // Each model file counts once, in the order the statues first name it: tree (statues 0 and 2)
    // then rock.
    all += "tree model bytes";
    all += "rock model bytes";
    EXPECT_EQ(reference, digest_hex(digest_of(all.data(), all.size())));

    struct Change {
        const char* file;
        bool in_digest;
    };
    // Each entry edits one file in a fresh copy of the sample and says whether the digest must
    // move; files the fixture never writes read back empty and are created here.
    const Change changes[] = {
        {"lighting", false},   {"billboards", false}, {"cameras", false}, {"map.png", false},
        {"desc", false},       {"tilemap", true},     {"tileinfo", true}, {"timing_gates", true},
        {"terrain.png", true}, {"terrain.hf", true},  {"statues", true},  {"texturelist", true},
    };
    int n = 0;
    for (const Change& c : changes) {
        std::string b = base + "/b" + std::to_string(n++);
        fixture::write_sample_track(b);
        std::string path = b + "/" + c.file;
        std::string text = fixture::read_text(path);
        // A file that is absent is given minimal content, a billboard record for billboards and a
        // bare texture name for the rest.
        if (text.empty()) {
            text = std::string(c.file) == "billboards" ? "[1 1 1] 1 1 @x.png\n" : "@x.png\n";
        } else if (std::string(c.file) == "statues" || std::string(c.file) == "tileinfo") {
            // An extra newline leaves the parsed content the same but still changes the digest, so
            // the digest must be over raw bytes, not parsed values.
            text += "\n";  // one byte more, same meaning
        } else if (std::string(c.file) == "terrain.hf") {
            text.back() = ' ';  // the header's newline becomes a space
        } else {
            // Flipping the low bit of the middle byte changes one byte without changing the
            // length.
            text[text.size() / 2] ^= 1;
        }
        fixture::write_text(path, text);
        if (c.in_digest)
            EXPECT_NE(digest_of_folder(b), reference) << c.file;
        else
            EXPECT_EQ(digest_of_folder(b), reference) << c.file;
    }

    // A statue model file is part of the ground the riders meet.
    fixture::write_text(home + "rock.km", "rock model bytes, changed");
    // Folder a is untouched, so only the changed rock model can move its digest.
    EXPECT_NE(digest_of_folder(a), reference);
    fs::remove(home + "tree.km");
    fs::remove(home + "rock.km");
}

TEST(StatueGrid, ClampsIntoTheEdgeCells) {
    struct Case {
        float c, r;
        int first, last;
    };
    // Extent 64: the grid covers 8 .. 56 in cells of 6.
    const Case cases[] = {
        {9.0f, 0.0f, 0, 0},  {32.0f, 0.0f, 4, 4},   {31.0f, 2.0f, 3, 4},  {2.0f, 3.0f, 0, 0},
        {63.0f, 5.0f, 7, 7}, {32.0f, 100.0f, 0, 7}, {-50.0f, 1.0f, 0, 0}, {1e30f, 1.0f, 7, 7},
    };
    for (const Case& c : cases) {
        int first, last;
        statue_grid_range(c.c, c.r, 64.0f, first, last);
        EXPECT_EQ(first, c.first) << c.c << " r " << c.r;
        EXPECT_EQ(last, c.last) << c.c << " r " << c.r;
    }
    Track t;
    make_flat_terrain(t.terrain, 4, 2.0f, 0.0f);  // extent 64
    // x 62 lies past 56, so column 7; z 2 lies below 8, so row 0: cell 0·8 + 7.
    add_statue(t.scenery, {62, 0, 2}, 0, "@m.km", "", "");
    add_statue(t.scenery, {32, 0, 32}, 0, "@m.km", "", "");
    // Radius 4 at 32 spans 28..36 on both axes: (28−8)/6 ≈ 3.3 → 3 and (36−8)/6 ≈ 4.7 → 4.
    t.scenery.statues[1].radius = 4.0f;  // straddles cells 3 and 4 both ways
    rebuild_statue_grid(t);
    EXPECT_EQ(t.statue_grid.cells[0 * 8 + 7], (std::vector<int>{0}));
    for (int cell : {3 * 8 + 3, 3 * 8 + 4, 4 * 8 + 3, 4 * 8 + 4})
        EXPECT_EQ(t.statue_grid.cells[cell], (std::vector<int>{1})) << cell;
    // A second rebuild must clear the cells before refilling them, or index 0 would appear twice.
    rebuild_statue_grid(t);  // rebuilding never duplicates
    EXPECT_EQ(t.statue_grid.cells[0 * 8 + 7].size(), 1u);
}

TEST(TrackList, FoldersWithAHeightFieldSortedByDescription) {
    // A folder counts once if it holds terrain.hf in any case, or with .gz, .scram or both
    // appended. The root-level file, whose folder is empty, and terrain.hfx are skipped, and
    // tracks/b, named twice, appears once.
    const std::vector<std::string> names = {
        "bikes/crf/model.km",
        "tracks/b/terrain.hf",
        "tracks/b/terrain.hf.gz",
        "tracks/a/terrain.hf.gz",
        "z/terrain.hf.scram",
        "tracks/c/TERRAIN.HF",
        "terrain.hf",
        "tracks/d/terrain.hf.gz.scram",
        "tracks/e/terrain.hfx",
    };
    // Only the first line is used, without its carriage return. An empty description, or one
    // starting with a NUL byte, falls back to the folder name.
    auto describe = [](const std::string& folder) -> std::string {
        if (folder == "tracks/a") return "mud Valley\r\nmore";
        if (folder == "tracks/b") return "Alpine";
        if (folder == "z") return "Mud valley";
        if (folder == "tracks/d") return std::string("\0hidden", 7);
        return "";
    };
    std::vector<TrackListEntry> list = build_track_list(names, describe);
    std::vector<std::string> order;
    for (const TrackListEntry& e : list) order.push_back(e.folder + "=" + e.description);
    // Ties keep the exchange sort's order: "mud Valley" (a) met first stays first.
    EXPECT_EQ(order,
              (std::vector<std::string>{"tracks/b=Alpine", "tracks/a=mud Valley", "z=Mud valley",
                                        "tracks/c=tracks/c", "tracks/d=tracks/d"}));
    // Names without a height field yield an empty list, not an error.
    EXPECT_TRUE(build_track_list({"readme.txt"}, describe).empty());
}

// Truncated and mutated track files must load or fail cleanly, never crash
// or read out of bounds (this runs under the sanitizers in CI).
// Values a hostile track folder might hold that the ride cannot survive: each
// loads with a message naming the file and the value, or is refused whole,
// and what loads holds only finite numbers.
TEST(LoadTrack, ValuesNoRideSurvivesGiveAMessage) {
    struct Case {
        const char* file;
        const char* text;
        bool loads;
        const char* named;
    };
    // Height fields this extreme, or spacings this small or large, refuse the whole track. Bad
    // tileinfo, statue and gate values still load, each with a message naming the file and the
    // value.
    const Case cases[] = {
        {"terrain.hf", "3 2.0 -3e38 3e38\n", false, "height -3e+38"},
        {"terrain.hf", "3 1e-30 0 4\n", false, "spacing 1e-30"},
        {"terrain.hf", "3 1e30 0 4\n", false, "spacing 1e+30"},
        {"tileinfo", "texture @dirt.png\nroll_resist 1e12 1e12 1\naddtile\n", true,
         "roll_resist 1e+12"},
        {"statues", "[10 0 10] nan @barn.km null null\n", true, "heading nan"},
        {"timing_gates", "startinggate:\n[1e30 0 4] 0\n[10 0 4] 0\n", true,
         "starting gate 1: x 1e+30"},
    };
    // Each load's messages are read back through shown_message, so enough lines must stay visible
    // to hold them all.
    set_message_lines(1000);
    for (const Case& c : cases) {
        std::string folder = fixture::temp_folder("hostile");
        fixture::write_sample_track(folder);
        fs::remove(folder + "/terrain.png");
        fixture::write_text(folder + "/" + c.file, c.text);
        // Clearing before each load means the scan below sees only this case's messages.
        clear_messages();
        Track t;
        EXPECT_EQ(load_track_folder(t, folder), c.loads) << c.text;
        std::string shown;
        for (int i = 0; i < shown_message_count(); ++i) shown += shown_message(i);
        EXPECT_NE(shown.find(c.file), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.named), std::string::npos) << shown;
        // A refused track leaves nothing to inspect.
        if (!c.loads) continue;
        // What loads must have been clamped or replaced: headings finite, gate positions within
        // 1e4, and rolling resistance at most 100.
        for (const Statue& st : t.scenery.statues) EXPECT_TRUE(std::isfinite(st.heading));
        for (const StartingGate& g : t.timing.gates) EXPECT_LT(std::fabs(g.position.x), 1e4f);
        for (const TileType& tt : t.terrain.tile_table.types)
            EXPECT_LE(tile_roll_resist(tt, 1.0f, 1.0f), 100.0f);
    }
    clear_messages();
}

TEST(LoadTrack, SurvivesDamagedFiles) {
    std::string base = fixture::temp_folder("fuzz");
    std::string clean = base + "/clean";
    fixture::write_sample_track(clean);
    // These optional files are not written by the fixture; adding them here lets their parsers be
    // damaged too.
    fixture::write_text(clean + "/billboards", "[1 1 1] 1 1 #00ff00#@x.png\n[2 2 2] 1 1 @y.png\n");
    fixture::write_text(clean + "/cameras", "fov 50\ngate 0 1\naddcamera 1 2 3\n");
    fixture::write_text(
        clean + "/flaggers",
        "[0 1 0] [4 1 0] 2 3 0.5 a b c d e\n[1 1 1] 1 1 l0 l1 l2 l3\n[1 0 1] 1 1 0 1 2 3 n w\n");
    fixture::write_text(clean + "/decals", "[1 2] 0.5 3 4 @a.png\n");
    const char* files[] = {"terrain.hf", "terrain.png",  "shadingx2.ppm", "tileinfo",
                           "tilemap",    "timing_gates", "statues",       "lighting",
                           "billboards", "cameras",      "flaggers",      "decals"};
    // A fixed seed makes each run apply the same damage, so a failure can be reproduced.
    std::mt19937 rng(1234);
    std::string work = base + "/work";
    int loads = 0, loaded = 0;
    for (const char* name : files) {
        std::string original = fixture::read_text(clean + "/" + name);
        for (int round = 0; round < 12; ++round) {
            // Each round starts from a fresh copy, so damage never builds up across rounds.
            fs::remove_all(work);
            fs::copy(clean, work);
            std::string damaged = original;
            if (round < 4) {
                // Rounds 0 to 3 keep 0, ¼, ½ and ¾ of the file; a 100-byte file becomes 0, 25, 50
                // and 75 bytes.
                damaged.resize(original.size() * round / 4);  // truncated
            } else {
                // Later rounds replace 1 to 8 bytes. A third of the time the byte comes from the
                // file syntax's own characters, so the text still parses far enough to reach
                // deeper code.
                int flips = 1 + int(rng() % 8);
                for (int i = 0; i < flips && !damaged.empty(); ++i) {
                    size_t at = rng() % damaged.size();
                    damaged[at] =
                        static_cast<char>(rng() % 3 == 0 ? "0123456789-:[] \n"[rng() % 16] : rng());
                }
            }
            fixture::write_text(work + "/" + name, damaged);
            Track t;
            ++loads;
            if (load_track_folder(t, work)) {
                ++loaded;
                // Whatever loaded answers queries inside its arrays.
                for (float x : {-5.0f, 3.3f, 31.9f, 100.0f}) {
                    EXPECT_TRUE(std::isfinite(terrain_height_at(t.terrain, x, x)));
                    terrain_tile_type_at(t.terrain, x, 1.0f);
                }
                // A brush edit writes into the height array, checking that loaded sizes are
                // consistent.
                terrain_brush(t.terrain, 10, 10, 3, 0.5f);
            }
        }
    }
    // Damage to a required file may refuse the load, but more than half of all loads must still
    // succeed.
    EXPECT_GT(loaded, loads / 2);  // most damage is to optional or tolerant files
}

}  // namespace
