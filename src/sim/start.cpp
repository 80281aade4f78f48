#include "sim/start.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/contact.h"
#include "sim/shape.h"
#include "track/track.h"

namespace {

constexpr float kSettleStep = 1.0f / 32.0f;  // ft a bike is moved while it is put down
constexpr int kMaxSettleSteps = 3200;        // 100 ft: a bike still in the ground is left there
constexpr float kRaiseStep = 0.25f;          // ft a bike is lifted off something in its way
constexpr int kMaxRaises = 400;              // 100 ft: a bike still blocked is left there

// Y-axis rotation by `heading` as a row-major 3 x 3 (x' = x cos + z sin,
// z' = -x sin + z cos): a bike-local -z forward turns to -(sin, 0, cos).
void heading_matrix(float heading, dReal m[12]) {
    double c = std::cos(heading), s = std::sin(heading);
    const dReal r[12] = {c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0};
    std::memcpy(m, r, sizeof r);
}

// Turns every body of the bike about the vertical through `pivot` and moves
// the pivot to `to`.
void turn_and_move(BikeState& bike, Vec3 pivot, float heading, Vec3 to) {
    dReal h[12];
    heading_matrix(heading, h);
    for (dBodyID b : bike.body) {
        if (!b) continue;
        const dReal* p = dBodyGetPosition(b);
        dReal d[3] = {p[0] - pivot.x, p[1] - pivot.y, p[2] - pivot.z};
        dReal np[3];
        for (int i = 0; i < 3; ++i)
            np[i] = h[i * 4] * d[0] + h[i * 4 + 1] * d[1] + h[i * 4 + 2] * d[2];
        dBodySetPosition(b, np[0] + to.x, np[1] + to.y, np[2] + to.z);
        const dReal* r = dBodyGetRotation(b);
        dMatrix3 nr;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                nr[i * 4 + j] = h[i * 4] * r[j] + h[i * 4 + 1] * r[4 + j] + h[i * 4 + 2] * r[8 + j];
        nr[3] = nr[7] = nr[11] = 0;
        dBodySetRotation(b, nr);
        // Velocities are zero after a reset; turn them anyway for a moving bike.
        const dReal* v = dBodyGetLinearVel(b);
        const dReal* w = dBodyGetAngularVel(b);
        dReal nv[3], nw[3];
        for (int i = 0; i < 3; ++i) {
            nv[i] = h[i * 4] * v[0] + h[i * 4 + 1] * v[1] + h[i * 4 + 2] * v[2];
            nw[i] = h[i * 4] * w[0] + h[i * 4 + 1] * w[1] + h[i * 4 + 2] * w[2];
        }
        dBodySetLinearVel(b, nv[0], nv[1], nv[2]);
        dBodySetAngularVel(b, nw[0], nw[1], nw[2]);
    }
}

}  // namespace

StartPlace start_place(const std::vector<StartingGate>& gates, int p, float terrain_width) {
    StartPlace s;
    if (gates.empty()) {
        s.position = {5.0f * p + terrain_width / 2, 0, terrain_width / 2};
        s.heading = 0;
        return s;
    }
    int n = int(gates.size());
    const StartingGate& g = gates[size_t(p % n)];
    float row = float(p / n);
    s.position = {g.position.x + std::sin(g.heading) * (row + 0.0625f) * 10, 0,
                  g.position.z + std::cos(g.heading) * (row + 0.0625f) * 10};
    s.heading = g.heading;
    return s;
}

