// Writes every track folder: heights, baked light, tiles, timing, scenery and
// the overhead map, all derived from the course design in course.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "course.h"
#include "mkdata.h"
#include "track/scenery.h"
#include "track/terrain.h"
#include "track/timing_gates.h"
#include "track_tiles.h"

namespace {

// Used only by the checkpoint zones in height_preview, which sweep half circles from -kPi/2 to
// +kPi/2.
constexpr double kPi = 3.14159265358979323846;

// The sun of every generated track; the lighting file says the same.
constexpr double kSun[3] = {0.45, 0.8, 0.35};

struct Vec {
    double x, y, z;
};

// Scales kSun to unit length. Its length is sqrt(0.2025 + 0.64 + 0.1225), about 0.982, so the unit
// vector's y is about 0.814.
Vec sun_direction() {
    double l = std::sqrt(kSun[0] * kSun[0] + kSun[1] * kSun[1] + kSun[2] * kSun[2]);
    return {kSun[0] / l, kSun[1] / l, kSun[2] / l};
}

// Indices outside the grid are clamped to the border, so any neighbour past the edge repeats the
// border sample. Heights are stored row by row, with n samples to a row.
double height_at(const TerrainField& t, int i, int j) {
    i = std::clamp(i, 0, t.n - 1);
    j = std::clamp(j, 0, t.n - 1);
    return t.heights[static_cast<size_t>(j) * t.n + i];
}

// Central differences give the slope of y = h(x, z), and (-dx, 1, -dz) normalised is its upward
// normal. At a border the clamped neighbour repeats the edge sample. At i = 0, for example, dx is
// (h1 - h0) / (2 * spacing), which is half the one-sided slope.
Vec normal_at(const TerrainField& t, int i, int j) {
    double dx = (height_at(t, i + 1, j) - height_at(t, i - 1, j)) / (2 * t.spacing);
    double dz = (height_at(t, i, j + 1) - height_at(t, i, j - 1)) / (2 * t.spacing);
    double l = std::sqrt(dx * dx + 1 + dz * dz);
    return {-dx / l, 1 / l, -dz / l};
}

// Fraction of the sun seen from every sample: a ray marched towards the sun
// over the heights, softened by how far below the ground it passes.
std::vector<float> sun_visibility(const TerrainField& t, double hi) {
    Vec sun = sun_direction();
    // This is the horizontal length of the sun vector. Dividing by it makes each march step cover
    // a fixed horizontal distance, whatever the sun's elevation.
    double horiz = std::sqrt(sun.x * sun.x + sun.z * sun.z);
    // Two samples a step: shadows are soft anyway, and this runs in every build.
    double step = 2.0;
    // gx and gz advance `step` grid units a step. y is in feet, so it rises by the sun's slope
    // times the step's horizontal distance in feet (step * spacing).
    double sx = sun.x / horiz * step, sz = sun.z / horiz * step, sy = sun.y / horiz * step * t.spacing;
    const int n = t.n;
    const double* hs = t.heights.data();
    // Every sample starts fully lit, and only a blocking ray lowers it.
    std::vector<float> vis(t.heights.size(), 1.0f);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            double gx = i, gz = j;  // grid units
            // The ray starts 0.05 ft above its own sample.
            double y = hs[static_cast<size_t>(j) * n + i] + 0.05;
            double v = 1;
            // hi is the field's highest height, so once the ray climbs past it nothing further
            // along can block the sun.
            while (y < hi) {
                gx += sx;
                gz += sz;
                y += sy;
                // Stopping at n - 1, not n, keeps a + 1 and b + 1 inside the grid for the
                // interpolation below.
                if (gx < 0 || gz < 0 || gx >= n - 1 || gz >= n - 1) break;
                int a = static_cast<int>(gx), b = static_cast<int>(gz);
                double fx = gx - a, fz = gz - b;
                const double* r0 = hs + static_cast<size_t>(b) * n + a;
                const double* r1 = r0 + n;
                // Bilinear interpolation of the four heights around (gx, gz): first along x in two
                // rows, then between the rows along z.
                double g = (r0[0] + (r0[1] - r0[0]) * fx) * (1 - fz) + (r1[0] + (r1[1] - r1[0]) * fx) * fz;
                if (g > y) {
                    // The deeper the ray passes under the ground, the darker the sample, and v
                    // keeps the worst case along the ray. A ray 0.375 ft under the ground gives
                    // 0.5, and 0.75 ft or more gives 0.
                    v = std::min(v, 1 - clamp01((g - y) / 0.75));
                    // Once the sample is fully shadowed, no further step can change it.
                    if (v <= 0) break;
                }
            }
            vis[static_cast<size_t>(j) * n + i] = static_cast<float>(v);
        }
    }
    return vis;
}

