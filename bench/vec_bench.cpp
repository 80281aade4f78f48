#include <benchmark/benchmark.h>

#include "core/vec.h"

// Baseline figure so every benchmark run has a reference point.
static void BM_Vec3Normalize(benchmark::State& state) {
    Vec3 v{1.0f, 2.0f, 3.0f};
    for (auto _ : state) {
        v = normalize(v + Vec3{0.001f, 0.0f, 0.0f});
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Vec3Normalize);
