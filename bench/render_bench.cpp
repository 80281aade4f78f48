// Drawing a race frame on the software rasteriser (SDL's offscreen driver):
// the generated motocross track at the gate in chase view with the heads-up
// display, with and without shader programs. Figures to watch: 6 riders at
// 640 x 480 (the game under a virtual X server managed about 25 frames/s
// before the display and the programs), 40 bikes at 1024 x 768 (aim: 60
// frames/s). Run with QZ_HOME pointing at the generated data (build/game);
// skipped without it or without offscreen GL. First figures on the shared
// two-core build machine: 11 and 9 frames/s (6 riders, off and on), 6 and 5
// frames/s (40 bikes). On a busy machine the frame rate says more about the
// other load than about the drawing: "cpu_ms/frame" (all the process's
// threads, the rasteriser's included) is the figure to compare. The ground
// is about half of it, the riders a quarter. After cutting the ground's
// needless skirts, culling the closed parts' hidden sides and reading one
// mipmap level of the ground and the parts' maps (minimum of three runs,
// shaders off / on): 6 riders 52 / 60 down to 35 / 42 ms, 40 bikes 79 / 107
// down to 54 / 66 ms. The main thread (vertex work, triangle set-up) is
// 12 to 22 ms of it, the rasteriser threads (mostly the pixels of the near
// ground and the bikes) the rest; a frame waits for both, so two idle cores
// would give about 40 / 34 frames/s with 6 riders and 24 / 20 with 40
// bikes, short of the 60 aimed at.
// Then the ground's arrays went into buffer objects, the model programs got
// rigid builds without the bone loop, the riders' parts and skins are looked
// up only when they change, the lit state is set once for all riders and
// all placed models, and the sky's dome is left out well below the horizon
// (the clear colour stands in for it). Side by side at load 5 to 6 on the
// two cores, cpu_ms/frame (median of three runs, with the frame timed part
// by part; shaders off / on): 6 riders 32.9 / 36.8 -> 31.6 / 35.6 ms, 40
// bikes 50.6 / 67.2 -> 46.9 / 56.3 ms; of it the main thread 11.7 / 14.9 ->
// 11.3 / 13.0 ms and 12.8 / 20.1 -> 12.2 / 15.0 ms (the rigid programs),
// the sky 1.9 -> 1.4 ms and 4.2 -> 3.3 ms. The plain runs' frame rates
// (median of five, off / on) went 21 / 22 -> 26 / 24 frames/s with 6 riders
// and 12 / 15 -> 17 / 14 with 40 bikes, which says more about the other
// load than the drawing. The ground is still half of a frame: the far
// ground's 12 000 triangles (2 600 chunks in view, most a few pixels, and
// the rasteriser shades in blocks of 4 x 4 pixels however small the
// triangle) cost as much as the near ground's pixels. The riders are a
// quarter (about 4 700 triangles a rider, all within the 32 ft where the
// lower-detail models take over; 8 of the 40 bikes are in view), the
// trees and the display 1 to 3 ms each.
// Then the riders' parts went into one batch grouped by texture and model,
// the placed models and sprites stopped looking up their names every frame,
// the models' detail came to follow their size on the screen (the rider the
// camera follows keeps going by distance) and the far ground past 512 ft was
// drawn in blocks of 4 x 4 chunks. Side by side at load 4.5 to 5.5 (median
// of three runs of each build, shaders off / on), cpu_ms/frame: 6 riders
// 34.8 / 37.9 -> 29.2 / 34.7 ms, 40 bikes 50.8 / 57.8 -> 48.8 / 57.9 ms; the
// main thread 12.7 / 13.9 -> 9.7 / 11.5 ms and 13.5 / 15.4 -> 12.0 /
// 14.6 ms. Triangles: the models 28 456 -> 18 414 with 6 riders (the five
// other riders 14 ft and more away at 640 x 480 take their lower detail),
// 37 416 -> 31 352 with 40 bikes (most of the 8 in view are nearer than the
// 22 ft where 1024 x 768 switches), the ground 20 504 -> 19 496. Taking
// parts out one at a time (40 bikes, shaders off, about 47 ms in all): the
// far ground's single call about 13 ms (of it 3 ms on the main thread, the
// rest the rasteriser's set-up of 12 000 small triangles), the near ground
// with the tile pictures about 9 ms, the riders about 10 ms, the display
// 3 ms. "RUTLINE_BENCH_FRAMES=folder" keeps each case's last frame, to see
// what a change does to the pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <ctime>

