#include "game/app_race.h"
#include "game/app_network.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "game/app.h"
#include "ai/autopilot.h"
#include "data/datafile.h"
#include "core/log.h"
#include "data/settings.h"
#include "replay/demo.h"
#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/shape.h"
#include "sim/terrain_effects.h"
#include "race/results.h"
#include "race/series.h"

namespace {

const char* const kRobotName = "Vuzudadid";

// The roster: numbers 20..99, the three personalities in turn, the bikes of
// the two small classes in turn.
struct Roster {
    char numbers[kRosterSize][4];
    RosterEntry entries[kRosterSize];
    Roster() {
        static const char* const kPersonalities[] = {"alpha", "bravo", "charlie"};
        static const char* const kBikes[] = {"kx125",  "yz125",  "rm125", "kx250f",
                                             "yz250f", "rmz250", "crf250"};
        for (int i = 0; i < kRosterSize; ++i) {
            std::snprintf(numbers[i], sizeof numbers[i], "%d", 20 + i);
            entries[i] = {numbers[i], kPersonalities[i % 3], kBikes[i % 7], "", "", "", ""};
        }
    }
};
const Roster& roster() {
    static const Roster r;
    return r;
}

void log_flush(bool on) {
    log_printf(on ? "\x13"
                    "FLUSH"
                  : "\x13"
                    "NOFLUSH");
}

void show_step(const ProgressFn& progress, const char* text) {
    if (progress) progress(text);
}

void scene_changed(RaceState& race) {
    if (race.graphics.scene_changed) race.graphics.scene_changed(race);
}

bool slot_has_bike(const RaceState& race, int slot) {
    return slot >= 0 && slot < kRiderSlots && race.sim.slots[size_t(slot)].bike != nullptr;
}

void remove_all_riders(RaceState& race) {
    log_printf("Deallocating bikes\n");
    for (int i = 0; i < kRiderSlots; ++i) {
        // Engine sound channels would be released here once sound exists.
        if (race.sim.slots[size_t(i)].bike) remove_rider(race.sim, i);
        race.sim.slots[size_t(i)].kind = kRiderReplayed;
    }
    race.riders.clear();
    log_printf("Finished deallocating bikes\n");
}

void reset_all_timing(RaceState& race) {
    for (RiderTiming& t : race.timing) reset_rider_timing(t);
    for (RescueWatch& w : race.rescue) w = RescueWatch{};
}

// A robot without skins of its own wears those the game data offers,
// chosen by its roster position so the same robot always looks the same
// (now and then the model's own look).
void dress_robot(RaceSlot& slot, int entry) {
    auto pick = [entry](const char* prefix, int salt) -> std::string {
        SkinList list = build_skin_list(prefix);
        size_t n = list.values.size();
        if (n <= 1) return {};
        const char* v = list.values[size_t(entry * 7 + salt) % n];
        return v ? std::string(v) : std::string();
    };
    if (slot.body_texture.empty()) slot.body_texture = pick("rider_body-", 0);
    if (slot.head_texture.empty()) slot.head_texture = pick("rider_head-", 3);
    if (slot.bike_texture.empty()) {
        const BikeModel* m = find_bike_model(aliased_bike_model(slot.model).c_str());
        if (m) slot.bike_texture = pick(bike_skin_prefix(*m).c_str(), 5);
    }
}

// A rider the server named: its names, bike and skins.
void take_server_rider(RaceSlot& slot, const NetRaceSlots::Rider& r) {
    slot.name = r.name;
    slot.number = r.number;
    slot.model = r.model;
    slot.body_texture = r.body_texture;
    slot.head_texture = r.head_texture;
    slot.bike_texture = r.bike_texture;
    slot.wheel_texture = r.wheel_texture;
}

// Where slot i starts. On a server the local rider takes the gate it was
// given (the first row), the others the rows behind, past the gates.
StartPlace slot_start_place(const RaceState& race, int i, const NetRaceSlots* net,
                            int& remote_count) {
    const auto& gates = race.track.timing.gates;
    int p = i;
    if (net) {
        int n = int(gates.size());
        if (race.kinds[i] == kSlotHuman)
            p = net->assigned_gate < kRiderSlots ? net->assigned_gate % std::max(n, 1) : 0;
        else
            p = std::max(n, 1) + remote_count++;
    }
    return start_place(gates, p, race.track.terrain.extent);
}

// Fills slot i for kind k; false when no bike was made.
bool fill_slot(RaceState& race, int i, const RaceChoices& choices, const NetRaceSlots* net,
               int& remote_count) {
    RaceSlot& slot = race.slots[i];
    slot = RaceSlot{};
    slot.kind = race.kinds[i];
    int k = slot.kind;
    int drive = kRiderReplayed;
    if (net && (k == kSlotHuman || k == kSlotRemote)) {
        drive = k == kSlotHuman ? kRiderHuman : kRiderReplayed;
        take_server_rider(slot, net->riders[i]);
    } else if (k == kSlotHuman) {
        drive = kRiderHuman;
        slot.name = choices.name;
        slot.number = choices.number;
        slot.model = choices.model;
        slot.body_texture = choices.body_texture;
        slot.head_texture = choices.head_texture;
        slot.bike_texture = choices.bike_texture;
        slot.wheel_texture = choices.wheel_texture;
    } else if (k == kSlotRobot || k == kSlotRobot125 || k == kSlotRobot250 ||
               k >= kSlotRobotNumber) {
        drive = kRiderAutoPilot;
        if (race.robots_placed >= kRosterSize) return false;  // the roster is used up
        const RosterEntry& e = robot_roster()[pick_robot(k, race.roster_order, race.robots_placed)];
        ++race.robots_placed;
        slot.name = kRobotName;
        slot.number = e.number;
        slot.model = e.bike;
        slot.body_texture = e.body_texture;
        slot.head_texture = e.head_texture;
        slot.bike_texture = e.bike_texture;
        slot.wheel_texture = e.wheel_texture;
        dress_robot(slot, int(&e - robot_roster()));
        slot.personality = choices.practice ? "tester" : e.personality;
        // Its reaction at the gate comes from the race's generator, so the
        // same race starts the same way.
        reset_pilot_rider(auto_pilot_state().riders[size_t(i)], personality_by_name(slot.personality),
                          &race.rng);
    } else if (k == kSlotEmpty && race.demo_playing) {
        // The demo's riders fill the empty slots in order.
        const DemoRider* d = place_demo_rider(i);
        if (!d) return false;
        slot.name = d->name;
        slot.number = d->number;
        slot.model = d->bike;
        slot.body_texture = d->body;
        slot.head_texture = d->head;
        slot.bike_texture = d->graphics;
        slot.wheel_texture = d->wheels;
    } else {
        // A remote rider: filled from the server once the network exists.
        return false;
    }
    StartPlace place = slot_start_place(race, i, net, remote_count);
    std::string model = aliased_bike_model(slot.model);
    BikeState& bike = add_rider_at_start(race.sim, i, model.c_str(), drive, place);
    // Engine sound tables would be loaded here once sound exists.
    slot.start = body_position(bike.body[kFrameBody]);
    slot.start_heading = place.heading;
    slot.fade = drive == kRiderReplayed ? 0.0f : 1.0f;
    race.riders.push_back(i);
    return true;
}

void size_working_set() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    uint64_t physical = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
    WorkingSetRange r = working_set_range(physical);
    if (r.left_alone) {
        log_printf("Working set left alone - less than 64 MB physical memory\n");
        return;
    }
    log_printf("Setting working set range to %u - %u\n", unsigned(r.minimum), unsigned(r.maximum));
    // Linux keeps no working-set range; the nearest thing is the resident-set
    // limit, which the kernel takes as advice.
    struct rlimit lim {};
    bool ok = getrlimit(RLIMIT_RSS, &lim) == 0;
    if (ok) {
        lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? rlim_t(r.maximum)
                                                     : std::min<rlim_t>(lim.rlim_max, r.maximum);
        ok = setrlimit(RLIMIT_RSS, &lim) == 0;
    }
    log_printf(ok ? "Working set successfully updated\n" : "Working set update failed\n");
}