// Both images are t.n by t.n, one pixel to each height sample.
struct Baked {
    Image shading;  // full brightness RGB
    Image shadows;  // grey, 255 = in full sun
};

// lit is 0.5 + 0.5 * (normal · sun) * visibility, so no sample falls below half brightness. Flat
// ground in full sun has n·sun ≈ 0.814, so lit ≈ 0.907 and the pixel is (231, 227, 217). A fully
// shadowed sample is lit = 0.5, giving (128, 125, 120). The three factors warm the light slightly.
Baked bake_light(const TerrainField& t, double hi) {
    Vec sun = sun_direction();
    std::vector<float> vis = sun_visibility(t, hi);
    Baked b{make_image(t.n, t.n, 3), make_image(t.n, t.n, 1)};
    for (int j = 0; j < t.n; ++j) {
        for (int i = 0; i < t.n; ++i) {
            size_t k = static_cast<size_t>(j) * t.n + i;
            Vec n = normal_at(t, i, j);
            double ndl = std::max(0.0, n.x * sun.x + n.y * sun.y + n.z * sun.z);
            double lit = 0.5 + 0.5 * ndl * vis[k];
            uint8_t* px = pixel_at(b.shading, i, j);
            px[0] = static_cast<uint8_t>(std::lround(std::min(255.0, 255 * lit * 1.00)));
            px[1] = static_cast<uint8_t>(std::lround(std::min(255.0, 255 * lit * 0.98)));
            px[2] = static_cast<uint8_t>(std::lround(std::min(255.0, 255 * lit * 0.94)));
            *pixel_at(b.shadows, i, j) = static_cast<uint8_t>(std::lround(255 * vis[k]));
        }
    }
    return b;
}

// The game's own terrain record, filled from the shaped field, so that the
// terrain files come from the game's writer and can never disagree with its
// reader.
bool fill_terrain(Terrain& out, const TerrainField& t, const Baked& b, const std::vector<uint8_t>& tilemap) {
    // Starts from a flat record built from t.k and the spacing, then overwrites it. The copies
    // below assume its heights, shading and shadows arrays have as many entries as the field and
    // images they copy from.
    if (!make_flat_terrain(out, t.k, static_cast<float>(t.spacing), 0.0f)) return false;
    for (size_t i = 0; i < t.heights.size(); ++i) out.heights[i] = static_cast<float>(t.heights[i]);
    // The flat record was made at height 0, so the range is recomputed from the copied heights.
    out.lowest = *std::min_element(out.heights.begin(), out.heights.end());
    out.highest = *std::max_element(out.heights.begin(), out.heights.end());
    // Stored shading is half brightness; stored shadows are 0 where lit.
    for (size_t i = 0; i < out.shading.size(); ++i) out.shading[i] = b.shading.pixels[i] >> 1;
    for (size_t i = 0; i < out.shadows.size(); ++i) out.shadows[i] = static_cast<uint8_t>(255 - b.shadows.pixels[i]);
    out.tile_map = tilemap;
    return true;
}

