#include "sim/contact.h"

#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kPartsWithShapes[] = {kFrameBody, kForkUpperBody, kForkLowerBody, kSwingarmBody, kRiderBody};

// Visits the two triangles of every cell under the square [x0, x1] x [z0, z1].
template <class F>
void for_cells_under(const Terrain& t, float x0, float x1, float z0, float z1, F&& visit) {
    // A body thrown into the void (or a number gone bad) touches nothing.
    const float kFar = 1e7f;
    if (!(x0 > -kFar && x1 < kFar && z0 > -kFar && z1 < kFar)) return;
    float inv = 1.0f / t.spacing;
    int c0 = int(std::floor(x0 * inv)), c1 = int(std::ceil(x1 * inv));
    int r0 = int(std::floor(z0 * inv)), r1 = int(std::ceil(z1 * inv));
    if (c1 <= c0) c1 = c0 + 1;
    if (r1 <= r0) r1 = r0 + 1;
    // No wheel or part covers more than this many cells a side.
    const int kMaxCells = 64;
    c1 = std::min(c1, c0 + kMaxCells);
    r1 = std::min(r1, r0 + kMaxCells);
    Vec3 tri[2][3];
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            terrain_cell_triangles(t, c, r, tri);
            visit(tri[0]);
            visit(tri[1]);
        }
}

// std::max and std::min of three, picking as the list forms do (the first
// of equals), without walking a list: the tyre test takes dozens a wheel.
inline float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }
inline float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }

Vec3 rotate_to_world(const dReal* R, const dReal* p, Vec3 v) {
    return {float(R[0] * v.x + R[1] * v.y + R[2] * v.z + p[0]), float(R[4] * v.x + R[5] * v.y + R[6] * v.z + p[1]),
            float(R[8] * v.x + R[9] * v.y + R[10] * v.z + p[2])};
}

}  // namespace

dJointID add_contact(PhysicsWorld& pw, dBodyID a, dBodyID b, Vec3 point, Vec3 normal, float depth,
                     const ContactSurface& s, dJointFeedback* feedback) {
    dContact ct;
    std::memset(&ct, 0, sizeof ct);
    ct.surface.mode = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;
    ct.surface.mu = s.mu;
    ct.surface.soft_erp = soft_erp(s.k, s.c);
    ct.surface.soft_cfm = soft_cfm(s.k, s.c);
    if (s.friction_dir) {
        ct.surface.mode |= dContactFDir1;
        ct.fdir1[0] = s.friction_dir->x;
        ct.fdir1[1] = s.friction_dir->y;
        ct.fdir1[2] = s.friction_dir->z;
    }
    dJointID j = attach_tick_contact(pw, ct, a, b, point, normal, depth);
    if (feedback) dJointSetFeedback(j, feedback);
    return j;
}

void tyre_stiffness(float depth, float tube_radius, double& k, double& c) {
    float q = std::min(depth / tube_radius, 1.0f);
    float m = q * q * q;
    k = 24000.0 * m + 1000.0;
    c = 2300.0 * m + 200.0;
}

float wheel_grip_factor(const BikeState& bike) {
    if (!(bike.tuning.arcade & 1)) return 1;
    return 1 - 0.375f * clampf(4 * std::fabs(lean_angle(bike)) / 3.14159265f, 0, 1);
}

namespace {

// The cells under a square, as for_cells_under visits them: columns c0..c1-1,
// rows r0..r1-1. False when the square is not a place on any ground.
bool cells_under(const Terrain& t, float x0, float x1, float z0, float z1, int& c0, int& c1, int& r0, int& r1) {
    const float kFar = 1e7f;
    if (!(x0 > -kFar && x1 < kFar && z0 > -kFar && z1 < kFar)) return false;
    float inv = 1.0f / t.spacing;
    c0 = int(std::floor(x0 * inv)), c1 = int(std::ceil(x1 * inv));
    r0 = int(std::floor(z0 * inv)), r1 = int(std::ceil(z1 * inv));
    if (c1 <= c0) c1 = c0 + 1;
    if (r1 <= r0) r1 = r0 + 1;
    const int kMaxCells = 64;
    c1 = std::min(c1, c0 + kMaxCells);
    r1 = std::min(r1, r0 + kMaxCells);
    return true;
}

// The plain tyre test: every triangle under the wheel in turn.
Penetration torus_terrain_each_triangle(const Terrain& t, Vec3 c, Vec3 axle, float R, float r) {
    float reach = R + r;
    Penetration best;
    best.depth = 0;
    for_cells_under(t, c.x - reach, c.x + reach, c.z - reach, c.z + reach, [&](const Vec3* tri) {
        float maxy = max3(tri[0].y, tri[1].y, tri[2].y);
        if (maxy < c.y - reach) return;
        Penetration p = penetrate_torus_triangle(tri, c, axle, R, r);
        if (p.depth > best.depth) best = p;
    });
    return best;
}

// Room on the stack left unset until written: the tyre test runs for every
// wheel every tick, and clearing kilobytes it mostly never reads would cost
// more than the test.
template <class T, int N>
struct Scratch {
    union {
        T items[N];
    };
    Scratch() {}
    T& operator[](int i) { return items[i]; }
};

// Wheels on grounds with cells this small or smaller take the plain test.
constexpr int kMaxWheelCells = 6;

// One contact the plain test would weigh: a triangle's face, or one of its
// edges (three slots a triangle, in the plain test's order).
struct TyreCandidate {
    int slot;
    float depth;
    Vec3 point, normal;
};

struct EdgeToSearch {
    int slot;        // triangle * 3 + edge
    int a, b;        // corner numbers, in the triangle's own order
    float ceiling;   // no search of this edge can find it deeper
    Vec3 normal;     // the triangle's, for a circle that touches the edge
};

// A lower bound on the distance from segment a-b (in the plane of `face`) to
// the tyre's core circle: off to the side of the wheel's plane, outside its
// sphere, or beyond where the circle has risen away from the plane.
float edge_distance_floor(Vec3 a, Vec3 b, Vec3 c, Vec3 axle, float R, const TorusFace& face, float near_distance) {
    float lb = near_distance - R;
    float sa = dot(a - c, axle), sb = dot(b - c, axle);
    if ((sa > 0) == (sb > 0)) lb = std::max(lb, std::min(std::fabs(sa), std::fabs(sb)));
    if (face.has_plane && face.height > 0) {
        // How far the edge lies from the lowest point's foot, in the plane.
        Vec3 e = b - a;
        float ee = dot(e, e);
        float s = ee > 0 ? std::clamp(dot(face.foot - a, e) / ee, 0.0f, 1.0f) : 0.0f;
        float across = length(face.foot - (a + e * s));
        // A circle point a chord w from the lowest one is at least
        // tilt w^2 / 2R higher and no more than w nearer the edge.
        float k = face.tilt / (2 * R);
        float h = face.height;
        float plane_lb = h;
        if (across > h) {
            float w = 2 * (across - h) / (1 + std::sqrt(1 + 4 * k * (across - h)));
            w = std::min(w, 2 * R);
            plane_lb = std::max(h, across - w);
        }
        // The height and the distance across the plane are at right angles:
        // the squared distance is at least (h + k w^2)^2 + (across - w)^2,
        // so at least h^2 + 2hk w^2 + (across - w)^2, least at
        // w = across / (1 + 2hk). An edge passing right by the foot then
        // still lies measurably farther than h, where the bound above only
        // says h; trimmed by a few float steps for its own rounding.
        float hk2 = 2 * h * k;
        float sq = h * h + across * across * (hk2 / (1 + hk2));
        plane_lb = std::max(plane_lb, std::sqrt(sq) * (1 - 4e-7f));
        lb = std::max(lb, plane_lb);
    }
    return lb;
}

}  // namespace

