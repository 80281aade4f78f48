// Engine, clutch, gearbox and brakes.
#include "sim/engine.h"

#include <cmath>

#include "sim/world.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 2 * kPi;
constexpr float kQuarterPi = 0.7853982f;  // most wind-up the clutch holds when fully engaged
constexpr float kStep = float(kTickSeconds);
constexpr float kAutoClutchBand = 2000;  // rpm over which the automatic clutch engages
constexpr float kCouplingDampingLimit = 500;
constexpr float kCouplingLimit = 1000000;
constexpr float kAntilockSlip2 = 4;  // (2 ft/s)^2: the tyre is sliding

// A gear counts as present only when its ratio is above zero. The index is not checked here, so
// callers pass 0..kGearCount-1, as usable_gear does.
bool gear_exists(const BikeModel& m, int g) {
    return m.gear_ratios[g] > 0;
}

// Clamps to 0..5 and walks down over gears the box does not have.
int usable_gear(const BikeModel& m, int g) {
    // The walk down stops at gear 0 whether or not gear 0 has a ratio. For example, with ratios
    // only in gears 0 to 3, a request for 5 is clamped to 5 and then walks down to 3.
    if (g < 0) g = 0;
    if (g > kGearCount - 1) g = kGearCount - 1;
    while (g > 0 && !gear_exists(m, g)) --g;
    return g;
}

// A non-finite angle returns 0, because an infinite one would keep the loops below running
// forever. A finite angle comes back in -pi..pi.
float wrap_angle(float a) {
    if (!std::isfinite(a)) return 0;
    while (a > kPi) a -= kTwoPi;
    while (a < -kPi) a += kTwoPi;
    return a;
}

float length2(Vec3 v) {
    return dot(v, v);
}

}  // namespace

// Setting last_shift to 0 means the rider's first shift press after a start is taken as a fresh
// press.
void start_engine(EngineState& e, const BikeModel& model) {
    e.speed = 0;
    e.drivetrain_angle = 0;
    e.inertia = model.engine_inertia;
    e.gear = 0;
    e.last_shift = 0;
}

float overall_ratio(const BikeModel& model, const BikeTuning& tuning, int gear) {
    float final_drive = tuning.final_drive;
    // A final drive that is zero, negative or NaN falls back to the model's stock sprockets. For
    // example, 48 rear and 13 countershaft teeth give about 3.69.
    if (!(final_drive > 0)) final_drive = model.rear_sprocket_teeth / model.countershaft_teeth;
    return model.gear_ratios[usable_gear(model, gear)] * model.primary_ratio * final_drive;
}

float table_torque(const BikeModel& model, float engine_speed, float throttle) {
    // The table holds one entry per 500 rpm, because rpm times 0.002 is the index. For example,
    // 3250 rpm gives x = 6.5, so i = 6, t = 0.5, and the result lies halfway between entries 6 and
    // 7.
    float x = clampf(float(engine_speed * kRpmPerRadPerSec * 0.002), 0, kTorqueTableSize - 1);
    // NaN passes through the clamp, so it is caught here before it is used as an index.
    if (!std::isfinite(x)) x = 0;
    int i = int(std::floor(x));
    float t = x - i;
    // At the top of the table x is clamped to the last index, so t is 0 and j repeats i instead of
    // reading past the end.
    int j = i + 1 < kTorqueTableSize ? i + 1 : kTorqueTableSize - 1;
    float closed = model.closed_torque[i] + (model.closed_torque[j] - model.closed_torque[i]) * t;
    float open = model.full_torque[i] + (model.full_torque[j] - model.full_torque[i]) * t;
    // The throttle is not clamped here: 0 gives the closed curve, 1 the full curve, and values in
    // between are linear.
    return closed + (open - closed) * throttle;
}

float engine_torque(const BikeModel& model, const BikeTuning& tuning, const EngineState& e,
                    const DrivetrainInputs& in) {
    float torque = table_torque(model, e.speed, in.throttle);
    // The nose counts as not already dropping when the pitch rate is above -0.03125. A wheelie
    // needs the front off the ground and the rear on it.
    bool wheelie = !in.front_touching && in.rear_touching && in.pitch_rate > -0.03125f;
    if ((tuning.assists & kAssistStopWheelies) && wheelie && torque > 0) torque = 0;
    return torque;
}

