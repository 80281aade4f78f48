/*
 * Turns each rider's course position and crossing list into laps, splits and lap times, and
 * advances them by one tick. Every sequence query goes through sequence_entry, which maps a
 * whole-race position onto the first-lap list or, modulo N, onto the normal-lap list; the count
 * helpers split at F the same way. timing_step searches a few positions around S for a checkpoint
 * zone holding the front wheel, records the tick, moves S past it and calls the split, lap and
 * standings hooks in that order. With any of the three tables empty, most queries give 0, -1 or
 * false.
 */
#include "track/timing.h"

#include <algorithm>

namespace {

// Lap times are tick differences multiplied by this.
constexpr double kTickSeconds = 0.0078125;  // one simulation tick

int first_count(const TimingTables& t) {
    return static_cast<int>(t.first_lap.size());
}
int normal_count(const TimingTables& t) {
    return static_cast<int>(t.normal_lap.size());
}

bool has_timing(const TimingTables& t) {
    return !t.checkpoints.empty() && !t.first_lap.empty() && !t.normal_lap.empty();
}

// Stops at the list's end when count is larger than the list.
int timing_among(const std::vector<int32_t>& list, int count) {
    int n = 0;
    for (int i = 0; i < count && i < static_cast<int>(list.size()); ++i)
        if (list[i] < kNonTimingEntry) ++n;
    return n;
}

// Positions past the end of the list count as unrecorded, the same as the -1 marker.
bool recorded(const RiderTiming& r, int position) {
    return position >= 0 && position < static_cast<int>(r.crossings.size()) &&
           r.crossings[position] != -1;
}

}  // namespace

int32_t sequence_entry(const TimingTables& t, int position) {
    if (!has_timing(t) || position < 0) return -1;
    int F = first_count(t), N = normal_count(t);
    // With F = 3 and N = 4, position 9 reads normal_lap[(9 - 3) % 4] = normal_lap[2].
    return position < F ? t.first_lap[position] : t.normal_lap[(position - F) % N];
}

int sequence_checkpoint(const TimingTables& t, int position) {
    int32_t e = sequence_entry(t, position);
    // The remainder drops the non-timing flag and leaves the checkpoint index.
    return e < 0 ? -1 : e % kNonTimingEntry;
}

bool sequence_is_timing(const TimingTables& t, int position) {
    int32_t e = sequence_entry(t, position);
    return e >= 0 && e < kNonTimingEntry;
}

bool is_lap_end(const TimingTables& t, int position) {
    if (!has_timing(t)) return false;
    // With F = 3 and N = 4, the lap ends are positions 2, 6 and 10 (d = 0, 4, 8).
    int d = position + 1 - first_count(t);
    return d >= 0 && d % normal_count(t) == 0;
}

int laps_completed(const TimingTables& t, int S) {
    if (!has_timing(t) || S < first_count(t)) return 0;
    // With F = 3 and N = 4, S = 3 gives 1 lap and S = 7 gives 2.
    return (S - first_count(t)) / normal_count(t) + 1;
}

int position_in_lap(const TimingTables& t, int S) {
    if (!has_timing(t) || S < first_count(t)) return S;
    return (S - first_count(t)) % normal_count(t);
}

int checkpoint_in_lap_display(const TimingTables& t, int S) {
    if (!has_timing(t) || S < first_count(t)) return S;
    return (S - first_count(t)) % normal_count(t) + 1;
}

int split_count(const TimingTables& t, int count) {
    if (!has_timing(t) || count <= 0) return 0;
    int F = first_count(t), N = normal_count(t);
    if (count < F) return timing_among(t.first_lap, count);
    int rest = count - F;
    // With F = 3, N = 4 and count = 12: rest = 9, so the result is timing_first + 2 *
    // timing_normal + the timing entries among the first normal-lap entry.
    return t.timing_first + (rest / N) * t.timing_normal + timing_among(t.normal_lap, rest % N);
}

int line_split_of(const TimingTables& t, int position) {
    if (!sequence_is_timing(t, position)) return -1;
    int F = first_count(t);
    // Counting up to and including this position, minus one, gives its zero-based index among the
    // timing entries.
    if (position < F) return timing_among(t.first_lap, position + 1) - 1;
    int in_lap = (position - F) % normal_count(t);
    return t.timing_first + timing_among(t.normal_lap, in_lap + 1) - 1;
}