// The same contact as the plain test (the first deepest of every triangle's
// face or edges), found with less work: the corners are read once, every
// face is tried first (cheap, and on smooth ground one of them is the
// contact), and the edge searches run only where an edge could still beat
// the deepest contact found, an edge two triangles share searched once.
Penetration penetrate_torus_terrain(const Terrain& t, Vec3 c, Vec3 axle, float R, float r) {
    float reach = R + r;
    Penetration best;
    best.depth = 0;
    if (c.y - reach > t.highest) return best;
    int c0, c1, r0, r1;
    if (!cells_under(t, c.x - reach, c.x + reach, c.z - reach, c.z + reach, c0, c1, r0, r1)) return best;
    int nc = c1 - c0, nr = r1 - r0;
    if (nc > kMaxWheelCells || nr > kMaxWheelCells) return torus_terrain_each_triangle(t, c, axle, R, r);

    constexpr int kSide = kMaxWheelCells + 1;
    Scratch<Vec3, kSide * kSide> corner;
    Scratch<float, kSide * kSide> side;  // how far each corner lies off the wheel's plane
    // Inside the map the samples are read straight from their rows (at its
    // edge terrain_sample clamps them).
    bool inside = c0 >= 0 && r0 >= 0 && c0 + nc < t.samples && r0 + nr < t.samples;
    for (int j = 0; j <= nr; ++j) {
        const float* row = inside ? &t.heights[size_t(r0 + j) * size_t(t.samples) + size_t(c0)] : nullptr;
        float z = float(r0 + j) * t.spacing;
        for (int i = 0; i <= nc; ++i) {
            Vec3 k = {float(c0 + i) * t.spacing, row ? row[i] : terrain_sample(t, c0 + i, r0 + j), z};
            corner[j * kSide + i] = k;
            side[j * kSide + i] = dot(k - c, axle);
        }
    }

    constexpr int kMaxTriangles = 2 * kMaxWheelCells * kMaxWheelCells;
    Scratch<TyreCandidate, kMaxTriangles * 3> cand;
    Scratch<EdgeToSearch, kMaxTriangles * 3> edges;
    int n_edges = 0, n_cand = 0;
    float deepest = 0;  // deepest contact known: nothing shallower can win
    // Rounding in the searches: the ceilings are raised by a few float steps
    // of the coordinates so that a skipped edge could never have won.
    float mag = std::max({std::fabs(c.x), std::fabs(c.y), std::fabs(c.z)}) + reach;
    float slack = mag * 2e-6f + 1e-6f;

    // Faces first: triangles whose face holds the contact, and the others
    // kept for their edges.
    struct Pending {
        int triangle;
        int corners[3];
        TorusFace face;
    };
    Scratch<Pending, kMaxTriangles> pending;
    int n_pending = 0;
    float far = (reach + slack) * (reach + slack);
    // Triangles left for their face tests, run four at a time: triangles
    // whose face holds the contact, and the others kept for their edges.
    struct Queued {
        int triangle;
        int corners[3];
    };
    Queued queue[4];
    Vec3 queued_tri[4][3];
    int n_queued = 0;
    auto face_tests = [&] {
        TorusFace faces[4];
        for (int i = n_queued; i < 4; ++i)  // lanes to spare repeat the first
            for (int k = 0; k < 3; ++k) queued_tri[i][k] = queued_tri[0][k];
        torus_faces4(queued_tri, c, axle, R, faces);
        for (int i = 0; i < n_queued; ++i) {
            const TorusFace& f = faces[i];
            const Queued& qd = queue[i];
            if (f.has_plane && f.over) {
                cand[n_cand++] = {qd.triangle * 3, r - f.height, f.foot, f.normal};
                deepest = std::max(deepest, r - f.height);
                continue;
            }
            pending[n_pending++] = {qd.triangle, {qd.corners[0], qd.corners[1], qd.corners[2]}, f};
        }
        n_queued = 0;
    };
    // The cell under the circle's lowest point first (as it would be on
    // level ground): on smooth ground its face holds the contact, and that
    // contact's depth rules out most other cells before their face tests.
    Vec3 down = Vec3{0, -1, 0} - axle * -axle.y;
    float down_len = length(down);
    int home_col = -1, home_row = -1;
    if (down_len > 1e-3f) {
        Vec3 low = c + down * (R / down_len);
        home_col = int(std::floor(low.x / t.spacing)) - c0;
        home_row = int(std::floor(low.z / t.spacing)) - r0;
        if (home_col < 0 || home_col >= nc || home_row < 0 || home_row >= nr) home_col = home_row = -1;
    }
    int order[kMaxWheelCells * kMaxWheelCells][2];
    int n_order = 0;
    if (home_col >= 0) order[n_order][0] = home_row, order[n_order++][1] = home_col;
    for (int row = 0; row < nr; ++row)
        for (int col = 0; col < nc; ++col)
            if (row != home_row || col != home_col) order[n_order][0] = row, order[n_order++][1] = col;
    const float below = c.y - reach, high = R + slack, band = r + slack;
    for (int o = 0; o < n_order; ++o) {
        int row = order[o][0], col = order[o][1];
        // The cell's triangles as terrain_cell_triangles gives them.
        bool rising = terrain_cell_diagonal_rising(c0 + col, r0 + row);
        int p = rising ? col + 1 : col, q = rising ? col : col + 1;
        int k0 = row * kSide, k1 = (row + 1) * kSide;
        const int cells[2][3] = {{k0 + p, k0 + q, k1 + p}, {k1 + q, k1 + p, k0 + q}};
        // How far the cell lies from the centre across the ground.
        float gx = max3(corner[k0 + col].x - c.x, c.x - corner[k0 + col + 1].x, 0.0f);
        float gz = max3(corner[k0 + col].z - c.z, c.z - corner[k1 + col].z, 0.0f);
        float across = gx * gx + gz * gz;
        for (int k = 0; k < 2; ++k) {
            const int* cc = cells[k];
            const Vec3 &t0 = corner[cc[0]], &t1 = corner[cc[1]], &t2 = corner[cc[2]];
            float maxy = max3(t0.y, t1.y, t2.y);
            if (maxy < below) continue;  // wholly below the tyre
            float miny = min3(t0.y, t1.y, t2.y);
            float rise = max3(c.y - maxy, miny - c.y, 0.0f);
            float reach_sq = across + rise * rise;
            // Nothing of the tyre reaches beyond R + r from its centre: a
            // triangle farther than R + r - d holds no edge contact as deep
            // as d, nor a face contact while the circle stands higher than
            // the triangle by more than R (the circle's lowest point is
            // then above the triangle's plane wherever the face holds it;
            // only a circle sunk through a plane is measured to the plane
            // and can be deeper). Twice the slack: the bound and the depth
            // are both rounded.
            if (deepest > 0 && c.y - maxy > high) {
                float most = reach + 2 * slack - deepest;
                if (most <= 0 || reach_sq > most * most) continue;
            }
            // A triangle under a circle standing wholly above its plane is
            // touched by neither its face nor its edges when it lies
            // farther from the centre than the tyre reaches (the circle's
            // lowest point would lie within r of it, so within reach of
            // the centre), or wholly beyond the tube radius to one side of
            // the wheel's plane (no part of the tyre lies farther off it).
            // On smooth ground this leaves the few triangles right under
            // the wheel of the dozens under its square. Only a face the
            // whole circle stands above is skipped: under a face the depth
            // is measured to the face's plane, and a circle sunk through a
            // steep one is deep behind it wherever the triangle lies.
            float s0 = side[cc[0]], s1 = side[cc[1]], s2 = side[cc[2]];
            if (reach_sq > far || (s0 > band && s1 > band && s2 > band) ||
                (s0 < -band && s1 < -band && s2 < -band)) {
                Vec3 up = cross(t1 - t0, t2 - t0);
                if (up.y < 0) up = up * -1.0f;
                float above = dot(c - t0, up);
                if (above > 0 && above * above > high * high * dot(up, up)) continue;
            }
            Queued& qd = queue[n_queued];
            qd.triangle = 2 * (row * nc + col) + k;  // in the plain test's order
            qd.corners[0] = cc[0], qd.corners[1] = cc[1], qd.corners[2] = cc[2];
            queued_tri[n_queued][0] = t0, queued_tri[n_queued][1] = t1, queued_tri[n_queued][2] = t2;
            if (++n_queued == 4) face_tests();
        }
        if (o == 0 && home_col >= 0 && n_queued > 0) face_tests();
    }
    if (n_queued > 0) face_tests();
    // Then the edges that could still beat the deepest face.
    for (int i = 0; i < n_pending; ++i) {
        const Pending& pt = pending[i];
        // The whole triangle at once: every edge lies at least as far from
        // the foot as the triangle does, so no edge's bound below is lower
        // than this one (the same bound, by the plane, as for one edge).
        const TorusFace& f = pt.face;
        if (deepest > 0 && f.has_plane && f.height > 0 && f.beyond_sq > 0) {
            float h = f.height, hk2 = 2 * h * (f.tilt / (2 * R));
            float lb = std::sqrt(h * h + f.beyond_sq * (hk2 / (1 + hk2))) * (1 - 4e-7f);
            if (r - lb + slack < deepest) continue;
        }
        for (int e = 0; e < 3; ++e) {
            int ka = pt.corners[e], kb = pt.corners[(e + 1) % 3];
            Vec3 a = corner[ka], b = corner[kb];
            // Nearest point of the edge to the centre, as the search has it.
            Vec3 ab = b - a;
            float ee = dot(ab, ab);
            float s = ee > 0 ? std::clamp(dot(c - a, ab) / ee, 0.0f, 1.0f) : 0.0f;
            Vec3 near = a + ab * s - c;
            float nn = dot(near, near);
            if (nn > reach * reach) continue;  // out of reach: never touches
            // Nothing of the tyre reaches beyond R + r from its centre: on
            // smooth ground this alone rules out every edge away from the
            // contact.
            float sphere_ceiling = reach + slack - deepest;
            if (deepest > 0 && (sphere_ceiling <= 0 || nn > sphere_ceiling * sphere_ceiling)) continue;
            float ceiling = r - edge_distance_floor(a, b, c, axle, R, pt.face, std::sqrt(nn)) + slack;
            if (!(ceiling > 0) || ceiling < deepest) continue;
            edges[n_edges++] = {pt.triangle * 3 + e, ka, kb, ceiling, pt.face.normal};
        }
    }

    // Most promising edges first, so the deepest contact rises early.
    std::sort(edges.items, edges.items + n_edges,
              [](const EdgeToSearch& x, const EdgeToSearch& y) { return x.ceiling > y.ceiling; });
    // An edge two triangles share (running the same way) is searched once.
    constexpr int kRemembered = 16;
    struct Searched {
        int a, b;
        TorusEdge e;
    };
    Scratch<Searched, kRemembered> searched;
    int n_searched = 0;
    for (int i = 0; i < n_edges; ++i) {
        const EdgeToSearch& es = edges[i];
        if (!(es.ceiling > 0) || es.ceiling < deepest) break;  // sorted: none after can win either
        TorusEdge fresh;
        const TorusEdge* found = nullptr;
        for (int k = 0; k < n_searched; ++k)
            if (searched[k].a == es.a && searched[k].b == es.b) found = &searched[k].e;
        if (!found) {
            fresh = torus_edge(corner[es.a], corner[es.b], c, axle, R, r);
            found = &fresh;
            if (n_searched < kRemembered) searched[n_searched++] = {es.a, es.b, fresh};
        }
        if (!found->within) continue;
        float depth = r - found->distance;
        Vec3 normal = found->distance > 1e-6f ? found->offset * (1.0f / found->distance) : es.normal;
        cand[n_cand++] = {es.slot, depth, found->point, normal};
        deepest = std::max(deepest, depth);
    }

    // The first deepest in the plain test's order.
    int first = -1;
    for (int i = 0; i < n_cand; ++i) {
        const TyreCandidate& k = cand[i];
        if (!(k.depth > best.depth) && !(k.depth == best.depth && first >= 0 && k.slot < first)) continue;
        best.depth = k.depth;
        best.point = k.point;
        best.normal = k.normal;
        first = k.slot;
    }
    return best;
}

