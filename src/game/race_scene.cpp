/*
 * Keeps the one RenderScene of the race and the callbacks through which race setup drives the
 * renderer. install_race_graphics stores those callbacks in race.graphics: a load bumps the load
 * generation, a loaded track is uploaded, a freed track empties the scene, and a scene change
 * rebuilds it. fill_race_scene copies the track's fixed scenery into the scene, then calls
 * update_race_scene, which rewrites only what moves, in place, on every later call. That update
 * relies on the layout the fill left: the track's statues come first, then gate machines, and the
 * track's billboards sit ahead of the flaggers'.
 */
#include "game/race_scene.h"

#include <algorithm>

#include "core/log.h"
#include "platform/window.h"
#include "render/model.h"
#include "render/texture.h"

// A function-local static: one scene built on first use that lasts for the whole program, so its
// address can be handed to the renderer.
RenderScene& race_scene() {
    static RenderScene scene;
    return scene;
}

namespace {

// Checks the range before indexing the simulation's slots.
bool slot_has_bike(const RaceState& race, int slot) {
    return slot >= 0 && slot < kRiderSlots && race.sim.slots[size_t(slot)].bike != nullptr;
}

// The race HUD compares this counter each frame, so bumping it restarts its setup time and
// introduction.
void new_load_generation(RaceState&) {
    set_load_generation(load_generation() + 1);
}

void upload_track(RaceState& race) {
    render_track_loaded(race.track.terrain);
}

void forget_track(RaceState&) {
    render_track_freed();
    // Emptying the scene and detaching it from the renderer drops its pointers into the freed
    // track (terrain, roost) before they could be drawn.
    race_scene() = RenderScene{};
    render_set_scene(nullptr);
}

void release_unused_graphics() {
    // Shifting by 20 turns bytes into MB: 52428800 shows as 50.
    show_message("%d MB texture memory used\n", int(texture_memory_total() >> 20));
    free_textures();
    free_stale_models();
}

void draw_progress(const char* text) {
    int w = 0, h = 0;
    // Does nothing without an open window or when a frame can't be begun, so setup still goes on
    // without graphics.
    if (!window_is_open() || !begin_frame(&w, &h)) return;
    render_progress(text, w, h);
    swap_buffers();
}

SceneStatue statue_of(const Statue& s) {
    SceneStatue out;
    out.model = s.model;
    out.texture = s.texture;
    out.position = s.position;
    out.heading = s.heading;
    return out;
}

SceneBillboard billboard_of(const Billboard& b) {
    SceneBillboard out;
    out.position = b.position;
    out.size_a = b.size_a;
    out.size_b = b.size_b;
    out.texture = b.texture;
    std::copy(b.tint, b.tint + 4, out.tint);
    return out;
}

// Adapts the texture total to the unsigned long that the track load hook takes.
unsigned long texture_memory_used() {
    return static_cast<unsigned long>(texture_memory_total());
}

}  // namespace

void fill_race_scene(RaceState& race) {
    RenderScene& sc = race_scene();
    // Reset first so nothing from the previous track survives; without a loaded track the renderer
    // gets no scene.
    sc = RenderScene{};
    if (!race.track.loaded) {
        render_set_scene(nullptr);
        return;
    }
    Track& t = race.track;
    const Lighting& l = t.scenery.lighting;
    sc.terrain = &t.terrain;
    sc.sun_vector = l.sun_vector;
    sc.sun_colour = l.sun_color;
    sc.ambient = l.ambient;
    sc.near_plane = l.near_plane;
    sc.far_plane = l.far_plane;
    sc.sky.fog = l.fog;
    sc.sky.fog_density = l.fog_density;
    sc.sky.fog_colour[0] = l.fog_color.x;
    sc.sky.fog_colour[1] = l.fog_color.y;
    sc.sky.fog_colour[2] = l.fog_color.z;
    // Five sky textures; an empty name falls back to the default texture at the same index.
    for (int k = 0; k < 5; ++k)
        sc.sky_textures.push_back(l.sky[k].empty() ? kDefaultSkyTextures[k] : l.sky[k]);
    for (const Camera& c : t.scenery.cameras.cameras) {
        TracksideCamera tc;
        tc.position = c.position;
        tc.fov = c.fov;
        tc.auto_fov_size = c.auto_fov_size;
        sc.cameras.push_back(tc);
    }
    std::copy(std::begin(t.scenery.cameras.gate_camera), std::end(t.scenery.cameras.gate_camera),
              sc.checkpoint_camera);
    for (const Statue& s : t.scenery.statues) sc.statues.push_back(statue_of(s));
    // Gate machines stand on the ground: their height is above it.
    for (const StartingGate& g : t.timing.gates) {
        // A gate without an object adds no statue.
        if (!g.has_object) continue;
        SceneStatue gate = statue_of(g.object);
        // The gate's y is a height above the ground: 0.5 over ground at 12 becomes 12.5.
        gate.position.y += terrain_height_at(t.terrain, gate.position.x, gate.position.z);
        sc.statues.push_back(gate);
    }
    for (const Billboard& b : t.scenery.billboards) sc.billboards.push_back(billboard_of(b));
    for (const Decal& d : t.terrain.decals) {
        SceneDecal sd;
        sd.x = d.x;
        sd.z = d.z;
        sd.heading = d.heading;
        sd.size_a = d.size_a;
        sd.size_b = d.size_b;
        sd.texture = d.texture;
        sc.decals.push_back(sd);
    }
    sc.camera_target = race.camera_target;
    sc.roost = &t.roost;
    // The moving parts are filled before the renderer gets the scene, so the first frame already
    // has riders and flaggers.
    update_race_scene();
    render_set_scene(&sc);
}