// Checkpoint centres take the ground height under them, so `ground` must already carry the shaped
// heights. Gates sit at y 0, and checkpoint directions are flattened to the horizontal plane. The
// first and the later laps use the same checkpoint order, c.lap.
std::string timing_text(const Course& c, const Terrain& ground) {
    TimingTables tt;
    for (const GateSpot& g : c.gates)
        tt.gates.push_back(make_starting_gate({static_cast<float>(g.x), 0.0f, static_cast<float>(g.z)},
                                              static_cast<float>(g.heading)));
    for (const CourseCheckpoint& cp : c.checkpoints) {
        Checkpoint k;
        k.centre = {static_cast<float>(cp.x), terrain_height_at(ground, static_cast<float>(cp.x), static_cast<float>(cp.z)),
                    static_cast<float>(cp.z)};
        k.direction = {static_cast<float>(cp.dir_x), 0.0f, static_cast<float>(cp.dir_z)};
        k.radius = static_cast<float>(cp.radius);
        tt.checkpoints.push_back(k);
    }
    tt.first_lap.assign(c.lap.begin(), c.lap.end());
    tt.normal_lap.assign(c.lap.begin(), c.lap.end());
    tt.timing_first = tt.timing_normal = static_cast<int>(c.lap.size());
    return write_timing_gates(tt);
}

