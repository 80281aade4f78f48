// rutline-sim ride: rides bikes with no window on a track or a built-in test
// ground, from a small input script, and prints telemetry and a summary.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "replay/demo.h"
#include "sim/controls.h"
#include "sim/engine.h"
#include "sim/setup.h"
#include "sim/start.h"
#include "sim/step.h"
#include "sim/terrain_effects.h"
#include "sim/testground.h"
#include "track/track.h"

namespace {

// Multiplying a speed in ft/s by this gives mph, and dividing mph by it gives ft/s. For example,
// 44 ft/s × 0.6818 = 30 mph.
constexpr float kMphPerFtPerSec = 0.6818181818181818f;
constexpr double kPi = 3.14159265358979323846;

// Printed to stdout by --help or -h, after which the command returns 0 and nothing else runs.
const char* kHelp =
    "usage: rutline-sim ride [options]\n"
    "\n"
    "Rides bikes headless and prints telemetry and a summary.\n"
    "\n"
    "options:\n"
    "  --track NAME              track folder of the game data; bikes line up in rows\n"
    "                            behind its starting gates as the race puts its\n"
    "                            slots (default: the first track listed)\n"
    "  --ground flat|ledge|wall  a built-in test ground instead: flat hard-pack, a\n"
    "                            6 ft plateau ending in a drop 200 ft ahead of the\n"
    "                            start, or flat ground with a 12 ft wall 100 ft ahead\n"
    "  --bike KEY                bike model (default: the setup's default bike)\n"
    "  --riders N                number of bikes, side by side 8 ft apart (default 1)\n"
    "  --sim-threads N           threads for the world step (default: the processor\n"
    "                            cores, at most 4; 1 runs it on one)\n"
    "  --seconds S               simulated time (default 10)\n"
    "  --start-speed MPH         bikes start rolling forwards at this speed\n"
    "  --start-lean DEG          bikes start leaning this far (positive: to the left)\n"
    "  --set KEY=VALUE           a bike setup key (e.g. arcade=No, auto_align=Yes)\n"
    "  --script FILE             input script (below); --do TEXT gives it inline,\n"
    "                            with ';' between lines\n"
    "  --every S                 telemetry interval in seconds (default 1, 0 = none)\n"
    "  --verbose                 telemetry adds the crash timer and the rider body\n"
    "  --record FILE             records the ride as a demo (needs --track); the\n"
    "                            telemetry then gives positions to 0.001 ft\n"
    "  --erode R                 erosion 0..100: wheels wear ruts into the ground\n"
    "                            (in memory only; default 0, none)\n"
    "  --roostfrequency N        roost 0..1000 (default 1000)\n"
    "\n"
    "Script: one line per moment, 'TIME KEY=VALUE ...'; from TIME (seconds) on,\n"
    "each key keeps its value until a later line changes it. '#' starts a comment.\n"
    "Keys: throttle, clutch, front, rear, brakes (both), steer, lean, dab, backup\n"
    "(0..1, steer and lean -1..1), shift (+1 or -1: one gear change), and\n"
    "cruise=MPH (throttle and brakes hold that speed; cruise=off ends it).\n"
    "Example: --do '0 throttle=1; 6 throttle=0 brakes=1'\n"
    "\n"
    "Start (one line per rider, where it was put down):\n"
    "  start rider=N x= y= z= heading=RADIANS\n"
    "Telemetry (one line per rider per interval):\n"
    "  t=SECONDS rider=N x= y= z= mph= rpm= gear= lean=DEGREES crashes=\n"
    "Summary: one line per rider (distance, top speed, time to 40 mph, heading\n"
    "turned, final speed, lean, crashes and the time of the first, upright), the\n"
    "ruts (records stored, dug, dropped for a full ring, blocked by a steep\n"
    "step, volume dug out and the change of the ground's whole volume, cubic ft)\n"
    "and roost (particles thrown, dropped for a full pool, in the air at the end)\n"
    "lines, and the wall time with the real-time factor, then the speed as\n"
    "'Nx real time'.\n";

}  // namespace