namespace {

// The wheel against the height field: its contact state, and when touching
// the contact to make and the rolling resistance to apply.
bool find_wheel_contact(const Terrain& t, WheelContact& w, float grip, GroundContacts& out, Vec3& rolling_force) {
    rolling_force = {0, 0, 0};
    Vec3 c = body_position(w.body);
    Vec3 axle = body_vector_to_world(w.body, {1, 0, 0});
    float r = w.tube_radius;
    Penetration best = penetrate_torus_terrain(t, c, axle, w.ring_radius, r);
    if (!(best.depth > 0)) {
        w.depth = 0;
        return false;
    }
    Vec3 n = best.normal;
    if (n.y < 0) {
        if (n.x * n.x + n.z * n.z >= 1.0f / 1024.0f)
            n.y = 0;
        else
            n = {0, 1, 0};
    }
    n = normalize(n);
    w.slip_velocity = body_point_velocity(w.body, best.point);
    w.point = best.point;
    w.normal = n;
    w.depth = best.depth;

    const TileType& tile = terrain_tile_type_at(t, best.point.x, best.point.z);
    PendingContact pc{w.body, best.point, n, best.depth, {}, {0, 0, 0}, &w.feedback};
    pc.surface.mu = tile_friction(tile, length(w.slip_velocity)) * grip;
    tyre_stiffness(best.depth, r, pc.surface.k, pc.surface.c);
    Vec3 f = cross(n, w.slip_velocity);
    if (dot(f, f) < 1.0f / 1024.0f) f = cross(n, axle);
    if (dot(f, f) > 0) {
        pc.friction_dir = normalize(f);
        pc.surface.friction_dir = &pc.friction_dir;  // marks it set; attach points it at its copy
    }
    out.contacts.push_back(pc);

    // Rolling resistance against the sliding velocity along the ground.
    Vec3 v = body_velocity(w.body);
    Vec3 vt = v - n * dot(n, v);
    float speed = length(vt);
    float q = std::min(best.depth / r, 1.0f);
    float rho = tile_roll_resist(tile, speed, q);
    rolling_force = speed > 1 ? vt * (-rho / speed) : vt * -rho;
    return true;
}

void attach_pending(PhysicsWorld& pw, PendingContact& pc) {
    if (pc.surface.friction_dir) pc.surface.friction_dir = &pc.friction_dir;
    add_contact(pw, pc.body, nullptr, pc.point, pc.normal, pc.depth, pc.surface, pc.feedback);
}

// Room for one wheel's or one bike's contacts on threads that test them
// outside the tick (tests, tools): kept, so nothing is allocated per call.
GroundContacts& scratch_contacts() {
    static thread_local GroundContacts scratch;
    scratch.contacts.clear();
    return scratch;
}

}  // namespace