void update_race_scene() {
    RaceState& race = race_state();
    if (!race.track.loaded) return;
    RenderScene& sc = race_scene();
    Track& t = race.track;

    // Gate machines follow the gates' tilt (their statues come after the track's).
    size_t first_gate = t.scenery.statues.size();
    // Gate g's machine is taken to be statue first_gate + g; the size check keeps the index inside
    // the scene's statues.
    for (size_t g = 0; g < t.timing.gates.size(); ++g) {
        size_t k = first_gate + g;
        if (t.timing.gates[g].has_object && k < sc.statues.size())
            sc.statues[k].tilt = t.timing.gates[g].tilt;
    }

    // Flaggers follow the race clock and the leader: the flag for the laps
    // the leader will have done once past its next checkpoint, and a warning
    // wherever a crashed rider who has not finished lies.
    if (!t.scenery.flaggers.billboards.empty()) {
        const RaceRules& rules = race.rules;
        // The leader is the first standing's slot; with no standings the position stays 0.
        int leader_position = 0;
        if (!rules.standings.empty())
            leader_position = race.timing[size_t(rules.standings.front().slot)].course_position;
        std::vector<int> crashed;
        for (int s : race.riders) {
            const BikeState* bike = race.sim.slots[size_t(s)].bike.get();
            const RiderTiming& rt = race.timing[size_t(s)];
            // Only crashed riders who have not finished count, and only when the timing can map
            // their course position to a checkpoint.
            if (bike && bike->crashed() && !rt.finished && timing_usable(t.timing))
                crashed.push_back(sequence_checkpoint(t.timing, rt.course_position));
        }
        // The tick count is turned into seconds at 128 ticks a second.
        update_flaggers(t.scenery.flaggers, t.terrain, race.sim.tick / 128.0, rules.start_tick,
                        leader_flag_laps(t.timing, leader_position), rules.race_lap_count,
                        rules.halfway_lap, crashed);
    }
    // Billboards: the track's, then the flaggers'. Roost is drawn straight
    // from the track's pool.
    sc.billboards.resize(t.scenery.billboards.size());
    // Shrinking back to the track's count first drops the last frame's flagger billboards; without
    // it they would pile up each frame.
    for (const Billboard& b : t.scenery.flaggers.billboards)
        sc.billboards.push_back(billboard_of(b));

    // Riders.
    sc.riders.clear();
    // viewed becomes an index into sc.riders, not a slot number, and stays -1 when the viewed slot
    // has no bike.
    sc.viewed = -1;
    for (int s : race.riders) {
        const BikeState* bike = race.sim.slots[size_t(s)].bike.get();
        if (!bike) continue;
        const RaceSlot& slot = race.slots[s];
        SceneRider r;
        r.bike = bike;
        r.slot = s;
        // Replayed riders are drawn as not live.
        r.live = race.sim.slots[size_t(s)].kind != kRiderReplayed;
        r.fade = slot.fade;
        r.number = slot.number;
        r.bike_texture = slot.bike_texture;
        r.wheel_texture = slot.wheel_texture;
        r.body_texture = slot.body_texture;
        r.head_texture = slot.head_texture;
        if (s == race.viewed_slot) sc.viewed = int(sc.riders.size());
        sc.riders.push_back(std::move(r));
    }
    // When the viewed slot has no bike, the checkpoint keeps whatever value it had before.
    if (slot_has_bike(race, race.viewed_slot)) {
        const RiderTiming& rt = race.timing[size_t(race.viewed_slot)];
        sc.viewed_checkpoint =
            timing_usable(t.timing) ? sequence_checkpoint(t.timing, rt.course_position) : -1;
    }
}

// Called once the renderer exists; the race then calls these hooks itself during track load and
// scene changes.
void install_race_graphics(RaceState& race) {
    // The track load logs the texture memory after each of its steps (the
    // race setup's own progress screen already says "Loading track...").
    track_load_hooks().texture_memory_used = texture_memory_used;
    race.graphics.track_loading = new_load_generation;
    race.graphics.track_loaded = upload_track;
    race.graphics.track_freed = forget_track;
    race.graphics.scene_changed = fill_race_scene;
    race.graphics.release_unused = release_unused_graphics;
    race.graphics.progress = draw_progress;
}