// The input script, shared with rutline-sim join (commands.h).
bool parse_script(const std::string& text, std::vector<ScriptLine>& out, std::string& error) {
    // The text is split on newlines and on ';' alike, so line numbers in errors count ';' pieces
    // as well as real lines. The loop runs while pos <= size so the piece after the last separator
    // is still read. Empty text gives one empty piece, which is skipped, so the result is true
    // with no lines.
    size_t pos = 0;
    int line_no = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of("\n;", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // Everything from '#' to the end of the piece is dropped before parsing, so a piece that
        // holds only a comment counts as blank.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        char* cursor = line.data();
        while (*cursor == ' ' || *cursor == '\t' || *cursor == '\r') ++cursor;
        if (!*cursor) continue;
        char* after = nullptr;
        // strtod reads the leading time and leaves `after` just past it. A missing number, NaN,
        // infinity or a negative time fails the whole script.
        double t = std::strtod(cursor, &after);
        if (after == cursor || !std::isfinite(t) || t < 0) {
            error = "line " + std::to_string(line_no) + ": expected a time";
            return false;
        }
        ScriptLine sl;
        sl.time = t;
        // The rest of the piece is split on blanks into tokens. Each token needs an '=' that is
        // not its first character, but the value may be empty; an empty value is only rejected
        // later by apply_key.
        std::string rest(after);
        size_t p = 0;
        while (p < rest.size()) {
            size_t s = rest.find_first_not_of(" \t\r", p);
            if (s == std::string::npos) break;
            size_t e = rest.find_first_of(" \t\r", s);
            if (e == std::string::npos) e = rest.size();
            std::string tok = rest.substr(s, e - s);
            p = e;
            size_t eq = tok.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "line " + std::to_string(line_no) + ": expected KEY=VALUE, got '" + tok + "'";
                return false;
            }
            // Pairs keep their order within the line, and repeated keys are all kept, so when
            // applied in order the last one wins.
            sl.keys.emplace_back(tok.substr(0, eq), tok.substr(eq + 1));
        }
        // Lines stay in source order and are never sorted. The tick loop consumes them front to
        // back, so a line is only reached once every line before it is due.
        out.push_back(sl);
    }
    return true;
}

// This is a single script key applied to one Controls. It is used twice: as a dry run over the
// whole script before riding, and again at each script line's time.
bool apply_key(Controls& c, const std::string& key, const std::string& value, std::string& error) {
    // "off" is the only non-numeric value accepted. Setting -1 turns cruise off, because the tick
    // loop only holds a speed while cruise_mph >= 0.
    if (key == "cruise" && value == "off") {
        c.cruise_mph = -1;
        return true;
    }
    char* end = nullptr;
    // The whole value must parse as a finite number: "0.5x" fails on *end and "inf" fails on
    // isfinite. No range is enforced here, so values outside 0..1 reach the setters unchanged.
    double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end || !std::isfinite(v)) {
        error = "bad value '" + value + "' for " + key;
        return false;
    }
    float f = float(v);
    if (key == "throttle") c.throttle = f;
    else if (key == "clutch") c.clutch = f;
    else if (key == "front") c.front = f;
    else if (key == "rear") c.rear = f;
    else if (key == "brakes") c.front = c.rear = f;
    else if (key == "steer") c.steer = f;
    else if (key == "lean") c.lean = f;
    else if (key == "dab") c.dab = f;
    else if (key == "backup") c.backup = f;
    else if (key == "shift") c.shift_pending = f > 0 ? 1 : (f < 0 ? -1 : 0);
    else if (key == "cruise") c.cruise_mph = f;
    else {
        // Unknown keys are caught by the dry run in cmd_ride before any track is loaded.
        error = "unknown key '" + key + "'";
        return false;
    }
    return true;
}

