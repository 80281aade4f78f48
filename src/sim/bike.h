// One rider and bike as a rigid-body system: seven bodies joined by six joints
// in the shared physics world, with the suspension and the rider's springs
// driven as joint motors and soft contacts every tick.
//
// Bodies: frame (carries the frame plus part of the rider's mass), front and
// rear wheel, upper and lower fork, swing-arm, rider. Joints: the two axle
// hinges (brake motors), the steering hinge, the fork slider, the swing-arm
// pivot hinge (shock motor) and the rider mount (hinge-2, detached in a crash).
//
// The engine and drivetrain (sim/engine.h) and the bike setup (sim/setup.h)
// work on the same BikeState.
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <memory>

#include "core/vec.h"
#include "sim/catalogue.h"
#include "sim/world.h"

struct Shape;

enum BikeBody : int {
    kFrameBody = 0,
    kFrontWheelBody = 1,
    kRearWheelBody = 2,
    kForkUpperBody = 3,
    kForkLowerBody = 4,
    kSwingarmBody = 5,
    kRiderBody = 6,
    kBikeBodyCount = 7,
};

enum BikeJoint : int {
    kFrontAxleJoint = 0,   // hinge: lower fork - front wheel
    kRearAxleJoint = 1,    // hinge: swing-arm - rear wheel
    kSteeringJoint = 2,    // hinge: upper fork - frame
    kForkJoint = 3,        // slider: upper fork - lower fork
    kSwingarmJoint = 4,    // hinge: swing-arm - frame
    kRiderMountJoint = 5,  // hinge-2: rider - frame
    kBikeJointCount = 6,
};

// Assist flag bits (BikeTuning::assists).
enum AssistBits : uint8_t {
    kAssistAirSteer = 1 << 0,       // direct steering command while the front wheel is off the ground
    kAssistStopWheelies = 1 << 1,   // cut positive engine torque in a wheelie
    kAssistStopStoppies = 1 << 2,   // release the front brake in a stoppie
    kAssistAntilockFront = 1 << 3,
    kAssistAntilockRear = 1 << 4,
    kAssistAutoShift = 1 << 5,
    kAssistAutoDab = 1 << 6,
    kAssistRealign = 1 << 7,
};

// The bike setup turned into physical parameters (written by applying the
// setup; a freshly built bike carries the values of the default setup).
struct BikeTuning {
    // Fork (slider motor) and shock (pivot motor).
    float fork_compression = 60, fork_rebound = 32, fork_spring = 0, fork_preload = 0, fork_air_gap = 0;
    float shock_compression = 800, shock_rebound = 650, shock_spring = 0, shock_preload = 0;
    // Rider springs, fractions 0..1.
    float rider_vspring = 0.5f, rider_vdamping = 0.5f, rider_fspring = 0.5f, rider_fdamping = 0.5f;
    float rider_mass_distribution = 1.0f / 3.0f;
    // Steering and assists (angles in rad, speeds in ft/s).
    float leveling = 20, roll_damping = 60, roll_limit_angle = 0.7853982f, roll_limit_factor = 10;
    float steering_damping = 45, steering_strength = 75, max_steering_force = 400, direct_steering = 1;
    float slow_damping_speed = 40, slow_damping_factor = 2;
    float land_damping_falloff = 0.25f, land_damping_factor = 2;
    float full_lock_speed = 10, restricted_lock_speed = 50, restricted_lock = 0.1308997f;
    float max_dab_speed = 20 * 1.4666666666666666f;
    // Drivetrain and brakes.
    float auto_clutch_rpm = 5000;
    float front_brake_torque = 250, rear_brake_torque = 250;
    float final_drive = 0;
    uint8_t assists = kAssistAntilockFront | kAssistAutoShift | kAssistAutoDab | kAssistRealign;
    uint8_t arcade = 1;  // bit 0: arcade physics
};

// The rider's nine inputs; set them through the clamping setters of
// sim/controls.h.
struct RiderInputs {
    float throttle = 0;   // 0..1
    float clutch = 1;     // 0..1, 1 = lever released
    float front_brake = 0, rear_brake = 0;
    float steer = 0;      // -1..1
    float lean = 0;       // -1..1, rider body forward / back
    float dab = 0;        // 0..1, foot down
    float backup = 0;     // 0..1
    int shift = 0;        // -1, 0, +1
};

// Where one tyre touches the ground this tick (filled by the contact pass).
struct WheelContact {
    dBodyID body = nullptr;
    float ring_radius = 0, tube_radius = 0;
    Vec3 point, slip_velocity, normal{0, 1, 0};
    float depth = 0;  // 0: not touching
    dJointFeedback feedback{};
    bool touching() const { return depth > 0; }
};

