// Building ".km" meshes from simple solids (boxes, tubes, ellipsoids, tori),
// each mapped onto one rectangle of its texture so that a single skin can
// colour a whole part.
#pragma once

#include <string>
#include <vector>

#include "core/vec.h"
#include "formats/km.h"

// A rectangle of the texture in picture terms: u to the right, `top` and
// `bottom` as fractions of the picture's height from its top row.
struct UvRect {
    float u0, top, u1, bottom;
};

struct MeshBuilder {
    KmMesh mesh;
};

MeshBuilder make_mesh(float shininess, float r = 1, float g = 1, float b = 1);

// How finely round parts are made: tubes, ellipsoids and tori get 1/divisor
// of the sides asked for (the distant, lower-detail models use 2).
struct MeshDetail {
    int divisor = 1;
};
MeshDetail& mesh_detail();

// Outward-facing triangle (winding fixed from the given outward direction).
void add_triangle(MeshBuilder& m, Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc, const float uv[6],
                  Vec3 outward);
// Box with half sizes `half`, pitched by `pitch` radians about x.
void add_box(MeshBuilder& m, Vec3 centre, Vec3 half, float pitch, UvRect uv);
// Tube from a to b; `caps` closes both ends.
void add_tube(MeshBuilder& m, Vec3 a, Vec3 b, float radius, int sides, UvRect uv, bool caps = true);
// Ellipsoid with radii r.
void add_ellipsoid(MeshBuilder& m, Vec3 centre, Vec3 r, int sides, int rings, UvRect uv);
// Torus around the x axis: ring radius big, tube radius small.
void add_torus(MeshBuilder& m, Vec3 centre, float big, float small, int around, int tube, UvRect uv);
// Flat plate through four corners (counter-clockwise seen from `outward`),
// the whole texture on its face, back face blank.
void add_plate(MeshBuilder& m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward);

std::string encode_model(const std::vector<MeshBuilder>& meshes);
