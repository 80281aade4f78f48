// A small track folder written with the game's own writers, for loader,
// digest and tool tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "track/scenery.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

namespace fixture {

// A fresh folder under the test's temporary data home.
inline std::string temp_folder(const std::string& tag) {
    const char* base = std::getenv("XDG_DATA_HOME");
    std::string root = std::string(base && *base ? base : "/tmp") + "/track-tests";
    std::filesystem::create_directories(root);
    std::string pattern = root + "/" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    return made ? std::string(made) : root + "/" + tag;
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline const char* kTileinfo =
    "texture @dirt.png\n"
    "friction 1.1 5\n"
    "addtile\n"
    "texture @grass.png\n"
    "addtile\n";

// Three checkpoints round a 32 ft square; first lap 0 1 2, normal lap 0 1 2.
inline TimingTables sample_timing() {
    TimingTables t;
    t.gates.push_back(make_starting_gate({10, 0, 4}, 0.0f));
    t.gates.push_back(make_starting_gate({12, 0, 4}, 0.5f, "@gate2.km", "@gate2.png", ""));
    Vec3 centres[3] = {{8, 0, 8}, {24, 0, 8}, {24, 0, 24}};
    for (Vec3 c : centres) {
        Checkpoint cp;
        cp.centre = c;
        cp.direction = {0, 0, 1};
        cp.radius = 4;
        t.checkpoints.push_back(cp);
    }
    t.first_lap = {0, 1, 2};
    t.normal_lap = {0, 100001, 2};
    t.timing_first = 3;
    t.timing_normal = 2;
    return t;
}

// Writes a 2^3-tile track (17 x 17 samples, spacing 2) with a ramp, two tile
// types, timing gates, statues and lighting into `folder`.
inline void write_sample_track(const std::string& folder) {
    std::filesystem::create_directories(folder);
    Terrain t;
    make_flat_terrain(t, 3, 2.0f, 1.0f);
    for (int j = 0; j < t.samples; ++j)
        for (int i = 0; i < t.samples; ++i)
            t.heights[size_t(j) * t.samples + i] = 1.0f + 0.25f * float(i + j);
    t.tile_map[3] = 1;
    std::string failed;
    write_track_files(folder, encode_terrain_files(t), failed);
    write_text(folder + "/tileinfo", kTileinfo);
    write_text(folder + "/timing_gates", write_timing_gates(sample_timing()));
    Scenery s;
    // Records hold world heights: these stand on the ground.
    auto on_ground = [&](float x, float z) { return Vec3{x, terrain_height_at(t, x, z), z}; };
    add_statue(s, on_ground(5, 5), 0.0f, "@tree.km", "@tree.png", "");
    add_statue(s, on_ground(9, 5), 1.0f, "@rock.km", "", "");
    add_statue(s, on_ground(12, 9), 2.0f, "@tree.km", "@tree.png", "");
    write_text(folder + "/statues", write_statues(s.statues, t));
    write_text(folder + "/lighting", "near_plane 0.5\n");
    write_text(folder + "/desc", "Sample Hills\nsecond line\n");
}

}  // namespace fixture
