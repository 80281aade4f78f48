// One input event in the main loop: bindings first, then the global keys.
#include <algorithm>

#include "game/app.h"
#include "game/app_race.h"
#include "game/app_seams.h"
#include "render/render.h"
#include "game/app_sound.h"
#include "core/log.h"
#include "data/settings.h"
#include "platform/controls.h"

namespace {

bool is_menu_key(const AppState& app, int which, uint32_t code) {
    return app.menu_key_resolved[which] && app.menu_keys[which] == code;
}

bool is_binding_key(int binding, uint32_t code) {
    const Binding& b = settings().bindings[binding];
    return b.key_resolved && b.key_code == code;
}

}  // namespace

int next_view_mode(int view_mode, bool editor_enabled) {
    switch (view_mode) {
        case 0:
            // The cycle is 0 → 2 (only with the editor on) → 3 → 4 → 0; without the editor, 0 goes
            // straight to 3. Mode 5 has no next mode.
            return editor_enabled ? 2 : 3;
        case 3:
            return 4;
        case 4:
            return 0;
        case 2:
            return 3;
        default:
            return view_mode;
    }
}

int trackside_camera_for_digit(int digit, int camera_count) {
    // Digit 0 gives -1, meaning no camera. Digit 5 with 3 cameras gives camera 2, the last one.
    return std::min(digit, camera_count) - 1;
}

int step_viewed_slot(const std::vector<int>& riders, int viewed, int step) {
    if (riders.empty()) return viewed;
    auto it = std::find(riders.begin(), riders.end(), viewed);
    // A viewed slot not in the list jumps to the last rider; it does not step from it.
    if (it == riders.end()) return riders.back();
    long i =
        std::clamp<long>((it - riders.begin()) + step, 0, static_cast<long>(riders.size()) - 1);
    return riders[static_cast<size_t>(i)];
}

void handle_event(AppState& app, const InputEvent& e) {
    Settings& s = settings();
    log_debug(2, "Event 0x%x %s at %d.%06d\n", e.code, e.pressed ? "pressed" : "released", e.time.seconds,
              e.time.micros);
    // The table grows lazily, so events can arrive before start-up has sized it.
    if (app.binding_key_values.size() < static_cast<size_t>(binding_count))
        app.binding_key_values.resize(binding_count, 0.0f);
    // Held-key values are updated on both press and release, before any menu or capture check, so
    // a key released behind a menu does not stay held.
    for (int i = 0; i < binding_count; i++)
        if (is_binding_key(i, e.code))
            app.binding_key_values[static_cast<size_t>(i)] = e.pressed ? 1.0f : 0.0f;

    // The pointer button follows the cursor-left menu key in both directions.
    if (is_menu_key(app, menu_cursor_left, e.code)) app.pointer_button = e.pressed;

    // The window's close button quits the way the quit menu does.
    if (e.code == kCloseCode && e.pressed) {
        log_printf("Close requested\n");
        request_quit();
        return;
    }

    if (app.capturing_binding) {
        // Typed characters follow their key's press (the Enter that chose
        // the control types a 13): they neither bind nor cancel.
        if (!e.pressed || e.code < 256) return;
        if (is_menu_key(app, menu_esc, e.code)) {
            if (app.options.debug_level >= 1) log_printf("Done watching pots\n");
        } else if (app.capture_binding >= 0 && app.capture_binding < binding_count &&
                   e.code >= 256) {
            Binding& b = s.bindings[app.capture_binding];
            // A key with no name leaves the binding unchanged, though capture still ends below.
            if (const char* name = name_for_code(e.code)) {
                b.key_name = intern_string(name);
                b.key_code = e.code;
                b.key_resolved = true;
                b.axis_name = nullptr;
                // Binding a key drops any axis the binding had, so the control follows only the
                // new key.
                if (b.axis >= 0) close_axis(b.axis);
                b.axis = -1;
            }
        }
        stop_binding_capture(app);
        return;
    }

    // Esc toggles the menu, and the check below then sends the same press into the menu that is
    // now open.
    if (is_menu_key(app, menu_esc, e.code) && e.pressed) {
        if (!seam_menu_open())
            seam_open_main_menu(app);
        else
            seam_close_menu(app);
    }
    if (seam_menu_open()) {
        if (e.pressed) {
            seam_menu_event(app, e.code, e.pressed);
            if (!race_track_loaded()) app.view_mode = 5;
        }
        // While a menu is open it takes every event; releases are simply dropped.
        return;
    }

    // From here on only presses count. Releases have already done their work on
    // binding_key_values.
    if (!e.pressed) return;
    if (is_binding_key(bind_console, e.code) && app.view_mode != 2) {
        seam_open_chat(app);
        return;
    }
    // Only the console key works without a track loaded.
    if (app.view_mode == 5) return;
    // Pause toggles only when not connected.
    if (is_binding_key(bind_pause, e.code) && !app.connected) app.paused = !app.paused;
    // Single-stepping runs one tick and is allowed only while paused.
    if (is_binding_key(bind_step, e.code) && app.paused) seam_simulation_tick(app);
    if (e.code == 9) app.view_mode = next_view_mode(app.view_mode, app.options.editor);
    if (is_binding_key(bind_rewind, e.code)) seek_race_demo(race_state(), -1.0, app.options.accurate_skip);
    if (is_binding_key(bind_skip, e.code)) seek_race_demo(race_state(), 1.0, app.options.accurate_skip);
    bool prev = is_binding_key(bind_prev, e.code), next = is_binding_key(bind_next, e.code);
    // Watching other riders is for replays, warm-up, or with "spy" on.
    if ((prev || next) && (!race_slot_live(app.viewed_slot) || seam_warming_up(app) || s.spy))
        app.viewed_slot = step_viewed_slot(race_state().riders, app.viewed_slot, prev ? -1 : 1);
    if (is_binding_key(bind_screenshot, e.code) && app.view_mode != 2)
        app.screenshot_requested = true;
    // "r" puts the player back on the course, wherever the bike has gone.
    if ((e.code == 'r' || e.code == 'R') && race_slot_live(app.viewed_slot))
        rescue_rider(race_state(), app.viewed_slot, RescueReason::asked);
    // A digit with no camera (0, or no trackside cameras) sets the camera to -1 and leaves the
    // view mode as it was.
    if (e.code >= '0' && e.code <= '9') {
        app.trackside_camera = trackside_camera_for_digit(static_cast<int>(e.code - '0'),
                                                          race_trackside_camera_count());
        // A camera picked by its number is one to look through.
        if (app.trackside_camera >= 0) app.view_mode = 4;
    }
}
