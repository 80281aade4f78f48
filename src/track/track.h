// A track folder loaded as a whole, in the game's fixed order: lighting, the
// terrain with its tiles and decals, the timing gates, the roost particle
// pool, flaggers, billboards, statues (sorted into the statue grid), the map
// image and the cameras; plus the track digest that tells two installations
// whether they ride the same ground. Also the list of track folders found in
// the game data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/digest.h"
#include "track/scenery.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

constexpr int kRoostPoolSize = 2000;
constexpr int kStatueGridCells = 8;

struct RoostParticle {
    Vec3 position, velocity;
    Billboard billboard;  // at the origin, sizes 1.0, no texture until spawned
    const RoostKind* roost = nullptr;
    bool alive = false;
};

// Statues sorted for drawing and for collisions with static objects: 8 x 8
// cells over the middle three quarters of the terrain on each axis.
struct StatueGrid {
    std::array<std::vector<int>, kStatueGridCells * kStatueGridCells> cells;  // [row * 8 + column]
};

struct Track {
    std::string name;    // folder name, as in the track list
    std::string folder;  // the path its files are opened under ("@" + name)
    Terrain terrain;
    Scenery scenery;
    TimingTables timing;
    std::vector<RoostParticle> roost;
    StatueGrid statue_grid;
    bool has_map = false;
    std::string map_image;  // "<folder>/map.png" when present
    Digest160 digest{};
    bool loaded = false;
};

// What the rest of the game plugs into a track load: the window's loading
// screen, the texture cache's memory figure (for the log lines at debug level
// 1) and the editor's refresh. Any may be null. Statues get their bounding
// radius from their model file here, so the statue grid (and the collisions
// that use it) is the same with or without a window.
struct TrackLoadHooks {
    void (*draw_loading_screen)(const char* text) = nullptr;
    unsigned long (*texture_memory_used)() = nullptr;
    void (*track_loaded)(struct Track& track) = nullptr;
};
TrackLoadHooks& track_load_hooks();

// Loads the track folder `name` from the game data ("@" + name). On failure
// frees everything, shows the reason (also copied to `error`) and returns false.
bool load_track(Track& track, const std::string& name, std::string* error = nullptr);
// The same for a folder given as a path (plain or "@" data-file name).
bool load_track_folder(Track& track, const std::string& folder, std::string* error = nullptr);
void free_track(Track& track);

// The track digest over a folder's files as they are now: `terrain.hf`,
// `terrain.png`, `texturelist`, `tilemap`, `tileinfo`, `timing_gates`,
// `statues`, then each distinct statue model in order of first use.
Digest160 compute_track_digest(const std::string& folder,
                               const std::vector<std::string>& statue_models);

// The distinct statue model names in order of first use.
std::vector<std::string> statue_models_in_order(const std::vector<Statue>& statues);

// Statue grid cell range along one axis for a statue at coordinate c with
// bounding radius r on a terrain of extent e.
void statue_grid_range(float c, float r, float extent, int& first, int& last);
void rebuild_statue_grid(Track& track);

void create_roost_pool(std::vector<RoostParticle>& pool);

// ---- the list of tracks ----

struct TrackListEntry {
    std::string folder;       // e.g. "tracks/hillside"
    std::string description;  // first line of its "desc", else the folder name
};

// Every name ending in "/terrain.hf" (also ".gz", ".scram", ".gz.scram") is a
// track; `describe` gives a folder's description text (empty when none). The
// list is sorted by description, ignoring letter case, with the game's own
// exchange sort so that equal descriptions keep a fixed order.
std::vector<TrackListEntry> build_track_list(
    const std::vector<std::string>& names,
    const std::function<std::string(const std::string&)>& describe);
// The list from the game data's name list and each folder's "desc" file.
std::vector<TrackListEntry> game_track_list();
