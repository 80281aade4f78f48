// Rider inputs, the two steering controllers and the riding assists.
#include "sim/controls.h"

#include <algorithm>
#include <cmath>

#include "sim/contact.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kQuarterPi = 0.7853981633974483f;
constexpr float kStep = float(kTickSeconds);
constexpr float kFootHoldLean = 0.6f;   // rad: steepest lean a foot on the ground holds
constexpr float kFallenLean = 0.8f;     // rad: a slow bike leaning further has fallen
constexpr float kStoodLean = 0.15f;     // rad: a bike stood back up this far is upright again

// Hinge rate of the front axle joint in rad/s; steer_full_model multiplies it by the ring plus
// tube radius to get the wheel's rim speed in ft/s.
float front_axle_rate(const BikeState& bike) { return float(dJointGetHingeAngleRate(bike.joint[kFrontAxleJoint])); }

// An angular motor of the per-tick group on one body about one world axis.
void drive_body_about(BikeState& bike, dBodyID body, Vec3 axis, float vel, float fmax) {
    PhysicsWorld& pw = *bike.physics;
    // Each call makes a new joint in the tick_joints group. It is attached to the body and to the
    // static world (nullptr), so the motor's reaction goes into the environment, not into another
    // bike part.
    dJointID m = dJointCreateAMotor(pw.world, pw.tick_joints);
    dJointAttach(m, body, nullptr);
    dJointSetAMotorMode(m, dAMotorUser);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, axis.x, axis.y, axis.z);
    // The motor drives the body's rate about the axis towards vel, using no more than fmax of
    // torque.
    dJointSetAMotorParam(m, dParamVel, vel);
    dJointSetAMotorParam(m, dParamFMax, fmax);
}

// Turns the frame towards standing upright about the axis between its up axis
// and the world's, at up to `rate` rad/s with up to `torque` ft lbf.
void stand_frame_up(BikeState& bike, float rate, float torque) {
    dBodyID frame = bike.body[kFrameBody];
    Vec3 up = body_vector_to_world(frame, {0, 1, 0});
    // up × world-up points the way the frame must turn to bring its up axis to vertical. Its
    // length s is the sine of the tilt, and atan2(s, up.y) gives the full tilt in 0..pi.
    Vec3 axis = cross(up, Vec3{0, 1, 0});
    float s = length(axis);
    float angle = std::atan2(s, up.y);
    // With s near zero the frame is either upright or upside down. Upside down, the cross product
    // has no direction, so the frame's forward axis (body -z) is used to roll it over.
    if (s < 1e-4f) {
        if (up.y > 0) return;  // upright already
        axis = body_vector_to_world(frame, {0, 0, -1});
    } else {
        axis = axis * (1.0f / s);
    }
    // The target rate is four times the remaining tilt, capped at rate. For example, a tilt of 0.2
    // rad asks for 0.8 rad/s, and a tilt of 1 rad with rate 2 is capped at 2.
    drive_body_about(bike, frame, axis, std::min(angle * 4.0f, rate), torque);
}

// Inputs come from the player, the auto pilot, demos and the network: a value
// that is not a number never reaches the bike.
float input(float v, float lo, float hi) { return std::isfinite(v) ? clampf(v, lo, hi) : 0.0f; }

float ground_friction_under(const Terrain* t, Vec3 p) {
    // Gives full grip (1) when there is no terrain or the terrain has no tile types. Otherwise it
    // takes the first friction entry of the tile type under p.
    if (!t || t->tile_table.types.empty()) return 1.0f;
    return terrain_tile_type_at(*t, p.x, p.z).friction[0].coefficient;
}

}  // namespace

void set_throttle(BikeState& b, float v) { b.inputs.throttle = b.crashed() ? 0 : input(v, 0, 1); }
void set_clutch(BikeState& b, float v) { b.inputs.clutch = input(v, 0, 1); }
void set_front_brake(BikeState& b, float v) { b.inputs.front_brake = input(v, 0, 1); }
void set_rear_brake(BikeState& b, float v) { b.inputs.rear_brake = input(v, 0, 1); }
void set_steer(BikeState& b, float v) { b.inputs.steer = input(v, -1, 1); }
void set_lean(BikeState& b, float v) { b.inputs.lean = b.crashed() ? 0 : input(v, -1, 1); }
void set_dab(BikeState& b, float v) { b.inputs.dab = b.crashed() ? 0 : input(v, 0, 1); }
void set_backup(BikeState& b, float v) { b.inputs.backup = b.crashed() ? 0 : input(v, 0, 1); }
// The shift input is a direction: any value below -1 or above 1 is stored as -1 or 1.
void set_shift(BikeState& b, int v) { b.inputs.shift = v < -1 ? -1 : (v > 1 ? 1 : v); }

