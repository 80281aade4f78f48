// Once riders have ridden a little, a tick takes nothing from the heap: no
// operator new in the game's code and no allocation in the physics library.
// Every allocation of this test program is counted; the physics library's
// go through its own handlers, counted the same way. The library's step
// memory and contact arena grow to the largest load seen so far, which may
// happen a few times more as riders bunch up or crash; anything done every
// tick would count hundreds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "data/datafile.h"
#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/start.h"
#include "sim/step.h"
#include "sim/testground.h"
#include "track/track.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The address sanitizer keeps its own operator new (and reports ours freeing
// its blocks): under it only the physics library's allocations are counted.
#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Out of line, so that the compiler does not see free() meet new's pointer.
[[gnu::noinline]] void release_counted(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { release_counted(p); }
void operator delete[](void* p) noexcept { release_counted(p); }
void operator delete(void* p, std::size_t) noexcept { release_counted(p); }
void operator delete[](void* p, std::size_t) noexcept { release_counted(p); }
#endif

namespace {

void* count_library_alloc(dsizeint n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n);
}
void* count_library_realloc(void* p, dsizeint, dsizeint n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::realloc(p, n);
}
void free_library(void* p, dsizeint) { std::free(p); }

// Counts the library's allocations while alive.
struct CountLibrary {
    CountLibrary() {
        dSetAllocHandler(count_library_alloc);
        dSetReallocHandler(count_library_realloc);
        dSetFreeHandler(free_library);
    }
    ~CountLibrary() {
        dSetAllocHandler(nullptr);
        dSetReallocHandler(nullptr);
        dSetFreeHandler(nullptr);
    }
};

// Growth of the library's arenas to a new largest load, over 384 ticks.
constexpr long kGrowthAllowed = 6;

// Heap allocations made by `ticks` ticks of `drive` then sim_tick.
template <class Drive>
long allocations_in_ticks(SimState& sim, int ticks, Drive drive) {
    long before = g_allocations.load();
    for (int t = 0; t < ticks; ++t) {
        drive(t);
        sim_tick(sim);
    }
    return g_allocations.load() - before;
}

void ride_in_a_bunch(int threads) {
    CountLibrary counting;
    Terrain ground;
    ASSERT_TRUE(make_test_ground(TestGround::kFlat, ground));
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &ground);
    set_physics_threads(sim->physics, threads);
    // Close rows, so that riders touch one another, turning and braking.
    const int n = 12;
    for (int i = 0; i < n; ++i) {
        BikeState& b = add_rider(*sim, i, "crf450(2013)");
        translate_bike(b, kTestGroundStartX + 3.0f * float(i % 4) - b.model.frame_position.x, 0,
                       kTestGroundStartZ + 6.0f * float(i / 4) - b.model.frame_position.z);
    }
    auto drive = [&](int t) {
        for (int i = 0; i < n; ++i) {
            BikeState& b = *sim->slots[size_t(i)].bike;
            set_throttle(b, t % 300 < 200 ? 0.7f : 0.0f);
            set_front_brake(b, t % 300 < 200 ? 0.0f : 1.0f);
            set_steer(b, 0.2f * float(i % 3 - 1));
        }
    };
    allocations_in_ticks(*sim, 2 * kTicksPerSecond, drive);  // the kept buffers reach their size
    EXPECT_LE(allocations_in_ticks(*sim, 3 * kTicksPerSecond, drive), kGrowthAllowed) << threads << " threads";
}

TEST(TickAllocation, RidersInABunchOnFlatGround) {
    ride_in_a_bunch(1);
    ride_in_a_bunch(2);  // the world step on helper threads
}

TEST(TickAllocation, RidersOffTheGatesPastStatues) {
    const char* game = std::getenv("RUTLINE_GAME_DIR");
    if (!game) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
    setenv("QZ_HOME", game, 1);
    data_reset();
    auto track = std::make_unique<Track>();
    bool loaded = load_track(*track, "motocross");
    unsetenv("QZ_HOME");
    data_reset();
    if (!loaded) GTEST_SKIP() << "no motocross track in " << game;
    ASSERT_FALSE(track->scenery.statues.empty());
    for (StartingGate& g : track->timing.gates) set_gate_tilt(g, 1.0f);  // up: bikes lean on them

    CountLibrary counting;
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &track->terrain);
    sim->track = track.get();
    BikeSetup setup;
    const int n = 8;
    for (int i = 0; i < n; ++i)
        add_rider_at_start(*sim, i, setup.bike.text(), kRiderHuman,
                           start_place(track->timing.gates, i, track->terrain.extent));
    auto drive = [&](int t) {
        if (t == kTicksPerSecond)
            for (StartingGate& g : track->timing.gates) set_gate_tilt(g, 0.0f);
        for (int i = 0; i < n; ++i) set_throttle(*sim->slots[size_t(i)].bike, 0.8f);
    };
    allocations_in_ticks(*sim, kTicksPerSecond / 2, drive);
    EXPECT_LE(allocations_in_ticks(*sim, 3 * kTicksPerSecond, drive), kGrowthAllowed);
    sim.reset();
    free_track(*track);
}

}  // namespace