// A split ended for a rider: a human's recording is offered (with line
// learning on), a computer rider's piece is credited.
void split_ended_hook(void*, int rider, int, int tick) {
    RaceState& race = race_state();
    AutoPilotState& ap = auto_pilot_state();
    const BikeState* bike = race.sim.slots[size_t(rider)].bike.get();
    if (!bike || ap.lines.splits.empty()) return;
    SplitEnd e{tick, race.rules.start_tick, ap.learn};
    lines_split_ended(ap.lines, ap.riders[size_t(rider)], *bike, race.track.timing, race.timing[size_t(rider)], e);
}

// The timing step for one rider, from its front wheel, with the race rules
// listening: the finish test at lap ends, the standings after every pass;
// the racing lines at every split's end.
void timing_hook(SimState& sim, int slot) {
    RaceState& race = race_state();
    const BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!bike || !bike->body[kFrontWheelBody] || !timing_usable(race.track.timing)) return;
    // A remote rider's crossings come from the server, as its own client saw them.
    if (sim.connected && sim.slots[size_t(slot)].kind == kRiderReplayed) return;
    RaceField field = race_field(race);
    RaceTimingLink link{&race.rules, &field, sim.tick};
    TimingHooks hooks = race_timing_hooks(link);
    hooks.split_ended = split_ended_hook;
    timing_step(race.track.timing, race.timing[size_t(slot)], slot,
                body_position(bike->body[kFrontWheelBody]), sim.tick, &hooks);
}

// Lead of a computer rider over the reference rider (the local human) at
// the last timing position both have passed, in seconds; close when within
// the personality's gap or without a reference.
bool rider_close(const RaceState& race, int slot, float gap) {
    int ref = -1;
    for (int s : race.riders)
        if (race.sim.slots[size_t(s)].kind == kRiderHuman) {
            ref = s;
            break;
        }
    if (ref < 0 || ref == slot) return true;
    const RiderTiming& a = race.timing[size_t(slot)];
    const RiderTiming& b = race.timing[size_t(ref)];
    int q = std::min(a.course_position, b.course_position) - 1;
    for (; q >= 0; --q) {
        if (q >= int(a.crossings.size()) || q >= int(b.crossings.size())) continue;
        if (a.crossings[size_t(q)] < 0 || b.crossings[size_t(q)] < 0) continue;
        float lead = float(b.crossings[size_t(q)] - a.crossings[size_t(q)]) / kTicksPerSecond;
        return lead <= gap;
    }
    return true;
}