void apply_steering_torque(BikeState& bike, float tau) {
    // The front wheel and the frame get equal and opposite torques, so the pair only twists the
    // steering and adds no net torque to the bike.
    Vec3 a = steering_axis(bike) * tau;
    dBodyAddTorque(bike.body[kFrontWheelBody], a.x, a.y, a.z);
    dBodyAddTorque(bike.body[kFrameBody], -a.x, -a.y, -a.z);
}

float front_slip_angle(const BikeState& bike) {
    dBodyID fork = bike.body[kForkUpperBody];
    Vec3 v = body_velocity(bike.body[kFrontWheelBody]);
    // dot(v, v) is the squared speed, so this tests 1 ft/s without a square root.
    if (dot(v, v) < 1) return 0;
    const BikeModel& m = bike.model;
    Vec3 axis = normalize(m.steering_head - m.lower_fork_position);  // fork and frame share it at build
    Vec3 vl = body_vector_from_world(fork, v);
    // The wheel's velocity, in the fork's frame, is projected onto the plane across the steering
    // axis. The fork's forward direction (-z) is projected the same way. The angle between the two
    // is signed by the steering axis.
    Vec3 vp = vl - axis * dot(vl, axis);
    Vec3 heading{0, 0, -1};
    Vec3 hp = normalize(heading - axis * dot(heading, axis));
    return std::atan2(dot(axis, cross(hp, vp)), dot(hp, vp));
}

float steering_lock(const BikeTuning& t, float vf, float f) {
    // L2 is kept at least 1 ft/s above L1, so the denominator below can never be zero.
    float L1 = t.full_lock_speed, L2 = std::max(t.full_lock_speed + 1, t.restricted_lock_speed);
    // The blend is linear in 1/speed: 1 at or below L1 and 0 at or above L2. For example, with L1
    // = 10, L2 = 30 and vf = 15, tl = (1/15 - 1/30) / (1/10 - 1/30) = 0.5.
    float tl = clampf((1 / std::max(vf, 1.0f) - 1 / L2) / (1 / L1 - 1 / L2), 0, 1);
    // Grip is floored at 0.125 so the quotient stays finite. For example, restricted_lock 0.3 on
    // grip 0.5 gives 0.6. Blended with tl 0.5, that makes a lock of about 0.69 rad.
    float restricted = std::min(t.restricted_lock / std::max(f, 0.125f), kQuarterPi);
    return restricted + (kQuarterPi - restricted) * tl;
}

float steering_angle_command(float target, float angle, float rate) {
    float e = target - angle;
    float d;
    // A large negative error asks for a fixed rate of -1.75. Positive errors are capped at 0.25,
    // so (0.25 - 0.03125) * 8 gives the same magnitude. The proportional branch meets -1.75
    // exactly at e = -0.25.
    if (e < -0.25f) {
        d = -1.75f - rate;
    } else {
        e = std::min(e, 0.25f);
        if (e > 0.03125f)
            d = (e - 0.03125f) * 8 - rate;
        else if (e < -0.03125f)
            d = (e + 0.03125f) * 8 - rate;
        else
            d = -rate;
    }
    const float shrink = 0.0004166666666666667f;
    // A small dead zone around zero: commands within shrink become 0, and all others move towards
    // zero by shrink.
    if (d > shrink)
        d -= shrink;
    else if (d < -shrink)
        d += shrink;
    else
        d = 0;
    // For example, e = 0.1 and rate = 0 give d = 0.55, then 0.5496 after the dead zone, and a
    // command of about 0.275.
    return clampf(d * 0.5f, -0.6666667f, 0.6666667f);
}

