// The input event queue: one time-ordered ring of 256 events shared by the
// thread that receives window messages and the game thread.
//
// A full queue drops new events without a word: a game that stalls long
// enough to fill it has lost those key presses anyway.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

struct InputEvent {
    uint32_t code = 0;  // control code (platform/controls.h)
    bool pressed = false;
    ClockTime time;
};

struct EventQueue {
    static constexpr int kCapacity = 256;
    // Bit 31 of a stored word set means "released".
    uint32_t words[kCapacity] = {};
    ClockTime times[kCapacity] = {};
    int head = 0;
    int count = 0;
    std::mutex mutex;
};

// Places the event after every queued event not later than it (equal times
// keep arrival order). Returns false when the queue was full.
bool queue_event(EventQueue& q, const InputEvent& e);
// Takes the head event; with a limit, an event later than the limit stays.
bool take_event(EventQueue& q, const ClockTime* limit, InputEvent* out);
int queued_event_count(EventQueue& q);
void clear_event_queue(EventQueue& q);

// The game's one queue, filled by the window layer and by tests.
EventQueue& game_event_queue();
