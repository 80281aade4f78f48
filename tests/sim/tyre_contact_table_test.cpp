// The tyre's ground test against a table of contacts recorded from rides:
// wheels on the flat, ledge and wall test grounds and on the motocross
// course, each case with the ground samples under the wheel and the contact
// the plain triangle-by-triangle test gave. Whatever makes the ground test
// faster must find the same contacts to within 1e-5 ft.
//
// The table (tests/sim/data/tyre_contacts.txt) is made by the disabled
// recorder below (test_sim with --gtest_also_run_disabled_tests, the filter
// '*RecordTyreContacts*' and RUTLINE_RECORD_TYRE_CONTACTS naming the file to
// write); run it again only when the contacts are meant to change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "sim/contact.h"
#include "sim/controls.h"
#include "sim/setup.h"
#include "sim/start.h"
#include "sim/step.h"
#include "sim/testground.h"
#include "track/track.h"

namespace {

// The plain test: every triangle under the wheel's square, the first deepest.
Penetration reference_torus_terrain(const Terrain& t, Vec3 c, Vec3 axle, float R, float r) {
    float reach = R + r;
    Penetration best;
    best.depth = 0;
    if (c.y - reach > t.highest) return best;
    float inv = 1.0f / t.spacing;
    int c0 = int(std::floor((c.x - reach) * inv)), c1 = int(std::ceil((c.x + reach) * inv));
    int r0 = int(std::floor((c.z - reach) * inv)), r1 = int(std::ceil((c.z + reach) * inv));
    Vec3 tri[2][3];
    for (int row = r0; row < r1; ++row)
        for (int col = c0; col < c1; ++col) {
            terrain_cell_triangles(t, col, row, tri);
            for (const Vec3* tr : tri) {
                if (std::max({tr[0].y, tr[1].y, tr[2].y}) < c.y - reach) continue;
                Penetration p = penetrate_torus_triangle(tr, c, axle, R, r);
                if (p.depth > best.depth) best = p;
            }
        }
    return best;
}

struct TyreCase {
    std::string ground;
    int exponent = 0;
    float spacing = 1, highest = 0;
    Vec3 centre, axle;
    float R = 0, r = 0;
    int c0 = 0, r0 = 0, columns = 0, rows = 0;  // the samples under the wheel
    std::vector<float> heights;
    Penetration expect;
};

std::string table_path() {
    const char* src = std::getenv("RUTLINE_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/sim/data/tyre_contacts.txt";
}

// One case a line:
// GROUND EXPONENT SPACING HIGHEST cx cy cz ax ay az R r C0 R0 COLUMNS ROWS
//   HEIGHTS... depth px py pz nx ny nz
std::vector<TyreCase> read_table(const std::string& path) {
    std::vector<TyreCase> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        TyreCase c;
        s >> c.ground >> c.exponent >> c.spacing >> c.highest >> c.centre.x >> c.centre.y >> c.centre.z >>
            c.axle.x >> c.axle.y >> c.axle.z >> c.R >> c.r >> c.c0 >> c.r0 >> c.columns >> c.rows;
        if (!s || c.columns <= 0 || c.rows <= 0 || c.columns * c.rows > 4096) continue;
        c.heights.resize(size_t(c.columns * c.rows));
        for (float& h : c.heights) s >> h;
        Penetration& e = c.expect;
        s >> e.depth >> e.point.x >> e.point.y >> e.point.z >> e.normal.x >> e.normal.y >> e.normal.z;
        if (s) out.push_back(c);
    }
    return out;
}

// A ground holding every recorded patch of its cases (flat elsewhere).
struct PatchedGrounds {
    std::map<std::string, std::unique_ptr<Terrain>> grounds;
    Terrain& ground_for(const TyreCase& c) {
        std::unique_ptr<Terrain>& t = grounds[c.ground];
        if (!t) {
            t = std::make_unique<Terrain>();
            make_flat_terrain(*t, c.exponent, c.spacing, 0.0f);
        }
        for (int j = 0; j < c.rows; ++j)
            for (int i = 0; i < c.columns; ++i) {
                int x = c.c0 + i, z = c.r0 + j;
                if (x < 0 || z < 0 || x >= t->samples || z >= t->samples) continue;
                t->heights[size_t(z) * size_t(t->samples) + size_t(x)] = c.heights[size_t(j * c.columns + i)];
            }
        t->highest = c.highest;
        return *t;
    }
};

void expect_same_contact(const Penetration& got, const Penetration& want, const std::string& what) {
    const float tol = 1e-5f;
    EXPECT_NEAR(got.depth, want.depth, tol) << what;
    if (!(want.depth > 0)) return;
    EXPECT_NEAR(got.point.x, want.point.x, tol) << what;
    EXPECT_NEAR(got.point.y, want.point.y, tol) << what;
    EXPECT_NEAR(got.point.z, want.point.z, tol) << what;
    EXPECT_NEAR(got.normal.x, want.normal.x, tol) << what;
    EXPECT_NEAR(got.normal.y, want.normal.y, tol) << what;
    EXPECT_NEAR(got.normal.z, want.normal.z, tol) << what;
}

TEST(TyreContactTable, GroundTestFindsTheRecordedContacts) {
    std::vector<TyreCase> cases = read_table(table_path());
    ASSERT_GE(cases.size(), 200u) << table_path();
    PatchedGrounds grounds;
    std::map<std::string, int> touching;
    for (size_t i = 0; i < cases.size(); ++i) {
        const TyreCase& c = cases[i];
        Terrain& t = grounds.ground_for(c);
        std::string what = c.ground + " case " + std::to_string(i);
        expect_same_contact(penetrate_torus_terrain(t, c.centre, c.axle, c.R, c.r), c.expect, what);
        // The plain test still gives what it gave when recorded.
        expect_same_contact(reference_torus_terrain(t, c.centre, c.axle, c.R, c.r), c.expect, what + " (plain)");
        if (c.expect.depth > 0) ++touching[c.ground];
    }
    // Every ground contributes contacts, not only wheels in the air.
    for (const char* g : {"flat", "ledge", "wall", "motocross"}) EXPECT_GE(touching[g], 20) << g;
}

// Rough ground (ridges, pits and steps a tyre can straddle) and wheels at
// every lean, height and heading: there edges beat faces, and a ground test
// that skipped an edge it should have searched would answer differently
// from the plain one.
TEST(TyreContactTable, RoughGroundGivesThePlainTestsContacts) {
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(0, 1);
    int touching = 0;
    for (float spacing : {1.0f, 2.0f, 0.5f}) {
        Terrain t;
        ASSERT_TRUE(make_flat_terrain(t, 4, spacing, 0.0f));
        for (float& h : t.heights) h = 100 + (u(rng) < 0.3f ? 1.5f : 0.4f) * u(rng);
        t.highest = *std::max_element(t.heights.begin(), t.heights.end());
        const float R = 0.8333f, r = 0.3333f;
        for (int i = 0; i < 1500; ++i) {
            float mid = t.extent / 2;
            Vec3 c{mid + 6 * (u(rng) - 0.5f), 0, mid + 6 * (u(rng) - 0.5f)};
            c.y = terrain_height_at(t, c.x, c.z) + R + r - 0.5f * u(rng);
            float heading = 6.2831853f * u(rng), lean = 1.4f * (u(rng) - 0.5f);
            Vec3 axle{std::cos(heading) * std::cos(lean), std::sin(lean), std::sin(heading) * std::cos(lean)};
            Penetration want = reference_torus_terrain(t, c, axle, R, r);
            expect_same_contact(penetrate_torus_terrain(t, c, axle, R, r), want,
                                "spacing " + std::to_string(spacing) + " case " + std::to_string(i));
            if (want.depth > 0) ++touching;
            // A part's sphere there: culled against the ground under it, the
            // same contact as every triangle tried in turn.
            float radius = 0.2f + 0.6f * u(rng);
            Vec3 sc{c.x, terrain_height_at(t, c.x, c.z) + radius - 0.2f + 0.5f * u(rng), c.z};
            Penetration sp = penetrate_sphere_terrain(t, sc, radius), sw;
            sw.depth = -1e30f;
            float inv = 1 / t.spacing;
            for (int row = int(std::floor((sc.z - radius) * inv)); row < int(std::ceil((sc.z + radius) * inv)); ++row)
                for (int col = int(std::floor((sc.x - radius) * inv)); col < int(std::ceil((sc.x + radius) * inv));
                     ++col) {
                    Vec3 tri[2][3];
                    terrain_cell_triangles(t, col, row, tri);
                    for (const Vec3* tr : tri) {
                        Penetration p = penetrate_sphere_triangle(tr, sc, radius);
                        if (p.depth > sw.depth) sw = p;
                    }
                }
            EXPECT_EQ(sp.depth > 0, sw.depth > 0) << "sphere case " << i;
            if (sw.depth > 0) expect_same_contact(sp, sw, "sphere case " + std::to_string(i));
        }
    }
    EXPECT_GT(touching, 3000);
}

// ---- the recorder ----

struct Recorder {
    FILE* out = nullptr;
    int written = 0;

