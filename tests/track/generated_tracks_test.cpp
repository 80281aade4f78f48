// The tracks the data generator writes into the build's game folder: a rider
// following the course's centreline passes every checkpoint in lap order, the
// course is closed and has no sheer drops (every jump has its landing), and
// the shipped physics shapes match the digest the game carries.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "core/digest.h"
#include "track/timing.h"
#include "formats/km.h"
#include "track/scenery.h"
#include "track/terrain.h"
#include "track/tiles.h"
#include "track/timing_gates.h"

namespace {

// The build's game folder: from the test environment, or else found from
// this executable's place in the build tree (the nearest parent holding game/).
std::string game_dir() {
    if (const char* d = std::getenv("RUTLINE_GAME_DIR")) return d;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string path(exe, static_cast<size_t>(n));
    for (int up = 0; up < 4 && path.rfind('/') != std::string::npos; ++up) {
        path = path.substr(0, path.rfind('/'));
        if (access((path + "/game/gamedata").c_str(), R_OK) == 0) return path + "/game";
    }
    return "";
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

struct CentrePoint {
    float x, y, z, half_width;
};

// "loop COUNT LENGTH", then "[x y z] half_width" every 2 ft of the lap.
std::vector<CentrePoint> read_centreline(const std::string& text) {
    std::vector<CentrePoint> pts;
    std::istringstream in(text);
    std::string word;
    size_t count = 0;
    double len = 0;
    in >> word >> count >> len;
    if (word != "loop") return pts;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        CentrePoint p;
        if (std::sscanf(line.c_str(), " [ %f %f %f ] %f", &p.x, &p.y, &p.z, &p.half_width) == 4) pts.push_back(p);
    }
    if (pts.size() != count) pts.clear();
    return pts;
}

struct GeneratedTrack {
    std::string name;
    std::vector<CentrePoint> centre;
    TimingTables timing;
    Terrain terrain;
    std::vector<std::string> terrain_warnings;
};

bool load_generated(const std::string& name, GeneratedTrack& t, std::string& why) {
    t.name = name;
    std::string folder = game_dir() + "/" + name, text;
    if (!read_file(folder + "/centreline", text)) return why = "no centreline", false;
    t.centre = read_centreline(text);
    if (t.centre.size() < 100) return why = "unreadable centreline", false;
    if (!read_file(folder + "/timing_gates", text)) return why = "no timing_gates", false;
    if (!read_timing_gates(text, t.timing)) return why = "timing not usable", false;
    TerrainFiles files;
    if (!read_terrain_files(folder, files, why)) return false;
    return build_terrain_from_files(files, t.terrain, why, t.terrain_warnings);
}

class GeneratedTracks : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (game_dir().empty()) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
        std::string why;
        ASSERT_TRUE(load_generated(GetParam(), track, why)) << GetParam() << ": " << why;
    }
    GeneratedTrack track;
};

TEST_P(GeneratedTracks, CentrelinePassesEveryCheckpointInLapOrder) {
    const TimingTables& tt = track.timing;
    const int lap = static_cast<int>(tt.normal_lap.size());
    ASSERT_EQ(tt.first_lap.size(), tt.normal_lap.size());
    RiderTiming rider;
    std::vector<int> passed;
    int tick = 0, laps = 0;
    // Two laps and a bit, from where the start straight joins the course.
    for (int round = 0; round < 3; ++round)
        for (const CentrePoint& p : track.centre) {
            TimingPass pass = timing_step(tt, rider, 0, Vec3{p.x, p.y, p.z}, ++tick);
            if (pass.passed) passed.push_back(pass.position);
            laps += pass.lap_completed;
        }
    ASSERT_GE(static_cast<int>(passed.size()), 2 * lap);
    for (size_t i = 0; i < passed.size(); ++i) EXPECT_EQ(passed[i], static_cast<int>(i)) << "pass " << i;
    for (int32_t c : rider.crossings) EXPECT_GE(c, 0) << "a checkpoint was skipped";
    EXPECT_GE(laps, 2);
}

TEST_P(GeneratedTracks, CheckpointsLieOnTheCourse) {
    for (size_t i = 0; i < track.timing.checkpoints.size(); ++i) {
        const Checkpoint& c = track.timing.checkpoints[i];
        float best = 1e30f, hw = 0;
        for (const CentrePoint& p : track.centre) {
            float d = std::hypot(p.x - c.centre.x, p.z - c.centre.z);
            if (d < best) best = d, hw = p.half_width;
        }
        EXPECT_LE(best, hw) << "checkpoint " << i;
        EXPECT_GT(c.radius, hw) << "checkpoint " << i << " is narrower than the course";
    }
}