bool collide_wheel(PhysicsWorld& pw, const Terrain& t, WheelContact& w, float grip) {
    GroundContacts& found = scratch_contacts();
    Vec3 force;
    if (!find_wheel_contact(t, w, grip, found, force)) return false;
    attach_pending(pw, found.contacts[0]);
    dBodyAddForce(w.body, force.x, force.y, force.z);
    return true;
}

Penetration penetrate_sphere_terrain(const Terrain& t, Vec3 centre, float radius) {
    Penetration best;
    best.depth = 0;
    bool found = false;
    if (centre.y - radius > t.highest) {
        best.depth = t.highest - (centre.y - radius);
        return best;
    }
    // A sphere above every corner under it is above every triangle there.
    int c0, c1, r0, r1;
    if (!cells_under(t, centre.x - radius, centre.x + radius, centre.z - radius, centre.z + radius, c0, c1, r0, r1))
        return best;
    float top = -1e30f;
    for (int j = r0; j <= r1; ++j)
        for (int i = c0; i <= c1; ++i) top = std::max(top, terrain_sample(t, i, j));
    if (centre.y - radius > top) {
        best.depth = top - (centre.y - radius);
        return best;
    }
    for_cells_under(t, centre.x - radius, centre.x + radius, centre.z - radius, centre.z + radius,
                    [&](const Vec3* tri) {
                        Penetration p = penetrate_sphere_triangle(tri, centre, radius);
                        if (!found || p.depth > best.depth) best = p, found = true;
                    });
    return best;
}

