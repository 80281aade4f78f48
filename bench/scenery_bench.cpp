/*
 * Times the scenery readers for billboards, statues and decals on generated texts of 100 000 and
 * 400 000 one-line records. Each case builds its text once outside the timed loop, then parses all
 * of it on every pass. Billboards and statues are read against a small flat terrain. The
 * items-processed figure gives records per second for comparing the two sizes.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "track/scenery.h"
#include "track/terrain.h"

// Scenery files are read one record after another; the time per record must
// not grow with the file (a hostile folder may hold hundreds of thousands).
// Compare the per-record figures of the 100k and 400k runs.
static std::string many_records(int count, const char* format) {
    std::string text;
    char line[128];
    for (int i = 0; i < count; ++i) {
        // Positions cycle over a 250 x 250 grid in 0.25 steps, so i = 251 gives 0.25, 0.25 and no
        // coordinate exceeds 62.25.
        std::snprintf(line, sizeof line, format, (i % 250) * 0.25, (i / 250 % 250) * 0.25);
        text += line;
    }
    return text;
}

static void BM_ReadBillboards(benchmark::State& state) {
    Terrain ground;
    make_flat_terrain(ground, 5, 2.0f, 0.0f);
    std::string text = many_records(int(state.range(0)), "[%g 1 %g] 2 3 @tree.png\n");
    for (auto _ : state) {
        // Each pass starts from an empty Scenery.
        Scenery s;
        read_billboards(text, ground, s);
        benchmark::DoNotOptimize(s.billboards.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Paired with Complexity() below, this lets the library fit the growth across the two sizes.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ReadBillboards)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond)->Complexity();

static void BM_ReadStatues(benchmark::State& state) {
    Terrain ground;
    make_flat_terrain(ground, 5, 2.0f, 0.0f);
    std::string text = many_records(int(state.range(0)), "[%g 0 %g] 0.5 @barn.km @barn.png null\n");
    for (auto _ : state) {
        Scenery s;
        read_statues(text, ground, s);
        benchmark::DoNotOptimize(s.statues.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadStatues)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);

static void BM_ReadDecals(benchmark::State& state) {
    // Decals take two coordinates and no terrain.
    std::string text = many_records(int(state.range(0)), "[%g %g] 0.5 1 1 @tyre.png\n");
    for (auto _ : state) benchmark::DoNotOptimize(read_decals(text).data());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadDecals)->Arg(100000)->Arg(400000)->Unit(benchmark::kMillisecond);
