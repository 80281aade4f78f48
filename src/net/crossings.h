// Lap crossings heard over the network, put into a rider's timing the way
// the timing step would have: the server does it with the reports its
// riders send, each client with the crossings the server relays, so that
// both keep the same crossing lists and so the same standings.
#pragma once

#include "race/rules.h"

// Positions a crossing may name: no race runs this many checkpoints, and the
// position sizes the rider's crossing list.
constexpr int kMaxNetCoursePosition = 1 << 16;

// Rider `slot` passed `position` at `tick`: its crossing list gets the tick
// there (the positions skipped since read as missed), its course position
// becomes position + 1, the lap-end rule runs when the position ends a lap.
// False (nothing changed) for a position out of range.
bool apply_net_crossing(const RaceRules& rules, const RaceField& field, int slot, int position,
                        int tick);
