// A way back to the course: a rider who is off the map or stuck is put back
// at the last checkpoint passed, facing along the course; the player can ask
// for it with a key at any time.
//
// The rules players expect from a racing game: 3 s beyond the edge of the
// map (the ground there goes on for show but leads nowhere), or 10 s in
// which the bike has not got 3 ft from where it was (wedged against a block,
// lying in a ditch), counted only once the gates have dropped. A computer
// rider is also put back after 30 s without passing a checkpoint: it has
// lost the course (riding in circles, pinned in a crowd), even if it moves.
#pragma once

#include "core/vec.h"
#include "sim/bike.h"
#include "sim/step.h"
#include "track/terrain.h"
#include "track/timing.h"

constexpr int kOffMapRescueTicks = 3 * 128;
constexpr int kStuckRescueTicks = 10 * 128;
constexpr float kStuckDistance = 3.0f;  // ft the bike must get from its anchor
constexpr int kLostRescueTicks = 30 * 128;

enum class RescueReason { none, off_map, stuck, asked, lost };

// What is watched of one rider between ticks.
struct RescueWatch {
    int off_map_ticks = 0;
    int still_ticks = 0;
    Vec3 anchor;  // where the bike was when the stuck count began
    bool anchored = false;
    int course_position = -1;  // last seen by watch_course_progress
    int idle_ticks = 0;        // ticks since the course position last changed
};

// One tick of watching a rider's bike: gives the reason once the bike has
// been off the map or stuck for long enough (and starts the counts again),
// none otherwise. `racing`: the gates are down (a rider waiting at the gate
// is not stuck).
RescueReason watch_for_rescue(RescueWatch& watch, const BikeState& bike, const Terrain& terrain,
                              bool racing);

// One tick of watching a computer rider's way round the course: lost once
// its course position has not changed for kLostRescueTicks while `racing`
// (gates down, not finished); none otherwise.
RescueReason watch_course_progress(RescueWatch& watch, int course_position, bool racing);

// Where a rescued rider goes: the centre of the last checkpoint passed,
// facing along the course. Before the first checkpoint, or on a track
// without timing, false: the caller uses the rider's start place.
bool rescue_place(const TimingTables& timing, const RiderTiming& rider, Vec3* at, float* heading);

// Puts the bike back at (at.x, at.z) facing `heading`, its crash over, as
// riders are put down at the start (resting on the ground, lifted off
// anything in the way); the watch starts again.
void rescue_bike(SimState& sim, BikeState& bike, RescueWatch& watch, Vec3 at, float heading);

// The message shown for a reason ("" for none).
const char* rescue_message(RescueReason reason);
