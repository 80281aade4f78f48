// What ruts and roost add to a tick, and the particle pool's own costs.
//
// TickDeform/N: sim_tick with N riders riding on flat ground as in Tick/N,
// on a dirt that wears ruts (erosion 100) and throws roost at full
// frequency; counters give the digs per tick and the particles in the air.
// Compare its time with Tick/N. MoveParticles/2000: one tick of a full pool
// of flying particles. SpawnIntoFullPool: a spawn refused by a full pool
// (constant time, whatever the pool's size).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "sim/controls.h"
#include "sim/terrain_effects.h"
#include "sim/testground.h"

namespace {

struct DeformScene {
    Terrain ground;
    std::vector<RoostParticle> pool;
    DeformState deform;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();

    explicit DeformScene(int riders) {
        make_test_ground(TestGround::kFlat, ground);
        TileType& dirt = ground.tile_table.types[0];
        dirt.roost[0].kind = kRoostDirt;
        // A soft dirt: riders at a steady gentle pace still rut it.
        dirt.erosion.lower = 5;
        dirt.erosion.upper = 40;
        dirt.erosion.off_speed = 5;
        dirt.erosion.on_speed = 10;
        create_roost_pool(pool);
        bind_deform_track(deform, &ground, &pool);
        reset_deform_race(deform, 1);
        open_sim(*sim, &ground);
        sim->erosion_rate = 100;
        install_terrain_effects(*sim, deform);
        for (int i = 0; i < riders; ++i) {
            BikeState& b = add_rider(*sim, i, "crf450(2013)");
            float x = kTestGroundStartX + 10.0f * float(i % 10 - 5);
            float z = kTestGroundStartZ + 20.0f * float(i / 10);
            translate_bike(b, x - b.model.frame_position.x, 0, z - b.model.frame_position.z);
        }
        for (int t = 0; t < 2 * kTicksPerSecond; ++t) tick();
    }

    void tick() {
        for (RiderSlot& s : sim->slots)
            if (s.bike) {
                set_throttle(*s.bike, 0.4f);
                set_steer(*s.bike, 0.1f);
            }
        sim_tick(*sim);
    }
};

void BM_TickDeform(benchmark::State& state) {
    DeformScene scene(int(state.range(0)));
    long dug = scene.deform.counts.dug;
    long ticks = 0;
    double live = 0;
    for (auto _ : state) {
        scene.tick();
        ++ticks;
        live += live_particles(scene.deform);
    }
    state.counters["digs_per_tick"] = ticks ? double(scene.deform.counts.dug - dug) / double(ticks) : 0;
    state.counters["live_particles"] = ticks ? live / double(ticks) : 0;
}

// A full pool of particles thrown high, so none lands while measured.
struct FlyingPool {
    Terrain ground;
    std::vector<RoostParticle> pool;
    DeformState deform;
    RoostKind dirt;
    FlyingPool() {
        make_flat_terrain(ground, 6, 2.0f, 0.0f);
        create_roost_pool(pool);
        bind_deform_track(deform, &ground, &pool);
        dirt.kind = kRoostDirt;
        for (int i = 0; i < kRoostPoolSize; ++i)
            spawn_particle(deform, {float(i % 100), 1000, float(i / 100)}, {1, 0, 1}, dirt);
    }
};

void BM_MoveParticles(benchmark::State& state) {
    FlyingPool f;
    for (auto _ : state) {
        move_particles(f.deform);
        state.PauseTiming();
        for (RoostParticle& p : f.pool) p.position.y = 1000, p.velocity.y = 0;
        state.ResumeTiming();
    }
    state.counters["live_particles"] = live_particles(f.deform);
}

void BM_SpawnIntoFullPool(benchmark::State& state) {
    FlyingPool f;
    for (auto _ : state) benchmark::DoNotOptimize(spawn_particle(f.deform, {1, 2, 3}, {0, 1, 0}, f.dirt));
}

}  // namespace

BENCHMARK(BM_TickDeform)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveParticles)->Arg(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpawnIntoFullPool)->Unit(benchmark::kNanosecond);
