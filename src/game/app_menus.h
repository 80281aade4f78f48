// The game's side of the menus and the chat line: what they are told about
// the running game, what their actions do to it, and how they are drawn
// into each frame.
#pragma once

#include "ui/console.h"
#include "ui/menu.h"

struct AppState;
struct RaceState;
struct RenderFrame;

// Start-up: the track and demo lists, the keys, the start-line rotation.
void init_menus(AppState& app);
// The Playback Race page's demos, listed again from the data folders when
// the page opens, so a demo recorded or named in this run is there.
void refresh_demo_list(AppState& app);
// Tells the menus the game's state (clock, connection, the live bike,
// binding capture, window size) before a key or a frame.
void refresh_menu_state(AppState& app);
// Carries out what a menu key asked for.
void carry_out_menu_action(AppState& app, const MenuAction& action);
// Starts a race as the menus ask. False when it could not be set up (the
// game is then left in the no-track view).
bool start_menu_race(AppState& app, const MenuStart& start);

// The chat line's reach into a race: the track, the viewed bike, the riders
// and the track reload.
ConsoleHost race_console_host(RaceState& race, int viewed_slot);
// The same with the game's clock, display switches, frame histogram and sound.
ConsoleHost game_console_host(AppState& app);

// The frame's hooks: the menus and the chat line drawn over the scene, the
// camera aimed or flown along the keyframes.
void add_menu_frame_hooks(AppState& app, RenderFrame& frame);
