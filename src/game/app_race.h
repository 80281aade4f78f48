// Race setup and restart: the one way every race, time trial and demo
// playback starts. It tears down the last race's riders, keeps or reloads the
// track, puts every rider's bike on the starting gate and sets the race clock
// for the countdown. Also freeing the track, and restarting a time-trial
// attempt.
//
// The race state (track, simulation, slots, race clock) lives in one struct,
// race_state(), for the run; the main loop reaches it through the functions
// at the end of this header.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "replay/demo_file.h"
#include "race/rules.h"
#include "race/rescue.h"
#include "sim/start.h"
#include "sim/step.h"
#include "track/deform.h"
#include "track/timing.h"
#include "track/track.h"

struct AppState;

constexpr int kRiderSlots = 160;
constexpr int kRosterSize = 80;
constexpr int kFiveSecondTicks = 640;
constexpr int kTimeTrialStartTick = 300 * 128;

// Slot kinds, as the menus and the settings file number them.
enum SlotKind : int {
    kSlotEmpty = 0,
    kSlotHuman = 1,
    kSlotRobot = 2,
    kSlotRobot125 = 3,
    kSlotRobot250 = 4,
    kSlotRemote = 5,
    kSlotRobotNumber = 1000,  // + the roster number
};

// One computer rider of the roster. Empty textures mean the model's own.
struct RosterEntry {
    const char* number;
    const char* personality;  // "alpha", "bravo" or "charlie"
    const char* bike;
    const char* body_texture;
    const char* head_texture;
    const char* bike_texture;
    const char* wheel_texture;
};
const RosterEntry* robot_roster();  // kRosterSize entries, numbers "20".."99"

// Who rides in a slot this race.
struct RaceSlot {
    int kind = kSlotEmpty;
    std::string name, number, model;
    std::string body_texture, head_texture, bike_texture, wheel_texture;
    std::string personality;
    Vec3 start;  // where it was put down (a live bike's camera start)
    float start_heading = 0;
    float fade = 1;  // replayed riders fade in from 0
};

struct RaceState;

// What a race setup asks of the graphics: installed by the game once it has
// a window (install_race_graphics in race_scene.h). A headless run
// (rutline-sim, tests) leaves them null and the same setup runs without them.
struct RaceGraphics {
    void (*track_loading)(RaceState&) = nullptr;   // a new load generation for the caches
    void (*track_loaded)(RaceState&) = nullptr;    // the ground goes to the graphics card
    void (*track_freed)(RaceState&) = nullptr;     // before the track's memory goes
    void (*scene_changed)(RaceState&) = nullptr;   // riders, gates or track changed
    void (*release_unused)() = nullptr;            // textures and models no race uses now
    void (*progress)(const char* text) = nullptr;  // the loading screen's step text
};

struct RaceState {
    Track track;
    std::string loaded_track;   // folder name of the track in `track`, empty for none
    bool force_reload = false;  // the console's reload: the next setup reloads the track
    SimState sim;
    bool world_open = false;
    // The ruts dug into the loaded track and the roost in the air: bound to
    // each track as it loads, so ruts stay from race to race on the same
    // track and a reload brings the files' ground back.
    DeformState deform;
    bool roost_frequency_fixed = false;  // given on the command line

    int kinds[kRiderSlots] = {};
    RaceSlot slots[kRiderSlots];
    std::vector<RiderTiming> timing = std::vector<RiderTiming>(kRiderSlots);
    std::vector<RescueWatch> rescue = std::vector<RescueWatch>(kRiderSlots);
    std::vector<int> riders;  // the race list: occupied slots in order
    int viewed_slot = 0;

    // The race clock (the tick counter itself is sim.tick) and the rules:
    // the gate drop, the lap count, the standings and the final results.
    int time_limit_ticks = 0;  // 0 = none
    int laps = 0;
    RaceRules rules;
    // Time trial: the best and last attempt, and the laps last seen.
    TimeTrialTimes time_trial_times;
    int time_trial_player_laps = 0;
    int time_trial_ghost_laps = 0;
    bool time_trial = false;
    int skill = 0;
    bool demo_playing = false;

    std::mt19937 rng;
    int roster_order[kRosterSize] = {};
    int robots_placed = 0;

    Vec3 camera_target;
    RaceGraphics graphics;
};
RaceState& race_state();

