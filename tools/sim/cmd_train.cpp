// rutline-sim train: makes racing lines for a track that nobody has ridden
// yet. A guide line (the track's centreline, or a smoothed curve through the
// checkpoints) is ridden in variants (across the course, faster and slower)
// by a rider without personality, steered by the auto pilot's own follower,
// so its laps go through the real recording and offering. Races of computer
// riders then credit the pieces, with the game's save, read and analyse
// between races. One thread and a fixed seed: the same binary and track
// give byte-identical files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ai/autopilot.h"
#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "game/app_race.h"
#include "sim/controls.h"
#include "track/tiles.h"

namespace {

const char* kHelp =
    "usage: rutline-sim train TRACK [--skill S|all] [--seed N] [--rounds R] [--robots N]\n"
    "                            [--normal-laps L] [--first-lap-rounds Q] [--quiet]\n"
    "\n"
    "Makes the track's racing lines for robot skill S (0 novice, 1 amateur,\n"
    "2 expert; default all) and writes them as the game saves learned lines\n"
    "(the home folder's TRACK/lines_novice, lines_amateur, lines_expert).\n"
    "A guide rider rides the course in variants; then R races (default 6) of\n"
    "N computer riders (default 24), explorers first, then racers, credit\n"
    "the pieces, each race over the first lap and L normal laps (default 2).\n"
    "Q more races of explorers (default 8) ride the first lap only: its\n"
    "splits are passed once a race, the normal lap's splits L times.\n";

constexpr float kTopSpeed = 66.0f;  // ft/s on the longest straights
constexpr float kBraking = 14.0f;   // ft/s^2 the plan slows at
constexpr float kDriving = 11.0f;   // ft/s^2 the plan gathers speed at

struct GuidePoint {
    Vec3 p;
    float half_width = 10;
};

// The course: the generated centreline, else the checkpoints in lap order
// with each corner cut round by a few rounds of smoothing.
std::vector<GuidePoint> course_guide(const Track& track) {
    std::vector<GuidePoint> g;
    std::vector<uint8_t> bytes;
    if (data_read_all((track.folder + "/centreline").c_str(), bytes)) {
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            GuidePoint q;
            if (std::sscanf(line.c_str(), " [ %f %f %f ] %f", &q.p.x, &q.p.y, &q.p.z, &q.half_width) == 4)
                g.push_back(q);
        }
    }
    if (g.size() >= 8) return g;
    g.clear();
    const TimingTables& t = track.timing;
    std::vector<Vec3> pts;
    for (int32_t e : t.normal_lap) {
        int cp = e % kNonTimingEntry;
        if (cp >= 0 && cp < int(t.checkpoints.size())) pts.push_back(t.checkpoints[size_t(cp)].centre);
    }
    if (pts.size() < 2) return g;
    // Points every 2 ft along the closed polygon, then smoothed.
    std::vector<Vec3> dense;
    for (size_t i = 0; i < pts.size(); ++i) {
        Vec3 a = pts[i], b = pts[(i + 1) % pts.size()];
        int n = std::max(1, int(length(b - a) / 2));
        for (int k = 0; k < n; ++k) dense.push_back(a + (b - a) * (float(k) / n));
    }
    for (int round = 0; round < 60; ++round) {
        std::vector<Vec3> next(dense.size());
        for (size_t i = 0; i < dense.size(); ++i) {
            const Vec3& a = dense[(i + dense.size() - 1) % dense.size()];
            const Vec3& b = dense[(i + 1) % dense.size()];
            next[i] = (a + b) * 0.25f + dense[i] * 0.5f;
        }
        dense.swap(next);
    }
    for (const Vec3& p : dense) g.push_back({p, 8});
    return g;
}

// One variant of the guide: a sideways offset (positive to the right) that
// moves towards the inside of corners by `inside`, and a speed factor.
struct Variant {
    float offset = 0;
    float inside = 0;
    float speed = 1;
};

Vec3 tangent_at(const std::vector<GuidePoint>& g, size_t i) {
    const Vec3& a = g[(i + g.size() - 1) % g.size()].p;
    const Vec3& b = g[(i + 1) % g.size()].p;
    return normalize(Vec3{b.x - a.x, 0, b.z - a.z});
}