void steer_full_model(BikeState& bike, const ControlContext& ctx) {
    const BikeTuning& t = bike.tuning;
    const BikeModel& m = bike.model;
    dBodyID frame = bike.body[kFrameBody];
    dJointID steer_joint = bike.joint[kSteeringJoint];
    float steer = bike.inputs.steer;

    // This is the rider's share of direct torque. The lean controller further down may blend it
    // away when direct_steering < 1.
    float Td = t.steering_strength * steer * t.direct_steering;
    float upper = t.max_steering_force, lower = -t.max_steering_force;

    float vf = (m.front.ring_radius + m.front.tube_radius) * front_axle_rate(bike);
    float lambda = lean_angle(bike);
    float a = float(dJointGetHingeAngle(steer_joint));
    float rate = float(dJointGetHingeAngleRate(steer_joint));
    float s = front_slip_angle(bike);

    // Steering lock narrows with speed and with poor grip.
    Vec3 fp = body_position(frame);
    float lock = steering_lock(t, vf, ground_friction_under(ctx.terrain, fp));

    float lock2 = lock;
    if (ctx.terrain && vf > 1) {
        // h is the frame's height above the terrain less the front wheel's outer radius.
        float h = fp.y - terrain_height_at(*ctx.terrain, fp.x, fp.z) - (m.front.ring_radius + m.front.tube_radius);
        if (h < 0.5f) lock2 = lock + (kQuarterPi - lock) * clampf(2 * h, 0, 1);
    }
    float mlim = 1.125f * lock2 + 0.015f;
    if (s > lock2) {
        // k falls from 1 at s = lock2 to 0 at s = mlim, which is always above lock2. The lower
        // bound rises from -max to +0.25 max, so past mlim the steering is pushed back. For
        // example, lock2 = 0.4 gives mlim = 0.465; halfway, at s = 0.4325, lower is -0.375 max.
        float k = clampf((s - mlim) / (lock2 - mlim), 0, 1);
        lower = -(k * 1.25f - 0.25f) * t.max_steering_force;
    } else if (s < -lock2) {
        float k = clampf((s + mlim) / (mlim - lock2), 0, 1);
        upper = (k * 1.25f - 0.25f) * t.max_steering_force;
    }

    float T;
    Vec3 w = body_vector_from_world(frame, body_angular_velocity(frame));
    float wz = w.z;
    float V = frame_speed(bike);
    // This branch covers wheel 0 off the ground or a front axle turning no faster than pi/4 rad/s.
    // Then only steering-rate damping acts, and the landing factor is re-armed for the next
    // touchdown.
    if (!bike.wheel[0].touching() || front_axle_rate(bike) <= kQuarterPi) {
        bike.landing_factor = t.land_damping_factor;
        T = -50 * rate;
        if (!(t.assists & kAssistAirSteer)) Td = 0;
    } else {
        // Roll damping acts on the frame's body-z rate. After landing, the landing factor decays
        // linearly to 1 over land_damping_falloff seconds. For example, a factor of 3 with a
        // falloff of 0.5 s loses 2 * kStep / 0.5 each tick.
        T = wz * t.roll_damping * bike.landing_factor;
        if (bike.landing_factor > 1) {
            if (t.land_damping_falloff <= 0)
                bike.landing_factor = 1;
            else
                bike.landing_factor = std::max(
                    1.0f, bike.landing_factor - (t.land_damping_factor - 1) * kStep / t.land_damping_falloff);
        }
        float Tl = lambda * t.leveling;
        if (V < t.slow_damping_speed) {
            // Below slow_damping_speed, both the damping and the leveling scale linearly from
            // slow_damping_factor at rest to 1 at that speed.
            float k = t.slow_damping_factor +
                      (1 - t.slow_damping_factor) * clampf(V / std::max(t.slow_damping_speed, 1e-6f), 0, 1);
            T *= k;
            Tl *= k;
        }
        bool growing = (wz >= 0) == (lambda >= 0);
        // Only while the roll rate is making the lean larger, and past roll_limit_angle. For
        // example, limit 0.5, lean 0.7 and factor 5 double the damping.
        if (growing && std::fabs(lambda) > t.roll_limit_angle)
            T *= (std::fabs(lambda) - t.roll_limit_angle) * t.roll_limit_factor + 1;
        T += Tl;
        if (t.direct_steering < 1) {
            // Lean controller: steer so the bike rolls towards the lean asked for.
            float g;
            // g turns the steer input into a target lean. It is 0 at rest, rises with speed, and
            // is 2 pi from max_dab_speed upwards.
            float L = t.max_dab_speed;
            if (V <= 0)
                g = 0;
            else if (V >= L)
                g = 2 * kPi;
            else if (V <= kFastSpeed) {
                float q = clampf(V * V / (L * L), 0, 1);
                float o = (1 - q) * (1 - q);
                g = (1 - o * o) * t.roll_limit_angle;
            } else {
                g = t.roll_limit_angle +
                    (2 * kPi - t.roll_limit_angle) * clampf((V * V - 225) / (L * L - 225), 0, 1);
            }
            // e is the roll rate asked for: 2.5 times the lean error. A wider cap applies when
            // that rate heads back towards upright.
            float e = (-steer * g - lambda) * 2.5f;
            bool back_to_upright = (e > 0) == (lambda < 0);
            float cap = back_to_upright ? 9.817477f : 3.926991f;
            e = clampf(e, -cap, cap);
            float d = clampf(e - wz, -0.125f, 0.125f);
            // c is 0 while wz is within 0.125 of e; beyond that it grows with the excess. For
            // example, e = 1 and wz = 0 give d = 0.125 and c = clamp(-3.5) = -1.
            float c = clampf((wz - (e - d)) * 4, -1, 1);
            float Tc = t.steering_strength * c;
            // This weights the direct torque by direct_steering and the controller torque by the
            // rest.
            Td = (Td - Tc) * t.direct_steering + Tc;
        }
    }

    float G = bike.grace;
    // In grace between 1 and 192, the damping torque's limit grows as G falls: G = 96 allows ±100
    // and G = 192 allows 0. Above 192 the torque is reversed, fully so from G = 256; for example,
    // G = 224 gives -0.5 T.
    if (G > 0 && G <= 192) {
        float lim = 200 * clampf((192 - G) / 192, 0, 1);
        T = clampf(T, -lim, lim);
    } else if (G > 192) {
        T = -clampf((G - 192) / 64, 0, 1) * T;
    }

    // The bounds set from the slip angle apply to the sum of all torques.
    float U = clampf((T + Td) * 1.5f, lower, upper);
    apply_steering_torque(bike, U);

    // Lean indicator.
    float sp = clampf((vf - 5) / 10, 0, 1);
    float p = sp * 0.25f * lock, q = (sp * 0.625f + 0.125f) * lock;
    float k1, k2;
    if (lambda >= 0) {
        // k1 grows as the slip angle, against the lean's sign, passes p towards q. k2 grows with
        // the steering angle past 0.2617994 rad in the lean's direction and reaches 1 about 0.26
        // rad further.
        k1 = clampf((-s - p) / (q - p), 0, 1);
        k2 = clampf((a - 0.2617994f) * 3.8197186f, 0, 1);
    } else {
        k1 = clampf((s - p) / (q - p), 0, 1);
        k2 = clampf((a + 0.2617994f) * -3.8197186f, 0, 1);
    }
    bike.lock_indicator = bike.crashed() ? 0 : std::max(k1, k2);
}