namespace {

// `above`: a height no ground under any of these spheres rises to (spheres
// wholly above it touch nothing and are not tested).
bool find_shape_contacts(const Terrain& t, const Shape& shape, dBodyID body, GroundContacts& out,
                         float above = 1e30f) {
    const dReal* R = dBodyGetRotation(body);
    const dReal* P = dBodyGetPosition(body);
    bool touched = false;
    for (const ShapeSphere& s : shape.spheres) {
        Vec3 centre = rotate_to_world(R, P, s.centre);
        if (centre.y - s.radius > above) continue;
        Penetration p = penetrate_sphere_terrain(t, centre, s.radius);
        if (!(p.depth > 0)) continue;
        PendingContact pc{body, p.point, p.normal, p.depth, {}, {0, 0, 0}, nullptr};
        pc.surface.mu = s.friction;
        pc.surface.k = 2500;
        pc.surface.c = 250;
        out.contacts.push_back(pc);
        touched = true;
    }
    return touched;
}

}  // namespace

bool collide_shape_terrain(PhysicsWorld& pw, const Terrain& t, const Shape& shape, dBodyID body) {
    GroundContacts& found = scratch_contacts();
    bool touched = find_shape_contacts(t, shape, body, found);
    for (PendingContact& pc : found.contacts) attach_pending(pw, pc);
    return touched;
}

namespace {

// The crash test of the rider's shape: upside down, moving, not crashed, not
// in grace.
bool rider_hit_starts_crash(const BikeState& bike) {
    if (bike.crashed() || bike.grace < 0) return false;
    dBodyID rider = bike.body[kRiderBody];
    const dReal* R = dBodyGetRotation(rider);
    bool upside_down = R[5] < 0;  // the y component of the rider's own y axis
    return upside_down && length(body_velocity(rider)) > 5;
}

}  // namespace

void rider_world_spheres(const BikeState& b, std::vector<WorldSphere>& out) {
    out.clear();
    for (int part : kPartsWithShapes) {
        const Shape* shape = b.shape[part];
        if (!shape || !b.body[part]) continue;
        const dReal* R = dBodyGetRotation(b.body[part]);
        const dReal* P = dBodyGetPosition(b.body[part]);
        for (const ShapeSphere& s : shape->spheres) out.push_back({rotate_to_world(R, P, s.centre), &s, part});
    }
}

void resolve_track_shapes(TrackShapes& shapes, const Track& track) {
    const std::vector<Statue>& statues = track.scenery.statues;
    const std::vector<StartingGate>& gates = track.timing.gates;
    if (shapes.track == &track && shapes.statues_at == statues.data() && shapes.statue_count == statues.size() &&
        shapes.gate_count == gates.size())
        return;
    shapes.track = &track;
    shapes.statues_at = statues.data();
    shapes.statue_count = statues.size();
    shapes.gate_count = gates.size();
    shapes.statue.assign(statues.size(), nullptr);
    for (size_t i = 0; i < statues.size(); ++i)
        if (!statues[i].shape.empty()) shapes.statue[i] = load_shape(statues[i].shape.c_str());
    shapes.gate.assign(gates.size(), nullptr);
    for (size_t i = 0; i < gates.size(); ++i)
        if (gates[i].has_object && !gates[i].object.shape.empty())
            shapes.gate[i] = load_shape(gates[i].object.shape.c_str());
    shapes.statue_centres.clear();
    shapes.statue_first.assign(statues.size(), 0);
    shapes.statue_reach.assign(statues.size(), 0.0f);
    for (size_t i = 0; i < statues.size(); ++i) {
        shapes.statue_first[i] = int(shapes.statue_centres.size());
        const Shape* shape = shapes.statue[i];
        if (!shape) continue;
        const Statue& st = statues[i];
        // The statue turned by its heading about the world's y axis.
        float ch = std::cos(st.heading), sh = std::sin(st.heading);
        for (const ShapeSphere& y : shape->spheres) {
            Vec3 cy = st.position + Vec3{ch * y.centre.x + sh * y.centre.z, y.centre.y,
                                         -sh * y.centre.x + ch * y.centre.z};
            shapes.statue_centres.push_back(cy);
            shapes.statue_reach[i] = std::max(shapes.statue_reach[i], length(cy - st.position) + y.radius);
        }
    }
    shapes.near.reserve(statues.size());
}

