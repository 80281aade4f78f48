// Computer riders: one pick of the next piece over 8 splits of full tables,
// the analysis of a full table at race setup, and the follower's tick.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ai/autopilot.h"
#include "ai/lines.h"

namespace {

// A ring course of `splits` splits, every split full: 45 pieces side by
// side, 0.5 ft apart, each 12 samples on an arc of radius 400 + offset.
LineTable full_ring(int first, int normal) {
    LineTable t;
    reset_line_table(t, first, normal);
    const int n = first + normal;
    const float step = 6.2831853f / float(normal) / 11.0f;
    for (int s = 0; s < n; ++s) {
        int k = s < first ? s : s - first;
        for (int i = 0; i < kPiecesPerSplit; ++i) {
            LinePiece& p = t.splits[size_t(s)][size_t(i)];
            float r = 400 + 0.5f * i;
            for (int j = 0; j < 12; ++j) {
                float th = (11.0f * k + j) * step;
                p.samples.push_back({{r * std::cos(th), 0, r * std::sin(th)}, 40, 0});
            }
            p.samples.pop_back();
            p.own_time = p.pair_time = 300 + i;
            p.successes = 5 + i % 7;
            p.own_sum = p.successes * (300 + i);
            p.pair_sum = p.successes * (600 + i);
            p.failures = i % 3;
            p.id = next_line_piece_id();
        }
    }
    return t;
}

void BM_PickOverEightSplits(benchmark::State& state) {
    LineTable t = full_ring(13, 13);
    int tick = 0;
    for (auto _ : state) {
        PilotRider r;
        r.choices = 14;
        tick += 1000;  // every piece fresh again
        benchmark::DoNotOptimize(pick_next_piece(r, t, {400, 0, 0}, {tick, 0, true}));
    }
}
BENCHMARK(BM_PickOverEightSplits)->Unit(benchmark::kMicrosecond);

void BM_AnalyseFullTable(benchmark::State& state) {
    LineTable full = full_ring(13, 13);
    for (auto _ : state) {
        LineTable t = full;
        analyse_lines(t);
        benchmark::DoNotOptimize(t.normal_lap_cost);
    }
}
BENCHMARK(BM_AnalyseFullTable)->Unit(benchmark::kMillisecond);

void BM_FollowForty(benchmark::State& state) {
    LineTable t = full_ring(13, 13);
    std::vector<PilotRider> riders(40);
    for (size_t i = 0; i < riders.size(); ++i) {
        riders[i].path = t.splits[13][i % kPiecesPerSplit].samples;
        riders[i].target = 4;
    }
    FollowState s;
    s.position = {400, 0, 10};
    s.forward = {0, 0, 1};
    s.velocity = {0, 0, 40};
    for (int i = 0; i < 39; ++i) s.others.push_back({{400.0f + i, 0, 30.0f + i}, {0, 0, 40}});
    for (auto _ : state)
        for (PilotRider& r : riders) benchmark::DoNotOptimize(follow_path(r, s).throttle);
}
BENCHMARK(BM_FollowForty)->Unit(benchmark::kMicrosecond);

}  // namespace
