// What stands on the ground and how it is lit: billboards, statues (placed
// models), flaggers, the sun, sky, fog and flares, the clip planes and the
// trackside cameras. Every file is small text; readers are pure functions from
// the text (plus the terrain, since every height in these files is a height
// above the ground) to records. Textures and models are kept by name; the
// texture and model caches fill the handles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "track/terrain.h"

struct Billboard {
    Vec3 position;  // y is ground height + the height given in the file
    float size_a = 1.0f, size_b = 1.0f;
    std::string texture;  // empty = no texture (not drawn)
    uint32_t texture_handle = 0;
    uint8_t tint[4] = {255, 255, 255, 255};
};

struct Statue {
    std::string model, texture, shape;  // empty = none ("null" in the file)
    uint32_t model_handle = 0, texture_handle = 0, normal_map = 0, specular_map = 0;
    Vec3 position;  // y is ground height + the height given in the file
    float heading = 0.0f;
    float radius = 0.0f;  // bounding radius, from the model once it is loaded
};

struct Camera {
    Vec3 position;  // y is ground height + the height given
    float fov = 90.0f;
    float auto_fov_size = 0.0f;
};

struct CameraSet {
    std::vector<Camera> cameras;
    int gate_camera[256];  // checkpoint number -> camera index, -1 = none
    CameraSet() {
        for (int& c : gate_camera) c = -1;
    }
};

struct FlareElement {
    float position = 0.0f, size = 0.0f;  // the two leading numbers
    float color[3] = {1, 1, 1};
    float alpha = 1.0f;
    std::string texture;
};

struct Flare {
    std::vector<FlareElement> elements;  // at most 8
    bool fixed_point = false;            // true: at `where`; false: in direction `where`
    Vec3 where;
};

constexpr int kMaxFlareElements = 8;

struct Lighting {
    Vec3 sun_vector = normalize(Vec3{1, 1, 1});
    Vec3 sun_color{1, 1, 1};
    Vec3 ambient{0.5f, 0.5f, 0.5f};
    Vec3 global_ambient{0.2f, 0.2f, 0.2f};
    std::string sky[5];  // n, e, s, w, u
    std::string sky_env = "@sky-env.ppm";
    std::vector<Flare> flares;
    bool fog = false;
    Vec3 fog_color;
    float fog_density = 0.0f;
    int dynamic_lighting = 0;
    float near_plane = 0.25f;
    float far_plane = 5000.0f;
};

// The built-in sky textures used when `lighting` names none: "@sky-n.ppm",
// "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm".
extern const char* const kDefaultSkyTextures[5];

// Flaggers: figures beside the track whose texture follows the race.
struct StartFlagger {
    Vec3 a, b;  // heights above ground
    float size_a = 1, size_b = 1;
    float move_time = 1.0f;
    std::string textures[5];
};

struct LapBoard {
    Vec3 position;  // y already includes the ground height
    float size_a = 1, size_b = 1;
    std::string textures[4];
};

struct WarningFlagger {
    Vec3 position;  // y already includes the ground height
    float size_a = 1, size_b = 1;
    int checkpoints[4] = {-1, -1, -1, -1};
    std::string normal, warning;
};

struct Flaggers {
    bool has_start = false;
    StartFlagger start;
    bool has_lap_board = false;
    LapBoard lap_board;
    std::vector<WarningFlagger> warnings;
    // The billboards that draw them: [0] start flagger, [1] lap board (when
    // present), then one per warning flagger. Textures and positions are
    // updated every frame by update_flaggers().
    std::vector<Billboard> billboards;
};

struct Scenery {
    std::vector<Billboard> billboards;
    std::vector<Statue> statues;
    Flaggers flaggers;
    CameraSet cameras;
    Lighting lighting;
};

// ---- records ----

int add_billboard(Scenery& s, Vec3 position, float size_a, float size_b,
                  const std::string& texture);
int add_statue(Scenery& s, Vec3 position, float heading, const std::string& model,
               const std::string& texture, const std::string& shape);

// Names to try, in order, for a statue's companion map (suffix "_norm" or
// "_spec") given its texture and model names.
std::vector<std::string> statue_map_candidates(const std::string& texture, const std::string& model,
                                               const char* suffix);

// ---- readers (stop quietly at the first record that does not match) ----
//
// A record that matches but stands where no ride can reach it (see
// placement_problem) or holds an absurd size is left out, with a message
// naming the file, the line and the value in `warnings` (when given); the
// records after it are still read. Each reader makes one pass over its text.

// Why a thing read from a track file cannot stand at p (x, z and the height
// above the ground), or an empty text when it can. The ground's border
// continues flat past its edge, so trackside things may stand up to one
// ground's width outside it; nothing farther, nothing not a number, no
// height beyond the ground's limit.
std::string placement_problem(const Terrain& ground, Vec3 p);

void read_billboards(std::string_view text, const Terrain& ground, Scenery& s,
                     std::vector<std::string>* warnings = nullptr);
void read_statues(std::string_view text, const Terrain& ground, Scenery& s,
                  std::vector<std::string>* warnings = nullptr);
// Unknown keys stop the file with a message in `warnings`.
Lighting read_lighting(std::string_view text, std::vector<std::string>& warnings);
CameraSet read_cameras(std::string_view text, const Terrain& ground);
// checkpoint_count clamps the warning flaggers' checkpoint numbers.
Flaggers read_flaggers(std::string_view text, const Terrain& ground, int checkpoint_count,
                       std::vector<std::string>* warnings = nullptr);

// ---- writers (heights written back above the present ground) ----

std::string write_billboards(const std::vector<Billboard>& billboards, const Terrain& ground);
std::string write_statues(const std::vector<Statue>& statues, const Terrain& ground);
// Into a track folder (data-file name with "@" or a plain path), through a
// temporary file; shows "Can't open 'billboards'\n" / "Can't open 'statues'\n".
bool save_billboards(const Scenery& s, const Terrain& ground, const std::string& folder);
bool save_statues(const Scenery& s, const Terrain& ground, const std::string& folder);

// ---- flaggers as functions of the race ----

// Which of t0..t4 the start flagger shows and where it stands, at race clock
// `clock` seconds for a race whose start tick is `start_tick`.
int start_flagger_texture(const StartFlagger& f, double clock, int start_tick);
Vec3 start_flagger_position(const StartFlagger& f, double clock, int start_tick,
                            const Terrain& ground);
// Which of t0..t3 the lap board shows: `leader_laps` completed by the leader,
// `race_laps` the race's lap count, `halfway_lap` the lap that shows t1.
int lap_board_texture(int leader_laps, int race_laps, int halfway_lap);
// Halfway lap of a lap race.
inline int lap_race_halfway(int race_laps) {
    return (race_laps + 1) / 2;
}
// True when one of the crashed, unfinished riders (their present checkpoint
// numbers given) is at one of the flagger's checkpoints.
bool warning_flagger_warns(const WarningFlagger& f,
                           const std::vector<int>& crashed_rider_checkpoints);
// Sets every flagger billboard's texture (and the start flagger's position).
void update_flaggers(Flaggers& f, const Terrain& ground, double clock, int start_tick,
                     int leader_laps, int race_laps, int halfway_lap,
                     const std::vector<int>& crashed_rider_checkpoints);
