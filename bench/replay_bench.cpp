// The cost of the state history on the tick.
//
// TickRecording/40: Tick/40's riding scene with the recording step sampling
// every rider every 4 ticks and writing a demo block every 16 (to a file in
// the temporary folder). TickPlain/40 is the same scene without it.
// PoseReplayed/40: posing 40 replayed riders from their histories between two
// states, the work the tick does for played-back riders. The run ends with a
// line giving both as a share of TickPlain/40 (processor time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "replay/demo.h"
#include "sim/controls.h"
#include "sim/step.h"
#include "sim/testground.h"

namespace {

struct Scene {
    Terrain ground;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();

    explicit Scene(int riders) {
        make_test_ground(TestGround::kFlat, ground);
        open_sim(*sim, &ground);
        set_replay_scale(record_scale_for(ground));
        reset_replay_history();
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

double thread_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

struct Shares {
    double plain = 0, recording = 0, pose = 0;
    ~Shares() {
        if (plain > 0)
            std::printf(
                "share of TickPlain/40 (%.1f us): recording %+.1f %%, posing 40 replayed riders "
                "%.1f %%\n",
                plain / 1000, (recording / plain - 1) * 100, pose / plain * 100);
    }
} g_shares;

void BM_TickPlain(benchmark::State& state) {
    Scene scene(int(state.range(0)));
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_ns();
        scene.tick();
        total += thread_ns() - t0;
    }
    if (state.iterations()) g_shares.plain = total / double(state.iterations());
}

void BM_TickRecording(benchmark::State& state) {
    int n = int(state.range(0));
    Scene scene(n);
    std::string file = "/tmp/rutline-bench-" + std::to_string(getpid()) + ".qzdemo";
    DemoHeader h;
    h.track = "flat";
    std::vector<int> slots;
    for (int i = 0; i < n; ++i) {
        slots.push_back(i);
        h.riders.push_back(DemoRider{"crf450(2013)", "", "", "", "", std::to_string(i), "Bench"});
    }
    if (!start_recording_file(file, h, slots)) {
        state.SkipWithError("can't write the demo");
        return;
    }
    scene.sim->hooks.record_demo = replay_record_hook;
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_ns();
        scene.tick();
        total += thread_ns() - t0;
    }
    stop_recording();
    std::remove(file.c_str());
    if (state.iterations()) g_shares.recording = total / double(state.iterations());
}

void BM_PoseReplayed(benchmark::State& state) {
    int n = int(state.range(0));
    Scene scene(n);
    // A second of states for every rider, then the riders replayed from them.
    for (int t = 0; t < kTicksPerSecond; ++t) {
        scene.tick();
        record_step(*scene.sim, scene.sim->tick, false);
    }
    for (int i = 0; i < n; ++i) scene.sim->slots[size_t(i)].kind = kRiderReplayed;
    int at = scene.sim->tick - 6;  // between two states
    double total = 0;
    for (auto _ : state) {
        double t0 = thread_ns();
        scene.sim->tick = at;
        for (int i = 0; i < n; ++i) replay_pose_hook(*scene.sim, i);
        total += thread_ns() - t0;
    }
    if (state.iterations()) g_shares.pose = total / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_TickPlain)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickRecording)->Arg(40)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoseReplayed)->Arg(40)->Unit(benchmark::kMicrosecond);
