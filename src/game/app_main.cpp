// The game's spine: start-up in its fixed order, the main loop, shutdown.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "game/app.h"
#include "game/app_menus.h"
#include "game/app_network.h"
#include "game/app_race.h"
#include "game/app_seams.h"
#include "render/render.h"
#include "game/app_sound.h"
#include "data/cmdline.h"
#include "race/series.h"
#include "data/datafile.h"
#include "core/log.h"
#include "data/settings.h"
#include "sim/step.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "platform/window.h"

namespace {

constexpr const char* kMenuKeyNames[menu_key_count] = {
    "up",  "down",  "left",        "right",        "enter",   "keypad enter",
    "esc", "pause", "cursor-left", "cursor-right", "page up", "page down",
};

bool cpu_has_mmx() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("mmx");
#else
    return false;
#endif
}

// Fills the run options from the settings before the command line overrides them.
void options_from_settings(RunOptions& o) {
    const Settings& s = settings();
    o.width = s.xres;
    o.height = s.yres;
    o.draw_fps = s.draw_fps;
    o.draw_time = s.draw_time;
    o.draw_ping = s.draw_ping;
    RenderValues rv = derived_render_values(s);
    o.ground_detail_scale = rv.ground_detail_scale;
    o.ground_texture_reduction = rv.ground_texture_reduction;
    o.model_texture_reduction = rv.model_texture_reduction;
    o.lod_scale = rv.lod_scale;
    o.lod_bias = rv.lod_bias;
    o.roost_particles = rv.roost_particles;
    o.sim_threads = s.sim_threads;
}

void fix_view_mode(AppState& app) {
    app.view_mode = fixed_view_mode(app.view_mode, race_track_loaded(),
                                    race_slot_bike(app.viewed_slot) != nullptr);
}

// Step 3 of a pass. False when the window has gone.
bool draw_pass(AppState& app) {
    int w = 0, h = 0;
    if (!begin_frame(&w, &h)) return window_is_open();
    app.window_width = w;
    app.window_height = h;
    // A windowed game remembers the size the player dragged it to.
    if (settings().video_mode.index == video_mode_windowed) {
        settings().xres = w;
        settings().yres = h;
    }
    // The roost the player asks to see, as the menus leave it.
    follow_roost_density(race_state(), settings().roost_density.value);
    seam_draw_frame(app, w, h);
    if (app.options.gl_finish) glFinish();
    // With --debug, what the frames draw, once a second of game time.
    static double last_stats_log = -1;
    if (app.options.debug_level >= 1 && app.clock.total_time - last_stats_log >= 1) {
        last_stats_log = app.clock.total_time;
        const RenderStats& rs = render_stats();
        log_printf("Render stats: %d ground triangles, %d riders, %d roost particles, %d ground samples refreshed\n",
                   rs.ground_triangles, rs.riders_drawn, rs.particles_drawn, rs.terrain_samples_refreshed);
    }
    return swap_buffers();
}

void log_gl_strings() {
    auto text = [](GLenum name) {
        const GLubyte* s = glGetString(name);
        return s ? reinterpret_cast<const char*>(s) : "";
    };
    log_printf("GL_VENDOR: %s\n", text(GL_VENDOR));
    log_printf("GL_RENDERER: %s\n", text(GL_RENDERER));
    log_printf("GL_VERSION: %s\n", text(GL_VERSION));
    log_printf("GL_EXTENSIONS: %s\n", text(GL_EXTENSIONS));
}

void resolve_controls(AppState& app) {
    app.cursor_axes[0] = open_axis("cursor-x");
    app.cursor_axes[1] = open_axis("cursor-y");
    resolve_bindings(settings());
    for (int i = 0; i < menu_key_count; i++)
        app.menu_key_resolved[i] = code_for_name(kMenuKeyNames[i], &app.menu_keys[i]);
    app.binding_key_values.assign(binding_count, 0.0f);
}

// Frame timing's last step: the pointer drives the open menu.
void follow_pointer(AppState& app) {
    if (app.cursor_axes[0] < 0 || app.cursor_axes[1] < 0) return;
    float x = read_axis(app.cursor_axes[0]);
    float y = read_axis(app.cursor_axes[1]);
    bool moved = app.cursor_read && (x != app.last_cursor[0] || y != app.last_cursor[1]);
    app.cursor_read = true;
    app.last_cursor[0] = x;
    app.last_cursor[1] = y;
    if (moved && seam_menu_open()) seam_menu_pointer(app, x, y, app.pointer_button);
}

