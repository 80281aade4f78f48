// Where start-up, the main loop and shutdown join subsystems through more
// than one call: the renderer's settings and frame, the tick with its sound,
// the bike setup's assists, demos named on the command line. A subsystem
// with one call of its own (race setup, sound, demos, series) is called
// directly from game/. The menus and the chat line are ui/'s, carried out
// by app_menus; the network client has no code yet: its seams keep the game
// running without it.
#pragma once

#include <cstdint>

struct AppState;

// Renderer: its settings from the game's, and one frame with its read-backs
// (video frames, screenshots) taken before the messages are drawn.
bool seam_init_renderer(AppState& app);
void seam_draw_frame(AppState& app, int width, int height);

// One simulation tick of the race and its engine sound.
void seam_simulation_tick(AppState& app);
// The bike setup's "Reversed Steering" and "Sticky Sit/Dab".
bool seam_reversed_steering();
bool seam_sticky_dab();
// Stability level to the assists, skin lists (bike setup).
void seam_prepare_bike_setup();

// Menus and the chat line.
bool seam_menu_open();
void seam_open_main_menu(AppState& app);
void seam_close_menu(AppState& app);
void seam_menu_event(AppState& app, uint32_t code, bool pressed);
void seam_open_chat(AppState& app);
// The pointer moved while a menu is open (menus follow it; with the button
// held a number item under it follows too).
void seam_menu_pointer(AppState& app, float x, float y, bool button_held);

// Network client: its step, leaving the server, and whether it holds the
// race in warm-up (connected without a starting gate from the server).
void seam_network_step(AppState& app);
void seam_disconnect(AppState& app);
bool seam_warming_up(AppState& app);

// Demos: a demo named on the command line picks its track; closing stops
// the recording and the playback.
bool seam_open_demo(AppState& app, const char* file);
void seam_close_demo(AppState& app);
