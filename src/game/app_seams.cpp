#include "game/app_seams.h"

#include <cstdio>
#include <string>
#include <vector>

#include "game/app.h"
#include "game/app_menus.h"
#include "game/app_network.h"
#include "game/app_race.h"
#include "game/app_sound.h"
#include "game/race_hud.h"
#include "game/race_scene.h"
#include "core/log.h"
#include "data/settings.h"
#include "net/client.h"
#include "platform/clock.h"
#include "render/gl.h"
#include "render/render.h"
#include "replay/demo.h"
#include "sim/setup.h"

namespace {

// Writes the frame to standard output as a binary PPM, bottom row first.
void record_video_frame(int width, int height) {
    std::vector<unsigned char> pixels;
    try {
        pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    } catch (...) {
        return;  // a frame that cannot be read back is skipped
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    std::printf("P6\n%d %d\n255\n", width, height);
    std::fwrite(pixels.data(), 1, pixels.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

bool seam_init_renderer(AppState& app) {
    RenderSettings& rs = render_settings();
    const Settings& s = settings();
    rs.fov = static_cast<float>(s.fov.value);
    rs.first_person_height = static_cast<float>(s.first_person_height.value);
    rs.first_person_angle = static_cast<float>(s.first_person_angle.value);
    rs.third_person_height = static_cast<float>(s.third_person_height.value);
    rs.third_person_distance = static_cast<float>(s.third_person_distance.value);
    rs.chase_centre =
        Vec3{app.options.chase_center[0], app.options.chase_center[1], app.options.chase_center[2]};
    rs.ground_detail_scale = app.options.ground_detail_scale;
    rs.max_detail_distance = app.options.max_detail_distance;
    rs.flat_shading = app.options.flat_shading;
    rs.print_orientation = app.options.print_orientation;
    rs.glfinish = app.options.gl_finish;
    rs.texture_compression = derived_render_values(s).texture_compression;
    rs.ground_mipmaps = std::string(s.ground_mipmaps.text()) == "Yes";
    rs.lod_scale = app.options.lod_scale;
    rs.lod_bias = app.options.lod_bias;
    if (!render_init()) return false;
    install_race_graphics(race_state());
    return true;
}

void seam_draw_frame(AppState& app, int width, int height) {
    RenderFrame frame;
    frame.width = width;
    frame.height = height;
    frame.view_mode = app.view_mode;
    frame.trackside_camera = app.trackside_camera;
    frame.paused = app.paused;
    frame.show_paused = app.options.show_pause;
    // Riding on a server without a place in its race: "Warmup mode".
    frame.warmup = race_slot_live(app.viewed_slot) && seam_warming_up(app);
    frame.total_time = app.clock.total_time;
    for (int i = 0; i < kControlInputs; i++) frame.control_inputs[i] = app.control_inputs[i];
    // Video frames and screenshots show the race, not the messages over it
    // (nor the "Saved" line of the last screenshot).
    const bool video = app.options.record_video && !app.paused && app.view_mode != 5;
    const bool screenshot = app.screenshot_requested;
    app.screenshot_requested = false;
    if (video || screenshot)
        frame.read_back = [video, screenshot](int w, int h) {
            if (video) record_video_frame(w, h);
            if (screenshot) render_screenshot(w, h);
        };
    add_menu_frame_hooks(app, frame);
    update_race_scene();
    fill_race_overlay(app, frame);
    render_frame(frame);
}

bool seam_warming_up(AppState& app) {
    return app.connected && client_warming_up(net_client());
}

void seam_simulation_tick(AppState& app) {
    // On a server the race clock starts with the server's first tick.
    if (app.connected && !network_clock_running()) return;
    run_race_tick(app.viewed_slot);
    record_tick_sound(app);
}
bool seam_reversed_steering() {
    return std::string(bike_setup_globals().player.reverse_steering.text()) == "Yes";
}
bool seam_sticky_dab() {
    return std::string(bike_setup_globals().player.sticky_dab.text()) == "Yes";
}
void seam_prepare_bike_setup() {
    BikeSetup& player = bike_setup_globals().player;
    apply_stability_preset(player, player.stability.value);
    rebuild_skin_lists(player);
    // The bike keys of the settings file go to the player's setup.
    install_bike_settings_hook();
}

bool seam_menu_open() {
    return menu_open(menu_state());
}
void seam_open_main_menu(AppState& app) {
    refresh_menu_state(app);
    open_menu(menu_state(), kMenuMain);
}
void seam_close_menu(AppState&) {
    MenuState& m = menu_state();
    if (m.page == kMenuChat) {
        // Leaving the chat line brings the messages back to the newest.
        console_state().scrollback = 0;
        set_message_scrollback(0);
    }
    close_menu(m);
}
void seam_menu_event(AppState& app, uint32_t code, bool pressed) {
    if (!pressed) return;
    MenuState& m = menu_state();
    refresh_menu_state(app);
    if (m.page == kMenuChat) {
        ConsoleHost host = game_console_host(app);
        if (chat_key(console_state(), host, m.keys, code) == ChatKeyResult::done)
            seam_close_menu(app);
        return;
    }
    int before = m.page;
    carry_out_menu_action(app, menu_key(m, code));
    if (m.page == kMenuPlayback && before != kMenuPlayback) refresh_demo_list(app);
}
void seam_open_chat(AppState& app) {
    refresh_menu_state(app);
    open_menu(menu_state(), kMenuChat);
    // The key that opened the line types its letter next: not into the line.
    console_state().swallow_char = true;
}

void seam_menu_pointer(AppState& app, float x, float y, bool button_held) {
    refresh_menu_state(app);
    carry_out_menu_action(app, menu_pointer(menu_state(), x, y, button_held));
}

void seam_network_step(AppState& app) {
    if (!client_connected(net_client())) {
        app.connected = false;
        return;
    }
    network_step(clock_seconds(clock_now()));
    app.connected = client_connected(net_client());
    // The server's race: the player rides (or watches) the slot it gave.
    if (network_take_new_race()) app.viewed_slot = race_state().viewed_slot;
}

void seam_disconnect(AppState& app) {
    NetClient& c = net_client();
    if (client_connected(c)) {
        // The leaving packet goes out now; nobody waits for the answer.
        client_disconnect(c);
        client_network_step(c, clock_seconds(clock_now()), race_state().sim.tick);
        client_reset(c);
        network_step(clock_seconds(clock_now()));  // the server's settings go
    }
    app.connected = false;
}

bool seam_open_demo(AppState& app, const char* file) {
    // Watching a demo leaves the server first.
    if (app.connected) seam_disconnect(app);
    std::vector<std::string> folders;
    for (const TrackEntry& t : app.tracks) folders.push_back(t.folder);
    int track = open_demo_argument(file, folders);
    if (track < 0) return false;
    app.chosen_track = track;
    return true;
}
void seam_close_demo(AppState&) {
    stop_recording();
    close_playback();
}