// Signed curvature (positive turning right) over +-5 points.
float curvature_at(const std::vector<GuidePoint>& g, size_t i) {
    size_t n = g.size();
    Vec3 a = g[(i + n - 5) % n].p, b = g[i].p, c = g[(i + 5) % n].p;
    Vec3 centre = circle_centre(a, b, c);
    double r = horizontal_distance(centre, b);
    if (r > 1e5) return 0;
    Vec3 t = tangent_at(g, i);
    Vec3 right{-t.z, 0, t.x};
    float side = (centre.x - b.x) * right.x + (centre.z - b.z) * right.z;
    return float((side > 0 ? 1 : -1) / r);
}

// The variant's line round one lap, with the speed the plan allows at each
// point: corners by the grip of the ground, then braking and driving
// limits run backwards and forwards round the loop.
std::vector<LineSample> variant_lap(const Track& track, const std::vector<GuidePoint>& g, const Variant& v,
                                    float cap) {
    size_t n = g.size();
    std::vector<LineSample> lap(n);
    std::vector<float> speed(n);
    for (size_t i = 0; i < n; ++i) {
        float k = curvature_at(g, i);
        Vec3 t = tangent_at(g, i);
        Vec3 right{-t.z, 0, t.x};
        float bend = std::clamp(std::fabs(k) * 60.0f, 0.0f, 1.0f);  // 1 in a 60 ft turn or tighter
        float off = v.offset + (k > 0 ? 1 : -1) * v.inside * bend;
        float room = std::max(g[i].half_width - 4, 0.0f);
        off = std::clamp(off, -room, room);
        Vec3 p = g[i].p + right * off;
        p.y = terrain_height_at(track.terrain, p.x, p.z) + 2;
        lap[i].position = p;
        float mu = terrain_tile_type_at(track.terrain, p.x, p.z).friction[0].coefficient;
        float corner = std::fabs(k) > 1e-6f ? std::sqrt(0.55f * std::max(mu, 0.2f) * 32 / std::fabs(k)) : 1e9f;
        speed[i] = std::min(corner, kTopSpeed * cap) * v.speed;
        speed[i] = std::max(speed[i], 14.0f);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t j = 0; j < 2 * n; ++j) {  // braking: backwards
            size_t i = (2 * n - 1 - j) % n, next = (i + 1) % n;
            float d = length(lap[next].position - lap[i].position);
            speed[i] = std::min(speed[i], std::sqrt(speed[next] * speed[next] + 2 * kBraking * d));
        }
        for (size_t j = 0; j < 2 * n; ++j) {  // driving: forwards
            size_t i = (j + 1) % n, prev = j % n;
            float d = length(lap[i].position - lap[prev].position);
            speed[i] = std::min(speed[i], std::sqrt(speed[prev] * speed[prev] + 2 * kDriving * d));
        }
    }
    for (size_t i = 0; i < n; ++i) lap[i].speed = speed[i];
    return lap;
}

// The guide as the follower wants it: a sample every quarter second of the
// plan, from the rider's place at the gate to the loop's start, then `laps`
// times round.
std::vector<LineSample> timed_path(const std::vector<LineSample>& lap, Vec3 start, int laps) {
    std::vector<LineSample> dense;
    // The start pad: straight to the first loop point the rider faces.
    Vec3 join = lap.front().position;
    int steps = std::max(2, int(length(join - start) / 2));
    for (int k = 0; k < steps; ++k) {
        LineSample q = lap.front();
        q.position = start + (join - start) * (float(k) / steps);
        q.position.y = join.y;
        q.speed = std::min(lap.front().speed, 20.0f + 30.0f * k / steps);
        dense.push_back(q);
    }
    for (int l = 0; l < laps; ++l) dense.insert(dense.end(), lap.begin(), lap.end());
    dense.push_back(lap.front());
    std::vector<LineSample> out;
    float carry = 0;
    out.push_back(dense.front());
    for (size_t i = 1; i < dense.size(); ++i) {
        float d = length(dense[i].position - dense[i - 1].position);
        float v = std::max(0.5f * (dense[i].speed + dense[i - 1].speed), 5.0f);
        carry += d / v;
        if (carry >= 0.25f) {
            carry -= 0.25f;
            out.push_back(dense[i]);
        }
    }
    return out;
}

struct TrainOptions {
    std::string track;
    int skill_lo = 0, skill_hi = 2;
    uint32_t seed = 1;
    bool quiet = false;
    int rounds = 6;   // crediting races
    int robots = 24;  // computer riders in each: every variant's gate
    // Normal laps each crediting race credits: a normal split holds two
    // pieces per variant against the first lap's one, so it gets two
    // passes per robot to prove as many of them.
    int normal_laps = 2;
    // Races over the first lap alone: a first-lap split is ridden once in
    // a race, so the full races alone leave its pieces short of proof;
    // these cost a third of a full race or less.
    int first_lap_rounds = 8;
};

