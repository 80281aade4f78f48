#include <gtest/gtest.h>

#include "sim/controls.h"

namespace {

constexpr float kQuarterPi = 0.7853982f;

TEST(SteeringLock, NarrowsWithSpeedAndWithPoorGrip) {
    BikeTuning t;  // full lock 10 ft/s, restricted 7.5 degrees from 50 ft/s
    const float restricted = 0.1308997f;
    struct Case { float speed, friction, lock; };
    const Case cases[] = {
        {0, 1, kQuarterPi},  {10, 1, kQuarterPi},       // at or below the full lock speed
        {50, 1, restricted}, {90, 1, restricted},       // at or above the restricted lock speed
        {50, 0.5f, 2 * restricted},                     // half the grip doubles the lock
        {50, 0.01f, kQuarterPi},                        // never beyond pi/4
    };
    for (const Case& c : cases)
        EXPECT_NEAR(steering_lock(t, c.speed, c.friction), c.lock, 1e-5f) << c.speed << " " << c.friction;
    // In between it narrows steadily.
    float mid = steering_lock(t, 20, 1);
    EXPECT_LT(mid, kQuarterPi);
    EXPECT_GT(mid, restricted);
    EXPECT_GT(mid, steering_lock(t, 30, 1));
}

TEST(SteeringAngleController, DeadBandGainAndLimits) {
    struct Case { float target, angle, rate, command; };
    const Case cases[] = {
        {0.02f, 0, 0, 0},                          // inside the dead band: only rate damping
        {0.1f, 0, 0, ((0.1f - 0.03125f) * 8 - 0.0004166667f) * 0.5f},
        {-0.1f, 0, 0, ((-0.1f + 0.03125f) * 8 + 0.0004166667f) * 0.5f},
        {1.0f, 0, 0, 0.6666667f},                  // far off: clamped
        {-1.0f, 0, 0, -0.6666667f},
        {0, 0, 0.5f, (-0.5f + 0.0004166667f) * 0.5f},  // damping a turning bar
    };
    for (const Case& c : cases)
        EXPECT_NEAR(steering_angle_command(c.target, c.angle, c.rate), c.command, 1e-5f) << c.target;
}

}  // namespace
