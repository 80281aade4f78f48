#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "replay/history.h"
#include "sim/step.h"
#include "track/terrain.h"

namespace {

// A record whose frame x byte pattern names it: x = n steps.
StateRecord tagged(uint32_t n) {
    StateRecord r{};
    r[0] = uint8_t(n);
    r[1] = uint8_t(n >> 8);
    r[2] = uint8_t(n >> 16);
    r[18] = 1;
    return r;
}
uint32_t tag_of(const StateRecord& r) {
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16;
}

std::vector<int> ticks_of(const SlotHistory& s) {
    std::vector<int> out;
    for (const HistoryEntry& e : history_entries(s)) out.push_back(e.tick);
    return out;
}

TEST(History, InsertsInTickOrderAndIgnoresRepeatsAndBadSlots) {
    auto h = std::make_unique<History>();
    for (int t : {4, 8, 16}) EXPECT_TRUE(add_state_to_history(*h, 7, tagged(uint32_t(t)), t));
    int head = h->slots[7].head;
    // Already there: nothing changes, not even the record.
    EXPECT_FALSE(add_state_to_history(*h, 7, tagged(999), 8));
    EXPECT_EQ(h->slots[7].head, head);
    EXPECT_EQ(h->slots[7].pending, 3);
    // Between two stored ticks: ordered, the head one place further on.
    EXPECT_TRUE(add_state_to_history(*h, 7, tagged(12), 12));
    EXPECT_EQ(h->slots[7].head, head + 1);
    EXPECT_EQ(ticks_of(h->slots[7]), (std::vector<int>{4, 8, 12, 16}));
    for (const HistoryEntry& e : history_entries(h->slots[7]))
        EXPECT_EQ(tag_of(e.record), uint32_t(e.tick));
    // Older than everything (room left): goes first.
    EXPECT_TRUE(add_state_to_history(*h, 7, tagged(1), 1));
    EXPECT_EQ(ticks_of(h->slots[7]), (std::vector<int>{1, 4, 8, 12, 16}));
    // Slot 160 and -1 are refused; other slots untouched.
    EXPECT_FALSE(add_state_to_history(*h, 160, tagged(1), 1));
    EXPECT_FALSE(add_state_to_history(*h, -1, tagged(1), 1));
    EXPECT_TRUE(history_entries(h->slots[6]).empty());
    EXPECT_TRUE(history_entries(h->slots[8]).empty());
}

TEST(History, FullRingLosesItsOldestAndPendingStopsAt128) {
    auto h = std::make_unique<History>();
    for (int i = 0; i < 129; ++i) add_state_to_history(*h, 0, tagged(uint32_t(i)), 4 * i);
    std::vector<int> ticks = ticks_of(h->slots[0]);
    ASSERT_EQ(ticks.size(), 128u);
    EXPECT_EQ(ticks.front(), 4);
    EXPECT_EQ(ticks.back(), 4 * 128);
    EXPECT_EQ(h->slots[0].pending, 128);
    // In the middle of a full ring: the oldest goes.
    add_state_to_history(*h, 0, tagged(7), 6);
    ticks = ticks_of(h->slots[0]);
    EXPECT_EQ(ticks.front(), 6);
    EXPECT_EQ(ticks[1], 8);
    // Drained oldest first, then nothing pending.
    std::vector<HistoryEntry> drained = drain_pending(h->slots[0]);
    EXPECT_EQ(drained.size(), 128u);
    EXPECT_EQ(drained.back().tick, 512);
    EXPECT_EQ(h->slots[0].pending, 0);
    add_state_to_history(*h, 0, tagged(1), 600);
    drained = drain_pending(h->slots[0]);
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].tick, 600);
    clear_history(*h);
    EXPECT_TRUE(history_entries(h->slots[0]).empty());
    EXPECT_EQ(h->slots[0].pending, 0);
}

