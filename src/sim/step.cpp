// The tick driver and the bike step.
#include "sim/step.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/engine.h"
#include "sim/step_pool.h"

namespace {

bool occupied(const SimState& sim, int slot) { return sim.slots[size_t(slot)].bike != nullptr; }

// No bike goes this fast or spins this quickly on any ground: past these,
// the solver has been fed something it cannot handle.
constexpr float kAbsurdSpeed = 2000;  // ft/s
constexpr float kAbsurdSpin = 10000;  // rad/s

bool finite_vec(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool bike_is_sane(const BikeState& bike) {
    for (dBodyID b : bike.body) {
        if (!b) continue;
        const dReal* q = dBodyGetQuaternion(b);
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2]) || !std::isfinite(q[3]))
            return false;
        Vec3 v = body_velocity(b), w = body_angular_velocity(b);
        if (!finite_vec(body_position(b)) || !finite_vec(v) || !finite_vec(w)) return false;
        if (length(v) > kAbsurdSpeed || length(w) > kAbsurdSpin) return false;
    }
    return true;
}

// A bike whose bodies have left the world (not finite, or absurdly fast) is
// put back at rest where it last stood sane, as after a crash, before the
// solver sees it: one bad number must never stop the game.
void keep_bike_in_the_world(BikeState& bike, int slot) {
    if (bike_is_sane(bike)) {
        bike.last_sane_frame = body_position(bike.body[kFrameBody]);
        Vec3 f = body_vector_to_world(bike.body[kFrameBody], {0, 0, -1});
        bike.last_sane_heading = std::atan2(-f.x, -f.z);
        bike.has_sane_pose = true;
        return;
    }
    log_printf("Rider %d reset: the bike left the physics (a body not finite or too fast)\n", slot);
    reset_bike(bike);
    if (!bike.has_sane_pose) return;
    turn_bike(bike, bike.last_sane_heading);
    Vec3 at = body_position(bike.body[kFrameBody]);
    // A little higher than it stood, so the tyres are not set into the ground.
    translate_bike(bike, bike.last_sane_frame.x - at.x, bike.last_sane_frame.y + 0.5f - at.y,
                   bike.last_sane_frame.z - at.z);
}

// The rider's world spheres for this tick's contacts (the bodies stay put
// until the world step).
std::vector<WorldSphere>& spheres_of(SimState& sim, int slot) {
    std::vector<WorldSphere>& sp = sim.rider_spheres[size_t(slot)];
    const BikeState& bike = *sim.slots[size_t(slot)].bike;
    rider_world_spheres(bike, sp);
    Vec3 f = body_position(bike.body[kFrameBody]);
    float reach = 0;
    for (const WorldSphere& ws : sp) reach = std::max(reach, length(ws.centre - f) + ws.sphere->radius);
    sim.rider_reach[size_t(slot)] = reach;
    return sp;
}

// Riders farther apart than both their reaches cannot touch.
bool within_reach(const SimState& sim, int a, int b) {
    Vec3 d = body_position(sim.slots[size_t(a)].bike->body[kFrameBody]) -
             body_position(sim.slots[size_t(b)].bike->body[kFrameBody]);
    float apart = sim.rider_reach[size_t(a)] + sim.rider_reach[size_t(b)] + 0.01f;
    return dot(d, d) <= apart * apart;
}

// Track objects and starting gates, found and made at once (on a server).
void track_object_contacts(SimState& sim, int slot, const std::vector<WorldSphere>& spheres) {
    BikeState& bike = *sim.slots[size_t(slot)].bike;
    if (!sim.track) return;
    if (collide_track_objects(sim.physics, *sim.track, sim.track_shapes, bike, spheres))
        start_crash(bike, sim.crash_penalty);
    collide_starting_gates(sim.physics, *sim.track, sim.track_shapes, bike, spheres);
}

void ground_contacts(SimState& sim, int slot, const std::vector<WorldSphere>& spheres) {
    BikeState& bike = *sim.slots[size_t(slot)].bike;
    if (sim.terrain) {
        GroundContacts& found = sim.ground_found[size_t(slot)];
        find_bike_ground_contacts(*sim.terrain, bike, found, &spheres);
        if (attach_bike_ground_contacts(sim.physics, bike, found)) start_crash(bike, sim.crash_penalty);
    }
    track_object_contacts(sim, slot, spheres);
}

struct RiderList {
    SimState* sim;
    std::array<int, kMaxRiders> slot;
    int n = 0;
};

// One rider's spheres and ground, statue and gate contacts, on whichever
// thread: it touches only that rider's own state.
void find_rider_contacts(void* context, int i) {
    RiderList& list = *static_cast<RiderList*>(context);
    SimState& sim = *list.sim;
    int s = list.slot[size_t(i)];
    const std::vector<WorldSphere>& spheres = spheres_of(sim, s);
    BikeState& bike = *sim.slots[size_t(s)].bike;
    if (sim.terrain) find_bike_ground_contacts(*sim.terrain, bike, sim.ground_found[size_t(s)], &spheres);
    if (sim.track) find_track_object_contacts(*sim.track, sim.track_shapes, bike, spheres, sim.track_found[size_t(s)]);
}