// A computer rider's inputs for this tick.
void auto_pilot_hook(SimState& sim, int slot) {
    RaceState& race = race_state();
    AutoPilotState& ap = auto_pilot_state();
    BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!bike) return;
    PilotRider& r = ap.riders[size_t(slot)];
    DriveContext ctx;
    ctx.terrain = sim.terrain;
    ctx.tick = sim.tick;
    ctx.start_tick = race.rules.start_tick;
    ctx.finished = race.timing[size_t(slot)].finished;
    ctx.close = rider_close(race, slot, personality(r.personality).gap);
    for (int s : race.riders) {
        const BikeState* o = sim.slots[size_t(s)].bike.get();
        // A rider past the flag that others ride through is no one to avoid.
        if (s == slot || !o || !sim.slots[size_t(s)].solid) continue;
        ctx.others.push_back({body_position(o->body[kFrameBody]), body_velocity(o->body[kFrameBody])});
    }
    drive_rider(r, *bike, ap.lines, ctx);
}

// Line learning watches every rider after its timing step: a human's laps
// are sampled, a computer rider's first moment of a crash fails its piece.
void learn_line_hook(SimState& sim, int slot) {
    RaceState& race = race_state();
    AutoPilotState& ap = auto_pilot_state();
    const BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!bike || ap.lines.splits.empty() || !timing_usable(race.track.timing)) return;
    PilotRider& r = ap.riders[size_t(slot)];
    const RiderTiming& t = race.timing[size_t(slot)];
    if (notice_crash(r, *bike)) lines_crashed(ap.lines, r, race.track.timing, t, sim.tick);
    if (ap.learn && !t.finished)
        record_line_sample(r, *bike, split_count(race.track.timing, t.course_position), sim.tick,
                           race.rules.start_tick);
}

void remove_time_trial_ghosts(RaceState& race) {
    for (int i = 1; i < kRiderSlots; ++i) {
        if (race.sim.slots[size_t(i)].bike) remove_rider(race.sim, i);
        race.sim.slots[size_t(i)].kind = kRiderReplayed;
    }
    race.riders.erase(
        std::remove_if(race.riders.begin(), race.riders.end(), [](int s) { return s != 0; }),
        race.riders.end());
}

// Time trial lap ends: the ghost's lap lowers the best; the player's ends
// the attempt, and the next one starts on the same line at once.
void time_trial_lap_ends(RaceState& race) {
    const TimingTables& t = race.track.timing;
    if (!race.time_trial || !timing_usable(t) || !race.sim.slots[0].bike) return;
    for (int s : race.riders) {
        if (s == 0) continue;
        int laps = laps_completed(t, race.timing[size_t(s)].course_position);
        if (laps == race.time_trial_ghost_laps) continue;
        race.time_trial_ghost_laps = laps;
        time_trial_lap_end(race.time_trial_times, attempt_ticks(t, race.timing[size_t(s)]), false);
    }
    RiderTiming& player = race.timing[0];
    const int player_laps = laps_completed(t, player.course_position);
    if (player_laps == race.time_trial_player_laps) return;
    // The ghost's lap end was counted first in this tick, so a dead heat goes
    // to the ghost. Without a ghost on the course the player is first.
    const bool player_first = race.time_trial_ghost_laps < player_laps;
    // Recording stops (the attempt is now whole in "lastlap") and the ghost
    // goes; the lap becomes the one to beat when there is none yet, or when
    // it is a whole lap that beat the ghost to the line.
    stop_recording(&race.sim);
    remove_time_trial_ghosts(race);
    const int attempt = end_time_trial_attempt(t, player, race.time_trial_times);
    DataStreamPtr fastest{data_open(lap_demo_name(race.loaded_track, true).c_str(), "rb")};
    const bool have_fastest = fastest != nullptr;
    fastest.reset();
    if (promote_attempt(have_fastest, player_first, attempt) &&
        !keep_lap_as_fastest(race.loaded_track))
        log_printf("Can't keep the lap as the fastest\n");
    // The ghost comes back from the fastest lap at the start of the next
    // attempt, which is recorded from here.
    load_time_trial_ghost(race, std::max(int(t.first_lap.size()) - 1, 0));
    timing_hook(race.sim, 0);
    race.time_trial_player_laps = laps_completed(t, player.course_position);
    race.time_trial_ghost_laps = 0;
    record_time_trial_attempt(race);
    update_standings(race.rules, race_field(race), race.sim.tick);
}

// The tail of every tick: the gates fall, the standings are brought up to
// date (the clock alone can fix a timed race's lap count), time-trial lap
// ends.
void standings_hook(SimState& sim) {
    RaceState& race = race_state();
    update_gate_drop(race);
    update_standings(race.rules, race_field(race), sim.tick);
    time_trial_lap_ends(race);
}

