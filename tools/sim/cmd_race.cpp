// rutline-sim race: runs a whole race headless on a track through the
// game's own timing and race rules, and prints the gate drop, every lap, the
// race lap count, every finish and the results screen.
//
// With --drive pace the riders are points moving along the track's
// centreline (or from checkpoint to checkpoint) at set lap times: no physics,
// so a race of any length takes moments and every figure can be worked out
// by hand. With --drive ride real bikes race: the tool only holds them at
// the gate, keeps them at a steady speed and steers them along the course.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <chrono>
#include <set>

#include "ai/autopilot.h"
#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "game/app_race.h"
#include "race/results.h"
#include "race/rules.h"
#include "race/series.h"
#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/start.h"
#include "sim/step.h"
#include "track/track.h"

namespace {

// Printed for --help or -h. Parsing then returns 1 and cmd_race exits with 0.
const char* kHelp =
    "usage: rutline-sim race --track NAME [options]\n"
    "\n"
    "Runs a race headless through the game's timing and race rules.\n"
    "\n"
    "options:\n"
    "  --riders N             riders in slots 0..N-1 (default 1)\n"
    "  --laps L               the laps setting (default 5)\n"
    "  --minutes M            the minutes setting (default 0)\n"
    "  --seed S               seeds the gate drop (default 1)\n"
    "  --drive pace           riders follow the course at set lap times (default)\n"
    "  --drive ride           real bikes from behind the gates, held on the brakes\n"
    "                         until the drop, then cruising at 20 mph and steering\n"
    "                         for the course 30 ft ahead\n"
    "  --lap-seconds a,b,..   lap time of each rider in slot order; the last one\n"
    "                         given holds for the rest (default 60)\n"
    "  --skip R:P             rider R jumps past sequence position P (repeatable)\n"
    "  --stop R:SEC           rider R stops SEC seconds after the gate drop\n"
    "  --max-minutes X        give up after X simulated minutes (default 60)\n"
    "  --time-trial           one rider rides attempts (a lap from the end of lap 1\n"
    "                         to the end of lap 2) from the checkpoint before the\n"
    "                         line, each at the next --lap-seconds time; prints\n"
    "                         'attempt= ticks= seconds=' and 'best ticks= seconds='\n"
    "  --attempts K           attempts to ride (default 3)\n"
    "  --robots N             N computer riders in slots 0..N-1 through the game's\n"
    "                         own race setup, riding the track's racing lines;\n"
    "                         prints per robot 'robot slot= finished= best_lap=\n"
    "                         crashes=', per split 'split= pieces_followed=' and\n"
    "                         'real_time_factor='\n"
    "  --skill S              robot skill 0..2 (novice, amateur, expert; default 0)\n"
    "  --debug                log level 2 (the auto pilot's picks and path checks); every\n"
    "                         5 s each robot's place, path and worst distance off it\n"
"  --watch SLOT           with --robots: that robot's place, speed against the\n"
    "                         path's, inputs and gear four times a second\n"
    "  --series NAME          race the series' next event (its track, length and\n"
    "                         riders: computer riders by number in slots 0..N-1,\n"
    "                         the player in slot N); with --enter it counts and\n"
    "                         prints the standings line and table, --practice not\n"
    "\n"
    "Prints 'gate_drop tick=', 'lap rider= lap= tick=', 'race_lap_count= tick=',\n"
    "'finished rider= tick=', the results screen, every rider's crossings\n"
    "('crossings rider= ...') and 'final tick='. Exit 0 when the results are\n"
    "final, 1 when nobody can finish, 2 for bad options, 3 past --max-minutes.\n";

// The defaults here are what a bare "--track NAME" run uses. laps and minutes are kept as doubles
// because they pass straight through to the rules.
struct Options {
    std::string track;
    int riders = 1;
    double laps = 5, minutes = 0, max_minutes = 60;
    uint32_t seed = 1;
    std::string drive = "pace";
    std::vector<double> lap_seconds{60.0};
    std::vector<std::pair<int, int>> skips;
    int stop_rider = -1;
    double stop_seconds = 0;
    std::string series;
    bool enter = false, practice = false;
    bool time_trial = false;
    int attempts = 3;
    int robots = 0;
    int skill = 0;
    bool debug = false;
    int watch = -1;  // --watch SLOT: a robot traced four times a second
};

// The whole text must be a finite number. An empty string, "5x" or "inf" are all rejected.
bool parse_number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && !*end && std::isfinite(out);
}

// Parses "R:X", where R must be a non-negative whole number and X any finite number. For example,
// "2:3.5" gives a=2 and b=3.5. "1.5:3" fails, although a has already been set to 1.
bool parse_pair(const char* text, int& a, double& b) {
    const char* colon = std::strchr(text, ':');
    if (!colon) return false;
    double first = 0;
    if (!parse_number(std::string(text, colon).c_str(), first) || !parse_number(colon + 1, b))
        return false;
    a = int(first);
    return first >= 0 && first == a;
}