namespace {

// Any wheel or part shape of the bike deeper in the ground than `wheel_press`
// allows for each wheel (parts: not at all).
bool bike_deeper_than(const BikeState& bike, const Terrain& terrain, const float wheel_press[2]) {
    // Wheels as spheres of their full radius: on a slope this clears a
    // little more than the tyre needs, which only lifts the bike a hair.
    const BikeWheelModel* wheels[2] = {&bike.model.front, &bike.model.rear};
    const int wheel_body[2] = {kFrontWheelBody, kRearWheelBody};
    for (int w = 0; w < 2; ++w) {
        dBodyID b = bike.body[wheel_body[w]];
        if (!b) continue;
        float r = wheels[w]->ring_radius + wheels[w]->tube_radius;
        if (penetrate_sphere_terrain(terrain, body_position(b), r).depth > wheel_press[w])
            return true;
    }
    for (int i = 0; i < kBikeBodyCount; ++i) {
        if (!bike.body[i] || !bike.shape[i]) continue;
        for (const ShapeSphere& s : bike.shape[i]->spheres)
            if (penetrate_sphere_terrain(terrain, body_point_to_world(bike.body[i], s.centre),
                                         s.radius)
                    .depth > 0)
                return true;
    }
    return false;
}

// How far each tyre presses into level ground in the record pose (its share
// of the load): the depth at which the bike rests.
void rest_press(const BikeState& bike, float press[2]) {
    const BikeWheelModel* wheels[2] = {&bike.model.front, &bike.model.rear};
    for (int w = 0; w < 2; ++w)
        press[w] =
            std::max(0.0f, wheels[w]->ring_radius + wheels[w]->tube_radius - wheels[w]->axle.y);
}

// Deeper in the ground than at rest: a tyre pressed further than its load
// presses it, or any other part in the ground at all.
bool bike_below_rest(const BikeState& bike, const Terrain& terrain) {
    float press[2];
    rest_press(bike, press);
    // A hair of slack: the rest found by halving steps lies within 1/2048 ft.
    press[0] += 1.0f / 1024;
    press[1] += 1.0f / 1024;
    return bike_deeper_than(bike, terrain, press);
}

}  // namespace

bool bike_touches_ground(const BikeState& bike, const Terrain& terrain) {
    const float none[2] = {0, 0};
    return bike_deeper_than(bike, terrain, none);
}

void drop_bike_onto_terrain(BikeState& bike, const Terrain& terrain, float x, float z,
                            float heading) {
    int n = terrain.samples;
    float ground = 0;
    if (n > 0 && terrain.spacing > 0) {
        int i = std::clamp(int(std::lround(x / terrain.spacing)), 0, n - 1);
        int j = std::clamp(int(std::lround(z / terrain.spacing)), 0, n - 1);
        ground = terrain_sample(terrain, i, j);
    }
    // The record pose stands on y = 0 with the frame above the origin: turn
    // it about the origin and set it down at (x, ground, z).
    turn_and_move(bike, {0, 0, 0}, heading, {x, ground, z});
    // The record pose has its tyres pressed into level ground as far as they
    // carry their share of the load; the bike rests when they are pressed as
    // far here. Down while it is higher (the sample stood above the ground
    // under the wheels), up while lower, then the last step halved a few times.
    float press[2];
    rest_press(bike, press);
    int k = 0;
    while (k < kMaxSettleSteps && !bike_deeper_than(bike, terrain, press)) {
        translate_bike(bike, 0, -kSettleStep, 0);
        ++k;
    }
    for (k = 0; k < kMaxSettleSteps && bike_deeper_than(bike, terrain, press); ++k)
        translate_bike(bike, 0, kSettleStep, 0);
    if (k == kMaxSettleSteps) return;
    float step = kSettleStep;
    for (int i = 0; i < 6; ++i) {
        step *= 0.5f;
        translate_bike(bike, 0, -step, 0);
        if (bike_deeper_than(bike, terrain, press)) translate_bike(bike, 0, step, 0);
    }
}

bool placement_blocked(const SimState& sim, const BikeState& bike) {
    if (sim.terrain && bike_below_rest(bike, *sim.terrain)) return true;
    if (sim.track && bike_overlaps_track_objects(*sim.track, bike)) return true;
    for (const RiderSlot& other : sim.slots)
        if (other.bike && other.bike.get() != &bike && bikes_overlap(bike, *other.bike))
            return true;
    return false;
}

void put_bike_down(SimState& sim, BikeState& bike, const StartPlace& place) {
    if (sim.terrain)
        drop_bike_onto_terrain(bike, *sim.terrain, place.position.x, place.position.z,
                               place.heading);
    else
        turn_and_move(bike, {0, 0, 0}, place.heading, {place.position.x, 0, place.position.z});
    for (int k = 0; k < kMaxRaises && placement_blocked(sim, bike); ++k)
        translate_bike(bike, 0, kRaiseStep, 0);
}

BikeState& add_rider_at_start(SimState& sim, int slot, const char* model_key, int kind,
                              const StartPlace& place) {
    BikeState& bike = add_rider(sim, slot, model_key, kind);
    put_bike_down(sim, bike, place);
    return bike;
}
