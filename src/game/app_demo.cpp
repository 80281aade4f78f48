// Demos in the game: recording races, playing a demo given at start-up,
// seeking through it, and the time-trial attempt with its ghost.
#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "data/settings.h"
#include "game/app_race.h"
#include "replay/demo.h"

namespace {

// The fade rises by this step each tick, so going from 0 to full takes 32 ticks.
constexpr float kFadeInPerTick = 1.0f / 32.0f;  // a replayed rider appears over a quarter second
constexpr int kGhostSlot = 1;

DemoRider demo_rider_of(const RaceSlot& s) {
    DemoRider r;
    r.bike = s.model;
    r.body = s.body_texture;
    r.head = s.head_texture;
    r.graphics = s.bike_texture;
    r.wheels = s.wheel_texture;
    r.number = s.number;
    r.name = s.name;
    return r;
}

bool has_states(int slot) {
    const SlotHistory& h = replay_state().history.slots[size_t(slot)];
    // A negative tick at the ring's head marks a slot with no stored state yet.
    return h.ring[size_t(h.head)].tick >= 0;
}

// Course positions of played riders never run ahead of the demo's clock.
void cut_crossings(RaceState& race, int tick) {
    for (int s : race.riders) {
        if (race.sim.slots[size_t(s)].kind != kRiderReplayed) continue;
        RiderTiming& t = race.timing[size_t(s)];
        // keep counts the leading crossings at or before the tick. With crossings {100, 250, 400}
        // and tick 300, keep is 2.
        int keep = 0;
        while (keep < int(t.crossings.size()) && t.crossings[size_t(keep)] <= tick) ++keep;
        // The course position is only ever lowered here, never raised. After a backward seek, a
        // rider's lap count drops back to match the demo's clock.
        if (keep < t.course_position) set_course_position(t, keep);
    }
}

}  // namespace

DemoHeader race_demo_header(const RaceState& race, std::vector<int>& recorded) {
    DemoHeader h;
    h.duration = race.time_limit_ticks;
    h.laps = race.laps;
    h.start_tick = race.rules.start_tick;
    h.track = race.loaded_track;
    recorded.clear();
    for (int s : race.riders) {
        const RiderSlot& slot = race.sim.slots[size_t(s)];
        // Replayed riders and empty slots are left out. Live riders in a replayed race are still
        // recorded, and recorded lines up one-to-one with h.riders.
        if (!slot.bike || slot.kind == kRiderReplayed) continue;
        recorded.push_back(s);
        h.riders.push_back(demo_rider_of(race.slots[s]));
    }
    return h;
}

void start_race_recording(RaceState& race) {
    if (race.demo_playing) {
        const DemoPlayer& p = replay_state().player;
        // Each way of naming the default demo is refused, so that playback is never also the
        // recording target.
        if (p.file == kDefaultDemo || p.file == "@demos/default.qzdemo" || p.file == "default" ||
            p.file == "default.qzdemo") {
            show_message("Can't record and play from same file - recording disabled");
            return;
        }
    }
    std::vector<int> slots;
    DemoHeader h = race_demo_header(race, slots);
    // "Playback Only": nobody rides here, so there is nothing to record (and
    // the backups stay as they are).
    if (race.demo_playing && slots.empty()) return;
    // A failed start is only logged, and the race goes on without a recording.
    if (!start_recording(h, slots, settings().demo_backups))
        log_printf("The race is not recorded\n");
}

void record_time_trial_attempt(RaceState& race) {
    // Any recording in progress is stopped first, so each attempt starts a fresh lap recording of
    // slot 0 alone.
    stop_recording(&race.sim);
    if (!race.sim.slots[0].bike) return;
    DemoHeader h;
    h.track = race.loaded_track;
    h.start_tick = race.rules.start_tick;
    h.laps = 1;
    h.riders.push_back(demo_rider_of(race.slots[0]));
    start_lap_recording(h, {0});
}

