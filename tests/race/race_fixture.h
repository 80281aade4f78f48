// A field of riders for the race rules, filled straight from crossing ticks
// (no bikes, no checkpoint geometry needed).
#pragma once

#include <vector>

#include "race/rules.h"

namespace racefix {

// Lap lists of `first` and `normal` entries over that many checkpoints.
inline TimingTables course(int first, int normal) {
    TimingTables t;
    int n = first > normal ? first : normal;
    for (int i = 0; i < n; ++i) {
        Checkpoint c;
        c.centre = {10.0f * i, 0, 0};
        c.direction = {1, 0, 0};
        c.radius = 3;
        t.checkpoints.push_back(c);
    }
    for (int i = 0; i < first; ++i) t.first_lap.push_back(i);
    for (int i = 0; i < normal; ++i) t.normal_lap.push_back(i);
    t.timing_first = first;
    t.timing_normal = normal;
    return t;
}

struct Field {
    TimingTables tables;
    std::vector<RiderTiming> timing = std::vector<RiderTiming>(160);
    std::vector<int> riders;
    RaceField view() { return RaceField{tables, timing, riders}; }
    // A rider in `slot` whose crossings are given (-1 for a missed position).
    RiderTiming& ride(int slot, std::vector<int32_t> crossings) {
        riders.push_back(slot);
        RiderTiming& r = timing[size_t(slot)];
        r.crossings = std::move(crossings);
        r.course_position = int(r.crossings.size());
        return r;
    }
    // Positions passed every `step` ticks from `from`.
    RiderTiming& ride_steady(int slot, int positions, int step, int from = 0) {
        std::vector<int32_t> c;
        for (int p = 0; p < positions; ++p) c.push_back(from + (p + 1) * step);
        return ride(slot, c);
    }
};

}  // namespace racefix
