// rutline-sim hud: one frame of a scripted race drawn offscreen, written as a
// PNG, with every string of the heads-up display (and of the results screen
// when it shows) printed with its place on the screen. The riders are put on
// the gates by the game's own race setup and, once the gates drop, ride on
// steady throttles (slot 0, the player, the slowest) straight down the course.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "formats/image.h"
#include "game/app.h"
#include "game/app_race.h"
#include "game/race_hud.h"
#include "game/race_scene.h"
#include "platform/window.h"
#include "render/gl.h"
#include "render/hud_layout.h"
#include "render/render.h"
#include "render/screenshot.h"
#include "sim/controls.h"
#include "track/track.h"

namespace {

// Printed to stdout for --help; parse then returns 1, which cmd_hud turns into status 0.
const char* kHudHelp =
    "usage: rutline-sim hud --track NAME [options]\n"
    "\n"
    "Sets a race up, rides it for a while and draws one frame offscreen.\n"
    "\n"
    "options:\n"
    "  --riders N         riders in slots 0..N-1, slot 0 the player (default 6)\n"
    "  --seconds T        game time since the setup when the frame is drawn (default 20)\n"
    "  --laps L           the race's laps (default 5)\n"
    "  --minutes M        the race's minutes (default 0)\n"
    "  --width W, --height H   frame size (default 640 x 480)\n"
    "  --view chase|rider|trackside   (default chase)\n"
    "  --hidden-hud       no display, as the game's option\n"
    "  --draw-fps, --draw-time, --draw-render-stats   the option lines\n"
    "  --shader yes|no    the \"Use Shader Programs\" setting (default yes)\n"
    "  --ground METHOD    the \"Terrain Rendering Method\" setting (\"Software\",\n"
    "                     \"Hardware/Copy\", ... \"Shaders/Direct\"; default as the settings file)\n"
    "  --out FILE.png     where the frame goes (default hud.png)\n"
    "\n"
    "Prints 'text x= y= size= align= \"...\"' for every string drawn over the\n"
    "scene, then 'wrote FILE'. Exit 0 when the frame was written, 1 when the\n"
    "track or the offscreen GL could not be had, 2 for bad options.\n";

// The defaults match the help text; an empty ground leaves the settings file's choice in place.
struct HudOptions {
    std::string track, out = "hud.png", view = "chase", shader = "yes", ground;
    int riders = 6, width = 640, height = 480, laps = 5;
    double seconds = 20, minutes = 0;
    bool hidden = false, fps = false, time = false, stats = false;
};

// Returns 0 when the options are usable, 1 when help was printed, and 2 for an error.
int parse(int argc, char** argv, HudOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHudHelp, stdout);
            return 1;
        }
        // These four are the only options without a value. The nested conditional picks which flag
        // to set.
        if (a == "--hidden-hud" || a == "--draw-fps" || a == "--draw-time" || a == "--draw-render-stats") {
            (a == "--hidden-hud" ? o.hidden : a == "--draw-fps" ? o.fps : a == "--draw-time" ? o.time : o.stats) =
                true;
            continue;
        }
        // Every other option takes the next argument as its value, so a last argument without one
        // is an error.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "rutline-sim hud: unknown option or missing value '%s'\n", a.c_str());
            return 2;
        }
        const char* v = argv[++i];
        char* end = nullptr;
        double n = std::strtod(v, &end);
        // A value counts as a number only when the whole string parses and the result is finite.
        // So "6x" fails, while "1e2" gives 100; whole-number options truncate, so "--riders 2.7"
        // gives 2.
        bool number = end != v && !*end && std::isfinite(n);
        if (a == "--track") {
            o.track = v;
        } else if (a == "--out") {
            o.out = v;
        } else if (a == "--shader") {
            o.shader = v;
            // A bad --shader or --view value returns 2 without printing a message.
            if (o.shader != "yes" && o.shader != "no") return 2;
        } else if (a == "--ground") {
            o.ground = v;
        } else if (a == "--view") {
            o.view = v;
            if (o.view != "chase" && o.view != "rider" && o.view != "trackside") return 2;
        } else if (number && a == "--riders" && n >= 1 && n <= kRiderSlots) {
            o.riders = int(n);
        } else if (number && a == "--seconds" && n >= 0 && n <= 3600) {
            o.seconds = n;
        } else if (number && a == "--laps" && n >= 0 && n <= 1000) {
            o.laps = int(n);
        } else if (number && a == "--minutes" && n >= 0 && n <= 600) {
            o.minutes = n;
        } else if (number && a == "--width" && n >= 16 && n <= 4096) {
            o.width = int(n);
        } else if (number && a == "--height" && n >= 16 && n <= 4096) {
            o.height = int(n);
        } else {
            std::fprintf(stderr, "rutline-sim hud: bad option '%s %s'\n", a.c_str(), v);
            return 2;
        }
    }
    if (o.track.empty()) {
        std::fprintf(stderr, "rutline-sim hud: --track is needed\n");
        return 2;
    }
    return 0;
}

