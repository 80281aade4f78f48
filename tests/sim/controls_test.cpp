#include <gtest/gtest.h>

#include "sim/controls.h"

namespace {

constexpr float kQuarterPi = 0.7853982f;

TEST(SteeringLock, NarrowsWithSpeedAndWithPoorGrip) {
    BikeTuning t;  // full lock 10 ft/s, restricted 7.5 degrees from 50 ft/s
    const float restricted = 0.1308997f;
    struct Case {
        float speed, friction, lock;
    };
    const Case cases[] = {
        // At or below the full lock speed, and at or above the restricted one.
        {0, 1, kQuarterPi},
        {10, 1, kQuarterPi},
        {50, 1, restricted},
        {90, 1, restricted},
        {50, 0.5f, 2 * restricted},  // half the grip doubles the lock
        {50, 0.01f, kQuarterPi},     // never beyond pi/4
        // In between it follows 1 / speed: at 20 ft/s (1/20 - 1/50) / (1/10 - 1/50)
        // = 3/8 of the way back from the restricted lock to pi/4.
        {20, 1, 0.3763366f},
        {20, 0.5f, 0.4581490f},  // 0.2617994 + 3/8 of 0.5235988
    };
    for (const Case& c : cases)
        EXPECT_NEAR(steering_lock(t, c.speed, c.friction), c.lock, 1e-5f)
            << c.speed << " " << c.friction;
}

TEST(SteeringAngleController, DeadBandGainAndLimits) {
    // Worked by hand: error e = target - angle; outside the dead band of
    // 1/32 it gives (|e| - 1/32) x 8 less the bar's turning rate, shrunk by
    // 1/2400 towards 0, then halved and held within 2/3.
    struct Case {
        float target, angle, rate, command;
    };
    const Case cases[] = {
        {0.02f, 0, 0, 0},               // inside the dead band, bar still: nothing
        {0.02f, 0, 0.3f, -0.1497917f},  // inside the dead band: only rate damping
        {0.02f, 0, 0.0003f, 0},         // damping smaller than the shrink: nothing
        {0.1f, 0, 0, 0.2747917f},       // 0.55 - 1/2400, halved
        {-0.1f, 0, 0, -0.2747917f},
        {0.25f, 0.1f, 0, 0.4747917f},    // the error, not the target, counts
        {0.1f, 0, 0.2f, 0.1747917f},     // a bar already turning that way asks for less
        {0.5f, 0, 1.5f, 0.1247917f},     // error capped at 0.25: 1.75 - 1.5
        {-0.3f, 0, -1.5f, -0.1247917f},  // beyond -0.25: -1.75 less the rate
        {1.0f, 0, 0, 0.6666667f},        // far off: held
        {-1.0f, 0, 0, -0.6666667f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(steering_angle_command(c.target, c.angle, c.rate), c.command, 1e-6f)
            << c.target << " " << c.angle << " " << c.rate;
}

}  // namespace
