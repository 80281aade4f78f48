/*
 * Applies the race rules to the riders' crossing lists, which are indexed by course position and
 * hold -1 for a missed checkpoint. Lap 1 ends at position F - 1 and each later lap adds N, so with
 * F = 5 and N = 4 laps end at 4, 8 and 12. The timing step calls in through race_timing_hooks:
 * lap_completed_rule at each lap end, and update_standings after each pass. update_standings
 * rebuilds the running order, fixes a timed race's lap count and, once no rider holds the results,
 * calls make_final_results, after which the table is frozen. The time-trial and clock helpers
 * stand alone.
 */
#include "race/rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr float kGateDropPerTick = 8 * 0.0078125f;  // raised to down in 1/8 s

int first_count(const TimingTables& t) {
    return int(t.first_lap.size());
}
int normal_count(const TimingTables& t) {
    return int(t.normal_lap.size());
}

// A position counts only when it is inside the list and was not missed (-1).
bool recorded(const RiderTiming& r, int position) {
    return position >= 0 && position < int(r.crossings.size()) && r.crossings[size_t(position)] != -1;
}

// Tick of the last position passed (course_position - 1); 0 when that crossing is not recorded,
// which includes a rider that has not reached the first checkpoint.
int last_crossing(const RiderTiming& r) {
    int p = r.course_position - 1;
    return recorded(r, p) ? r.crossings[size_t(p)] : 0;
}

// The crossing tick at a position, the gate drop standing in for position -1.
bool crossing_at(const RiderTiming& r, int position, int start_tick, int& tick) {
    if (position == -1) {
        tick = start_tick;
        return true;
    }
    if (!recorded(r, position)) return false;
    tick = r.crossings[size_t(position)];
    return true;
}

// Both ends recorded and nothing missed between them.
bool clean_stretch(const RiderTiming& r, int a, int c, int start_tick, int& ticks) {
    int ta = 0, tc = 0;
    if (!crossing_at(r, a, start_tick, ta) || !crossing_at(r, c, start_tick, tc)) return false;
    // The check starts at 0 when a is -1, so every checkpoint from the first up to c must have
    // been hit.
    for (int p = std::max(a + 1, 0); p < c; ++p)
        if (!recorded(r, p)) return false;
    // A negative span, with c crossed before a, gives no sample.
    ticks = tc - ta;
    return ticks >= 0;
}

// The riders whose laps count as the field's pace: everybody offline; on a
// server only the others, unless the local player has no rider.
bool counts_for_reference(const RaceRules& rules, const RaceField& field, int slot) {
    if (!rules.network || slot != rules.local_slot) return true;
    return std::find(field.riders.begin(), field.riders.end(), rules.local_slot) ==
           field.riders.end();
}

}  // namespace

// Truncated toward zero: 2.5 minutes gives 2.5 * 7680 = 19200 ticks. Zero or negative minutes give
// a race run on laps only.
int race_duration_ticks(double minutes) {
    return minutes > 0 ? int(minutes * kTicksPerMinute) : 0;
}

void reset_race_rules(RaceRules& rules, int duration, double laps_setting, int start_tick,
                      int gate_count) {
    rules.duration = std::max(duration, 0);
    // The laps setting is truncated, and a negative one becomes 0.
    rules.extra_laps = std::max(int(laps_setting), 0);
    // A timed race leaves both counts unknown until update_timed_lap_count fixes them. A lap race
    // knows them now, with the halfway lap rounding up: 5 laps give 3, and 4 give 2.
    if (rules.duration > 0) {
        rules.race_lap_count = rules.halfway_lap = kLapsUnknown;
    } else {
        rules.race_lap_count = rules.extra_laps;
        rules.halfway_lap = (rules.extra_laps + 1) / 2;
    }
    rules.start_tick = start_tick;
    rules.standings.clear();
    rules.final_results = false;
    rules.false_start_hold = 0;
    rules.gate_drop.assign(size_t(std::max(gate_count, 0)), 1.0f);
}

std::string race_length_label(int duration, int extra_laps) {
    char text[64];
    if (duration > 0) {
        // duration * 0.0078125 is seconds at 128 ticks a second. 19200 ticks give 150 s, which is
        // 2.5 minutes and rounds to 3.
        int minutes = int(std::lround(duration * 0.0078125 / 60.0));
        if (extra_laps > 0)
            std::snprintf(text, sizeof text, "%d minutes + %d laps", minutes, extra_laps);
        else
            std::snprintf(text, sizeof text, "%d minutes", minutes);
    } else {
        std::snprintf(text, sizeof text, "%d laps", extra_laps);
    }
    return text;
}