// The sun is written as raw kSun, not normalised, and %g prints it as "0.45 0.8 0.35". The five
// sky keys pair in order with the five entries of kDefaultSkyTextures.
std::string lighting_text() {
    std::string s;
    s += strprintf("sun_vector [%g %g %g]\n", kSun[0], kSun[1], kSun[2]);
    s += "sun_color [1.0 0.96 0.88]\n";
    s += "ambient [0.42 0.44 0.48]\n";
    s += "global_ambient [0.2 0.2 0.2]\n";
    static const char* const keys[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    for (int i = 0; i < 5; ++i) s += strprintf("%s %s\n", keys[i], kDefaultSkyTextures[i]);
    s += "sky_env @sky-env.ppm\n";
    s += "fog [0.74 0.8 0.88] 0.0009\n";
    s += "near_plane 0.25\n";
    s += "far_plane 5000\n";
    return s;
}

// Distance outside the course at (x, z), from the nearest height sample.
double edge_at(const TerrainField& t, double x, double z) {
    // The point snaps to the nearest sample and is clamped, so points beyond the field read the
    // border. With spacing 2, for example, x = 7 gives lround(3.5) = 4. Values of 0 or less mean
    // the point is on the course (see map_image).
    int i = std::clamp(static_cast<int>(std::lround(x / t.spacing)), 0, t.n - 1);
    int j = std::clamp(static_cast<int>(std::lround(z / t.spacing)), 0, t.n - 1);
    float e = t.edge[static_cast<size_t>(j) * t.n + i];
    return e;
}

// Arc length wraps around the lap. With a lap of 1000 ft, s = -4 becomes fmod = -4, plus 1000,
// which is 996. The final modulo sends an index equal to the sample count back to sample 0.
const CourseSample& sample_at(const Course& c, double s) {
    double len = c.loop.size() * c.ds;
    s = std::fmod(s, len);
    if (s < 0) s += len;
    return c.loop[static_cast<size_t>(s / c.ds) % c.loop.size()];
}

// A point beside the course at arc length s, `side` feet off the centreline
// (+: left of the direction of travel).
void beside(const Course& c, double s, double side, double& x, double& z) {
    // (-tz, tx) is the tangent turned to the left. On a course running along +x (tx = 1, tz = 0),
    // side 5 gives z + 5. A negative side lands on the right.
    const CourseSample& cs = sample_at(c, s);
    x = cs.x - cs.tz * side;
    z = cs.z + cs.tx * side;
}

// Drops a world point onto the baked terrain by sampling its height there.
Vec3 on_ground(const Terrain& ground, double x, double z) {
    float fx = static_cast<float>(x), fz = static_cast<float>(z);
    return {fx, terrain_height_at(ground, fx, fz), fz};
}

std::string billboards_text(const Course& c, const TerrainField& t, const Terrain& ground) {
    // A fixed seed derived from the plan gives each track the same scenery on every build.
    std::mt19937 rng(c.plan.seed + 99);
    std::vector<Billboard> list;
    auto add = [&](double x, double z, double a, double b, const char* texture) {
        Billboard bb;
        bb.position = on_ground(ground, x, z);
        bb.size_a = static_cast<float>(a);
        bb.size_b = static_cast<float>(b);
        bb.texture = texture;
        list.push_back(bb);
    };
    int placed = 0;
    // Stops after c.plan.trees placements or 40 tries a tree, whichever comes first. A crowded
    // field therefore ends with fewer trees instead of looping forever.
    for (int tries = 0; placed < c.plan.trees && tries < c.plan.trees * 40; ++tries) {
        // Candidates stay at least 30 ft inside each side of the field.
        double x = 30 + uniform01(rng) * (t.extent - 60);
        double z = 30 + uniform01(rng) * (t.extent - 60);
        // All four random draws are taken before the rejection test, so a rejected spot still
        // consumes them.
        double kind = uniform01(rng);
        double size = 0.75 + 0.5 * uniform01(rng);
        // This rejects any spot on the course or within 30 ft of it.
        if (edge_at(t, x, z) < 30) continue;
        // About 70% of the kept spots get trees and 30% get bushes, with size scaled from 0.75 to
        // 1.25.
        if (kind < 0.7)
            add(x, z, 16 * size, 24 * size, "@scenery/tree.png");
        else
            add(x, z, 6 * size, 4 * size, "@scenery/bush.png");
        ++placed;
    }
    // Banners along the start straight, in the track's colour.
    const CourseSample& a = c.loop[0];
    for (int i = 0; i < 4; ++i) {
        double x, z;
        // Four banners stand 60, 105, 150 and 195 ft along the lap. They sit on the right, 9 ft
        // beyond the half width of the first loop sample.
        beside(c, 60 + i * 45.0, -(a.half_width + 9), x, z);
        add(x, z, 12, 4, "@scenery/banner.png");
        list.back().tint[0] = 224, list.back().tint[1] = 48, list.back().tint[2] = 32;
    }
    return write_billboards(list, ground);
}

std::string statues_text(const Course& c, const Terrain& ground) {
    std::vector<Statue> list;
    auto put = [&](double x, double z, double heading, const char* what, bool shape) {
        Statue st;
        st.position = on_ground(ground, x, z);
        st.heading = static_cast<float>(heading);
        st.model = strprintf("@scenery/%s.km", what);
        st.texture = strprintf("@scenery/%s.png", what);
        if (shape) st.shape = strprintf("@scenery/%s.shp", what);
        list.push_back(st);
    };
    // Tuff blocks around the outside of every bermed corner, markers on the
    // inside of the flat ones.
    for (const Segment& g : c.plan.segs) {
        // Segments with no radius get neither blocks nor markers.
        if (g.radius <= 0) continue;
        // Markers go on the sigma side and blocks on the opposite side, chosen by the sign of the
        // segment's turn.
        double sigma = g.turn >= 0 ? 1.0 : -1.0;
        // Pieces run from 6 ft into the segment to 4 ft before its end, 9 ft apart on bermed
        // corners and 14 ft on flat ones. A bermed corner 50 ft long gets blocks at 6, 15, 24, 33
        // and 42 ft.
        for (double u = 6; u < g.length - 4; u += g.berm > 0 ? 9 : 14) {
            const CourseSample& cs = sample_at(c, g.start_s + u);
            // Heading is measured from +z towards +x.
            double heading = std::atan2(cs.tx, cs.tz);
            double x, z;
            if (g.berm > 0) {
                beside(c, g.start_s + u, -sigma * (cs.half_width + c.plan.shoulder * 0.6 + 2), x, z);
                put(x, z, heading, "tuffblock", true);
            } else {
                beside(c, g.start_s + u, sigma * (cs.half_width + 1.5), x, z);
                put(x, z, heading, "marker", false);
            }
        }
    }
    // Hay bales on both sides of every jump face.
    for (const Feature& f : c.plan.feats) {
        // Every feature except whoops and rollers counts as a jump face here.
        if (f.kind == "whoops" || f.kind == "rollers") continue;
        const CourseSample& cs = sample_at(c, f.s0);
        double heading = std::atan2(cs.tx, cs.tz);
        for (double side : {-1.0, 1.0}) {
            double x, z;
            // The bales sit 4 ft before the feature's start, 3 ft beyond the half width sampled at
            // s0, one on each side.
            beside(c, f.s0 - 4, side * (cs.half_width + 3), x, z);
            put(x, z, heading, "haybale", true);
        }
    }
    return write_statues(list, ground);
}

int next_checkpoint_after(const Course& c, double s) {
    // Checkpoints 1.. lie in lap order; the finish (0) closes the lap.
    for (size_t i = 1; i < c.checkpoints.size(); ++i)
        if (c.checkpoints[i].s > s) return static_cast<int>(i);
    // No checkpoint past s, so the next one to reach is the finish.
    return 0;
}

std::string flaggers_text(const Course& c) {
    std::string s;
    // The start flagger stands beside the gates and walks off the pad.
    const CourseSample& g0 = c.spur.front();
    // Point a is 20 ft along the first spur sample's tangent and `side` feet to its left. Point b
    // is 14 ft further left, and each record line gives both points.
    double side = g0.half_width + 8;
    double ax = g0.x - g0.tz * side + g0.tx * 20, az = g0.z + g0.tx * side + g0.tz * 20;
    double bx = ax - g0.tz * 14, bz = az + g0.tx * 14;
    s += strprintf(
        "[%f %f %f] [%f %f %f] %f %f %f @flaggers/start_board.png @flaggers/start_sideways.png "
        "@flaggers/start_up.png @flaggers/start_walk.png @flaggers/start_gone.png\n",
        ax, 0.0, az, bx, 0.0, bz, 3.0, 6.0, 2.0);
    // The lap board beside the finish line.
    double lx, lz;
    // The lap board stands on the left of the finish, 7 ft outside the half width.
    const CourseSample& fin = sample_at(c, c.plan.finish_s);
    beside(c, c.plan.finish_s, fin.half_width + 7, lx, lz);
    s += strprintf(
        "[%f %f %f] %f %f @flaggers/lap_racing.png @flaggers/lap_half.png @flaggers/lap_last.png "
        "@flaggers/lap_finish.png\n",
        lx, 0.0, lz, 3.0, 6.0);
    // A warning flagger at every jump, watching the stretch up to the next checkpoint.
    for (const Feature& f : c.plan.feats) {
        // Unlike the hay bales, whoops do get a warning flagger and only rollers are skipped. Each
        // flagger stands 10 ft past the feature's start, 6 ft out on the right. Its record line
        // ends with the next checkpoint index and three -1 fields.
        if (f.kind == "rollers") continue;
        const CourseSample& cs = sample_at(c, f.s0);
        double x, z;
        beside(c, f.s0 + 10, -(cs.half_width + 6), x, z);
        int cp = next_checkpoint_after(c, f.s0);
        s += strprintf("[%f %f %f] %f %f %d %d %d %d @flaggers/warn_idle.png @flaggers/warn_yellow.png\n", x, 0.0,
                       z, 3.0, 6.0, cp, -1, -1, -1);
    }
    return s;
}

std::string cameras_text(const Course& c, const TerrainField& t) {
    std::string s;
    for (size_t i = 0; i < c.checkpoints.size(); ++i) {
        const CourseCheckpoint& cp = c.checkpoints[i];
        const CourseSample& cs = sample_at(c, cp.s);
        // Stand back on whichever side has more open ground.
        double best = -1, bx = cp.x, bz = cp.z;
        for (double side : {-1.0, 1.0}) {
            double x, z;
            // Each candidate spot is 25 ft past the checkpoint and 30 ft outside the half width,
            // on either side.
            beside(c, cp.s + 25, side * (cs.half_width + 30), x, z);
            double e = edge_at(t, x, z);
            // The comparison is strict, so a tie keeps the right-hand spot, which is tried first.
            // If neither spot scores above -1, the camera stays at the checkpoint itself, 10 ft
            // up.
            if (e > best) best = e, bx = x, bz = z;
        }
        s += strprintf("fov 70\ngate %d\naddcamera %f %f %f\n", static_cast<int>(i), bx, 10.0, bz);
    }
    return s;
}

// The course's centreline, every 2 ft of the lap: "[x y z] half_width".
std::string centreline_text(const Course& c, const Terrain& ground) {
    std::string s;
    // This is the number of samples in 2 ft. With ds = 0.5, for example, step is 4.
    size_t step = static_cast<size_t>(std::lround(2.0 / c.ds));
    double len = c.loop.size() * c.ds;
    // The count rounds up, so it equals the number of lines the loop writes, including a partial
    // last stride.
    s += strprintf("loop %zu %f\n", (c.loop.size() + step - 1) / step, len);
    for (size_t i = 0; i < c.loop.size(); i += step) {
        const CourseSample& cs = c.loop[i];
        s += strprintf("[%f %f %f] %f\n", cs.x, terrain_height_at(ground, static_cast<float>(cs.x), static_cast<float>(cs.z)), cs.z,
                       cs.half_width);
    }
    return s;
}

// Overhead map for the heads-up display: world x runs right, z down.
Image map_image(const Course& c, const TerrainField& t) {
    const int size = 256;
    Image im = make_image(size, size, 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            // Each map pixel samples the world at its own centre.
            double x = (px + 0.5) / size * t.extent, z = (py + 0.5) / size * t.extent;
            double e = edge_at(t, x, z);
            uint8_t* p = pixel_at(im, px, py);
            // On-course pixels are opaque sand. Ground within 2.5 map pixels of the course gets a
            // dark outline. At an extent of 1024 ft that is a 4 ft pixel and a 10 ft border.
            // Everything else is translucent green.
            if (e <= 0) {
                p[0] = 235, p[1] = 215, p[2] = 170, p[3] = 255;
            } else if (e < 2.5 * t.extent / size) {
                p[0] = 30, p[1] = 25, p[2] = 20, p[3] = 230;
            } else {
                p[0] = 40, p[1] = 70, p[2] = 40, p[3] = 90;
            }
        }
    }
    // Fills a square of side 2 * radius + 1, clipped to the map, so radius 0 is a single pixel.
    auto dot = [&](double x, double z, uint8_t r, uint8_t g, uint8_t b, int radius) {
        int cx = static_cast<int>(x / t.extent * size), cy = static_cast<int>(z / t.extent * size);
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx) {
                int xx = cx + dx, yy = cy + dy;
                if (xx < 0 || yy < 0 || xx >= size || yy >= size) continue;
                uint8_t* p = pixel_at(im, xx, yy);
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    };
    // Gate line in white, finish line chequered.
    for (const GateSpot& g : c.gates) dot(g.x, g.z, 255, 255, 255, 0);
    // Checkpoint 0 is the finish, so the map needs at least one checkpoint.
    const CourseCheckpoint& fin = c.checkpoints[0];
    const CourseSample& fs = sample_at(c, fin.s);
    // Walks across the finish width one map pixel at a time. The parity of the step count k
    // alternates black and white pixels.
    for (double d = -fs.half_width; d <= fs.half_width; d += t.extent / size) {
        int k = static_cast<int>((d + fs.half_width) / (t.extent / size));
        uint8_t v = (k & 1) ? 0 : 255;
        dot(fs.x - fs.tz * d, fs.z + fs.tx * d, v, v, v, 0);
    }
    return im;
}