// The final results with a finished leader go to the results file.
void write_results_hook(void* user) {
    RaceState& race = *static_cast<RaceState*>(user);
    write_results_file(results_file_text(race.rules, race_field(race), race_rider_names(race),
                                         race.loaded_track, int64_t(std::time(nullptr))));
}

// Final results: a pending points-series event takes them.
void results_final_hook(void* user) {
    store_series_result(*static_cast<RaceState*>(user));
}

// On a server, the local rider who leaves the gate early is held.
bool remote_contact_hook(SimState&, int slot) {
    return remote_contact_allowed(race_state(), slot);
}

void false_start_hook(SimState& sim, int slot) {
    RaceState& race = race_state();
    BikeState* bike = sim.slots[size_t(slot)].bike.get();
    if (!bike || slot != sim.local_slot) return;
    Vec3 d = body_position(bike->body[kFrameBody]) - race.slots[slot].start;
    FalseStartStep step = false_start_step(race.rules, sim.tick, dot(d, d));
    if (step.penalised) show_message("15 second false start penalty");
    if (!step.held) return;
    set_front_brake(*bike, 1);
    set_rear_brake(*bike, 1);
    set_backup(*bike, 0);
    set_clutch(*bike, 0);
    set_throttle(*bike, 0);
    set_dab(*bike, 1);
}

}  // namespace

const RosterEntry* robot_roster() {
    return roster().entries;
}

RaceState& race_state() {
    static RaceState race;
    return race;
}

void shuffle_roster(std::mt19937& rng, int order[kRosterSize]) {
    for (int i = 0; i < kRosterSize; ++i) order[i] = i;
    for (int n = kRosterSize - 1; n >= 1; --n) {
        uint32_t r = rng();
        int j = int((r >> 16) % uint32_t(n));
        std::swap(order[n], order[j]);
    }
}

int gate_drop_tick_from(uint32_t r) {
    double u = double(r & 0x7FFFFFFFu) * (1.0 / 2147483648.0);
    return int((2.0 * u + 13.0) * 128.0);
}

int settle_slot_kinds(int kinds[kRiderSlots], bool demo_playing) {
    int viewed = -1;
    for (int i = 0; i < kRiderSlots && viewed < 0; ++i)
        if (kinds[i] != kSlotEmpty) viewed = i;
    if (viewed < 0) {
        viewed = 0;
        if (!demo_playing) kinds[0] = kSlotRobot;
    }
    bool human = false;
    for (int i = 0; i < kRiderSlots; ++i) {
        if (kinds[i] != kSlotHuman) continue;
        if (!human) {
            human = true;
            viewed = i;
        } else {
            kinds[i] = kSlotEmpty;
        }
    }
    return viewed;
}

int pick_robot(int kind, int order[kRosterSize], int next) {
    if (next < 0 || next >= kRosterSize) return order[kRosterSize - 1];
    const RosterEntry* r = robot_roster();
    int found = -1;
    if (kind == kSlotRobot125 || kind == kSlotRobot250) {
        const char* want = kind == kSlotRobot125 ? "125" : "250";
        for (int i = kRosterSize - 1; i >= next && found < 0; --i)
            if (std::strstr(r[order[i]].bike, want)) found = i;
    } else if (kind >= kSlotRobotNumber) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", kind - kSlotRobotNumber);
        for (int i = next; i < kRosterSize && found < 0; ++i)
            if (std::strcmp(r[order[i]].number, number) == 0) found = i;
    }
    if (found >= 0) std::swap(order[found], order[next]);
    return order[next];
}

std::string aliased_bike_model(const std::string& model) {
    static const char* const kAliases[][2] = {{"crf250", "crf250(2008)"},
                                              {"kx250f", "kx250f(2008)"},
                                              {"rmz250", "rmz250(2008)"},
                                              {"yz250f", "yz250f(2008)"}};
    for (const auto& a : kAliases)
        if (model == a[0]) return a[1];
    return model;
}

WorkingSetRange working_set_range(uint64_t physical) {
    constexpr uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
    WorkingSetRange r;
    if (physical < 64 * MiB) {
        r.left_alone = true;
        return r;
    }
    uint64_t p = std::min(physical, 2 * GiB);
    r.maximum = p - 32 * MiB;
    r.minimum = std::min(GiB, r.maximum);
    return r;
}

bool bike_placement_blocked(const RaceState& race, const BikeState& bike) {
    return placement_blocked(race.sim, bike);
}

void drop_bike(RaceState& race, BikeState& bike, float x, float z, float heading) {
    StartPlace place;
    place.position = {x, 0, z};
    place.heading = heading;
    put_bike_down(race.sim, bike, place);
}

