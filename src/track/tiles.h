// Ground tile types: what each of the up to 256 kinds of ground looks like
// (its texture) and how it rides (friction and rolling-resistance curves,
// the roost a spinning wheel throws up, the erosion numbers for ruts).
//
// `tileinfo` defines the types; older tracks carry a one-line-per-type
// `texturelist` instead. `tilemap` (read by the terrain) says which type lies
// on each 2 x 2-cell tile. Readers are pure functions from the file's text to
// the table; warnings are collected so the loader can show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int kMaxTileTypes = 256;
constexpr int kCurvePoints = 8;
constexpr int kRoostKinds = 4;

// Speeds given in a file are never stored below this, so a given point never
// ends a curve (a speed of exactly 0 does).
constexpr float kMinCurveSpeed = 1.0f / 1048576.0f;

struct FrictionPoint {
    float coefficient = 1.0f;
    float speed = 0.0f;
};

struct RollResistPoint {
    float low = 5.0f;
    float high = 15.0f;
    float speed = 0.0f;
};

enum RoostKindType : int { kRoostOff = 0, kRoostDirt = 1, kRoostSplash = 2 };

struct RoostKind {
    int kind = kRoostOff;
    std::string texture = "@roost.png";
    uint32_t texture_handle = 0;  // filled by the texture cache, 0 = none
    float count = 10.0f;
    float dig = 1.0f;
    float slip_threshold = 4.0f;
    float slow_angle = 1.5707964f;
    float fast_angle = 0.19634955f;
    float slow_speed = 0.0f;
    float fast_speed = 64.0f;
    float size = 0.25f;
    float grow = 4.0f;
    float drag = 0.5f;
    float vscale = 1.0f;
    float randomize = 15.0f;
    uint8_t color[4] = {255, 255, 255, 255};
    int8_t fade[4] = {0, 0, 0, -2};  // change per step (given per second / 128)
};

struct Erosion {
    float depth = 1.0f;
    float lower = 50.0f;
    float upper = 150.0f;
    float displacement = 2.0f;
    float radius = 4.0f;
    float max_slope = 0.25f;
    float off_speed = 10.0f;
    float on_speed = 15.0f;
};

struct TileType {
    std::string texture;          // the name as given in the file
    std::string texture_name;     // after its last "/": decides the transition code
    uint32_t texture_handle = 0;  // filled by the texture cache, 0 = none
    FrictionPoint friction[kCurvePoints];
    RollResistPoint roll_resist[kCurvePoints];
    RoostKind roost[kRoostKinds];
    Erosion erosion;
    int32_t transition = 0;  // (a << 16) | (b << 8) | corner mask
};

struct TileTable {
    std::vector<TileType> types;
};

// A type with every `tileinfo` default (friction 1.0, rolling resistance 5..15,
// all roost kinds off, default erosion).
TileType default_tile_type();

// Reads `tileinfo`. Bad lines give warnings (appended to `warnings`) and never
// stop the reading; numbers beyond what the ride can take are clamped into
// range, with a warning naming the line and the value. Returns false only when no type at all was defined (the
// ground would have nothing to ride on).
bool read_tileinfo(std::string_view text, TileTable& out, std::vector<std::string>& warnings);

// Writes a `tileinfo` that reads back as the same table (only the points and
// roost kinds that are in use, every erosion key).
std::string write_tileinfo(const TileTable& table);

// Reads the older `texturelist`. Returns false when it defines no type.
// Values clamped into the ride's limits are reported in `warnings`.
bool read_texturelist(std::string_view text, TileTable& out,
                      std::vector<std::string>* warnings = nullptr);

// Computes every type's transition code from the texture names.
void compute_transition_codes(TileTable& table);

// Grip coefficient of a tile at slip speed v (interpolated in v squared).
float tile_friction(const TileType& type, float v);
// Rolling resistance at speed v (interpolated in v) with blend w in 0..1
// between the low and the high value.
float tile_roll_resist(const TileType& type, float v, float w);

// The four corner materials (type indices) that a transition code shows, in
// the order -x-z, +x-z, -x+z, +x+z.
void transition_corners(int32_t code, int corners[4]);
