/*
 * Manages the physics world's life: the library is initialised once per process, the world and its
 * tick joint group are created and torn down, the thread pool is attached and detached, and each
 * step is followed by emptying the tick joints. close_physics_world releases the pool before
 * destroying the world. set_physics_threads closes any old pool before opening a new one.
 */
#include "sim/world.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "sim/step_pool.h"

namespace {

std::once_flag g_ode_init;

// The library's warnings (a hard step, a bad joint) belong in the game's log,
// not on a terminal nobody watches.
void log_library_message(int num, const char* msg, va_list ap) {
    char text[512];
    // Messages longer than the buffer are cut at 511 characters.
    std::vsnprintf(text, sizeof text, msg, ap);
    log_printf("physics: message %d: %s\n", num, text);
}

}  // namespace

PhysicsWorld::~PhysicsWorld() { close_physics_world(*this); }

void open_physics_world(PhysicsWorld& pw) {
    std::call_once(g_ode_init, [] {
        dInitODE2(0);
        dSetMessageHandler(log_library_message);
    });
    // Opening again first closes the world already held.
    close_physics_world(pw);
    pw.world = dWorldCreate();
    dWorldSetGravity(pw.world, 0, -kGravity, 0);
    pw.tick_joints = dJointGroupCreate(0);
}

void close_physics_world(PhysicsWorld& pw) {
    set_physics_threads(pw, 1);
    if (pw.tick_joints) dJointGroupDestroy(pw.tick_joints);
    if (pw.world) dWorldDestroy(pw.world);
    pw.tick_joints = nullptr;
    pw.world = nullptr;
}

int set_physics_threads(PhysicsWorld& pw, int threads) {
    // Requests are limited to 1..16, so 0 becomes 1.
    threads = std::clamp(threads, 1, 16);
    if (pw.pool) {
        // The world lets go of the helpers before they stop.
        if (pw.world) use_step_pool(pw.world, nullptr);
        close_step_pool(pw.pool);
        pw.pool = nullptr;
    }
    // The count is reset first, so any failure below leaves 1.
    pw.threads = 1;
    // Without a world, no pool is opened.
    if (threads == 1 || !pw.world) return 1;
    pw.pool = open_step_pool(threads);
    if (!pw.pool) return 1;
    use_step_pool(pw.world, pw.pool);
    pw.threads = threads;
    return threads;
}

int default_physics_threads() {
    unsigned n = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0, which becomes 1; 8 becomes 4.
    return n < 1 ? 1 : (n > 4 ? 4 : int(n));
}

namespace {

int64_t process_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

void step_physics_world(PhysicsWorld& pw) {
    if (pw.time_steps) {
        int64_t t0 = process_cpu_ns();
        dWorldStep(pw.world, kTickSeconds);
        // Process CPU time, which counts the helper threads' time as well.
        pw.step_cpu_ns += process_cpu_ns() - t0;
    } else {
        dWorldStep(pw.world, kTickSeconds);
    }
    // Emptying right after the step makes each tick joint act in exactly one step.
    dJointGroupEmpty(pw.tick_joints);
}

Vec3 body_point_to_world(dBodyID b, Vec3 p) {
    dVector3 r;
    dBodyGetRelPointPos(b, p.x, p.y, p.z, r);
    return to_vec(r);
}

Vec3 body_vector_to_world(dBodyID b, Vec3 v) {
    dVector3 r;
    dBodyVectorToWorld(b, v.x, v.y, v.z, r);
    return to_vec(r);
}

Vec3 body_vector_from_world(dBodyID b, Vec3 v) {
    dVector3 r;
    dBodyVectorFromWorld(b, v.x, v.y, v.z, r);
    return to_vec(r);
}

Vec3 body_point_velocity(dBodyID b, Vec3 p) {
    dVector3 r;
    dBodyGetPointVel(b, p.x, p.y, p.z, r);
    return to_vec(r);
}

dJointID attach_tick_contact(PhysicsWorld& pw, dContact& ct, dBodyID a, dBodyID b, Vec3 pos, Vec3 normal,
                             float depth) {
    ct.geom.pos[0] = pos.x;
    ct.geom.pos[1] = pos.y;
    ct.geom.pos[2] = pos.z;
    ct.geom.normal[0] = normal.x;
    ct.geom.normal[1] = normal.y;
    ct.geom.normal[2] = normal.z;
    ct.geom.depth = depth;
    dJointID j = dJointCreateContact(pw.world, pw.tick_joints, &ct);
    dJointAttach(j, a, b);
    return j;
}
