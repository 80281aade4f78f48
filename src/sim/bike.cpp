// Building the bike's bodies and joints, its suspension motors and the rider's
// springs. Positions in the catalogue record are world positions at build
// time; the race setup then translates the bike onto the start line.
#include "sim/bike.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/shape.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kRiderScale = 0.21333333333333335f;  // rider mass / 4.6875

Vec3 rel(Vec3 p, Vec3 origin) { return p - origin; }

// A hub sphere plus 16 small spheres spread round the tyre ring, which puts the inertia of the
// tyre at the rim.
void set_wheel_mass(dMass& m, const BikeWheelModel& w) {
    dMassSetSphereTotal(&m, w.hub_mass, w.hub_radius);
    for (int k = 0; k < 16; ++k) {
        // k * pi/8 spaces the 16 tyre masses a sixteenth of a turn apart.
        double angle = k * 0.39269908169872414;
        dMass e;
        dMassSetSphereTotal(&e, w.tyre_mass / 16.0, w.tube_radius);
        // Offsets in y and z only, so the ring lies across the x axis, the axle axis of the wheel
        // hinges in build_bike.
        dMassTranslate(&e, 0, w.ring_radius * std::cos(angle), w.ring_radius * std::sin(angle));
        dMassAdd(&m, &e);
    }
    // The ring is symmetric: keep the centre of mass exactly on the axle.
    m.c[0] = m.c[1] = m.c[2] = 0;
}

void set_fork_mass(dMass& m, const BikeModel& b) {
    // Each leg is a z-aligned cylinder of half the fork mass, radius an eighth of the leg spacing
    // and two thirds of the fork length.
    double half = b.fork_mass * 0.5, radius = b.fork_spacing * 0.125, len = b.fork_length * 2.0 / 3.0;
    dMass leg;
    dMassSetCylinderTotal(&m, half, 2, radius, len);
    dMassTranslate(&m, b.fork_spacing * 0.5, 0, 0);
    dMassSetCylinderTotal(&leg, half, 2, radius, len);
    dMassTranslate(&leg, -b.fork_spacing * 0.5, 0, 0);
    dMassAdd(&m, &leg);
    // Keeps the centre of mass on the body's origin, as an ODE body's mass needs; the two legs are
    // symmetric about it anyway.
    m.c[0] = m.c[1] = m.c[2] = 0;
    Vec3 d = b.lower_fork_position - b.steering_head;
    dMatrix3 R;
    // Tilts the legs about x by the rake of the steering head over the lower fork, so they lie
    // along the steering axis.
    dRFromAxisAndAngle(R, 1, 0, 0, std::atan(double(d.z) / double(d.y)));
    dMassRotate(&m, R);
}

void set_swingarm_mass(dMass& m, const BikeModel& b) {
    double s = b.frame_box.x * 0.25;
    Vec3 d = b.rear.axle - b.swingarm_pivot;
    double L = length(d);
    dMass side;
    // Each side box is given the full swingarm_mass, so the body's mass after the add is twice
    // swingarm_mass.
    dMassSetBoxTotal(&m, b.swingarm_mass, s, s, L);
    dMassTranslate(&m, b.frame_box.x * 0.5, 0, 0);
    dMassSetBoxTotal(&side, b.swingarm_mass, s, s, L);
    dMassTranslate(&side, -b.frame_box.x * 0.5, 0, 0);
    dMassAdd(&m, &side);
    m.c[0] = m.c[1] = m.c[2] = 0;
    dMatrix3 R;
    // Tilts the boxes about x to lie along the pivot-to-axle line.
    dRFromAxisAndAngle(R, 1, 0, 0, -std::atan(double(d.y) / double(d.z)));
    dMassRotate(&m, R);
}

void set_frame_mass(dMass& m, const BikeModel& b, float d) {
    // The frame carries the share of the rider that the rider body does not: with d = 1/3 it holds
    // two thirds of him.
    dMassSetBoxTotal(&m, b.frame_mass + (1.0 - d) * b.rider_mass, b.frame_box.x, b.frame_box.y,
                     b.frame_box.z);
}