bool load_time_trial_ghost(RaceState& race, int course_position) {
    close_ghost();
    // Every slot except 0 is emptied and marked as replayed before the ghost is opened, so no
    // other rider remains alongside the player.
    for (int i = 1; i < kRiderSlots; ++i) {
        if (race.sim.slots[size_t(i)].bike) remove_rider(race.sim, i);
        race.sim.slots[size_t(i)].kind = kRiderReplayed;
        race.slots[i] = RaceSlot{};
    }
    race.riders.erase(
        std::remove_if(race.riders.begin(), race.riders.end(), [](int s) { return s != 0; }),
        race.riders.end());
    if (race.loaded_track.empty() || !open_ghost(race.loaded_track, kGhostSlot, race.sim.tick))
        return false;
    const DemoRider& d = replay_state().player.header.riders.front();
    RaceSlot& slot = race.slots[kGhostSlot];
    // The race slot is marked empty, while the simulation slot carries the replayed kind that
    // add_rider gives below.
    slot.kind = kSlotEmpty;
    slot.name = d.name;
    slot.number = d.number;
    slot.model = d.bike;
    slot.body_texture = d.body;
    slot.head_texture = d.head;
    slot.bike_texture = d.graphics;
    slot.wheel_texture = d.wheels;
    // Starting at fade 0 lets update_replayed_fades bring the ghost in gradually rather than all
    // at once.
    slot.fade = 0;
    BikeState& bike =
        add_rider(race.sim, kGhostSlot, aliased_bike_model(d.bike).c_str(), kRiderReplayed);
    const ReplayState& rs = replay_state();
    // The ghost is posed at the current tick straight away, so it is in place before its first
    // replayed tick.
    pose_rider_at_tick(bike, rs.history.slots[kGhostSlot], race.sim.tick, rs.scale, rs.version);
    race.riders.push_back(kGhostSlot);
    // A non-negative position keeps the ghost's lap count in step with where the player already
    // is.
    if (course_position >= 0) set_course_position(race.timing[kGhostSlot], course_position);
    return true;
}

void update_replayed_fades(RaceState& race) {
    const BikeState* viewed = race_slot_bike(race.viewed_slot);
    float fade_distance = float(settings().ghost_fade_distance.value);
    bool ghost = race.time_trial && replay_state().player.ghost;
    for (int s : race.riders) {
        const RiderSlot& slot = race.sim.slots[size_t(s)];
        if (!slot.bike || slot.kind != kRiderReplayed) continue;
        float target = has_states(s) && demo_slot_visible(s) ? 1.0f : 0.0f;
        if (ghost && viewed && s != race.viewed_slot) {
            Vec3 d = body_position(slot.bike->body[kFrameBody]) -
                     body_position(viewed->body[kFrameBody]);
            // In a time trial, the ghost also fades by its distance from the viewed bike. The
            // viewed slot itself is never faded this way.
            target = std::min(target, ghost_fade(length(d), fade_distance));
        }
        float& fade = race.slots[s].fade;
        // Fading in is gradual and fading out is immediate. From 0.5, a target of 1 gives 0.53125,
        // while a target of 0 gives 0 at once.
        fade = target > fade ? std::min(target, fade + kFadeInPerTick) : target;
    }
}

int open_demo_argument(const std::string& file, const std::vector<std::string>& folders) {
    std::string reason;
    if (!open_playback(file, reason)) {
        show_message("Can't play demo '%s': %s", file.c_str(), reason.c_str());
        return -1;
    }
    const std::string& track = replay_state().player.header.track;
    for (size_t i = 0; i < folders.size(); ++i)
        if (folders[i] == track) {
            log_printf("Playing demo '%s' on '%s'\n", file.c_str(), track.c_str());
            // The result is the index of the track folder the demo was made on, which is what the
            // start-up code picks as the track.
            return int(i);
        }
    show_message("Can't play demo '%s': track '%s' not found", file.c_str(), track.c_str());
    // Playback is closed again when the track is missing, so a failed start leaves no open demo.
    close_playback();
    return -1;
}

void seek_race_demo(RaceState& race, double seconds, bool accurate) {
    if (!race.demo_playing || !playing() || race.time_trial) return;
    // A live rider cannot be moved through time with the demo.
    for (int s : race.riders)
        if (race.sim.slots[size_t(s)].bike && race.sim.slots[size_t(s)].kind != kRiderReplayed)
            return;
    // An accurate seek only works forward: it runs the ticks one by one. A negative seek always
    // takes the jump path below.
    if (accurate && seconds > 0) {
        int ticks = int(seconds * kTicksPerSecond);
        for (int i = 0; i < ticks; ++i) run_race_tick(race.viewed_slot);
        return;
    }
    int tick = seek_playback(race.sim.tick, seconds);
    race.sim.tick = tick;
    // Course positions and the gate state are brought back to the new tick before the riders are
    // posed.
    cut_crossings(race, tick);
    update_gate_drop(race);
    // Posed at once, so a paused game shows the new moment.
    for (int s : race.riders)
        if (race.sim.slots[size_t(s)].bike) replay_pose_hook(race.sim, s);
}

bool race_slot_shown(const RaceState& race, int slot) {
    if (slot < 0 || slot >= kRiderSlots) return false;
    const RiderSlot& s = race.sim.slots[size_t(slot)];
    if (!s.bike) return false;
    // Live riders are always shown. Replayed ones are shown only once they have states and the
    // demo marks them visible.
    if (s.kind != kRiderReplayed) return true;
    return has_states(slot) && demo_slot_visible(slot);
}