// 2: a bad option (message printed); 0: parsed; 1: help shown.
int parse_options(int argc, char** argv, Options& o) {
    // Flags without a value are handled first. Every other option takes the next argument as its
    // value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 1;
        }
        if (a == "--enter" || a == "--practice") {
            (a == "--enter" ? o.enter : o.practice) = true;
            continue;
        }
        if (a == "--time-trial") {
            o.time_trial = true;
            continue;
        }
        if (a == "--debug") {
            o.debug = true;
            continue;
        }
        // An option left without a following value ends parsing here, including an unknown option
        // that is the last argument.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "rutline-sim race: unknown option or missing value '%s'\n", a.c_str());
            return 2;
        }
        const char* v = argv[++i];
        double n = 0;
        bool ok = true;
        if (a == "--track") {
            o.track = v;
        } else if (a == "--riders") {
            // The value is truncated, so "2.7" gives 2 riders; unlike --robots, no whole-number
            // check is made.
            ok = parse_number(v, n) && n >= 1 && n <= kRiderSlots;
            o.riders = int(n);
        } else if (a == "--laps") {
            ok = parse_number(v, o.laps) && o.laps >= 0;
        } else if (a == "--minutes") {
            ok = parse_number(v, o.minutes) && o.minutes >= 0;
        } else if (a == "--max-minutes") {
            ok = parse_number(v, o.max_minutes) && o.max_minutes > 0;
        } else if (a == "--seed") {
            ok = parse_number(v, n) && n >= 0;
            o.seed = uint32_t(n);
        } else if (a == "--drive") {
            o.drive = v;
            ok = o.drive == "pace" || o.drive == "ride";
        } else if (a == "--lap-seconds") {
            // The list replaces the default 60. Every item must be above zero, so "60,,70" fails
            // on its empty item. Riders past the end of the list reuse the last entry through
            // feet_per_tick.
            o.lap_seconds.clear();
            std::stringstream list(v);
            std::string item;
            while (ok && std::getline(list, item, ',')) {
                ok = parse_number(item.c_str(), n) && n > 0;
                o.lap_seconds.push_back(n);
            }
            ok = ok && !o.lap_seconds.empty();
        } else if (a == "--skip") {
            int r = 0;
            double p = 0;
            ok = parse_pair(v, r, p) && p >= 0;
            // A bad pair is still stored, but the run ends with status 2 just below.
            o.skips.push_back({r, int(p)});
        } else if (a == "--attempts") {
            ok = parse_number(v, n) && n >= 1 && n <= 1000;
            o.attempts = int(n);
        } else if (a == "--robots") {
            ok = parse_number(v, n) && n >= 1 && n <= kRosterSize && n == int(n);
            o.robots = int(n);
        } else if (a == "--skill") {
            ok = parse_number(v, n) && n >= 0 && n <= 2 && n == int(n);
            o.skill = int(n);
        } else if (a == "--watch") {
            ok = parse_number(v, n) && n >= 0 && n < kRiderSlots && n == int(n);
            o.watch = int(n);
        } else if (a == "--series") {
            o.series = v;
        } else if (a == "--stop") {
            ok = parse_pair(v, o.stop_rider, o.stop_seconds) && o.stop_seconds >= 0;
        } else {
            std::fprintf(stderr, "rutline-sim race: unknown option '%s'\n", a.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "rutline-sim race: bad value '%s' for %s\n", v, a.c_str());
            return 2;
        }
    }
    // enter equals practice both when neither is given and when both are, so this demands exactly
    // one of them.
    if (!o.series.empty() && o.enter == o.practice) {
        std::fprintf(stderr, "rutline-sim race: --series needs one of --enter and --practice\n");
        return 2;
    }
    // A series supplies its own track, so --track may be left out only then.
    if (o.track.empty() && o.series.empty()) {
        std::fprintf(stderr, "rutline-sim race: --track is needed\n");
        return 2;
    }
    return 0;
}

// The course as a closed polyline: the generated centreline, else the
// checkpoint centres in normal-lap order.
struct Course {
    std::vector<Vec3> points;
    std::vector<double> arc;  // arc length at each point; arc.back() closes the loop
    // Total arc length of the closed loop, including the segment from the last point back to the
    // first.
    double length = 0;
};

