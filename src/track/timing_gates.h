// The `timing_gates` file of a track: the starting gates the riders line up
// behind, the checkpoints, and the order in which checkpoints are passed on
// the first lap and on every later lap. The per-rider counting (laps, splits,
// the timing step) lives in race/timing.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "track/scenery.h"

constexpr int kMaxStartingGates = 160;
constexpr int kMaxCheckpoints = 256;
constexpr int kMaxLapEntries = 256;
// A lap entry at or above this is passed like any other but is no split point.
constexpr int32_t kNonTimingEntry = 100000;

extern const char* const kDefaultGateModel;    // "@startgate.km"
extern const char* const kDefaultGateTexture;  // "@startgate.ppm"
extern const char* const kDefaultGateShape;    // "@startgate.shp"

struct StartingGate {
    Vec3 position;      // the stored point, where the rider lines up
    float heading = 0;  // radians, kept in [-pi, pi]
    bool has_object = false;
    Statue object;   // the gate machine, 3 ft ahead of the stored point
    float tilt = 0;  // the machine's tilt about its hinge, radians (set_gate_tilt)
};

struct Checkpoint {
    Vec3 centre;
    Vec3 direction;
    float radius = 0;
    int32_t highlight = 0;  // set by the renderer for the next checkpoint, never stored
};

struct TimingTables {
    std::vector<StartingGate> gates;
    std::vector<Checkpoint> checkpoints;
    std::vector<int32_t> first_lap;   // F entries
    std::vector<int32_t> normal_lap;  // N entries
    int timing_first = 0;             // TF: entries below kNonTimingEntry
    int timing_normal = 0;            // TN
};

// True when the track can be raced with timing: checkpoints and both lap
// lists, each with at least one timing entry.
bool timing_usable(const TimingTables& t);

// Makes a gate with its machine object 3 ft ahead of (x, z) along the heading
// (heading wrapped into [-pi, pi]). Empty names take the defaults.
StartingGate make_starting_gate(Vec3 position, float heading, const std::string& model = {},
                                const std::string& texture = {}, const std::string& shape = {});

// The machine's tilt while the gate is up and holds the riders back; down it
// lies at rest (tilt 0) and riders roll over it.
constexpr float kGateRaisedTilt = 0.5890486f;  // 3 pi / 16
// Tilts the gate machine about its hinge: the race sets kGateRaisedTilt at
// the start and brings it down to 0 at the drop. The machine is drawn at this
// tilt and is solid while it is above 0.
void set_gate_tilt(StartingGate& gate, float tilt);
// A point of the gate machine (machine coordinates: +z towards the riders,
// the hinge on the x axis) in the world, at the gate's present tilt, standing
// on the ground height `ground_y` under the machine.
Vec3 gate_machine_point(const StartingGate& gate, float ground_y, Vec3 local);

// Reads the file's text. Checkpoint and lap data are kept only when
// timing_usable() holds afterwards; the gates read stay either way.
// Returns timing_usable(). More gates, checkpoints or lap entries than the
// file may hold, a gate line longer than 4094 characters or a checkpoint that
// is not a number give a message in `warnings` (when given), which says so
// when the track is left without timing.
bool read_timing_gates(std::string_view text, TimingTables& out,
                       std::vector<std::string>* warnings = nullptr);
// Reads "<folder>/timing_gates" through the data-file layer and shows its
// messages; an unreadable file gives empty tables and false, silently.
bool load_timing_gates(const std::string& folder, TimingTables& out);

// The file's exact layout.
std::string write_timing_gates(const TimingTables& t);
// Writes "timing_gates" into the folder through a temporary file; shows
// "Can't open 'timing_gates'\n" on failure.
bool save_timing_gates(const TimingTables& t, const std::string& folder);

// Normalises one lap entry against the checkpoint count.
int32_t normalise_lap_entry(int64_t v, int checkpoint_count);
