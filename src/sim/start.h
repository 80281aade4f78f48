// Riders on the starting line: where each one lines up and how a bike is put
// down there. The race and rutline-sim set riders up through the same calls,
// so a ride scripted in the runner starts exactly as the player's does.
#pragma once

#include <vector>

#include "core/vec.h"
#include "sim/step.h"
#include "track/terrain.h"
#include "track/timing_gates.h"

struct StartPlace {
    Vec3 position;  // y is not set: the bike is put down onto the ground
    float heading = 0;
};
// Start place of position index p: rows of 10 ft behind the gates, or along
// the terrain's middle when the track has no gates.
StartPlace start_place(const std::vector<StartingGate>& gates, int p, float terrain_width);

// True when any wheel or part shape of the bike reaches into the ground.
bool bike_touches_ground(const BikeState& bike, const Terrain& terrain);
// Puts a freshly reset bike at (x, z) facing `heading`, resting on the
// ground: its tyres pressed in as far as in its record pose on level ground
// (to within 1/2048 ft) and no other part in the ground. A bike let fall
// from higher lands with a twist that sends it off its line once the
// throttle opens.
void drop_bike_onto_terrain(BikeState& bike, const Terrain& terrain, float x, float z,
                            float heading);

// True when the bike, as it stands, is deeper in the ground than at rest or
// overlaps a statue's shape, a starting gate machine's shape (the
// simulation's track) or another bike of the simulation.
bool placement_blocked(const SimState& sim, const BikeState& bike);
// Puts a freshly reset bike down at its place resting on the simulation's
// ground (drop_bike_onto_terrain; on y = 0 without ground), then raises it by
// 0.25 ft until nothing blocks it: a bike put down on another or on a
// statue lands on top rather than inside.
void put_bike_down(SimState& sim, BikeState& bike, const StartPlace& place);

// Builds the bike for a slot and puts it down at its start place
// (put_bike_down): the one way the race and rutline-sim set up riders.
BikeState& add_rider_at_start(SimState& sim, int slot, const char* model_key, int kind,
                              const StartPlace& place);