namespace {

// Per-rider accumulators, updated after every tick. t40 and first_crash stay -1 until the event
// happens and are printed that way. distance is the summed horizontal path, and turned is the
// signed sum of heading changes in radians.
struct RiderStats {
    Vec3 start, last;
    double distance = 0, max_mph = 0, t40 = -1, turned = 0, first_crash = -1;
    float last_heading = 0;
    bool has_heading = false;
};

// The heading is 0 when the frame's forward vector points along -z and π/2 when it points along
// -x. The result lies in -π..π, so callers must unwrap jumps across ±π.
float heading_of(const BikeState& b) {
    Vec3 f = frame_forward(b);
    return std::atan2(-f.x, -f.z);
}

// Starts a bike rolling forwards at v ft/s with its engine in a fitting gear.
void set_rolling(BikeState& b, float v) {
    // Every body gets the same linear velocity, so the bike starts with no parts moving relative
    // to each other.
    Vec3 fwd = frame_forward(b);
    for (dBodyID body : b.body) dBodySetLinearVel(body, fwd.x * v, fwd.y * v, fwd.z * v);
    // The front wheel's local x axis, in world space, is used as the spin axis for both wheels.
    // Each wheel's spin rate is v divided by its outer radius (ring plus tube). For example, 44
    // ft/s on a 1.1 ft radius gives 40 rad/s.
    Vec3 axle = body_vector_to_world(b.body[kFrontWheelBody], {1, 0, 0});
    float wf = v / (b.model.front.ring_radius + b.model.front.tube_radius);
    float wr = v / (b.model.rear.ring_radius + b.model.rear.tube_radius);
    dBodySetAngularVel(b.body[kFrontWheelBody], -axle.x * wf, -axle.y * wf, -axle.z * wf);
    dBodySetAngularVel(b.body[kRearWheelBody], -axle.x * wr, -axle.y * wr, -axle.z * wr);
    // The rider's stored velocity history is filled with the new velocity, so it holds no older,
    // slower samples.
    for (Vec3& r : b.rider_velocity_ring) r = fwd * v;
    int gear = 0;
    // Gears are walked upwards until a gear has ratio <= 0 or the rpm from rear-wheel speed falls
    // below upshift_rpm. The chosen gear is the first one under the upshift point, or the last
    // geared one. For example, if gear 0 would give 12000 rpm and gear 1 would give 8000, with
    // upshift at 10000, gear 1 is chosen.
    for (int g = 0; g < kGearCount; ++g) {
        if (b.model.gear_ratios[g] <= 0) break;
        gear = g;
        float rpm = float(wr * overall_ratio(b.model, b.tuning, g) * kRpmPerRadPerSec);
        if (rpm < b.model.upshift_rpm) break;
    }
    set_gear(b.engine, b.model, gear);
    // The engine speed is set from the rear wheel speed through the same overall ratio, so the
    // engine and the wheel agree from the first tick.
    b.engine.speed = wr * overall_ratio(b.model, b.tuning, gear);
}

}  // namespace