TEST_P(GeneratedTracks, CourseIsClosedWithNoSheerDrops) {
    const auto& c = track.centre;
    const CentrePoint& a = c.back();
    const CentrePoint& b = c.front();
    EXPECT_LT(std::hypot(a.x - b.x, a.z - b.z), 3.0f) << "the lap does not close";
    // Walk the lap in 0.5 ft steps on the terrain: faces and landings stay
    // rideable (a jump with no landing would show as a cliff).
    float steepest_rise = 0, steepest_fall = 0;
    for (size_t i = 0; i < c.size(); ++i) {
        const CentrePoint& p = c[i];
        const CentrePoint& q = c[(i + 1) % c.size()];
        float seg = std::hypot(q.x - p.x, q.z - p.z);
        int steps = static_cast<int>(seg / 0.5f) + 1;
        float prev = terrain_height_at(track.terrain, p.x, p.z);
        for (int k = 1; k <= steps; ++k) {
            float t = float(k) / steps;
            float x = p.x + (q.x - p.x) * t, z = p.z + (q.z - p.z) * t;
            float h = terrain_height_at(track.terrain, x, z);
            float slope = (h - prev) / (seg / steps);
            steepest_rise = std::max(steepest_rise, slope);
            steepest_fall = std::max(steepest_fall, -slope);
            prev = h;
        }
    }
    EXPECT_LT(steepest_rise, 1.0f);
    EXPECT_LT(steepest_fall, 0.8f);
    EXPECT_GT(steepest_rise, 0.2f) << "no jumps at all";
}

// Corners found from the centreline (where it turns faster than one radian
// per 150 ft), each with the mean height of its outside edge over its inside
// edge across its middle half, three quarters of the way out from the centre.
struct Corner {
    size_t first, last;
    float turn;  // radians, + turning right (heading from +x towards +z)
    float outside_rise;
};

std::vector<Corner> find_corners(const GeneratedTrack& t) {
    const auto& c = t.centre;
    const size_t n = c.size();
    auto heading = [&](size_t i) {
        const CentrePoint& a = c[i % n];
        const CentrePoint& b = c[(i + 1) % n];
        return std::atan2(b.z - a.z, b.x - a.x);
    };
    // Turn rate per point, over 5 points each way.
    std::vector<float> rate(n);
    for (size_t i = 0; i < n; ++i) {
        float d = heading(i + 5) - heading(i + n - 5);
        while (d > 3.14159265f) d -= 6.2831853f;
        while (d < -3.14159265f) d += 6.2831853f;
        float len = 0;
        for (size_t k = i + n - 5; k < i + n + 5; ++k)
            len += std::hypot(c[(k + 1) % n].x - c[k % n].x, c[(k + 1) % n].z - c[k % n].z);
        rate[i] = d / len;
    }
    std::vector<Corner> corners;
    size_t start = 0;
    while (start < n && std::fabs(rate[start]) > 1 / 150.0f) ++start;  // begin on a straight
    for (size_t k = 0; k < n;) {
        size_t i = (start + k) % n;
        if (std::fabs(rate[i]) <= 1 / 150.0f) {
            ++k;
            continue;
        }
        Corner corner{k, k, 0, 0};
        while (k < n && std::fabs(rate[(start + k) % n]) > 1 / 150.0f &&
               (rate[(start + k) % n] > 0) == (rate[i] > 0))
            corner.turn += rate[(start + k) % n] * 2.0f, corner.last = k++;
        size_t len = corner.last - corner.first + 1;
        float rise = 0;
        int samples = 0;
        for (size_t j = corner.first + len / 4; j <= corner.last - len / 4; ++j) {
            const CentrePoint& p = c[(start + j) % n];
            const CentrePoint& q = c[(start + j + 1) % n];
            float dx = q.x - p.x, dz = q.z - p.z, l = std::hypot(dx, dz);
            // The left of the direction of travel, seen from above.
            float lx = dz / l, lz = -dx / l;
            float u = 0.75f * p.half_width;
            float left = terrain_height_at(t.terrain, p.x + lx * u, p.z + lz * u);
            float right = terrain_height_at(t.terrain, p.x - lx * u, p.z - lz * u);
            bool turning_left = rate[(start + j) % n] < 0;
            rise += turning_left ? right - left : left - right;
            ++samples;
        }
        corner.outside_rise = samples ? rise / samples : 0;
        corner.first = (start + corner.first) % n;
        corner.last = (start + corner.last) % n;
        corners.push_back(corner);
    }
    return corners;
}