void step_gate_drop(RaceRules& rules, int tick) {
    // Only watched for the first seconds of the race: a time trial, whose
    // clock starts long after, leaves its gates standing.
    if (tick > rules.start_tick + kGateDropWatchTicks || tick <= rules.start_tick) return;
    // Only gates still above 0 move, each by 1/16 a call and clamped at 0, so a gate is down by
    // the 16th tick after the start.
    for (float& v : rules.gate_drop)
        if (v > 0) v = std::max(v - kGateDropPerTick, 0.0f);
}

FalseStartStep false_start_step(RaceRules& rules, int tick, float distance_sq) {
    FalseStartStep out;
    // Before the drop, standing 3 ft or more from the place behind the gate starts the hold, or
    // starts it again.
    if (tick < rules.start_tick && distance_sq >= kFalseStartDistanceSq) {
        // Held until 15 s after the drop however early the move; the player
        // hears about it once, not every tick it stays away from the gate.
        out.penalised = rules.false_start_hold < 1;
        // The hold is reset every tick the rider stays away, so it always runs to the same end:
        // with the drop at 1000 and the move at tick 900 it is 1000 + 1920 - 900 = 2020, counted
        // down one per call.
        rules.false_start_hold = rules.start_tick + kFalseStartTicks - tick;
    }
    // The countdown also runs in the call that set the hold, so that call's tick is one of the
    // held ones.
    if (rules.false_start_hold >= 1) {
        --rules.false_start_hold;
        out.held = true;
    }
    return out;
}

void update_timed_lap_count(RaceRules& rules, const RaceField& field, int tick) {
    // Only a timed race with a running order takes part; the leader is the first row.
    if (rules.duration <= 0 || rules.standings.empty()) return;
    const TimingTables& t = field.tables;
    const RiderTiming& leader = field.timing[size_t(rules.standings.front().slot)];
    int leader_laps = laps_completed(t, leader.course_position);
    // The halfway lap is fixed once, at the first update past half the duration, as the lap the
    // leader is then riding.
    if (tick >= rules.start_tick + rules.duration / 2 && rules.halfway_lap == kLapsUnknown)
        rules.halfway_lap = leader_laps + 1;
    int end = rules.start_tick + rules.duration;
    if (tick < end || normal_count(t) == 0) return;
    // The scan starts near the leader's completed laps, or at the count already fixed if lower,
    // and walks forward one lap at a time.
    int h = leader_laps - 1;
    int o = h < 1 ? 1 : std::min(rules.race_lap_count, h);
    for (;; ++o) {
        // End of lap o: F - 1 + (o - 1) * N.
        int position = first_count(t) - 1 + (o - 1) * normal_count(t);
        int earliest = -1;
        for (const StandingsRow& row : rules.standings) {
            const RiderTiming& r = field.timing[size_t(row.slot)];
            if (recorded(r, position) && (earliest < 0 || r.crossings[size_t(position)] < earliest))
                earliest = r.crossings[size_t(position)];
        }
        // No rider has ended lap o yet, so the count waits for a later update.
        if (earliest < 0) return;
        if (earliest >= end) {
            // Lap o was in progress when the time ran out.
            rules.race_lap_count = std::min(rules.race_lap_count, o + rules.extra_laps);
            return;
        }
        // Lap o ended before time ran out, so at least one more lap follows it. While the count is
        // unknown the max keeps it unknown and the scan goes on. With 2 extra laps, where laps 1
        // and 2 first ended before the end and lap 3 after it, the count becomes 3 + 2 = 5.
        rules.race_lap_count = std::max(rules.race_lap_count, o + rules.extra_laps + 1);
    }
}

int final_position(const TimingTables& t, int race_lap_count) {
    if (race_lap_count == 0) return 0;
    // F = 5, N = 4 and 3 laps give 4 + 4 * 2 = 12; a count of 0 puts the finish at position 0.
    return first_count(t) - 1 + normal_count(t) * (race_lap_count - 1);
}

