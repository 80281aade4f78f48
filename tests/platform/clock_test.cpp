/*
 * Checks the conversions between floating seconds and the seconds-plus-microseconds ClockTime
 * pair, the ordering clock_compare gives, and that sleep_until used with clock_now neither wakes
 * before its target nor sees time run backwards.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, SecondsConversionsCarryMicroseconds) {
    struct Case {
        double s;
        int seconds, micros;
    } cases[] = {{0.0, 0, 0}, {1.5, 1, 500000}, {2.9999996, 3, 0}, {3725.99, 3725, 990000}};
    // Seconds are rounded to the nearest microsecond, and a rounded 1000000 carries into the
    // seconds: 2.9999996 gives 3 and 0, not 2 and 999999.
    for (const Case& c : cases) {
        ClockTime t = clock_from_seconds(c.s);
        EXPECT_EQ(t.seconds, c.seconds) << c.s;
        EXPECT_EQ(t.micros, c.micros) << c.s;
    }
    EXPECT_DOUBLE_EQ(clock_seconds({2, 250000}), 2.25);
    EXPECT_LT(clock_compare({1, 999999}, {2, 0}), 0);
    EXPECT_GT(clock_compare({2, 1}, {2, 0}), 0);
    EXPECT_EQ(clock_compare({2, 5}, {2, 5}), 0);
}

TEST(Clock, SleepUntilNeverWakesEarlyAndTheClockNeverRunsBack) {
    ClockTime before = clock_now();
    ClockTime target = clock_from_seconds(clock_seconds(before) + 0.02);
    sleep_until(target);
    ClockTime after = clock_now();
    EXPECT_GE(clock_compare(after, target), 0);
    EXPECT_GE(clock_compare(after, before), 0);
    sleep_until(before);  // a moment already past returns at once
}

}  // namespace