double lap_time(const TimingTables& t, const RiderTiming& r, int k, int race_start_tick) {
    int done = laps_completed(t, r.course_position);
    if (k < 0) k = done;
    if (k < 1 || k > done) return 0.0;
    int F = first_count(t), N = normal_count(t);
    // With F = 3 and N = 4, lap 2 ends at position 6 and starts at the end of lap 1, position 2;
    // lap 1 starts at race_start_tick.
    int end = F - 1 + (k - 1) * N;
    if (!recorded(r, end)) return 0.0;
    int start_tick = race_start_tick;
    if (k >= 2) {
        int start = F - 1 + (k - 2) * N;
        // A lap whose start was never recorded has no time, rather than one
        // measured from the -1 marker.
        if (!recorded(r, start)) return 0.0;
        start_tick = r.crossings[start];
    }
    return (double(r.crossings[end]) - double(start_tick)) * kTickSeconds;
}

void set_course_position(RiderTiming& r, int a) {
    if (a < 0) a = 0;
    // Records at or beyond a are dropped, so they are recorded again when passed again.
    if (static_cast<int>(r.crossings.size()) > a) r.crossings.resize(a);
    if (a < r.course_position) r.finished = false;
    r.course_position = a;
    r.lap_end_state = 0;
}

void reset_rider_timing(RiderTiming& r) {
    r = RiderTiming{};
}

bool in_checkpoint_zone(const Checkpoint& c, Vec3 p) {
    float dx = p.x - c.centre.x, dz = p.z - c.centre.z;
    // Height is ignored; the radius test includes the edge, and the dot product keeps the half on
    // the direction's side.
    return c.radius * c.radius >= dx * dx + dz * dz &&
           dx * c.direction.x + dz * c.direction.z >= 0.0f;
}

TimingPass timing_step(const TimingTables& t, RiderTiming& r, int rider, Vec3 p, int tick,
                       const TimingHooks* hooks) {
    TimingPass out;
    if (!has_timing(t) || r.finished) return out;
    // Candidates are tried in this order: S-3, S-2, S, S+1, S+2.
    static const int offsets[5] = {-3, -2, 0, 1, 2};
    bool not_yet_passed = false;
    int S = r.course_position;
    int q = -1;
    for (int i : offsets) {
        int cand = S + i;
        if (cand < 0) continue;
        if (!recorded(r, cand)) not_yet_passed = true;
        int cp = sequence_checkpoint(t, cand);
        if (cp >= 0 && cp < static_cast<int>(t.checkpoints.size()) &&
            in_checkpoint_zone(t.checkpoints[cp], p)) {
            // A zone behind S is skipped only while every candidate so far was recorded.
            if (!not_yet_passed && i < 0) continue;  // already passed, behind us
            q = cand;
            break;
        }
        // No checkpoint beyond an unpassed finish line can be taken.
        if (is_lap_end(t, cand) && !recorded(r, cand)) return out;
    }
    if (q < 0) return out;

    // Positions skipped between the old end and q are filled with -1, marking them missed.
    if (static_cast<int>(r.crossings.size()) <= q) r.crossings.resize(size_t(q) + 1, -1);
    r.crossings[q] = tick;
    r.course_position = q + 1;
    out.passed = true;
    out.position = q;

    if (sequence_is_timing(t, q)) {
        out.timing = true;
        out.line_split = line_split_of(t, q);
        if (hooks && hooks->split_ended)
            hooks->split_ended(hooks->user, rider, out.line_split, tick);
    }
    int since = r.course_position - first_count(t);
    // This holds exactly when q was a lap end.
    if (since >= 0 && since % normal_count(t) == 0) {
        out.lap_completed = true;
        if (!r.finished && hooks && hooks->lap_completed)
            hooks->lap_completed(hooks->user, rider, r);
    }
    if (hooks && hooks->standings_changed) hooks->standings_changed(hooks->user);
    r.lap_end_state = 0;
    return out;
}
