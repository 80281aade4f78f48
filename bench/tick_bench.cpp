// The cost of one simulation tick, split into the world step it runs and
// everything else (contacts, bike steps), both timed inside the same ticks so
// the ratio compares like with like.
//
// Tick/Flat/40: 40 riders in rows on the flat test ground in a gentle turn.
// Tick/Motocross/N: N riders spread along the motocross course, each started
// at racing speed and driven by a fixed script (hold about 35 mph, steer for
// the next checkpoint of the lap). Run in build/game with QZ_HOME=$PWD so the
// track is found.
//
// Each reports its processor time per tick, the world step's share and the
// ratio tick / world step; the wall-clock speed as riders x real time. At the
// end of the run:
//   tick/world-step at 40 riders (flat): R
//   tick/world-step at 40 riders (motocross): R
//   riders x real time at 40 riders: X
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/start.h"
#include "sim/step.h"
#include "sim/testground.h"
#include "track/track.h"

namespace {

// The process's processor time in ns: the machine may be shared, and wall
// time would charge other programs' work to the tick; the whole process, so
// work the world step hands to other threads is counted too.
double process_ns() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

constexpr float kMph = 1.0f / 0.6818181818181818f;  // ft/s per mph

struct Course {
    std::vector<Vec3> points;  // the lap's checkpoint centres in order
};

Course lap_course(const TimingTables& t) {
    Course c;
    for (int32_t e : t.normal_lap) {
        int i = e < 0 ? -1 : e % kNonTimingEntry;
        if (i >= 0 && size_t(i) < t.checkpoints.size()) c.points.push_back(t.checkpoints[size_t(i)].centre);
    }
    return c;
}

struct Rider {
    int target = 0;  // course point steered for
};

struct BenchScene {
    Terrain flat;
    std::unique_ptr<Track> track;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();
    Course course;
    std::vector<Rider> riders;
    bool ok = true;

    // Flat ground: rows of ten, 10 ft apart across and 20 ft apart along the
    // way, riding off into a gentle turn.
    explicit BenchScene(int n) {
        make_test_ground(TestGround::kFlat, flat);
        open_sim(*sim, &flat);
        for (int i = 0; i < n; ++i) {
            BikeState& b = add_rider(*sim, i, "crf450(2013)");
            float x = kTestGroundStartX + 10.0f * float(i % 10 - 5);
            float z = kTestGroundStartZ + 20.0f * float(i / 10);
            translate_bike(b, x - b.model.frame_position.x, 0, z - b.model.frame_position.z);
        }
        riders.resize(size_t(n));
        settle();
    }

    // The motocross course: riders put down evenly along the lap, facing
    // the next checkpoint, rolling at 30 mph.
    BenchScene(int n, const char* track_name) {
        track = std::make_unique<Track>();
        std::string error;
        if (!load_track(*track, track_name, &error)) {
            std::fprintf(stderr, "tick bench: %s\n", error.c_str());
            ok = false;
            return;
        }
        course = lap_course(track->timing);
        if (course.points.size() < 2) {
            ok = false;
            return;
        }
        open_sim(*sim, &track->terrain);
        sim->track = track.get();
        BikeSetup setup;
        size_t m = course.points.size();
        riders.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            // Position along the lap in checkpoint legs, spread evenly.
            float at = float(m) * float(i) / float(n);
            size_t leg = size_t(at) % m;
            float f = at - std::floor(at);
            Vec3 a = course.points[leg], b = course.points[(leg + 1) % m];
            Vec3 p = a + (b - a) * f;
            StartPlace place;
            place.position = p;
            place.heading = std::atan2(-(b.x - a.x), -(b.z - a.z));
            BikeState& bike = add_rider_at_start(*sim, i, setup.bike.text(), kRiderHuman, place);
            bike.tuning = compute_bike_tuning(setup, bike.model);
            set_rider_mass_distribution(bike, bike.tuning.rider_mass_distribution);
            roll(bike, 30 * kMph);
            riders[size_t(i)].target = int((leg + 1) % m);
        }
        settle();
    }

    static void roll(BikeState& b, float v) {
        Vec3 fwd = frame_forward(b);
        for (dBodyID body : b.body) dBodySetLinearVel(body, fwd.x * v, fwd.y * v, fwd.z * v);
        Vec3 axle = body_vector_to_world(b.body[kFrontWheelBody], {1, 0, 0});
        float wf = v / (b.model.front.ring_radius + b.model.front.tube_radius);
        float wr = v / (b.model.rear.ring_radius + b.model.rear.tube_radius);
        dBodySetAngularVel(b.body[kFrontWheelBody], -axle.x * wf, -axle.y * wf, -axle.z * wf);
        dBodySetAngularVel(b.body[kRearWheelBody], -axle.x * wr, -axle.y * wr, -axle.z * wr);
        for (Vec3& r : b.rider_velocity_ring) r = fwd * v;
    }

    void settle() {
        for (int t = 0; t < kTicksPerSecond; ++t) tick();
    }