void steer_arcade(BikeState& bike, const ControlContext&) {
    const BikeTuning& t = bike.tuning;
    dBodyID frame = bike.body[kFrameBody];
    float steer = bike.inputs.steer;
    // S is 0 for roll_damping of 40 or less and 1 from 80, which softens the lean motor.
    float S = clampf((t.roll_damping - 40) * 0.025f, 0, 1);
    float W = -0.7853981633974483f * steer;
    float x = lean_angle(bike) - W;
    // The motor rate is proportional to the lean error up to an error of 0.0625. That gives at
    // most 1.5 rad/s with S = 0 and 1 rad/s with S = 1. For example, x = 0.03 with S = 0 gives
    // 0.72 rad/s.
    float speed = (1.5f - 0.5f * S) * std::min(std::fabs(x), 0.0625f) * 16;
    // Rolling positively about the frame's backward axis raises the lean.
    drive_body_about(bike, frame, body_vector_to_world(frame, {0, 0, 1}), x > 0 ? -speed : speed, 1000);

    dJointID sj = bike.joint[kSteeringJoint];
    // The target steering angle follows the slip angle, offset by half the steer input.
    float target = front_slip_angle(bike) - steer * 0.5f;
    float cmd = steering_angle_command(target, float(dJointGetHingeAngle(sj)), float(dJointGetHingeAngleRate(sj)));
    apply_steering_torque(bike, cmd * t.steering_strength);

    // Tail drag keeps the bike pointing along its motion.
    dVector3 v;
    // Velocity of a point 20 ft behind the frame's origin (body +z). The force against it is
    // applied at that same point.
    dBodyGetRelPointVel(frame, 0, 0, 20, v);
    dBodyAddForceAtRelPos(frame, -0.25 * v[0], -0.25 * v[1], -0.25 * v[2], 0, 0, 20);
}

