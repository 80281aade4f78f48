// Penetration of the tyre torus and of collision spheres into ground
// triangles. Pure geometry: no physics world, no terrain record.
#pragma once

#include "core/vec.h"

// How far a solid reaches into the ground under one triangle. depth <= 0 means
// apart; point lies on the ground surface; normal is a unit vector pointing out
// of the ground (towards the solid).
struct Penetration {
    float depth = 0;
    Vec3 point;
    Vec3 normal{0, 1, 0};
};

// The ground side of a triangle is below it: its normal is the cross product of
// its edges, turned to point upwards (y >= 0) as the height field's normals do.
// A torus of ring radius R and tube radius r around `axle` (unit) at `centre`:
// the deepest point over the face, the three edges and the corners wins.
Penetration penetrate_torus_triangle(const Vec3 tri[3], Vec3 centre, Vec3 axle, float R, float r);

// The parts of the torus test, for callers that run it over many triangles.
// The face part: the core circle's lowest point over the triangle's plane.
struct TorusFace {
    Vec3 normal;         // the triangle's upward unit normal
    bool has_plane = false;  // false for a degenerate triangle
    float height = 0;    // the lowest circle point's signed height above the plane
    Vec3 foot;           // that point dropped onto the plane
    float tilt = 0;      // |normal| across the wheel's plane; 0 when the tyre lies flat
    bool over = false;   // foot inside the triangle: depth r - height is the triangle's
    // Squared, no more than how far the foot lies outside the triangle
    // across the plane (0 when over or not known): torus_faces4 gives it.
    float beyond_sq = 0;
};
TorusFace torus_face(const Vec3 tri[3], Vec3 centre, Vec3 axle, float R);
// The face part of four triangles at once: each the very same as torus_face
// gives it, to the bit, and with it beyond_sq.
void torus_faces4(const Vec3 tri[4][3], Vec3 centre, Vec3 axle, float R, TorusFace out[4]);

// The edge part: the point of segment a-b nearest the core circle (a search
// that starts from a, so a-b and b-a may differ in the last digits) and the
// offset from it to the circle. Not `within` when the segment stays farther
// than R + r from the centre (near_distance then says how far).
struct TorusEdge {
    bool within = false;
    Vec3 near_point;
    float near_distance = 0;
    Vec3 point, offset;
    float distance = 0;
};
TorusEdge torus_edge(Vec3 a, Vec3 b, Vec3 centre, Vec3 axle, float R, float r);

// A sphere against one triangle, same conventions.
Penetration penetrate_sphere_triangle(const Vec3 tri[3], Vec3 centre, float radius);
