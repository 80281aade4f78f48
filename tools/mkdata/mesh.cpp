/*
 * Builds model meshes from simple shapes (boxes, tubes, ellipsoids, tori and two-sided plates)
 * appended to a MeshBuilder's mesh, then encodes a list of builders as model text. Every shape
 * ends in add_triangle, which appends three fresh vertices, so no vertex is shared, and picks the
 * winding that faces a given outward direction. Texture coordinates come from a UvRect through
 * uv_at. Round shapes pass their side counts through coarse, which reads the global mesh_detail()
 * divisor at call time, so set it before building.
 */
#include "mesh.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

// Texture coordinates as they stand in the file: v counts from the picture's
// bottom, so a picture row fraction r is v = 1 - r.
void uv_at(const UvRect& r, float fu, float fv, float out[2]) {
    // Example: top 0.2, bottom 0.6, fv 0.5 gives row fraction 0.4, so v is 0.6.
    out[0] = r.u0 + (r.u1 - r.u0) * fu;
    out[1] = 1.0f - (r.top + (r.bottom - r.top) * fv);
}

int add_vertex(MeshBuilder& m, Vec3 p, Vec3 n, const float uv[2]) {
    float pos[3] = {p.x, p.y, p.z};
    Vec3 nn = normalize(n);
    float nor[3] = {nn.x, nn.y, nn.z};
    km_add_vertex(m.mesh, pos, nor, uv[0], uv[1]);
    // The new vertex's index, assuming km_add_vertex appends exactly one vertex.
    return m.mesh.vertex_count() - 1;
}

// Two perpendicular unit vectors across direction d.
void basis(Vec3 d, Vec3& u, Vec3& v) {
    // The reference axis must not be near-parallel to d, or the cross product would shrink towards
    // zero; d = (1,0,0) therefore uses (0,1,0).
    Vec3 ref = std::fabs(d.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    u = normalize(cross(d, ref));
    v = normalize(cross(d, u));
}

}  // namespace

MeshBuilder make_mesh(float shininess, float r, float g, float b) {
    MeshBuilder m;
    m.mesh.shininess = shininess;
    m.mesh.colour[0] = r;
    m.mesh.colour[1] = g;
    m.mesh.colour[2] = b;
    return m;
}

void add_triangle(MeshBuilder& m, Vec3 a, Vec3 b, Vec3 c, Vec3 na, Vec3 nb, Vec3 nc, const float uv[6],
                  Vec3 outward) {
    int ia = add_vertex(m, a, na, uv);
    int ib = add_vertex(m, b, nb, uv + 2);
    int ic = add_vertex(m, c, nc, uv + 4);
    // If a-b-c's geometric normal points along outward, the order is kept; otherwise b and c swap.
    // A zero-area triangle gives 0 and keeps its order.
    if (dot(cross(b - a, c - a), outward) >= 0)
        km_add_triangle(m.mesh, ia, ib, ic);
    else
        km_add_triangle(m.mesh, ia, ic, ib);
}

namespace {

// Quad a-b-c-d sharing one normal; corner texture fractions given.
void quad(MeshBuilder& m, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 n, const UvRect& r, float fu0, float fv0, float fu1,
          float fv1) {
    float ta[2], tb[2], tc[2], td[2];
    uv_at(r, fu0, fv0, ta);
    uv_at(r, fu1, fv0, tb);
    uv_at(r, fu1, fv1, tc);
    uv_at(r, fu0, fv1, td);
    // The quad is split along the a-c diagonal into a-b-c and a-c-d.
    float t1[6] = {ta[0], ta[1], tb[0], tb[1], tc[0], tc[1]};
    float t2[6] = {ta[0], ta[1], tc[0], tc[1], td[0], td[1]};
    add_triangle(m, a, b, c, n, n, n, t1, n);
    add_triangle(m, a, c, d, n, n, n, t2, n);
}

}  // namespace