// A picture of the heights for inspection: baked light tinted by surface,
// with the checkpoints' zones and the gates drawn on.
Image height_preview(const Course& c, const TerrainField& t, const Baked& b) {
    Image im = make_image(t.n, t.n, 3);
    // One tint for each surface kind, indexed by t.surface.
    static const uint8_t tint[kSurfaceCount][3] = {{110, 160, 90}, {200, 180, 140}, {150, 110, 80},
                                                   {180, 140, 100}, {230, 210, 150}, {100, 80, 60}};
    for (int j = 0; j < t.n; ++j)
        for (int i = 0; i < t.n; ++i) {
            size_t k = static_cast<size_t>(j) * t.n + i;
            // The shading image is only read here.
            const uint8_t* sh = pixel_at(const_cast<Image&>(b.shading), i, j);
            uint8_t* p = pixel_at(im, i, j);
            // Multiplies the baked shading by the surface tint, scaled back by 255.
            for (int ch = 0; ch < 3; ++ch) p[ch] = static_cast<uint8_t>(sh[ch] * tint[t.surface[k]][ch] / 255);
        }
    for (size_t n = 0; n < c.checkpoints.size(); ++n) {
        const CourseCheckpoint& cp = c.checkpoints[n];
        // Draws a half circle facing the checkpoint's direction in 0.02-radian steps, about 158
        // points. The finish is drawn red and the other checkpoints blue.
        for (double a = -kPi / 2; a <= kPi / 2; a += 0.02) {
            double dx = cp.dir_x * std::cos(a) - cp.dir_z * std::sin(a);
            double dz = cp.dir_x * std::sin(a) + cp.dir_z * std::cos(a);
            // World feet become grid indices by truncation.
            int i = static_cast<int>((cp.x + dx * cp.radius) / t.spacing);
            int j = static_cast<int>((cp.z + dz * cp.radius) / t.spacing);
            if (i < 0 || j < 0 || i >= t.n || j >= t.n) continue;
            uint8_t* p = pixel_at(im, i, j);
            p[0] = n == 0 ? 255 : 0, p[1] = 0, p[2] = n == 0 ? 0 : 255;
        }
    }
    for (const GateSpot& g : c.gates) {
        int i = static_cast<int>(g.x / t.spacing), j = static_cast<int>(g.z / t.spacing);
        if (i >= 0 && j >= 0 && i < t.n && j < t.n) {
            uint8_t* p = pixel_at(im, i, j);
            p[0] = p[1] = p[2] = 255;
        }
    }
    return im;
}