// Frame plus rider mass stays the same for any d; only its split changes.
void set_rider_mass(dMass& m, const BikeModel& b, float d) { dMassSetSphereTotal(&m, d * b.rider_mass, 1.0); }

// Build-time world positions from the catalogue; any other index, the rider among them, gets the
// rider's rest point.
Vec3 body_rest_position(const BikeModel& b, int i) {
    switch (i) {
        case kFrameBody: return b.frame_position;
        case kFrontWheelBody: return b.front.axle;
        case kRearWheelBody: return b.rear.axle;
        case kForkUpperBody: return b.steering_head;
        case kForkLowerBody: return b.lower_fork_position;
        case kSwingarmBody: return b.swingarm_position;
        default: return b.rider_rest;
    }
}

// The rider mount's anchor in bike-local coordinates: far ahead of the bike so
// that swinging about it moves the rider almost straight up and down.
Vec3 rider_mount_anchor(const BikeModel& b) { return {0, b.rider_rest.y, -50}; }

void place_rider_mount(BikeState& bike) {
    // The anchor is worked out from the frame's current pose, so this must follow any placement of
    // the frame.
    anchor_rider_mount(bike);
    dJointID j = bike.joint[kRiderMountJoint];
    // Equal stops at 0 hold the mount at its first axis.
    dJointSetHinge2Param(j, dParamLoStop, 0);
    dJointSetHinge2Param(j, dParamHiStop, 0);
}

// A frictionless contact joint of the per-tick group with the given softness.
void add_frictionless_contact(PhysicsWorld& pw, dBodyID a, dBodyID b, Vec3 pos, Vec3 normal, float depth,
                              double erp, double cfm) {
    dContact ct;
    // Zeroing first leaves every surface field not set below at 0.
    std::memset(&ct, 0, sizeof ct);
    ct.surface.mode = dContactSoftERP | dContactSoftCFM;
    // With mu 0 and only the soft ERP and CFM flags the contact pushes along its normal and never
    // along the surface.
    ct.surface.mu = 0;
    ct.surface.soft_erp = erp;
    ct.surface.soft_cfm = cfm;
    attach_tick_contact(pw, ct, a, b, pos, normal, depth);
}

void add_soft_contact(PhysicsWorld& pw, dBodyID a, dBodyID b, Vec3 pos, Vec3 normal, float depth, double k,
                      double c) {
    // Turns a spring constant k and damping c into the contact's ERP and CFM through soft_erp and
    // soft_cfm.
    add_frictionless_contact(pw, a, b, pos, normal, depth, soft_erp(k, c), soft_cfm(k, c));
}

uint64_t mix(uint64_t h, const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    // One FNV-1a step per byte: xor in the byte, multiply by the 64-bit FNV prime.
    for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    return h;
}

}  // namespace

void anchor_rider_mount(BikeState& bike) {
    const BikeModel& m = bike.model;
    dBodyID frame = bike.body[kFrameBody];
    dJointID j = bike.joint[kRiderMountJoint];
    dJointAttach(j, bike.body[kRiderBody], frame);
    // The anchor lies 50 ft ahead in bike-local coordinates; taking it relative to the frame's
    // rest position and mapping it through the frame's current pose places it wherever the bike
    // now stands.
    Vec3 a = body_point_to_world(frame, rel(rider_mount_anchor(m), m.frame_position));
    // The first axis points up and forward at 45 degrees in the frame's axes, the second along its
    // x axis.
    Vec3 ax1 = body_vector_to_world(frame, normalize(Vec3{0, 1, 1}));
    Vec3 ax2 = body_vector_to_world(frame, {1, 0, 0});
    dJointSetHinge2Anchor(j, a.x, a.y, a.z);
    const dReal axis1[3] = {ax1.x, ax1.y, ax1.z}, axis2[3] = {ax2.x, ax2.y, ax2.z};
    dJointSetHinge2Axes(j, axis1, axis2);
}

void compute_body_masses(const BikeModel& b, float d, dMass out[kBikeBodyCount]) {
    set_frame_mass(out[kFrameBody], b, d);
    set_wheel_mass(out[kFrontWheelBody], b.front);
    set_wheel_mass(out[kRearWheelBody], b.rear);
    // Both fork halves get the full two-leg fork mass.
    set_fork_mass(out[kForkUpperBody], b);
    set_fork_mass(out[kForkLowerBody], b);
    set_swingarm_mass(out[kSwingarmBody], b);
    set_rider_mass(out[kRiderBody], b, d);
}

