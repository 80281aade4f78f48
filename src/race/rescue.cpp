/*
 * Watches each rider tick by tick for a reason to put it back on the course, works out where to
 * put it, and puts it there. watch_for_rescue and watch_course_progress both update the same
 * per-rider RescueWatch. The first counts off-map ticks and ticks spent near one anchor point; the
 * second counts ticks without a change of course position. rescue_bike clears the whole watch, so
 * every count starts again after a rescue.
 */
#include "race/rescue.h"

#include <cmath>

#include "sim/start.h"

RescueReason watch_for_rescue(RescueWatch& watch, const BikeState& bike, const Terrain& terrain,
                              bool racing) {
    Vec3 p = body_position(bike.body[kFrameBody]);
    bool finite = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    // Off the map: beyond its edges, fallen below its lowest ground, or lost
    // to a number gone bad.
    bool off = !finite || p.x < 0 || p.z < 0 || p.x > terrain.extent || p.z > terrain.extent ||
               p.y < terrain.lowest - 20;
    // Any tick on the map resets the count, so only consecutive off-map ticks reach
    // kOffMapRescueTicks.
    watch.off_map_ticks = off ? watch.off_map_ticks + 1 : 0;
    if (watch.off_map_ticks >= kOffMapRescueTicks) {
        // Clearing everything also resets course_position to -1, so watch_course_progress sees a
        // change on its next call and restarts its idle count.
        watch = RescueWatch{};
        return RescueReason::off_map;
    }
    // Before the gates drop, or with a non-finite position, no stuck count can run; dropping the
    // anchor makes the next usable tick set a fresh one.
    if (!racing || !finite) {
        watch.still_ticks = 0;
        watch.anchored = false;
        return RescueReason::none;
    }
    Vec3 d = p - watch.anchor;
    // Distance is measured on the ground plane only, with height ignored. Each move of
    // kStuckDistance or more re-anchors and restarts the count, so the bike is stuck only after
    // staying within 3 ft of one spot for kStuckRescueTicks.
    if (!watch.anchored || d.x * d.x + d.z * d.z >= kStuckDistance * kStuckDistance) {
        watch.anchor = p;
        watch.anchored = true;
        watch.still_ticks = 0;
        return RescueReason::none;
    }
    if (++watch.still_ticks >= kStuckRescueTicks) {
        watch = RescueWatch{};
        return RescueReason::stuck;
    }
    return RescueReason::none;
}

RescueReason watch_course_progress(RescueWatch& watch, int course_position, bool racing) {
    if (!racing || course_position != watch.course_position) {
        watch.course_position = course_position;
        watch.idle_ticks = 0;
        return RescueReason::none;
    }
    // The stored position is kept when lost is returned, so a rider still at the same position is
    // reported lost again after another kLostRescueTicks.
    if (++watch.idle_ticks < kLostRescueTicks) return RescueReason::none;
    watch.idle_ticks = 0;
    return RescueReason::lost;
}

bool rescue_place(const TimingTables& timing, const RiderTiming& rider, Vec3* at, float* heading) {
    if (!timing_usable(timing) || rider.course_position < 1) return false;
    // course_position counts checkpoints passed, so position - 1 is the sequence index of the last
    // one passed. A position of 3 gives sequence index 2.
    int cp = sequence_checkpoint(timing, rider.course_position - 1);
    if (cp < 0 || cp >= int(timing.checkpoints.size())) return false;
    const Checkpoint& c = timing.checkpoints[size_t(cp)];
    *at = c.centre;
    // The checkpoint's direction points along the course; the bike's forward
    // -(sin h, cos h) must match it.
    *heading = std::atan2(-c.direction.x, -c.direction.z);
    return true;
}

void rescue_bike(SimState& sim, BikeState& bike, RescueWatch& watch, Vec3 at, float heading) {
    reset_bike(bike);
    StartPlace place;
    place.position = at;
    place.heading = heading;
    put_bike_down(sim, bike, place);
    watch = RescueWatch{};
}

const char* rescue_message(RescueReason reason) {
    switch (reason) {
        case RescueReason::off_map:
            return "Off the map: back on the course";
        case RescueReason::stuck:
            return "Stuck: back on the course";
        case RescueReason::asked:
            return "Back on the course";
        case RescueReason::lost:
            return "Lost: back on the course";
        case RescueReason::none:
            break;
    }
    return "";
}