void damp_steering(BikeState& bike) {
    dBodyID wheel = bike.body[kFrontWheelBody];
    Vec3 w = body_angular_velocity(wheel);
    Vec3 n = body_vector_to_world(wheel, {1, 0, 0});
    // w minus its component along the wheel's axle (body x) is every rotation but the spin; the
    // torque opposes it. The frame takes the reaction.
    Vec3 tq = (n * dot(n, w) - w) * bike.tuning.steering_damping;
    dBodyAddTorque(wheel, tq.x, tq.y, tq.z);
    dBodyAddTorque(bike.body[kFrameBody], -tq.x, -tq.y, -tq.z);
}

void servo_horizontal_velocity(dBodyID body, float force, Vec3 u) {
    Vec3 d = body_velocity(body) - u;
    float len = length(d);
    // The gap's length includes its vertical part, but only the horizontal force is applied.
    if (len < 0.25f) return;
    // The gain ramps from 0 at a gap of 0.25 ft/s to full force at 1.5 ft/s.
    float b = clampf((len - 0.25f) * 0.8f, 0, 1);
    Vec3 F = d * (-b * force / len);
    dBodyAddForce(body, F.x, 0, F.z);
}

void back_up(BikeState& bike, const ControlContext& ctx) {
    if (bike.inputs.backup <= 0 || frame_speed(bike) >= kSlowSpeed) return;
    int tick = ctx.tick;
    // k is a raised-cosine pulse in 0..1, repeating every 128 ticks.
    float k = (1 - std::cos(float(tick & 127) * 0.049473900056532176f)) * 0.5f;
    int start = (ctx.race_start_tick + 128) & ~127;
    // start is race_start_tick + 128 rounded down to a multiple of 128. Before it, k is zeroed on
    // ticks where bit 7 or bit 8 is set, so only one pulse in four acts.
    if (tick < start && (tick & 384)) k = 0;
    bike.inputs.dab = bike.crashed() ? 0 : 1;
    dBodyID frame = bike.body[kFrameBody];
    Vec3 back = body_vector_to_world(frame, {0, 0, 1});
    servo_horizontal_velocity(frame, 2000, back * (4 * k));
    drive_body_about(bike, frame, {0, 1, 0}, -bike.inputs.steer * k * kPi * 0.5f, 2000);
}

void auto_dab(BikeState& bike) {
    if (!(bike.tuning.assists & kAssistAutoDab) || bike.inputs.backup > 0) return;
    float L = bike.tuning.max_dab_speed;
    // With grace at -512 or below, the dab works up to at least 75 ft/s.
    if (bike.grace <= -512 && L < 75) L = 75;
    float V = frame_speed(bike);
    if (V > L) return;
    float lambda = std::fabs(lean_angle(bike));
    // Above kFastSpeed the bike must lean at least clamp((V - 15) / 15) * pi/4. For example, at
    // 22.5 ft/s that is pi/8.
    if (V > kFastSpeed && lambda < clampf((V - 15) / 15, 0, 1) * kQuarterPi) return;
    RiderInputs& in = bike.inputs;
    bool driving = in.throttle != 0 && in.clutch != 0;
    if (driving && V >= kSlowSpeed && lambda <= 0.19634954084936207f) return;
    // The dab is kept at its current value or raised towards 1 - V / L, never lowered here.
    in.dab = bike.crashed() ? 0 : std::max(in.dab, clampf(1 - V / L, 0, 1));
    // A bike at rest, not driven, with both wheels down, is held with both brakes and a pull
    // towards zero horizontal speed.
    if (V < kSlowSpeed && !driving && bike.wheel[0].touching() && bike.wheel[1].touching()) {
        in.front_brake = 1;
        in.rear_brake = 1;
        servo_horizontal_velocity(bike.body[kFrameBody], 1000, {0, 0, 0});
    }
}

