#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sim/controls.h"
#include "sim/start.h"
#include "sim/terrain_effects.h"

namespace {

// A 512 ft square of flat ground whose one tile type digs and throws dirt,
// with a bike facing -z near its +z edge.
struct Ride {
    Terrain ground;
    std::vector<RoostParticle> pool;
    DeformState deform;
    std::unique_ptr<SimState> sim = std::make_unique<SimState>();

    explicit Ride(float erosion, int roost_frequency = 1000) {
        make_flat_terrain(ground, 7, 2.0f, 0.0f);
        RoostKind& dirt = ground.tile_table.types[0].roost[0];
        dirt.kind = kRoostDirt;
        create_roost_pool(pool);
        bind_deform_track(deform, &ground, &pool);
        reset_deform_race(deform, 1234);
        deform.roost_frequency = roost_frequency;
        open_sim(*sim, &ground);
        sim->erosion_rate = erosion;
        install_terrain_effects(*sim, deform);
    }
    BikeState& add(int slot, float x, float z, int kind = kRiderHuman) {
        StartPlace place;
        place.position = {x, 0, z};
        return add_rider_at_start(*sim, slot, "crf450(2013)", kind, place);
    }
    // Full throttle for `seconds` from the start, the bike in slot 0.
    void run(double seconds) {
        for (int tick = 0; tick < int(seconds * kTicksPerSecond); ++tick) {
            if (BikeState* b = sim->slots[0].bike.get()) set_throttle(*b, 1);
            sim_tick(*sim);
        }
    }
    double height_sum() const {
        double s = 0;
        for (float h : ground.heights) s += h;
        return s;
    }
};

TEST(TerrainEffects, ABikeAtSpeedWearsARutOnlyWithErosionOn) {
    Ride on(100);
    on.add(0, 256, 480);
    on.run(5);
    EXPECT_GT(on.deform.counts.recorded, 0);
    EXPECT_GT(on.deform.counts.dug, 0);
    EXPECT_TRUE(on.ground.dug);
    EXPECT_EQ(on.ground.modified, 0);  // nothing for the editor to save
    // Somewhere along the line behind the bike the ground went down.
    float deepest = 0;
    for (float h : on.ground.heights) deepest = std::min(deepest, h);
    EXPECT_LT(deepest, -0.01f);
    // Soil is moved, not made.
    EXPECT_LE(std::fabs(on.height_sum() * 4.0), 0.03 * on.deform.counts.dug_volume);

    Ride off(0);
    off.add(0, 256, 480);
    off.run(5);
    EXPECT_EQ(off.deform.counts.recorded, 0);
    EXPECT_EQ(off.deform.counts.dug, 0);
    for (float h : off.ground.heights) ASSERT_EQ(h, 0.0f);
}

TEST(TerrainEffects, ErosionRidesRepeatExactly) {
    auto ride = [] {
        Ride r(100);
        r.add(0, 256, 480);
        r.add(1, 240, 480);
        r.run(4);
        return std::make_pair(hash_sim_state(*r.sim), r.height_sum());
    };
    auto first = ride();
    EXPECT_EQ(ride(), first);
}

TEST(TerrainEffects, RoostNeverChangesTheRace) {
    // A ridden bike and one driven from recorded states (here: left to fall
    // and stand) whose contact is found again without a joint.
    auto ride = [](int frequency, long* spawned) {
        Ride r(0, frequency);
        r.add(0, 256, 480);
        r.add(1, 200, 480, kRiderReplayed);
        r.run(3);
        *spawned = r.deform.counts.spawned;
        return hash_sim_state(*r.sim);
    };
    long many = 0, none = 0;
    uint64_t with = ride(1000, &many), without = ride(0, &none);
    EXPECT_EQ(with, without);
    EXPECT_GT(many, 0);
    EXPECT_EQ(none, 0);
}

TEST(TerrainEffects, ParticlesLiveAndDieDuringARide) {
    Ride r(0);
    r.add(0, 256, 480);
    r.run(2);
    EXPECT_GT(r.deform.counts.spawned, 0);
    EXPECT_GT(live_particles(r.deform), 0);
    EXPECT_LT(live_particles(r.deform), r.deform.counts.spawned);  // some have landed
    for (const RoostParticle& p : r.pool) {
        if (!p.alive) continue;
        ASSERT_TRUE(std::isfinite(p.position.y));
    }
}

// The rear wheel of a bike creeping forwards spins forwards fast.
struct Spinning : Ride {
    BikeState* bike;
    Vec3 point, normal, forward;
    Spinning() : Ride(0) {
        bike = &add(0, 256, 256);
        forward = frame_forward(*bike);
        dBodyID wheel = bike->body[kRearWheelBody];
        Vec3 axle = body_vector_to_world(wheel, {1, 0, 0});
        dBodySetLinearVel(wheel, forward.x * 2, forward.y * 2, forward.z * 2);
        dBodySetAngularVel(wheel, -axle.x * 60, -axle.y * 60, -axle.z * 60);
        EXPECT_TRUE(find_wheel_contact(ground, bike->wheel[1], point, normal));
    }
};

TEST(TerrainEffects, DirtLeavesBehindAForwardSpinningRearWheel) {
    Spinning s;
    RoostKind& dirt = s.ground.tile_table.types[0].roost[0];
    dirt.randomize = 0;
    dBodyID wheel = s.bike->body[kRearWheelBody];
    Vec3 centre = body_position(wheel);
    int thrown = emit_wheel_roost(s.deform, s.ground, wheel, s.point, s.normal, kRearRoostCone, 10);
    ASSERT_EQ(thrown, 10);
    float rise = 0;
    for (const RoostParticle& p : s.pool) {
        if (!p.alive) continue;
        EXPECT_LT(dot(p.velocity, s.forward), -10);  // thrown backwards
        EXPECT_GE(p.velocity.y, -1e-3f);             // and up, off the back of the tyre
        EXPECT_LE(dot(p.position - centre, s.forward), 0.01f);
        rise += p.velocity.y;
    }
    EXPECT_GT(rise, 10);
}

TEST(TerrainEffects, SplashGoesToBothSidesInTurnAndNeedsSpeed) {
    Spinning s;
    RoostKind& splash = s.ground.tile_table.types[0].roost[0];
    splash.kind = kRoostSplash;
    splash.randomize = 0;
    dBodyID wheel = s.bike->body[kRearWheelBody];
    Vec3 n{0, 1, 0};
    // At rest there is no sideways direction: nothing, never NaN.
    dBodySetLinearVel(wheel, 0, 0, 0);
    EXPECT_EQ(emit_wheel_roost(s.deform, s.ground, wheel, s.point, n, kRearRoostCone, 10), 0);

    dBodySetLinearVel(wheel, 0, 0, -10);
    ASSERT_EQ(emit_wheel_roost(s.deform, s.ground, wheel, s.point, n, kRearRoostCone, 4), 4);
    ASSERT_EQ(emit_wheel_roost(s.deform, s.ground, wheel, s.point, n, kRearRoostCone, 4), 4);
    // Sides of the particles in spawn order (taken from the back of the free
    // list: pool order).
    std::vector<int> sides;
    for (int i = 0; i < 8; ++i) {
        const RoostParticle& p = s.pool[size_t(i)];
        ASSERT_TRUE(p.alive);
        // (n +- side) * s / sqrt 2, scaled by one draw: as far up as aside.
        EXPECT_NEAR(std::fabs(p.velocity.x), p.velocity.y, 1e-4);
        EXPECT_NEAR(p.velocity.z, 0, 1e-4);
        sides.push_back(p.velocity.x < 0 ? -1 : 1);
    }
    // Side of travel -z, normal up: n x t = -x first on an even counter.
    EXPECT_EQ(sides, (std::vector<int>{-1, 1, -1, 1, 1, -1, 1, -1}));
}

// Numbers a hostile tile table can carry, whether the reader clamped them or
// a table was built in code: the ride digs and throws finitely or not at all.
TEST(TerrainEffects, HostileTileNumbersDigAndThrowFinitelyOrNotAtAll) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::string> warnings;
    TileTable read;
    ASSERT_TRUE(read_tileinfo("roost count=1e30 size=-4 grow=1e30 vscale=1e30 randomize=1e30 "
                              "slow_speed=5 fast_speed=5 drag=-3\n"
                              "roost splash=1 count=7 vscale=-64\n"
                              "erode_depth 1e30\nerode_lower -10\nerode_upper -10\n"
                              "erode_radius 1e30\nerode_displacement 1e30\nerode_max_slope 1e30\n"
                              "erode_off_speed 3\nerode_on_speed 3\naddtile\n",
                              read, warnings));
    TileType coded = read.types[0];
    coded.roost[0].slip_threshold = nan;
    coded.roost[1].count = -inf;
    coded.roost[1].kind = kRoostDirt;
    coded.roost[1].vscale = inf;
    coded.roost[2].kind = kRoostSplash;
    coded.roost[2].randomize = nan;
    coded.erosion.depth = inf;
    coded.erosion.lower = nan;
    for (const TileType& type : {read.types[0], coded}) {
        Ride r(100);
        r.ground.tile_table.types[0] = type;
        r.add(0, 256, 480);
        r.run(3);
        for (float h : r.ground.heights) ASSERT_TRUE(std::isfinite(h));
        for (const RoostParticle& p : r.pool) {
            if (!p.alive) continue;
            ASSERT_TRUE(std::isfinite(p.position.x + p.position.y + p.position.z));
            ASSERT_TRUE(std::isfinite(p.billboard.size_a) && p.billboard.size_a >= 0);
        }
        Vec3 f = body_position(r.sim->slots[0].bike->body[kFrameBody]);
        EXPECT_TRUE(std::isfinite(f.x + f.y + f.z));
    }
}

}  // namespace
