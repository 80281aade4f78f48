/*
 * Writes one relayed lap crossing into a rider's timing: checks slot and position, stores the
 * tick, advances the course position and runs the lap-end rule when a lap closes.
 */
#include "net/crossings.h"

bool apply_net_crossing(const RaceRules& rules, const RaceField& field, int slot, int position,
                        int tick) {
    if (slot < 0 || slot >= static_cast<int>(field.timing.size())) return false;
    if (position < 0 || position >= kMaxNetCoursePosition) return false;
    RiderTiming& r = field.timing[static_cast<size_t>(slot)];
    // Growing fills the new entries with -1, so positions skipped since the last crossing read as
    // missed.
    if (r.crossings.size() < static_cast<size_t>(position) + 1)
        r.crossings.resize(static_cast<size_t>(position) + 1, -1);
    r.crossings[static_cast<size_t>(position)] = tick;
    r.course_position = position + 1;
    if (timing_usable(field.tables) && is_lap_end(field.tables, position))
        lap_completed_rule(rules, field, r);
    return true;
}