bool set_up_race(RaceState& race, const RaceRequest& request, const RaceChoices& choices,
                 const ProgressFn& progress) {
    // 1. A series event left before its results were final still counts.
    log_flush(true);
    store_series_result(race);
    show_step(progress, "Resetting...");

    // 2. Seed from the ending race's clock, shuffle the roster. The roost
    // draws from a generator of its own, seeded alike, so how much of it the
    // player sees never moves the race's draws.
    race.rng.seed(uint32_t(race.sim.tick));
    reset_deform_race(race.deform, uint32_t(race.sim.tick));
    shuffle_roster(race.rng, race.roster_order);
    race.robots_placed = 0;

    // 3. The lines learned in the last race are kept. The demo being
    // recorded is closed; the one being played stays only for the playback
    // it was opened for.
    show_step(progress, "Remembering lines...");
    save_race_lines(race);
    reset_line_table(auto_pilot_state().lines, 0, 0);
    stop_recording(&race.sim);
    if (!request.from_demo) close_playback();
    race.demo_playing = request.from_demo && playing();
    if (race.demo_playing) rewind_playback();  // a restart plays it from the start

    // 4.
    show_step(progress, "Cleaning up...");
    remove_all_riders(race);

    // 5. The race clock.
    race.sim.tick = 0;
    race.sim.race_start_tick = 0;
    race.time_limit_ticks = request.time_limit_ticks;
    race.laps = request.laps;
    race.rules.start_tick = gate_drop_tick_from(race.rng());
    if (request.network) race.rules.start_tick = request.network->start_tick;  // the server's
    race.sim.race_start_tick = race.rules.start_tick;
    race.time_trial = request.kinds == nullptr;
    race.time_trial_times = TimeTrialTimes{};
    reset_all_timing(race);
    if (race.demo_playing) {
        // The demo's race: its length, laps and gate drop.
        const DemoHeader& h = replay_state().player.header;
        race.time_limit_ticks = h.duration;
        race.laps = h.duration == 0 && h.laps == 0 ? request.laps : h.laps;
        race.rules.start_tick = h.start_tick;
        race.sim.race_start_tick = h.start_tick;
    }

    // 6. The network tables would be cleared here; the history rings are.
    reset_replay_history();

    // 7, 8. The track: kept when it is the same and no reload is asked for.
    const std::string& wanted = race.demo_playing ? replay_state().player.header.track : choices.track;
    bool same = race.track.loaded && race.loaded_track == wanted && !race.force_reload;
    if (!same) {
        race.force_reload = false;
        if (race.track.loaded || !race.loaded_track.empty()) free_race_track(race);
        if (race.graphics.track_loading) race.graphics.track_loading(race);
        race.loaded_track = wanted;
        std::string error;
        show_step(progress, "Loading track...");
        if (wanted.empty() || !load_track(race.track, wanted, &error)) {
            race.loaded_track.clear();
            race.track.loaded = false;
            race.sim.terrain = nullptr;
            race.sim.track = nullptr;
            scene_changed(race);
            log_flush(false);
            return false;
        }
        race.track.loaded = true;
        bind_deform_track(race.deform, &race.track.terrain, &race.track.roost);
        // Recorded positions are measured in a box fixed now, from the
        // heights as loaded.
        set_replay_scale(record_scale_for(race.track.terrain));
        if (race.graphics.track_loaded) race.graphics.track_loaded(race);
    }
    race.sim.terrain = &race.track.terrain;
    race.sim.track = &race.track;  // statues and hay bales are solid
    if (!race.world_open) {
        open_sim(race.sim, &race.track.terrain);
        race.world_open = true;
    }
    race.sim.hooks.timing_step = timing_hook;
    race.sim.hooks.pose_replayed = replay_pose_hook;
    race.sim.hooks.record_demo = replay_record_hook;
    race.sim.hooks.update_standings = standings_hook;
    race.sim.hooks.false_start_rule = false_start_hook;
    install_terrain_effects(race.sim, race.deform);
    race.sim.hooks.weigh_remote_rider = replay_weigh_hook;
    race.sim.hooks.remote_contact = remote_contact_hook;
    race.sim.hooks.auto_pilot = auto_pilot_hook;
    race.sim.hooks.learn_line = learn_line_hook;

    // 9. Slot kinds.
    if (request.kinds)
        std::copy(request.kinds, request.kinds + kRiderSlots, race.kinds);
    else
        std::fill(race.kinds, race.kinds + kRiderSlots, int(kSlotEmpty));
    if (race.time_trial) {
        race.kinds[0] = kSlotHuman;
        race.sim.tick = kTimeTrialStartTick;
    }

    // 10. The viewed slot and at most one human.
    // A server race with nobody riding is watched, never filled with a robot.
    race.viewed_slot = settle_slot_kinds(race.kinds, race.demo_playing || request.network);

    // 11. The racing lines of the chosen skill, pruned and analysed. A
    // track with timing keeps a table even without a file, so that what is
    // learned on it is saved.
    race.skill = request.skill;
    {
        AutoPilotState& ap = auto_pilot_state();
        const TimingTables& t = race.track.timing;
        ap.track = race.loaded_track;
        ap.skill = request.skill;
        ap.lines_open = timing_usable(t);
        if (ap.lines_open) load_lines(ap.lines, ap.track, ap.skill, t.timing_first, t.timing_normal);
        show_step(progress, "Analyzing lines...");
        analyse_lines(ap.lines);
        // 12. Every rider starts without a path or choices.
        for (PilotRider& r : ap.riders) reset_pilot_rider(r, 0, nullptr);
    }
    show_step(progress, "Loading bikes...");

    // 13. Every slot.
    int remote_count = 0;
    for (int i = 0; i < kRiderSlots; ++i) {
        if (!fill_slot(race, i, choices, request.network, remote_count)) {
            race.slots[i].fade = 1;
            race.sim.slots[size_t(i)].kind = kRiderReplayed;
        }
    }

    // 14. History rings, demo recording; rider contacts would be reset here.
    reset_replay_history();
    if (request.record_demo && !race.time_trial) start_race_recording(race);

    // 15. What the last track used and this one does not.
    if (race.graphics.release_unused) race.graphics.release_unused();

    // 16. Race length; every gate up.
    reset_race_rules(race.rules, race.time_limit_ticks, race.laps, race.rules.start_tick,
                     int(race.track.timing.gates.size()));
    race.rules.network = race.sim.connected;
    race.rules.local_slot = race.sim.local_slot;
    race.rules.hooks.user = &race;
    race.rules.hooks.write_results = write_results_hook;
    race.rules.hooks.results_final = results_final_hook;
    for (StartingGate& g : race.track.timing.gates) set_gate_tilt(g, gate_tilt(1.0f));

    // 17.
    if (race.time_trial) restart_time_trial_attempt(race);

    // 18. The viewed rider, the contacts, the player's setup, the camera.
    if (!slot_has_bike(race, race.viewed_slot) && !race.riders.empty())
        race.viewed_slot = race.riders.front();
    if (race.sim.physics.tick_joints) dJointGroupEmpty(race.sim.physics.tick_joints);
    if (slot_has_bike(race, race.viewed_slot)) {
        BikeState& bike = *race.sim.slots[size_t(race.viewed_slot)].bike;
        if (race.sim.slots[size_t(race.viewed_slot)].kind == kRiderHuman)
            apply_setup(bike, bike_setup_globals().player, app_total_time());
        race.camera_target = body_position(bike.body[kFrameBody]) + Vec3{0, 5, 0};
    } else {
        float e = race.track.terrain.extent;
        race.camera_target = {e / 2, terrain_height_at(race.track.terrain, e / 2, e / 2) + 5,
                              e / 2};
    }

    // 19, 20.
    size_working_set();
    scene_changed(race);
    log_flush(false);
    return true;
}

