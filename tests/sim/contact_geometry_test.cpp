#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "sim/contact_geometry.h"

namespace {

const float R = 0.8333f, r = 0.3333f;
const Vec3 kAxle{1, 0, 0};

void expect_vec(Vec3 a, Vec3 b, float tol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(TorusTriangle, FlatTriangleUnderTheTyre) {
    // Big ground triangle at y = 0, wheel pressed 0.1 ft in; winding either way.
    Vec3 up[3] = {{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}};
    Vec3 down[3] = {up[0], up[2], up[1]};
    for (const Vec3* tri : {up, down}) {
        Penetration p = penetrate_torus_triangle(tri, {0, R + r - 0.1f, 0}, kAxle, R, r);
        EXPECT_NEAR(p.depth, 0.1f, 1e-4f);
        expect_vec(p.point, {0, 0, 0}, 1e-4f);
        expect_vec(p.normal, {0, 1, 0}, 1e-5f);
    }
}

TEST(TorusTriangle, LeaningWheelTouchesOffItsCentreLine) {
    // Leaning the wheel 30 degrees about z lifts the bottom of its tube circle
    // to R cos 30 below the axle and moves it sideways by R sin 30.
    Vec3 tri[3] = {{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}};
    float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
    Penetration p = penetrate_torus_triangle(tri, {0, R * c + r - 0.1f, 0}, {c, s, 0}, R, r);
    EXPECT_NEAR(p.depth, 0.1f, 1e-4f);
    expect_vec(p.point, {R * s, 0, 0}, 1e-4f);
    expect_vec(p.normal, {0, 1, 0}, 1e-5f);
}

TEST(TorusTriangle, EdgeUnderTheTyre) {
    // A ridge: the triangle's top edge runs along x under the wheel at y = 0,
    // the face falls away steeply behind it. The edge is the deepest point.
    Vec3 tri[3] = {{-5, 0, 0}, {5, 0, 0}, {0, -10, 1}};
    Penetration p = penetrate_torus_triangle(tri, {0, R + r - 0.05f, 0}, kAxle, R, r);
    EXPECT_NEAR(p.depth, 0.05f, 1e-3f);
    expect_vec(p.point, {0, 0, 0}, 1e-3f);
    expect_vec(p.normal, {0, 1, 0}, 1e-3f);
}

TEST(TorusTriangle, VerticalFaceFromTheSide) {
    // A wall in the plane z = 0 whose ground lies at +z (this winding's normal
    // is -z, y = 0); the tyre presses 0.2 ft into it from the -z side.
    Vec3 tri[3] = {{-5, 0, 0}, {0, 10, 0}, {5, 0, 0}};
    Penetration p = penetrate_torus_triangle(tri, {0, 2, -(R + r - 0.2f)}, kAxle, R, r);
    EXPECT_NEAR(p.depth, 0.2f, 1e-3f);
    EXPECT_NEAR(p.normal.z, -1.0f, 1e-4f);
    EXPECT_NEAR(p.normal.y, 0.0f, 1e-4f);
    EXPECT_NEAR(p.point.z, 0.0f, 1e-4f);
    EXPECT_NEAR(p.point.y, 2.0f, 1e-3f);
}

TEST(TorusTriangle, FarAwayIsApart) {
    Vec3 tri[3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
    EXPECT_LE(penetrate_torus_triangle(tri, {50, 3, 50}, kAxle, R, r).depth, 0.0f);
    // Right above but lifted clear of the ground.
    EXPECT_LE(penetrate_torus_triangle(tri, {0, R + r + 0.01f, 0}, kAxle, R, r).depth, 0.0f);
}

// The edge search one point at a time, as written before it ran points side
// by side: the ground test's contacts (and so every ride) depend on the
// search giving the same bits however it is run.
Vec3 circle_point_one_at_a_time(Vec3 q, Vec3 centre, Vec3 axle, float radius) {
    Vec3 d = q - centre;
    Vec3 radial = d - axle * dot(d, axle);
    float len = length(radial);
    Vec3 t = std::fabs(axle.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 dir = len > 1e-6f ? radial * (1.0f / len) : normalize(cross(axle, t));
    return centre + dir * radius;
}
float distance_one_at_a_time(Vec3 q, Vec3 centre, Vec3 axle, float radius) {
    return length(q - circle_point_one_at_a_time(q, centre, axle, radius));
}
Vec3 search_one_at_a_time(Vec3 a, Vec3 b, Vec3 centre, Vec3 axle, float radius) {
    Vec3 e = b - a;
    int best = 0;
    float best_d = 1e30f;
    for (int i = 0; i <= 4; ++i) {
        float d = distance_one_at_a_time(a + e * (float(i) / 4), centre, axle, radius);
        if (d < best_d) best_d = d, best = i;
    }
    float lo = float(best > 0 ? best - 1 : 0) / 4, hi = float(best < 4 ? best + 1 : 4) / 4;
    for (int it = 0; it < 14; ++it) {
        float t1 = hi - (hi - lo) * 0.6180340f, t2 = lo + (hi - lo) * 0.6180340f;
        if (distance_one_at_a_time(a + e * t1, centre, axle, radius) <=
            distance_one_at_a_time(a + e * t2, centre, axle, radius))
            hi = t2;
        else
            lo = t1;
    }
    Vec3 q = a + e * (0.5f * (lo + hi));
    if (best_d < distance_one_at_a_time(q, centre, axle, radius)) q = a + e * (float(best) / 4);
    return q;
}

TEST(TorusEdge, SearchGivesTheSameBitsAsOnePointAtATime) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    int searched = 0;
    for (int i = 0; i < 4000; ++i) {
        // Far from the origin too, where rounding shows most; a few edges
        // through the wheel's axis line (the circle point there is any).
        Vec3 centre{700 * u(rng), 40 * u(rng), 700 * u(rng)};
        Vec3 axle = normalize(Vec3{u(rng), 0.3f * u(rng), u(rng)});
        Vec3 a = centre + Vec3{u(rng), -1.2f + 0.6f * u(rng), u(rng)};
        Vec3 b = i % 50 == 0 ? centre + axle * 0.5f : a + Vec3{u(rng), 0.3f * u(rng), u(rng)};
        TorusEdge e = torus_edge(a, b, centre, axle, R, r);
        if (!e.within) continue;
        ++searched;
        Vec3 want = search_one_at_a_time(a, b, centre, axle, R);
        ASSERT_EQ(e.point.x, want.x) << i;
        ASSERT_EQ(e.point.y, want.y) << i;
        ASSERT_EQ(e.point.z, want.z) << i;
        Vec3 offset = circle_point_one_at_a_time(want, centre, axle, R) - want;
        ASSERT_EQ(e.distance, length(offset)) << i;
    }
    EXPECT_GT(searched, 1000);
}

// Four face tests at once answer as four one at a time, to the bit: ground
// triangles near and far from the origin, steep ones, ones turned over,
// slivers with no plane, and tyres lying flat on their triangle. They also
// say how far outside the triangle the foot lies at least.
TEST(TorusFace, FourAtOnceGiveTheSameBitsAsOneAtATime) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1, 1);
    int over = 0, not_over = 0;
    for (int i = 0; i < 3000; ++i) {
        Vec3 centre{900 * u(rng), 50 * u(rng), 900 * u(rng)};
        Vec3 axle = normalize(Vec3{u(rng), 0.4f * u(rng), u(rng)});
        Vec3 tri[4][3];
        for (int k = 0; k < 4; ++k) {
            Vec3 at = centre + Vec3{1.5f * u(rng), -1.0f + 0.5f * u(rng), 1.5f * u(rng)};
            for (Vec3& v : tri[k]) v = at + Vec3{u(rng), (i % 7 == 0 ? 2.0f : 0.3f) * u(rng), u(rng)};
        }
        if (i % 11 == 0) tri[i % 4][2] = tri[i % 4][1];  // no plane
        if (i % 13 == 0) {                               // the wheel lying on its triangle
            axle = normalize(cross(tri[1][1] - tri[1][0], tri[1][2] - tri[1][0]));
        }
        TorusFace four[4];
        torus_faces4(tri, centre, axle, R, four);
        for (int k = 0; k < 4; ++k) {
            TorusFace one = torus_face(tri[k], centre, axle, R);
            SCOPED_TRACE(testing::Message() << "case " << i << " lane " << k);
            ASSERT_EQ(four[k].has_plane, one.has_plane);
            ASSERT_EQ(four[k].over, one.over);
            for (float Vec3::*c : {&Vec3::x, &Vec3::y, &Vec3::z}) {
                ASSERT_EQ(four[k].normal.*c, one.normal.*c);
                if (one.has_plane) {
                    ASSERT_EQ(four[k].foot.*c, one.foot.*c);
                }
            }
            if (!one.has_plane) continue;
            ASSERT_EQ(four[k].height, one.height);
            ASSERT_EQ(four[k].tilt, one.tilt);
            ++(one.over ? over : not_over);
            // How far outside the triangle the foot lies: never more than
            // its distance to the nearest edge, and something when outside.
            float nearest = 1e30f;
            for (int e = 0; e < 3; ++e) {
                Vec3 a = tri[k][e], ab = tri[k][(e + 1) % 3] - a;
                float s = std::fmin(std::fmax(dot(one.foot - a, ab) / dot(ab, ab), 0.0f), 1.0f);
                nearest = std::fmin(nearest, length(one.foot - (a + ab * s)));
            }
            float beyond = std::sqrt(four[k].beyond_sq);
            if (one.over) {
                EXPECT_EQ(four[k].beyond_sq, 0.0f);
            } else {
                EXPECT_LE(beyond, nearest * (1 + 1e-5f) + 1e-4f);
                // (A tyre lying flat is left to torus_face, which does not say.)
                if (nearest > 0.01f && one.tilt > 0) {
                    EXPECT_GT(beyond, 0.0f);
                }
            }
        }
    }
    EXPECT_GT(over, 500);
    EXPECT_GT(not_over, 500);
}

TEST(SphereTriangle, FaceEdgeAndCorner) {
    Vec3 tri[3] = {{0, 0, 0}, {4, 0, 0}, {0, 0, 4}};
    struct Case { Vec3 centre; float depth; Vec3 point; };
    const Case cases[] = {
        {{1, 0.75f, 1}, 0.25f, {1, 0, 1}},            // over the face
        {{2, 0, -0.5f}, 0.5f, {2, 0, 0}},              // beside the z = 0 edge
        {{-0.6f, 0, -0.8f}, 0.0f, {0, 0, 0}},          // off the corner, just touching
    };
    for (const Case& c : cases) {
        Penetration p = penetrate_sphere_triangle(tri, c.centre, 1.0f);
        EXPECT_NEAR(p.depth, c.depth, 1e-4f);
        expect_vec(p.point, c.point, 1e-4f);
        EXPECT_NEAR(length(p.normal), 1.0f, 1e-4f);
    }
}

}  // namespace