TEST(History, SamplePairsAndFractions) {
    SlotHistory s;
    PoseSample p;
    EXPECT_FALSE(sample_history(s, 10, 6, p));  // empty: nothing to pose
    auto h = std::make_unique<History>();
    add_state_to_history(*h, 0, tagged(1000), 100);
    add_state_to_history(*h, 0, tagged(2000), 104);
    add_state_to_history(*h, 0, tagged(3000), 112);
    const SlotHistory& r = h->slots[0];
    struct Case {
        int tick;
        uint32_t x;
        int gap;
    } cases[] = {
        {50, 1000, 1},                // before the oldest: the oldest as it is
        {100, 1000, 1},               // on the oldest: nothing older to pair it with
        {102, 1500, 4},               // half-way
        {104, 2000, 4},               // on an entry
        {110, 2750, 8},               // three quarters between 104 and 112
        {112, 3000, 8},               // the newest
        {116, 3500, 8},               // extrapolated 4 ticks past the newest
        {112 + 256, 3000 + 8000, 8},  // 2 s past: only 64 ticks (0.5 s) of it
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sample_history(r, c.tick, 6, p));
        EXPECT_EQ(tag_of(p.pose), c.x) << "tick " << c.tick;
        EXPECT_EQ(p.gap, c.gap) << "tick " << c.tick;
    }
    // Negative ticks count as 0.
    ASSERT_TRUE(sample_history(r, -5, 6, p));
    EXPECT_EQ(tag_of(p.pose), 1000u);
}

TEST(Blend, IdenticalRecordsBlendToThemselves) {
    StateRecord r = {0x56, 0x34, 0x12, 0x0C, 0x0B, 0x0A, 0xBA, 0xDC, 0xFE, 0xFF, 0xFF, 0x00, 0x80,
                     0x00, 0x80, 0x00, 0x80, 0x40, 0x81, 0x22, 0x02, 0x01, 0xE0, 0xF0, 0x00, 0x7F,
                     0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x10, 0xF0, 0xAB, 0x3F, 0x55};
    for (float f : {0.25f, 0.5f, 1.0f, 1.5f}) {
        StateRecord b = blend_records(r, r, f);
        // Quaternions are renormalised: within a step of themselves.
        for (int i = 0; i < kRecordSize; ++i) {
            bool quat = (i >= 9 && i <= 16) || (i >= 26 && i <= 33);
            if (quat && i % 2 == 1) continue;  // low byte of a component
            if (quat)
                EXPECT_NEAR(b[size_t(i)], r[size_t(i)], 1) << "byte " << i << " f " << f;
            else
                EXPECT_EQ(b[size_t(i)], r[size_t(i)]) << "byte " << i << " f " << f;
        }
    }
}

TEST(Blend, FieldRules) {
    StateRecord a{}, b{};
    for (StateRecord* r : {&a, &b}) {
        // Identity orientations.
        (*r)[9] = 0xFF, (*r)[10] = 0xFF, (*r)[12] = 0x80, (*r)[14] = 0x80, (*r)[16] = 0x80;
        (*r)[26] = 0xFF, (*r)[27] = 0xFF, (*r)[29] = 0x80, (*r)[31] = 0x80, (*r)[33] = 0x80;
    }
    // Position extrapolates, other fields stop at the newer value.
    a[0] = 100, b[0] = 110;
    a[17] = 100, b[17] = 110;
    // Wheels wrap forwards: 0.95 and 0.05 of a turn meet at 0; 0.08 -> 0.98
    // is taken as a little turn backwards through 0, not most of a turn on.
    a[34] = 242, b[34] = 13;
    a[35] = 20, b[35] = 250;
    // Drive: throttle half from the older, gear half from the nearer.
    a[36] = 0x3A;  // throttle 3, clutch, gear 2
    b[36] = 0xF5;  // throttle 15, gear 5 no clutch
    StateRecord half = blend_records(a, b, 0.5f);
    EXPECT_EQ(half[0], 105);
    EXPECT_EQ(half[17], 105);
    EXPECT_EQ(half[34], 0);
    EXPECT_EQ(half[35], 7);  // (20 + (250 - 255)) / 2 = 7.5
    EXPECT_EQ(half[36], 0x35);
    StateRecord early = blend_records(a, b, 0.25f);
    EXPECT_EQ(early[36], 0x3A);
    StateRecord past = blend_records(a, b, 1.5f);
    EXPECT_EQ(past[0], 115);
    EXPECT_EQ(past[17], 110);
    // A drive byte can never blend to the crash mark from two riding gears.
    a[36] = 0x06, b[36] = 0x09;  // gear 6; gear 1 with clutch (integers 6 .. 9 pass 7)
    for (float f : {0.2f, 0.34f, 0.5f, 0.67f, 0.9f})
        EXPECT_NE(blend_records(a, b, f)[36] & 7, 7) << f;
    // Version 4 records are never blended.
    EXPECT_EQ(blend_records(a, b, 0.5f, 4), a);
}

