// Torus and sphere against a ground triangle. The torus is reduced to its core
// circle: the tyre surface is everything within r of that circle, so the
// penetration is r minus the signed distance from the circle to the triangle.
#include "sim/contact_geometry.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

Vec3 any_perpendicular(Vec3 a) {
    Vec3 t = std::fabs(a.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    return normalize(cross(a, t));
}

Vec3 ground_normal(const Vec3 tri[3]) {
    Vec3 n = cross(tri[1] - tri[0], tri[2] - tri[0]);
    if (n.y < 0) n = -n;
    return normalize(n);
}

// Barycentric inside test for a point already in the triangle's plane.
bool inside_triangle(const Vec3 tri[3], Vec3 n, Vec3 q) {
    for (int i = 0; i < 3; ++i) {
        Vec3 e = tri[(i + 1) % 3] - tri[i];
        Vec3 opp = tri[(i + 2) % 3] - tri[i];
        Vec3 edge_n = cross(e, n);
        float s_q = dot(q - tri[i], edge_n);
        float s_o = dot(opp, edge_n);
        if (s_q * s_o < 0 && std::fabs(s_q) > 1e-7f) return false;
    }
    return true;
}

// Closest point of the core circle to q.
Vec3 closest_on_circle(Vec3 q, Vec3 centre, Vec3 axle, float R) {
    Vec3 d = q - centre;
    Vec3 radial = d - axle * dot(d, axle);
    float len = length(radial);
    Vec3 dir = len > 1e-6f ? radial * (1.0f / len) : any_perpendicular(axle);
    return centre + dir * R;
}

float circle_distance(Vec3 q, Vec3 centre, Vec3 axle, float R) {
    return length(q - closest_on_circle(q, centre, axle, R));
}

#if defined(__SSE2__)
// The distances from the circle of four points a + e t at once. Each lane
// takes the very float operations circle_distance takes, in the same order
// (no fused or reordered arithmetic: both are exactly rounded), so the bits
// are the same as point by point; the search below runs two of its points
// together and the samples four at a time.
struct CircleLanes {
    __m128 ax, ay, az, ex, ey, ez, cx, cy, cz, wx, wy, wz, R, px, py, pz;
    CircleLanes(Vec3 a, Vec3 e, Vec3 centre, Vec3 axle, float radius) {
        ax = _mm_set1_ps(a.x), ay = _mm_set1_ps(a.y), az = _mm_set1_ps(a.z);
        ex = _mm_set1_ps(e.x), ey = _mm_set1_ps(e.y), ez = _mm_set1_ps(e.z);
        cx = _mm_set1_ps(centre.x), cy = _mm_set1_ps(centre.y), cz = _mm_set1_ps(centre.z);
        wx = _mm_set1_ps(axle.x), wy = _mm_set1_ps(axle.y), wz = _mm_set1_ps(axle.z);
        R = _mm_set1_ps(radius);
        Vec3 p = any_perpendicular(axle);
        px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
    }
    void distances(__m128 t, float out[4]) const {
        __m128 qx = _mm_add_ps(ax, _mm_mul_ps(ex, t));
        __m128 qy = _mm_add_ps(ay, _mm_mul_ps(ey, t));
        __m128 qz = _mm_add_ps(az, _mm_mul_ps(ez, t));
        __m128 dx = _mm_sub_ps(qx, cx), dy = _mm_sub_ps(qy, cy), dz = _mm_sub_ps(qz, cz);
        __m128 s = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, wx), _mm_mul_ps(dy, wy)), _mm_mul_ps(dz, wz));
        __m128 rx = _mm_sub_ps(dx, _mm_mul_ps(wx, s));
        __m128 ry = _mm_sub_ps(dy, _mm_mul_ps(wy, s));
        __m128 rz = _mm_sub_ps(dz, _mm_mul_ps(wz, s));
        __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(rx, rx), _mm_mul_ps(ry, ry)), _mm_mul_ps(rz, rz)));
        __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
        __m128 use = _mm_cmpgt_ps(len, _mm_set1_ps(1e-6f));
        __m128 ux = _mm_or_ps(_mm_and_ps(use, _mm_mul_ps(rx, inv)), _mm_andnot_ps(use, px));
        __m128 uy = _mm_or_ps(_mm_and_ps(use, _mm_mul_ps(ry, inv)), _mm_andnot_ps(use, py));
        __m128 uz = _mm_or_ps(_mm_and_ps(use, _mm_mul_ps(rz, inv)), _mm_andnot_ps(use, pz));
        __m128 gx = _mm_sub_ps(qx, _mm_add_ps(cx, _mm_mul_ps(ux, R)));
        __m128 gy = _mm_sub_ps(qy, _mm_add_ps(cy, _mm_mul_ps(uy, R)));
        __m128 gz = _mm_sub_ps(qz, _mm_add_ps(cz, _mm_mul_ps(uz, R)));
        _mm_storeu_ps(out, _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy)), _mm_mul_ps(gz, gz))));
    }
};
#else
// Point by point where the processor has no four-lane floats.
struct CircleLanes {
    Vec3 a, e, centre, axle;
    float R;
    CircleLanes(Vec3 a_, Vec3 e_, Vec3 c_, Vec3 w_, float r_) : a(a_), e(e_), centre(c_), axle(w_), R(r_) {}
    void distances(const float t[4], float out[4]) const {
        for (int i = 0; i < 4; ++i) out[i] = circle_distance(a + e * t[i], centre, axle, R);
    }
};
#endif