BikeTuning default_bike_tuning(const BikeModel& m) {
    BikeTuning t;
    // Every clicker of the default setup sits at 50: the damping factor
    // 2^(50 * 0.02 - 1) is 1 and the spring, preload and oil level fractions 0.5.
    t.fork_compression = m.fork_compression_base;
    t.fork_rebound = m.fork_rebound_base;
    t.fork_spring = m.fork_spring_soft + 0.5f * (m.fork_spring_stiff - m.fork_spring_soft);
    t.fork_preload = m.fork_preload_min + 0.5f * (m.fork_preload_max - m.fork_preload_min);
    t.fork_air_gap = m.fork_air_gap_low + 0.5f * (m.fork_air_gap_high - m.fork_air_gap_low);
    t.shock_compression = m.shock_compression_base;
    t.shock_rebound = m.shock_rebound_base;
    t.shock_spring = m.shock_spring_soft + 0.5f * (m.shock_spring_stiff - m.shock_spring_soft);
    t.shock_preload = m.shock_preload_min + 0.5f * (m.shock_preload_max - m.shock_preload_min);
    // Tooth counts are floored and held at 3 or more, so the ratio is always finite; 48 and 13
    // teeth give 3.6923.
    float rear = std::max(std::floor(m.rear_sprocket_teeth), 3.0f);
    float front = std::max(std::floor(m.countershaft_teeth), 3.0f);
    t.final_drive = rear / front;
    // A third of the rider on his own body; the setup menu's lowest value
    // (0.33) is what a player's setup gives.
    t.rider_mass_distribution = 1.0f / 3.0f;
    return t;
}

