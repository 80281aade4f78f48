// Where the other subsystems plug into start-up, the main loop and shutdown.
// Each seam is one function in app_seams.cpp; a subsystem that lands replaces
// the body of its seams with a call into its own API (one line each). Until
// then the stand-ins keep the game in no-track view: a clear screen, events
// and ticks.
#pragma once

#include <cstdint>
#include <vector>

struct AppState;
struct BikeState;

// Renderer (render/render.h).
bool seam_init_renderer(AppState& app);
void seam_draw_frame(AppState& app, int width, int height);
void seam_shutdown_renderer();
int seam_trackside_camera_count();

// Race setup (core/app_race.h): the first race, the viewed bike, teardown.
bool seam_track_loaded();
void seam_empty_rider_slots(AppState& app, bool have_file_argument);
void seam_start_first_race(AppState& app, bool demo);
BikeState* seam_viewed_bike(AppState& app);
// Whether the viewed slot is driven live from this machine's controls.
bool seam_viewed_slot_live(AppState& app);
// The race's rider list (occupied slots in order).
const std::vector<int>& seam_race_riders();
// Time trial: whether one runs, and restarting the attempt.
bool seam_time_trial();
void seam_restart_time_trial(AppState& app);
// Connected without a starting gate from the server (warm-up).
bool seam_warming_up(AppState& app);
void seam_free_race(AppState& app);

// Physics world and the simulation tick (sim/step.h).
void seam_create_physics_world(AppState& app);
void seam_simulation_tick(AppState& app);
void seam_destroy_physics_world(AppState& app);
// The bike setup's "Reversed Steering" and "Sticky Sit/Dab".
bool seam_reversed_steering();
bool seam_sticky_dab();
// Stability level to the assists, skin lists (bike setup).
void seam_prepare_bike_setup();

// Menus and the chat line (Part of the menus engineer).
bool seam_menu_open();
void seam_open_main_menu(AppState& app);
void seam_close_menu(AppState& app);
void seam_menu_event(AppState& app, uint32_t code, bool pressed);
void seam_open_chat(AppState& app);

// Sound: the device, one gain per rider each frame, the mixer.
void seam_open_audio(AppState& app);
void seam_engine_sound(AppState& app, int slot, double gain);
void seam_run_mixer(AppState& app);
void seam_close_audio(AppState& app);
// Whether a rider is shown now (replayed riders appear with their states).
bool seam_slot_shown(AppState& app, int slot);
// The pointer moved while a menu is open (menus follow it; with the button
// held a number item under it follows too).
void seam_menu_pointer(AppState& app, float x, float y, bool button_held);

// Network client.
void seam_network_step(AppState& app);
void seam_disconnect(AppState& app);

// Demos, results and lines.
bool seam_open_demo(AppState& app, const char* file);
void seam_seek_demo(AppState& app, double seconds);
void seam_store_results_and_lines(AppState& app);
void seam_close_demo(AppState& app);