int parse(int argc, char** argv, TrainOptions& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 1;
        }
        if (a == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (a == "--rounds" && i + 1 < argc) {
            o.rounds = std::clamp(std::atoi(argv[++i]), 0, 20);
            continue;
        }
        if (a == "--first-lap-rounds" && i + 1 < argc) {
            o.first_lap_rounds = std::clamp(std::atoi(argv[++i]), 0, 40);
            continue;
        }
        if (a == "--normal-laps" && i + 1 < argc) {
            o.normal_laps = std::clamp(std::atoi(argv[++i]), 1, 4);
            continue;
        }
        if (a == "--robots" && i + 1 < argc) {
            o.robots = std::clamp(std::atoi(argv[++i]), 1, kRosterSize);
            continue;
        }
        if ((a == "--skill" || a == "--seed") && i + 1 < argc) {
            std::string v = argv[++i];
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            bool number = !v.empty() && end && !*end;
            if (a == "--skill" && v == "all") {
                o.skill_lo = 0, o.skill_hi = 2;
            } else if (a == "--skill" && number && n >= 0 && n <= 2) {
                o.skill_lo = o.skill_hi = int(n);
            } else if (a == "--seed" && number && n >= 0 && n <= 0x7fffffffL) {
                o.seed = uint32_t(n);
            } else {
                std::fprintf(stderr, "rutline-sim train: bad value '%s' for %s\n", v.c_str(), a.c_str());
                return 2;
            }
            continue;
        }
        if (a[0] == '-' || !o.track.empty()) {
            std::fprintf(stderr, "rutline-sim train: unknown option '%s'\n", a.c_str());
            return 2;
        }
        o.track = a;
    }
    if (o.track.empty()) {
        std::fprintf(stderr, "rutline-sim train: a track is needed\n");
        return 2;
    }
    return 0;
}

// A race set up through the game: `kinds` for slots 0.., `laps` laps.
bool set_up(const TrainOptions& o, int skill, const std::vector<int>& kinds, int laps, bool practice,
            uint32_t seed) {
    RaceState& race = race_state();
    race.sim.tick = int(seed);
    int all[kRiderSlots] = {};
    for (size_t i = 0; i < kinds.size(); ++i) all[i] = kinds[i];
    RaceRequest request;
    request.kinds = all;
    request.laps = laps;
    request.skill = skill;
    RaceChoices choices;
    choices.track = o.track;
    choices.practice = practice;
    choices.model = "kx125";
    return set_up_race(race, request, choices);
}

// Runs the race set up until its results are final or `minutes` pass.
// `guide` (may be null) drives slot 0 from the guide rider's follower.
// With `splits` > 0 the race stops as soon as every rider has begun its
// split number `splits` (or finished): a crediting race needs each split
// ridden once, not the laps of a whole race.
void run(PilotRider* guide, int slot, double minutes, int splits = 0) {
    RaceState& race = race_state();
    LineTable none;
    const int give_up = race.rules.start_tick + int(minutes * 60 * kTicksPerSecond);
    int first_done = -1;
    while (race.sim.tick <= give_up && !race.rules.final_results) {
        if (guide && race.sim.slots[size_t(slot)].bike) {
            BikeState& bike = *race.sim.slots[size_t(slot)].bike;
            DriveContext ctx;
            ctx.terrain = race.sim.terrain;
            ctx.tick = race.sim.tick;
            ctx.start_tick = race.rules.start_tick;
            ctx.finished = race.timing[size_t(slot)].finished;
            drive_rider(*guide, bike, none, ctx);
        }
        run_race_tick(race.viewed_slot);
        if (splits > 0) {
            // A robot that has lost its way does not hold the others up:
            // the race ends half as long again after the first got there.
            int done = 0;
            for (int s : race.riders) {
                const RiderTiming& r = race.timing[size_t(s)];
                done += r.finished || split_count(race.track.timing, r.course_position) >= splits;
            }
            if (done > 0 && first_done < 0) first_done = race.sim.tick;
            if (done == int(race.riders.size())) break;
            if (first_done >= 0 && race.sim.tick - race.rules.start_tick >
                                       (first_done - race.rules.start_tick) * 3 / 2)
                break;
        }
    }
}