BikePtr build_bike(PhysicsWorld& pw, const char* model_key) {
    const BikeModel* model = resolve_bike_model(model_key);
    BikePtr bike(new BikeState);
    BikeState& b = *bike;
    b.model = *model;
    b.physics = &pw;
    b.tuning = default_bike_tuning(*model);
    b.engine.inertia = model->engine_inertia;
    const BikeModel& m = b.model;

    dMass masses[kBikeBodyCount];
    // Built with the default third on the rider body; set_rider_mass_distribution below applies
    // the tuning's value again.
    compute_body_masses(m, 1.0f / 3.0f, masses);
    b.total_mass = 0;
    for (int i = 0; i < kBikeBodyCount; ++i) {
        b.body[i] = dBodyCreate(pw.world);
        Vec3 p = body_rest_position(m, i);
        dBodySetPosition(b.body[i], p.x, p.y, p.z);
        dBodySetMass(b.body[i], &masses[i]);
        // The sum covers all seven bodies and does not change with the rider split.
        b.total_mass += float(masses[i].mass);
    }
    // Finite rotation mode integrates fast-spinning bodies more accurately, which the wheels are.
    dBodySetFiniteRotationMode(b.body[kFrontWheelBody], 1);
    dBodySetFiniteRotationMode(b.body[kRearWheelBody], 1);

    // One axis for the steering hinge and the fork slider, the same one decode_body_poses turns
    // the fork about.
    Vec3 steer_dir = normalize(m.steering_head - m.lower_fork_position);
    dJointID j;

    j = b.joint[kFrontAxleJoint] = dJointCreateHinge(pw.world, nullptr);
    dJointAttach(j, b.body[kForkLowerBody], b.body[kFrontWheelBody]);
    // Joint anchors are set at rest positions in world coordinates, before the race setup moves
    // the bike.
    dJointSetHingeAnchor(j, m.front.axle.x, m.front.axle.y, m.front.axle.z);
    dJointSetHingeAxis(j, 1, 0, 0);

    j = b.joint[kRearAxleJoint] = dJointCreateHinge(pw.world, nullptr);
    dJointAttach(j, b.body[kSwingarmBody], b.body[kRearWheelBody]);
    dJointSetHingeAnchor(j, m.rear.axle.x, m.rear.axle.y, m.rear.axle.z);
    dJointSetHingeAxis(j, 1, 0, 0);

    j = b.joint[kSteeringJoint] = dJointCreateHinge(pw.world, nullptr);
    dJointAttach(j, b.body[kForkUpperBody], b.body[kFrameBody]);
    dJointSetHingeAnchor(j, m.steering_head.x, m.steering_head.y, m.steering_head.z);
    dJointSetHingeAxis(j, steer_dir.x, steer_dir.y, steer_dir.z);
    // Steering stops at plus and minus pi/4, the same range the state record stores.
    dJointSetHingeParam(j, dParamLoStop, -0.7853981633974483);
    dJointSetHingeParam(j, dParamHiStop, 0.7853981633974483);

    j = b.joint[kForkJoint] = dJointCreateSlider(pw.world, nullptr);
    dJointAttach(j, b.body[kForkUpperBody], b.body[kForkLowerBody]);
    dJointSetSliderAxis(j, steer_dir.x, steer_dir.y, steer_dir.z);
    dJointSetSliderParam(j, dParamBounce, 0);
    // The fork only shortens from its rest length: 0 is fully extended, -fork_travel fully
    // compressed.
    dJointSetSliderParam(j, dParamLoStop, -m.fork_travel);
    dJointSetSliderParam(j, dParamHiStop, 0);

    j = b.joint[kSwingarmJoint] = dJointCreateHinge(pw.world, nullptr);
    dJointAttach(j, b.body[kSwingarmBody], b.body[kFrameBody]);
    dJointSetHingeAnchor(j, m.swingarm_pivot.x, m.swingarm_pivot.y, m.swingarm_pivot.z);
    dJointSetHingeAxis(j, 1, 0, 0);
    dJointSetHingeParam(j, dParamBounce, 0);
    // The swing-arm likewise only swings up from rest, to -swingarm_travel.
    dJointSetHingeParam(j, dParamLoStop, -m.swingarm_travel);
    dJointSetHingeParam(j, dParamHiStop, 0);

    b.joint[kRiderMountJoint] = dJointCreateHinge2(pw.world, nullptr);
    // The mount is created unattached; place_rider_mount attaches, anchors and locks it.
    place_rider_mount(b);

    // Every joint reports its forces into the bike's own feedback array, which reset_bike zeroes.
    for (int i = 0; i < kBikeJointCount; ++i) dJointSetFeedback(b.joint[i], &b.joint_feedback[i]);

    b.wheel[0].body = b.body[kFrontWheelBody];
    b.wheel[0].ring_radius = m.front.ring_radius;
    b.wheel[0].tube_radius = m.front.tube_radius;
    b.wheel[1].body = b.body[kRearWheelBody];
    b.wheel[1].ring_radius = m.rear.ring_radius;
    b.wheel[1].tube_radius = m.rear.tube_radius;

    // The wheels get no shape here: their contacts come from the ring and tube radii stored in
    // wheel[] above.
    b.shape[kFrameBody] = load_shape(m.files.frame_shape);
    b.shape[kForkUpperBody] = load_shape(m.files.fork_upper_shape);
    b.shape[kForkLowerBody] = load_shape(m.files.fork_lower_shape);
    b.shape[kSwingarmBody] = load_shape(m.files.swingarm_shape);
    b.shape[kRiderBody] = load_shape(m.files.rider_shape);

    // Must precede reset_bike, which places every body at rest and clears the state.
    set_rider_mass_distribution(b, b.tuning.rider_mass_distribution);
    reset_bike(b);
    return bike;
}

void BikeDeleter::operator()(BikeState* b) const { destroy_bike(b); }

void destroy_bike(BikeState* bike) {
    // A null bike is ignored; joints go before the bodies they are attached to.
    if (!bike) return;
    for (dJointID j : bike->joint)
        if (j) dJointDestroy(j);
    for (dBodyID b : bike->body)
        if (b) dBodyDestroy(b);
    delete bike;
}

