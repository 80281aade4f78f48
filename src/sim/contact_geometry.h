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

// A sphere against one triangle, same conventions.
Penetration penetrate_sphere_triangle(const Vec3 tri[3], Vec3 centre, float radius);