// The centreline file's first line is skipped. Each later line "[x y z] half" adds a point; the
// half value is read but not kept, and lines that do not match are ignored. With fewer than two
// points, the checkpoint centres of the normal lap are used instead.
Course course_of(const Track& track) {
    Course c;
    std::vector<uint8_t> bytes;
    if (data_read_all((track.folder + "/centreline").c_str(), bytes)) {
        std::string text(bytes.begin(), bytes.end());
        std::istringstream in(text);
        std::string line;
        std::getline(in, line);  // "loop COUNT LENGTH"
        while (std::getline(in, line)) {
            Vec3 p;
            float half = 0;
            if (std::sscanf(line.c_str(), " [ %f %f %f ] %f", &p.x, &p.y, &p.z, &half) == 4)
                c.points.push_back(p);
        }
    }
    if (c.points.size() < 2) {
        c.points.clear();
        for (int32_t e : track.timing.normal_lap) {
            // The checkpoint index is the entry modulo kNonTimingEntry. Indices outside the
            // checkpoint table are skipped.
            int cp = e % kNonTimingEntry;
            if (cp >= 0 && cp < int(track.timing.checkpoints.size()))
                c.points.push_back(track.timing.checkpoints[size_t(cp)].centre);
        }
    }
    // The modulo wraps the last segment back to the first point. For example, points (0,0,0),
    // (3,0,0) and (3,0,4) give arcs 0, 3 and 7, and a length of 7 + 5 = 12.
    double s = 0;
    for (size_t i = 0; i < c.points.size(); ++i) {
        c.arc.push_back(s);
        s += length(c.points[(i + 1) % c.points.size()] - c.points[i]);
    }
    c.length = s;
    return c;
}

// The distance is wrapped into [0, length), the segment is found by binary search on arc, and the
// position is interpolated linearly. With the course above, s=13 wraps to 1, lands in segment 0
// with f=1/3, and gives (1,0,0). An empty or zero-length course gives the zero vector.
Vec3 point_at(const Course& c, double s) {
    if (c.points.empty() || c.length <= 0) return {};
    s = std::fmod(s, c.length);
    if (s < 0) s += c.length;
    size_t lo = 0, hi = c.points.size();
    while (hi - lo > 1) {  // the last point whose arc is at or before s
        size_t mid = (lo + hi) / 2;
        if (c.arc[mid] <= s) lo = mid; else hi = mid;
    }
    Vec3 a = c.points[lo], b = c.points[(lo + 1) % c.points.size()];
    // For the last point, the segment runs on to the first point, so its length is the total
    // length minus that point's arc.
    double seg = (lo + 1 < c.arc.size() ? c.arc[lo + 1] : c.length) - c.arc[lo];
    float f = seg > 0 ? float((s - c.arc[lo]) / seg) : 0.0f;
    return a + (b - a) * f;
}

struct PaceRider {
    int slot = 0;
    double feet_per_tick = 0;
    // This value grows past one lap without being reduced; point_at wraps it.
    double along = 0;  // feet along the course from its start
    bool was_finished = false;
};

// The speed is the course length divided by (lap seconds × kTicksPerSecond). The rider index is
// clamped to the last lap time given.
double feet_per_tick(const Course& c, const std::vector<double>& lap_seconds, size_t i) {
    return c.length / (lap_seconds[std::min(i, lap_seconds.size() - 1)] * kTicksPerSecond);
}

// Where along the course a point lies (the nearest course point).
double along_course(const Course& c, Vec3 p) {
    double best = 1e30, at = 0;
    for (size_t i = 0; i < c.points.size(); ++i) {
        Vec3 d = c.points[i] - p;
        double dd = double(d.x) * d.x + double(d.z) * d.z;
        if (dd < best) best = dd, at = c.arc[i];
    }
    return at;
}

// Time trial with a paced rider: attempt after attempt from the checkpoint
// before the attempt's line, as the game's time trial runs them.
int run_time_trial(const Options& o, const TimingTables& t, const Course& course) {
    std::vector<RiderTiming> timing(kRiderSlots);
    std::vector<int> riders{0};
    RaceRules rules;
    reset_race_rules(rules, 0, 1000, gate_drop_tick_from(std::mt19937(o.seed)()), int(t.gates.size()));
    RaceField field{t, timing, riders};
    RaceTimingLink link{&rules, &field, 0};
    TimingHooks hooks = race_timing_hooks(link);
    TimeTrialTimes times;
    RiderTiming& r = timing[0];
    int b = std::max(int(t.first_lap.size()) - 2, 0);
    set_course_position(r, b);
    PaceRider p;
    p.along = along_course(course, t.checkpoints[size_t(sequence_checkpoint(t, b))].centre);
    int done = 0, laps = 0;
    // The first attempt uses lap_seconds[0]. After attempt n, the speed switches to entry n,
    // clamped to the last entry.
    p.feet_per_tick = feet_per_tick(course, o.lap_seconds, 0);
    const int first_tick = kTimeTrialStartTick;
    const int give_up = first_tick + int(o.max_minutes * kTicksPerMinute);
    for (int tick = first_tick; tick <= give_up; ++tick) {
        link.tick = tick;
        timing_step(t, r, 0, point_at(course, p.along), tick, &hooks);
        p.along += p.feet_per_tick;
        update_standings(rules, field, tick);
        int now = laps_completed(t, r.course_position);
        // Only a change in completed laps ends an attempt; every other tick just moves the rider
        // on.
        if (now == laps) continue;
        bool attempt = now >= 2;  // the run-up to the line is no attempt
        // The attempt is closed before the rider is stepped again at the previous tick's point.
        // laps is then re-read, rather than set to now, so whatever that second step does to the
        // course position is what the next change is measured against.
        int ticks = end_time_trial_attempt(t, r, times);
        timing_step(t, r, 0, point_at(course, p.along - p.feet_per_tick), tick, &hooks);
        laps = laps_completed(t, r.course_position);
        if (!attempt) continue;
        ++done;
        std::printf("attempt=%d ticks=%d seconds=%.3f\n", done, ticks, ticks / double(kTicksPerSecond));
        for (const std::string& line : time_trial_texts(times)) std::printf("%s\n", line.c_str());
        // After the requested number of attempts, the stored best is printed and the run exits
        // with 0.
        if (done >= o.attempts) {
            std::printf("best ticks=%d seconds=%.3f\n", times.best, times.best / double(kTicksPerSecond));
            return 0;
        }
        p.feet_per_tick = feet_per_tick(course, o.lap_seconds, size_t(done));
    }
    // Reaching max_minutes past the start tick without enough attempts gives status 3.
    std::printf("not done after %g minutes\n", o.max_minutes);
    return 3;
}

