/*
 * Measures time from the first reading of a steady clock, in whole milliseconds split into seconds
 * and microseconds, and converts, compares and waits on such times.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// The clock counts from its first reading so log stamps read as time since start.
struct ClockState {
    // Set when clock_state is first reached, so the first clock_now reads about zero.
    std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
};

ClockState& clock_state() {
    static ClockState state;
    return state;
}

}  // namespace

ClockTime clock_now() {
    auto elapsed = std::chrono::steady_clock::now() - clock_state().origin;
    // A millisecond clock: finer resolution is not promised to callers.
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    ClockTime t;
    t.seconds = static_cast<int32_t>(ms / 1000);
    t.micros = static_cast<int32_t>((ms % 1000) * 1000);
    return t;
}

double clock_seconds(ClockTime t) {
    return t.seconds + t.micros * 1e-6;
}

ClockTime clock_from_seconds(double s) {
    ClockTime t;
    double whole = std::floor(s);
    t.seconds = static_cast<int32_t>(whole);
    t.micros = static_cast<int32_t>(std::lround((s - whole) * 1e6));
    // Rounding can reach a whole second: 2.9999997 gives 2 and 1000000 micros, carried to 3 and 0.
    if (t.micros >= 1000000) {
        t.seconds += 1;
        t.micros -= 1000000;
    }
    return t;
}

int clock_compare(ClockTime a, ClockTime b) {
    if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
    if (a.micros != b.micros) return a.micros < b.micros ? -1 : 1;
    return 0;
}

void sleep_until(ClockTime t) {
    ClockTime now = clock_now();
    long long wait_ms = (static_cast<long long>(t.seconds) - now.seconds) * 1000 +
                        (static_cast<long long>(t.micros) - now.micros) / 1000;
    // Sleeps a millisecond short of the gap and yields in a loop for the rest, so the last stretch
    // is waited out by polling; a t already past returns at once.
    if (wait_ms > 1) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms - 1));
    while (clock_compare(clock_now(), t) < 0) std::this_thread::yield();
}