void build_contacts(SimState& sim) {
    if (sim.track) resolve_track_shapes(sim.track_shapes, *sim.track);
    if (!sim.connected) {
        RiderList list{&sim, {}, 0};
        for (int s = 0; s < kMaxRiders; ++s)
            if (occupied(sim, s) && sim.slots[size_t(s)].kind != kRiderReplayed) list.slot[size_t(list.n++)] = s;
        // Found side by side, made into joints in slot order.
        run_on_step_pool(sim.physics.pool, list.n, find_rider_contacts, &list);
        std::array<int, kMaxRiders>& riders = list.slot;
        std::array<float, kMaxRiders> speed;
        int n = list.n;
        for (int i = 0; i < n; ++i) {
            int s = riders[size_t(i)];
            BikeState& bike = *sim.slots[size_t(s)].bike;
            if (sim.terrain && attach_bike_ground_contacts(sim.physics, bike, sim.ground_found[size_t(s)]))
                start_crash(bike, sim.crash_penalty);
            if (sim.track) {
                TrackContacts& found = sim.track_found[size_t(s)];
                if (attach_statue_contacts(sim.physics, bike, found)) start_crash(bike, sim.crash_penalty);
                attach_gate_contacts(sim.physics, found);
            }
        }
        // Fastest first; equal speeds keep slot order.
        for (int i = 0; i < n; ++i) speed[size_t(riders[size_t(i)])] = frame_speed(*sim.slots[size_t(riders[size_t(i)])].bike);
        for (int i = 1; i < n; ++i) {
            int s = riders[size_t(i)], j = i;
            for (; j > 0 && speed[size_t(s)] > speed[size_t(riders[size_t(j - 1)])]; --j) riders[size_t(j)] = riders[size_t(j - 1)];
            riders[size_t(j)] = s;
        }
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) {
                int sa = riders[size_t(i)], sb = riders[size_t(j)];
                if (!sim.slots[size_t(sa)].solid || !sim.slots[size_t(sb)].solid) continue;
                if (!within_reach(sim, sa, sb)) continue;
                BikeState& a = *sim.slots[size_t(sa)].bike;
                BikeState& b = *sim.slots[size_t(sb)].bike;
                collide_rider_spheres(sim.physics, a, sim.rider_spheres[size_t(sa)], b, sim.rider_spheres[size_t(sb)],
                                      !a.just_reset && !b.just_reset);
            }
        return;
    }
    // On a server: the local rider against the remote riders, by force only.
    int local = sim.local_slot;
    if (local >= kMaxRiders || !occupied(sim, local)) return;
    const std::vector<WorldSphere>& mine = spheres_of(sim, local);
    ground_contacts(sim, local, mine);
    BikeState& me = *sim.slots[size_t(local)].bike;
    for (int s = 0; s < kMaxRiders; ++s) {
        if (s == local || !occupied(sim, s) || sim.slots[size_t(s)].kind != kRiderReplayed) continue;
        // A rider not heard from lately, or laps away, is no solid thing to hit.
        if (sim.hooks.remote_contact && !sim.hooks.remote_contact(sim, s)) continue;
        const std::vector<WorldSphere>& theirs = spheres_of(sim, s);
        if (collide_rider_spheres(sim.physics, me, mine, *sim.slots[size_t(s)].bike, theirs, false))
            ground_contacts(sim, s, theirs);
    }
}

void emit_roost(SimState& sim) {
    if (!sim.hooks.emit_roost) return;
    std::array<int, kMaxRiders> riders;
    size_t n = 0;
    for (int s = 0; s < kMaxRiders; ++s)
        if (occupied(sim, s)) riders[n++] = s;
    if (n == 0) return;
    size_t first = size_t(sim.tick) % n;
    for (size_t i = 0; i < n; ++i) {
        int s = riders[(first + i) % n];
        sim.hooks.emit_roost(sim, s, sim.slots[size_t(s)].kind != kRiderReplayed);
    }
}

}  // namespace

SimConfig& sim_config() {
    static SimConfig config;
    return config;
}

void open_sim(SimState& sim, const Terrain* terrain) {
    open_physics_world(sim.physics);
    set_physics_threads(sim.physics, sim_config().threads);
    sim.terrain = terrain;
    sim.tick = 0;
}

BikeState& add_rider(SimState& sim, int slot, const char* model_key, int kind) {
    RiderSlot& s = sim.slots[size_t(slot)];
    s.bike.reset();
    s.bike = build_bike(sim.physics, model_key);
    s.kind = kind;
    s.solid = true;
    return *s.bike;
}

void remove_rider(SimState& sim, int slot) { sim.slots[size_t(slot)].bike.reset(); }