// ---- riding real bikes ----

// What the simulation's hooks reach: the race rules and the timing.
struct RideRace {
    const TimingTables* tables = nullptr;
    RaceRules* rules = nullptr;
    RaceField* field = nullptr;
    // Completed laps last printed per slot, so each lap change prints one line.
    std::vector<int> laps_seen = std::vector<int>(kRiderSlots, 0);
};
// The simulation's hooks receive only the SimState, so they reach the rules and the timing through
// this pointer. It is set in cmd_race before ticking; while it is null both hooks do nothing.
RideRace* g_ride = nullptr;

// Each rider is timed from the position of its front wheel body, with a timing link built for the
// current sim tick.
void ride_timing_hook(SimState& sim, int slot) {
    const BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!g_ride || !bike) return;
    RaceTimingLink link{g_ride->rules, g_ride->field, sim.tick};
    TimingHooks hooks = race_timing_hooks(link);
    RiderTiming& r = g_ride->field->timing[size_t(slot)];
    timing_step(*g_ride->tables, r, slot, body_position(bike->body[kFrontWheelBody]), sim.tick, &hooks);
    int laps = laps_completed(*g_ride->tables, r.course_position);
    if (laps != g_ride->laps_seen[size_t(slot)]) {
        g_ride->laps_seen[size_t(slot)] = laps;
        std::printf("lap rider=%d lap=%d tick=%d\n", slot, laps, sim.tick);
    }
}

// In ride mode the gate drop and standings advance here, inside the simulation's tick, which is
// why cmd_race skips them for ride.
void ride_standings_hook(SimState& sim) {
    if (!g_ride) return;
    step_gate_drop(*g_ride->rules, sim.tick);
    update_standings(*g_ride->rules, *g_ride->field, sim.tick);
}

// Brings the angle into [-π, π] by whole turns. For example, 4.0 becomes about -2.283.
double wrap_angle(double a) {
    while (a > 3.141592653589793) a -= 6.283185307179586;
    while (a < -3.141592653589793) a += 6.283185307179586;
    return a;
}

// The nearest course point to p within a window of the course ahead of and
// a little behind `along` (crossing sections of the course are not confused).
double follow_course(const Course& c, Vec3 p, double along) {
    double best = 1e30, at = along;
    for (double d = -40; d <= 200; d += 2) {
        Vec3 q = point_at(c, along + d) - p;
        double dd = double(q.x) * q.x + double(q.z) * q.z;
        if (dd < best) best = dd, at = along + d;
    }
    return at;
}

