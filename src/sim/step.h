// The simulation tick: every rider's contacts, one world step, every rider's
// bike step. 128 ticks per simulated second, counted by SimState::tick. The
// order of a tick and of a bike step is written beside the code that runs
// them, in step.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/bike.h"
#include "sim/contact.h"
#include "sim/world.h"
#include "track/terrain.h"

struct Track;
struct DeformState;

constexpr int kMaxRiders = 160;
constexpr int kNoRider = 160;

// How a slot is driven.
enum RiderKind : int {
    kRiderHuman = 0,      // from this machine's controls
    kRiderReplayed = 1,   // from recorded or received states
    kRiderAutoPilot = 2,  // computer rider
};

struct RiderSlot {
    BikePtr bike;  // null: empty slot
    int kind = kRiderHuman;
    // A rider that is not solid rides through the other riders (a computer
    // rider past the flag, parked where it stopped); the ground and the
    // track's objects still hold it.
    bool solid = true;
};

struct SimState;

// Seams for the systems that plug into the tick (state history, terrain
// deformation, computer riders, timing, demos). Each may be null.
struct SimHooks {
    void (*pose_replayed)(SimState&, int slot) = nullptr;
    void (*emit_roost)(SimState&, int slot, bool contacts_fresh) = nullptr;
    void (*dig_ruts)(SimState&, int slot) = nullptr;
    void (*auto_pilot)(SimState&, int slot) = nullptr;
    void (*weigh_remote_rider)(SimState&, int slot, float weight) = nullptr;
    void (*false_start_rule)(SimState&, int slot) = nullptr;
    void (*timing_step)(SimState&, int slot) = nullptr;
    void (*learn_line)(SimState&, int slot) = nullptr;
    void (*move_particles)(SimState&) = nullptr;
    void (*update_standings)(SimState&) = nullptr;
    void (*record_demo)(SimState&) = nullptr;
    // On a server: whether a remote rider may touch the local one this tick
    // (null: every remote rider may).
    bool (*remote_contact)(SimState&, int slot) = nullptr;
};

// The simulation's process-wide state: the world, the ground, the riders.
struct SimState {
    PhysicsWorld physics;
    const Terrain* terrain = nullptr;
    const Track* track = nullptr;  // static objects to collide with (may be null)
    std::vector<RiderSlot> slots = std::vector<RiderSlot>(kMaxRiders);
    int tick = 0;
    int race_start_tick = 0;
    int local_slot = 0;
    bool connected = false;       // racing on a multiplayer server
    float erosion_rate = 0;       // ruts are dug while above 0 ("--erode", 0..100)
    DeformState* deform = nullptr;  // the ground that is dug and the roost (sim/terrain_effects.h)
    std::array<int, 16> crash_penalty{};  // extra crash ticks, first .. sixteenth and later crash
    SimHooks hooks;
    // Worked out in the tick, kept so that a tick allocates nothing once the
    // riders have ridden: each rider's world spheres, the track's shapes.
    std::vector<std::vector<WorldSphere>> rider_spheres = std::vector<std::vector<WorldSphere>>(kMaxRiders);
    std::array<float, kMaxRiders> rider_reach{};  // how far the spheres reach from the frame
    std::vector<GroundContacts> ground_found = std::vector<GroundContacts>(kMaxRiders);
    std::vector<TrackContacts> track_found = std::vector<TrackContacts>(kMaxRiders);
    TrackShapes track_shapes;
};

// Settings for simulations opened from now on (the game sets them at start-up
// from "sim_threads" and --sim-threads).
struct SimConfig {
    int threads = 1;  // world-step threads (set_physics_threads)
};
SimConfig& sim_config();

// Opens the world (once per state). The terrain must outlive the state's use.
void open_sim(SimState& sim, const Terrain* terrain);

// Builds a bike in a slot (replacing what was there), reset at its record pose.
BikeState& add_rider(SimState& sim, int slot, const char* model_key, int kind = kRiderHuman);
void remove_rider(SimState& sim, int slot);

// One tick for every rider.
void sim_tick(SimState& sim);

// One rider's bike step (part of the tick).
void bike_step(SimState& sim, BikeState& bike);

// Crash detection and the crash timer.
void start_crash(BikeState& bike, const std::array<int, 16>& penalty);
// True when a crash should start: rider body torn from the frame (velocity
// difference above 31 ft/s) or thrown (acceleration over four ticks above
// 1376 ft/s^2). Never while crashed or while the grace counter is negative.
bool detect_crash(const BikeState& bike, int tick);
// The crash restraint tethers, the timer and putting the rider back on.
void run_crash_timer(SimState& sim, BikeState& bike);

// Joint momentum correction: cancels the net force and torque the bike's own
// joints put on it in the last world step.
void correct_joint_momentum(BikeState& bike);

// Hash over every rider's bodies and engine (determinism checks).
uint64_t hash_sim_state(const SimState& sim);
