// What the riders do to the ground each tick: rut records from every wheel's
// contact and the load it carried in the step just taken, the digs behind
// the bikes, and the roost their wheels throw. The state lives in a
// DeformState (track/deform.h); these are the tick's hooks into it.
//
// Roost reads the bikes and never writes them: for riders driven from
// recorded states the wheel contact is found again without adding a joint,
// and its random numbers come from the roost's own generator, so the amount
// of roost never changes a race.
#pragma once

#include "sim/step.h"
#include "track/deform.h"

// Cone caps of the two wheels' dirt: the front throws a narrow fan, the rear
// anywhere round the tyre.
constexpr float kFrontRoostCone = 0.3926991f;  // pi/8
constexpr float kRearRoostCone = 6.2831855f;   // 2 pi
constexpr float kStraightRoostCone = 0.049087387f;  // pi/64, a wheel rolling with its slip
// Below this sideways speed (ft/s) a splash has no direction and is not thrown.
constexpr float kMinSplashSpeed = 0.05f;

// Points the simulation at a deformation state and plugs in the hooks: rut
// recording and digging, roost emission, particle moving.
void install_terrain_effects(SimState& sim, DeformState& deform);

// The hooks themselves (what install_terrain_effects plugs in).
void record_and_dig_ruts(SimState& sim, int slot);
void emit_bike_roost(SimState& sim, int slot, bool contacts_fresh);
void move_roost_particles(SimState& sim);

// Rut records from one bike's touching wheels (load from the contact joints'
// feedback of the step just taken). Returns the number stored.
int record_bike_ruts(DeformState& d, int slot, const BikeState& bike);

// Where a wheel touches the ground now, found without adding any joint (for
// riders driven from recorded states). False when it does not touch.
bool find_wheel_contact(const Terrain& t, const WheelContact& wheel, Vec3& point, Vec3& normal);

// Roost from one wheel touching at `point` (ground normal `normal`, unit) with
// the tile's roost kinds: `budget` particles per kind at most, dirt within
// `cone` of the contact. Returns the particles thrown.
int emit_wheel_roost(DeformState& d, const Terrain& t, dBodyID wheel, Vec3 point, Vec3 normal,
                     float cone, int budget);