// The ground along the centreline, the lap unrolled left to right in rows of
// 600 ft, 4 px a foot along and 8 px a foot up: jumps and their landings.
Image profile_preview(const Course& c, const Terrain& ground) {
    const double row_len = 600, px_ft = 2, up_px = 8;
    double len = c.loop.size() * c.ds;
    // The lap is cut into 600 ft rows, each 1200 px wide at 2 px a foot.
    int rows = static_cast<int>(std::ceil(len / row_len));
    const int row_h = 110;
    Image im = make_image(static_cast<int>(row_len * px_ft), rows * row_h, 3);
    // Fills every channel with 250, a near-white background.
    std::fill(im.pixels.begin(), im.pixels.end(), 250);
    for (int r = 0; r < rows; ++r) {
        // Finds each row's lowest ground, sampled every foot, so each row's profile rises from its
        // own baseline.
        double lo = 1e30;
        for (double s = r * row_len; s < std::min(len, (r + 1) * row_len); s += 1) {
            const CourseSample& cs = sample_at(c, s);
            lo = std::min(lo, static_cast<double>(terrain_height_at(ground, static_cast<float>(cs.x), static_cast<float>(cs.z))));
        }
        for (int x = 0; x < im.width; ++x) {
            double s = r * row_len + x / px_ft;
            if (s >= len) break;
            const CourseSample& cs = sample_at(c, s);
            double h = terrain_height_at(ground, static_cast<float>(cs.x), static_cast<float>(cs.z)) - lo;
            // A column rises 8 px per foot above the row's lowest point, from a 4 px bottom
            // margin. 5 ft above the lowest point gives 40 px. The max clamp keeps tall columns
            // from spilling into the row above.
            int top = (r + 1) * row_h - 4 - static_cast<int>(h * up_px);
            for (int y = std::max(r * row_h, top); y < (r + 1) * row_h - 4; ++y) {
                uint8_t* p = pixel_at(im, x, y);
                p[0] = 150, p[1] = 110, p[2] = 80;
            }
        }
    }
    return im;
}