// One tick, in this order:
//   1. riders driven from recorded or received states are posed (hook);
//   2. contacts: ground and track objects for every rider simulated here, then
//      rider against rider for every pair, fastest rider first (on a server:
//      the local rider against the remote riders, by force);
//   3. roost for every rider, starting one rider further on each tick (hook);
//   4. one world step, then the per-tick joints are discarded;
//   5. ruts dug under every rider simulated here while the ground erodes (hook);
//   6. for every rider in slot order: auto pilot (hook, computer riders), the
//      remote rider's proximity weight and the false-start rule (hooks, on a
//      server), the bike step, the timing step (hook), line learning (hook);
//   7. roost particles move (hook);
//   8. standings, then the demo recorder (hooks).
// Everything the bike steps create in the per-tick group acts in the world
// step of the next tick.
void sim_tick(SimState& sim) {
    for (int s = 0; s < kMaxRiders; ++s)
        if (occupied(sim, s) && sim.slots[size_t(s)].kind == kRiderReplayed && sim.hooks.pose_replayed)
            sim.hooks.pose_replayed(sim, s);

    for (int s = 0; s < kMaxRiders; ++s)
        if (occupied(sim, s)) keep_bike_in_the_world(*sim.slots[size_t(s)].bike, s);

    build_contacts(sim);
    emit_roost(sim);
    step_physics_world(sim.physics);

    if (sim.erosion_rate > 0 && sim.hooks.dig_ruts)
        for (int s = 0; s < kMaxRiders; ++s)
            if (occupied(sim, s) && sim.slots[size_t(s)].kind != kRiderReplayed) sim.hooks.dig_ruts(sim, s);

    for (int s = 0; s < kMaxRiders; ++s) {
        if (!occupied(sim, s)) continue;
        RiderSlot& slot = sim.slots[size_t(s)];
        if (slot.kind == kRiderAutoPilot && sim.hooks.auto_pilot) sim.hooks.auto_pilot(sim, s);
        if (sim.connected && slot.kind == kRiderReplayed && sim.hooks.weigh_remote_rider &&
            occupied(sim, sim.local_slot)) {
            Vec3 d = body_position(slot.bike->body[kFrameBody]) -
                     body_position(sim.slots[size_t(sim.local_slot)].bike->body[kFrameBody]);
            float w = std::clamp((length(d) - 10) * -0.1f, 0.0f, 1.0f);
            sim.hooks.weigh_remote_rider(sim, s, w);
        }
        if (sim.connected && slot.kind == kRiderHuman && sim.hooks.false_start_rule) sim.hooks.false_start_rule(sim, s);
        bike_step(sim, *slot.bike);
        if (sim.hooks.timing_step) sim.hooks.timing_step(sim, s);
        if ((!sim.connected || slot.kind == kRiderHuman) && sim.hooks.learn_line) sim.hooks.learn_line(sim, s);
    }

    if (sim.hooks.move_particles) sim.hooks.move_particles(sim);
    if (sim.hooks.update_standings) sim.hooks.update_standings(sim);
    if (sim.hooks.record_demo) sim.hooks.record_demo(sim);
    ++sim.tick;
}

// The bike step, in this order:
//   1. the grace counter moves one unit towards 0;
//   2. crash detection (not while crashed);
//   3. crash restraint and crash timer (realign, putting the rider back);
//   4. assists before the springs: backing up, automatic dab;
//   5. rider springs and the rider mount's forward damping;
//   6. fork and shock motors;
//   7. steering: the full model with arcade off, the arcade controller with
//      it on (neither while crashed);
//   8. automatic shifting, engine torque and drivetrain, brakes;
//   9. steering damping;
//  10. joint momentum correction;
//  11. dab foot, foot support and picking a fallen bike up;
//  12. dab and brake inputs restored to what the rider asked for;
//  13. the rider body's velocity stored in the four-tick ring.
void bike_step(SimState& sim, BikeState& bike) {
    ControlContext ctx{&sim.physics, sim.terrain, sim.tick, sim.race_start_tick};

    if (std::fabs(bike.grace) <= 1)
        bike.grace = 0;
    else
        bike.grace += bike.grace > 0 ? -1.0f : 1.0f;

    if (!bike.crashed() && detect_crash(bike, sim.tick)) start_crash(bike, sim.crash_penalty);

    run_crash_timer(sim, bike);

    RiderInputs asked = bike.inputs;
    back_up(bike, ctx);
    auto_dab(bike);

    update_rider_springs(bike);
    update_suspension(bike);

    if (!bike.crashed()) {
        if (bike.tuning.arcade & 1)
            steer_arcade(bike, ctx);
        else
            steer_full_model(bike, ctx);
    }

    run_drivetrain(bike, sim.tick);

    damp_steering(bike);

    if (sim.tick >= 2 && !bike.crashed()) correct_joint_momentum(bike);

    dab_foot(bike, ctx);

    bike.inputs.dab = asked.dab;
    bike.inputs.front_brake = asked.front_brake;
    bike.inputs.rear_brake = asked.rear_brake;

    bike.rider_velocity_ring[sim.tick & 3] = body_velocity(bike.body[kRiderBody]);
    bike.just_reset = false;
}

uint64_t hash_sim_state(const SimState& sim) {
    uint64_t h = 1469598103934665603ull;
    for (const RiderSlot& s : sim.slots)
        if (s.bike) h = (h ^ hash_bike_state(*s.bike)) * 1099511628211ull;
    return h;
}