namespace {

// The statue contacts of collide_track_objects, found: touching only `near`
// (room for the statues near the bike) and `out`. Returns whether the
// rider's shape touched one.
bool find_statue_contacts(const Track& track, const TrackShapes& shapes, const BikeState& bike,
                          const std::vector<WorldSphere>& spheres, std::vector<int>& near,
                          std::vector<PendingContact>& out) {
    const std::vector<Statue>& statues = track.scenery.statues;
    Vec3 f = body_position(bike.body[kFrameBody]);
    float extent = track.terrain.extent;
    int c0, c1, r0, r1;
    statue_grid_range(f.x, 6, extent, c0, c1);
    statue_grid_range(f.z, 6, extent, r0, r1);
    near.clear();
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            for (int i : track.statue_grid.cells[size_t(r * kStatueGridCells + c)])
                if (std::find(near.begin(), near.end(), i) == near.end()) near.push_back(i);
    if (near.empty()) return false;
    // How far the bike's spheres reach from its frame: a statue farther than
    // both reaches together touches none of them.
    float bike_reach = 0;
    for (const WorldSphere& ws : spheres) bike_reach = std::max(bike_reach, length(ws.centre - f) + ws.sphere->radius);
    bool rider_hit = false;
    for (int i : near) {
        if (i < 0 || size_t(i) >= statues.size() || size_t(i) >= shapes.statue.size()) continue;
        const Statue& st = statues[size_t(i)];
        const Shape* shape = shapes.statue[size_t(i)];
        if (!shape) continue;
        float apart = bike_reach + shapes.statue_reach[size_t(i)] + 0.01f;
        Vec3 gap = st.position - f;
        if (dot(gap, gap) > apart * apart) continue;
        const Vec3* centres = shapes.statue_centres.data() + shapes.statue_first[size_t(i)];
        for (const WorldSphere& ws : spheres) {
            const ShapeSphere& x = *ws.sphere;
            Vec3 cx = ws.centre;
            for (size_t k = 0; k < shape->spheres.size(); ++k) {
                const ShapeSphere& y = shape->spheres[k];
                Vec3 cy = centres[k];
                Vec3 d = cx - cy;
                float rr = x.radius + y.radius, dd = dot(d, d);
                if (dd >= rr * rr) continue;
                float dist = std::sqrt(dd);
                Vec3 n = dist > 1e-6f ? d * (1.0f / dist) : Vec3{0, 1, 0};
                PendingContact pc{bike.body[ws.part], cy + n * y.radius, n, rr - dist, {}, {0, 0, 0}, nullptr};
                pc.surface.mu = x.friction;
                out.push_back(pc);
                if (ws.part == kRiderBody) rider_hit = true;
            }
        }
    }
    return rider_hit;
}

}  // namespace

bool collide_track_objects(PhysicsWorld& pw, const Track& track, TrackShapes& shapes, BikeState& bike,
                           const std::vector<WorldSphere>& spheres) {
    if (track.scenery.statues.empty()) return false;
    resolve_track_shapes(shapes, track);
    GroundContacts& found = scratch_contacts();
    bool rider_hit = find_statue_contacts(track, shapes, bike, spheres, shapes.near, found.contacts);
    for (PendingContact& pc : found.contacts) attach_pending(pw, pc);
    return rider_hit && rider_hit_starts_crash(bike);
}

namespace {

// Whether any part sphere of the bike overlaps a sphere of `shape` placed at
// `position` and turned by `heading` about the world's y axis.
bool bike_overlaps_shape(const BikeState& bike, const Shape& shape, Vec3 position, float heading) {
    float ch = std::cos(heading), sh = std::sin(heading);
    for (int part : kPartsWithShapes) {
        const Shape* ps = bike.shape[part];
        if (!ps || !bike.body[part]) continue;
        const dReal* R = dBodyGetRotation(bike.body[part]);
        const dReal* P = dBodyGetPosition(bike.body[part]);
        for (const ShapeSphere& x : ps->spheres) {
            Vec3 cx = rotate_to_world(R, P, x.centre);
            for (const ShapeSphere& y : shape.spheres) {
                Vec3 cy = position + Vec3{ch * y.centre.x + sh * y.centre.z, y.centre.y,
                                          -sh * y.centre.x + ch * y.centre.z};
                Vec3 d = cx - cy;
                float rr = x.radius + y.radius;
                if (dot(d, d) < rr * rr) return true;
            }
        }
    }
    return false;
}

}  // namespace

bool bike_overlaps_track_objects(const Track& track, const BikeState& bike) {
    if (!bike.body[kFrameBody]) return false;
    Vec3 f = body_position(bike.body[kFrameBody]);
    int c0, c1, r0, r1;
    statue_grid_range(f.x, 6, track.terrain.extent, c0, c1);
    statue_grid_range(f.z, 6, track.terrain.extent, r0, r1);
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c)
            for (int i : track.statue_grid.cells[size_t(r * kStatueGridCells + c)]) {
                if (i < 0 || size_t(i) >= track.scenery.statues.size()) continue;
                const Statue& st = track.scenery.statues[size_t(i)];
                const Shape* shape = st.shape.empty() ? nullptr : load_shape(st.shape.c_str());
                if (shape && bike_overlaps_shape(bike, *shape, st.position, st.heading)) return true;
            }
    // The gate machines stand on the ground (their height is above it).
    for (const StartingGate& g : track.timing.gates) {
        if (!g.has_object || g.object.shape.empty()) continue;
        Vec3 at = g.object.position;
        Vec3 d = at - f;
        if (d.x * d.x + d.z * d.z > 15.0f * 15.0f) continue;
        const Shape* shape = load_shape(g.object.shape.c_str());
        if (!shape) continue;
        at.y += terrain_height_at(track.terrain, at.x, at.z);
        if (bike_overlaps_shape(bike, *shape, at, g.object.heading)) return true;
    }
    return false;
}

