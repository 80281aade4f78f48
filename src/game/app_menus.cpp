// The menus and the chat line in the running game.
#include "game/app_menus.h"

#include <GL/gl.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "game/app.h"
#include "game/app_network.h"
#include "game/app_race.h"
#include "game/app_seams.h"
#include "game/app_sound.h"
#include "platform/clock.h"
#include "platform/window.h"
#include "render/font.h"
#include "render/render.h"
#include "replay/demo.h"
#include "sim/setup.h"
#include "ui/menu_draw.h"

namespace {

// Returns an empty string instead of null when the driver gives no string, so the menu's vendor
// and renderer text can always be built.
const char* gl_text(GLenum name) {
    const GLubyte* s = glGetString(name);
    return s ? reinterpret_cast<const char*>(s) : "";
}

// The index of the track with this folder, or -1 when none matches; start_menu_race uses -1 to
// keep its previous choice.
int track_index(const AppState& app, const std::string& folder) {
    for (size_t i = 0; i < app.tracks.size(); ++i)
        if (app.tracks[i].folder == folder) return int(i);
    return -1;
}

// A rotation as a quaternion (w, x, y, z) from the camera's axes.
void camera_quaternion(const ViewCamera& cam, float q[4]) {
    // The columns of m are the camera's x, y and z axes. With forward (0,0,-1) and up (0,1,0), x
    // comes out as (1,0,0), m is the identity, trace is 3, s is 4, and q is (1,0,0,0).
    Vec3 z = -cam.forward;  // the eye looks down -z
    Vec3 y = cam.up;
    Vec3 x = cross(y, z);
    float m[3][3] = {{x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}};
    float trace = m[0][0] + m[1][1] + m[2][2];
    if (trace > 0) {
        float s = std::sqrt(trace + 1.0f) * 2;
        q[0] = 0.25f * s;
        q[1] = (m[2][1] - m[1][2]) / s;
        q[2] = (m[0][2] - m[2][0]) / s;
        q[3] = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2;
        q[0] = (m[2][1] - m[1][2]) / s;
        q[1] = 0.25f * s;
        q[2] = (m[0][1] + m[1][0]) / s;
        q[3] = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2;
        q[0] = (m[0][2] - m[2][0]) / s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = 0.25f * s;
        q[3] = (m[1][2] + m[2][1]) / s;
    } else {
        float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2;
        q[0] = (m[1][0] - m[0][1]) / s;
        q[1] = (m[0][2] + m[2][0]) / s;
        q[2] = (m[1][2] + m[2][1]) / s;
        q[3] = 0.25f * s;
    }
}

Vec3 rotate_by(const float q[4], Vec3 v) {
    Vec3 u{q[1], q[2], q[3]};
    float w = q[0];
    // Rotates v by the quaternion as 2(u·v)u + (w²−u·u)v + 2w(u×v); q is taken to be unit length,
    // as camera_quaternion produces it.
    return u * (2.0f * dot(u, v)) + v * (w * w - dot(u, u)) + cross(u, v) * (2.0f * w);
}

// Turns a direction about an axis by an angle.
Vec3 turn(Vec3 v, Vec3 axis, float angle) {
    float c = std::cos(angle), s = std::sin(angle);
    // Rodrigues' rotation; axis must be unit length, or the result is scaled and skewed.
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

// ---- the network client, as the Multiplayer page and the chat line use it ----

bool network_available() {
    return true;
}

// The Multiplayer page's Connect: the command line's password and simulated
// conditions hold for a menu connection too.
bool menu_connect(AppState& app, const std::string& server) {
    // Any current connection is dropped first, and connected then takes the new attempt's result,
    // so a failed connect leaves the game disconnected.
    if (app.connected) seam_disconnect(app);
    app.connected = network_connect(server, app.options.server_password,
                                    clock_seconds(clock_now()), app.options.fake_lag,
                                    app.options.fake_loss);
    return app.connected;
}

void network_request_restart(AppState& app) {
    if (app.connected) client_request_restart(net_client());
}

std::vector<MenuRiderRow> network_rider_rows(AppState&) {
    std::vector<MenuRiderRow> rows;
    // Each client row is copied into a menu row in the same order, keeping the slot, ping, bike
    // and name.
    for (const NetRiderRow& r : client_rider_table(net_client()))
        rows.push_back({r.slot, r.ping_ms, r.bike, r.name});
    return rows;
}

void network_chat(AppState&, const std::string& text) {
    client_chat(net_client(), text);
}

void network_send_file(AppState&, const std::string& name) {
    client_send_file(net_client(), name);
}

void set_menu_demos(const AppState& app) {
    MenuState& m = menu_state();
    // Names and labels are rebuilt together as parallel lists, so the same index gives a demo's
    // file name and its shown label.
    m.demo_names.clear();
    m.demo_labels.clear();
    for (const DemoEntry& d : app.demos) {
        m.demo_names.push_back(d.name);
        m.demo_labels.push_back(d.display);
    }
}

}  // namespace

void init_menus(AppState& app) {
    MenuState& m = menu_state();
    // Called once the renderer is up; the GL strings are read here, so a current context is
    // needed.
    m.keys = resolve_menu_keys();
    m.tracks = app.tracks;
    m.chosen_track = app.chosen_track;
    set_menu_demos(app);
    m.rotate_lineup = app.options.rotate_lineup;
    m.gl_vendor = gl_text(GL_VENDOR);
    m.gl_renderer = gl_text(GL_RENDERER);
}

void refresh_demo_list(AppState& app) {
    // The data files are rescanned before the list is rebuilt, so newly recorded demos appear in
    // the menu.
    data_rescan();
    app.demos = build_demo_list(data_name_list());
    set_menu_demos(app);
}

void refresh_menu_state(AppState& app) {
    MenuState& m = menu_state();
    m.total_time = app.clock.total_time;
    m.connected = app.connected;
    m.network_available = network_available();
    // Rider rows come from the network only while connected; otherwise the list is emptied.
    m.riders = app.connected ? network_rider_rows(app) : std::vector<MenuRiderRow>();
    m.capturing = app.capturing_binding;
    m.width = app.window_width;
    m.height = app.window_height;
    // The menu sees a bike only when the viewed slot is live; otherwise it gets null.
    m.live_bike = race_slot_live(app.viewed_slot) ? race_slot_bike(app.viewed_slot) : nullptr;
}

bool start_menu_race(AppState& app, const MenuStart& start) {
    // A menu race is always local: any server connection ends before the race is set up.
    if (app.connected) seam_disconnect(app);
    app.connected = false;
    RaceState& race = race_state();
    ProgressFn progress;
    if (race.graphics.progress) progress = race.graphics.progress;
    // A known track becomes the choice; an unknown one keeps the previous choice, and with none at
    // all the first track is taken. Only an empty track list makes the start fail.
    int track = track_index(app, start.track);
    if (track >= 0) app.chosen_track = track;
    if (app.chosen_track < 0 && !app.tracks.empty()) app.chosen_track = 0;
    if (app.chosen_track < 0) return false;
    RaceChoices choices = player_race_choices(app);
    bool ok = false;
    if (start.mode == MenuStartMode::series || start.mode == MenuStartMode::series_practice) {
        ok = enter_series_event(race, start.series, start.mode == MenuStartMode::series_practice,
                                choices, progress);
    } else {
        RaceRequest request;
        // A time trial passes no rider kinds; every other mode passes the menu's kinds.
        request.kinds = start.mode == MenuStartMode::time_trial ? nullptr : start.kinds.data();
        request.record_demo = start.record;
        request.time_limit_ticks = start.time_limit_ticks;
        request.laps = start.laps;
        request.skill = start.skill;
        if (start.mode == MenuStartMode::demo) {
            // The previous playback is closed before the new demo opens; each failure path reports
            // a message and returns false before the race is touched.
            close_playback();
            std::string reason;
            if (!open_playback(start.demo, reason)) {
                show_message("Can't play demo '%s': %s", start.demo.c_str(), reason.c_str());
                return false;
            }
            // The demo's header names its track; that track overrides the menu's choice so the
            // replay runs where it was recorded.
            int demo_track = track_index(app, replay_state().player.header.track);
            if (demo_track < 0) {
                show_message("Can't play demo '%s': track '%s' not found", start.demo.c_str(),
                             replay_state().player.header.track.c_str());
                close_playback();
                return false;
            }
            app.chosen_track = demo_track;
            choices.track = app.tracks[size_t(demo_track)].folder;
            request.from_demo = true;
        }
        ok = set_up_race(race, request, choices, progress);
    }
    // The viewed slot and unpausing follow the attempt whether it worked or not; a failed set-up
    // sets view mode 5, the no-track view.
    app.viewed_slot = race.viewed_slot;
    app.paused = false;
    if (!ok) app.view_mode = 5;
    // Indexed by the mode's integer value, so this list's order follows MenuStartMode's.
    static const char* const kModes[] = {"race", "time trial", "demo", "series event",
                                         "series practice"};
    log_printf("Menu start: %s on '%s'%s\n", kModes[int(start.mode)], race.loaded_track.c_str(),
               ok ? "" : " failed");
    menu_state().chosen_track = app.chosen_track;
    return ok;
}

void carry_out_menu_action(AppState& app, const MenuAction& a) {
    switch (a.kind) {
        case MenuActionKind::none:
            return;
        case MenuActionKind::start:
            start_menu_race(app, a.start);
            return;
        case MenuActionKind::quit:
            request_quit();
            return;
        case MenuActionKind::connect:
            menu_connect(app, a.server);
            return;
        case MenuActionKind::disconnect:
            seam_disconnect(app);
            app.connected = false;
            return;
        case MenuActionKind::request_restart:
            network_request_restart(app);
            return;
        case MenuActionKind::capture_binding:
            start_binding_capture(app, a.binding);
            return;
        case MenuActionKind::switch_video_mode: {
            int w = 0, h = 0;
            bool fullscreen = false;
            // The mode already chosen in the settings decides the target: its size when
            // fullscreen, otherwise the window.
            video_mode_size(settings(), &w, &h, &fullscreen);
            bool ok = fullscreen ? switch_to_fullscreen(w, h) : switch_to_window();
            if (!ok) show_message("Can't switch to %s", settings().video_mode.text());
            return;
        }
    }
}

ConsoleHost race_console_host(RaceState& race, int viewed_slot) {
    ConsoleHost host;
    // The track pointer is set only for a loaded track; console commands see null otherwise.
    if (race.track.loaded) host.track = &race.track;
    host.force_reload = &race.force_reload;
    host.tick = race.sim.tick;
    // An out-of-range slot leaves viewed_bike unset; viewed_live also needs a human rider in that
    // slot.
    if (viewed_slot >= 0 && viewed_slot < kRiderSlots) {
        host.viewed_bike = race.sim.slots[size_t(viewed_slot)].bike.get();
        host.viewed_live = host.viewed_bike && race.sim.slots[size_t(viewed_slot)].kind == kRiderHuman;
    }
    for (int s : race.riders)
        if (BikeState* b = race.sim.slots[size_t(s)].bike.get())
            host.riders.push_back({s, race.slots[s].number, b});
    return host;
}

ConsoleHost game_console_host(AppState& app) {
    RaceState& race = race_state();
    ConsoleHost host = race_console_host(race, app.viewed_slot);
    host.now = app.clock.total_time;
    host.connected = app.connected;
    // The description is shown only when the loaded race really is on the chosen track.
    if (app.chosen_track >= 0 && app.chosen_track < int(app.tracks.size()) && host.track &&
        app.tracks[size_t(app.chosen_track)].folder == race.loaded_track)
        host.track_description = app.tracks[size_t(app.chosen_track)].description;
    host.frame_histogram = app.clock.histogram;
    host.draw_fps = &app.options.draw_fps;
    host.draw_time = &app.options.draw_time;
    host.draw_ping = &app.options.draw_ping;
    // The renderer counts every frame afresh; the command turns their display on.
    host.reset_render_stats = [&app] { app.options.draw_render_stats = 1; };
    host.send_chat = [&app](const std::string& text) { network_chat(app, text); };
    host.send_file = [&app](const std::string& name) { network_send_file(app, name); };
    // The slot is captured by value, so the pipe command acts on the rider viewed when the host
    // was built, and fails once that slot has no bike.
    int slot = app.viewed_slot;
    host.pipe = [slot](float a, float b, float g, int first, int last) {
        return race_slot_bike(slot) && set_rider_pipe(slot, a, b, g, first, last);
    };
    // Reads the camera of the last drawn frame and turns it into a position and quaternion key.
    host.camera = [] {
        CameraKey k;
        const ViewCamera& cam = render_stats().camera;
        k.position = cam.eye;
        camera_quaternion(cam, k.rotation);
        return k;
    };
    return host;
}

void add_menu_frame_hooks(AppState& app, RenderFrame& frame) {
    refresh_menu_state(app);
    frame.overlay = [](int width, int height) {
        MenuState& m = menu_state();
        // The chat page draws only the chat line; other pages draw the menu only while it is open.
        if (m.page == kMenuChat)
            render_chat_line(console_state(), width, height);
        else if (menu_open(m))
            render_menu(m, width, height);
    };
    const ConsoleState& c = console_state();
    bool keycam = c.keycam && !c.keys.empty();
    // With no key-framed camera and no yaw or pitch, no camera hook is installed and the frame's
    // camera stays as it is.
    if (!keycam && c.camera_yaw == 0 && c.camera_pitch == 0) return;
    double tick = race_state().sim.tick;
    // The tick is captured now, so the key pose matches the race tick when the hooks were built.
    frame.adjust_camera = [keycam, tick](ViewCamera& cam) {
        const ConsoleState& cs = console_state();
        CameraKey k;
        // The camera's rest pose looks down -z with +y up; rotating those two by the key's
        // quaternion gives the key's view. With no pose for this tick, it falls back to yaw and
        // pitch.
        if (keycam && keycam_pose(cs.keys, tick, k)) {
            cam.eye = k.position;
            cam.forward = normalize(rotate_by(k.rotation, Vec3{0, 0, -1}));
            cam.up = normalize(rotate_by(k.rotation, Vec3{0, 1, 0}));
            return;
        }
        // Yaw about the world's up, then pitch about the camera's side.
        Vec3 up{0, 1, 0};
        cam.forward = normalize(turn(cam.forward, up, cs.camera_yaw));
        cam.up = normalize(turn(cam.up, up, cs.camera_yaw));
        // The side axis is taken after the yaw, so the pitch tilts about the already turned
        // camera.
        Vec3 side = normalize(cross(cam.forward, cam.up));
        cam.forward = normalize(turn(cam.forward, side, cs.camera_pitch));
        cam.up = normalize(turn(cam.up, side, cs.camera_pitch));
    };
}