// Point of segment a-b nearest the circle: coarse samples, then a golden
// section search inside the best bracket. Along one short ground edge the
// distance has a single valley near the tyre, which this finds reliably.
Vec3 segment_point_nearest_circle(Vec3 a, Vec3 b, Vec3 centre, Vec3 axle, float R) {
    const int kSamples = 4;
    Vec3 e = b - a;
    CircleLanes lanes(a, e, centre, axle, R);
#if defined(__SSE2__)
    auto at = [](float t0, float t1, float t2, float t3) { return _mm_setr_ps(t0, t1, t2, t3); };
#else
    struct Four {
        float t[4];
        operator const float*() const { return t; }
    };
    auto at = [](float t0, float t1, float t2, float t3) { return Four{{t0, t1, t2, t3}}; };
#endif
    float d[8];
    lanes.distances(at(0.0f, 0.25f, 0.5f, 0.75f), d);
    lanes.distances(at(1.0f, 1.0f, 1.0f, 1.0f), d + 4);
    int best = 0;
    float best_d = 1e30f;
    for (int i = 0; i <= kSamples; ++i)
        if (d[i] < best_d) best_d = d[i], best = i;
    float lo = float(best > 0 ? best - 1 : 0) / kSamples;
    float hi = float(best < kSamples ? best + 1 : kSamples) / kSamples;
    const float g = 0.6180340f;
    // Fourteen steps, two at a time: with this step's two points go the
    // next step's two for either way this one turns out, so the processor
    // works out six distances side by side instead of two and two in turn.
    for (int it = 0; it < 14; it += 2) {
        float t1 = hi - (hi - lo) * g, t2 = lo + (hi - lo) * g;
        float a1 = t2 - (t2 - lo) * g, a2 = lo + (t2 - lo) * g;  // if the bracket keeps lo..t2
        float b1 = hi - (hi - t1) * g, b2 = t1 + (hi - t1) * g;  // if it keeps t1..hi
        float now[4], next[4];
        lanes.distances(at(t1, t2, a1, a2), now);
        lanes.distances(at(b1, b2, b1, b2), next);
        bool low_side = now[0] <= now[1];
        if (low_side)
            hi = t2;
        else
            lo = t1;
        float d1 = low_side ? now[2] : next[0], d2 = low_side ? now[3] : next[1];
        if (d1 <= d2)
            hi = low_side ? a2 : b2;
        else
            lo = low_side ? a1 : b1;
    }
    float t = 0.5f * (lo + hi);
    // The end points are corners: keep one when it beats the search.
    Vec3 q = a + e * t;
    float dq = circle_distance(q, centre, axle, R);
    if (best_d < dq) q = a + e * (float(best) / kSamples);
    return q;
}

void keep_deeper(Penetration& best, bool& found, float depth, Vec3 point, Vec3 normal) {
    if (!found || depth > best.depth) {
        best.depth = depth;
        best.point = point;
        best.normal = normal;
        found = true;
    }
}

}  // namespace

TorusFace torus_face(const Vec3 tri[3], Vec3 centre, Vec3 axle, float R) {
    TorusFace f;
    Vec3 n = ground_normal(tri);
    f.normal = n;
    if (!(dot(n, n) > 0)) return f;
    f.has_plane = true;
    // The circle's lowest point relative to the plane.
    Vec3 down = -n - axle * dot(-n, axle);
    float len = length(down);
    Vec3 dir;
    if (len > 1e-6f) {
        dir = down * (1.0f / len);
        f.tilt = len;
    } else {
        // Tyre lying flat on the plane: every circle point is equally deep;
        // take the one towards the triangle.
        Vec3 mid = (tri[0] + tri[1] + tri[2]) * (1.0f / 3.0f);
        Vec3 radial = (mid - centre) - axle * dot(mid - centre, axle);
        dir = length(radial) > 1e-6f ? normalize(radial) : any_perpendicular(axle);
    }
    Vec3 p = centre + dir * R;
    f.height = dot(p - tri[0], n);
    f.foot = p - n * f.height;
    f.over = inside_triangle(tri, n, f.foot);
    return f;
}