// Below auto_clutch_rpm the result is 0. It then rises linearly over the next 2000 rpm and is
// capped by the lever. For example, with auto rpm 5000 and the engine at 6000, automatic is 0.5,
// so a released lever (1) yields 0.5. Above 7000 rpm the lever alone decides.
float clutch_engagement(float engine_speed, float clutch_input, float auto_clutch_rpm) {
    float rpm = float(engine_speed * kRpmPerRadPerSec);
    if (rpm > auto_clutch_rpm + kAutoClutchBand) return clutch_input;
    float automatic = clampf((rpm - auto_clutch_rpm) / kAutoClutchBand, 0, 1);
    return clutch_input < automatic ? clutch_input : automatic;
}

float step_drivetrain(EngineState& e, const BikeModel& model, const BikeTuning& tuning,
                      const DrivetrainInputs& in) {
    // The ratio comes from the gear as it stands after this tick's manual and automatic shifts in
    // run_drivetrain.
    const float ratio = overall_ratio(model, tuning, e.gear);
    const float a = in.wheel_angle;
    const float w = in.wheel_rate;

    // Wind-up of the clutch spring, the short way round.
    float windup = e.drivetrain_angle - a;
    if (windup > kPi)
        windup -= kTwoPi;
    else if (windup < -kPi)
        windup += kTwoPi;

    float engaged = clutch_engagement(e.speed, in.clutch, tuning.auto_clutch_rpm);
    // The damping term acts on the speed difference between the engine and the wheel seen through
    // the gearing, and it is capped at ±500. The spring term adds the wind-up times the stiffness.
    // The sum is then capped at ±1e6.
    float coupling = clampf((e.speed - w * ratio) * model.clutch_damping, -kCouplingDampingLimit,
                            kCouplingDampingLimit) +
                     windup * model.clutch_stiffness;
    coupling = clampf(coupling, -kCouplingLimit, kCouplingLimit);
    // Engine braking is not cut by the automatic clutch: only the lever frees it.
    float d = coupling >= 0 ? engaged : in.clutch;

    // The clutch slips rather than winding up beyond a quarter turn.
    float hold = d * kQuarterPi;
    // With d = 1 the spring may wind up to pi/4. With d = 0 hold is 0, so the drivetrain angle is
    // pulled onto the wheel angle and no spring torque builds up on later ticks.
    if (windup > hold)
        e.drivetrain_angle = a + hold;
    else if (windup < -hold)
        e.drivetrain_angle = a - hold;

    // Squaring d makes partial engagement weak: a half-engaged clutch passes a quarter of the
    // coupling torque.
    float transmitted = d * d * coupling;

    float torque = engine_torque(model, tuning, e, in);
    e.torque = torque;  // heard as the engine's load
    // An engine state whose inertia was never set, or is not positive, uses the model's inertia,
    // so the division below never uses zero from the state.
    float inertia = e.inertia > 0 ? e.inertia : model.engine_inertia;
    // The transmitted torque is on the wheel side, so dividing by the ratio gives the load the
    // engine feels. Speed is then advanced by one explicit Euler step.
    float accel = (torque - transmitted / ratio) / inertia;
    e.speed += kStep * accel;
    if (!std::isfinite(e.speed)) e.speed = 0;
    // The drivetrain angle advances by the engine speed as seen at the wheel. With no slip it
    // tracks the wheel angle, and the wind-up then stays constant.
    e.drivetrain_angle = wrap_angle(e.drivetrain_angle + kStep * e.speed / ratio);
    return transmitted;
}

void shift_gear(EngineState& e, const BikeModel& model, int input, bool crashed) {
    // A held input equals last_shift and does nothing, so one press moves one gear. Releasing to 0
    // stores 0 and leaves the gear as it is. Out-of-range inputs and crashed ticks return before
    // last_shift is updated.
    if (crashed || input == e.last_shift || input < -1 || input > 1) return;
    e.last_shift = input;
    e.gear = usable_gear(model, e.gear + input);
}

void set_gear(EngineState& e, const BikeModel& model, int gear) {
    e.gear = usable_gear(model, gear);
}

bool auto_shift(EngineState& e, const BikeModel& model, const BikeTuning& tuning,
                const DrivetrainInputs& in, int tick) {
    // The check runs on one tick in every 32. On the other ticks the gear is untouched and false
    // is returned.
    if ((tick & 31) != 0) return false;
    // Written as a negated test so that a NaN swing-arm angle also skips shifting.
    if (!(in.swingarm_angle < -0.01f)) return false;
    if (in.rear_touching && length2(in.rear_slip) > kAntilockSlip2) return false;
    float wheel_rpm =
        float(in.wheel_rate * overall_ratio(model, tuning, e.gear) * kRpmPerRadPerSec);
    int before = e.gear;
    if (wheel_rpm < model.downshift_rpm)
        e.gear = usable_gear(model, e.gear - 1);
    else if (wheel_rpm > model.upshift_rpm)
        e.gear = usable_gear(model, e.gear + 1);
    // At the top or bottom gear usable_gear returns the same gear, so no shift is reported.
    return e.gear != before;
}