int pieces_with(const LineSplit& s, int successes) {
    int n = 0;
    for (const LinePiece& p : s) n += !p.empty() && p.successes >= successes;
    return n;
}

}  // namespace

int cmd_train(int argc, char** argv) {
    TrainOptions o;
    int parsed = parse(argc, argv, o);
    if (parsed == 1) return 0;
    if (parsed) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.quiet) set_log_level(0);
    RaceState& race = race_state();
    AutoPilotState& ap = auto_pilot_state();
    for (int skill = o.skill_lo; skill <= o.skill_hi; ++skill) {
        const float cap = 0.8f + 0.1f * skill;
        // The guide rider's races: one rider, three laps per variant.
        if (!set_up(o, skill, {kSlotHuman}, 3, false, o.seed)) {
            std::fprintf(stderr, "rutline-sim train: can't load track '%s'\n", o.track.c_str());
            return 2;
        }
        const TimingTables& t = race.track.timing;
        if (!timing_usable(t)) {
            std::fprintf(stderr, "rutline-sim train: track '%s' has no timing\n", o.track.c_str());
            return 2;
        }
        std::vector<GuidePoint> guide = course_guide(race.track);
        if (guide.size() < 8) {
            std::fprintf(stderr, "rutline-sim train: track '%s' has no course to follow\n", o.track.c_str());
            return 2;
        }
        // What was learned before is not kept: the lines come from here
        // (the table is emptied once the first variant's race is set up).
        const Variant variants[] = {{0, 0, 1.0f},     {-3, 0, 0.95f},  {3, 0, 0.95f},  {0, 4, 0.9f},
                                    {-5, -2, 0.85f}, {5, 2, 0.85f},   {-2, 3, 1.0f},  {2, -3, 0.9f}};
        int v_index = 0;
        for (const Variant& v : variants) {
            // Each variant starts from a gate of its own, so the first
            // split's pieces start apart and robots at different gates
            // find different ones.
            const int slot = 3 * v_index;
            std::vector<int> kinds(size_t(slot + 1), kSlotEmpty);
            kinds[size_t(slot)] = kSlotHuman;
            if (!set_up(o, skill, kinds, 3, false, o.seed + uint32_t(v_index))) return 2;
            ap.learn = true;
            if (v_index == 0) reset_line_table(ap.lines, t.timing_first, t.timing_normal);
            std::vector<LineSample> lap = variant_lap(race.track, guide, v, cap);
            PilotRider rider;
            rider.path = timed_path(lap, body_position(race.sim.slots[size_t(slot)].bike->body[kFrameBody]), 3);
            run(&rider, slot, 8);
            if (!o.quiet)
                std::printf("variant %d: laps=%d finished=%d\n", v_index,
                            laps_completed(t, race.timing[size_t(slot)].course_position),
                            int(race.timing[size_t(slot)].finished));
            ++v_index;
        }
        // Computer riders credit the pieces: explorers first, then
        // explorers over the first lap alone, then the racing
        // personalities. Each race runs until every robot has ridden the
        // laps asked for (a split is credited when the split after it
        // ends); the game's own restart saves, reads and analyses the lines
        // between races.
        ap.learn = false;
        const int full_splits = t.timing_first + o.normal_laps * t.timing_normal + 1;
        const int explorer_rounds = (o.rounds + 1) / 2;
        const int all_rounds = o.rounds + o.first_lap_rounds;
        for (int round = 0; round < all_rounds; ++round) {
            std::vector<int> kinds(size_t(o.robots), kSlotRobot);
            const bool first_only = round >= explorer_rounds && round < explorer_rounds + o.first_lap_rounds;
            const bool explore = round < explorer_rounds + o.first_lap_rounds;
            const int laps = first_only ? 2 : o.normal_laps + 2;
            if (!set_up(o, skill, kinds, laps, explore, o.seed + 100 + uint32_t(round))) return 2;
            if (first_only)
                run(nullptr, 0, 4, t.timing_first + 1);
            else
                run(nullptr, 0, 6 + 2 * o.normal_laps, full_splits);
            if (!o.quiet) {
                int good = 0;
                for (const LineSplit& s : ap.lines.splits) good += pieces_with(s, 5) >= 5;
                std::printf("round %d (%s): splits with 5 proven pieces: %d of %d\n", round,
                            first_only ? "explorers, first lap" : explore ? "explorers" : "racers", good,
                            int(ap.lines.splits.size()));
            }
        }
        ap.learn = false;
        save_race_lines(race);
    }
    free_race(race);
    return 0;
}
