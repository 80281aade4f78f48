// Race rules: how long a race lasts, when the gates drop, the false start,
// when each rider is finished, the running order, the penalty for cutting
// the track and the final results. Everything counts in simulation ticks
// (128 a second) and reads the riders' course positions and crossing lists
// (track/timing.h); nothing here touches a bike.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/world.h"
#include "track/timing.h"

constexpr int kTicksPerMinute = 7680;
constexpr int kLapsUnknown = 1000000;  // race lap count / halfway lap not fixed yet
constexpr float kGateTiltPerDrop = kGateRaisedTilt;  // radians of tilt for a fully raised gate
constexpr int kGateDropWatchTicks = 10 * kTicksPerSecond;
constexpr int kFalseStartTicks = 15 * kTicksPerSecond;
constexpr float kFalseStartDistanceSq = 9.0f;  // 3 ft from the place behind the gate
constexpr int kStaleRemoteTicks = kTicksPerSecond;
constexpr int kNoReferenceTicks = 60 * kTicksPerSecond;  // a stretch nobody else rode
constexpr int kCuttingAllowanceTicks = kTicksPerSecond;

// One row of the running order.
struct StandingsRow {
    int slot = 0;
    int course_position = 0;  // S; in the final table less the laps taken off
    int last_tick = 0;        // last crossing; in the final table plus the penalty
    int penalty_ticks = 0;    // final table: what cutting the track cost
    int laps_off = 0;         // final table: whole best laps taken off for it
};

// What the rules hand back to the game.
struct RaceRuleHooks {
    void* user = nullptr;
    // The results became final (the leader finished): write the results file.
    void (*write_results)(void* user) = nullptr;
    // The results became final: the points series takes them.
    void (*results_final)(void* user) = nullptr;
    // Ticks since a remote rider's last state arrived (network races only;
    // null offline). Riders silent for a second no longer hold the results.
    int (*last_state_age)(void* user, int slot) = nullptr;
};

// The race-wide values, reset by every race setup.
struct RaceRules {
    int duration = 0;    // ticks; 0 for a race run on laps only
    int extra_laps = 0;  // the laps setting
    int race_lap_count = kLapsUnknown;
    int halfway_lap = kLapsUnknown;
    int start_tick = 0;  // the gate drop
    std::vector<StandingsRow> standings;  // the final table once final
    bool final_results = false;
    int false_start_hold = 0;
    std::vector<float> gate_drop;  // per gate: 1 raised .. 0 down
    bool network = false;
    int local_slot = 0;
    RaceRuleHooks hooks;
};

// The riders and their timing as the rules see them.
struct RaceField {
    const TimingTables& tables;
    std::vector<RiderTiming>& timing;  // by slot
    const std::vector<int>& riders;    // the slots in the race
};

// ---- setup ----

int race_duration_ticks(double minutes);
// Duration, extra laps, lap count and halfway lap, start tick, every gate up;
// the standings, the final flag and the false-start hold cleared.
void reset_race_rules(RaceRules& rules, int duration, double laps_setting, int start_tick,
                      int gate_count);
// "%d minutes + %d laps", "%d minutes" or "%d laps".
std::string race_length_label(int duration, int extra_laps);

// ---- the start ----

// One tick of the gates falling: from the tick after the start, 1/16 a tick.
void step_gate_drop(RaceRules& rules, int tick);
inline float gate_tilt(float drop_value) {
    return drop_value * kGateTiltPerDrop;
}

struct FalseStartStep {
    bool penalised = false;  // the hold was just given: tell the player
    bool held = false;       // the rider's inputs are forced this tick
};
// The local rider in a network race, each tick: `distance_sq` from its place
// behind the gate.
FalseStartStep false_start_step(RaceRules& rules, int tick, float distance_sq);

// ---- laps and the finish ----

