/*
 * Tests the time-ordered input event queue: queue_event inserts each event by its timestamp,
 * keeping arrival order among equal times, and take_event removes the earliest one, or with a
 * limit time only one that is due by then. The queue holds 256 events in a ring and refuses more
 * while full, whatever their time. A null limit takes the earliest event whenever one is queued.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

namespace {

// Builds an event from a code, a press state and a time of s seconds plus us microseconds.
InputEvent ev(uint32_t code, bool pressed, int s, int us) {
    InputEvent e;
    e.code = code;
    e.pressed = pressed;
    e.time.seconds = s;
    e.time.micros = us;
    return e;
}

TEST(EventQueue, KeepsTimeOrderAndArrivalOrderForEqualTimes) {
    EventQueue q;
    queue_event(q, ev(1, true, 1, 500));
    queue_event(q, ev(2, false, 2, 0));
    queue_event(q, ev(3, true, 1, 0));    // earlier than both: goes first
    queue_event(q, ev(4, true, 1, 500));  // equal to the first: after it
    int want[] = {3, 1, 4, 2};
    bool want_pressed[] = {true, true, true, false};
    for (int i = 0; i < 4; i++) {
        InputEvent out;
        ASSERT_TRUE(take_event(q, nullptr, &out));
        EXPECT_EQ(out.code, static_cast<uint32_t>(want[i]));
        EXPECT_EQ(out.pressed, want_pressed[i]);
    }
    InputEvent out;
    EXPECT_FALSE(take_event(q, nullptr, &out));
}

TEST(EventQueue, LimitLeavesLaterEventsQueued) {
    EventQueue q;
    queue_event(q, ev(0x1010, true, 5, 0));
    queue_event(q, ev(0x1010, false, 5, 20000));
    // The limit falls between the two events' times, so only the press is due and the release
    // stays queued.
    ClockTime limit{5, 10000};
    InputEvent out;
    ASSERT_TRUE(take_event(q, &limit, &out));
    EXPECT_TRUE(out.pressed);
    EXPECT_FALSE(take_event(q, &limit, &out));
    EXPECT_EQ(queued_event_count(q), 1);
    limit = {5, 20000};  // an event exactly at the limit is due
    ASSERT_TRUE(take_event(q, &limit, &out));
    EXPECT_FALSE(out.pressed);
}

TEST(EventQueue, The257thEventIsDroppedAndTheRingWraps) {
    EventQueue q;
    // Move the head off zero first so the ring wraps.
    for (int i = 0; i < 100; i++) queue_event(q, ev(0, true, 0, 0));
    InputEvent out;
    for (int i = 0; i < 100; i++) take_event(q, nullptr, &out);
    for (int i = 0; i < 256; i++)
        EXPECT_TRUE(queue_event(q, ev(static_cast<uint32_t>(i), true, 1, i)));
    EXPECT_FALSE(queue_event(q, ev(999, true, 0, 0)));  // even an early one
    // All 256 come back in the order queued, their times rising by one microsecond each, so the
    // ring keeps time order across its wrap.
    for (int i = 0; i < 256; i++) {
        ASSERT_TRUE(take_event(q, nullptr, &out));
        EXPECT_EQ(out.code, static_cast<uint32_t>(i));
    }
    EXPECT_FALSE(take_event(q, nullptr, &out));
}

TEST(EventQueue, DeviceButtonCodesKeepAllThirtyOneBits) {
    EventQueue q;
    // A code as large as a device id near 0x7FFF0000 with a button number in its low bits must
    // come back unchanged, along with its release state.
    queue_event(q, ev(0x7FFF00FFu, false, 0, 0));
    InputEvent out;
    ASSERT_TRUE(take_event(q, nullptr, &out));
    EXPECT_EQ(out.code, 0x7FFF00FFu);
    EXPECT_FALSE(out.pressed);
}

}  // namespace
