// Crashes: detecting them, the restraint that keeps a thrown rider near his
// bike, and the timer that brings him back.
#include <cmath>

#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/step.h"

namespace {

constexpr float kTick = float(kTickSeconds);

// A thrown rider collides with his own bike's parts.
void collide_rider_with_own_bike(PhysicsWorld& pw, BikeState& bike) {
    const Shape* rs = bike.shape[kRiderBody];
    if (!rs) return;
    dBodyID rider = bike.body[kRiderBody];
    for (int part : {kFrameBody, kForkUpperBody, kForkLowerBody, kSwingarmBody}) {
        const Shape* ps = bike.shape[part];
        if (!ps) continue;
        dBodyID pb = bike.body[part];
        for (const ShapeSphere& x : rs->spheres) {
            Vec3 ca = body_point_to_world(rider, x.centre);
            for (const ShapeSphere& y : ps->spheres) {
                Vec3 cb = body_point_to_world(pb, y.centre);
                Vec3 d = ca - cb;
                float dist = length(d);
                float depth = x.radius + y.radius - dist;
                if (!(depth > 0)) continue;
                Vec3 n = dist > 1e-6f ? d * (1.0f / dist) : Vec3{0, 1, 0};
                ContactSurface s;
                s.mu = std::fmin(x.friction, y.friction);
                s.k = std::fmin(x.spring, y.spring);
                s.c = std::fmin(x.damping, y.damping);
                add_contact(pw, rider, pb, cb + n * y.radius, n, depth, s);
            }
        }
    }
}

// Puts the rider back at his rest point on the frame and re-attaches the mount.
void seat_rider(BikeState& bike) {
    const BikeModel& m = bike.model;
    dBodyID frame = bike.body[kFrameBody], rider = bike.body[kRiderBody];
    Vec3 rest = body_point_to_world(frame, m.rider_rest - m.frame_position);
    dBodySetPosition(rider, rest.x, rest.y, rest.z);
    dBodySetRotation(rider, dBodyGetRotation(frame));
    Vec3 v = body_point_velocity(frame, rest);
    dBodySetLinearVel(rider, v.x, v.y, v.z);
    const dReal* w = dBodyGetAngularVel(frame);
    dBodySetAngularVel(rider, w[0], w[1], w[2]);
    anchor_rider_mount(bike);
    for (Vec3& r : bike.rider_velocity_ring) r = v;
}

}  // namespace

void start_crash(BikeState& bike, const std::array<int, 16>& penalty) {
    dJointAttach(bike.joint[kRiderMountJoint], nullptr, nullptr);
    bike.crash_timer = 512 + penalty[bike.crash_count < 15 ? bike.crash_count : 15];
    ++bike.crash_count;
    // Inputs that read 0 while crashed.
    bike.inputs.throttle = 0;
    bike.inputs.dab = 0;
    bike.inputs.backup = 0;
    bike.inputs.lean = 0;
    bike.lock_indicator = 0;
}

bool detect_crash(const BikeState& bike, int tick) {
    if (bike.crashed() || bike.grace < 0) return false;
    dBodyID rider = bike.body[kRiderBody];
    Vec3 rp = body_position(rider);
    Vec3 rv = body_velocity(rider);
    Vec3 d = rv - body_point_velocity(bike.body[kFrameBody], rp);
    if (dot(d, d) > 961) return true;
    Vec3 a = (rv - bike.rider_velocity_ring[tick & 3]) * (0.25f / kTick) + Vec3{0, kGravity, 0};
    return dot(a, a) > 1893376.0f;
}

void run_crash_timer(SimState& sim, BikeState& bike) {
    if (!bike.crashed()) return;
    PhysicsWorld& pw = sim.physics;
    const BikeModel& m = bike.model;
    dBodyID rider = bike.body[kRiderBody];
    // A rider still moving stops the clock, while thrown and while being
    // drawn back alike: his hands are held near the grips and he bounces off
    // his own bike's parts; while thrown (above 511) he is also kept within
    // 8 ft of the bike. The draw back pauses while he swings, but it still
    // brings him to his seat within a second or so of the plain countdown.
    if (length(body_velocity(rider)) >= 2) {
        float reach = (m.upper_arm_length + m.forearm_length) * 0.875f;
        dBodyID fork = bike.body[kForkUpperBody];
        add_distance_contact(pw, rider, m.left_hand, fork, m.left_grip, reach);
        add_distance_contact(pw, rider, m.right_hand, fork, m.right_grip, reach);
        if (bike.crash_timer > 511)
            add_distance_contact(pw, rider, {0, 0, 0}, bike.body[kFrameBody],
                                 m.rider_rest - m.frame_position, 8);
        collide_rider_with_own_bike(pw, bike);
    } else {
        --bike.crash_timer;
    }
    if (bike.crash_timer <= 511 && bike.crash_timer > 0) {
        ControlContext ctx{&sim.physics, sim.terrain, sim.tick, sim.race_start_tick};
        realign_after_fall(bike, ctx);
    }
    if (bike.crash_timer <= 0) {
        bike.crash_timer = 0;
        seat_rider(bike);
    }
}

void correct_joint_momentum(BikeState& bike) {
    for (dJointID j : bike.joint)
        if (!dJointGetBody(j, 0) || !dJointGetBody(j, 1)) return;
    dBodyID frame = bike.body[kFrameBody];
    Vec3 pf = body_position(frame);
    Vec3 F, T;
    for (int i = 0; i < kBikeJointCount; ++i) {
        const dJointFeedback& fb = bike.joint_feedback[i];
        Vec3 f1 = to_vec(fb.f1), t1 = to_vec(fb.t1), f2 = to_vec(fb.f2), t2 = to_vec(fb.t2);
        Vec3 p1 = body_position(dJointGetBody(bike.joint[i], 0));
        Vec3 p2 = body_position(dJointGetBody(bike.joint[i], 1));
        F += f1 + f2;
        T += t1 + t2 + cross(p1 - pf, f1) + cross(p2 - pf, f2);
    }
    dBodyAddForce(frame, -F.x, -F.y, -F.z);
    dBodyAddTorque(frame, -T.x, -T.y, -T.z);
}