// Exit codes: 2 for bad arguments or script, 1 for a failure to load or write, and 0 after a full
// ride.
int cmd_ride(int argc, char** argv) {
    std::string ground_name, track_name, bike_key, script_text, script_file, record_file;
    int riders = 1, sim_threads = default_physics_threads();
    bool verbose = false;
    double seconds = 10, every = 1, start_mph = 0, start_lean = 0;
    float erosion = 0;
    int roost_frequency = kMaxRoostFrequency;
    BikeSetup setup;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argv entry as the option's value. If there is none, it prints which
        // option needs what and exits the process with code 2.
        auto need = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rutline-sim ride: %s needs %s\n", a.c_str(), what);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--ground") ground_name = need("a ground name");
        else if (a == "--track") track_name = need("a track name");
        else if (a == "--bike") bike_key = need("a bike key");
        else if (a == "--riders") riders = std::atoi(need("a count"));
        else if (a == "--sim-threads") sim_threads = std::atoi(need("a count"));
        else if (a == "--seconds") seconds = std::atof(need("seconds"));
        else if (a == "--start-speed") start_mph = std::atof(need("a speed"));
        else if (a == "--start-lean") start_lean = std::atof(need("degrees"));
        else if (a == "--every") every = std::atof(need("seconds"));
        else if (a == "--verbose") verbose = true;
        else if (a == "--erode" || a == "--roostfrequency") {
            // These two options are parsed with strtod and clamped rather than rejected when out
            // of range. For example, --erode 150 becomes 100, and --roostfrequency -5 becomes 0.
            const char* v = need("a number");
            char* end = nullptr;
            double n = std::strtod(v, &end);
            if (end == v || !std::isfinite(n)) {
                std::fprintf(stderr, "Bad arg for %s\n", a.c_str());
                return 2;
            }
            if (a == "--erode")
                erosion = float(std::fmin(std::fmax(n, 0.0), 100.0));
            else
                roost_frequency = int(std::fmin(std::fmax(n, 0.0), double(kMaxRoostFrequency)));
        }
        else if (a == "--record") record_file = need("a file");
        else if (a == "--script") script_file = need("a file");
        else if (a == "--do") script_text += std::string(need("script text")) + "\n";
        else if (a == "--set") {
            std::string kv = need("KEY=VALUE");
            size_t eq = kv.find('=');
            // A setting without '=', or one that set_setup_key refuses, ends the command before
            // anything is loaded.
            if (eq == std::string::npos || !set_setup_key(setup, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str())) {
                std::fprintf(stderr, "rutline-sim ride: unknown setup key in '%s'\n", kv.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "rutline-sim ride: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (sim_threads < 1 || sim_threads > 16) {
        std::fprintf(stderr, "rutline-sim ride: --sim-threads must be 1..16\n");
        return 2;
    }
    // Writing !(seconds > 0) and !(every >= 0) also rejects NaN. The 1e6 cap keeps the tick count
    // below overflow of a long.
    if (riders < 1 || riders > kMaxRiders || !(seconds > 0) || seconds > 1e6 || !(every >= 0)) {
        std::fprintf(stderr, "rutline-sim ride: riders must be 1..%d and seconds positive\n", kMaxRiders);
        return 2;
    }
    // A demo header names its track, so a test ground cannot be recorded.
    if (!record_file.empty() && track_name.empty()) {
        std::fprintf(stderr, "rutline-sim ride: --record needs --track (a demo names its track)\n");
        return 2;
    }
    if (!script_file.empty()) {
        FILE* f = std::fopen(script_file.c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "rutline-sim ride: can't open '%s'\n", script_file.c_str());
            return 2;
        }
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) script_text.append(buf, n);
        std::fclose(f);
    }
    std::vector<ScriptLine> script;
    std::string error;
    if (!parse_script(script_text, script, error)) {
        std::fprintf(stderr, "rutline-sim ride: script %s\n", error.c_str());
        return 2;
    }
    // This dry run applies every key to a scratch Controls, so a bad key or value stops the
    // command before riding. The errors from apply_key inside the tick loop are therefore not
    // checked.
    Controls probe;
    for (const ScriptLine& l : script)
        for (const auto& [k, v] : l.keys)
            if (!apply_key(probe, k, v, error)) {
                std::fprintf(stderr, "rutline-sim ride: script: %s\n", error.c_str());
                return 2;
            }

    // With neither --track nor --ground, the first listed track is ridden. If both are given, the
    // track branch below is taken and the ground is ignored.
    if (track_name.empty() && ground_name.empty()) {
        std::vector<TrackListEntry> tracks = game_track_list();
        if (tracks.empty()) {
            std::fprintf(stderr, "rutline-sim ride: no track in the game data (--ground rides a test ground)\n");
            return 1;
        }
        track_name = tracks.front().folder;
    }
    auto track = std::make_unique<Track>();
    Terrain test_ground;
    Terrain* terrain = nullptr;
    std::vector<StartPlace> places;
    if (!track_name.empty()) {
        if (!load_track(*track, track_name, &error)) {
            std::fprintf(stderr, "rutline-sim ride: %s\n", error.c_str());
            return 1;
        }
        terrain = &track->terrain;
        // The places the race gives its slots: rows behind the gates.
        for (int i = 0; i < riders; ++i)
            places.push_back(start_place(track->timing.gates, i, terrain->extent));
    } else {
        TestGround kind;
        if (!parse_test_ground(ground_name.c_str(), kind)) {
            std::fprintf(stderr, "rutline-sim ride: unknown ground '%s' (flat, ledge, wall)\n", ground_name.c_str());
            return 2;
        }
        if (!make_test_ground(kind, test_ground)) return 1;
        terrain = &test_ground;
        // Side by side with the frames on the ground's start line.
        const BikeModel* model = find_bike_model((bike_key.empty() ? setup.bike.text() : bike_key).c_str());
        Vec3 frame = model ? model->frame_position : Vec3{};
        Vec3 s = test_ground_start(kind);
        for (int i = 0; i < riders; ++i) {
            StartPlace p;
            // Riders are centred about the start x, 8 ft apart: with 3 riders the offsets are -8,
            // 0 and +8.
            p.position = {s.x + 8.0f * float(i - (riders - 1) * 0.5f) - frame.x, 0, s.z - frame.z};
            places.push_back(p);
        }
    }

    auto sim = std::make_unique<SimState>();
    open_sim(*sim, terrain);
    if (!track_name.empty()) sim->track = track.get();
    // Ruts and roost, as the race has them. A test ground gets a pool of its own.
    std::vector<RoostParticle> ground_pool;
    // A track keeps its own roost pool. A test ground has none, so a local pool is built and must
    // outlive the deform state bound to it.
    if (track_name.empty()) create_roost_pool(ground_pool);
    auto deform = std::make_unique<DeformState>();
    bind_deform_track(*deform, terrain, track_name.empty() ? &ground_pool : &track->roost);
    reset_deform_race(*deform, 0);
    deform->roost_frequency = roost_frequency;
    sim->erosion_rate = erosion;
    install_terrain_effects(*sim, *deform);
    // Volume is the sum of all heights times the cell area, in cubic ft. It is taken before and
    // after the ride, and the difference is the net change caused by erosion.
    auto ground_volume = [terrain] {
        double sum = 0;
        for (float h : terrain->heights) sum += h;
        return sum * double(terrain->spacing) * terrain->spacing;
    };
    const double volume_before = ground_volume();
    set_physics_threads(sim->physics, sim_threads);
    if (bike_key.empty()) bike_key = setup.bike.text();
    std::vector<RiderStats> stats(static_cast<size_t>(riders));
    for (int i = 0; i < riders; ++i) {
        // Put down exactly as the race puts its riders down.
        BikeState& b = add_rider_at_start(*sim, i, bike_key.c_str(), kRiderHuman, places[size_t(i)]);
        b.tuning = compute_bike_tuning(setup, b.model);
        set_rider_mass_distribution(b, b.tuning.rider_mass_distribution);
        {
            Vec3 f = body_position(b.body[kFrameBody]);
            // This line is printed before lean and speed are applied, so it shows the bike exactly
            // as placed.
            std::printf("start rider=%d x=%.3f y=%.3f z=%.3f heading=%.4f\n", i, f.x, f.y, f.z, heading_of(b));
        }
        if (start_lean != 0) {
            // Tilted about the line where the tyres meet the ground.
            Vec3 f = body_position(b.body[kFrameBody]);
            float ground = terrain_height_at(*terrain, f.x, f.z);
            // The lean is a rotation about the backward axis through the ground point under the
            // frame, so the tyres stay at ground level. Degrees become radians: 30 / 57.2958 =
            // 0.5236.
            rotate_bike(b, frame_forward(b) * -1.0f, float(start_lean / 57.29577951308232), {f.x, ground, f.z});
        }
        // The start speed is converted from mph to ft/s, so 30 mph becomes 44 ft/s.
        if (start_mph > 0) set_rolling(b, float(start_mph / kMphPerFtPerSec));
        // Stats start after lean and rolling are set, so distance is measured from the tilted
        // pose.
        stats[size_t(i)].start = stats[size_t(i)].last = body_position(b.body[kFrameBody]);
    }

    if (!record_file.empty()) {
        // Every rider is recorded from the first tick, as in a race.
        set_replay_scale(record_scale_for(*terrain));
        reset_replay_history();
        DemoHeader h;
        h.track = track_name;
        h.start_tick = 0;
        std::vector<int> slots;
        for (int i = 0; i < riders; ++i) {
            DemoRider r;
            // Falls back to the requested key when the loaded model has no key of its own.
            r.bike = sim->slots[size_t(i)].bike->model.key ? sim->slots[size_t(i)].bike->model.key : bike_key;
            r.number = std::to_string(i);
            r.name = "Rider " + std::to_string(i);
            h.riders.push_back(r);
            slots.push_back(i);
        }
        // The demo duration uses the same rounding up as the tick count below, so both cover the
        // same number of ticks.
        h.duration = int(std::ceil(seconds * kTicksPerSecond));
        if (!start_recording_file(record_file, h, slots)) {
            std::fprintf(stderr, "rutline-sim ride: can't write '%s'\n", record_file.c_str());
            return 1;
        }
        sim->hooks.record_demo = replay_record_hook;
    }
    // Recorded rides print positions to 0.001 ft, so telemetry can be compared with the demo.
    const char* position_format = record_file.empty() ? "x=%.1f y=%.2f z=%.1f" : "x=%.3f y=%.3f z=%.3f";

    size_t next_line = 0;
    // The script's control state persists across ticks: each key keeps its last value until a
    // later line changes it.
    Controls shared;
    long ticks = long(std::ceil(seconds * kTicksPerSecond));
    // The telemetry interval is rounded to whole ticks, with at least 1. For example, every=0.001
    // still prints once per tick; 0 disables telemetry.
    long every_ticks = every > 0 ? std::max(1L, long(std::lround(every * kTicksPerSecond))) : 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long n = 0; n < ticks; ++n) {
        double t = double(n) / kTicksPerSecond;
        // Due lines are applied before the controls are handed to the bikes, so a line at time t
        // acts on the tick that starts at t. The 1e-9 slack keeps float rounding of n /
        // kTicksPerSecond from delaying a line by one tick.
        while (next_line < script.size() && script[next_line].time <= t + 1e-9) {
            for (const auto& [k, v] : script[next_line].keys) apply_key(shared, k, v, error);
            ++next_line;
        }
        for (int i = 0; i < riders; ++i) {
            BikeState& b = *sim->slots[size_t(i)].bike;
            // Each rider works on a copy, so cruise adjustments for one bike do not change the
            // shared script state or the other riders.
            Controls c = shared;
            if (c.cruise_mph >= 0) {
                float mph = frame_speed(b) * kMphPerFtPerSec;
                float e = c.cruise_mph - mph;
                // Cruise is proportional: throttle is 0.35 + 0.12 × error, clamped to 0..1, and
                // brakes come on only above 3 mph over the target. With a target of 30: at 25 mph,
                // throttle is 0.95; at 32 mph, throttle is 0.11 and brakes are 0; at 35 mph,
                // throttle is 0 and brakes are 0.25.
                c.throttle = std::fmin(1.0f, std::fmax(0.0f, 0.35f + 0.12f * e));
                c.front = c.rear = e < -3 ? std::fmin(1.0f, -0.05f * e) : 0.0f;
            }
            set_throttle(b, c.throttle);
            set_clutch(b, c.clutch);
            set_front_brake(b, c.front);
            set_rear_brake(b, c.rear);
            set_steer(b, c.steer);
            set_lean(b, c.lean);
            set_dab(b, c.dab);
            set_backup(b, c.backup);
            set_shift(b, c.shift_pending);
        }
        // Clearing the shift after every rider has received it makes shift=+1 one gear change, not
        // one change per tick.
        shared.shift_pending = 0;
        sim_tick(*sim);

        for (int i = 0; i < riders; ++i) {
            BikeState& b = *sim->slots[size_t(i)].bike;
            RiderStats& st = stats[size_t(i)];
            Vec3 p = body_position(b.body[kFrameBody]);
            Vec3 d = p - st.last;
            // Only horizontal movement is summed, so climbing and falling do not add distance.
            st.distance += std::sqrt(d.x * d.x + d.z * d.z);
            st.last = p;
            double mph = frame_speed(b) * kMphPerFtPerSec;
            if (mph > st.max_mph) st.max_mph = mph;
            // Stats are read after the tick that ends at t plus one tick, so event times carry
            // that end time.
            if (st.t40 < 0 && mph >= 40) st.t40 = t + 1.0 / kTicksPerSecond;
            if (st.first_crash < 0 && b.crash_count > 0) st.first_crash = t + 1.0 / kTicksPerSecond;
            float h = heading_of(b);
            if (st.has_heading) {
                // Wrapping the change into -π..π keeps a crossing of the ±π seam from counting as
                // a full turn. For example, going from 3.1 to -3.1 gives -6.2, which wraps to
                // +0.083.
                double dh = h - st.last_heading;
                while (dh > kPi) dh -= 2 * kPi;
                while (dh < -kPi) dh += 2 * kPi;
                st.turned += dh;
            }
            st.last_heading = h;
            st.has_heading = true;
        }
        // Telemetry is stamped with the end time of the tick it follows.
        if (every_ticks && (n + 1) % every_ticks == 0) {
            for (int i = 0; i < riders; ++i) {
                BikeState& b = *sim->slots[size_t(i)].bike;
                Vec3 p = body_position(b.body[kFrameBody]);
                std::printf("t=%.2f rider=%d ", double(n + 1) / kTicksPerSecond, i);
                std::printf(position_format, p.x, p.y, p.z);
                std::printf(" mph=%.1f rpm=%.0f gear=%d lean=%.1f crashes=%d\n", frame_speed(b) * kMphPerFtPerSec,
                            engine_rpm(b.engine), b.engine.gear + 1, lean_angle(b) * 57.29578f, b.crash_count);
                if (verbose) {
                    Vec3 rp = body_position(b.body[kRiderBody]);
                    std::printf("  crash_timer=%d rider_speed=%.2f rider_x=%.2f rider_y=%.2f rider_z=%.2f\n",
                                b.crash_timer, length(body_velocity(b.body[kRiderBody])), rp.x, rp.y, rp.z);
                }
            }
        }
    }
    // Wall time covers only the tick loop, not loading or setup.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < riders; ++i) {
        BikeState& b = *sim->slots[size_t(i)].bike;
        RiderStats& st = stats[size_t(i)];
        Vec3 p = body_position(b.body[kFrameBody]);
        Vec3 d = p - st.start;
        float lean = lean_angle(b) * 57.29578f;
        bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        // Upright means a finite position, not crashed, and less than 30° of lean.
        bool upright = finite && !b.crashed() && std::fabs(lean) < 30;
        // Displacement is the straight horizontal distance from the start to here, while distance
        // is the summed path. t40 and first_crash print as -1.00 when they never happened.
        std::printf("summary rider=%d distance=%.1f displacement=%.1f max_mph=%.1f t40=%.2f turned_deg=%.0f "
                    "final_mph=%.1f lean=%.1f gear=%d crashes=%d first_crash=%.2f crashed=%d upright=%d\n",
                    i, st.distance, std::sqrt(d.x * d.x + d.z * d.z), st.max_mph, st.t40, st.turned * 57.29578,
                    frame_speed(b) * kMphPerFtPerSec, lean, b.engine.gear + 1, b.crash_count, st.first_crash,
                    b.crashed() ? 1 : 0,
                    upright ? 1 : 0);
    }
    const DeformCounts& dc = deform->counts;
    std::printf("ruts recorded=%ld dug=%ld dropped=%ld blocked=%ld dug_volume=%.4f volume_change=%.4f\n",
                dc.recorded, dc.dug, dc.ring_full, dc.blocked, dc.dug_volume, ground_volume() - volume_before);
    std::printf("roost spawned=%ld dropped=%ld live=%d\n", dc.spawned, dc.spawn_dropped,
                live_particles(*deform));
    // The real-time factor is simulated seconds over wall seconds, and is 0 when the wall time
    // rounds to 0.
    std::printf("summary simulated=%.2f wall=%.3f realtime=%.1f\n", seconds, wall, wall > 0 ? seconds / wall : 0.0);
    std::printf("speed %.1fx real time (%d riders, %d simulation thread%s)\n", wall > 0 ? seconds / wall : 0.0, riders,
                sim->physics.threads, sim->physics.threads > 1 ? "s" : "");
    // Recording is stopped while the sim still exists, since stop_recording is handed the sim
    // pointer and that pointer is null after the reset below.
    if (!record_file.empty()) stop_recording(sim.get());
    sim.reset();
    free_track(*track);
    return 0;
}