// Computer riders through the game's own race setup and tick.
int run_robot_race(const Options& o) {
    // Line buffering lets each printed line appear as soon as it is written, even when output is
    // piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.debug) set_log_level(2);  // the picks, and why a robot is off its path
    RaceState& race = race_state();
    // Seeding goes through the clock that set_up_race reads.
    race.sim.tick = int(o.seed);  // the setup seeds the race from the last race's clock
    int kinds[kRiderSlots] = {};
    // The first o.robots slots are computer riders; the rest stay at kind 0.
    for (int i = 0; i < o.robots; ++i) kinds[i] = kSlotRobot;
    RaceRequest request;
    request.kinds = kinds;
    request.laps = int(o.laps);
    request.time_limit_ticks = race_duration_ticks(o.minutes);
    request.skill = o.skill;
    RaceChoices choices;
    choices.track = o.track;
    // Any failure of the race setup is reported as a track that cannot load, with status 2.
    if (!set_up_race(race, request, choices)) {
        std::fprintf(stderr, "rutline-sim race: can't load track '%s'\n", o.track.c_str());
        return 2;
    }
    const TimingTables& t = race.track.timing;
    if (!timing_usable(t)) {
        std::fprintf(stderr, "rutline-sim race: track '%s' has no timing: nobody can finish\n", o.track.c_str());
        return 1;
    }
    AutoPilotState& ap = auto_pilot_state();
    std::printf("gate_drop tick=%d\n", race.rules.start_tick);
    std::vector<int> laps_seen(kRiderSlots, 0);
    std::vector<bool> finished(kRiderSlots, false);
    // One set per racing-line split, collecting the distinct non-zero piece ids any robot chose
    // there.
    std::vector<std::set<int32_t>> followed(ap.lines.splits.size());
    // The give-up point counts from the gate drop, not from tick 0.
    const int give_up = race.rules.start_tick + int(o.max_minutes * kTicksPerMinute);
    auto started = std::chrono::steady_clock::now();
    int ticks = 0;
    // The code stays 3, "not final", unless final results are reached.
    int code = 3;
    std::vector<float> worst_err(kRiderSlots, 0.0f);  // --debug: farthest off the path
    while (race.sim.tick <= give_up) {
        run_race_tick(race.viewed_slot);
        ++ticks;
        for (int s : race.riders) {
            const RiderTiming& r = race.timing[size_t(s)];
            int laps = laps_completed(t, r.course_position);
            if (laps != laps_seen[size_t(s)]) {
                laps_seen[size_t(s)] = laps;
                // Laps are reported at race.sim.tick - 1, the same tick the final line uses below.
                std::printf("lap rider=%d lap=%d tick=%d\n", s, laps, race.sim.tick - 1);
            }
            if (r.finished && !finished[size_t(s)]) {
                finished[size_t(s)] = true;
                // The finish tick is the last recorded crossing. With no crossings, the current
                // tick is used.
                int at = r.course_position > 0 ? r.crossings[size_t(r.course_position - 1)] : race.sim.tick;
                std::printf("finished rider=%d tick=%d\n", s, at);
            }
            for (const PilotChoice& c : ap.riders[size_t(s)].last) {
                // Choices whose split is not in the line table (index below 0) are not counted.
                int split = line_split_index(ap.lines, c.split);
                if (c.id != 0 && split >= 0) followed[size_t(split)].insert(c.id);
            }
        }
        // The loop leaves on final results before the debug and watch output for that tick.
        if (race.rules.final_results) {
            code = 0;
            break;
        }
        if (o.debug) {
            for (int s : race.riders) {
                const PilotRider& p = ap.riders[size_t(s)];
                if (p.path.size() < 2) continue;
                // path_position is fractional. The segment index is clamped to the second-last
                // point, so i + 1 is always a valid index.
                size_t i = std::min(size_t(p.path_position), p.path.size() - 2);
                float f = p.path_position - float(i);
                Vec3 q = p.path[i].position + (p.path[i + 1].position - p.path[i].position) * f;
                Vec3 at = body_position(race.sim.slots[size_t(s)].bike->body[kFrameBody]);
                // Only horizontal distance counts as being off the path.
                float e = std::hypot(at.x - q.x, at.z - q.z);
                worst_err[size_t(s)] = std::max(worst_err[size_t(s)], e);
            }
        }
        // Every 32 ticks, and only while the watched slot has a bike.
        if (o.watch >= 0 && o.watch < kRiderSlots && race.sim.slots[size_t(o.watch)].bike &&
            race.sim.tick % 32 == 0) {
            // One robot four times a second: where it is, how fast it goes
            // against the path's speed, its inputs and gear.
            const BikeState* b = race.sim.slots[size_t(o.watch)].bike.get();
            const PilotRider& p = ap.riders[size_t(o.watch)];
            Vec3 at = body_position(b->body[kFrameBody]);
            float want = 0, off = 0;
            if (p.path.size() >= 2) {
                size_t i = std::min(size_t(p.path_position), p.path.size() - 2);
                float f = p.path_position - float(i);
                // Path speeds are taken as magnitudes before interpolating.
                want = std::fabs(p.path[i].speed) + (std::fabs(p.path[i + 1].speed) - std::fabs(p.path[i].speed)) * f;
                Vec3 q = p.path[i].position + (p.path[i + 1].position - p.path[i].position) * f;
                off = std::hypot(at.x - q.x, at.z - q.z);
            }
            std::printf("watch t=%d at=%.1f,%.1f v=%.1f want=%.1f off=%.1f pos=%.2f target=%d path=%d thr=%.2f "
                        "brk=%.2f steer=%.2f lean=%.2f gear=%d S=%d air=%d crash=%d\n",
                        race.sim.tick, at.x, at.z, length(body_velocity(b->body[kFrameBody])), want, off,
                        p.path_position, p.target, int(p.path.size()), b->inputs.throttle, b->inputs.front_brake,
                        b->inputs.steer, lean_angle(*b), b->engine.gear, race.timing[size_t(o.watch)].course_position,
                        int(!b->wheel[0].touching() && !b->wheel[1].touching()), b->crash_timer);
        }
        // Every 640 ticks each robot's worst distance off its path is printed and reset, so each
        // figure covers one interval.
        if (o.debug && race.sim.tick % 640 == 0) {
            for (int s : race.riders) std::printf("off_path slot=%d worst=%.1f\n", s, worst_err[size_t(s)]), worst_err[size_t(s)] = 0;
            for (int s : race.riders) {
                const BikeState* b = race.sim.slots[size_t(s)].bike.get();
                const PilotRider& p = ap.riders[size_t(s)];
                Vec3 at = body_position(b->body[kFrameBody]);
                std::printf("robot_at t=%d slot=%d at=%.0f,%.0f v=%.1f path=%d target=%d pos=%.1f choices=%d S=%d crash=%d\n",
                            race.sim.tick, s, at.x, at.z, length(body_velocity(b->body[kFrameBody])),
                            int(p.path.size()), p.target, p.path_position, p.choices,
                            race.timing[size_t(s)].course_position, b->crash_timer);
            }
        }
    }
    // Wall-clock time for the whole loop, used for the real-time factor.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int done = 0;
    for (int s : race.riders) {
        BestLap b = best_lap(t, race.timing[size_t(s)], race.rules.start_tick);
        const BikeState* bike = race.sim.slots[size_t(s)].bike.get();
        done += finished[size_t(s)];
        // A slot with no bike reports 0 crashes.
        std::printf("robot slot=%d personality=%s finished=%d laps=%d best_lap=%.3f crashes=%d\n", s,
                    race.slots[s].personality.c_str(), int(finished[size_t(s)]), laps_seen[size_t(s)],
                    b.ticks / double(kTicksPerSecond), bike ? bike->crash_count : 0);
    }
    for (size_t i = 0; i < followed.size(); ++i)
        std::printf("split=%d pieces_followed=%d\n", int(i), int(followed[i].size()));
    std::printf("robots_finished=%d of %d\n", done, int(race.riders.size()));
    // Simulated seconds divided by wall seconds; 60 simulated seconds run in 2 wall seconds prints
    // 30.00.
    std::printf("real_time_factor=%.2f\n", seconds > 0 ? ticks / double(kTicksPerSecond) / seconds : 0.0);
    if (code == 3) std::printf("not final after %g minutes\n", o.max_minutes);
    std::printf("final tick=%d\n", race.sim.tick - 1);
    free_race(race);
    return code;
}

}  // namespace

