// Riding changes the ground: wheels that push hard at speed leave rut
// records, and once the bike has moved on each record digs a small hollow and
// piles the soil a short way behind, so busy lines wear into ruts and berms.
// Spinning and sliding wheels throw roost (dirt, or sheets of water on splash
// ground) as particles from a fixed pool.
//
// Everything here is in memory only: the track folder's files, and with them
// the track digest, never change. A dug terrain says so in `Terrain::dug`,
// never in the editor's `modified`. Reloading the track brings the files'
// ground back.
//
// The roost has a random generator of its own: how much roost the player asks
// to see never moves the race's generator, so it never changes a race.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "core/vec.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "track/track.h"

constexpr int kRutRingSize = 1024;     // records per rider; a full ring drops new ones
constexpr int kDeformSlots = 160;      // one ring per rider slot
constexpr int kDigsPerCall = 4;        // records dug per rider and tick at most
constexpr float kRutWaitDistance = 10; // ft the bike's frame must be past a record
constexpr float kDeformTick = 1.0f / 128.0f;
constexpr float kRoostGravity = 32;    // ft/s^2
constexpr int kMaxRoostFrequency = 1000;

struct RutRecord {
    float x = 0, z = 0;            // where the wheel touched
    float push_x = 0, push_z = 0;  // horizontal load, scaled by the speed ramp
};

// A ring of rut records: empty when read == write; a record that would make
// them equal is dropped.
struct RutRing {
    std::vector<RutRecord> records;  // kRutRingSize once the first record comes
    int read = 0, write = 0;
    int size() const { return (write - read + kRutRingSize) % kRutRingSize; }
};

// Running figures for the headless runner, the log and the benchmarks.
struct DeformCounts {
    long recorded = 0;        // records stored
    long ring_full = 0;       // records dropped for a full ring
    long dug = 0;             // digs made
    long blocked = 0;         // records whose pile would climb too steep a step
    double dug_volume = 0;    // cubic ft taken out of the hollows
    long spawned = 0;         // particles thrown
    long spawn_dropped = 0;   // particles asked for with the pool empty
};

// The deformation and roost state of the loaded track (one per race).
struct DeformState {
    Terrain* terrain = nullptr;                     // the ground that is dug
    std::vector<RoostParticle>* particles = nullptr;  // the track's pool
    std::vector<int> free_particles;                // pool indices, a stack
    int roost_frequency = kMaxRoostFrequency;       // 0..1000, the player's roost density
    std::vector<RutRing> ruts = std::vector<RutRing>(kDeformSlots);
    std::mt19937 roost_random;
    uint32_t splash_parity = 0;  // which side the next splash starts on
    DeformCounts counts;
};

// Points the state at a freshly loaded track: its ground and its particle
// pool (every particle free), rings empty.
void bind_deform_track(DeformState& d, Terrain* terrain, std::vector<RoostParticle>* particles);
// A new race on the same ground: rings emptied, the roost generator seeded,
// flying particles kept (they are only roost). The dug ground stays.
void reset_deform_race(DeformState& d, uint32_t seed);

// ---- ruts ----

// Stores a rut record for a wheel touching at (x, z) whose body moves at
// `wheel_speed` with horizontal contact load (load_x, load_z), using the
// erosion numbers of the tile there. True when stored. Nothing is stored
// for a load at or below `erode_lower`, a push under 1/32, bad numbers, or
// a full ring (counted).
bool record_rut(DeformState& d, int slot, float x, float z, float wheel_speed, float load_x,
                float load_z);

// Digs up to 4 of the slot's oldest records, stopping at the first one still
// within 10 ft of (frame_x, frame_z). Each dig lowers the ground round the
// record and raises it as much at the pile point, d ft against the push,
// unless the pile point is higher by more than d * `erode_max_slope`.
// Returns the number of digs made.
int dig_ruts(DeformState& d, int slot, float frame_x, float frame_z, float erosion_rate);

// One record dug into the terrain (what dig_ruts does with each): false when
// the pile point is too steep above it or the numbers are unusable.
// `dug_volume` gets the volume taken out of the hollow.
bool dig_rut(Terrain& t, const RutRecord& r, float erosion_rate, double* dug_volume = nullptr);

// ---- roost ----

// Uniform in [0, 1) from 24 random bits.
float roost_random01(std::mt19937& rng);
// Particles a roost kind may throw per wheel this tick: frequency / 100, plus
// one when a draw 0..99 falls below frequency mod 100.
int roost_budget(int frequency, std::mt19937& rng);
// A roost kind's count this tick: floor(count), plus one with the chance of
// its fraction, at most `budget`; 0 for a count that is not a number >= 0.
int roost_count(const RoostKind& kind, int budget, std::mt19937& rng);

// Takes a free particle (in constant time) and sets it flying with the roost
// kind's size, texture and colour. False, and counted, with the pool empty or
// a position or velocity that is not finite.
bool spawn_particle(DeformState& d, Vec3 position, Vec3 velocity, const RoostKind& kind);
// One tick for every live particle: moved, dragged, pulled down, grown and
// faded; one falling below the ground goes back to the pool.
void move_particles(DeformState& d);
int live_particles(const DeformState& d);
