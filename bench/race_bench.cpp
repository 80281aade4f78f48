// Race rules at full grid: the standings update that runs after every
// checkpoint pass and at every tick's end, and the final results with their
// cutting penalties. Figures to hold: standings for 160 riders well under
// 50 us; final results for 160 riders of 20 laps with 10 cuts each under 20 ms.
#include <benchmark/benchmark.h>

#include <random>

#include "race/rules.h"

namespace {

constexpr int kRiders = 160;
constexpr int kCheckpoints = 12;
constexpr int kLaps = 20;

TimingTables bench_course() {
    TimingTables t;
    for (int i = 0; i < kCheckpoints; ++i) {
        Checkpoint c;
        c.centre = {10.0f * i, 0, 0};
        c.direction = {1, 0, 0};
        c.radius = 3;
        t.checkpoints.push_back(c);
        t.first_lap.push_back(i);
        t.normal_lap.push_back(i);
    }
    t.timing_first = t.timing_normal = kCheckpoints;
    return t;
}

// Every rider has finished `laps` laps; `cuts` of them with a missed checkpoint.
struct Grid {
    TimingTables t = bench_course();
    std::vector<RiderTiming> timing = std::vector<RiderTiming>(kRiders);
    std::vector<int> riders;
    Grid(int laps, int cuts) {
        std::mt19937 rng(7);
        for (int s = 0; s < kRiders; ++s) {
            riders.push_back(s);
            RiderTiming& r = timing[size_t(s)];
            int positions = laps * kCheckpoints, tick = 1800;
            for (int p = 0; p < positions; ++p) r.crossings.push_back(tick += 100 + int(rng() % 40));
            // Riders cut different corners, so few references are shared.
            for (int c = 0; c < cuts; ++c)
                r.crossings[size_t(5 + (c * (positions - 10) / cuts + s * 7) % (positions - 10))] = -1;
            r.course_position = positions;
            r.finished = true;
        }
    }
    RaceField field() { return RaceField{t, timing, riders}; }
};

void BM_StandingsUpdate160(benchmark::State& state) {
    Grid g(3, 0);
    for (RiderTiming& r : g.timing) r.finished = false;  // racing: never final
    RaceRules rules;
    reset_race_rules(rules, 20 * kTicksPerMinute, 2, 1800, 0);
    RaceField f = g.field();
    for (auto _ : state) {
        update_standings(rules, f, 2000);
        benchmark::DoNotOptimize(rules.standings.data());
    }
}
BENCHMARK(BM_StandingsUpdate160)->Unit(benchmark::kMicrosecond);

void BM_FinalResults160x20x10(benchmark::State& state) {
    Grid g(kLaps, 10);
    RaceField f = g.field();
    for (auto _ : state) {
        RaceRules rules;
        reset_race_rules(rules, 0, kLaps, 1800, 0);
        rules.standings = build_standings(f);
        make_final_results(rules, f);
        benchmark::DoNotOptimize(rules.standings.data());
    }
}
BENCHMARK(BM_FinalResults160x20x10)->Unit(benchmark::kMillisecond);

}  // namespace
