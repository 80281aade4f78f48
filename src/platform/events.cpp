/*
 * Keeps the time-ordered ring: queue_event inserts by shifting later events one slot toward the
 * tail, take_event pops the head and can hold back events after a limit, and each function holds
 * the queue's mutex so the window and game threads can share it.
 */
#include "platform/events.h"

namespace {
// Packed into bit 31 of each stored word, so a control code must fit in bits 0..30.
constexpr uint32_t kReleasedBit = 0x80000000u;
}

bool queue_event(EventQueue& q, const InputEvent& e) {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.count >= EventQueue::kCapacity) return false;
    // Walk back from the tail past every event later than the new one.
    int pos = q.count;
    while (pos > 0) {
        int prev = (q.head + pos - 1) % EventQueue::kCapacity;
        if (clock_compare(q.times[prev], e.time) <= 0) break;
        int slot = (q.head + pos) % EventQueue::kCapacity;
        q.words[slot] = q.words[prev];
        q.times[slot] = q.times[prev];
        pos--;
    }
    int slot = (q.head + pos) % EventQueue::kCapacity;
    q.words[slot] = (e.code & ~kReleasedBit) | (e.pressed ? 0u : kReleasedBit);
    q.times[slot] = e.time;
    q.count++;
    return true;
}

bool take_event(EventQueue& q, const ClockTime* limit, InputEvent* out) {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.count == 0) return false;
    // The ring is sorted, so a held-back head means every later event waits too.
    if (limit && clock_compare(q.times[q.head], *limit) > 0) return false;
    uint32_t word = q.words[q.head];
    out->code = word & ~kReleasedBit;
    out->pressed = (word & kReleasedBit) == 0;
    out->time = q.times[q.head];
    q.head = (q.head + 1) % EventQueue::kCapacity;
    q.count--;
    return true;
}

int queued_event_count(EventQueue& q) {
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.count;
}

void clear_event_queue(EventQueue& q) {
    std::lock_guard<std::mutex> lock(q.mutex);
    q.head = 0;
    q.count = 0;
}

EventQueue& game_event_queue() {
    static EventQueue queue;
    return queue;
}
