// Laps and splits: every rider's course position S (the number of sequence
// positions passed) and crossing list (the tick at which each was passed, -1
// for a missed one), advanced each tick from the front wheel's position, and
// the arithmetic that turns them into laps, lap times and split counts.
//
// Sequence positions run from 0 across the whole race: 0..F-1 are the first
// lap's entries, position p >= F is normal-lap entry (p - F) mod N. The lap
// ends are F - 1 and F - 1 + (k - 1) * N.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.h"
#include "track/timing_gates.h"

struct RiderTiming {
    int32_t course_position = 0;     // S: the next position to pass
    std::vector<int32_t> crossings;  // tick per position, -1 = missed
    bool finished = false;
    int32_t lap_end_state = 0;  // cleared after every pass and by set_course_position
};

// ---- sequence arithmetic ----

// The raw lap entry at a sequence position (with the non-timing flag), or -1
// when the track has no timing.
int32_t sequence_entry(const TimingTables& t, int position);
int sequence_checkpoint(const TimingTables& t, int position);
bool sequence_is_timing(const TimingTables& t, int position);
bool is_lap_end(const TimingTables& t, int position);

int laps_completed(const TimingTables& t, int course_position);
// Position within the current lap: (S - F) mod N (meaningful once S >= F).
int position_in_lap(const TimingTables& t, int course_position);
// Checkpoint number within the current lap as shown to the player.
int checkpoint_in_lap_display(const TimingTables& t, int course_position);
// Number of timing entries among the first `count` positions.
int split_count(const TimingTables& t, int count);
// The racing-line split (0 .. TF + TN - 1) that ends at a timing position.
int line_split_of(const TimingTables& t, int position);

// Seconds for lap k (1-based); k < 0 means the last completed lap. 0 when the
// lap is not complete or either end of it was not recorded.
double lap_time(const TimingTables& t, const RiderTiming& r, int k, int race_start_tick);

void set_course_position(RiderTiming& r, int a);
void reset_rider_timing(RiderTiming& r);

// The half disc of the checkpoint's radius on the side its direction points to.
bool in_checkpoint_zone(const Checkpoint& c, Vec3 p);

// ---- the timing step ----

// What happened this tick, for the race rules, the racing lines and tests.
struct TimingPass {
    bool passed = false;
    int position = -1;    // the sequence position passed
    bool timing = false;  // a timing entry: a split ended
    int line_split = -1;  // which split ended (when timing)
    bool lap_completed = false;
};

// Race rules and racing lines plug in here; any pointer may be null.
struct TimingHooks {
    void* user = nullptr;
    // A timing position was passed: the split `line_split` ended at `tick`.
    void (*split_ended)(void* user, int rider, int line_split, int tick) = nullptr;
    // A lap was completed by an unfinished rider: the finish test runs here
    // and may set r.finished.
    void (*lap_completed)(void* user, int rider, RiderTiming& r) = nullptr;
    // After every pass: the standings update.
    void (*standings_changed)(void* user) = nullptr;
};

// One tick for one rider: front_wheel is the front wheel body's position.
TimingPass timing_step(const TimingTables& t, RiderTiming& r, int rider, Vec3 front_wheel, int tick,
                       const TimingHooks* hooks = nullptr);