void add_box(MeshBuilder& m, Vec3 centre, Vec3 half, float pitch, UvRect uv) {
    float cp = std::cos(pitch), sp = std::sin(pitch);
    auto place = [&](Vec3 p) {
        // Rotates the local point about the x axis by pitch, then moves it to centre; turn applies
        // the same rotation to normals without moving them.
        return Vec3{centre.x + p.x, centre.y + p.y * cp - p.z * sp, centre.z + p.y * sp + p.z * cp};
    };
    auto turn = [&](Vec3 n) { return Vec3{n.x, n.y * cp - n.z * sp, n.y * sp + n.z * cp}; };
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float h[3] = {half.x, half.y, half.z};
    for (int a = 0; a < 3; ++a) {
        // The face normal to axis a spans the other two axes, b and c.
        int b = (a + 1) % 3, c = (a + 2) % 3;
        for (float sgn : {-1.0f, 1.0f}) {
            Vec3 n = axes[a] * sgn;
            Vec3 o = n * h[a];
            Vec3 eb = axes[b] * h[b], ec = axes[c] * h[c];
            // Six quads in all, one per sign and axis; the texture rectangle is stretched whole
            // over each face.
            quad(m, place(o - eb - ec), place(o + eb - ec), place(o + eb + ec), place(o - eb + ec), turn(n), uv, 0, 0,
                 1, 1);
        }
    }
}

MeshDetail& mesh_detail() {
    // One static setting shared by every builder; changing it affects only shapes built
    // afterwards.
    static MeshDetail detail;
    return detail;
}

namespace {
// Round parts keep at least a triangle's worth of sides when coarsened.
int coarse(int n, int least) {
    // Example: 16 sides with divisor 4 give 4; 4 sides with divisor 4 give 1, raised to least. A
    // divisor below 1 counts as 1.
    return std::max(least, n / std::max(mesh_detail().divisor, 1));
}
}  // namespace

void add_tube(MeshBuilder& m, Vec3 a, Vec3 b, float radius, int sides, UvRect uv, bool caps) {
    sides = coarse(sides, 3);
    Vec3 d = b - a;
    // A zero-length tube adds nothing.
    if (length(d) <= 0) return;
    Vec3 u, v;
    basis(normalize(d), u, v);
    for (int i = 0; i < sides; ++i) {
        float t0 = 2 * kPi * i / sides, t1 = 2 * kPi * (i + 1) / sides;
        Vec3 n0 = u * std::cos(t0) + v * std::sin(t0), n1 = u * std::cos(t1) + v * std::sin(t1);
        Vec3 p0 = a + n0 * radius, p1 = a + n1 * radius, p2 = b + n1 * radius, p3 = b + n0 * radius;
        float ta[2], tb[2], tc[2], td[2];
        uv_at(uv, float(i) / sides, 0, ta);
        uv_at(uv, float(i + 1) / sides, 0, tb);
        uv_at(uv, float(i + 1) / sides, 1, tc);
        uv_at(uv, float(i) / sides, 1, td);
        float t1a[6] = {ta[0], ta[1], tb[0], tb[1], tc[0], tc[1]};
        float t2a[6] = {ta[0], ta[1], tc[0], tc[1], td[0], td[1]};
        // The sum of the two edge normals points away from the axis and is the outward reference
        // for both side triangles.
        Vec3 mid = n0 + n1;
        add_triangle(m, p0, p1, p2, n0, n1, n1, t1a, mid);
        add_triangle(m, p0, p2, p3, n0, n1, n0, t2a, mid);
        if (caps) {
            float tm[2];
            uv_at(uv, 0.5f, 0.5f, tm);
            // Each cap is a fan from the end centre, a or b, to the rim, and both caps reuse one
            // set of texture coordinates.
            float tcap[6] = {tm[0], tm[1], ta[0], ta[1], tb[0], tb[1]};
            Vec3 nd = normalize(d);
            add_triangle(m, a, p0, p1, -nd, -nd, -nd, tcap, -nd);
            add_triangle(m, b, p3, p2, nd, nd, nd, tcap, nd);
        }
    }
}

