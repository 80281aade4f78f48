// The one physics world every rider lives in, and the joint group that holds
// the joints that live for a single tick (ground and rider-to-rider contacts,
// rider springs, tethers, assist motors). Whatever is created into the group
// during tick n acts in the world step of tick n + 1; the group is emptied right
// after each step.
#pragma once

#include <ode/ode.h>

#include <cstdint>

#include "core/vec.h"

struct StepPool;

// The fixed simulation step: 128 ticks per simulated second.
constexpr double kTickSeconds = 0.0078125;
constexpr int kTicksPerSecond = 128;
constexpr float kGravity = 32.0f;  // ft/s^2, pointing down world y

struct PhysicsWorld {
    dWorldID world = nullptr;
    dJointGroupID tick_joints = nullptr;
    // Benchmarks set time_steps to add each world step's processor time (of
    // the whole process, helper threads included) to step_cpu_ns.
    bool time_steps = false;
    int64_t step_cpu_ns = 0;
    // Helper threads of the tick (none: the calling thread alone).
    StepPool* pool = nullptr;
    int threads = 1;

    PhysicsWorld() = default;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;
    ~PhysicsWorld();
};

// Creates the world with gravity (0, -32, 0) and the per-tick joint group; the
// library itself is initialised once per process on the first call.
void open_physics_world(PhysicsWorld& pw);
void close_physics_world(PhysicsWorld& pw);

// Threads for the tick: riders apart from one another are separate islands
// of the world step, stepped side by side, and their contact tests run side
// by side too, with the same result to the bit as on one thread (see
// sim/step_pool.h). 1 (or less) uses the calling thread alone. Gives the
// number now in use (1 when threads cannot start).
int set_physics_threads(PhysicsWorld& pw, int threads);
// The machine's processor cores, at most 4.
int default_physics_threads();

// One fixed step, then every per-tick joint is discarded.
void step_physics_world(PhysicsWorld& pw);

// Places the contact `ct` (its surface already set) at pos, pushing along
// normal by depth, and attaches it between a and b as a joint of this tick.
dJointID attach_tick_contact(PhysicsWorld& pw, dContact& ct, dBodyID a, dBodyID b, Vec3 pos, Vec3 normal,
                             float depth);

// Soft-constraint parameters that make a contact behave like a spring k with
// damper c over one tick.
inline double soft_erp(double k, double c) {
    double hk = kTickSeconds * k;
    return hk / (hk + c);
}
inline double soft_cfm(double k, double c) { return 1.0 / (kTickSeconds * k + c); }

// v limited to lo..hi (a NaN passes through unchanged).
inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Helpers between the library's double vectors and the game's float vectors.
inline Vec3 to_vec(const dReal* v) { return {float(v[0]), float(v[1]), float(v[2])}; }
inline Vec3 body_position(dBodyID b) { return to_vec(dBodyGetPosition(b)); }
inline Vec3 body_velocity(dBodyID b) { return to_vec(dBodyGetLinearVel(b)); }
inline Vec3 body_angular_velocity(dBodyID b) { return to_vec(dBodyGetAngularVel(b)); }
Vec3 body_point_to_world(dBodyID b, Vec3 local);
Vec3 body_vector_to_world(dBodyID b, Vec3 local);
Vec3 body_vector_from_world(dBodyID b, Vec3 world);
Vec3 body_point_velocity(dBodyID b, Vec3 world_point);