void save_race_lines(RaceState& race) {
    AutoPilotState& ap = auto_pilot_state();
    if (!ap.lines_open || ap.track.empty() || !race.track.loaded) return;
    save_lines(ap.lines, ap.track, ap.skill);
    ap.lines_open = false;
}

void set_line_learning(bool on) {
    auto_pilot_state().learn = on;
}

void free_race_track(RaceState& race) {
    log_printf("Deallocating track\n");
    if (race.graphics.track_freed) race.graphics.track_freed(race);
    race.sim.terrain = nullptr;
    race.sim.track = nullptr;
    bind_deform_track(race.deform, nullptr, nullptr);
    free_track(race.track);
    race.loaded_track.clear();
    log_printf("Finished deallocating track\n");
}

void restart_time_trial_attempt(RaceState& race) {
    // 1. The ghost and the attempt's recording stop.
    close_ghost();
    stop_recording(&race.sim);
    // 2.
    remove_time_trial_ghosts(race);
    // 3. At the checkpoint before the attempt's start line, facing along the
    // course: the attempt runs from the end of lap 1 to the end of lap 2.
    BikeState* bike = race.sim.slots[0].bike.get();
    const TimingTables& t = race.track.timing;
    if (bike && timing_usable(t)) {
        RiderTiming& timing = race.timing[0];
        int s = std::max(int(t.first_lap.size()) - 2, 0);
        int cp = sequence_checkpoint(t, s);
        if (cp >= 0 && cp < int(t.checkpoints.size())) {
            const Checkpoint& c = t.checkpoints[size_t(cp)];
            // The checkpoint's direction points along the course; the bike's
            // forward -(sin h, cos h) must match it.
            float heading = std::atan2(-c.direction.x, -c.direction.z);
            reset_bike(*bike);
            drop_bike(race, *bike, c.centre.x, c.centre.z, heading);
            set_course_position(timing, s);
        }
    }
    race.time_trial_times.last_attempt = 0;
    race.time_trial_player_laps = laps_completed(t, race.timing[0].course_position);
    race.time_trial_ghost_laps = 0;
    // 4. The rider's history starts again from here; a new attempt is
    // recorded and the fastest lap rides with it.
    if (race.sim.physics.tick_joints) dJointGroupEmpty(race.sim.physics.tick_joints);
    reset_replay_history();
    record_time_trial_attempt(race);
    load_time_trial_ghost(race);
    update_standings(race.rules, race_field(race), race.sim.tick);
    scene_changed(race);
}

bool rescue_rider(RaceState& race, int slot, RescueReason reason) {
    if (!race.track.loaded || !slot_has_bike(race, slot)) return false;
    BikeState& bike = *race.sim.slots[size_t(slot)].bike;
    Vec3 at;
    float heading = 0;
    if (!rescue_place(race.track.timing, race.timing[size_t(slot)], &at, &heading)) {
        StartPlace place = start_place(race.track.timing.gates, slot, race.track.terrain.extent);
        at = place.position;
        heading = place.heading;
    }
    rescue_bike(race.sim, bike, race.rescue[size_t(slot)], at, heading);
    // Contacts made for the old place must not act on the new one.
    if (race.sim.physics.tick_joints) dJointGroupEmpty(race.sim.physics.tick_joints);
    if (race.sim.slots[size_t(slot)].kind == kRiderHuman) show_message("%s\n", rescue_message(reason));
    return true;
}

