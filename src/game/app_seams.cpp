#include "game/app_seams.h"

#include <string>

#include "game/app.h"
#include "game/app_race.h"
#include "game/race_scene.h"
#include "core/log.h"
#include "data/settings.h"
#include "render/render.h"
#include "sim/setup.h"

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
    frame.total_time = app.clock.total_time;
    for (int i = 0; i < kControlInputs; i++) frame.control_inputs[i] = app.control_inputs[i];
    update_race_scene();
    render_frame(frame);
    if (app.screenshot_requested) {
        app.screenshot_requested = false;
        render_screenshot(width, height);
    }
}

void seam_shutdown_renderer() {
    render_shutdown();
}
int seam_trackside_camera_count() {
    return race_trackside_camera_count();
}

bool seam_track_loaded() {
    return race_track_loaded();
}
void seam_empty_rider_slots(AppState&, bool have_file_argument) {
    empty_rider_slots(have_file_argument);
}
void seam_start_first_race(AppState& app, bool demo) {
    start_first_race(app, demo);
}
BikeState* seam_viewed_bike(AppState& app) {
    return race_slot_bike(app.viewed_slot);
}
bool seam_viewed_slot_live(AppState& app) {
    return race_slot_live(app.viewed_slot);
}
void seam_free_race(AppState&) {
    free_race(race_state());
}
const std::vector<int>& seam_race_riders() {
    return race_state().riders;
}
bool seam_time_trial() {
    return race_state().time_trial;
}
void seam_restart_time_trial(AppState&) {
    restart_time_trial_attempt(race_state());
}
bool seam_warming_up(AppState&) {
    return false;
}  // the network client decides once it lands

void seam_create_physics_world(AppState&) {
    open_race_world();
}
void seam_simulation_tick(AppState& app) {
    run_race_tick(app.viewed_slot);
}
// The race's teardown closes the world with the bikes and the track.
void seam_destroy_physics_world(AppState&) { close_race_world(); }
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
    return false;
}
void seam_open_main_menu(AppState&) {}
void seam_close_menu(AppState&) {}
void seam_menu_event(AppState&, uint32_t, bool) {}
void seam_open_chat(AppState&) {}

void seam_open_audio(AppState&) {}
void seam_engine_sound(AppState&, int, double) {}
void seam_run_mixer(AppState&) {}
bool seam_slot_shown(AppState&, int) {
    return true;
}
void seam_menu_pointer(AppState&, float, float, bool) {}
void seam_close_audio(AppState&) {}

void seam_network_step(AppState&) {}
void seam_disconnect(AppState&) {}

bool seam_open_demo(AppState&, const char* file) {
    log_printf("Demo playback is not available yet: \"%s\" ignored\n", file);
    return false;
}
void seam_seek_demo(AppState&, double) {}
void seam_store_results_and_lines(AppState&) {
    store_series_result(race_state());
}
void seam_close_demo(AppState&) {}
