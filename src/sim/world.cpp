#include "sim/world.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace {

std::once_flag g_ode_init;

// The library's warnings (a hard step, a bad joint) belong in the game's log,
// not on a terminal nobody watches.
void log_library_message(int num, const char* msg, va_list ap) {
    char text[512];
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
    if (threads < 1) threads = 1;
    if (threads > 16) threads = 16;
    if (pw.threading) {
        // Stop the helpers before the world forgets them.
        if (pw.world) dWorldSetStepThreadingImplementation(pw.world, nullptr, nullptr);
        dThreadingImplementationShutdownProcessing(pw.threading);
        dThreadingFreeThreadPool(pw.pool);
        dThreadingFreeImplementation(pw.threading);
        pw.threading = nullptr;
        pw.pool = nullptr;
    }
    pw.threads = 1;
    if (threads == 1 || !pw.world) return 1;
    pw.threading = dThreadingAllocateMultiThreadedImplementation();
    if (pw.threading) pw.pool = dThreadingAllocateThreadPool(unsigned(threads), 0, dAllocateFlagBasicData, nullptr);
    if (!pw.pool) {
        log_printf("physics: no threads for the world step; it runs on one\n");
        if (pw.threading) dThreadingFreeImplementation(pw.threading);
        pw.threading = nullptr;
        return 1;
    }
    dThreadingThreadPoolServeMultiThreadedImplementation(pw.pool, pw.threading);
    // Islands one at a time, the stages of each on the pool: the library's
    // islands stepped side by side came out different from run to run (the
    // same ride diverged), which replays and races between machines cannot
    // have.
    dWorldSetStepIslandsProcessingMaxThreadCount(pw.world, 1);
    dWorldSetStepThreadingImplementation(pw.world, dThreadingImplementationGetFunctions(pw.threading), pw.threading);
    pw.threads = threads;
    return threads;
}

int default_physics_threads() {
    unsigned n = std::thread::hardware_concurrency();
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
        pw.step_cpu_ns += process_cpu_ns() - t0;
    } else {
        dWorldStep(pw.world, kTickSeconds);
    }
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