void realign_after_fall(BikeState& bike, const ControlContext& ctx) {
    PhysicsWorld& pw = *ctx.physics;
    const BikeModel& m = bike.model;
    dBodyID frame = bike.body[kFrameBody], rider = bike.body[kRiderBody];
    // The tether length is 5 ft at crash_timer 512 and above, 0 at 128 and below, and linear
    // between. For example, 320 gives 2.5 ft.
    float len = clampf(float(bike.crash_timer - 128) / 384, 0, 1) * 5;
    // Three tethers from the rider body to its place on the frame hold both
    // his position and his upright pose.
    Vec3 rest = m.rider_rest - m.frame_position;
    const Vec3 offsets[3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    // Three points on the rider (its origin, one up and one forward) are tethered to matching
    // points on the frame, which fixes his orientation as well as his position.
    for (Vec3 o : offsets) add_distance_contact(pw, rider, o, frame, rest + o, len);

    // The hand on the side the bike lies towards reaches for its grip.
    if (bike.crash_timer <= 319) {
        float lambda = lean_angle(bike);
        bool left = lambda > 0;  // leaning towards -x
        Vec3 hand = left ? m.left_hand : m.right_hand;
        Vec3 grip = left ? m.left_grip : m.right_grip;
        // The hand closes in on the grip, never nearer than it sits when riding.
        float seated = length((m.rider_rest + hand) - (m.steering_head + grip));
        // reach shrinks from seated plus the full arm length at timer 319 to exactly seated at
        // timer 0.
        float reach = seated + (m.upper_arm_length + m.forearm_length) * clampf(float(bike.crash_timer) / 319, 0, 1);
        add_distance_contact(pw, rider, hand, bike.body[kForkUpperBody], grip, reach);
    }

    if (bike.tuning.assists & kAssistRealign) stand_frame_up(bike, 2.0f, 2500);
}

void dab_foot(BikeState& bike, const ControlContext& ctx) {
    // The foot goes from fully in to fully out (or back) in 1/8 s.
    const float grow = 8 * kStep;
    if (bike.crashed()) {
        bike.foot_extension = std::min(1.0f, bike.foot_extension + grow);
        return;
    }
    const BikeTuning& t = bike.tuning;
    float V = frame_speed(bike);
    float lambda = lean_angle(bike);

    // A bike lying at rest with its rider aboard is picked up again.
    // Once started it carries on until the bike is upright again.
    if (!(t.assists & kAssistRealign) || V >= kSlowSpeed)
        bike.standing_up = false;
    else if (std::fabs(lambda) > kFallenLean)
        bike.standing_up = true;
    else if (std::fabs(lambda) < kStoodLean)
        bike.standing_up = false;
    if (bike.standing_up) stand_frame_up(bike, 1.5f, 2000);

    bool foot = bike.inputs.dab > 0;
    if (foot) {
        float L = t.max_dab_speed;
        if (bike.grace <= -512 && L < 75) L = 75;
        if (!bike.wheel[0].touching() && ctx.terrain) {
            Vec3 c = body_position(bike.body[kRiderBody]);
            // With wheel 0 off the ground, the foot only counts if a sphere around the rider,
            // reaching rider_rest.y + 1 ft, touches the terrain.
            foot = penetrate_sphere_terrain(*ctx.terrain, c, bike.model.rider_rest.y + 1).depth > 0;
        }
        if (V > L) foot = false;
        // At speed, the foot is only put down with both wheels down and a lean of at least 0.589
        // rad.
        if (foot && V > kFastSpeed)
            foot = bike.wheel[0].touching() && bike.wheel[1].touching() &&
                   std::fabs(lambda) >= 0.5890486225480862f;
    }
    if (!foot) {
        bike.foot_extension = std::max(0.0f, bike.foot_extension - grow);
        return;
    }
    bike.foot_extension = std::min(1.0f, bike.foot_extension + grow);
    // With arcade bit 0 set or during positive grace, the foot still extends but gives no prop
    // motor.
    if ((t.arcade & 1) || bike.grace > 0) return;

    // The foot on the ground props the bike up: a roll motor about the frame's
    // forward axis, as strong as the foot is out and fading with speed. Past
    // about 35 degrees of lean a foot can no longer hold the bike.
    float strength = bike.foot_extension * clampf(1 - V / std::max(t.max_dab_speed, 1.0f), 0, 1);
    if (strength <= 0 || std::fabs(lambda) > kFootHoldLean) return;
    dBodyID frame = bike.body[kFrameBody];
    // The foot steers the lean back towards zero at 4 times the lean, capped at 1.5 rad/s. For
    // example, a lean of 0.2 asks for -0.8 rad/s.
    float rate = clampf(-lambda * 4, -1.5f, 1.5f);
    drive_body_about(bike, frame, body_vector_to_world(frame, {0, 0, 1}), rate, 800 * strength);
}
