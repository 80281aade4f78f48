/*
 * Plugs the tick's ground hooks into the simulation and implements them. Each touching wheel's
 * contact point, speed and carried load becomes a rut record, and the frame's position drives the
 * dig. Roost is thrown per roost kind of the tile under each wheel. emit_bike_roost takes each
 * wheel's contact from the step just taken, or, when contacts are not fresh, from a sweep of the
 * terrain cells under the wheel for the deepest torus penetration. All random draws come from the
 * deformation state's own roost generator.
 */
#include "sim/terrain_effects.h"

#include <algorithm>
#include <cmath>

#include "sim/contact_geometry.h"

namespace {

// A NaN or infinite component makes a vector unusable here, so callers throw nothing or report no
// contact.
bool finite_vec(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// v turned about the unit axis by angle a (right-handed).
Vec3 rotate_about(Vec3 v, Vec3 axis, float a) {
    float c = std::cos(a), s = std::sin(a);
    // Rotation of v about a unit axis by angle a. Example: v (0,1,0), axis (1,0,0), a = pi/2 gives
    // c 0 and s 1, so v becomes (0,0,1).
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

Vec3 random_spread(std::mt19937& rng, float amount) {
    // Three draws in fixed x, y, z order, each centred by subtracting 0.5 and then scaled by
    // amount.
    float x = roost_random01(rng) - 0.5f;
    float y = roost_random01(rng) - 0.5f;
    float z = roost_random01(rng) - 0.5f;
    return Vec3{x, y, z} * amount;
}

float ramp(float v, float from, float to) {
    // An empty or reversed range, or a NaN bound, becomes a step at `to`. Otherwise the result is
    // linear and clamped: from 4, to 16, v 10 gives 0.5.
    if (!(to > from)) return v >= to ? 1.0f : 0.0f;
    return std::clamp((v - from) / (to - from), 0.0f, 1.0f);
}

// Dirt off a spinning or sliding tyre: each particle leaves a point of the
// tyre turned from the contact the way the wheel turns, with that point's
// velocity, spread over the tick.
int throw_dirt(DeformState& d, dBodyID wheel, Vec3 point, float cone, const RoostKind& k, int count) {
    Vec3 slip = body_point_velocity(wheel, point);
    // The negated >= also rejects a NaN slip speed.
    if (!finite_vec(slip) || !(length(slip) >= k.slip_threshold)) return 0;
    Vec3 body_v = body_velocity(wheel), spin = body_angular_velocity(wheel);
    float angle = kStraightRoostCone;
    if (dot(slip, body_v) < 0) {
        // Spinning against the way it goes: the faster it spins, the
        // narrower the fan.
        float w = length(spin);
        // The ramp works on squared spin. With slow 10, fast 20 and spin 15, w² is 225 on the
        // range 100..400, so e is about 0.42.
        float e = ramp(w * w, k.slow_speed * k.slow_speed, k.fast_speed * k.fast_speed);
        // The fan is never wider than the wheel's cap: pi/8 for the front.
        angle = std::min(k.slow_angle + e * (k.fast_angle - k.slow_angle), cone);
    }
    if (!std::isfinite(angle)) return 0;
    Vec3 centre = body_position(wheel);
    Vec3 axle = body_vector_to_world(wheel, {1, 0, 0});
    // The sign of the spin along the axle decides which way the throw points are turned from the
    // contact.
    float turn = dot(spin, axle) >= 0 ? 1.0f : -1.0f;
    Vec3 arm = point - centre;
    int thrown = 0;
    for (int j = 0; j < count; ++j) {
        float a = roost_random01(d.roost_random) * angle * turn;
        Vec3 p = centre + rotate_about(arm, axle, a);
        Vec3 v = body_point_velocity(wheel, p);
        // Particle j starts j/count of a tick along its own velocity. With count 4 the offsets are
        // 0, 1/4, 1/2 and 3/4 of kDeformTick.
        p += v * (kDeformTick * float(j) / float(count));
        // The spread is added before vscale, so vscale scales the spread too.
        v += random_spread(d.roost_random, k.randomize);
        v = v * k.vscale;
        thrown += spawn_particle(d, p, v, k) ? 1 : 0;
    }
    return thrown;
}

// Water thrown in two sheets to either side of the way the wheel moves over
// the ground, the particles taking the sides in turn.
int throw_splash(DeformState& d, dBodyID wheel, Vec3 point, Vec3 n, const RoostKind& k, int count) {
    Vec3 v = body_velocity(wheel);
    // The part of the wheel's velocity along the normal is removed, leaving motion over the
    // ground. n is taken as unit.
    Vec3 t = v - n * dot(v, n);
    float s = length(t);
    // Standing still (a replayed rider can be exactly at rest) there is no
    // sideways direction to throw the water in.
    if (!std::isfinite(s) || !(s > kMinSplashSpeed)) return 0;
    // side lies across both the ground normal and the direction of travel.
    Vec3 side = cross(n, t * (1.0f / s));
    // n ± side has length √2, so each direction's speed is the ground speed s, pitched 45° up from
    // the ground to either side.
    const Vec3 dirs[2] = {(n + side) * (s * 0.70710678f), (n - side) * (s * 0.70710678f)};
    // The parity advances on every call, so the sheet that gets the first particle alternates and
    // odd counts even out over calls.
    uint32_t first = d.splash_parity++ & 1u;
    int thrown = 0;
    for (int j = 0; j < count; ++j) {
        Vec3 dir = dirs[(first + uint32_t(j)) & 1u];
        Vec3 p = point + dir * (kDeformTick * float(j) / float(count));
        Vec3 vel = dir + random_spread(d.roost_random, k.randomize);
        vel = vel * (roost_random01(d.roost_random) * k.vscale);
        thrown += spawn_particle(d, p, vel, k) ? 1 : 0;
    }
    return thrown;
}

}  // namespace

// Only a pointer to deform is kept. The hooks reach the state through sim.deform.
void install_terrain_effects(SimState& sim, DeformState& deform) {
    sim.deform = &deform;
    sim.hooks.dig_ruts = record_and_dig_ruts;
    sim.hooks.emit_roost = emit_bike_roost;
    sim.hooks.move_particles = move_roost_particles;
}

int record_bike_ruts(DeformState& d, int slot, const BikeState& bike) {
    int stored = 0;
    for (const WheelContact& w : bike.wheel) {
        if (!w.touching() || !w.body) continue;
        float speed = length(body_velocity(w.body));
        // The load passed is the x and z components of the contact joint's force on its first
        // body.
        stored += record_rut(d, slot, w.point.x, w.point.z, speed, float(w.feedback.f1[0]),
                             float(w.feedback.f1[2]))
                      ? 1
                      : 0;
    }
    return stored;
}

void record_and_dig_ruts(SimState& sim, int slot) {
    // With no deformation state, or an erosion rate that is not positive (or is NaN), there is
    // neither a record nor a dig.
    if (!sim.deform || !(sim.erosion_rate > 0)) return;
    const BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!bike || !bike->body[kFrameBody]) return;
    record_bike_ruts(*sim.deform, slot, *bike);
    Vec3 frame = body_position(bike->body[kFrameBody]);
    dig_ruts(*sim.deform, slot, frame.x, frame.z, sim.erosion_rate);
}

bool find_wheel_contact(const Terrain& t, const WheelContact& wheel, Vec3& point, Vec3& normal) {
    if (!wheel.body || t.heights.empty()) return false;
    Vec3 c = body_position(wheel.body);
    Vec3 axle = body_vector_to_world(wheel.body, {1, 0, 0});
    float reach = wheel.ring_radius + wheel.tube_radius;
    // If the lowest reach of the wheel is above the terrain's highest point, the wheel cannot
    // touch.
    if (!finite_vec(c) || !(reach > 0) || c.y - reach > t.highest) return false;
    float inv = 1.0f / t.spacing;
    // Cell range covering the wheel's footprint. With spacing 2, c.x 10 and reach 1.5, c0 is
    // floor(4.25) = 4 and c1 is ceil(5.75) = 6, giving cells 4 and 5.
    int c0 = int(std::floor((c.x - reach) * inv)), c1 = int(std::ceil((c.x + reach) * inv));
    int r0 = int(std::floor((c.z - reach) * inv)), r1 = int(std::ceil((c.z + reach) * inv));
    // At least one and at most 64 cells per axis.
    c1 = std::min(std::max(c1, c0 + 1), c0 + 64);
    r1 = std::min(std::max(r1, r0 + 1), r0 + 64);
    Penetration best;
    best.depth = 0;
    Vec3 tri[2][3];
    for (int r = r0; r < r1; ++r)
        for (int col = c0; col < c1; ++col) {
            terrain_cell_triangles(t, col, r, tri);
            for (auto& one : tri) {
                Penetration p = penetrate_torus_triangle(one, c, axle, wheel.ring_radius, wheel.tube_radius);
                // Only a deeper penetration replaces the best one, so on a tie the first triangle
                // found stays.
                if (p.depth > best.depth) best = p;
            }
        }
    if (!(best.depth > 0)) return false;
    point = best.point;
    normal = normalize(best.normal);
    // The normal is flipped to point up.
    if (normal.y < 0) normal = -normal;
    return true;
}

int emit_wheel_roost(DeformState& d, const Terrain& t, dBodyID wheel, Vec3 point, Vec3 normal,
                     float cone, int budget) {
    if (!wheel || !finite_vec(point) || !finite_vec(normal)) return 0;
    const TileType& tile = terrain_tile_type_at(t, point.x, point.z);
    int thrown = 0;
    for (const RoostKind& k : tile.roost) {
        // kRoostOff ends the tile's list, and any kinds after it are ignored.
        if (k.kind == kRoostOff) break;
        int count = roost_count(k, budget, d.roost_random);
        if (count <= 0) continue;
        if (k.kind == kRoostDirt)
            thrown += throw_dirt(d, wheel, point, cone, k, count);
        else if (k.kind == kRoostSplash)
            thrown += throw_splash(d, wheel, point, normal, k, count);
    }
    return thrown;
}

void emit_bike_roost(SimState& sim, int slot, bool contacts_fresh) {
    DeformState* d = sim.deform;
    const BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!d || !d->particles || !sim.terrain || !bike) return;
    int budget = roost_budget(d->roost_frequency, d->roost_random);
    if (budget == 0) return;
    for (int w = 0; w < 2; ++w) {
        const WheelContact& wheel = bike->wheel[w];
        Vec3 point = wheel.point, normal = wheel.normal;
        if (contacts_fresh) {
            if (!wheel.touching()) continue;
        } else if (!find_wheel_contact(*sim.terrain, wheel, point, normal)) {
            continue;
        }
        emit_wheel_roost(*d, *sim.terrain, wheel.body, point, normal,
                         w == 0 ? kFrontRoostCone : kRearRoostCone, budget);
    }
}

void move_roost_particles(SimState& sim) {
    if (sim.deform) move_particles(*sim.deform);
}
