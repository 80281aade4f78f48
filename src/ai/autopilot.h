// The auto pilot rides a bike for a computer rider. At every split it picks
// one of the recorded line pieces of that split (ai/lines.h), appends its
// samples to the rider's own path, and steers, throttles, brakes and leans
// to follow that path at the recorded speeds, through the same inputs a
// player gives. Its personality decides which pieces it prefers.
//
// Also here: the per-rider side of line learning (recording a human's laps
// in two buffers, offering finished splits, crediting computer riders).
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ai/lines.h"
#include "sim/bike.h"
#include "track/terrain.h"
#include "track/timing.h"

// ---- personalities ----

struct Personality {
    const char* name;
    int rule_close, rule_otherwise;  // scoring rules (3 explores)
    float gap;                        // seconds of lead that still count as close
    float reaction_min, reaction_max;  // seconds after the gate drop
};
constexpr int kPersonalities = 5;  // 0 "empty": a human, who records and is never driven
const Personality& personality(int index);
// Entries 1..4 by name; an unknown name logs and gives 1.
int personality_by_name(const std::string& name);

// ---- per rider ----

struct PilotChoice {
    int split = -1;  // running split number the piece was picked for
    int32_t id = 0;
};

struct PilotRider {
    int personality = 0;
    float reaction = 0;  // seconds after the gate drop
    std::vector<LineSample> path;
    int target = 0;
    int last_advance = 0;
    int recovery = 0;
    int choices = 0;  // pieces picked so far
    std::array<PilotChoice, 4> last{};
    float path_position = 0;  // fractional sample index of the bike on its path
    float throttle_hold = 0;  // throttle that has held the wanted speed lately
    // Line learning: the recording of the current and the last split, by
    // parity, each with a crash mark; whether the present crash was seen.
    std::array<std::vector<LineSample>, 2> buffer;
    std::array<bool, 2> buffer_crashed{};
    bool crash_seen = false;
    int split_entered = 0;  // tick the rider entered its current split
};

// A rider set for a new race: personality, a reaction time drawn uniformly
// between the personality's bounds from the race's generator (none for a
// human), everything else cleared.
void reset_pilot_rider(PilotRider& r, int personality, std::mt19937* rng);

// ---- the auto pilot's steps ----

// Moves the target along the path (look-ahead 60 ft, 30 while recovering).
void advance_target(PilotRider& r, Vec3 position, Vec3 forward, int tick);

// What picking a piece needs to know of the race.
struct PickContext {
    int tick = 0;
    int start_tick = 0;
    bool close = true;  // lead over the reference rider within the gap
};
// Picks and appends the next piece when the target is near the path's end.
// Returns the slot picked, -1 for none.
int pick_next_piece(PilotRider& r, LineTable& table, Vec3 position, const PickContext& ctx);
// The pick's figures for one candidate (tests, logs).
double piece_match(const PilotRider& r, const LinePiece& piece, Vec3 position);

// Another rider as the follower sees it.
struct OtherRider {
    Vec3 position, velocity;
};

// The inputs the follower asks for.
struct PilotInputs {
    float throttle = 0, clutch = 1, front_brake = 0, rear_brake = 0, steer = 0, lean = 0;
    float wanted_speed = 0, wanted_lean = 0;  // for tests and the debug print
};

// What the follower reads from the bike and the ground.
struct FollowState {
    Vec3 position, velocity, forward;  // frame body
    float lean = 0;                    // bike lean angle (0 upright)
    bool airborne = false;
    float pitch = 0;  // nose up positive
    const Terrain* terrain = nullptr;
    std::vector<OtherRider> others;
};
FollowState follow_state_of(const BikeState& bike, const Terrain* terrain);
// The follower: one tick's inputs to ride the path from `r.target` on.
PilotInputs follow_path(PilotRider& r, const FollowState& s);

// The wanted lean (radians, negative leans right) for a turn of signed
// radius R (positive turns right) at speed v on ground whose normal has up
// component k.
float turn_lean(float v, float R, float k);
// Signed radius of the circle touching the heading at the bike and through
// an aim point `forward` ahead and `side` to the right.
float aim_radius(float forward, float side);

// One tick of a computer rider: the start procedure, then picking and
// following. Sets the bike's inputs.
struct DriveContext {
    const Terrain* terrain = nullptr;
    int tick = 0;
    int start_tick = 0;
    bool finished = false;
    bool close = true;
    std::vector<OtherRider> others;
};
void drive_rider(PilotRider& r, BikeState& bike, LineTable& table, const DriveContext& ctx);

// ---- line learning ----

// Every 32 ticks after the start, for a rider without personality that has
// not finished: a sample into the buffer of the running split's parity.
void record_line_sample(PilotRider& r, const BikeState& bike, int split_run, int tick, int start_tick);
// A crash seen for the first time this tick (true once per crash).
bool notice_crash(PilotRider& r, const BikeState& bike);

// Ticks at the last three timing checkpoints passed (the race start stands
// in for the one before the first); false when fewer than two were passed or
// a position between them was missed.
bool last_timing_ticks(const TimingTables& t, const RiderTiming& r, int start_tick, int out[3]);

// A timing checkpoint passed by a rider: offering (human riders, with
// learning on) or crediting (computer riders). `bike` is the rider's bike.
struct SplitEnd {
    int tick = 0;
    int start_tick = 0;
    bool learn = false;
};
void lines_split_ended(LineTable& table, PilotRider& r, const BikeState& bike, const TimingTables& t,
                       const RiderTiming& timing, const SplitEnd& e);
// A computer rider's crash, first noticed: the piece of the current split
// fails, and the last one's too when the split began under a second ago.
void lines_crashed(LineTable& table, PilotRider& r, const TimingTables& t, const RiderTiming& timing, int tick);
// Whether the rider is on its path: within 4 ft of the line through the two
// samples around its path position, no faster than 1/0.9375 of the faster
// of them.
bool on_path(const PilotRider& r, Vec3 position, float speed);

// ---- the subsystem ----

struct AutoPilotState {
    LineTable lines;
    bool lines_open = false;  // a lines file was read (or made) for `skill`
    std::string track;
    int skill = 0;
    bool learn = false;  // --learn: human laps become pieces
    std::vector<PilotRider> riders = std::vector<PilotRider>(160);
};
AutoPilotState& auto_pilot_state();
