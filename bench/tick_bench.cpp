// The cost of one simulation tick against the bare physics step it wraps.
//
// Tick/N: sim_tick with N riders riding on flat ground (contacts, one world
// step, N bike steps). BareStep/N: the same bodies and joints with only the
// wheel contact joints made from the last contacts and one world step: what
// the physics library alone costs. Each Tick/N reports its ratio to
// BareStep/N (in processor time), and the run ends with a line "ratio ..."
// for 40 riders.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/step.h"
#include "sim/testground.h"

namespace {

struct BenchScene {
    Terrain ground;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();

    explicit BenchScene(int riders) {
        make_test_ground(TestGround::kFlat, ground);
        open_sim(*sim, &ground);
        for (int i = 0; i < riders; ++i) {
            BikeState& b = add_rider(*sim, i, "crf450(2013)");
            // Rows of ten, 10 ft apart across and 20 ft apart along the way.
            float x = kTestGroundStartX + 10.0f * float(i % 10 - 5);
            float z = kTestGroundStartZ + 20.0f * float(i / 10);
            translate_bike(b, x - b.model.frame_position.x, 0, z - b.model.frame_position.z);
        }
        // Ride off and settle into a steady gentle turn.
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

    // Body states to return to before each bare step, so that it always
    // steps the same riding scene instead of bikes left without their rider.
    struct BodyState {
        dBodyID body;
        dReal p[3], q[4], v[3], w[3];
    };
    std::vector<BodyState> snapshot;

    void take_snapshot() {
        snapshot.clear();
        for (RiderSlot& s : sim->slots)
            if (s.bike)
                for (dBodyID b : s.bike->body) {
                    BodyState st{b, {}, {}, {}, {}};
                    std::memcpy(st.p, dBodyGetPosition(b), sizeof st.p);
                    std::memcpy(st.q, dBodyGetQuaternion(b), sizeof st.q);
                    std::memcpy(st.v, dBodyGetLinearVel(b), sizeof st.v);
                    std::memcpy(st.w, dBodyGetAngularVel(b), sizeof st.w);
                    snapshot.push_back(st);
                }
    }

    void restore_snapshot() {
        for (const BodyState& st : snapshot) {
            dBodySetPosition(st.body, st.p[0], st.p[1], st.p[2]);
            dBodySetQuaternion(st.body, st.q);
            dBodySetLinearVel(st.body, st.v[0], st.v[1], st.v[2]);
            dBodySetAngularVel(st.body, st.w[0], st.w[1], st.w[2]);
        }
    }

    // The library's share: the same contact joints, one step.
    void bare_step() {
        PhysicsWorld& pw = sim->physics;
        for (RiderSlot& s : sim->slots) {
            if (!s.bike) continue;
            for (WheelContact& w : s.bike->wheel) {
                if (!w.touching()) continue;
                ContactSurface surf;
                surf.mu = 1;
                tyre_stiffness(w.depth, w.tube_radius, surf.k, surf.c);
                add_contact(pw, w.body, nullptr, w.point, w.normal, w.depth, surf);
            }
        }
        step_physics_world(pw);
    }
};

std::map<int, double>& bare_ns() {
    static std::map<int, double> m;
    return m;
}

struct RatioLine {
    double tick40 = 0;
    ~RatioLine() {
        auto it = bare_ns().find(40);
        if (tick40 > 0 && it != bare_ns().end() && it->second > 0)
            std::printf("ratio tick/bare-step at 40 riders: %.2f (processor time: tick %.1f us, bare step %.1f us)\n",
                        tick40 / it->second, tick40 / 1000, it->second / 1000);
    }
};
RatioLine g_ratio;

// This thread's processor time in ns: the machine may be shared, and wall
// time would charge other programs' work to the tick.
double thread_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double run_timed(benchmark::State& state, BenchScene& scene, bool bare) {
    double total = 0;
    if (bare) scene.take_snapshot();
    for (auto _ : state) {
        if (bare) {
            state.PauseTiming();
            scene.restore_snapshot();
            state.ResumeTiming();
        }
        double t0 = thread_ns();
        if (bare)
            scene.bare_step();
        else
            scene.tick();
        total += thread_ns() - t0;
    }
    return state.iterations() ? total / double(state.iterations()) : 0;
}

void BM_BareStep(benchmark::State& state) {
    int n = int(state.range(0));
    BenchScene scene(n);
    double ns = run_timed(state, scene, true);
    bare_ns()[n] = ns;
}

void BM_Tick(benchmark::State& state) {
    int n = int(state.range(0));
    BenchScene scene(n);
    double ns = run_timed(state, scene, false);
    auto it = bare_ns().find(n);
    if (it != bare_ns().end() && it->second > 0) state.counters["ratio"] = ns / it->second;
    state.counters["riders"] = n;
    if (n == 40) g_ratio.tick40 = ns;
}

}  // namespace

BENCHMARK(BM_BareStep)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStep)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareStep)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->Arg(40)->Unit(benchmark::kMicrosecond);