BrakeTorques brake_torques(const BikeTuning& tuning, const DrivetrainInputs& in) {
    BrakeTorques b;
    // Antilock does not modulate the brake: while the touching wheel slides faster than 2 ft/s,
    // that brake is released completely for the tick.
    b.front = tuning.front_brake_torque * in.front_brake;
    if ((tuning.assists & kAssistAntilockFront) && in.front_touching &&
        length2(in.front_slip) > kAntilockSlip2)
        b.front = 0;
    // The stoppie stop releases the front brake whenever the front wheel is down and the rear is
    // up.
    if ((tuning.assists & kAssistStopStoppies) && in.front_touching && !in.rear_touching)
        b.front = 0;
    b.rear = tuning.rear_brake_torque * in.rear_brake;
    if ((tuning.assists & kAssistAntilockRear) && in.rear_touching &&
        length2(in.rear_slip) > kAntilockSlip2)
        b.rear = 0;
    // A negative or undefined torque would turn the brake into a motor.
    if (!(b.front > 0)) b.front = 0;
    if (!(b.rear > 0)) b.rear = 0;
    return b;
}

// Each missing body or joint leaves its fields at the struct defaults, so a partly built bike
// reads as stopped and level.
DrivetrainInputs read_drivetrain_inputs(const BikeState& bike) {
    DrivetrainInputs in;
    in.crashed = bike.crashed();
    in.throttle = in.crashed ? 0 : bike.inputs.throttle;
    in.clutch = bike.inputs.clutch;
    in.front_brake = bike.inputs.front_brake;
    in.rear_brake = bike.inputs.rear_brake;
    in.front_touching = bike.wheel[0].touching();
    in.rear_touching = bike.wheel[1].touching();
    in.front_slip = bike.wheel[0].slip_velocity;
    in.rear_slip = bike.wheel[1].slip_velocity;
    if (dBodyID frame = bike.body[kFrameBody])
        in.pitch_rate = body_vector_from_world(frame, body_angular_velocity(frame)).x;
    if (dJointID axle = bike.joint[kRearAxleJoint]) {
        in.wheel_angle = float(dJointGetHingeAngle(axle));
        in.wheel_rate = float(dJointGetHingeAngleRate(axle));
    }
    if (dJointID pivot = bike.joint[kSwingarmJoint])
        in.swingarm_angle = float(dJointGetHingeAngle(pivot));
    return in;
}

void run_drivetrain(BikeState& bike, int tick) {
    // Order matters: the manual shift runs first and the automatic shifter after it, both before
    // step_drivetrain reads the gear for this tick's ratio.
    DrivetrainInputs in = read_drivetrain_inputs(bike);
    shift_gear(bike.engine, bike.model, bike.inputs.shift, in.crashed);
    if (bike.tuning.assists & kAssistAutoShift)
        auto_shift(bike.engine, bike.model, bike.tuning, in, tick);

    float transmitted = step_drivetrain(bike.engine, bike.model, bike.tuning, in);
    // Equal and opposite torques go to the wheel and the frame, so the drive reacts on the
    // chassis. The engine state still advances even when either body is missing.
    if (bike.body[kRearWheelBody] && bike.body[kFrameBody]) {
        dBodyAddRelTorque(bike.body[kRearWheelBody], -transmitted, 0, 0);
        dBodyAddRelTorque(bike.body[kFrameBody], transmitted, 0, 0);
    }

    BrakeTorques brakes = brake_torques(bike.tuning, in);
    // Each brake is an ODE hinge motor with target velocity 0 and the brake torque as its force
    // limit, so it resists axle rotation with at most that torque. A zero limit frees the axle.
    if (dJointID front = bike.joint[kFrontAxleJoint]) {
        dJointSetHingeParam(front, dParamVel, 0);
        dJointSetHingeParam(front, dParamFMax, brakes.front);
    }
    if (dJointID rear = bike.joint[kRearAxleJoint]) {
        dJointSetHingeParam(rear, dParamVel, 0);
        dJointSetHingeParam(rear, dParamFMax, brakes.rear);
    }
}
