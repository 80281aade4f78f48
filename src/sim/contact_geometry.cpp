// Torus and sphere against a ground triangle. The torus is reduced to its core
// circle: the tyre surface is everything within r of that circle, so the
// penetration is r minus the signed distance from the circle to the triangle.
#include "sim/contact_geometry.h"

#include <algorithm>
#include <cmath>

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

// Point of segment a-b nearest the circle: coarse samples, then a golden
// section search inside the best bracket. Along one short ground edge the
// distance has a single valley near the tyre, which this finds reliably.
Vec3 segment_point_nearest_circle(Vec3 a, Vec3 b, Vec3 centre, Vec3 axle, float R) {
    const int kSamples = 4;
    Vec3 e = b - a;
    int best = 0;
    float best_d = 1e30f;
    for (int i = 0; i <= kSamples; ++i) {
        float d = circle_distance(a + e * (float(i) / kSamples), centre, axle, R);
        if (d < best_d) best_d = d, best = i;
    }
    float lo = float(best > 0 ? best - 1 : 0) / kSamples;
    float hi = float(best < kSamples ? best + 1 : kSamples) / kSamples;
    const float g = 0.6180340f;
    for (int it = 0; it < 14; ++it) {
        float t1 = hi - (hi - lo) * g, t2 = lo + (hi - lo) * g;
        if (circle_distance(a + e * t1, centre, axle, R) <= circle_distance(a + e * t2, centre, axle, R))
            hi = t2;
        else
            lo = t1;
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