// A race a race server announced: its gate drop, the gate it gave the
// local rider and every rider it named (kinds 1 and 5).
struct NetRaceSlots {
    int start_tick = 0;
    int assigned_gate = kRiderSlots;  // kRiderSlots: none (warm-up)
    struct Rider {
        std::string name, number, model;
        std::string body_texture, head_texture, bike_texture, wheel_texture;
    };
    Rider riders[kRiderSlots];
};

// What the caller asks for.
struct RaceRequest {
    const NetRaceSlots* network = nullptr;  // a race on a server
    const int* kinds = nullptr;  // kRiderSlots kinds; null = time trial
    bool from_demo = false;
    bool record_demo = false;
    int time_limit_ticks = 0;
    int laps = 1000;
    int skill = 0;
};

// What the menus and settings chose: the track and the local player.
struct RaceChoices {
    std::string track;  // folder name
    bool practice = false;
    std::string name, number, model;
    std::string body_texture, head_texture, bike_texture, wheel_texture;
};

// The progress screen: draws the title with the step's text and presents it.
using ProgressFn = std::function<void(const char* text)>;

// Sets a race up. False when the track could not be loaded (no riders then).
bool set_up_race(RaceState& race, const RaceRequest& request, const RaceChoices& choices,
                 const ProgressFn& progress = {});
// Releases everything the track loader made.
void free_race_track(RaceState& race);
// Writes the learned racing lines of the race's track and skill to the home
// folder (race setup and shutdown), when a table was opened for them.
void save_race_lines(RaceState& race);
// --learn: human laps become racing-line pieces.
void set_line_learning(bool on);
// Puts the time-trial rider back two gates before its present one.
void restart_time_trial_attempt(RaceState& race);
// Puts the rider in a slot back on the course (race/rescue.h): at the last
// checkpoint passed, else at its start place, with the reason's message.
// False when the slot has no bike or no track is loaded.
bool rescue_rider(RaceState& race, int slot, RescueReason reason);
// Shutdown: bikes, track and world, in that order.
void free_race(RaceState& race);
// The run's erosion ("--erode", 0..100: ruts are dug while above 0) and roost
// frequency ("--roostfrequency" over "roost_density", 0..1000); values
// outside are clamped. The roost never changes a race, only what is seen.
// A roost frequency given on the command line (`roost_fixed`) stays for the
// run; otherwise the race follows the player's "roost_density" setting.
void set_terrain_effect_options(RaceState& race, float erosion, int roost_frequency,
                                bool roost_fixed = false);
// The "roost_density" setting as it is now (the menus may change it at any
// time), truncated, unless the command line fixed the frequency.
void follow_roost_density(RaceState& race, double roost_density);

// ---- the steps, as pure functions ----

// The roster order for a race: identity, then for n = 79 down to 1 swap n
// with (r >> 16) mod n, r drawn from the generator.
void shuffle_roster(std::mt19937& rng, int order[kRosterSize]);
// Gate drop 13 to 15 seconds after the reset, from one draw r.
int gate_drop_tick_from(uint32_t r);

// Applies the slot rules to the 160 kinds (a time trial's kinds first):
// returns the viewed slot; keeps at most one human; puts a robot in slot 0
// when nobody rides and no demo plays.
int settle_slot_kinds(int kinds[kRiderSlots], bool demo_playing);

// The roster entry for a robot kind: moves the entry that fits (a "125" or
// "250" bike searched from the end, or roster number n) into position
// `next`, then returns order[next]. A kind that finds nothing takes
// order[next] as it is.
int pick_robot(int kind, int order[kRosterSize], int next);

// Bike model after the alias table ("crf250" -> "crf250(2008)", ...).
std::string aliased_bike_model(const std::string& model);

// The working-set range for a machine with `physical` bytes.
struct WorkingSetRange {
    bool left_alone = false;  // under 64 MiB
    uint64_t minimum = 0, maximum = 0;
};
WorkingSetRange working_set_range(uint64_t physical);

// True when the bike, as it stands, is deeper in the ground than at rest or
// overlaps a statue's shape, a starting gate machine's shape or another bike
// of the race (placement_blocked of sim/start.h).
bool bike_placement_blocked(const RaceState& race, const BikeState& bike);
// Puts a freshly reset bike down at (x, z) facing `heading` as the race puts
// its riders down: resting on the ground, lifted off anything in its way.
void drop_bike(RaceState& race, BikeState& bike, float x, float z, float heading);