TEST_P(GeneratedTracks, BermsRaiseTheOutsideOfTheirCorners) {
    // Every track has four corners or more, two of them bermed: built up
    // by well over a foot at three quarters of the way out. No corner leans
    // the wrong way (the inside higher), which would throw riders off.
    std::vector<Corner> corners = find_corners(track);
    EXPECT_GE(corners.size(), 4u);
    int bermed = 0;
    for (const Corner& c : corners) {
        EXPECT_GT(c.outside_rise, -0.25f) << "corner at centreline point " << c.first;
        bermed += c.outside_rise > 1.5f;
    }
    EXPECT_GE(bermed, 2);
}

size_t line_count(const std::string& text) {
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// Every scenery file reads to its end with the game's own readers, and the
// ground tiles read without a warning, each transition showing grass in the
// corners its name says.
TEST_P(GeneratedTracks, SceneryAndTilesReadWhole) {
    EXPECT_TRUE(track.terrain_warnings.empty()) << track.terrain_warnings.front();
    const std::string folder = game_dir() + "/" + track.name;
    std::string text;
    Scenery sc;
    ASSERT_TRUE(read_file(folder + "/billboards", text));
    read_billboards(text, track.terrain, sc);
    EXPECT_EQ(sc.billboards.size(), line_count(text));
    ASSERT_TRUE(read_file(folder + "/statues", text));
    read_statues(text, track.terrain, sc);
    EXPECT_EQ(sc.statues.size(), line_count(text));
    EXPECT_GT(sc.statues.size(), 0u);
    ASSERT_TRUE(read_file(folder + "/flaggers", text));
    Flaggers fl = read_flaggers(text, track.terrain, static_cast<int>(track.timing.checkpoints.size()));
    EXPECT_TRUE(fl.has_start && fl.has_lap_board);
    EXPECT_EQ(fl.warnings.size() + 2, line_count(text));
    ASSERT_TRUE(read_file(folder + "/cameras", text));
    CameraSet cams = read_cameras(text, track.terrain);
    EXPECT_EQ(cams.cameras.size(), track.timing.checkpoints.size());
    for (size_t i = 0; i < track.timing.checkpoints.size(); ++i) EXPECT_EQ(cams.gate_camera[i], static_cast<int>(i));
    ASSERT_TRUE(read_file(folder + "/lighting", text));
    std::vector<std::string> warnings;
    Lighting light = read_lighting(text, warnings);
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(light.fog);

    const TileTable& tiles = track.terrain.tile_table;
    ASSERT_GE(tiles.types.size(), 6u);
    for (uint8_t b : track.terrain.tile_map) ASSERT_LT(b, tiles.types.size());
    for (size_t n = 6; n < tiles.types.size(); ++n) {
        int corners[4];
        transition_corners(tiles.types[n].transition, corners);
        const std::string& name = tiles.types[n].texture_name;  // "<surface>-grass-MMMM.png"
        size_t dash = name.rfind('-');
        ASSERT_NE(dash, std::string::npos) << name;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(corners[k] == 0, name[dash + 1 + k] == '1') << name << " corner " << k;
    }
}

// Every checkpoint has a trackside camera, standing above the ground and
// clear of the trees' cores (a camera may be brought in out of a solid at run
// time, but the track's own should not need it).
TEST_P(GeneratedTracks, TracksideCamerasStandInTheOpen) {
    const std::string folder = game_dir() + "/" + track.name;
    std::string text;
    ASSERT_TRUE(read_file(folder + "/cameras", text));
    CameraSet cams = read_cameras(text, track.terrain);
    ASSERT_GE(cams.cameras.size(), track.timing.checkpoints.size());
    Scenery sc;
    ASSERT_TRUE(read_file(folder + "/billboards", text));
    read_billboards(text, track.terrain, sc);
    for (const Camera& c : cams.cameras) {
        Vec3 p = c.position;
        EXPECT_GT(p.y, terrain_height_at(track.terrain, p.x, p.z) + 5) << p.x << " " << p.z;
        for (const Billboard& b : sc.billboards) {
            float dx = p.x - b.position.x, dz = p.z - b.position.z, r = b.size_a * 0.3f + 0.5f;
            bool inside = dx * dx + dz * dz < r * r && p.y < b.position.y + b.size_b + 0.5f;
            EXPECT_FALSE(inside) << "camera at " << p.x << " " << p.z << " in " << b.texture;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, GeneratedTracks, ::testing::Values("practice", "motocross", "stadium"));

TEST(GeneratedData, PhysicsShapesMatchTheGamesDigest) {
    if (game_dir().empty()) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
    static const char* const kShapes[] = {"generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp",
                                          "generic_swingarm.shp", "front_wheel.shp", "rear_wheel.shp",
                                          "generic_rider.shp"};
    std::string all, one;
    for (const char* s : kShapes)
        if (read_file(game_dir() + "/" + s, one)) all += one;
    ASSERT_FALSE(all.empty());
    std::string hex = digest_hex(digest_of(all.data(), all.size()));
    if (std::string(kShippedShapeDigest) == std::string(40, '0'))
        GTEST_SKIP() << "the game's shape digest is not set yet; the generated shapes give " << hex;
    EXPECT_EQ(hex, kShippedShapeDigest) << "the shapes and the game's digest have drifted apart";
}

// The raised starting gate is drawn where it collides: its plate, tilted up
// as the race raises it, stands upright through the centres of the solid
// wall's spheres and reaches as high as they do.
TEST(GeneratedData, RaisedGateIsDrawnWhereItsWallIs) {
    if (game_dir().empty()) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
    std::string km_text, shp_text, why;
    ASSERT_TRUE(read_file(game_dir() + "/startgate.km", km_text));
    ASSERT_TRUE(read_file(game_dir() + "/startgate.shp", shp_text));
    KmModel km;
    ASSERT_TRUE(parse_km(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(km_text.data()), km_text.size()),
                         "startgate.km", km, why))
        << why;
    StartingGate gate = make_starting_gate({0, 0, 0}, 0);
    gate.object.position = {0, 0, 0};
    set_gate_tilt(gate, kGateRaisedTilt);
    // The plate is the first mesh: its plane once raised.
    const KmMesh& plate = km.meshes.at(0);
    ASSERT_GE(plate.positions.size(), 9u);
    auto vertex = [&](size_t v) {
        return gate_machine_point(gate, 0, {plate.positions[3 * v], plate.positions[3 * v + 1], plate.positions[3 * v + 2]});
    };
    Vec3 a = vertex(0), b = vertex(1), c = vertex(2);
    Vec3 n = normalize(cross(b - a, c - a));
    EXPECT_LT(std::fabs(n.y), 0.02f) << "the raised plate leans";
    float top = -1e9f;
    for (size_t v = 0; v < plate.positions.size() / 3; ++v) top = std::max(top, vertex(v).y);
    // The wall's spheres: a count, then "x y z radius ..." lines.
    std::istringstream in(shp_text);
    int count = 0;
    in >> count;
    ASSERT_GT(count, 0);
    std::string line;
    std::getline(in, line);
    float wall_top = -1e9f;
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        std::istringstream f(line);
        Vec3 p;
        float r = 0;
        ASSERT_TRUE(f >> p.x >> p.y >> p.z >> r) << line;
        Vec3 raised = gate_machine_point(gate, 0, p);
        EXPECT_LT(std::fabs(dot(raised - a, n)), 0.05f) << "sphere " << i << " off the drawn plate";
        wall_top = std::max(wall_top, raised.y + r);
    }
    EXPECT_NEAR(top, wall_top, 0.25f);
}

// Every model in the data (bike parts, rider, gate, scenery) parses cleanly.
TEST(GeneratedData, EveryModelParses) {
    if (game_dir().empty()) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
    auto parse = [](const std::string& path, std::string& why) {
        std::string text;
        if (!read_file(path, text)) return why = "missing", false;
        KmModel m;
        if (!parse_km(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), path, m, why))
            return false;
        if (!m.warnings.empty()) return why = m.warnings.front(), false;
        if (m.drawn_mesh_count() < 1) return why = "nothing to draw", false;
        return true;
    };
    std::string why;
    int count = 0;
    for (const char* dir : {"", "/scenery"}) {
        DIR* d = opendir((game_dir() + dir).c_str());
        ASSERT_NE(d, nullptr);
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".km") == 0) {
                EXPECT_TRUE(parse(game_dir() + dir + "/" + n, why)) << n << ": " << why;
                ++count;
            }
        }
        closedir(d);
    }
    // 45 bikes of six own parts, the shared wheels and rider, gate, scenery.
    EXPECT_GE(count, 45 * 6 + 6 + 1 + 3);
}

}  // namespace