// --robots takes its own path first, which ignores --series, --time-trial and --drive. A help
// request (parse result 1) exits with 0.
int cmd_race(int argc, char** argv) {
    Options o;
    int parsed = parse_options(argc, argv, o);
    if (parsed == 1) return 0;
    if (parsed != 0) return 2;
    if (o.robots > 0) return run_robot_race(o);

    // A series event decides the track, the length and who rides.
    std::vector<Series> series_list;
    Series* series = nullptr;
    if (!o.series.empty()) {
        series_list = sim_series_list();
        int i = sim_find_series(series_list, o.series);
        if (i < 0) {
            std::fprintf(stderr, "rutline-sim race: no series '%s'\n", o.series.c_str());
            return 2;
        }
        series = &series_list[size_t(i)];
        // completed counts the events already raced; once it reaches the number of events, there
        // is no next event and the run exits with 1.
        if (series->completed >= int(series->events.size())) {
            std::fprintf(stderr, "rutline-sim race: series '%s' is over\n", o.series.c_str());
            return 1;
        }
        // The next event's track, length and rider count replace whatever the options gave.
        const SeriesEvent& e = series->events[size_t(series->completed)];
        o.track = e.track;
        o.minutes = e.minutes;
        o.laps = e.laps;
        o.riders = series->riders();
        std::printf("event %d: %s on %s\n", series->completed + 1, e.name.c_str(), e.track.c_str());
    }

    Track track;
    std::string error;
    if (!load_track(track, o.track, &error)) {
        std::fprintf(stderr, "rutline-sim race: can't load track '%s'%s%s\n", o.track.c_str(),
                     error.empty() ? "" : ": ", error.c_str());
        return 2;
    }
    if (!timing_usable(track.timing)) {
        std::fprintf(stderr, "rutline-sim race: track '%s' has no timing: nobody can finish\n",
                     o.track.c_str());
        return 1;
    }
    const TimingTables& t = track.timing;
    Course course = course_of(track);
    // The time trial needs only the tables and the course, so it returns before any riders are set
    // up.
    if (o.time_trial) return run_time_trial(o, t, course);
    const bool ride = o.drive == "ride";

    std::vector<RiderTiming> timing(kRiderSlots);
    std::vector<int> riders;
    std::vector<PaceRider> pace;
    RiderNames names;
    for (int s = 0; s < o.riders; ++s) {
        riders.push_back(s);
        // A pace entry is made for every rider in both drive modes; the finish loop below relies
        // on it in ride mode too.
        pace.push_back({s, feet_per_tick(course, o.lap_seconds, size_t(s)), 0, false});
        // Names default to the slot number. A series replaces the number for its computer slots,
        // leaving the player's slot as the plain number.
        names.number[size_t(s)] = std::to_string(s);
        if (series && s < int(series->numbers.size()))
            names.number[size_t(s)] = std::to_string(series->numbers[size_t(s)]);
        names.bike[size_t(s)] = "pace";
    }

    // Only one draw from the seeded generator is used, for the gate drop tick.
    std::mt19937 rng(o.seed);
    RaceRules rules;
    reset_race_rules(rules, race_duration_ticks(o.minutes), o.laps, gate_drop_tick_from(rng()),
                     int(t.gates.size()));
    RaceField field{t, timing, riders};
    // The results hook is a plain function taking a user pointer. This struct carries the locals
    // it needs, and it stays valid because the hook runs inside update_standings during the loop
    // below.
    struct Writer {
        const RaceRules* rules;
        const RaceField* field;
        const RiderNames* names;
        std::string track;
    } writer{&rules, &field, &names, o.track};
    rules.hooks.user = &writer;
    rules.hooks.write_results = [](void* u) {
        auto* w = static_cast<Writer*>(u);
        // The results file is stamped with the current wall-clock time.
        bool ok = write_results_file(results_file_text(*w->rules, *w->field, *w->names, w->track,
                                                       int64_t(std::time(nullptr))));
        std::printf("results_file=%s\n", ok ? "written" : "failed");
    };
    // In a series the player sits in the row after the computer riders; otherwise row 0 is the
    // local one.
    const int local = series ? int(series->numbers.size()) : 0;  // the player's row
    RaceTimingLink link{&rules, &field, 0};
    TimingHooks hooks = race_timing_hooks(link);

    int last_lap_count = rules.race_lap_count;
    // With no time limit the lap count is fixed, so it is printed once up front. Timed races print
    // it when it changes.
    if (rules.duration == 0) std::printf("race_lap_count=%d tick=0\n", last_lap_count);
    // Real bikes put down behind the gates by the game's own start places.
    std::unique_ptr<SimState> sim;
    RideRace ride_race{&t, &rules, &field};
    std::vector<double> ride_along(size_t(o.riders), 0.0);
    if (ride) {
        sim = std::make_unique<SimState>();
        open_sim(*sim, &track.terrain);
        sim->track = &track;
        sim->race_start_tick = rules.start_tick;
        sim->hooks.timing_step = ride_timing_hook;
        sim->hooks.update_standings = ride_standings_hook;
        g_ride = &ride_race;
        BikeSetup setup;
        for (int s = 0; s < o.riders; ++s) {
            // Put down exactly as the race puts its riders down.
            StartPlace place = start_place(t.gates, s, track.terrain.extent);
            BikeState& b = add_rider_at_start(*sim, s, aliased_bike_model(setup.bike.text()).c_str(),
                                              kRiderHuman, place);
            b.tuning = compute_bike_tuning(setup, b.model);
            set_rider_mass_distribution(b, b.tuning.rider_mass_distribution);
            names.bike[size_t(s)] = setup.bike.text();
            // The starting position along the course is the nearest course point, as along_course
            // finds it.
            double best = 1e30;
            Vec3 at = body_position(b.body[kFrameBody]);
            for (size_t i = 0; i < course.points.size(); ++i) {
                Vec3 d = course.points[i] - at;
                double dd = double(d.x) * d.x + double(d.z) * d.z;
                if (dd < best) best = dd, ride_along[size_t(s)] = course.arc[i];
            }
        }
    }
    const int give_up = int(o.max_minutes * kTicksPerMinute);
    // The loop runs from tick 0, so bikes are held on the brakes through the wait for the gate.
    for (int tick = 0; tick <= rules.start_tick + give_up; ++tick) {
        link.tick = tick;
        if (ride) {
            for (int s = 0; s < o.riders; ++s) {
                BikeState& b = *sim->slots[size_t(s)].bike;
                Vec3 at = body_position(b.body[kFrameBody]);
                double& along = ride_along[size_t(s)];
                along = follow_course(course, at, along);
                // A rider races only after the start tick, and stops racing from --stop's time on,
                // when the brakes go back on.
                bool racing = tick > rules.start_tick &&
                              !(s == o.stop_rider && tick - rules.start_tick >= o.stop_seconds * kTicksPerSecond);
                // 0.6818182 converts feet per second to mph. At 15 mph, e=5 and the throttle is
                // 0.35 + 0.6 = 0.95. At 25 mph, e=-5, so the throttle clamps to 0 and the brakes
                // take 0.25.
                float mph = frame_speed(b) * 0.6818182f;
                float e = (racing ? 20.0f : 0.0f) - mph;
                set_clutch(b, 1);
                set_throttle(b, racing ? std::fmin(1.0f, std::fmax(0.0f, 0.35f + 0.12f * e)) : 0.0f);
                float brake = !racing ? 1.0f : (e < -3 ? std::fmin(1.0f, -0.05f * e) : 0.0f);
                set_front_brake(b, brake);
                set_rear_brake(b, brake);
                // Steer for the course 30 ft ahead (positive steering turns right).
                Vec3 aim = point_at(course, along + 30) - at;
                Vec3 f = frame_forward(b);
                // Headings are measured from -z toward -x, the same way for the aim and the frame.
                // An error of 0.2 rad gives a steer of -0.3; the steer is clamped to [-1, 1].
                double want = std::atan2(-aim.x, -aim.z), have = std::atan2(-f.x, -f.z);
                float steer = float(std::clamp(-1.5 * wrap_angle(want - have), -1.0, 1.0));
                set_steer(b, racing ? steer : 0.0f);
            }
            // The sim clock is set before stepping, so the hooks see this tick.
            sim->tick = tick;
            sim_tick(*sim);
        } else if (tick >= rules.start_tick) {
            for (PaceRider& p : pace) {
                RiderTiming& r = timing[size_t(p.slot)];
                bool stopped = p.slot == o.stop_rider &&
                               tick - rules.start_tick >= o.stop_seconds * kTicksPerSecond;
                double& s = p.along;
                // When a skip matches the rider's current position and the rider is within reach
                // of that checkpoint, the rider is moved forward 1 ft at a time, at most 4000
                // times. It stops once it is out of reach and on the side the checkpoint's
                // direction points to, so the checkpoint is never touched.
                for (const auto& [rider, position] : o.skips) {
                    if (rider != p.slot || r.course_position != position) continue;
                    // Ride round the checkpoint: out of its reach on the far side.
                    const Checkpoint& c = t.checkpoints[size_t(sequence_checkpoint(t, position))];
                    float reach = c.radius + 2;
                    Vec3 at = point_at(course, s);
                    Vec3 d = at - c.centre;
                    if (d.x * d.x + d.z * d.z > reach * reach) continue;
                    for (int step = 0; step < 4000; ++step) {
                        d = point_at(course, s) - c.centre;
                        if (d.x * d.x + d.z * d.z > reach * reach &&
                            d.x * c.direction.x + d.z * c.direction.z > 0)
                            break;
                        s += 1;
                    }
                }
                // Timing sees the position before this tick's advance. A stopped rider stays in
                // place but is still timed.
                TimingPass pass = timing_step(t, r, p.slot, point_at(course, s), tick, &hooks);
                if (!stopped) s += p.feet_per_tick;
                if (pass.lap_completed)
                    std::printf("lap rider=%d lap=%d tick=%d\n", p.slot,
                                laps_completed(t, r.course_position), tick);
            }
        }
        // The tail of the tick, as in the game (the simulation's own for bikes).
        if (!ride) {
            step_gate_drop(rules, tick);
            update_standings(rules, field, tick);
        }
        if (tick == rules.start_tick) std::printf("gate_drop tick=%d\n", tick);
        if (rules.race_lap_count != last_lap_count) {
            last_lap_count = rules.race_lap_count;
            std::printf("race_lap_count=%d tick=%d\n", last_lap_count, tick);
        }
        for (PaceRider& p : pace) {
            const RiderTiming& r = timing[size_t(p.slot)];
            // Shared by both modes, since the pace list exists for ride too. Each finish prints
            // once, at its last crossing.
            if (r.finished && !p.was_finished) {
                p.was_finished = true;
                int at = r.course_position > 0 ? r.crossings[size_t(r.course_position - 1)] : tick;
                std::printf("finished rider=%d tick=%d\n", p.slot, at);
            }
        }
        // A series event is counted only with --enter. The player's row index is the count of
        // series numbers.
        if (rules.final_results && series) {
            if (o.enter) {
                int player = int(series->numbers.size());
                record_series_event(*series, series_event_positions(*series, rules, field,
                                                                     names.number, player));
                std::string lines = series_standings_text(*series);
                // This takes the standings text's last line without its newline. For "a\nb\n",
                // rfind from index 2 finds 1, and the substring of length 4-2-1 is "b".
                size_t from = lines.rfind('\n', lines.size() - 2);
                std::printf("standings_line=%s\n",
                            lines.substr(from == std::string::npos ? 0 : from + 1,
                                         lines.size() - (from == std::string::npos ? 0 : from + 1) - 1)
                                .c_str());
                print_series_table(*series);
            } else {
                std::printf("practice: not counted\n");
            }
        }
        // Final results print the results screen, each rider's crossings and the final tick, then
        // exit with 0.
        if (rules.final_results) {
            for (const std::string& line :
                 results_screen_lines(build_results_screen(rules, field, names, local)))
                std::printf("%s\n", line.c_str());
            for (int s : riders) {
                std::printf("crossings rider=%d", s);
                for (int32_t c : timing[size_t(s)].crossings) std::printf(" %d", c);
                std::printf("\n");
            }
            std::printf("final tick=%d\n", tick);
            return 0;
        }
    }
    // The loop ran out before final results: the results screen as it stands is printed, and the
    // run exits with 3.
    for (const std::string& line : results_screen_lines(build_results_screen(rules, field, names, local)))
        std::printf("%s\n", line.c_str());
    std::printf("not final after %g minutes\n", o.max_minutes);
    return 3;
}