// ---- demos and the time-trial ghost (app_demo.cpp) ----

// The demo of a race as the recorder writes it: the race's length, laps and
// gate drop, and every rider simulated here, in slot order.
DemoHeader race_demo_header(const RaceState& race, std::vector<int>& recorded_slots);
// Starts "@demos/default.qzdemo" with the backups of the settings; in "Race
// Against" from that same file the race goes unrecorded, with a message.
void start_race_recording(RaceState& race);
// Time trial: records the attempt into the track's "lastlap.qzdemo".
void record_time_trial_attempt(RaceState& race);
// Time trial: every rider but the player goes, and the track's
// "fastlap.qzdemo" rides again from slot 1, starting now; its riders are put
// at course position `course_position` (-1: left as reset). False when there
// is no fastest lap yet.
bool load_time_trial_ghost(RaceState& race, int course_position = -1);
// Replayed riders fade in once they have states; the ghost fades out as it
// nears the viewed rider; an old demo's hidden riders are not drawn.
void update_replayed_fades(RaceState& race);
// The start-up's demo argument: opens it for playback and gives the index of
// its track in `tracks` (-1 and a message when it cannot be played).
int open_demo_argument(const std::string& file, const std::vector<std::string>& track_folders);
// Seeks the demo being played by `seconds`; not while a rider is live. With
// `accurate`, forward seeks run the ticks instead.
void seek_race_demo(RaceState& race, double seconds, bool accurate);
// Whether a slot is drawn (a replayed rider once it has states).
bool race_slot_shown(const RaceState& race, int slot);

// ---- the main loop's view of the race ----

bool race_track_loaded();
// The bike in a slot (null for none) and whether it is ridden from this
// machine's controls.
BikeState* race_slot_bike(int slot);
bool race_slot_live(int slot);
int race_trackside_camera_count();
// Creates the physics world (start-up) and runs one simulation tick with the
// main loop's viewed slot (the camera and the controls follow it); a rider
// ridden from this machine who is off the map or stuck is then rescued.
void open_race_world();
void run_race_tick(int viewed_slot);
// Shutdown: frees the riders and the track, then closes the world.
void close_race_world();
// Empties the 160 slots; without a file argument slot 0 becomes a robot.
void empty_rider_slots(bool have_file_argument);
// The chosen track and the player as the settings and the bike setup have them.
RaceChoices player_race_choices(const AppState& app);
// The first race of the run for the chosen track (settings and command line
// in `app`); sets app.viewed_slot.
void start_first_race(AppState& app, bool demo);
// One tick of the gates falling after the drop; each gate's tilt follows
// its drop value (raised gates are solid and hold the riders back).
void update_gate_drop(RaceState& race);

// ---- the warp run (--warp): races back to back as fast as they compute ----

// Laps completed by the race's leader.
int leader_laps_completed(const RaceState& race);
// Whether the leader has run every lap of a race with a lap count (a time
// trial, a race of no laps and a track without timing never end this way).
// Checked after every main-loop pass of a warp run.
bool warp_race_over(const RaceState& race);
// Slot i takes the kind of slot i - 1, slot 0 that of the last slot.
void rotate_slot_kinds(int kinds[kRiderSlots]);
// The next race on the chosen track: the kinds rotated by one, the settings'
// "minutes" as the time limit, its "laps", the robot skill and "record".
void restart_warp_race(AppState& app);

// The field the race rules read: the track's timing tables and every slot's
// timing, for the riders in the race.
RaceField race_field(RaceState& race);
// Records a pending points-series event from the race's standings (final
// results, or as they stand when the race is left: the player placed only
// when finished without cutting). Race setup and shutdown call it.
void store_series_result(RaceState& race);
// Starts the next event of series `series` of the series book: computer
// riders by number, the player after them, the event's track and length.
// A practice run is not counted. False when the series is over or the
// track does not load.
bool enter_series_event(RaceState& race, int series, bool practice, RaceChoices choices,
                        const ProgressFn& progress = {});
// Rider numbers and bikes by slot, as the results show them.
struct RiderNames;
RiderNames race_rider_names(const RaceState& race);