TEST(Blend, OppositeQuaternionsAreTheSameTurn) {
    // q and -q: the blend is q, not a collapse to nothing.
    RecordFields f;
    f.frame_q[0] = 0.6f, f.frame_q[1] = 0.0f, f.frame_q[2] = 0.8f, f.frame_q[3] = 0.0f;
    RecordScale s;
    StateRecord a = encode_fields(f, s, 1, 1);
    for (float& c : f.frame_q) c = -c;
    StateRecord b = encode_fields(f, s, 1, 1);
    RecordFields back = decode_fields(blend_records(a, b, 0.5f), s, 1, 1);
    EXPECT_NEAR(back.frame_q[0], 0.6, 1e-3);
    EXPECT_NEAR(back.frame_q[2], 0.8, 1e-3);
}

TEST(PoseRider, VelocitiesCarryTheBikeBetweenStates) {
    Terrain ground;
    ASSERT_TRUE(make_flat_terrain(ground, 6, 2.0f, 0.0f));
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &ground);
    BikeState& b = add_rider(*sim, 0, "crf450(2013)", kRiderReplayed);
    RecordScale s = record_scale_for(ground);
    auto h = std::make_unique<History>();
    translate_bike(b, 40, 0, 60);
    add_state_to_history(*h, 0, encode_bike(b, s), 100);
    translate_bike(b, 2, 0.5f, -1);  // 8 ticks later: (32, 8, -16) ft/s
    add_state_to_history(*h, 0, encode_bike(b, s), 108);
    translate_bike(b, -30, 0, 0);  // somewhere else entirely until posed
    ASSERT_TRUE(pose_rider_at_tick(b, h->slots[0], 104, s));
    Vec3 p = body_position(b.body[kFrameBody]);
    EXPECT_NEAR(p.x, b.model.frame_position.x + 41, 0.001);
    EXPECT_NEAR(p.y, b.model.frame_position.y + 0.25, 0.001);
    Vec3 v = body_velocity(b.body[kRearWheelBody]);
    EXPECT_NEAR(v.x, 32, 0.01);
    EXPECT_NEAR(v.y, 8, 0.01);
    EXPECT_NEAR(v.z, -16, 0.01);
}

}  // namespace

namespace {

TEST(PoseRider, NearRemoteRiderIsPulledNotPlaced) {
    Terrain ground;
    ASSERT_TRUE(make_flat_terrain(ground, 6, 2.0f, 0.0f));
    auto sim = std::make_unique<SimState>();
    open_sim(*sim, &ground);
    BikeState& b = add_rider(*sim, 0, "crf450(2013)", kRiderReplayed);
    RecordScale s = record_scale_for(ground);
    translate_bike(b, 40, 0, 60);
    PoseSample still;
    still.older = still.newer = still.pose = encode_bike(b, s);
    still.gap = 4;
    translate_bike(b, 1, 0, 0);  // pushed 1 ft along x
    Vec3 pushed = body_position(b.body[kFrameBody]);
    struct Case {
        float weight, speed;  // ft/s back towards the pose
    } cases[] = {{1.0f, 16.0f}, {0.5f, 72.0f}};
    for (const Case& c : cases) {
        pull_towards_pose(b, still, s, c.weight);
        EXPECT_NEAR(body_position(b.body[kFrameBody]).x, pushed.x, 1e-5) << c.weight;  // not moved
        EXPECT_NEAR(body_velocity(b.body[kFrameBody]).x, -c.speed, 0.01) << c.weight;
        EXPECT_NEAR(body_velocity(b.body[kRearWheelBody]).x, -c.speed, 0.01) << c.weight;
    }
    // A record that never carried an orientation keeps the bike's own.
    dQuaternion turned;
    dQFromAxisAndAngle(turned, 0, 1, 0, 0.3);
    dBodySetQuaternion(b.body[kRiderBody], turned);
    PoseSample blank = still;
    for (int i = 26; i < 34; i += 2)
        blank.pose[size_t(i)] = 0x00, blank.pose[size_t(i + 1)] = 0x80;  // all 0
    blank.older = blank.newer = blank.pose;
    apply_pose(b, blank, s);
    const dReal* q = dBodyGetQuaternion(b.body[kRiderBody]);
    EXPECT_NEAR(q[0], turned[0], 1e-9);
    EXPECT_NEAR(q[2], turned[2], 1e-9);
    // Far away (weight 0): simply put in place.
    pull_towards_pose(b, still, s, 0.0f);
    EXPECT_NEAR(body_position(b.body[kFrameBody]).x, pushed.x - 1, 1e-3);
}

}  // namespace
