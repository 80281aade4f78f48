// Engine sound costs against the real time they make: synthesising 40
// riders' engines for one second in 60 frame-sized calls, and mixing one
// second of 40 looping voices at the default 16 channels. The "share"
// counter is the processor time per second of sound: the fraction of one
// core the work takes (a shared machine's waiting is left out).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "sound/engine_sound.h"
#include "sound/mixer.h"

namespace {

constexpr int kRiders = 40;

// 40 engines on the built-in tables (the shipped ones cost the same per
// sample: four sub-voices and 16 pipe taps whatever the cells hold).
void BM_SynthesiseFortyEnginesOneSecond(benchmark::State& state) {
    std::vector<EngineVoice> voices(kRiders);
    for (int i = 0; i < kRiders; ++i) {
        const char* cls = i % 2 ? "450f" : "125";
        EngineSoundParams p = builtin_engine_sound(cls);
        reset_engine_voice(voices[size_t(i)], p, find_sound_table(p.table));
    }
    double seconds = 0;
    for (auto _ : state) {
        std::clock_t start = std::clock();
        for (int frame = 0; frame < 60; ++frame)
            for (int i = 0; i < kRiders; ++i)
                synthesise_engine(voices[size_t(i)], kEngineSoundRate / 60, 3000.0f + 200.0f * i + 50.0f * frame,
                                  (frame % 10) / 9.0f);
        seconds += double(std::clock() - start) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(voices[0].ring[0]);
    }
    state.counters["share"] = seconds / double(state.iterations());
}
BENCHMARK(BM_SynthesiseFortyEnginesOneSecond)->Unit(benchmark::kMillisecond);

void BM_MixFortyVoicesOneSecond(benchmark::State& state) {
    Mixer m;
    mixer_init(m, 22050, true, 16);
    std::vector<uint8_t> data(kSoundRingLength);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(128 + (int(i * 7) % 90) - 45);
    for (int i = 0; i < kRiders; ++i) {
        int v = mixer_create_voice(m, kSoundRingLength, data.data(), 30000 + 500 * i);
        mixer_set_looping(m, v, true);
        mixer_set_volume(m, v, 800 * (i + 1));
        mixer_set_pan(m, v, -20000 + 1000 * i);
        mixer_play(m, v);
    }
    std::vector<uint8_t> out(2 * 22050 / 64);
    double seconds = 0;
    for (auto _ : state) {
        std::clock_t start = std::clock();
        for (int f = 0; f < 64; ++f) {
            mixer_mix(m, 22050 / 64);
            mixer_to_u8(m, 22050 / 64, out.data());
        }
        seconds += double(std::clock() - start) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(out[0]);
    }
    state.counters["share"] = seconds / double(state.iterations());
}
BENCHMARK(BM_MixFortyVoicesOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
