#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "track/deform.h"

namespace {

// A 256 ft square of flat ground 10 ft up with the default erosion numbers
// (lower 50, upper 150, displacement 2, radius 4, slope 0.25, speeds 10..15).
struct Ground {
    Terrain t;
    std::vector<RoostParticle> pool;
    DeformState d;
    Ground() {
        make_flat_terrain(t, 6, 2.0f, 10.0f);
        create_roost_pool(pool);
        bind_deform_track(d, &t, &pool);
    }
    Erosion& erosion() { return t.tile_table.types[0].erosion; }
    double height_sum() const {
        double s = 0;
        for (float h : t.heights) s += h;
        return s;
    }
};

TEST(Ruts, RecordFollowsTheSpeedRampAndTheLoadThreshold) {
    struct Case {
        float speed, load_x, load_z;
        bool stored;
        float push_x;  // expected when stored
    } cases[] = {
        {9.9f, 300, 0, false, 0},     // below erode_off_speed: no push at all
        {12.5f, 200, 0, true, 100},   // half way up the ramp: half the load
        {12.5f, 90, 0, false, 0},     // 45 after the ramp: under erode_lower
        {20.0f, 0, 120, true, 0},     // above the ramp: the whole load
        {20.0f, 50, 0, false, 0},     // exactly erode_lower is not above it
        {20.0f, 30, 40.01f, true, 30},
    };
    for (const Case& c : cases) {
        Ground g;
        bool stored = record_rut(g.d, 3, 100, 120, c.speed, c.load_x, c.load_z);
        EXPECT_EQ(stored, c.stored) << c.speed << " " << c.load_x << " " << c.load_z;
        if (stored) {
            const RutRecord& r = g.d.ruts[3].records[0];
            EXPECT_FLOAT_EQ(r.x, 100);
            EXPECT_FLOAT_EQ(r.z, 120);
            EXPECT_NEAR(r.push_x, c.push_x, 1e-3);
        }
    }
}

TEST(Ruts, TinyPushesAndBadNumbersAreNeverRecorded) {
    Ground g;
    g.erosion().lower = 0;
    // |push|^2 must exceed 1/1024: 1/32 is exactly on it.
    EXPECT_FALSE(record_rut(g.d, 0, 50, 50, 20, 1.0f / 32, 0));
    EXPECT_TRUE(record_rut(g.d, 0, 50, 50, 20, 0.04f, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(record_rut(g.d, 0, 50, 50, nan, 200, 0));
    EXPECT_FALSE(record_rut(g.d, 0, 50, 50, 20, std::numeric_limits<float>::infinity(), 0));
    g.erosion().lower = nan;
    EXPECT_FALSE(record_rut(g.d, 0, 50, 50, 20, 200, 0));
    // A ramp of no width is a step at its speed, never a division by zero.
    g.erosion().lower = 50;
    g.erosion().off_speed = g.erosion().on_speed = 15;
    EXPECT_FALSE(record_rut(g.d, 1, 50, 50, 14.9f, 200, 0));
    EXPECT_TRUE(record_rut(g.d, 1, 50, 50, 15, 200, 0));
    EXPECT_FLOAT_EQ(g.d.ruts[1].records[0].push_x, 200);
}

TEST(Ruts, AFullRingDropsNewRecordsAndKeepsTheOldest) {
    Ground g;
    for (int i = 0; i < kRutRingSize - 1; ++i)
        ASSERT_TRUE(record_rut(g.d, 0, 10 + i * 0.1f, 50, 20, 100, 0));
    EXPECT_FALSE(record_rut(g.d, 0, 200, 200, 20, 100, 0));
    EXPECT_EQ(g.d.counts.ring_full, 1);
    EXPECT_EQ(g.d.ruts[0].size(), kRutRingSize - 1);
    EXPECT_FLOAT_EQ(g.d.ruts[0].records[size_t(g.d.ruts[0].read)].x, 10);
    // Digging makes room again.
    EXPECT_EQ(dig_ruts(g.d, 0, 250, 250, 50), kDigsPerCall);
    EXPECT_TRUE(record_rut(g.d, 0, 200, 200, 20, 100, 0));
}

TEST(Ruts, ABikeNeverDigsWhatItStandsOnAndDigsFourATick) {
    Ground g;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(record_rut(g.d, 0, 100, 100 + i * 0.5f, 20, 150, 0));
    const std::vector<float> before = g.t.heights;
    EXPECT_EQ(dig_ruts(g.d, 0, 100, 105, 100), 0);  // standing on them
    EXPECT_EQ(dig_ruts(g.d, 0, 100, 109.9f, 100), 0);  // the first is 9.9 ft behind
    EXPECT_EQ(g.t.heights, before);
    EXPECT_EQ(dig_ruts(g.d, 0, 100, 113, 100), kDigsPerCall);
    EXPECT_EQ(dig_ruts(g.d, 0, 100, 113, 100), 2);
    EXPECT_EQ(g.d.counts.dug, 6);
    EXPECT_NE(g.t.heights, before);
    // Erosion off: the records wait and nothing is dug.
    ASSERT_TRUE(record_rut(g.d, 0, 100, 100, 20, 150, 0));
    const std::vector<float> dug = g.t.heights;
    EXPECT_EQ(dig_ruts(g.d, 0, 200, 200, 0), 0);
    EXPECT_EQ(g.t.heights, dug);
}

TEST(Ruts, ADigMovesSoilAgainstThePushAndKeepsTheFilesClean) {
    Ground g;
    g.t.modified = 0;
    // Load 150 = erode_upper: the full displacement of 2 ft, against the
    // push (0.6, 0.8), off the grid so the two brushes' weights differ.
    RutRecord r{100.5f, 130.25f, 90, 120};
    double volume = 0;
    double sum = g.height_sum();
    ASSERT_TRUE(dig_rut(g.t, r, 100, &volume));
    float a = 100.0f / 2048.0f;  // rate / 2048 * erode_depth
    const float px = 100.5f - 1.2f, pz = 130.25f - 1.6f;
    // Beyond the hollow's centre (away from the pile) and beyond the pile's.
    EXPECT_LT(terrain_height_at(g.t, r.x + 0.9f, r.z + 1.2f), 10.0f - 0.3f * a);
    EXPECT_GT(terrain_height_at(g.t, px - 0.9f, pz - 1.2f), 10.0f + 0.3f * a);
    EXPECT_GT(volume, 0);
    // Brush weights sum differently round different centres: within 3 %.
    EXPECT_LE(std::fabs(g.height_sum() - sum) * 4.0, 0.03 * volume);
    EXPECT_EQ(g.t.modified, 0);
    EXPECT_TRUE(g.t.dug);
}

TEST(Ruts, ASteepStepLeavesBothPointsAsTheyWere) {
    Ground g;
    // Ground rises by 1 ft at x < 99: the pile point 2 ft against a +x push
    // would climb 1 ft over 2 ft, steeper than 0.25.
    for (int j = 0; j < g.t.samples; ++j)
        for (int i = 0; i < g.t.samples; ++i)
            if (i * g.t.spacing < 99) g.t.heights[size_t(j) * g.t.samples + i] += 1;
    g.t.highest = 11;
    const std::vector<float> before = g.t.heights;
    EXPECT_FALSE(dig_rut(g.t, RutRecord{100.5f, 120, 150, 0}, 100));
    EXPECT_EQ(g.t.heights, before);
    // Pushed the other way it piles downhill and digs.
    EXPECT_TRUE(dig_rut(g.t, RutRecord{100.5f, 120, -150, 0}, 100));
    EXPECT_NE(g.t.heights, before);
}

TEST(Ruts, DigsAtTheEdgeTouchOnlyTheGrid) {
    Ground g;
    for (RutRecord r : {RutRecord{0.5f, 0.5f, 150, 150}, RutRecord{255.9f, 255.9f, -150, -150},
                        RutRecord{-3, 128, 150, 0}})
        dig_rut(g.t, r, 100);
    for (float h : g.t.heights) EXPECT_TRUE(std::isfinite(h));
}

TEST(Roost, BudgetFollowsTheFrequency) {
    std::mt19937 rng(7);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(roost_budget(0, rng), 0);
    int threes = 0;
    for (int i = 0; i < 10000; ++i) {
        int n = roost_budget(250, rng);
        ASSERT_TRUE(n == 2 || n == 3) << n;
        threes += n == 3;
    }
    EXPECT_GE(threes, 4500);
    EXPECT_LE(threes, 5500);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(roost_budget(1000, rng), 10);
    EXPECT_EQ(roost_budget(5000, rng), 10);
    RoostKind k;
    k.count = 1e9f;
    EXPECT_EQ(roost_count(k, 3, rng), 3);
    k.count = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(roost_count(k, 3, rng), 0);
    k.count = -2;
    EXPECT_EQ(roost_count(k, 3, rng), 0);
    k.count = 1.25f;
    int twos = 0;
    for (int i = 0; i < 4000; ++i) {
        int n = roost_count(k, 10, rng);
        ASSERT_TRUE(n == 1 || n == 2);
        twos += n == 2;
    }
    EXPECT_NEAR(twos / 4000.0, 0.25, 0.03);
}

TEST(Roost, TheFreeListTakesAndGivesBackParticles) {
    Ground g;
    RoostKind k;
    k.texture_handle = 42;
    k.size = 0.5f;
    for (int i = 0; i < kRoostPoolSize; ++i) ASSERT_TRUE(spawn_particle(g.d, {10, 20, 10}, {0, 1, 0}, k));
    EXPECT_EQ(live_particles(g.d), kRoostPoolSize);
    EXPECT_FALSE(spawn_particle(g.d, {10, 20, 10}, {0, 1, 0}, k));
    EXPECT_EQ(g.d.counts.spawn_dropped, 1);
    // Falling into the ground returns them.
    for (RoostParticle& p : g.pool) p.velocity = {0, -5, 0}, p.position.y = 10.01f;
    move_particles(g.d);
    EXPECT_EQ(live_particles(g.d), 0);
    EXPECT_EQ(g.pool[5].billboard.texture_handle, 0u);
    EXPECT_TRUE(spawn_particle(g.d, {10, 20, 10}, {0, 1, 0}, k));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(spawn_particle(g.d, {nan, 20, 10}, {0, 1, 0}, k));
    EXPECT_EQ(live_particles(g.d), 1);
}

TEST(Roost, OneTickOfAParticle) {
    struct Case {
        float drag, grow;
        uint8_t colour[4];
        int8_t fade[4];
        Vec3 velocity;
        Vec3 want_velocity;
        float want_size;
        uint8_t want_colour[4];
    };
    const float h = 1.0f / 128;
    Case cases[] = {
        // Drag takes h * drag of the velocity, then gravity 32 * h.
        {0.5f, 4, {10, 20, 30, 40}, {1, -1, 0, -2}, {12.8f, 6.4f, -25.6f},
         {12.8f * (1 - h * 0.5f), 6.4f * (1 - h * 0.5f) - 32 * h, -25.6f * (1 - h * 0.5f)},
         0.25f + 4 * h, {11, 19, 30, 38}},
        {2, -64, {255, 0, 128, 1}, {5, -5, 127, -128}, {0, 0, 0}, {0, -32 * h, 0}, 0,
         {255, 0, 255, 0}},
    };
    for (const Case& c : cases) {
        Ground g;
        RoostKind k;
        k.drag = c.drag;
        k.grow = c.grow;
        std::memcpy(k.color, c.colour, 4);
        std::memcpy(k.fade, c.fade, 4);
        ASSERT_TRUE(spawn_particle(g.d, {100, 50, 60}, c.velocity, k));
        move_particles(g.d);
        const RoostParticle& p = g.pool[0];
        ASSERT_TRUE(p.alive);
        EXPECT_NEAR(p.position.x, 100 + c.velocity.x * h, 1e-4);
        EXPECT_NEAR(p.position.z, 60 + c.velocity.z * h, 1e-4);
        EXPECT_NEAR(p.velocity.x, c.want_velocity.x, 1e-4);
        EXPECT_NEAR(p.velocity.y, c.want_velocity.y, 1e-4);
        EXPECT_NEAR(p.velocity.z, c.want_velocity.z, 1e-4);
        EXPECT_FLOAT_EQ(p.billboard.size_a, c.want_size);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(p.billboard.tint[i], c.want_colour[i]) << i;
        EXPECT_FLOAT_EQ(p.billboard.position.y, p.position.y);
    }
}

TEST(Roost, OnlyAParticleFallingBelowTheGroundDies) {
    Ground g;
    RoostKind k;
    ASSERT_TRUE(spawn_particle(g.d, {100, 9, 100}, {0, 20, 0}, k));  // under, rising
    ASSERT_TRUE(spawn_particle(g.d, {120, 10.5f, 100}, {0, -1, 0}, k));  // above, falling
    move_particles(g.d);
    EXPECT_EQ(live_particles(g.d), 2);
    for (int i = 0; i < 128 * 4; ++i) move_particles(g.d);
    EXPECT_EQ(live_particles(g.d), 0);
}

}  // namespace