bool finished_test(const RaceRules& rules, const RaceField& field, RiderTiming& r) {
    if (r.finished) return true;
    if (rules.standings.empty() || !timing_usable(field.tables)) return false;
    const TimingTables& t = field.tables;
    int fin = final_position(t, rules.race_lap_count);
    const RiderTiming& leader = field.timing[size_t(rules.standings.front().slot)];
    // Nobody finishes before the leader has passed the final position and its crossing there is
    // recorded. While the lap count is unknown, that position is out of reach.
    if (leader.course_position <= fin || !recorded(leader, fin)) return false;
    int leader_tick = leader.crossings[size_t(fin)];
    int F = first_count(t), N = normal_count(t), S = r.course_position;
    // The latest lap end the rider has passed: with F = 5, N = 4 and S = 10 it is 4 + 4 * 1 = 8,
    // and with S = 8 it is 4.
    int lap_end = S >= F ? F - 1 + N * ((S - F) / N) : 0;
    // The rider is finished when that lap end came at or after the leader's finishing tick.
    if (recorded(r, lap_end) && r.crossings[size_t(lap_end)] >= leader_tick) r.finished = true;
    return r.finished;
}

void lap_completed_rule(const RaceRules& rules, const RaceField& field, RiderTiming& r) {
    if (r.finished) return;
    const TimingTables& t = field.tables;
    // Called at each lap end, so a rider is finished at once when its laps reach the count or when
    // it completes a lap after the leader has passed the final position.
    if (laps_completed(t, r.course_position) >= rules.race_lap_count) {
        r.finished = true;
        return;
    }
    if (rules.standings.empty()) return;
    const RiderTiming& leader = field.timing[size_t(rules.standings.front().slot)];
    if (leader.course_position > final_position(t, rules.race_lap_count)) r.finished = true;
}

bool standings_before(const StandingsRow& a, const StandingsRow& b) {
    // The rider further along comes first, then the one with the earlier last crossing. The slot
    // breaks any remaining tie, so the order is strict and repeatable.
    if (a.course_position != b.course_position) return a.course_position > b.course_position;
    if (a.last_tick != b.last_tick) return a.last_tick < b.last_tick;
    return a.slot < b.slot;
}

std::vector<StandingsRow> build_standings(const RaceField& field) {
    std::vector<StandingsRow> rows;
    rows.reserve(field.riders.size());
    for (int slot : field.riders) {
        // Slots without a timing entry are left out of the order.
        if (slot < 0 || slot >= int(field.timing.size())) continue;
        const RiderTiming& r = field.timing[size_t(slot)];
        StandingsRow row;
        row.slot = slot;
        row.course_position = r.course_position;
        row.last_tick = last_crossing(r);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), standings_before);
    return rows;
}

void update_standings(RaceRules& rules, const RaceField& field, int tick) {
    // Once the results are final, the table keeps its penalties and laps off; rebuilding it here
    // would undo them.
    if (rules.final_results) return;
    rules.standings = build_standings(field);
    update_timed_lap_count(rules, field, tick);
    if (rules.standings.empty() || !timing_usable(field.tables)) return;
    // The loop returns at the first rider still racing. Finished riders and silent remote riders
    // are passed over, and the results become final only when every rider is passed over. An empty
    // order, or unusable timing, never becomes final.
    for (const StandingsRow& row : rules.standings) {
        RiderTiming& r = field.timing[size_t(row.slot)];
        if (finished_test(rules, field, r)) continue;
        // A remote rider gone silent for a second no longer holds the results.
        if (rules.network && row.slot != rules.local_slot && rules.hooks.last_state_age &&
            rules.hooks.last_state_age(rules.hooks.user, row.slot) >= kStaleRemoteTicks)
            continue;
        return;
    }
    make_final_results(rules, field);
}

int leader_flag_laps(const TimingTables& t, int S) {
    int F = first_count(t), N = normal_count(t);
    // S + 1 is the position passed next. With F = 5 and N = 4, S = 4 gives 1 lap, S = 8 gives 2
    // and S = 3 gives 0.
    if (N == 0 || S + 1 < F) return 0;
    return (S + 1 - F) / N + 1;
}

int lap_ticks(const TimingTables& t, const RiderTiming& r, int k, int start_tick) {
    int done = laps_completed(t, r.course_position);
    // Only laps the rider has completed have a time; lap 1 runs from the gate drop.
    if (k < 1 || k > done) return 0;
    int F = first_count(t), N = normal_count(t);
    int end = F - 1 + (k - 1) * N;
    if (!recorded(r, end)) return 0;
    int from = start_tick;
    if (k >= 2) {
        // Lap k runs from the end of lap k - 1. With F = 5 and N = 4, lap 3 runs from position 8
        // to position 12.
        int start = F - 1 + (k - 2) * N;
        if (!recorded(r, start)) return 0;
        from = r.crossings[size_t(start)];
    }
    return r.crossings[size_t(end)] - from;
}

