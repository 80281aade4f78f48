/*
 * Checks the crf450(2013) bike against hand calculations: the mass and inertia compute_body_masses
 * gives each body, where build_bike places joints and stops, how set_rider_mass_distribution
 * splits the rider between frame and rider bodies, and the force laws of fork, shock and tyre.
 * Expected values are written out from the model's numbers, so a changed formula shows up as a
 * numeric mismatch. The last tests require parse_shape to take a whole sphere file or nothing, and
 * the built-in generic shapes to parse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sim/bike.h"
#include "sim/contact.h"
#include "sim/shape.h"

namespace {

const BikeModel& crf() { return *find_bike_model("crf450(2013)"); }

// Inertia of a mass distribution turned about x by angle t, from its
// principal moments (ix, iy, iz) about the body axes.
void expect_rotated_about_x(const dMass& m, double ix, double iy, double iz, double t) {
    // Reads an ODE inertia matrix stored in rows of four: I[0], I[5] and I[10] are the xx, yy and
    // zz terms and I[6] is yz. Turning about x keeps ixx and mixes iy and iz by cos² and sin²; yz
    // is compared by magnitude because its sign depends on the turning direction.
    double c = std::cos(t), s = std::sin(t);
    // Record values are single precision: compare to a part in a million.
    EXPECT_NEAR(m.I[0], ix, 1e-6);
    EXPECT_NEAR(m.I[5], c * c * iy + s * s * iz, 1e-6);
    EXPECT_NEAR(m.I[10], s * s * iy + c * c * iz, 1e-6);
    EXPECT_NEAR(std::fabs(m.I[6]), std::fabs(c * s * (iy - iz)), 1e-6);
}

TEST(BikeMasses, MatchHandComputedValuesForTheCrf450) {
    const BikeModel& b = crf();
    dMass m[kBikeBodyCount];
    // A distribution of 1/3 leaves a third of the rider mass on the rider body and puts the other
    // two thirds on the frame, as the frame and rider checks show.
    compute_body_masses(b, 1.0f / 3.0f, m);

    // Frame: a box of the frame plus two thirds of the rider.
    double fm = 4.735 + (2.0 / 3.0) * 5.46875;
    EXPECT_NEAR(m[kFrameBody].mass, fm, 1e-5);
    // Solid-box inertia, m/12 times the sum of squares of the other two sides: fm ≈ 8.381 gives
    // I[0] ≈ 8.381/12 · 2 · 1.6667² ≈ 3.88.
    double bx = 0.8333, by = 1.6667, bz = 1.6667;
    EXPECT_NEAR(m[kFrameBody].I[0], fm / 12 * (by * by + bz * bz), 1e-4);
    EXPECT_NEAR(m[kFrameBody].I[5], fm / 12 * (bx * bx + bz * bz), 1e-4);

    // Front wheel: hub sphere plus 16 tyre spheres on the ring.
    double hub = 0.4 * 0.15625 * 0.5 * 0.5;
    double tm = 0.40625, tr = 0.3333, R = 0.8333;
    double own = 16 * 0.4 * (tm / 16) * tr * tr;
    EXPECT_NEAR(m[kFrontWheelBody].mass, 0.15625 + tm, 1e-6);
    EXPECT_NEAR(m[kFrontWheelBody].I[0], hub + own + tm * R * R, 1e-5);
    EXPECT_NEAR(m[kFrontWheelBody].I[5], hub + own + tm * R * R / 2, 1e-5);
    EXPECT_NEAR(m[kFrontWheelBody].I[10], hub + own + tm * R * R / 2, 1e-5);

    // Fork: two cylinders of half the fork mass, turned to the steering axis.
    double half = 0.703125 / 2, r = 0.8333 * 0.125, L = 2.0, d = 0.8333 / 2;
    // Each cylinder has its axis along y and sits d along x, so parallel-axis terms half · d²
    // appear in iy and iz but not in ix.
    double ix = 2 * half * (3 * r * r + L * L) / 12;
    double iy = 2 * (half * r * r / 2 + half * d * d);
    double iz = 2 * (half * (3 * r * r + L * L) / 12 + half * d * d);
    double fork_angle = std::atan((1.59 - 2.16) / (1.77 - 2.9));
    for (int body : {kForkUpperBody, kForkLowerBody}) {
        EXPECT_NEAR(m[body].mass, 0.703125, 1e-6);
        expect_rotated_about_x(m[body], ix, iy, iz, fork_angle);
    }

    // Swing-arm: two boxes, each of the full swing-arm mass.
    double sm = 0.5025, s = 0.8333 * 0.25, len = std::hypot(6.0 - 4.17, 1.04 - 1.58), sd = 0.8333 / 2;
    // len is the pivot-to-axle distance in the y-z plane, and the pair is turned by minus the
    // arctangent of that slope.
    double six = 2 * sm * (s * s + len * len) / 12;
    double siy = 2 * (sm * (s * s + len * len) / 12 + sm * sd * sd);
    double siz = 2 * (sm * (2 * s * s) / 12 + sm * sd * sd);
    EXPECT_NEAR(m[kSwingarmBody].mass, 2 * sm, 1e-6);
    expect_rotated_about_x(m[kSwingarmBody], six, siy, siz, -std::atan((1.04 - 1.58) / (6.0 - 4.17)));

    // Rider: a sphere of a third of the rider, radius 1 ft.
    EXPECT_NEAR(m[kRiderBody].mass, 5.46875 / 3, 1e-6);
    // Solid sphere of radius 1, so I = 0.4 · m.
    EXPECT_NEAR(m[kRiderBody].I[0], 0.4 * 5.46875 / 3, 1e-6);
    (void)b;
}

class BuiltBike : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest builds a fresh fixture for each test, so changes such as a new mass distribution
        // do not carry over.
        open_physics_world(pw);
        bike = build_bike(pw, "crf450(2013)");
    }
    PhysicsWorld pw;
    BikePtr bike;
};

TEST_F(BuiltBike, JointsSitWhereTheRecordSaysWithTheirStops) {
    const BikeModel& m = crf();
    dVector3 a;
    // Anchors are compared in y and z only; the rider mount's z of -50 is checked as a literal,
    // not taken from the model.
    dJointGetHingeAnchor(bike->joint[kFrontAxleJoint], a);
    EXPECT_NEAR(a[1], m.front.axle.y, 1e-5);
    EXPECT_NEAR(a[2], m.front.axle.z, 1e-5);
    dJointGetHingeAnchor(bike->joint[kSwingarmJoint], a);
    EXPECT_NEAR(a[1], m.swingarm_pivot.y, 1e-5);
    EXPECT_NEAR(a[2], m.swingarm_pivot.z, 1e-5);
    dJointGetHinge2Anchor(bike->joint[kRiderMountJoint], a);
    EXPECT_NEAR(a[1], m.rider_rest.y, 1e-5);
    EXPECT_NEAR(a[2], -50, 1e-5);

    dJointGetHingeAxis(bike->joint[kSteeringJoint], a);
    Vec3 axis = normalize(m.steering_head - m.lower_fork_position);
    EXPECT_NEAR(a[1], axis.y, 1e-5);
    EXPECT_NEAR(a[2], axis.z, 1e-5);

    // Steering stops at ±pi/4; fork and swing-arm stop at 0 fully extended and at minus their
    // travel bottomed out; the rider mount has both stops at 0, which locks that hinge.
    EXPECT_NEAR(dJointGetHingeParam(bike->joint[kSteeringJoint], dParamLoStop), -0.7853981633974483, 1e-12);
    EXPECT_NEAR(dJointGetHingeParam(bike->joint[kSteeringJoint], dParamHiStop), 0.7853981633974483, 1e-12);
    EXPECT_NEAR(dJointGetSliderParam(bike->joint[kForkJoint], dParamLoStop), -m.fork_travel, 1e-6);
    EXPECT_EQ(dJointGetSliderParam(bike->joint[kForkJoint], dParamHiStop), 0);
    EXPECT_NEAR(dJointGetHingeParam(bike->joint[kSwingarmJoint], dParamLoStop), -m.swingarm_travel, 1e-6);
    EXPECT_EQ(dJointGetHingeParam(bike->joint[kSwingarmJoint], dParamHiStop), 0);
    EXPECT_EQ(dJointGetHinge2Param(bike->joint[kRiderMountJoint], dParamLoStop), 0);
    EXPECT_EQ(dJointGetHinge2Param(bike->joint[kRiderMountJoint], dParamHiStop), 0);

    // The total is the seven bodies together (the swing-arm counts twice its mass).
    dMass ms[kBikeBodyCount];
    // The distribution only moves rider mass between frame and rider bodies, so any value, 0.33
    // here, gives the same total as the built bike.
    compute_body_masses(m, 0.33f, ms);
    double total = 0;
    for (const dMass& x : ms) total += x.mass;
    EXPECT_NEAR(bike->total_mass, total, 1e-4);
}

TEST_F(BuiltBike, MassDistributionMovesRiderMassBetweenFrameAndRider) {
    float before = bike->total_mass;
    // At 0.5 the rider body and the frame each take half of the 5.46875 rider mass.
    set_rider_mass_distribution(*bike, 0.5f);
    dMass f, r;
    dBodyGetMass(bike->body[kFrameBody], &f);
    dBodyGetMass(bike->body[kRiderBody], &r);
    EXPECT_NEAR(r.mass, 0.5 * 5.46875, 1e-5);
    EXPECT_NEAR(f.mass, 4.735 + 0.5 * 5.46875, 1e-5);
    set_rider_mass_distribution(*bike, 0.9f);  // clamped to 0.5
    dBodyGetMass(bike->body[kRiderBody], &r);
    EXPECT_NEAR(r.mass, 0.5 * 5.46875, 1e-5);
    (void)before;
}

TEST(Suspension, ForkFadesInOverTheFirstThirtySecondOfTravel) {
    const BikeModel& m = crf();
    BikeTuning t = default_bike_tuning(m);
    float T = m.fork_travel;
    // Reference force with no fade: an air term, ((T + g) / (T + g - c))^1.4 scaled by 82.46169
    // and offset so it is zero at c = 0, plus a linear spring acting on preload minus position.
    auto full = [&](float x) {
        float c = -x, g = t.fork_air_gap;
        float air = float(std::pow((T + g) / (T + g - c), 1.4) * 82.46169 - 82.46169);
        return air + (t.fork_preload - x) * t.fork_spring;
    };
    EXPECT_EQ(fork_force(m, t, 0, 0), 0.0f);
    // Full force at a thirty-second of travel and half force at a sixty-fourth show a linear fade
    // from zero across that first thirty-second.
    EXPECT_NEAR(fork_force(m, t, -T / 32, 0), full(-T / 32), 1e-3);
    EXPECT_NEAR(fork_force(m, t, -T / 64, 0), 0.5f * full(-T / 64), 1e-3);
    EXPECT_NEAR(fork_force(m, t, -0.5f, 0), full(-0.5f), 1e-2);
    // Damping: rebound (extending) and compression coefficients.
    EXPECT_NEAR(fork_force(m, t, -0.5f, 1), full(-0.5f) - t.fork_rebound, 1e-2);
    EXPECT_NEAR(fork_force(m, t, -0.5f, -1), full(-0.5f) + t.fork_compression, 1e-2);
    // Topped out beyond full extension: no force.
    EXPECT_EQ(fork_force(m, t, 0.01f, 0), 0.0f);
}

TEST(Suspension, ShockTorqueFollowsTheLinkage) {
    const BikeModel& m = crf();
    BikeTuning t = default_bike_tuning(m);
    float travel = m.swingarm_travel, l0 = m.leverage_top, l1 = m.leverage_bottom;
    auto expected = [&](float a, float w) {
        // u is the fraction of travel used and k the leverage, linear from leverage_top at full
        // extension to leverage_bottom when bottomed; s integrates k over u. Damping scales with
        // k² and uses the rebound coefficient for w ≥ 0. At a = -travel/2, u = 0.5 and k lies
        // midway between the two leverages.
        float u = -a / travel, q = (l1 - l0) * u, s = l0 * u + u * q * 0.5f, k = l0 + q;
        float J = -w * (w >= 0 ? t.shock_rebound : t.shock_compression);
        // The same first-thirty-second fade as the fork, measured on swing-arm travel.
        float fade = std::clamp(a / (travel * -0.03125f), 0.0f, 1.0f);
        return (k * (s + t.shock_preload) * t.shock_spring + k * k * J) * fade;
    };
    EXPECT_EQ(shock_torque(m, t, 0, 0), 0.0f);
    for (float a : {-0.1f, -0.275f, -0.55f})
        for (float w : {0.0f, 0.5f, -0.5f}) EXPECT_NEAR(shock_torque(m, t, a, w), expected(a, w), 1e-2);
    // A rising-rate linkage stiffens towards the bottom.
    BikeModel rising = m;
    rising.leverage_bottom = 2 * m.leverage_top;
    EXPECT_GT(shock_torque(rising, t, -0.5f, 0), shock_torque(m, t, -0.5f, 0));
}

TEST(WheelContact, StiffnessGrowsWithTheCubeOfCompression) {
    double k, c;
    // By the cases below, zero compression gives base stiffness 1000, and compression past the
    // tube size is capped at 25000 with damping 2500.
    tyre_stiffness(0.3333f / 2, 0.3333f, k, c);
    EXPECT_NEAR(k, 4000, 1e-3);
    EXPECT_NEAR(c, 487.5, 1e-3);
    tyre_stiffness(0, 0.3333f, k, c);
    EXPECT_EQ(k, 1000);
    tyre_stiffness(1.0f, 0.3333f, k, c);  // beyond the tube: capped
    EXPECT_EQ(k, 25000);
    EXPECT_EQ(c, 2500);
}

TEST(ShapeFile, RejectsWholeFileOnAnyBadSphere) {
    Shape s;
    std::string err;
    // Text is a count line, then one line of seven numbers per sphere; the read-back shows the
    // third number is centre z and the seventh is damping.
    ASSERT_TRUE(parse_shape("2\n0 0 0 0.5 0.8 2500 250\n1 2 3 0.25 0.5 2000 200\n", s, err)) << err;
    ASSERT_EQ(s.spheres.size(), 2u);
    EXPECT_FLOAT_EQ(s.spheres[1].centre.z, 3);
    EXPECT_FLOAT_EQ(s.spheres[1].damping, 200);

    const char* bad[] = {
        "3\n0 0 0 0.5 0.8 2500 250\n1 2 3 0.25 0.5 2000 200\n",  // count says 3, two spheres
        "1\n0 0 0 0.5 0.8 2500\n",                               // short sphere
        "1\n0 nan 0 0.5 0.8 2500 250\n",                         // not finite
        "1\n0 0 0 inf 0.8 2500 250\n",
        "1\n0 0 0 -1 0.8 2500 250\n",                            // negative radius
        "1\n0 0 0 1e9 0.8 2500 250\n",                           // absurd radius
        "-1\n", "", "x\n", "999999999\n",
    };
    // Each refused text must leave keep with its preset single sphere, so a caller keeps its
    // previous Shape after a failed parse.
    for (const char* text : bad) {
        Shape keep;
        keep.spheres.resize(1);
        EXPECT_FALSE(parse_shape(text, keep, err)) << text;
        EXPECT_EQ(keep.spheres.size(), 1u) << "a refused file must leave the output alone";
    }
}

TEST(ShapeFile, GenericPartShapesAreValid) {
    for (const char* name : {"@generic_frame.shp", "@generic_fork_upper.shp", "@generic_fork_lower.shp",
                             "@generic_swingarm.shp", "@generic_rider.shp"}) {
        Shape s;
        std::string err;
        // ASSERT stops the test on a missing name before a null text can reach parse_shape.
        ASSERT_NE(builtin_shape_text(name), nullptr) << name;
        EXPECT_TRUE(parse_shape(builtin_shape_text(name), s, err)) << name << ": " << err;
    }
}

}  // namespace