void run_main_loop(AppState& app) {
    LoopClock clock = real_loop_clock();
    int next_report = 128;
    for (;;) {
        if (quit_signal_received() && !app.quit) {
            log_printf("Quit signal received\n");
            app.quit = true;
        }
        if (app.quit) break;
        fix_view_mode(app);
        if (!draw_pass(app)) {
            log_printf("The window has gone\n");
            break;
        }
        update_engine_sounds(app);
        double now = time_frame(app, clock);
        follow_pointer(app);
        run_ticks(app, now, app_tick_body);
        // A warp run races on and on: once the leader has run every lap the
        // next race starts.
        if (app.options.warp && race_track_loaded() && warp_race_over(race_state()))
            restart_warp_race(app);
        if (app.ticks_run >= next_report) {
            log_debug(1, "Tick loop: %d ticks, %.3f s granted, frames %.4f..%.4f s\n",
                      app.ticks_run, app.clock.total_time, app.clock.shortest, app.clock.longest);
            next_report = app.ticks_run + 128;
        }
        age_messages(app.clock.total_time);
    }
}

void shut_down(AppState& app) {
    log_printf("Shutting down\n");
    if (app.connected) seam_disconnect(app);
    app.connected = false;
    store_series_result(race_state());
    save_race_lines(race_state());
    // The race teardown logs "Deallocating bikes" / "Finished deallocating bikes".
    free_race(race_state());
    seam_close_demo(app);
    close_race_world();
    app.tracks.clear();
    app.demos.clear();

    close_binding_axes(settings());
    for (int& axis : app.cursor_axes) {
        close_axis(axis);
        axis = -1;
    }
    close_all_axes();
    close_game_audio(app);
    render_shutdown();
    close_window();

    if (!settings_write()) log_printf("Can't write the settings file\n");
    log_printf("Shutdown complete\n");
    log_close();
    // Lets the audio thread and the desktop settle before the process ends.
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int fixed_view_mode(int view_mode, bool track_loaded, bool viewed_bike) {
    if (!track_loaded) return 5;
    if (!viewed_bike) return 4;
    // The trackside cameras are there while riding too: Tab and the digit
    // keys reach them as the key list promises.
    return view_mode == 5 ? 0 : view_mode;
}

namespace {

// The usage text of --help: the options, then the keys as this player has
// them bound, then the keys that are always the same.
std::string usage_text(const Settings& s) {
    std::string text =
        "usage: rutline [options] [demo file]\n"
        "\n"
        "Opens on the main menu over the chosen track; the settings file \"config\"\n"
        "in the home folder keeps the last one, the menus' settings and the key\n"
        "bindings.\n"
        "\n"
        "options:\n";
    text += command_line_help();
    text += "\nkeys:\n";
    auto line = [&text](const std::string& what, const std::string& key) {
        text += "  " + what;
        text += what.size() < 20 ? std::string(20 - what.size(), ' ') : std::string("  ");
        text += key + "\n";
    };
    for (const Binding& b : s.bindings) {
        std::string key = b.key_name && *b.key_name ? b.key_name : "";
        if (b.axis_name && *b.axis_name) key += std::string(key.empty() ? "" : ", ") + b.axis_name;
        line(b.label, key.empty() ? "(not bound)" : key);
    }
    line("Views", "Tab: rider, chase, trackside");
    line("Trackside cameras", "1-9 (0: the camera that follows the rider)");
    line("Back on course", "r (also after 3 s off the map or 10 s stuck)");
    line("Menu", "Esc");
    return text;
}

}  // namespace

AppState& app_state() {
    static AppState state;
    return state;
}

double app_total_time() {
    return app_state().clock.total_time;
}

void request_quit() {
    app_state().quit = true;
}

int app_main(int argc, char** argv) {
    connect_log_to_platform();
    install_out_of_memory_handler();
    install_quit_signals();
    AppState& app = app_state();

    // 1. A clean message list. Standard output is already raw bytes here.
    clear_messages();

    // 2. Data files: the home folder, the log in it, the game data check.
    if (!datafile_startup()) {
        show_fatal_message("Problem starting Rutline", "Can't find game data\n");
        log_close();
        return 0;
    }

    // 3. The physics shapes the multiplayer client compares.
    check_physics_shapes();

    // 4. Server history, video modes, processor check.
    for (std::string& name : settings().server_name_hist) name.clear();
    build_video_mode_list(settings(), display_modes());
    bool mmx = cpu_has_mmx();
    if (!mmx) log_printf("This CPU does not have MMX!\n");

    // 5. and 6. Rider assists from the stability level, the graphics preset,
    // the skin lists.
    seam_prepare_bike_setup();
    apply_graphics_preset(settings(), preset_compatibility);

    // 7. The settings file.
    settings_read();

    // 8. The command line over the settings.
    options_from_settings(app.options);
    app.options.mmx_blending = mmx;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLineResult parsed = parse_command_line(args, app.options);
    if (!parsed.messages.empty()) std::fputs(parsed.messages.c_str(), stderr);
    if (parsed.help) std::fputs(usage_text(settings()).c_str(), stdout);
    if (parsed.exit_status >= 0) {
        int status = parsed.exit_status;
        if (app.options.open_home && !open_home_folder()) status = 1;
        log_close();
        return status;
    }
    if (app.options.ignore_mmx && mmx) log_printf("Ignoring MMX\n");
    if (!mmx) app.options.mmx_blending = false;
    set_log_level(app.options.debug_level);
    set_message_lines(settings().message_lines);
    sim_config().threads =
        app.options.sim_threads > 0 ? std::clamp(app.options.sim_threads, 1, 16) : default_physics_threads();

    // 9. and 10. Tracks and demos.
    // The same list rutline-sim shows (it logs each track at debug level 1).
    app.tracks = game_track_list();
    if (app.tracks.empty()) {
        std::fputs("No tracks found\n", stderr);
        log_close();
        return 1;
    }
    app.demos = build_demo_list(data_name_list());

    // 11. Points series, against the installed tracks; 12. the start track.
    {
        std::vector<std::string> folders;
        for (const TrackEntry& t : app.tracks) folders.push_back(t.folder);
        series_book().list = load_all_series(folders);
    }
    app.chosen_track = choose_start_track(app.tracks, app.options.start_track, settings().track);
    // The settings file remembers the chosen track, so the next start opens on it.
    if (app.chosen_track >= 0) settings().track = app.tracks[app.chosen_track].folder;

    // 13. The window.
    WindowRequest request;
    request.title = "Rutline";
    int mode_w = 0, mode_h = 0;
    bool fullscreen = false;
    video_mode_size(settings(), &mode_w, &mode_h, &fullscreen);
    if (fullscreen) {
        request.width = mode_w;
        request.height = mode_h;
        request.fullscreen = true;
    } else {
        request.width = app.options.width;
        request.height = app.options.height;
    }
    request.colour_bits = app.options.colour_depth;
    request.depth_bits = app.options.depth_bits;
    if (!open_window(request)) {
        std::fprintf(stderr, "Can't open the game window: %s\n", last_error());
        log_close();
        return 1;
    }

    // 14. Audio.
    open_game_audio(app);

    // 15. Wait until the window can be drawn.
    bool drawable = false;
    for (int attempt = 0; attempt < 161 && !drawable; attempt++) {
        int w, h;
        pump_window_events();
        drawable = begin_frame(&w, &h);
        if (!drawable) std::this_thread::sleep_for(std::chrono::microseconds(62500));
    }

    if (drawable) {
        // 16. and 17. Graphics: what the driver offers, the renderer, one frame.
        log_gl_strings();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (app.options.flat_shading) glShadeModel(GL_FLAT);
        seam_init_renderer(app);
        if (swap_buffers()) {
            // 18. Controls: pointer axes, bindings, the fixed menu keys.
            resolve_controls(app);
            // 19. to 22. Physics world, the demo argument, rider slots, the first race.
            open_race_world();
            bool roost_fixed = std::any_of(args.begin(), args.end(), [](const std::string& a) {
                return a.rfind("--roostfrequency", 0) == 0;
            });
            set_terrain_effect_options(race_state(), app.options.erosion,
                                       app.options.roost_particles, roost_fixed);
            bool demo = !app.options.file_argument.empty();
            if (demo) seam_open_demo(app, app.options.file_argument.c_str());
            empty_rider_slots(demo);
            if (app.chosen_track >= 0) start_first_race(app, demo);
            // 23. Into the loop, with the main menu open unless joining a server.
            init_menus(app);
            app.view_mode = 0;
            if (app.options.server_address.empty()) seam_open_main_menu(app);
            else if (network_connect(app.options.server_address, app.options.server_password,
                                     clock_seconds(clock_now()), app.options.fake_lag,
                                     app.options.fake_loss))
                app.connected = true;
            app.clock = FrameClock();
            app.clock.last_frame_time = clock_seconds(clock_now());
            log_printf("Entering the main loop\n");
            run_main_loop(app);
        }
    } else {
        log_printf("The window never became drawable\n");
    }

    shut_down(app);
    return 0;
}