    void record(const char* ground, const Terrain& t, const WheelContact& w) {
        Vec3 c = body_position(w.body);
        Vec3 axle = body_vector_to_world(w.body, {1, 0, 0});
        float R = w.ring_radius, r = w.tube_radius, reach = R + r;
        Penetration p = reference_torus_terrain(t, c, axle, R, r);
        float inv = 1.0f / t.spacing;
        int c0 = int(std::floor((c.x - reach) * inv)), c1 = int(std::ceil((c.x + reach) * inv));
        int r0 = int(std::floor((c.z - reach) * inv)), r1 = int(std::ceil((c.z + reach) * inv));
        c1 = std::max(c1, c0 + 1);
        r1 = std::max(r1, r0 + 1);
        std::fprintf(out, "%s %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d %d", ground,
                     t.size_exponent, t.spacing, t.highest, c.x, c.y, c.z, axle.x, axle.y, axle.z, R, r, c0, r0,
                     c1 - c0 + 1, r1 - r0 + 1);
        for (int j = r0; j <= r1; ++j)
            for (int i = c0; i <= c1; ++i) std::fprintf(out, " %.9g", terrain_sample(t, i, j));
        std::fprintf(out, " %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n", p.depth, p.point.x, p.point.y, p.point.z,
                     p.normal.x, p.normal.y, p.normal.z);
        ++written;
    }
};

// Rides `seconds` with `drive` setting every rider's controls each tick and
// records both wheels of every rider every `every` ticks, touching or not.
template <class Drive>
void ride_and_record(Recorder& rec, const char* ground, SimState& sim, int riders, double seconds, int every,
                     Drive drive) {
    const Terrain& t = *sim.terrain;
    for (int tick = 0; tick < int(seconds * kTicksPerSecond); ++tick) {
        for (int i = 0; i < riders; ++i) drive(*sim.slots[size_t(i)].bike, i, tick);
        // Poses as the tick's contact pass will see them.
        if (tick % every == every - 1)
            for (int i = 0; i < riders; ++i)
                for (const WheelContact& w : sim.slots[size_t(i)].bike->wheel) rec.record(ground, t, w);
        sim_tick(sim);
    }
}

void put_in_row(SimState& sim, int riders, Vec3 start) {
    for (int i = 0; i < riders; ++i) {
        BikeState& b = add_rider(sim, i, "crf450(2013)");
        translate_bike(b, start.x + 8.0f * float(i) - b.model.frame_position.x, start.y,
                       start.z - b.model.frame_position.z);
    }
}

TEST(TyreContactTable, DISABLED_RecordTyreContacts) {
    const char* path = std::getenv("RUTLINE_RECORD_TYRE_CONTACTS");
    ASSERT_TRUE(path) << "set RUTLINE_RECORD_TYRE_CONTACTS to the table's path";
    Recorder rec;
    rec.out = std::fopen(path, "w");
    ASSERT_TRUE(rec.out);
    std::fprintf(rec.out, "# Recorded tyre contacts (see tyre_contact_table_test.cpp for the layout).\n");

    // Test grounds: riding off, turning and leaning on the flat; over the
    // ledge's drop; into the wall.
    for (TestGround g : {TestGround::kFlat, TestGround::kLedge, TestGround::kWall}) {
        Terrain ground;
        ASSERT_TRUE(make_test_ground(g, ground));
        auto sim = std::make_unique<SimState>();
        open_sim(*sim, &ground);
        Vec3 s = test_ground_start(g);
        put_in_row(*sim, 3, {s.x - 8, s.y, s.z});
        ride_and_record(rec, test_ground_name(g), *sim, 3, g == TestGround::kFlat ? 6.0 : 8.0, 48,
                        [](BikeState& b, int i, int tick) {
                            set_throttle(b, i == 2 && tick > 512 ? 0.0f : 0.9f);
                            set_front_brake(b, i == 2 && tick > 512 ? 1.0f : 0.0f);
                            set_rear_brake(b, i == 2 && tick > 512 ? 1.0f : 0.0f);
                            set_steer(b, i == 1 && tick > 256 ? 0.35f : 0.0f);
                        });
    }

    // The motocross course: off the gates at full throttle, some steering.
    const char* game = std::getenv("RUTLINE_GAME_DIR");
    ASSERT_TRUE(game);
    setenv("QZ_HOME", game, 1);
    data_reset();
    {
        auto track = std::make_unique<Track>();
        ASSERT_TRUE(load_track(*track, "motocross"));
        auto sim = std::make_unique<SimState>();
        open_sim(*sim, &track->terrain);
        sim->track = track.get();
        BikeSetup setup;
        for (int i = 0; i < 4; ++i) {
            BikeState& b = add_rider_at_start(*sim, i, setup.bike.text(), kRiderHuman,
                                              start_place(track->timing.gates, i * 3, track->terrain.extent));
            b.tuning = compute_bike_tuning(setup, b.model);
        }
        ride_and_record(rec, "motocross", *sim, 4, 10.0, 48, [](BikeState& b, int i, int tick) {
            set_throttle(b, 1.0f);
            set_steer(b, tick > 640 ? 0.15f * float(i - 2) : 0.0f);
        });
        free_track(*track);
    }
    unsetenv("QZ_HOME");
    data_reset();
    std::fclose(rec.out);
    std::printf("recorded %d cases in %s\n", rec.written, path);
}

}  // namespace