void print_items(const HudLayout& l) {
    static const char* const kAlign[] = {"left", "centre", "right"};
    // Only non-empty text items are printed, at their first position. align % 3 keeps the index
    // inside kAlign.
    for (const HudItem& it : l.items)
        if (it.kind == HudItem::kText && !it.text.empty())
            std::printf("text x=%.1f y=%.1f size=%.1f align=%s \"%s\"\n", it.x[0], it.y[0], it.size,
                        kAlign[it.align % 3], it.text.c_str());
}

// Cruises for the rider's next checkpoint, slot 0 at 18 mph and each later
// slot 2 mph faster, so the player has riders ahead to show in the strip.
void ride_to_next_checkpoint(const RaceState& race, int slot, BikeState& b) {
    const TimingTables& t = race.track.timing;
    int cp = sequence_checkpoint(t, race.timing[size_t(slot)].course_position);
    Vec3 at = body_position(b.body[kFrameBody]);
    // When the checkpoint index is out of range, the aim is the bike's own forward direction, so
    // the turn works out to zero.
    Vec3 aim = cp >= 0 && cp < int(t.checkpoints.size()) ? t.checkpoints[size_t(cp)].centre - at
                                                          : frame_forward(b);
    // e is the shortfall in mph from the slot's target, and slot % 8 wraps it. Slot 3 aims for 24
    // mph, and slot 8 aims for 18 again.
    float e = 18.0f + 2.0f * float(slot % 8) - frame_speed(b) * 0.6818182f;
    set_clutch(b, 1);
    // The throttle is clamped to 0..1. At the target it is 0.35; 10 mph under gives 1.55, clamped
    // to 1; 3 mph over gives -0.01, clamped to 0.
    set_throttle(b, std::fmin(1.0f, std::fmax(0.0f, 0.35f + 0.12f * e)));
    Vec3 f = frame_forward(b);
    // Headings are measured about the vertical with -z as straight ahead. std::remainder folds the
    // difference into -π..π so the bike turns the short way.
    double turn = std::atan2(-aim.x, -aim.z) - std::atan2(-f.x, -f.z);
    turn = std::remainder(turn, 2 * M_PI);
    // Steering is -1.5 times the turn, clamped to -1..1. A turn of 0.5 rad steers -0.75.
    set_steer(b, float(std::fmax(-1.0, std::fmin(1.0, -1.5 * turn))));
}

}  // namespace

