// The game's clock: seconds and microseconds since the clock was first read,
// from a millisecond monotonic source, and sleeping until a moment on it.
// Every event time stamp and every log time stamp reads this clock.
#pragma once

#include <cstdint>

struct ClockTime {
    int32_t seconds = 0;
    int32_t micros = 0;  // 0..999999
};

ClockTime clock_now();
// Sleeps whole milliseconds minus one, then yields until the clock reaches t.
void sleep_until(ClockTime t);

// Helpers on clock times (pure).
double clock_seconds(ClockTime t);
ClockTime clock_from_seconds(double s);
// Negative when a is earlier than b, 0 when equal, positive when later.
int clock_compare(ClockTime a, ClockTime b);