    // The fixed script: on flat ground a steady gentle turn; on the course
    // hold about 35 mph and steer for the next checkpoint.
    void drive(BikeState& b, Rider& r) {
        if (course.points.empty()) {
            set_throttle(b, 0.4f);
            set_steer(b, 0.1f);
            return;
        }
        Vec3 p = body_position(b.body[kFrameBody]);
        Vec3 goal = course.points[size_t(r.target)];
        Vec3 d = goal - p;
        if (d.x * d.x + d.z * d.z < 30.0f * 30.0f) r.target = int((size_t(r.target) + 1) % course.points.size());
        Vec3 fwd = frame_forward(b);
        float want = std::atan2(-d.x, -d.z), have = std::atan2(-fwd.x, -fwd.z);
        float err = want - have;
        while (err > 3.14159265f) err -= 6.2831853f;
        while (err < -3.14159265f) err += 6.2831853f;
        float mph = frame_speed(b) / kMph;
        set_throttle(b, mph < 35 ? 0.8f : 0.2f);
        set_steer(b, std::fmax(-1.0f, std::fmin(1.0f, -1.5f * err)));
    }

    void tick() {
        for (size_t i = 0; i < riders.size(); ++i)
            if (BikeState* b = sim->slots[i].bike.get()) drive(*b, riders[i]);
        sim_tick(*sim);
    }
};

struct Figures {
    double tick_ns = 0, step_ns = 0, realtime = 0;
};
// [threads] for 40 riders: 1 thread, and the default (the machine's cores).
std::map<int, Figures> g_flat40, g_cross40;

struct EndLines {
    ~EndLines() {
        for (auto& [threads, f] : g_flat40)
            if (f.step_ns > 0)
                std::printf("tick/world-step at 40 riders (flat): %.2f (%d thread%s; processor time: tick %.1f us, "
                            "world step %.1f us)\n",
                            f.tick_ns / f.step_ns, threads, threads > 1 ? "s" : "", f.tick_ns / 1000, f.step_ns / 1000);
        for (auto& [threads, f] : g_cross40)
            if (f.step_ns > 0)
                std::printf("tick/world-step at 40 riders (motocross): %.2f (%d thread%s; processor time: tick %.1f "
                            "us, world step %.1f us)\n",
                            f.tick_ns / f.step_ns, threads, threads > 1 ? "s" : "", f.tick_ns / 1000, f.step_ns / 1000);
        for (auto& [threads, f] : g_cross40)
            if (f.realtime > 0)
                std::printf("riders x real time at 40 riders: %.1f (%d thread%s; motocross, wall clock)\n", f.realtime,
                            threads, threads > 1 ? "s" : "");
    }
};
EndLines g_end_lines;

Figures run_ticks(benchmark::State& state, BenchScene& scene) {
    PhysicsWorld& pw = scene.sim->physics;
    pw.time_steps = true;
    pw.step_cpu_ns = 0;
    double total = 0;
    auto w0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        double t0 = process_ns();
        scene.tick();
        total += process_ns() - t0;
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    pw.time_steps = false;
    Figures f;
    double n = double(state.iterations());
    if (n <= 0) return f;
    f.tick_ns = total / n;
    f.step_ns = double(pw.step_cpu_ns) / n;
    f.realtime = wall > 0 ? n / kTicksPerSecond / wall : 0;
    state.counters["riders"] = double(scene.riders.size());
    state.counters["step_share"] = f.tick_ns > 0 ? f.step_ns / f.tick_ns : 0;
    state.counters["tick/step"] = f.step_ns > 0 ? f.tick_ns / f.step_ns : 0;
    state.counters["x_realtime"] = f.realtime;
    return f;
}

void BM_TickFlat(benchmark::State& state) {
    int threads = int(state.range(1));
    BenchScene scene(int(state.range(0)));
    set_physics_threads(scene.sim->physics, threads);
    Figures f = run_ticks(state, scene);
    if (state.range(0) == 40) g_flat40[threads] = f;
}

void BM_TickMotocross(benchmark::State& state) {
    int threads = int(state.range(1));
    BenchScene scene(int(state.range(0)), "motocross");
    if (!scene.ok) {
        state.SkipWithError("no motocross track: run in build/game with QZ_HOME=$PWD");
        return;
    }
    set_physics_threads(scene.sim->physics, threads);
    Figures f = run_ticks(state, scene);
    if (state.range(0) == 40) g_cross40[threads] = f;
}

// Each scene on one thread and on the default threads (the machine's cores,
// at most 4), always for the same ten simulated seconds: the riders bunch up
// and spread out as they ride, so runs of different lengths would time
// different work.
void thread_args(benchmark::internal::Benchmark* b, std::vector<int> riders) {
    b->ArgNames({"riders", "threads"});
    b->Iterations(10 * kTicksPerSecond);
    for (int n : riders) {
        b->Args({n, 1});
        if (default_physics_threads() > 1) b->Args({n, default_physics_threads()});
    }
}

}  // namespace

BENCHMARK(BM_TickFlat)->Name("Tick/Flat")->Apply([](auto* b) { thread_args(b, {40}); })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickMotocross)
    ->Name("Tick/Motocross")
    ->Apply([](auto* b) { thread_args(b, {1, 10, 40, 160}); })
    ->Unit(benchmark::kMicrosecond);
