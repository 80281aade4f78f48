// The state history: for every rider slot a ring of the 128 latest timestamped
// state records. Riders simulated here feed it every 4 ticks; demo playback,
// the time-trial ghost and the network fill it for the riders they drive, and
// each tick those riders are posed from it.
//
// A state sampled at the end of tick n is the rider as he stands at the start
// of tick n + 1, and is stored under n + 1: posing at tick t then shows exactly
// what was recorded at t, with no tick of lag.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "replay/record.h"

struct BikeState;

constexpr int kHistorySlots = 160;
constexpr int kHistoryLength = 128;
// How far past the newest state a rider is carried on (0.5 s).
constexpr int kMaxExtrapolation = 64;

struct HistoryEntry {
    int32_t tick = -1;  // -1: empty
    StateRecord record{};
};

struct SlotHistory {
    std::array<HistoryEntry, kHistoryLength> ring;
    int head = 0;     // newest entry
    int pending = 0;  // entries added since the demo recorder last drained them (at most 128)
};

struct History {
    std::vector<SlotHistory> slots = std::vector<SlotHistory>(kHistorySlots);
};

// Every tick -1, every record zeroed, heads and pending counts 0.
void clear_history(History& h);

// Inserts a state in tick order. A tick already present changes nothing; a
// slot outside 0..159 is reported and ignored; when the ring is full the
// oldest entry goes (a state older than all of a full ring is not stored).
// True when the state was stored.
bool add_state_to_history(History& h, int slot, const StateRecord& record, int tick);

// The entries of a slot, oldest first (valid ones only).
std::vector<HistoryEntry> history_entries(const SlotHistory& s);
// The newest `pending` entries, oldest first, and the pending count set to 0.
std::vector<HistoryEntry> drain_pending(SlotHistory& s);

// The pair of states a rider is posed from at tick t and the blend of them.
struct PoseSample {
    StateRecord older{}, newer{}, pose{};
    int gap = 1;  // ticks between older and newer (at least 1)
};
// False when the slot holds no state.
bool sample_history(const SlotHistory& s, int tick, int version, PoseSample& out);

// Sets a bike's seven bodies, joints, gear and engine speed from a sample:
// the velocities carry each body from the older to the newer state over the
// gap, the positions are the blended pose's. A crashed pose lets the rider
// loose from the bike (the mount detached) until a riding pose seats him.
void apply_pose(BikeState& bike, const PoseSample& sample, const RecordScale& scale);

// A remote rider near the local one takes part in the physics: instead of
// being put in place it is pulled towards the pose, by velocities alone. The
// proximity weight w (0..1, 1 when touching) softens the pull: each tick
// closes 1 - 7/8 w of the distance on top of the recorded motion, so a
// rider being pushed about gives way and still comes back to its states.
void pull_towards_pose(BikeState& bike, const PoseSample& sample, const RecordScale& scale,
                       float weight);

// Samples the slot's history at tick t and applies it; false when empty.
bool pose_rider_at_tick(BikeState& bike, const SlotHistory& s, int tick, const RecordScale& scale,
                        int version = 6);
