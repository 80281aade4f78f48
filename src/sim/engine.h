// The engine and drivetrain: one rotating inertia with its own speed and a
// drivetrain angle, integrated once per tick, coupled to the rear wheel
// through a spring-damper clutch; a gearbox of up to six gears and no neutral
// (the clutch is the neutral); an automatic clutch and shifter; brakes as
// axle-hinge motors with antilock and the wheelie and stoppie stops.
//
// The pure functions work on EngineState (sim/bike.h) and plain numbers;
// run_drivetrain does one tick of it all for a live bike, reading and driving
// its joints. Signs: the rear axle hinge's angle and rate grow as the bike
// rolls forwards; a positive transmitted torque drives the bike forwards and
// is applied as (-t, 0, 0) to the rear wheel and (t, 0, 0) to the frame, both
// in body coordinates.
#pragma once

#include <cstdint>

#include "sim/bike.h"
#include "sim/catalogue.h"

// Engine speed in rpm.
inline float engine_rpm(const EngineState& e) {
    return float(e.speed * kRpmPerRadPerSec);
}

// A freshly built engine: stopped, no wind-up, the model's inertia, first gear.
void start_engine(EngineState& e, const BikeModel& model);

// Overall reduction from engine to rear wheel in gear g: R[g] x primary x
// final drive (the stock final drive when the tuning has none yet).
float overall_ratio(const BikeModel& model, const BikeTuning& tuning, int gear);

// Table torque at the engine's speed, blended between throttle shut and open.
float table_torque(const BikeModel& model, float engine_speed, float throttle);

// What the engine and brakes need to know about the bike this tick.
struct DrivetrainInputs {
    float throttle = 0;     // 0..1 (read 0 while crashed)
    float clutch = 1;       // 0..1, 1 = lever released
    float front_brake = 0;  // 0..1
    float rear_brake = 0;
    bool front_touching = false;
    bool rear_touching = false;
    Vec3 front_slip;  // slip velocity at each wheel's contact, ft/s
    Vec3 rear_slip;
    float pitch_rate = 0;      // frame angular velocity about its own x axis (nose up > 0)
    float wheel_angle = 0;     // rear axle hinge angle, rad
    float wheel_rate = 0;      // rear axle hinge angle rate, rad/s
    float swingarm_angle = 0;  // swing-arm pivot hinge angle (0 at top, negative loaded)
    bool crashed = false;
};

// Engine torque with the wheelie stop: with assist bit kAssistStopWheelies, a
// positive torque is cut while the front wheel is up, the rear down, and the
// nose not already dropping (pitch rate above -0.03125 rad/s).
float engine_torque(const BikeModel& model, const BikeTuning& tuning, const EngineState& e,
                    const DrivetrainInputs& in);

// Clutch engagement with the automatic clutch: none at or below the auto
// clutch rpm, rising to the rider's lever over the next 2000 rpm.
float clutch_engagement(float engine_speed, float clutch_input, float auto_clutch_rpm);

// One tick of clutch and engine: updates speed and drivetrain angle and
// returns the torque transmitted to the rear wheel (see the signs above).
float step_drivetrain(EngineState& e, const BikeModel& model, const BikeTuning& tuning,
                      const DrivetrainInputs& in);

// The rider's shift input (-1, 0, +1), sampled every tick: one gear per press
// (the input must return to 0 before the next), absent gears skipped,
// ignored while crashed.
void shift_gear(EngineState& e, const BikeModel& model, int input, bool crashed);
// Puts the gearbox in gear index g (0..5, walking down over absent gears).
void set_gear(EngineState& e, const BikeModel& model, int gear);
// The automatic shifter, on ticks that are multiples of 32 with the rear
// suspension loaded and the rear tyre gripping: one gear down below the
// downshift rpm, one up above the upshift rpm. True when it shifted.
bool auto_shift(EngineState& e, const BikeModel& model, const BikeTuning& tuning,
                const DrivetrainInputs& in, int tick);

// Brake torques for the two axle motors (velocity target 0, this force limit).
struct BrakeTorques {
    float front = 0;
    float rear = 0;
};
BrakeTorques brake_torques(const BikeTuning& tuning, const DrivetrainInputs& in);

// Reads the drivetrain inputs of a live bike (inputs, contacts, joints).
DrivetrainInputs read_drivetrain_inputs(const BikeState& bike);

// One tick for a live bike, bike step item 8: manual shift from the rider's
// shift input, automatic shifting (when the assist is on), engine torque,
// clutch and engine integration with the torque applied to rear wheel and
// frame, and the brake motors on the two axle hinges.
void run_drivetrain(BikeState& bike, int tick);
