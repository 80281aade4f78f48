// The game proper: start-up, the main loop and shutdown.
//
// One pass of the main loop (app_main.cpp): fix the view mode, draw a frame,
// feed the engine sounds, time the frame (app_loop.cpp), run the ticks that
// fit, age the messages. One tick (run_ticks): take the events stamped no
// later than the tick, rebuild the nine control inputs from the bindings,
// then the tick body: rider controls, network step, simulation tick.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/cmdline.h"
#include "platform/events.h"
#include "track/track.h"

int app_main(int argc, char** argv);

constexpr double kTickLength = 1.0 / 128.0;
// A slow frame is granted at most this much time (16 ticks).
constexpr double kLongestFrame = 0.125;
constexpr int kControlInputs = 9;

enum ControlInput {
    input_steering,
    input_throttle,
    input_front_brake,
    input_rear_brake,
    input_shift,
    input_clutch,
    input_dab,
    input_back_up,
    input_lean,
};

// Main-loop time, all in seconds.
struct FrameClock {
    double last_frame_time = 0;  // wall clock when the last pass took its time
    double target_time = 0;      // all frame durations granted so far
    double sim_time = 0;         // ticks run so far x tick length
    double total_time = 0;       // the game's clock for the other parts
    double shortest = 1;
    double longest = 0;
    int histogram[8] = {};
};

// The fixed menu keys start-up resolves.
enum MenuKey {
    menu_up,
    menu_down,
    menu_left,
    menu_right,
    menu_enter,
    menu_keypad_enter,
    menu_esc,
    menu_pause,
    menu_cursor_left,
    menu_cursor_right,
    menu_page_up,
    menu_page_down,
    menu_key_count
};

// A track of the list (track.h builds it, for the game and rutline-sim alike).
using TrackEntry = TrackListEntry;

struct CaptureAxis {
    int handle = -1;
    std::string name;
};

struct DemoEntry {
    std::string name;     // data-file name
    std::string display;  // the part after the last "/" up to the last "."
};

// Everything the main loop keeps; one instance for the run (app_state()).
struct AppState {
    RunOptions options;
    FrameClock clock;
    int view_mode = 5;  // ViewMode: rider 0, editor 2, chase 3, trackside 4, no track 5
    bool paused = false;
    int viewed_slot = 0;
    int trackside_camera = -1;
    bool quit = false;
    bool connected = false;
    bool pointer_button = false;

    float control_inputs[kControlInputs] = {};
    // Held value (0 or 1) of each binding's key, set by key events.
    std::vector<float> binding_key_values;
    bool capturing_binding = false;
    int capture_binding = -1;
    std::vector<CaptureAxis> capture_axes;  // every axis watched while capturing
    uint32_t menu_keys[menu_key_count] = {};
    bool menu_key_resolved[menu_key_count] = {};
    int cursor_axes[2] = {-1, -1};
    float last_cursor[2] = {0, 0};
    bool cursor_read = false;  // the first reading is where the pointer rests, not a move

    bool last_back_up_held = false;
    bool sticky_dab_on = false;
    float last_dab_input = 0;
    bool screenshot_requested = false;

    std::vector<TrackEntry> tracks;
    std::vector<DemoEntry> demos;
    int chosen_track = -1;

    int ticks_run = 0;       // every tick the loop ran
    int window_width = 640;  // the drawable size of the last frame
    int window_height = 480;
};

AppState& app_state();
// The game clock other parts read (seconds of granted frame time).
double app_total_time();
// Ends the main loop at the top of the next pass (the quit menu's action).
void request_quit();

// Clock functions the loop runs on; tests give their own.
struct LoopClock {
    double (*now)() = nullptr;  // wall clock, seconds
    void (*sleep_for)(double seconds) = nullptr;
};
LoopClock real_loop_clock();

// --- Frame timing (app_loop.cpp) ---------------------------------------------

// The histogram bin of a frame: the smallest k (0..6) with elapsed < 2^k ticks, else 7.
int frame_histogram_bin(double elapsed);
// The network catch-up factor for a lag in seconds (server's latest tick -
// local tick - 1, in seconds) before or after the gate drop.
double catch_up_factor(double lag, bool before_gate_drop);
// Times one frame: sleeps a short frame up to one tick, applies the lock,
// warp, the 0.125 s clamp and the catch-up factor, and advances the target
// and total times. Returns the wall-clock time the pass took as now.
double time_frame(AppState& app, const LoopClock& clock);

// --- Ticks (app_loop.cpp) ------------------------------------------------------

// What a tick does after its inputs are built (rider controls, network step,
// simulation tick). The game's is app_tick_body.
using TickBody = void (*)(AppState& app);
void app_tick_body(AppState& app);
// Runs every whole tick up to the target time. Events stamped later than a
// tick's wall-clock time wait for a later tick, except in the pass's newest
// tick, which takes every pending event.
void run_ticks(AppState& app, double now, TickBody body);
// Rebuilds the nine control inputs from the bindings' key and axis values.
void build_control_inputs(AppState& app);

// Binding capture (the controls menu): the next key pressed, or the first
// axis moved past half its travel, becomes the binding; "esc" cancels.
void start_binding_capture(AppState& app, int binding);
void stop_binding_capture(AppState& app);
void watch_capture_axes(AppState& app);

// --- Engine sound (app_loop.cpp) ------------------------------------------------

// The frame's gain factor: silent while paused or editing, quiet behind a
// menu (silent when the player's own bike waits behind it).
double engine_sound_factor(bool paused, bool editor_view, bool menu_open, bool viewed_live);
// One slot's gain from the factor and the "volume" / "comp_volume" settings
// (0..10 each); slots not shown are silent, other riders at the computer volume.
double engine_sound_gain(double factor, double volume, double comp_volume, bool shown, bool viewed);
// Hands every rider's gain to the sound seam and lets the mixer run.
void update_engine_sounds(AppState& app);

// --- Events (app_events.cpp) ---------------------------------------------------

void handle_event(AppState& app, const InputEvent& e);
// The view mode a frame is drawn in: no-track view without a track,
// trackside view with no bike in the viewed slot, rider view in place of
// no-track view once there is a track; any other mode as chosen, the
// trackside view included while the player rides.
int fixed_view_mode(int view_mode, bool track_loaded, bool viewed_bike);
// The next view mode for Tab.
int next_view_mode(int view_mode, bool editor_enabled);
// The trackside camera for a digit key: min(digit, cameras) - 1.
int trackside_camera_for_digit(int digit, int camera_count);
// The viewed slot after "prev_key" (step -1) or "next_key" (+1): the
// neighbour in the race list, clamped to its ends; the last entry when the
// viewed slot is not in the list.
int step_viewed_slot(const std::vector<int>& riders, int viewed, int step);

// --- Start-up lists (app_lists.cpp) --------------------------------------------

std::vector<DemoEntry> build_demo_list(const std::vector<std::string>& names);
// The index of the start track: the wanted folder, else the settings' track,
// else the first; -1 with no tracks.
int choose_start_track(const std::vector<TrackEntry>& tracks, const std::string& wanted,
                       const std::string& from_settings);