void free_race(RaceState& race) {
    stop_recording(&race.sim);  // the last states go into the demo first
    remove_all_riders(race);
    if (race.track.loaded || !race.loaded_track.empty()) free_race_track(race);
    // The world closes with the simulation state at exit.
}

// ---- the main loop's view ----

bool race_track_loaded() {
    return race_state().track.loaded;
}

BikeState* race_slot_bike(int slot) {
    RaceState& race = race_state();
    return slot_has_bike(race, slot) ? race.sim.slots[size_t(slot)].bike.get() : nullptr;
}

bool race_slot_live(int slot) {
    RaceState& race = race_state();
    return slot >= 0 && slot < kRiderSlots && race.sim.slots[size_t(slot)].kind == kRiderHuman;
}

int race_trackside_camera_count() {
    return int(race_state().track.scenery.cameras.cameras.size());
}

void open_race_world() {
    RaceState& race = race_state();
    if (race.world_open) return;
    open_sim(race.sim, race.track.loaded ? &race.track.terrain : nullptr);
    race.world_open = true;
}

void close_race_world() {
    RaceState& race = race_state();
    bool any_bike = false;
    for (int i = 0; i < kRiderSlots; ++i) any_bike = any_bike || race.sim.slots[size_t(i)].bike;
    // The main loop frees the race first; only what is left is freed here.
    if (any_bike || race.track.loaded || !race.loaded_track.empty()) free_race(race);
    if (race.world_open) close_physics_world(race.sim.physics);
    race.world_open = false;
}

void run_race_tick(int viewed_slot) {
    RaceState& race = race_state();
    if (!race.track.loaded || !race.world_open) return;
    race.viewed_slot = viewed_slot;
    if (playing()) demo_playback_step(race.sim.tick);
    sim_tick(race.sim);
    update_replayed_fades(race);
    bool gates_down = race.sim.tick >= race.rules.start_tick;
    for (int s : race.riders) {
        int kind = slot_has_bike(race, s) ? race.sim.slots[size_t(s)].kind : kRiderReplayed;
        if (kind != kRiderHuman && kind != kRiderAutoPilot) continue;
        const RiderTiming& timing = race.timing[size_t(s)];
        // A computer rider past the flag stops where it is and is no longer
        // in anyone's way; a finished rider standing still is not stuck.
        race.sim.slots[size_t(s)].solid = !(kind == kRiderAutoPilot && timing.finished);
        bool racing = gates_down && !timing.finished;
        RescueWatch& watch = race.rescue[size_t(s)];
        RescueReason r = watch_for_rescue(watch, *race.sim.slots[size_t(s)].bike, race.track.terrain, racing);
        if (r == RescueReason::none && kind == kRiderAutoPilot && timing_usable(race.track.timing))
            r = watch_course_progress(watch, timing.course_position, racing);
        if (r == RescueReason::none) continue;
        rescue_rider(race, s, r);
        if (kind == kRiderAutoPilot) {
            // A computer rider put back picks afresh from the split it is in.
            PilotRider& p = auto_pilot_state().riders[size_t(s)];
            p.path.clear();
            p.target = 0;
            p.last_advance = race.sim.tick;
            p.choices = split_count(race.track.timing, race.timing[size_t(s)].course_position);
            // and pulls away as it did from the gate: put down at rest where
            // the line's recorded speed may be that of a standing start, the
            // follower alone would only creep.
            p.reaction = float(race.sim.tick - race.rules.start_tick) / kTicksPerSecond;
        }
    }
}

void update_gate_drop(RaceState& race) {
    step_gate_drop(race.rules, race.sim.tick);
    std::vector<StartingGate>& gates = race.track.timing.gates;
    for (size_t g = 0; g < gates.size() && g < race.rules.gate_drop.size(); ++g)
        set_gate_tilt(gates[g], gate_tilt(race.rules.gate_drop[g]));
}

RaceField race_field(RaceState& race) {
    return RaceField{race.track.timing, race.timing, race.riders};
}

void store_series_result(RaceState& race) {
    SeriesBook& book = series_book();
    if (!book.pending) return;
    book.pending = false;
    if (book.pending_series < 0 || book.pending_series >= int(book.list.size())) return;
    Series& s = book.list[size_t(book.pending_series)];
    RiderNames names = race_rider_names(race);
    record_series_event(s, series_event_positions(s, race.rules, race_field(race), names.number,
                                                  book.player_slot));
}

bool enter_series_event(RaceState& race, int series, bool practice, RaceChoices choices,
                        const ProgressFn& progress) {
    SeriesBook& book = series_book();
    if (series < 0 || series >= int(book.list.size())) return false;
    const Series& s = book.list[size_t(series)];
    if (s.completed >= int(s.events.size())) return false;
    SeriesRace sr = series_event_race(s, s.completed);
    RaceRequest request;
    request.kinds = sr.kinds.data();
    request.time_limit_ticks = sr.duration;
    request.laps = sr.laps;
    request.skill = sr.skill;
    choices.track = sr.track;
    if (!set_up_race(race, request, choices, progress)) return false;
    // A practice moto is raced like the real one but never counted.
    book.pending = !practice;
    book.pending_series = series;
    book.player_slot = sr.player_slot;
    return true;
}