BestLap best_lap(const TimingTables& t, const RiderTiming& r, int start_tick) {
    BestLap best;
    int done = laps_completed(t, r.course_position);
    for (int k = 2; k <= done; ++k) {
        int v = lap_ticks(t, r, k, start_tick);
        // Lap 1 is skipped because it includes the start. Unrecorded laps (0) are ignored, and a
        // tie keeps the earlier lap.
        if (v > 0 && (best.index == 0 || v < best.ticks)) best = {k, v};
    }
    return best;
}

double reference_ticks(const RaceRules& rules, const RaceField& field, int a, int c) {
    const TimingTables& t = field.tables;
    int F = first_count(t), N = normal_count(t);
    double sum = 0;
    int riders = 0;
    for (const StandingsRow& row : rules.standings) {
        if (!counts_for_reference(rules, field, row.slot)) continue;
        const RiderTiming& r = field.timing[size_t(row.slot)];
        int ticks = 0;
        // In the first lap, or when there are no normal laps, each rider gives one sample for the
        // stretch.
        if (a < F || N == 0) {
            if (clean_stretch(r, a, c, rules.start_tick, ticks)) {
                sum += ticks;
                ++riders;
            }
            continue;
        }
        // From the normal laps on, the same stretch of every lap the rider rode.
        int first = F + (a - F) % N, span = c - a;
        double own = 0;
        int samples = 0;
        for (int from = first; from + span < int(r.crossings.size()); from += N)
            if (clean_stretch(r, from, from + span, rules.start_tick, ticks)) {
                own += ticks;
                ++samples;
            }
        if (samples > 0) {
            // Each rider's own average counts once, however many laps it rode, so the result is an
            // average of rider averages.
            sum += own / samples;
            ++riders;
        }
    }
    return riders > 0 ? sum / riders : double(kNoReferenceTicks);
}

double cutting_penalty(const RaceRules& rules, const RaceField& field, const RiderTiming& r,
                       ReferenceCache* cache) {
    double penalty = 0;
    int missed = 0;
    int last = rules.start_tick;  // a missed first checkpoint counts from the gate drop
    for (int p = 0; p < int(r.crossings.size()); ++p) {
        int tick = r.crossings[size_t(p)];
        if (tick == -1) {
            ++missed;
            continue;
        }
        if (missed > 0) {
            // The stretch runs from the last recorded position, or -1 for the gate drop, to this
            // crossing.
            std::pair<int, int> stretch{p - missed - 1, p};
            double reference = 0;
            // The reference depends only on the stretch and on the rules and field, so every rider
            // in one make_final_results call can reuse it.
            auto known = cache ? cache->find(stretch) : ReferenceCache::iterator();
            if (cache && known != cache->end()) {
                reference = known->second;
            } else {
                reference = reference_ticks(rules, field, stretch.first, stretch.second);
                if (cache) (*cache)[stretch] = reference;
            }
            double allowed = reference + kCuttingAllowanceTicks;
            // Only time gained is charged. A reference of 300 plus an allowance of 128 allows 428
            // ticks, so a rider who took 250 is charged 178. Misses with no crossing after them
            // are never charged.
            if (tick - last < allowed) penalty += allowed - (tick - last);
        }
        missed = 0;
        last = tick;
    }
    return penalty;
}