void set_rider_mass_distribution(BikeState& bike, float d) {
    // The range is 0.33 to 0.5; the default of 1/3 lies just inside it and stays unchanged.
    d = clampf(d, 0.33f, 0.5f);
    bike.tuning.rider_mass_distribution = d;
    dMass m[kBikeBodyCount];
    compute_body_masses(bike.model, d, m);
    // Only the frame and rider masses depend on the split, so the other five bodies keep theirs.
    dBodySetMass(bike.body[kFrameBody], &m[kFrameBody]);
    dBodySetMass(bike.body[kRiderBody], &m[kRiderBody]);
}

void reset_bike(BikeState& bike) {
    const BikeModel& m = bike.model;
    // Every body returns to its build-time world position, so any move by translate_bike or
    // rotate_bike is undone and has to be applied again.
    for (int i = 0; i < kBikeBodyCount; ++i) {
        dBodyID b = bike.body[i];
        Vec3 p = body_rest_position(m, i);
        dBodySetPosition(b, p.x, p.y, p.z);
        dMatrix3 R;
        dRSetIdentity(R);
        dBodySetRotation(b, R);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
    }
    // The mount's anchor depends on the frame's pose, so it is set again once the frame is back at
    // rest.
    place_rider_mount(bike);
    bike.inputs = RiderInputs{};
    bike.engine.speed = 0;
    bike.engine.drivetrain_angle = 0;
    bike.engine.gear = 0;
    bike.engine.last_shift = 0;
    bike.crash_timer = 0;
    bike.grace = 0;
    for (Vec3& v : bike.rider_velocity_ring) v = {};
    for (dJointFeedback& f : bike.joint_feedback) f = dJointFeedback{};
    for (WheelContact& w : bike.wheel) {
        w.depth = 0;
        w.feedback = dJointFeedback{};
    }
    bike.landing_factor = 1;
    bike.lock_indicator = 0;
    bike.foot_extension = 0;
    bike.just_reset = true;
    bike.rider_shape_touched = false;
    bike.standing_up = false;
}