// Halfway lap and, once the time has run out, the race lap count.
void update_timed_lap_count(RaceRules& rules, const RaceField& field, int tick);
// The sequence position whose crossing ends the race.
int final_position(const TimingTables& t, int race_lap_count);
// Marks the rider finished when it has crossed the line since the leader
// took the flag. Returns the finished flag.
bool finished_test(const RaceRules& rules, const RaceField& field, RiderTiming& r);
// A rider completed a lap: finished at once when the leader has taken the
// flag or its laps reach the race lap count.
void lap_completed_rule(const RaceRules& rules, const RaceField& field, RiderTiming& r);

// ---- standings ----

bool standings_before(const StandingsRow& a, const StandingsRow& b);
std::vector<StandingsRow> build_standings(const RaceField& field);
// The running order, the lap count, and the final results once every rider
// is done. Nothing once final.
void update_standings(RaceRules& rules, const RaceField& field, int tick);
// Laps the leader will have completed once it passes its next position
// (what the flaggers show).
int leader_flag_laps(const TimingTables& t, int leader_course_position);

// ---- results ----

struct BestLap {
    int index = 0;  // 0: fewer than two laps complete
    int ticks = 0;
};
// Lap k's ticks (lap 1 from the start), 0 when either end is not recorded.
int lap_ticks(const TimingTables& t, const RiderTiming& r, int k, int start_tick);
// The fastest of laps 2 onwards; lap 1 is never a best lap.
BestLap best_lap(const TimingTables& t, const RiderTiming& r, int start_tick);
// Average ticks the other riders took from position a to c (a = -1: the
// gate drop), without any missed position between; kNoReferenceTicks when
// nobody gives a sample.
double reference_ticks(const RaceRules& rules, const RaceField& field, int a, int c);
// Reference times already worked out, by stretch (riders who cut the same
// corner share them).
using ReferenceCache = std::map<std::pair<int, int>, double>;
// Ticks a rider gains by missing checkpoints, beyond a second's allowance.
double cutting_penalty(const RaceRules& rules, const RaceField& field, const RiderTiming& r,
                       ReferenceCache* cache = nullptr);
// Penalties into the final table, sorted, results written, final flag set.
void make_final_results(RaceRules& rules, const RaceField& field);

// "Time - %d:%02d.%d " with the time since the start (0 before it).
std::string race_clock_text(int tick, int start_tick);
// "%d:%02d.%03d" for a count of ticks.
std::string lap_time_text(int ticks);

// ---- time trial ----

// An attempt is one normal lap, from the end of lap 1 to the end of lap 2.
// Its ticks, or 0 while it is not complete or when a position between was
// missed.
int attempt_ticks(const TimingTables& t, const RiderTiming& r);
struct TimeTrialTimes {
    int best = 0;          // ticks; 0 while there is none
    int last_attempt = 0;  // the player's, 0 after a reset
};
// A lap end of the player or of the ghost: a valid time lowers the best; the
// player's is also the last attempt.
void time_trial_lap_end(TimeTrialTimes& times, int ticks, bool player);
// Whether the attempt just ridden becomes the lap to beat: when there is
// none yet, or when the player beat the ghost to the line with a valid lap.
bool promote_attempt(bool have_fastest_lap, bool player_first, int attempt);
// The player's laps changed: the attempt's time goes into the times, and
// the player is put back on the attempt's line (position F - 1) so that the
// next timing step starts the next attempt. Returns the attempt's ticks.
int end_time_trial_attempt(const TimingTables& t, RiderTiming& player, TimeTrialTimes& times);
// "Best %s" and "Last %s" lines for the display (empty times left out).
std::vector<std::string> time_trial_texts(const TimeTrialTimes& times);

// ---- the timing step's hooks ----

// Connects the timing step to the rules: the finish test at lap ends and
// the standings update after every pass. `tick` is set before each step.
struct RaceTimingLink {
    RaceRules* rules = nullptr;
    const RaceField* field = nullptr;
    int tick = 0;
};
TimingHooks race_timing_hooks(RaceTimingLink& link);