#include "data/settings.h"
#include "game/app.h"
#include "game/app_race.h"
#include "game/race_hud.h"
#include "game/race_scene.h"
#include "platform/window.h"
#include "render/gl.h"
#include "render/render.h"
#include "track/track.h"

namespace {

// One offscreen window and renderer for every case, the race set up again
// when the rider count changes.
struct RenderBench {
    bool tried = false, ok = false;
    int riders = 0;
};
RenderBench bench_state;

bool ready_for(int riders) {
    RenderBench& b = bench_state;
    if (!b.tried) {
        b.tried = true;
        if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        WindowRequest wr;
        wr.width = 1024;
        wr.height = 768;
        wr.colour_bits = 32;
        wr.depth_bits = 24;
        b.ok = open_window(wr) && render_init();
        if (b.ok) install_race_graphics(race_state());
    }
    if (!b.ok) return false;
    if (b.riders != riders) {
        int kinds[kRiderSlots] = {};
        kinds[0] = kSlotHuman;
        for (int s = 1; s < riders; ++s) kinds[s] = kSlotRobot;
        RaceRequest req;
        req.kinds = kinds;
        RaceChoices choices;
        choices.track = "motocross";
        choices.number = "1";
        choices.model = "crf450(2013)";
        if (!set_up_race(race_state(), req, choices)) return false;
        b.riders = riders;
        app_state().viewed_slot = race_state().viewed_slot;
    }
    return true;
}

// Args: riders, width, height, shader programs (0 / 1).
void BM_RaceFrame(benchmark::State& state) {
    const int riders = int(state.range(0)), w = int(state.range(1)), h = int(state.range(2));
    if (!ready_for(riders)) {
        state.SkipWithError("no offscreen GL or no generated motocross track (QZ_HOME=build/game)");
        return;
    }
    set_choice(settings().use_shader, state.range(3) ? "Yes" : "No");
    AppState& app = app_state();
    app.view_mode = kChaseView;
    RenderFrame frame;
    frame.width = w;
    frame.height = h;
    frame.view_mode = kChaseView;
    update_race_scene();
    fill_race_overlay(app, frame);
    render_frame(frame);  // builds or drops the programs, loads what is drawn
    // The rasteriser's threads do most of the work: the processor time of
    // the whole process per frame is the steadier figure on a busy machine.
    timespec c0{}, c1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    for (auto _ : state) {
        render_frame(frame);
        glFinish();
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    // RUTLINE_BENCH_FRAMES=folder keeps the last frame of each case (a
    // binary PPM), to compare the pictures of two builds.
    if (const char* folder = std::getenv("RUTLINE_BENCH_FRAMES")) {
        std::vector<unsigned char> px(size_t(w) * size_t(h) * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        const std::string path = std::string(folder) + "/frame_" + std::to_string(riders) + "_" +
                                 std::to_string(w) + "_" + std::to_string(state.range(3)) + ".ppm";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fprintf(f, "P6 %d %d 255\n", w, h);
            for (int y = h - 1; y >= 0; --y) std::fwrite(&px[size_t(y) * w * 3], 1, size_t(w) * 3, f);
            std::fclose(f);
        }
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    const double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) * 1e-9;
    state.counters["cpu_ms/frame"] = cpu * 1000 / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["ground_tris"] = render_stats().ground_triangles;
    state.counters["model_tris"] = render_stats().model_triangles;
    state.counters["riders"] = render_stats().riders_drawn;
}
BENCHMARK(BM_RaceFrame)
    ->Args({6, 640, 480, 0})
    ->Args({6, 640, 480, 1})
    ->Args({40, 1024, 768, 0})
    ->Args({40, 1024, 768, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