// Engine and gearbox state (advanced by sim/engine.h).
struct EngineState {
    float speed = 0;             // rad/s
    float drivetrain_angle = 0;  // rad, -pi..pi, engine side of the clutch at the rear wheel
    float inertia = 0;           // slug ft^2
    int gear = 0;                // 0..5 (gear g + 1)
    int last_shift = 0;
    float torque = 0;            // ft-lbf the engine made in the last tick (the sound's load)
};

struct BikeState {
    BikeModel model{};  // copy of the catalogue record
    BikeTuning tuning;
    RiderInputs inputs;
    EngineState engine;

    PhysicsWorld* physics = nullptr;
    dBodyID body[kBikeBodyCount]{};
    dJointID joint[kBikeJointCount]{};
    dJointFeedback joint_feedback[kBikeJointCount]{};
    WheelContact wheel[2];          // 0 front, 1 rear
    const Shape* shape[kBikeBodyCount]{};  // collision shapes by body (wheels none)
    float total_mass = 0;

    // Crash and assist state.
    int crash_timer = 0;            // ticks; 0 = riding
    int crash_count = 0;
    float grace = 0;                // no crash can start while negative
    Vec3 rider_velocity_ring[4];    // rider body velocity at tick & 3
    float landing_factor = 1;
    float lock_indicator = 0;       // 0..1, steering at its lock (display)
    float foot_extension = 0;       // 0..1
    bool just_reset = true;         // no contact joints with other riders this tick
    bool rider_shape_touched = false;
    bool standing_up = false;       // a fallen bike is being stood back up

    // Where the frame last stood with every body finite and sane, for
    // putting a bike back that the solver has thrown out of the world.
    Vec3 last_sane_frame{};
    float last_sane_heading = 0;
    bool has_sane_pose = false;

    bool crashed() const { return crash_timer > 0; }
};

struct BikeDeleter {
    void operator()(BikeState* b) const;
};
using BikePtr = std::unique_ptr<BikeState, BikeDeleter>;

// Builds a bike of the model (resolved with the catalogue's fallback rule) at
// its record pose in the world. Shapes come from the shape cache.
BikePtr build_bike(PhysicsWorld& pw, const char* model_key);
void destroy_bike(BikeState* bike);

// Attaches the rider to the frame through the mount's hinge-2, anchored and
// aligned at the frame's present pose (building, resetting, re-seating).
void anchor_rider_mount(BikeState& bike);

// Re-sets the frame and rider body masses for a rider mass distribution d.
void set_rider_mass_distribution(BikeState& bike, float d);

// Puts the bike at rest in its record pose and clears its dynamic state;
// translate_bike then moves it onto its start position.
void reset_bike(BikeState& bike);
void translate_bike(BikeState& bike, float dx, float dy, float dz);
// Turns the whole bike about the world y axis through its frame body's
// position (heading 0 faces -z, positive turns towards -x).
void turn_bike(BikeState& bike, float heading);
// Turns the whole bike (positions, orientations, velocities) about a world
// axis through a world point.
void rotate_bike(BikeState& bike, Vec3 axis, float angle, Vec3 pivot);

// The default setup's physical values for a model (used by build_bike): the
// same as compute_bike_tuning(BikeSetup(), model) from sim/setup.h, without
// building a setup menu (which reads the skin lists) for every bike.
BikeTuning default_bike_tuning(const BikeModel& model);

// Mass of each body as built (for tests and for the total mass).
void compute_body_masses(const BikeModel& model, float rider_mass_distribution, dMass out[kBikeBodyCount]);

// Suspension forces as pure functions of the joint state.
// Fork: slider position x (0 fully extended, negative compressed) and rate v.
float fork_force(const BikeModel& model, const BikeTuning& tuning, float x, float v);
// Shock: swing-arm hinge angle a (0 at top, negative compressed) and rate w.
float shock_torque(const BikeModel& model, const BikeTuning& tuning, float a, float w);

// Per-tick suspension: fork and shock motors.
void update_suspension(BikeState& bike);
// Per-tick rider springs (soft contacts) and the rider mount's forward damping.
void update_rider_springs(BikeState& bike);

// The steering axis (top minus bottom, unit) in world coordinates.
Vec3 steering_axis(const BikeState& bike);
// Frame speed, lean (roll about the frame's forward axis, 0 upright) and
// forward axis helpers used throughout the step.
float frame_speed(const BikeState& bike);
float lean_angle(const BikeState& bike);
Vec3 frame_forward(const BikeState& bike);  // world direction of bike-local -z

// A spring tether between a point on body a and a point on body b (body
// coordinates): pulls them back to within `limit` of each other.
void add_distance_contact(PhysicsWorld& pw, dBodyID a, Vec3 pa, dBodyID b, Vec3 pb, float limit);

// Sums the state of the seven bodies into a hash (determinism checks).
uint64_t hash_bike_state(const BikeState& bike);