// The steps run in order because each needs the one before. The course shapes the field. The
// field's highest point bounds the light march. The tile map and baked light fill the terrain
// record, and its heights place the checkpoints and scenery.
void make_track(Output& out, const TrackPlan& plan) {
    Course c = build_course(plan);
    TerrainField t = shape_terrain(c);
    const std::string dir = plan.folder;
    double hi = *std::max_element(t.heights.begin(), t.heights.end());
    Baked b = bake_light(t, hi);
    std::vector<uint8_t> tilemap = paint_tiles(t);
    Terrain ground;
    // On failure no file of this track is written, and out.failed is set.
    if (!fill_terrain(ground, t, b, tilemap)) {
        std::fprintf(stderr, "rutline-mkdata: can't make the terrain of %s\n", dir.c_str());
        out.failed = true;
        return;
    }
    // Puddles on the course, two fifths and four fifths round the lap,
    // lying along the direction of travel.
    for (double share : {0.4, 0.8}) {
        // s is 0.4 or 0.8 of the lap length.
        const CourseSample& cs = sample_at(c, share * c.loop.size() * c.ds);
        Decal d;
        d.x = static_cast<float>(cs.x);
        d.z = static_cast<float>(cs.z);
        d.heading = static_cast<float>(std::atan2(cs.tx, cs.tz));
        d.sin_heading = std::sin(d.heading);
        d.cos_heading = std::cos(d.heading);
        d.size_a = 7;
        d.size_b = 9;
        d.texture = "@puddle.png";
        ground.decals.push_back(d);
    }
    for (const TrackFile& f : encode_terrain_files(ground)) write_data(out, dir + "/" + f.name, f.bytes.data(), f.bytes.size());
    std::vector<uint8_t> pgm;
    // shadows.pgm keeps 255 for full sun, the inverse of the record's stored shadows.
    encode_pgm(b.shadows, pgm);
    write_data(out, dir + "/shadows.pgm", pgm.data(), pgm.size());
    write_text(out, dir + "/tileinfo", tileinfo_text());
    write_text(out, dir + "/timing_gates", timing_text(c, ground));
    write_text(out, dir + "/desc", plan.desc + "\n");
    write_text(out, dir + "/lighting", lighting_text());
    write_text(out, dir + "/billboards", billboards_text(c, t, ground));
    write_text(out, dir + "/statues", statues_text(c, ground));
    write_text(out, dir + "/flaggers", flaggers_text(c));
    write_text(out, dir + "/cameras", cameras_text(c, t));
    write_text(out, dir + "/centreline", centreline_text(c, ground));
    write_png(out, dir + "/map.png", map_image(c, t));
    write_preview_png(out, dir + "_heights.png", height_preview(c, t, b));
    // The profile is built only when out.preview is non-empty.
    if (!out.preview.empty()) write_preview_png(out, dir + "_profile.png", profile_preview(c, ground));
    std::printf("%s: %.0f ft a lap, %zu checkpoints, %zu gates, heights %.1f..%.1f ft\n", dir.c_str(),
                c.loop.size() * c.ds, c.checkpoints.size(), c.gates.size(), ground.lowest, ground.highest);
}

}  // namespace

// The three tracks are made one after another. A failure in one sets out.failed but does not stop
// the others.
void make_tracks(Output& out) {
    make_track(out, practice_plan());
    make_track(out, motocross_plan());
    make_track(out, stadium_plan());
}