void add_ellipsoid(MeshBuilder& m, Vec3 centre, Vec3 r, int sides, int rings, UvRect uv) {
    sides = coarse(sides, 4);
    rings = coarse(rings, 3);
    auto point = [&](int i, int j, Vec3& p, Vec3& n) {
        // lat runs from -pi/2 at j = 0, the bottom pole, to +pi/2 at j = rings, the top pole.
        float lon = 2 * kPi * i / sides, lat = kPi * j / rings - kPi / 2;
        Vec3 s{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
        p = Vec3{centre.x + r.x * s.x, centre.y + r.y * s.y, centre.z + r.z * s.z};
        // The surface normal of a stretched sphere is s divided by the radii, not s itself.
        n = normalize(Vec3{s.x / r.x, s.y / r.y, s.z / r.z});
    };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < sides; ++i) {
            Vec3 p[4], n[4];
            point(i, j, p[0], n[0]);
            point(i + 1, j, p[1], n[1]);
            point(i + 1, j + 1, p[2], n[2]);
            point(i, j + 1, p[3], n[3]);
            float t[4][2];
            uv_at(uv, float(i) / sides, 1 - float(j) / rings, t[0]);
            uv_at(uv, float(i + 1) / sides, 1 - float(j) / rings, t[1]);
            uv_at(uv, float(i + 1) / sides, 1 - float(j + 1) / rings, t[2]);
            uv_at(uv, float(i) / sides, 1 - float(j + 1) / rings, t[3]);
            Vec3 out = n[0] + n[1] + n[2] + n[3];
            // In the bottom row p[0] and p[1] are both the pole, so this triangle would have no
            // area; the top row drops the other triangle for the same reason.
            if (j > 0) {
                float ta[6] = {t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1]};
                add_triangle(m, p[0], p[1], p[2], n[0], n[1], n[2], ta, out);
            }
            if (j < rings - 1) {
                float tb[6] = {t[0][0], t[0][1], t[2][0], t[2][1], t[3][0], t[3][1]};
                add_triangle(m, p[0], p[2], p[3], n[0], n[2], n[3], tb, out);
            }
        }
}

void add_torus(MeshBuilder& m, Vec3 centre, float big, float small, int around, int tube, UvRect uv) {
    around = coarse(around, 6);
    tube = coarse(tube, 3);
    auto point = [&](int i, int j, Vec3& p, Vec3& n) {
        float a = 2 * kPi * i / around, b = 2 * kPi * j / tube;
        // The ring lies in the y-z plane around an x-axis centre line; the tube circle is swept in
        // the plane of radial and x.
        Vec3 radial{0, std::sin(a), std::cos(a)};
        n = radial * std::cos(b) + Vec3{1, 0, 0} * std::sin(b);
        p = centre + radial * big + n * small;
    };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            Vec3 p[4], n[4];
            point(i, j, p[0], n[0]);
            point(i + 1, j, p[1], n[1]);
            point(i + 1, j + 1, p[2], n[2]);
            point(i, j + 1, p[3], n[3]);
            float t[4][2];
            // u alternates between 0 and 1 from one segment to the next, so the texture mirrors
            // back and forth around the ring instead of wrapping once.
            uv_at(uv, float(i % 2), float(j) / tube, t[0]);
            uv_at(uv, float((i + 1) % 2 == 0 ? 0 : 1), float(j) / tube, t[1]);
            uv_at(uv, float((i + 1) % 2 == 0 ? 0 : 1), float(j + 1) / tube, t[2]);
            uv_at(uv, float(i % 2), float(j + 1) / tube, t[3]);
            Vec3 out = n[0] + n[1] + n[2] + n[3];
            float ta[6] = {t[0][0], t[0][1], t[1][0], t[1][1], t[2][0], t[2][1]};
            float tb[6] = {t[0][0], t[0][1], t[2][0], t[2][1], t[3][0], t[3][1]};
            add_triangle(m, p[0], p[1], p[2], n[0], n[1], n[2], ta, out);
            add_triangle(m, p[0], p[2], p[3], n[0], n[2], n[3], tb, out);
        }
}

void add_plate(MeshBuilder& m, Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, Vec3 outward) {
    UvRect whole{0, 0, 1, 1};
    Vec3 n = normalize(outward);
    // Front face carries the picture (p0 top-left, p1 top-right, p2 bottom-right).
    quad(m, p0, p1, p2, p3, n, whole, 0, 0, 1, 1);
    // The back face has reversed winding, normal -n and only the picture's top-left corner, so it
    // shows almost one colour.
    UvRect corner{0, 0, 0.01f, 0.01f};
    quad(m, p1, p0, p3, p2, -n, corner, 0, 0, 1, 1);
}

std::string encode_model(const std::vector<MeshBuilder>& meshes) {
    KmModel model;
    model.version = 1;
    // Builders with no vertices are left out of the model.
    for (const MeshBuilder& b : meshes)
        if (b.mesh.vertex_count() > 0) model.meshes.push_back(b.mesh);
    std::string text;
    encode_km(model, text);
    return text;
}