bool bikes_overlap(const BikeState& a, const BikeState& b) {
    if (!a.body[kFrameBody] || !b.body[kFrameBody]) return false;
    Vec3 d = body_position(a.body[kFrameBody]) - body_position(b.body[kFrameBody]);
    if (dot(d, d) > 15.0f * 15.0f) return false;
    std::vector<WorldSphere> sa, sb;
    rider_world_spheres(a, sa);
    rider_world_spheres(b, sb);
    for (const WorldSphere& x : sa)
        for (const WorldSphere& y : sb) {
            Vec3 dv = x.centre - y.centre;
            float rr = x.sphere->radius + y.sphere->radius;
            if (dot(dv, dv) < rr * rr) return true;
        }
    return false;
}

namespace {

// The contacts of collide_starting_gates, found: touching only `out`.
bool find_gate_contacts(const Track& track, const TrackShapes& shapes, const BikeState& bike,
                        const std::vector<WorldSphere>& spheres, std::vector<PendingContact>& out) {
    Vec3 f = body_position(bike.body[kFrameBody]);
    bool touched = false;
    const std::vector<StartingGate>& gates = track.timing.gates;
    for (size_t gi = 0; gi < gates.size(); ++gi) {
        const StartingGate& g = gates[gi];
        if (!(g.tilt > 0) || !g.has_object || g.object.shape.empty()) continue;
        // No part of a bike reaches more than a bike length from its frame.
        Vec3 d = g.object.position - f;
        if (d.x * d.x + d.z * d.z > 10.0f * 10.0f) continue;
        const Shape* shape = gi < shapes.gate.size() && shapes.track == &track ? shapes.gate[gi]
                                                                                : load_shape(g.object.shape.c_str());
        if (!shape) continue;
        float ground = terrain_height_at(track.terrain, g.object.position.x, g.object.position.z);
        for (const ShapeSphere& gs : shape->spheres) {
            Vec3 gc = gate_machine_point(g, ground, gs.centre);
            auto touch = [&](dBodyID body, Vec3 c, float r, float friction) {
                Vec3 dv = c - gc;
                float rr = r + gs.radius, dd = dot(dv, dv);
                if (dd >= rr * rr) return;
                float dist = std::sqrt(dd);
                Vec3 nrm = dist > 1e-6f ? dv * (1.0f / dist) : Vec3{0, 1, 0};
                PendingContact pc{body, gc + nrm * gs.radius, nrm, rr - dist, {}, {0, 0, 0}, nullptr};
                pc.surface.mu = std::min(friction, gs.friction);
                pc.surface.k = gs.spring;
                pc.surface.c = gs.damping;
                out.push_back(pc);
                touched = true;
            };
            // Both wheels whole (a tyre meets the gate face on), then every part shape.
            for (const WheelContact& w : bike.wheel)
                touch(w.body, body_position(w.body), w.ring_radius + w.tube_radius, 1.0f);
            for (const WorldSphere& ws : spheres)
                touch(bike.body[ws.part], ws.centre, ws.sphere->radius, ws.sphere->friction);
        }
    }
    return touched;
}

}  // namespace

bool collide_starting_gates(PhysicsWorld& pw, const Track& track, const TrackShapes& shapes, BikeState& bike,
                            const std::vector<WorldSphere>& spheres) {
    GroundContacts& found = scratch_contacts();
    bool touched = find_gate_contacts(track, shapes, bike, spheres, found.contacts);
    for (PendingContact& pc : found.contacts) attach_pending(pw, pc);
    return touched;
}

void find_track_object_contacts(const Track& track, const TrackShapes& shapes, const BikeState& bike,
                                const std::vector<WorldSphere>& spheres, TrackContacts& out) {
    // Room enough at once for any rider that meets statues or gates later.
    if (out.near.capacity() < track.scenery.statues.size()) out.near.reserve(track.scenery.statues.size());
    if (out.statues.capacity() == 0) out.statues.reserve(64);
    if (out.gates.capacity() == 0) out.gates.reserve(64);
    out.statues.clear();
    out.gates.clear();
    out.rider_hit = !track.scenery.statues.empty() &&
                    find_statue_contacts(track, shapes, bike, spheres, out.near, out.statues);
    find_gate_contacts(track, shapes, bike, spheres, out.gates);
}

bool attach_statue_contacts(PhysicsWorld& pw, BikeState& bike, TrackContacts& found) {
    for (PendingContact& pc : found.statues) attach_pending(pw, pc);
    return found.rider_hit && rider_hit_starts_crash(bike);
}

void attach_gate_contacts(PhysicsWorld& pw, TrackContacts& found) {
    for (PendingContact& pc : found.gates) attach_pending(pw, pc);
}

