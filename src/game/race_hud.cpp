/*
 * Builds the heads-up display and the results screen for each drawn frame from the race and app
 * state. fill_race_overlay runs once a frame. It clears the frame's hud and results pointers, then
 * refills one file-level RaceOverlayState and points the frame into its HudInput and
 * ResultsScreen, so those pointers hold only until the next call. Between calls the state keeps a
 * smoothed frame rate, the largest polygon counts seen and the time of the last race setup. That
 * setup time moves whenever the load generation or the race's start tick changes.
 */
#include "game/race_hud.h"

#include <algorithm>
#include <cstdio>

#include "game/app.h"
#include "game/app_race.h"
#include "race/results.h"
#include "render/hud_layout.h"
#include "render/texture.h"
#include "sim/engine.h"
#include "sim/setup.h"
#include "sim/world.h"

namespace {

// What the overlay keeps between frames: when the race was set up (the
// introduction fades from there), the frame rate and the largest polygon
// counts seen.
struct RaceOverlayState {
    HudInput hud;
    ResultsScreen results;
    // -1 marks that nothing has been seen yet: a load generation or start tick that differs from
    // these makes the next call take the race as newly set up.
    int generation = -1, start_tick = -1;
    double setup_time = 0;
    // last_frame -1 means there is no earlier frame, so no rate is taken; fps 0 means no rate yet,
    // so the first measured rate is used as it is.
    double last_frame = -1, fps = 0;
    // These only ever grow, since nothing here lowers them, so they carry over from one track load
    // to the next.
    int ground_max = 0, model_max = 0;
};
RaceOverlayState overlay;

// Formats two ints into a 96-byte buffer; snprintf cuts longer output short instead of writing
// past the buffer.
std::string printed_int_line(const char* format, int a, int b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

}  // namespace

void fill_race_overlay(AppState& app, RenderFrame& frame) {
    RaceState& race = race_state();
    RaceOverlayState& st = overlay;
    // Cleared first so that the early return below leaves the frame with no overlay at all.
    frame.hud = nullptr;
    frame.results = nullptr;
    if (!race_track_loaded() || frame.view_mode == kNoTrackView) return;

    const double now = app.clock.total_time;
    // A new track load or a new start tick (a restart) moves the setup time, so since_setup counts
    // from zero again and the introduction starts over.
    if (st.generation != load_generation() || st.start_tick != race.rules.start_tick) {
        st.generation = load_generation();
        st.start_tick = race.rules.start_tick;
        st.setup_time = now;
    }
    // Frames a second by the wall clock, smoothed over about ten frames.
    const double wall = app.clock.last_frame_time;
    // Skipped on the first frame and when the wall clock has not moved, which also rules out
    // dividing by zero. Example: fps 60 and a frame of 1/30 s give rate 30 and 60*0.9 + 30*0.1 =
    // 57.
    if (st.last_frame >= 0 && wall > st.last_frame) {
        double rate = 1 / (wall - st.last_frame);
        st.fps = st.fps > 0 ? st.fps * 0.9 + rate * 0.1 : rate;
    }
    st.last_frame = wall;

    HudInput& in = st.hud;
    in = HudInput{};
    in.width = frame.width;
    in.height = frame.height;
    const RunOptions& o = app.options;
    if (o.draw_time) in.clock = race_clock_text(race.sim.tick, race.rules.start_tick);
    // Rounded to the nearest whole number: 59.6 shows as 60.
    if (o.draw_fps) in.fps = int(st.fps + 0.5);
    in.ping = o.draw_ping && app.connected;
    if (o.draw_render_stats) {
        const RenderStats& rs = render_stats();
        st.ground_max = std::max(st.ground_max, rs.ground_triangles);
        st.model_max = std::max(st.model_max, rs.model_triangles);
        in.stats_lines.push_back(
            printed_int_line("Ground polygons - %d max=%d", rs.ground_triangles, st.ground_max));
        in.stats_lines.push_back(
            printed_int_line("Model polygons - %d max=%d", rs.model_triangles, st.model_max));
    }

    const int viewed = app.viewed_slot;
    BikeState* bike = race_slot_bike(viewed);
    // The race part needs the option on, a bike in the viewed slot and its frame body; without
    // them in.race stays false and only clock, fps, ping and stats are filled.
    if (o.show_hud && bike && bike->body[kFrameBody]) {
        in.race = true;
        in.rpm = engine_rpm(bike->engine);
        in.gear = bike->engine.gear;
        in.lean_indicator =
            std::string(bike_setup_globals().player.lean_indicator.text()) == "Yes" && race_slot_live(viewed);
        in.lean = bike->lock_indicator;

        // Both lists are indexed by slot; a slot with no bike or frame body keeps the position (0,
        // 0).
        std::vector<std::string> numbers(kRiderSlots);
        std::vector<std::pair<float, float>> positions(kRiderSlots);
        for (int s = 0; s < kRiderSlots; ++s) {
            numbers[size_t(s)] = race.slots[s].number;
            if (BikeState* b = race_slot_bike(s); b && b->body[kFrameBody]) {
                Vec3 p = body_position(b->body[kFrameBody]);
                positions[size_t(s)] = {p.x, p.z};
            }
        }
        RaceField field = race_field(race);
        fill_hud_race(in, race.rules, field, viewed, numbers, positions, race.time_trial,
                      race.time_trial_times);
        // Riders not shown (a replay's hidden ones) stay off the map.
        std::vector<HudMapRider> shown;
        // in.riders[i] is paired with race.riders[i] by index, and the loop stops at the shorter
        // of the two lists.
        for (size_t i = 0; i < race.riders.size() && i < in.riders.size(); ++i)
            if (race_slot_shown(race, race.riders[i])) shown.push_back(in.riders[i]);
        in.riders = shown;

        in.map = race.track.has_map;
        in.map_texture = race.track.map_image;
        in.extent = race.track.terrain.extent;
        in.arrow = true;
        Vec3 p = body_position(bike->body[kFrameBody]);
        in.arrow_x = p.x, in.arrow_z = p.z;
        // The frame faces its local -z.
        const dReal* r = dBodyGetRotation(bike->body[kFrameBody]);
        in.heading_x = -float(r[2]);
        in.heading_z = -float(r[10]);

        // Seconds of app time since the setup time recorded above.
        in.since_setup = now - st.setup_time;
        in.description = race.loaded_track;
        // Starts as the folder name; a track entry with the same folder replaces it, and the last
        // such entry wins.
        for (const TrackEntry& t : app.tracks)
            if (t.folder == race.loaded_track) in.description = t.description;
        in.length_label = race_length_label(race.rules.duration, race.rules.extra_laps);
    }
    // Set even when the race part was skipped, so clock, fps and stats still draw.
    frame.hud = &in;

    RaceField field = race_field(race);
    // Rebuilt on every frame, but the frame points at it only while its shown flag is set.
    st.results = build_results_screen(race.rules, field, race_rider_names(race), viewed);
    if (st.results.shown) frame.results = &st.results;
}