#if defined(__SSE2__)
namespace {

// Four vectors, one a lane. Each operation below is the one the scalar
// Vec3 code takes, in the same order, so each lane rounds as it does.
struct Lanes3 {
    __m128 x, y, z;
};
Lanes3 operator-(Lanes3 a, Lanes3 b) { return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)}; }
Lanes3 operator*(Lanes3 a, __m128 s) { return {_mm_mul_ps(a.x, s), _mm_mul_ps(a.y, s), _mm_mul_ps(a.z, s)}; }
__m128 dot(Lanes3 a, Lanes3 b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
Lanes3 cross(Lanes3 a, Lanes3 b) {
    return {_mm_sub_ps(_mm_mul_ps(a.y, b.z), _mm_mul_ps(a.z, b.y)),
            _mm_sub_ps(_mm_mul_ps(a.z, b.x), _mm_mul_ps(a.x, b.z)),
            _mm_sub_ps(_mm_mul_ps(a.x, b.y), _mm_mul_ps(a.y, b.x))};
}
Lanes3 splat(Vec3 v) { return {_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)}; }
Lanes3 corner_lanes(const Vec3 tri[4][3], int k) {
    return {_mm_setr_ps(tri[0][k].x, tri[1][k].x, tri[2][k].x, tri[3][k].x),
            _mm_setr_ps(tri[0][k].y, tri[1][k].y, tri[2][k].y, tri[3][k].y),
            _mm_setr_ps(tri[0][k].z, tri[1][k].z, tri[2][k].z, tri[3][k].z)};
}

}  // namespace
#endif

void torus_faces4(const Vec3 tri[4][3], Vec3 centre, Vec3 axle, float R, TorusFace out[4]) {
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    Lanes3 t[3] = {corner_lanes(tri, 0), corner_lanes(tri, 1), corner_lanes(tri, 2)};
    // ground_normal: the edges' cross product turned upwards, normalised.
    Lanes3 n = cross(t[1] - t[0], t[2] - t[0]);
    __m128 flip = _mm_and_ps(_mm_cmplt_ps(n.y, zero), sign);
    n = {_mm_xor_ps(n.x, flip), _mm_xor_ps(n.y, flip), _mm_xor_ps(n.z, flip)};
    __m128 l = _mm_sqrt_ps(dot(n, n));
    __m128 some = _mm_cmpgt_ps(l, zero);
    Lanes3 unit = n * _mm_div_ps(one, l);
    n = {_mm_and_ps(some, unit.x), _mm_and_ps(some, unit.y), _mm_and_ps(some, unit.z)};
    __m128 has_plane = _mm_cmpgt_ps(dot(n, n), zero);
    // The circle's lowest point relative to the plane.
    Lanes3 m = {_mm_xor_ps(n.x, sign), _mm_xor_ps(n.y, sign), _mm_xor_ps(n.z, sign)};
    Lanes3 a = splat(axle);
    Lanes3 down = m - a * dot(m, a);
    __m128 len = _mm_sqrt_ps(dot(down, down));
    __m128 tilted = _mm_cmpgt_ps(len, _mm_set1_ps(1e-6f));
    Lanes3 dir = down * _mm_div_ps(one, len);
    Lanes3 c = splat(centre);
    Lanes3 rim = dir * _mm_set1_ps(R);
    Lanes3 p = {_mm_add_ps(c.x, rim.x), _mm_add_ps(c.y, rim.y), _mm_add_ps(c.z, rim.z)};
    __m128 height = dot(p - t[0], n);
    Lanes3 foot = p - n * height;
    // inside_triangle, every edge's test at once.
    // Outside an edge's line, the foot is at least its distance from that
    // line from the triangle: s_q is that distance times |edge_n|.
    __m128 outside = zero, beyond_sq = zero;
    for (int i = 0; i < 3; ++i) {
        Lanes3 e = t[(i + 1) % 3] - t[i];
        Lanes3 opp = t[(i + 2) % 3] - t[i];
        Lanes3 edge_n = cross(e, n);
        __m128 s_q = dot(foot - t[i], edge_n);
        __m128 s_o = dot(opp, edge_n);
        __m128 against = _mm_cmplt_ps(_mm_mul_ps(s_q, s_o), zero);
        __m128 clear = _mm_cmpgt_ps(_mm_andnot_ps(sign, s_q), _mm_set1_ps(1e-7f));
        outside = _mm_or_ps(outside, _mm_and_ps(against, clear));
        __m128 off = _mm_div_ps(_mm_mul_ps(s_q, s_q), dot(edge_n, edge_n));
        beyond_sq = _mm_max_ps(beyond_sq, _mm_and_ps(against, off));
    }
    alignas(16) float nx[4], ny[4], nz[4], h[4], fx[4], fy[4], fz[4], tl[4], bq[4];
    _mm_store_ps(bq, beyond_sq);
    _mm_store_ps(nx, n.x), _mm_store_ps(ny, n.y), _mm_store_ps(nz, n.z), _mm_store_ps(h, height);
    _mm_store_ps(fx, foot.x), _mm_store_ps(fy, foot.y), _mm_store_ps(fz, foot.z), _mm_store_ps(tl, len);
    int plane_mask = _mm_movemask_ps(has_plane), tilted_mask = _mm_movemask_ps(tilted);
    int outside_mask = _mm_movemask_ps(outside);
    for (int i = 0; i < 4; ++i) {
        // A triangle with no plane, or a tyre lying flat on it: one at a time.
        if (!(plane_mask >> i & 1) || !(tilted_mask >> i & 1)) {
            out[i] = torus_face(tri[i], centre, axle, R);
            continue;
        }
        TorusFace& f = out[i];
        f.normal = {nx[i], ny[i], nz[i]};
        f.has_plane = true;
        f.height = h[i];
        f.foot = {fx[i], fy[i], fz[i]};
        f.tilt = tl[i];
        f.over = !(outside_mask >> i & 1);
        f.beyond_sq = f.over || !(bq[i] > 0) ? 0.0f : bq[i];
    }
#else
    for (int i = 0; i < 4; ++i) out[i] = torus_face(tri[i], centre, axle, R);
#endif
}

