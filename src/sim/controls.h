// Rider inputs, steering and the riding assists. The rider never turns the
// handlebar directly: the inputs become one torque about the steering axis
// every tick, and the bike balances itself by steering into its lean. Arcade
// physics adds a motor that tilts the bike to the lean the rider asks for.
#pragma once

#include "sim/bike.h"
#include "track/terrain.h"

// The slow and fast speeds (ft/s) the lock indicator, backing up and dabbing use.
constexpr float kSlowSpeed = 5.0f;
constexpr float kFastSpeed = 15.0f;

// Clamping input setters. Throttle, back-up, dab and lean store 0 while the
// rider is crashed.
void set_throttle(BikeState& bike, float v);
void set_clutch(BikeState& bike, float v);
void set_front_brake(BikeState& bike, float v);
void set_rear_brake(BikeState& bike, float v);
void set_steer(BikeState& bike, float v);
void set_lean(BikeState& bike, float v);
void set_dab(BikeState& bike, float v);
void set_backup(BikeState& bike, float v);
void set_shift(BikeState& bike, int v);

// What a bike step needs from outside the bike.
struct ControlContext {
    PhysicsWorld* physics = nullptr;
    const Terrain* terrain = nullptr;
    int tick = 0;
    int race_start_tick = 0;
};

// Adds tau about the steering axis to the front wheel and -tau to the frame.
void apply_steering_torque(BikeState& bike, float tau);
// Angle between the front wheel's plane and its velocity, about the steering
// axis; 0 below 1 ft/s.
float front_slip_angle(const BikeState& bike);
// The steering lock (rad) at a front wheel speed (ft/s) on ground of the
// given grip: pi/4 at the full lock speed and below, narrowing to the
// restricted lock divided by the grip (never above pi/4) at the restricted
// lock speed and above.
float steering_lock(const BikeTuning& tuning, float front_speed, float ground_friction);
// Steering angle controller (arcade): command in -2/3 .. 2/3 towards a target angle.
float steering_angle_command(float target, float angle, float rate);
// The lean-indicator figure (0..1) also comes out of the full model.
void steer_full_model(BikeState& bike, const ControlContext& ctx);
void steer_arcade(BikeState& bike, const ControlContext& ctx);
// Damps every rotation of the front wheel but its spin against the frame.
void damp_steering(BikeState& bike);

// Pushes a body's horizontal velocity towards u with up to `force` lbf.
void servo_horizontal_velocity(dBodyID body, float force, Vec3 u);

// Assists before the rider springs: backing up and the automatic dab.
void back_up(BikeState& bike, const ControlContext& ctx);
void auto_dab(BikeState& bike);
// While the crash timer is 511 or below: draws the rider back to the bike and,
// with "Realign After Fall", stands the bike back up.
void realign_after_fall(BikeState& bike, const ControlContext& ctx);
// After the drivetrain: the dab foot, the foot that holds a stopped bike up
// (full physics) and picking up a bike lying at rest.
void dab_foot(BikeState& bike, const ControlContext& ctx);