namespace {

// The highest ground under the square that holds every part sphere of the
// bike: most spheres (the rider, the tank, the frame) ride well above it,
// and one look at the ground under the whole bike spares each of them a
// look at the ground under itself. A sphere's own cells lie within the
// bike's, so a sphere above this is above its own ground too.
float ground_top_under_spheres(const Terrain& t, const std::vector<WorldSphere>& spheres) {
    float x0 = 1e30f, x1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
    for (const WorldSphere& ws : spheres) {
        Vec3 c = ws.centre;
        float radius = ws.sphere->radius;
        x0 = std::min(x0, c.x - radius), x1 = std::max(x1, c.x + radius);
        z0 = std::min(z0, c.z - radius), z1 = std::max(z1, c.z + radius);
    }
    int c0, c1, r0, r1;
    // Nothing to spare (or a bike thrown apart): each sphere looks for itself.
    const int kMostCells = 12;
    if (!(x0 <= x1) || !cells_under(t, x0, x1, z0, z1, c0, c1, r0, r1) || c1 - c0 > kMostCells ||
        r1 - r0 > kMostCells)
        return 1e30f;
    float top = -1e30f;
    for (int j = r0; j <= r1; ++j)
        for (int i = c0; i <= c1; ++i) top = std::max(top, terrain_sample(t, i, j));
    return top;
}

}  // namespace

void find_bike_ground_contacts(const Terrain& t, BikeState& bike, GroundContacts& out,
                               const std::vector<WorldSphere>* spheres) {
    out.contacts.clear();
    float grip = wheel_grip_factor(bike);
    find_wheel_contact(t, bike.wheel[0], grip, out, out.rolling_force[0]);
    find_wheel_contact(t, bike.wheel[1], grip, out, out.rolling_force[1]);
    out.rider_touched = false;
    if (!spheres) {
        static thread_local std::vector<WorldSphere> own;
        rider_world_spheres(bike, own);
        spheres = &own;
    }
    float top = ground_top_under_spheres(t, *spheres);
    for (const WorldSphere& ws : *spheres) {
        const ShapeSphere& s = *ws.sphere;
        if (ws.centre.y - s.radius > top) continue;
        Penetration p = penetrate_sphere_terrain(t, ws.centre, s.radius);
        if (!(p.depth > 0)) continue;
        PendingContact pc{bike.body[ws.part], p.point, p.normal, p.depth, {}, {0, 0, 0}, nullptr};
        pc.surface.mu = s.friction;
        pc.surface.k = 2500;
        pc.surface.c = 250;
        out.contacts.push_back(pc);
        if (ws.part == kRiderBody) out.rider_touched = true;
    }
}

bool attach_bike_ground_contacts(PhysicsWorld& pw, BikeState& bike, GroundContacts& found) {
    for (PendingContact& pc : found.contacts) attach_pending(pw, pc);
    for (int i = 0; i < 2; ++i) {
        const WheelContact& w = bike.wheel[i];
        Vec3 f = found.rolling_force[i];
        if (w.touching()) dBodyAddForce(w.body, f.x, f.y, f.z);
    }
    bike.rider_shape_touched = found.rider_touched;
    return found.rider_touched && rider_hit_starts_crash(bike);
}

bool collide_bike_ground(PhysicsWorld& pw, const Terrain& t, BikeState& bike) {
    GroundContacts& found = scratch_contacts();
    find_bike_ground_contacts(t, bike, found);
    return attach_bike_ground_contacts(pw, bike, found);
}


bool collide_riders(PhysicsWorld& pw, BikeState& a, BikeState& b, bool joints) {
    // Whole riders far apart never touch: skip the sphere pairs.
    Vec3 d = body_position(a.body[kFrameBody]) - body_position(b.body[kFrameBody]);
    if (dot(d, d) > 15.0f * 15.0f) return false;
    static thread_local std::vector<WorldSphere> sa, sb;
    rider_world_spheres(a, sa);
    rider_world_spheres(b, sb);
    return collide_rider_spheres(pw, a, sa, b, sb, joints);
}

bool collide_rider_spheres(PhysicsWorld& pw, BikeState& a, const std::vector<WorldSphere>& sa, BikeState& b,
                           const std::vector<WorldSphere>& sb, bool joints) {
    // Whole riders far apart never touch: skip the sphere pairs.
    Vec3 d = body_position(a.body[kFrameBody]) - body_position(b.body[kFrameBody]);
    if (dot(d, d) > 15.0f * 15.0f) return false;
    bool touched = false;
    for (const WorldSphere& x : sa) {
        dBodyID ba = a.body[x.part];
        for (const WorldSphere& y : sb) {
            Vec3 dv = x.centre - y.centre;
            float rr = x.sphere->radius + y.sphere->radius;
            float dd = dot(dv, dv);
            if (dd >= rr * rr) continue;
            float dist = std::sqrt(dd);
            float depth = rr - dist;
            touched = true;
            dBodyID bb = b.body[y.part];
            Vec3 n = dist > 1e-6f ? dv * (1.0f / dist) : Vec3{0, 1, 0};
            Vec3 point = y.centre + n * y.sphere->radius;
            ContactSurface s;
            s.mu = std::min(x.sphere->friction, y.sphere->friction);
            s.k = std::min(x.sphere->spring, y.sphere->spring);
            s.c = std::min(x.sphere->damping, y.sphere->damping);
            if (joints) {
                add_contact(pw, ba, bb, point, n, depth, s);
            } else {
                Vec3 rel = body_point_velocity(bb, point) - body_point_velocity(ba, point);
                float X = clampf(float(depth * s.k + dot(rel, n) * s.c), -1000, 1000);
                Vec3 F = n * X;
                if (dBodyIsEnabled(ba)) dBodyAddForceAtPos(ba, F.x, F.y, F.z, point.x, point.y, point.z);
                if (dBodyIsEnabled(bb)) dBodyAddForceAtPos(bb, -F.x, -F.y, -F.z, point.x, point.y, point.z);
            }
        }
    }
    return touched;
}