void translate_bike(BikeState& bike, float dx, float dy, float dz) {
    for (dBodyID b : bike.body) {
        const dReal* p = dBodyGetPosition(b);
        // Moves positions only; orientations and velocities are left as they are.
        dBodySetPosition(b, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

void turn_bike(BikeState& bike, float heading) {
    // Turns about the world's vertical through the frame's current position.
    rotate_bike(bike, {0, 1, 0}, heading, body_position(bike.body[kFrameBody]));
}

void rotate_bike(BikeState& bike, Vec3 axis, float angle, Vec3 pivot) {
    // A zero angle changes nothing and skips the matrix work.
    if (angle == 0) return;
    dMatrix3 R;
    dRFromAxisAndAngle(R, axis.x, axis.y, axis.z, angle);
    for (dBodyID b : bike.body) {
        const dReal* p = dBodyGetPosition(b);
        // Position, orientation, linear and angular velocity are all rotated, so a moving bike
        // keeps going in its new direction.
        dVector3 d = {p[0] - pivot.x, p[1] - pivot.y, p[2] - pivot.z, 0}, r;
        dMultiply0_331(r, R, d);
        dBodySetPosition(b, pivot.x + r[0], pivot.y + r[1], pivot.z + r[2]);
        dMatrix3 Rn;
        dMultiply0_333(Rn, R, dBodyGetRotation(b));
        dBodySetRotation(b, Rn);
        const dReal* v = dBodyGetLinearVel(b);
        dVector3 vin = {v[0], v[1], v[2], 0}, vout;
        dMultiply0_331(vout, R, vin);
        dBodySetLinearVel(b, vout[0], vout[1], vout[2]);
        const dReal* w = dBodyGetAngularVel(b);
        dVector3 win = {w[0], w[1], w[2], 0}, wout;
        dMultiply0_331(wout, R, win);
        dBodySetAngularVel(b, wout[0], wout[1], wout[2]);
    }
}

float fork_force(const BikeModel& m, const BikeTuning& t, float x, float v) {
    // A slider rate of 0 or more uses the rebound coefficient, a negative one the compression
    // coefficient.
    float damping = v * (v >= 0 ? t.fork_rebound : t.fork_compression);
    float spring = (t.fork_preload - x) * t.fork_spring - damping;
    float T = m.fork_travel, g = t.fork_air_gap;
    // Compression c runs from 0 at rest to the full travel T.
    float c = clampf(-x, 0, T);
    // Air spring: the gas volume T + g shrinks to T + g - c and the pressure rises with exponent
    // 1.4; subtracting the constant makes it 0 at rest and it climbs steeply as c nears the full
    // travel.
    float air = float(std::pow((T + g) / (T + g - c), 1.4) * 82.46169 - 82.46169);
    // The whole force fades in over the first thirty-second of the travel: with T = 1, x =
    // -0.015625 gives half force, and a positive x gives none.
    float n = -x / (T * 0.03125f);
    if (n < 0) return 0;
    return (air + spring) * std::min(n, 1.0f);
}

float shock_torque(const BikeModel& m, const BikeTuning& t, float a, float w) {
    // Fraction of the swing-arm travel used, 0 at rest to 1 fully up.
    float u = -a / m.swingarm_travel;
    float l0 = m.leverage_top, l1 = m.leverage_bottom;
    float q = (l1 - l0) * u;
    // The leverage runs linearly from leverage_top to leverage_bottom; s is its integral and k its
    // current value. Example: l0 = 1, l1 = 2, u = 0.5 give q = 0.5, s = 0.625, k = 1.5.
    float s = l0 * u + u * q * 0.5f;
    float k = l0 + q;
    float J = -w * (w >= 0 ? t.shock_rebound : t.shock_compression);
    float M = k * ((s + t.shock_preload) * t.shock_spring) + k * (k * J);
    // Same fade-in over the first thirty-second of the travel as the fork; a positive angle gives
    // no torque.
    return M * clampf(a / (m.swingarm_travel * -0.03125f), 0, 1);
}

void update_suspension(BikeState& bike) {
    dJointID fork = bike.joint[kForkJoint];
    float F = fork_force(bike.model, bike.tuning, float(dJointGetSliderPosition(fork)),
                         float(dJointGetSliderPositionRate(fork)));
    // The motor aims at a speed of 100 with its force capped at |F|, so it pushes the fork out
    // with up to F; for a negative F the target 0 makes it only resist motion, up to |F|.
    dJointSetSliderParam(fork, dParamVel, F >= 0 ? 100 : 0);
    dJointSetSliderParam(fork, dParamFMax, std::fabs(F));

    dJointID pivot = bike.joint[kSwingarmJoint];
    float M = shock_torque(bike.model, bike.tuning, float(dJointGetHingeAngle(pivot)),
                           float(dJointGetHingeAngleRate(pivot)));
    // The same scheme for the shock's torque on the swing-arm hinge.
    dJointSetHingeParam(pivot, dParamVel, M >= 0 ? 100 : 0);
    dJointSetHingeParam(pivot, dParamFMax, std::fabs(M));
}

void update_rider_springs(BikeState& bike) {
    PhysicsWorld& pw = *bike.physics;
    const BikeModel& m = bike.model;
    const BikeTuning& t = bike.tuning;
    dBodyID frame = bike.body[kFrameBody], rider = bike.body[kRiderBody];
    float scale = m.rider_mass * kRiderScale;

    // While crashed no springs act; the mount's damping below still applies.
    if (!bike.crashed()) {
        Vec3 rest = body_point_to_world(frame, rel(m.rider_rest, m.frame_position));
        Vec3 pos = body_position(rider);
        Vec3 up = body_vector_to_world(frame, {0, 1, 0});
        Vec3 fwd = body_vector_to_world(frame, {0, 0, -1});
        // The rider's displacement from his rest point along the frame's up and forward
        // directions.
        float ev = dot(pos - rest, up);
        float ef = dot(pos - rest, fwd);
        float dab = bike.inputs.dab;

        // The fore-aft target follows the vertical displacement, more so while dabbing, shifted by
        // lean and held within 0.75 ft.
        float ef0 = clampf(ev * (dab * 0.5f + 0.5f) - bike.inputs.lean, -0.75f, 0.75f);
        float kf, cf;
        // Inside 0.75 ft the fore-aft spring stiffens with distance from the target and is
        // undamped; beyond it a stiff, damped 2500 acts as a stop.
        if (ef >= -0.75f && ef <= 0.75f) {
            kf = t.rider_fspring * 600 + std::fabs(ef - ef0) * 100;
            cf = 0;
        } else {
            kf = cf = 2500;
        }
        // Spring and damping scale with the rider's mass.
        kf *= scale;
        cf *= scale;
        if (kf > 0) {
            float e = ef - ef0;
            // The contact normal is chosen from the sign of the error so the push always moves the
            // rider back towards the target, with the error as the depth.
            add_soft_contact(pw, rider, frame, pos, e < 0 ? fwd : -fwd, std::fabs(e), kf, cf);
        }

        // A rider sits a little above the rest point so that his weight on the
        // spring brings him to it; dabbing, he drops onto the seat.
        float ev0 = 0.125f - 0.375f * dab;
        float kv, cv;
        // The vertical band is lopsided: 0.75 ft down, 0.5 ft up, before the stop takes over.
        if (ev >= -0.75f && ev <= 0.5f) {
            kv = t.rider_vspring * 400;
            cv = t.rider_vdamping * 100;
        } else {
            kv = cv = 2500;
        }
        kv *= scale;
        cv *= scale;
        if (kv + cv > 0) {
            float e = ev - ev0;
            add_soft_contact(pw, rider, frame, pos, e < 0 ? up : -up, std::fabs(e), kv, cv);
        }
    }

    dJointID mount = bike.joint[kRiderMountJoint];
    // With ERP 0 the mount's suspension axis has no spring; the CFM of 1 / c makes it a pure
    // damper with strength c.
    dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
    dJointSetHinge2Param(mount, dParamSuspensionCFM,
                         1.0 / (m.rider_mass * (t.rider_fdamping * 30 + 5) * kRiderScale));
}

Vec3 steering_axis(const BikeState& bike) {
    return body_vector_to_world(bike.body[kFrameBody],
                                normalize(bike.model.steering_head - bike.model.lower_fork_position));
}

float frame_speed(const BikeState& bike) { return length(body_velocity(bike.body[kFrameBody])); }

float lean_angle(const BikeState& bike) {
    const dReal* R = dBodyGetRotation(bike.body[kFrameBody]);
    // Row-major 3x4: the world y components of the body's x and y axes.
    double xy = R[4], yy = R[5];
    // An upright frame gives 0; the angle grows as the frame rolls about its length.
    return float(std::atan2(xy, yy));
}

Vec3 frame_forward(const BikeState& bike) { return body_vector_to_world(bike.body[kFrameBody], {0, 0, -1}); }

void add_distance_contact(PhysicsWorld& pw, dBodyID a, Vec3 pa, dBodyID b, Vec3 pb, float limit) {
    Vec3 P = body_point_to_world(a, pa);
    Vec3 Q = body_point_to_world(b, pb);
    Vec3 d = Q - P;
    float dd = dot(d, d);
    // Only a separation beyond the limit acts, pulling the points back by the excess: limit 2 and
    // distance 2.5 give depth 0.5.
    if (dd <= limit * limit) return;
    // The tether's softness is rounded to single precision.
    add_frictionless_contact(pw, a, b, P, d, std::sqrt(dd) - limit, float(soft_erp(5000, 500)),
                             float(soft_cfm(5000, 500)));
}

uint64_t hash_bike_state(const BikeState& bike) {
    // FNV-1a offset basis; the hash covers the raw bytes of every body's position, quaternion and
    // velocities in a fixed order, so it depends on exact bit patterns and the size of dReal.
    uint64_t h = 1469598103934665603ull;
    for (dBodyID b : bike.body) {
        h = mix(h, dBodyGetPosition(b), 3 * sizeof(dReal));
        h = mix(h, dBodyGetQuaternion(b), 4 * sizeof(dReal));
        h = mix(h, dBodyGetLinearVel(b), 3 * sizeof(dReal));
        h = mix(h, dBodyGetAngularVel(b), 3 * sizeof(dReal));
    }
    // Engine speed, gear and crash timer end the hash; inputs and tuning do not enter it.
    h = mix(h, &bike.engine.speed, sizeof(float));
    h = mix(h, &bike.engine.gear, sizeof(int));
    h = mix(h, &bike.crash_timer, sizeof(int));
    return h;
}
