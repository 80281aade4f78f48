// The network client joined to the race: which remote riders may touch the
// local one, and the lag the main loop's catch-up factor reads.
#include <gtest/gtest.h>

#include <memory>

#include "game/app.h"
#include "game/app_network.h"
#include "game/app_race.h"
#include "net/client.h"
#include "net/protocol.h"

namespace {

struct NetworkRace : ::testing::Test {
    std::unique_ptr<RaceState> race = std::make_unique<RaceState>();
    void SetUp() override {
        client_reset(net_client());
        // Four positions a lap.
        TimingTables& t = race->track.timing;
        t.checkpoints.resize(4);
        t.first_lap = {0, 1, 2, 3};
        t.normal_lap = {0, 1, 2, 3};
        t.timing_first = t.timing_normal = 4;
        race->sim.local_slot = 1;
        race->sim.tick = 1000;
    }
    void TearDown() override { client_reset(net_client()); }
};

TEST_F(NetworkRace, RemoteRidersTouchOnlyWhenHeardLatelyAndNearOnTheCourse) {
    NetClient& c = net_client();
    race->timing[1].course_position = 10;
    struct Case {
        int heard;     // last state tick (0: never)
        int position;  // the remote rider's course position
        bool touches;
    };
    Case cases[] = {
        {0, 10, false},     // never heard
        {1000, 10, true},
        {872, 10, true},    // a second ago
        {871, 10, false},   // more than a second
        {1000, 12, true},   // half a lap ahead
        {1000, 8, true},    // half a lap behind
        {1000, 13, false},  // further
        {1000, 7, false},
    };
    for (const Case& k : cases) {
        c.last_state_tick[3] = k.heard;
        race->timing[3].course_position = k.position;
        EXPECT_EQ(remote_contact_allowed(*race, 3), k.touches) << k.heard << " " << k.position;
    }
    EXPECT_FALSE(remote_contact_allowed(*race, 160));
    // Warming up (the server's flag on our slot) nobody is touched.
    c.active = true;
    c.own_rider_slot = 1;
    c.last_state_tick[3] = 1000;
    race->timing[3].course_position = 10;
    EXPECT_TRUE(remote_contact_allowed(*race, 3));
    c.state_flags[1] = kStateFlagWarmingUp;
    EXPECT_FALSE(remote_contact_allowed(*race, 3));
}

TEST_F(NetworkRace, LagIsTheServersLeadLessATick) {
    NetClient& c = net_client();
    EXPECT_EQ(network_lag(), 0.0);  // not connected
    c.active = true;
    c.state = kClientRacing;
    c.clock_estimate = race_state().sim.tick + 129;
    EXPECT_DOUBLE_EQ(network_lag(), 1.0);
    // Behind by a second before the drop: four times as fast; ahead: half.
    EXPECT_DOUBLE_EQ(catch_up_factor(network_lag(), true), 4.0);
    c.clock_estimate = race_state().sim.tick - 127;
    EXPECT_DOUBLE_EQ(catch_up_factor(network_lag(), false), 0.5);
    c.state = kClientJoining;
    EXPECT_EQ(network_lag(), 0.0);
    EXPECT_FALSE(network_clock_running());  // connected, no server tick yet
    c.server_tick = 5;
    EXPECT_TRUE(network_clock_running());
}

}  // namespace
