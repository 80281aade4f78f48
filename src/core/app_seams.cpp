/*
 * Links the application state to the renderer and gives the main loop its race, physics, menu,
 * audio, network and demo hooks. seam_init_renderer copies the settings and command-line options
 * into the render settings and then starts the renderer, so it must run before any
 * seam_draw_frame. seam_draw_frame builds a RenderFrame from the per-frame state each pass. The
 * remaining hooks do nothing or return fixed values: no bike is viewed, no menu is open, and
 * opening a demo logs the file name and fails.
 */
#include "core/app_seams.h"

#include "core/app.h"
#include "core/log.h"
#include "core/settings.h"
#include "render/render.h"

bool seam_init_renderer(AppState& app) {
    RenderSettings& rs = render_settings();
    const Settings& s = settings();
    rs.fov = static_cast<float>(s.fov.value);
    rs.first_person_height = static_cast<float>(s.first_person_height.value);
    rs.first_person_angle = static_cast<float>(s.first_person_angle.value);
    rs.third_person_height = static_cast<float>(s.third_person_height.value);
    rs.third_person_distance = static_cast<float>(s.third_person_distance.value);
    rs.chase_centre = Vec3{app.options.chase_center[0], app.options.chase_center[1], app.options.chase_center[2]};
    rs.ground_detail_scale = app.options.ground_detail_scale;
    rs.max_detail_distance = app.options.max_detail_distance;
    rs.flat_shading = app.options.flat_shading;
    rs.print_orientation = app.options.print_orientation;
    rs.glfinish = app.options.gl_finish;
    // render_init runs only after every render setting above is filled in, and its result becomes
    // this call's result.
    return render_init();
}

void seam_draw_frame(AppState& app, int width, int height) {
    RenderFrame frame;
    frame.width = width;
    frame.height = height;
    frame.view_mode = app.view_mode;
    frame.trackside_camera = app.trackside_camera;
    frame.paused = app.paused;
    frame.show_paused = app.options.show_pause;
    frame.total_time = app.clock.total_time;
    for (int i = 0; i < kControlInputs; i++) frame.control_inputs[i] = app.control_inputs[i];
    render_frame(frame);
    // The flag is cleared before the capture, so one request gives one screenshot, taken after
    // this frame's render_frame.
    if (app.screenshot_requested) {
        app.screenshot_requested = false;
        render_screenshot(width, height);
    }
}

void seam_shutdown_renderer() { render_shutdown(); }
// Always reports zero trackside cameras.
int seam_trackside_camera_count() { return 0; }

// Race setup is not wired yet: no track is ever loaded.
bool seam_track_loaded() { return false; }
void seam_empty_rider_slots(AppState&, bool) {}
// Only logs the chosen track's folder; a negative chosen_track means no track is chosen, and
// nothing is logged.
void seam_start_first_race(AppState& app, bool) {
    if (app.chosen_track >= 0)
        log_printf("Start track \"%s\" waits for the race setup\n", app.tracks[app.chosen_track].folder.c_str());
}
// Returns null, so callers get no bike to view.
BikeState* seam_viewed_bike(AppState&) { return nullptr; }
bool seam_viewed_slot_live(AppState&) { return true; }
void seam_free_race(AppState&) {}

void seam_create_physics_world(AppState&) {}
void seam_simulation_tick(AppState&) {}
void seam_destroy_physics_world(AppState&) {}
bool seam_reversed_steering() { return false; }
bool seam_sticky_dab() { return false; }
void seam_prepare_bike_setup() {}

bool seam_menu_open() { return false; }
void seam_open_main_menu(AppState&) {}
void seam_close_menu(AppState&) {}
void seam_menu_event(AppState&, uint32_t, bool) {}
void seam_open_chat(AppState&) {}

void seam_open_audio(AppState&) {}
void seam_update_sound(AppState&) {}
void seam_close_audio(AppState&) {}

void seam_network_step(AppState&) {}
void seam_disconnect(AppState&) {}

// Returns false for every file after logging its name.
bool seam_open_demo(AppState&, const char* file) {
    log_printf("Demo playback is not available yet: \"%s\" ignored\n", file);
    return false;
}
void seam_seek_demo(AppState&, double) {}
void seam_store_results_and_lines(AppState&) {}
void seam_close_demo(AppState&) {}