void make_final_results(RaceRules& rules, const RaceField& field) {
    const TimingTables& t = field.tables;
    int F = first_count(t), N = normal_count(t);
    std::vector<double> penalties;
    ReferenceCache cache;
    // Every penalty is worked out before any row changes, with one cache shared by all riders.
    for (const StandingsRow& row : rules.standings)
        penalties.push_back(cutting_penalty(rules, field, field.timing[size_t(row.slot)], &cache));
    for (size_t i = 0; i < rules.standings.size(); ++i) {
        StandingsRow& row = rules.standings[i];
        double penalty = penalties[i];
        BestLap best = best_lap(t, field.timing[size_t(row.slot)], rules.start_tick);
        // Only a rider with a best lap (index 2 or more) whose penalty exceeds it can lose laps.
        if (best.index > 1 && best.ticks < penalty) {
            // Every whole best lap of penalty costs a lap.
            while (penalty > best.ticks && row.course_position - N > F) {
                row.course_position -= N;
                penalty -= best.ticks;
                ++row.laps_off;
            }
        }
        // What is left of the penalty is added to the last crossing, so it decides the order only
        // among riders on the same position.
        row.penalty_ticks = int(std::lround(penalty));
        row.last_tick += row.penalty_ticks;
    }
    // The rows are sorted again with the reduced positions and the penalised times.
    std::sort(rules.standings.begin(), rules.standings.end(), standings_before);
    // The results file is written only when the new leader has finished. write_results runs before
    // the final flag is set, and results_final runs after it.
    if (!rules.standings.empty() && field.timing[size_t(rules.standings.front().slot)].finished &&
        rules.hooks.write_results)
        rules.hooks.write_results(rules.hooks.user);
    rules.final_results = true;
    if (rules.hooks.results_final) rules.hooks.results_final(rules.hooks.user);
}

std::string race_clock_text(int tick, int start_tick) {
    int since = std::max(tick - start_tick, 0);
    // Tenths of a second since the drop, at 128 ticks a second: 7744 ticks are 605 tenths, shown
    // as 1:00.5.
    int tenths = since * 10 / kTicksPerSecond;
    char text[48];
    std::snprintf(text, sizeof text, "Time - %d:%02d.%d ", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
    return text;
}

std::string lap_time_text(int ticks) {
    // The ticks are widened to 64 bits before the multiply by 1000. 3000 ticks are 23437 ms, shown
    // as 0:23.437.
    int ms = int(int64_t(std::max(ticks, 0)) * 1000 / kTicksPerSecond);
    char text[48];
    std::snprintf(text, sizeof text, "%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
    return text;
}

int attempt_ticks(const TimingTables& t, const RiderTiming& r) {
    int F = first_count(t), N = normal_count(t);
    if (N == 0 || F == 0) return 0;
    int from = F - 1, to = F - 1 + N;
    for (int p = from; p <= to; ++p)
        if (!recorded(r, p)) return 0;
    int ticks = r.crossings[size_t(to)] - r.crossings[size_t(from)];
    return ticks > 0 ? ticks : 0;
}

void time_trial_lap_end(TimeTrialTimes& times, int ticks, bool player) {
    // The player's last attempt takes even a 0, but the best only takes a positive time.
    if (player) times.last_attempt = ticks;
    if (ticks > 0 && (times.best == 0 || ticks < times.best)) times.best = ticks;
}

bool promote_attempt(bool have_fastest_lap, bool player_first, int attempt) {
    // With no lap to beat yet, even an attempt of 0 is promoted.
    return !have_fastest_lap || (player_first && attempt > 0);
}

int end_time_trial_attempt(const TimingTables& t, RiderTiming& player, TimeTrialTimes& times) {
    int ticks = attempt_ticks(t, player);
    time_trial_lap_end(times, ticks, true);
    // Without any first-lap positions, the player's position is left as it is.
    if (first_count(t) > 0) set_course_position(player, first_count(t) - 1);
    return ticks;
}

std::vector<std::string> time_trial_texts(const TimeTrialTimes& times) {
    std::vector<std::string> out;
    if (times.best > 0) out.push_back("Best " + lap_time_text(times.best));
    if (times.last_attempt > 0) out.push_back("Last " + lap_time_text(times.last_attempt));
    return out;
}

namespace {

// user is the RaceTimingLink given to race_timing_hooks; the slot argument is not used.
void link_lap_completed(void* user, int, RiderTiming& r) {
    auto* link = static_cast<RaceTimingLink*>(user);
    lap_completed_rule(*link->rules, *link->field, r);
}

void link_standings_changed(void* user) {
    auto* link = static_cast<RaceTimingLink*>(user);
    // Reads link->tick at the time of the call, so the caller sets it before each timing step.
    update_standings(*link->rules, *link->field, link->tick);
}

}  // namespace

TimingHooks race_timing_hooks(RaceTimingLink& link) {
    TimingHooks h;
    // The hooks keep the link's address, so the link must outlive them.
    h.user = &link;
    h.lap_completed = link_lap_completed;
    h.standings_changed = link_standings_changed;
    return h;
}