TorusEdge torus_edge(Vec3 a, Vec3 b, Vec3 centre, Vec3 axle, float R, float r) {
    TorusEdge out;
    float reach = R + r;
    Vec3 e = b - a;
    float ee = dot(e, e);
    float t = ee > 0 ? std::clamp(dot(centre - a, e) / ee, 0.0f, 1.0f) : 0.0f;
    out.near_point = a + e * t;
    Vec3 near = out.near_point - centre;
    out.near_distance = length(near);
    if (dot(near, near) > reach * reach) return out;
    out.within = true;
    out.point = segment_point_nearest_circle(a, b, centre, axle, R);
    Vec3 cp = closest_on_circle(out.point, centre, axle, R);
    out.offset = cp - out.point;
    out.distance = length(out.offset);
    return out;
}

Penetration penetrate_torus_triangle(const Vec3 tri[3], Vec3 centre, Vec3 axle, float R, float r) {
    Penetration best;
    bool found = false;

    // Face: when the circle's lowest point lies over the triangle nothing on
    // an edge can reach deeper: every edge point is in the plane, no nearer
    // the circle than the circle's lowest point is.
    TorusFace f = torus_face(tri, centre, axle, R);
    Vec3 n = f.normal;
    if (f.has_plane && f.over) {
        keep_deeper(best, found, r - f.height, f.foot, n);
        return best;
    }

    // Edges and corners; an edge farther from the centre than the tyre's
    // outer radius cannot touch it.
    float reach = R + r;
    for (int i = 0; i < 3; ++i) {
        TorusEdge e = torus_edge(tri[i], tri[(i + 1) % 3], centre, axle, R, r);
        if (!e.within) {
            if (!found) keep_deeper(best, found, reach - e.near_distance - R, e.near_point, n);
            continue;
        }
        Vec3 normal = e.distance > 1e-6f ? e.offset * (1.0f / e.distance) : n;
        keep_deeper(best, found, r - e.distance, e.point, normal);
    }
    return best;
}

Penetration penetrate_sphere_triangle(const Vec3 tri[3], Vec3 centre, float radius) {
    Penetration best;
    bool found = false;
    Vec3 n = ground_normal(tri);
    if (dot(n, n) > 0) {
        float sd = dot(centre - tri[0], n);
        Vec3 q = centre - n * sd;
        if (inside_triangle(tri, n, q)) keep_deeper(best, found, radius - sd, q, n);
    }
    for (int i = 0; i < 3; ++i) {
        Vec3 a = tri[i], e = tri[(i + 1) % 3] - a;
        float ee = dot(e, e);
        float t = ee > 0 ? dot(centre - a, e) / ee : 0;
        t = t < 0 ? 0 : (t > 1 ? 1 : t);
        Vec3 q = a + e * t;
        Vec3 d = centre - q;
        float dist = length(d);
        keep_deeper(best, found, radius - dist, q, dist > 1e-6f ? d * (1.0f / dist) : n);
    }
    return best;
}