int cmd_hud(int argc, char** argv) {
    HudOptions o;
    // Help gives status 0; any parse error gives 2.
    if (int r = parse(argc, argv, o)) return r == 1 ? 0 : 2;
    // The ground method is chosen by name before the window opens; an unknown name gives status 2.
    if (!o.ground.empty() && !set_choice(settings().render_texture, o.ground.c_str())) {
        std::fprintf(stderr, "rutline-sim hud: no ground method '%s'\n", o.ground.c_str());
        return 2;
    }
    // No display needed: SDL's offscreen driver gives a software context.
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    WindowRequest wr;
    wr.width = o.width;
    wr.height = o.height;
    wr.colour_bits = 32;
    wr.depth_bits = 24;
    if (!open_window(wr)) {
        std::fprintf(stderr, "rutline-sim hud: no offscreen GL: %s\n", last_error());
        return 1;
    }
    // The status stays 1 unless the PNG is written. That includes a failed render_init, which
    // skips straight to closing the window.
    int status = 1;
    // The shader setting is chosen before render_init.
    set_choice(settings().use_shader, o.shader == "yes" ? "Yes" : "No");
    AppState& app = app_state();
    RaceState& race = race_state();
    if (render_init()) {
        install_race_graphics(race);
        app.tracks = game_track_list();
        int kinds[kRiderSlots] = {};
        kinds[0] = kSlotHuman;
        // Slots 1 to riders-1 are robots; the slots past them keep kind 0.
        for (int s = 1; s < o.riders; ++s) kinds[s] = kSlotRobot;
        RaceRequest req;
        req.kinds = kinds;
        req.laps = o.laps;
        req.time_limit_ticks = race_duration_ticks(o.minutes);
        RaceChoices choices;
        choices.track = o.track;
        choices.name = "Player";
        choices.number = "1";
        choices.model = "crf450(2013)";
        if (set_up_race(race, req, choices)) {
            // Every rider cruises by the script below, the player slowest, so
            // the order is known: the computer riders' own pilot stays off.
            race.sim.hooks.auto_pilot = nullptr;
            app.viewed_slot = race.viewed_slot;
            app.view_mode = o.view == "rider" ? kRiderView : o.view == "trackside" ? kTracksideView : kChaseView;
            app.options.show_hud = !o.hidden;
            app.options.draw_fps = o.fps;
            app.options.draw_time = o.time;
            app.options.draw_render_stats = o.stats;
            RenderFrame first;
            first.width = o.width, first.height = o.height, first.view_mode = app.view_mode;
            app.clock.total_time = 0;
            fill_race_overlay(app, first);  // the introduction counts from here
            // The tick count is truncated, and each tick is run through the race loop the game
            // uses.
            const int ticks = int(o.seconds * kTicksPerSecond);
            for (int t = 0; t < ticks; ++t) {
                // Controls are set only after the gate tick, so before the gates drop the riders
                // are left to the race setup.
                if (race.sim.tick > race.rules.start_tick)
                    for (int s = 0; s < o.riders; ++s)
                        if (BikeState* b = race_slot_bike(s)) ride_to_next_checkpoint(race, s, *b);
                run_race_tick(app.viewed_slot);
            }
            // The clock is set to the frame's time, so the overlay and the frame agree.
            app.clock.total_time = o.seconds;
            RenderFrame frame;
            frame.width = o.width;
            frame.height = o.height;
            frame.view_mode = app.view_mode;
            frame.total_time = o.seconds;
            update_race_scene();
            // A frame first so the render statistics lines have figures.
            fill_race_overlay(app, frame);
            // The second overlay and render use the figures the first render produced. The pixels
            // are read from that second render's back buffer.
            render_frame(frame);
            fill_race_overlay(app, frame);
            render_frame(frame);
            // Three bytes per pixel with pack alignment 1, so rows are not padded. For example, a
            // 641-wide row is 1923 bytes, which is not a multiple of 4.
            std::vector<unsigned char> px(size_t(o.width) * size_t(o.height) * 3);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadBuffer(GL_BACK);
            glReadPixels(0, 0, o.width, o.height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
            // The results screen is laid out for the frame's size; the HUD uses its own layout.
            if (frame.hud) print_items(layout_hud(*frame.hud));
            if (frame.results) print_items(layout_results_screen(*frame.results, o.width, o.height));
            std::vector<uint8_t> png;
            // glReadPixels returns the bottom row first, so the rows are flipped into top-first
            // order for the PNG.
            Image img = flip_rows(px.data(), o.width, o.height);
            FILE* f = nullptr;
            if (encode_png(img, png) && (f = std::fopen(o.out.c_str(), "wb"))) {
                bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
                // The fclose result counts too, so a write that fails on flush is reported.
                ok = std::fclose(f) == 0 && ok;
                if (ok) {
                    std::printf("wrote %s\n", o.out.c_str());
                    status = 0;
                }
            }
            if (status) std::fprintf(stderr, "rutline-sim hud: can't write '%s'\n", o.out.c_str());
        } else {
            std::fprintf(stderr, "rutline-sim hud: the track '%s' did not load\n", o.track.c_str());
        }
        // The race is freed whether or not set_up_race succeeded.
        free_race(race);
        render_shutdown();
    }
    close_window();
    return status;
}