RiderNames race_rider_names(const RaceState& race) {
    RiderNames names;
    for (int i = 0; i < kRiderSlots; ++i) {
        names.number[size_t(i)] = race.slots[i].number;
        names.bike[size_t(i)] = race.slots[i].model;
    }
    return names;
}

void empty_rider_slots(bool have_file_argument) {
    RaceState& race = race_state();
    for (int i = 0; i < kRiderSlots; ++i) {
        if (race.sim.slots[size_t(i)].bike) remove_rider(race.sim, i);
        race.sim.slots[size_t(i)].kind = kRiderReplayed;
        race.kinds[i] = kSlotEmpty;
    }
    if (!have_file_argument) race.kinds[0] = kSlotRobot;
}

RaceChoices player_race_choices(const AppState& app) {
    const BikeSetup& setup = bike_setup_globals().player;
    RaceChoices choices;
    choices.track = app.tracks[size_t(app.chosen_track)].folder;
    choices.practice = app.options.practice;
    choices.name = setup.name;
    choices.number = setup.number;
    choices.model = setup.bike.text();
    auto skin = [](const SetupChoice& c) {
        return c.index >= 0 && c.index < int(c.values.size()) ? c.values[size_t(c.index)]
                                                              : std::string();
    };
    choices.body_texture = skin(setup.rider_texture);
    choices.head_texture = skin(setup.head_texture);
    choices.bike_texture = skin(setup.bike_texture);
    choices.wheel_texture = skin(setup.wheel_texture);
    return choices;
}

void set_terrain_effect_options(RaceState& race, float erosion, int roost_frequency,
                                bool roost_fixed) {
    race.sim.erosion_rate = std::isfinite(erosion) ? std::clamp(erosion, 0.0f, 100.0f) : 0.0f;
    race.deform.roost_frequency = std::clamp(roost_frequency, 0, kMaxRoostFrequency);
    race.roost_frequency_fixed = roost_fixed;
}

void follow_roost_density(RaceState& race, double roost_density) {
    if (race.roost_frequency_fixed || !std::isfinite(roost_density)) return;
    race.deform.roost_frequency =
        int(std::clamp(roost_density, 0.0, double(kMaxRoostFrequency)));
}

void start_first_race(AppState& app, bool demo) {
    RaceState& race = race_state();
    if (app.chosen_track < 0 || app.chosen_track >= int(app.tracks.size())) return;
    set_line_learning(app.options.line_learning);
    const Settings& s = settings();
    RaceChoices choices = player_race_choices(app);
    // Behind the main menu a computer rider rides the chosen track (slot 0,
    // set when the slots were emptied) or the demo plays; the player's own
    // race starts from the menus.
    int kinds[kRiderSlots];
    std::copy(race.kinds, race.kinds + kRiderSlots, kinds);
    if (demo && playing() && std::string(s.playback_mode.text()) == "Race Against") {
        // The player rides in the first slot after the demo's riders.
        size_t n = replay_state().player.header.riders.size();
        if (n < size_t(kRiderSlots)) kinds[n] = kSlotHuman;
    }
    RaceRequest request;
    request.kinds = kinds;
    request.from_demo = demo;
    request.time_limit_ticks = 0;
    request.laps = 1000;
    request.skill = s.skill.index;
    ProgressFn progress;
    if (race.graphics.progress) progress = race.graphics.progress;
    set_up_race(race, request, choices, progress);
    app.viewed_slot = race.viewed_slot;
}

int leader_laps_completed(const RaceState& race) {
    int laps = 0;
    for (int s : race.riders)
        laps = std::max(laps, laps_completed(race.track.timing, race.timing[size_t(s)].course_position));
    return laps;
}

bool warp_race_over(const RaceState& race) {
    // A race of no laps (run on time alone) or a track without timing never
    // ends this way, nor does a time trial.
    if (!race.track.loaded || race.time_trial || race.laps <= 0) return false;
    if (!timing_usable(race.track.timing)) return false;
    return leader_laps_completed(race) >= race.laps;
}

void rotate_slot_kinds(int kinds[kRiderSlots]) {
    std::rotate(kinds, kinds + kRiderSlots - 1, kinds + kRiderSlots);
}

void restart_warp_race(AppState& app) {
    RaceState& race = race_state();
    if (app.chosen_track < 0 || app.chosen_track >= int(app.tracks.size())) return;
    const Settings& s = settings();
    int kinds[kRiderSlots];
    std::copy(race.kinds, race.kinds + kRiderSlots, kinds);
    rotate_slot_kinds(kinds);
    RaceRequest request;
    request.kinds = kinds;
    request.record_demo = s.record.index == 1;
    request.time_limit_ticks = int(s.minutes.value * 60 * 128);
    request.laps = int(s.laps.value);
    request.skill = s.skill.index;
    ProgressFn progress;
    if (race.graphics.progress) progress = race.graphics.progress;
    set_up_race(race, request, player_race_choices(app), progress);
    app.viewed_slot = race.viewed_slot;
}
