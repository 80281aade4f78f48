// Recording races as demos, playing them back, and the time-trial ghost.
//
// The replay subsystem's process-wide state is one ReplayState
// (replay_state()): the state history of every slot, the quantising scale of
// the loaded track, the demo being recorded and the demo being played.
//
// Each tick, in this order:
//   before the simulation tick  demo_playback_step: reads the blocks up to
//                                0.5 s ahead into the played riders' histories
//   start of the simulation tick replay_pose_hook (SimHooks::pose_replayed):
//                                poses every replayed rider at the tick
//   end of the simulation tick   replay_record_hook (SimHooks::record_demo):
//                                samples the riders simulated here every 4
//                                ticks and writes a block every 16
//
// Time-trial ghost (used by the race rules):
//   start_lap_recording(track, ...)  records the attempt to "<track>/lastlap.qzdemo"
//   keep_lap_as_fastest(track)       after a new best lap: lastlap over fastlap
//   open_ghost(track, slot, clock)   plays "<track>/fastlap.qzdemo" in `slot`,
//                                    shifted so its first states fall at `clock`
//   close_ghost()                    stops it (a new attempt)
//   ghost_fade(distance, setting)    how solid the ghost is drawn
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay/demo_file.h"
#include "replay/history.h"

struct SimState;
struct DataStream;

// Names of the files (data-file names: "@" means the home folder for writing).
constexpr const char* kDefaultDemo = "@demos/default.qzdemo";
std::string demo_backup_name(int k);  // "@demos/default%02d.qzdemo"
std::string lap_demo_name(const std::string& track, bool fastest);

struct DemoRecorder {
    DataStream* file = nullptr;
    std::string name;        // data-file name being written
    std::vector<int> slots;  // recorded slots; a slot's ordinal is its index
    uint32_t previous_length = 0;
    std::string rename_to;  // set by name_demo; applied when recording stops
    bool time_trial = false;
    bool failed = false;  // a write failed: the rest of the race goes unrecorded
};

struct DemoPlayer {
    bool open = false;
    std::string file;            // as given
    std::vector<uint8_t> bytes;  // the whole file
    DemoHeader header;
    size_t first_block = 0;  // where the blocks (or frames) start
    size_t pos = 0;          // next block or frame
    uint32_t previous_length = 0;
    int slot_of[kDemoMaxRiders];  // ordinal -> slot (160: not placed)
    int riders_placed = 0;
    bool ghost = false;    // time trial: shifted by `offset` instead of setting the clock
    bool started = false;  // the first state block has been read
    int64_t offset = 0;
    bool ended = false;
    int frame_tick = 0;  // versions 4 and 5: the next frame's tick
    float visible[kDemoMaxRiders];
    std::vector<std::string> messages;  // type-2 texts, as shown

    DemoPlayer() {
        for (int& s : slot_of) s = kDemoMaxRiders;
        for (float& v : visible) v = 1.0f;
    }
};

struct ReplayState {
    History history;
    float remote_weight[kHistorySlots] = {};  // proximity weights of remote riders (network)
    bool placed[kHistorySlots] = {};  // posed at least once since the histories were emptied
    RecordScale scale;
    int version = 5;  // record version posed (the played demo's)
    DemoRecorder recorder;
    DemoPlayer player;
};
ReplayState& replay_state();

// Fixes the quantising scale for a freshly loaded track.
void set_replay_scale(const RecordScale& scale);
// Empties every history (race setup and restart).
void reset_replay_history();

// ---- recording ----

// Rotates the backups ("demo_backups" clamped to 0..100: default -> 00 -> 01
// ...), then creates the demo and writes its header. `slots` are the riders
// recorded, in slot order, with their header entries. False (and a message)
// when the file cannot be created: the race then runs unrecorded.
bool start_recording(const DemoHeader& header, const std::vector<int>& slots, int backups);
// A demo written to any file (a data-file name or a plain path), no backups.
bool start_recording_file(const std::string& name, const DemoHeader& header,
                          const std::vector<int>& slots);
// The time-trial attempt's demo, "<track>/lastlap.qzdemo", without backups.
bool start_lap_recording(const DemoHeader& header, const std::vector<int>& slots);
// Writes the pending states (forced), closes the file and applies a name set
// by name_demo. Nothing happens when nothing is recorded.
// `sim` (when given) is sampled once more first.
void stop_recording(SimState* sim = nullptr);
bool recording();
// The recording step for the riders' states at tick `tick`: samples every
// rider simulated here when the tick is a multiple of 4, writes a block when
// it is a multiple of 16 (both always when forced). The hook passes the tick
// being run plus one: its states are those the next tick starts from.
void record_step(SimState& sim, int tick, bool force = false);
// Appends a message block (server messages in a network race).
void record_message(const std::string& text, int tick);
// The console's "namedemo": returns the message to show.
std::string name_demo(const std::string& text);

// Rotates the backups only (the first step of start_recording).
void rotate_demo_backups(int backups);

// ---- playback ----

// Reads a demo's header. False with `reason` for "Can't play demo '%s': reason".
bool open_playback(const std::string& file, std::string& reason);
// The same from bytes already read (`name` for messages).
bool open_playback_bytes(const std::string& name, std::vector<uint8_t> bytes, std::string& reason);
// As open_playback, for the time-trial ghost: entries shift to `clock`.
bool open_ghost(const std::string& track, int slot, int clock);
void close_playback();
// Back to the start of the demo, no rider placed (every race made from it).
void rewind_playback();
void close_ghost();
bool playing();
// The next demo rider for an empty slot (fills the ordinal -> slot table);
// null when every demo rider is placed.
const DemoRider* place_demo_rider(int slot);
// Reads the blocks due by `clock` (up to 0.5 s ahead). May set the clock at
// the first state block of a normal playback.
void demo_playback_step(int& clock);
// Moves a playback by `seconds` (negative: back): the histories of the
// played riders are refilled around the new clock. Returns the new clock.
int seek_playback(int clock, double seconds);
// Whether a played slot is shown (versions 4 and 5 hide a rider whose record
// was incomplete); other slots are always shown.
bool demo_slot_visible(int slot);

// ---- hooks for the simulation tick ----
void replay_pose_hook(SimState& sim, int slot);
void replay_record_hook(SimState& sim);
// SimHooks::weigh_remote_rider: remembers the weight for the next pose.
void replay_weigh_hook(SimState& sim, int slot, float weight);

// ---- time-trial ghost ----
bool keep_lap_as_fastest(const std::string& track);
// How solid the ghost is drawn at `distance` ft from the viewer: fully at the
// "ghost_fade_distance" setting or more, fading to nothing as it nears; a
// setting of 0 never fades.
float ghost_fade(float distance, float fade_distance);
