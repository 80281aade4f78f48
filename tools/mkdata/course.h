// Track design: a course is laid out as a turtle path of straights and
// corners, jumps are height profiles along its length, and the terrain is
// shaped around the centreline. Everything here is pure computation; the
// track writer (tracks.cpp) turns the result into the track folder's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mkdata.h"

// Ground surfaces, in tile-table order (the plain types come first).
enum Surface : int { kGrass = 0, kHardPack, kLoam, kDirt, kSand, kMud, kSurfaceCount };
extern const char* const kSurfaceNames[kSurfaceCount];

struct Segment {
    double length = 0;    // straight length, or arc length
    double radius = 0;    // 0 for a straight
    double turn = 0;      // signed angle in radians (+ turns from +x towards +z)
    double berm = 0;      // height of the outside bank in a corner
    double start_s = 0;   // arc length at which the segment begins
};

// A height profile along the course, from s0 on: either a polyline of
// (distance, height) knots or a row of rounded bumps.
struct Feature {
    std::string kind;   // "tabletop", "double", "step-up", "rollers", "whoops"
    double s0 = 0;
    std::vector<double> knots;  // u0 h0 u1 h1 ... (polyline)
    int bumps = 0;
    double bump_spacing = 0, bump_length = 0, bump_height = 0;
    double end() const;
    double height(double s) const;  // 0 outside
};

struct SurfaceRange {
    double s0, s1;
    Surface surface;
};

struct TrackPlan {
    std::string folder, desc;
    int k = 8;              // tile map 2^k tiles a side
    double spacing = 2.0;   // ft between height samples
    uint32_t seed = 1;
    double width = 24;      // course width (ft)
    double shoulder = 14;   // blend from the course edge to the natural ground
    double x0 = 0, z0 = 0, theta0 = 0;  // start pose of the loop (before centring)
    std::vector<Segment> segs;
    std::vector<Feature> feats;
    std::vector<SurfaceRange> surfaces;
    Surface default_surface = kLoam;
    // Start: gates side by side across a pad behind the loop's start point,
    // joining the loop tangentially there.
    int gate_count = 40;
    double gate_spacing = 3.25;
    double spur_length = 160;   // gate line to the loop's start point
    double spur_taper = 80;     // the pad narrows to the course width this far past it
    double finish_s = 0;        // finish line, on the loop
    double checkpoint_gap = 150;
    // Natural ground.
    double relief = 6, fine_relief = 1.5, edge_hills = 30, base_level = 100;
    int trees = 150;

    // Builders: append a segment, return the arc length at its start.
    double straight(double len);
    double corner(double radius, double degrees, double berm = 0);
    double length() const;
};

struct CourseSample {
    double x = 0, z = 0;    // centreline point
    double tx = 1, tz = 0;  // unit tangent, direction of travel
    double s = 0;           // arc length (loop) or distance from the gate line (spur)
    double half_width = 12;
    double base = 0;        // ground height of the course bed
    double bank = 0;        // signed outside-bank height (+: raises the left side)
    Surface surface = kLoam;
};

struct GateSpot {
    double x, z, heading;  // heading: the bike's backward axis is (sin h, cos h)
};

struct CourseCheckpoint {
    double s;
    double x, z, dir_x, dir_z, radius;
};

struct Course {
    TrackPlan plan;
    double ds = 0.25;
    std::vector<CourseSample> loop;  // closed, ds apart
    std::vector<CourseSample> spur;  // from the gate line into the loop
    std::vector<double> profile;     // jump height per loop sample
    std::vector<GateSpot> gates;
    std::vector<CourseCheckpoint> checkpoints;  // [0] is the finish line
    std::vector<int> lap;                 // checkpoint order of every lap
    double extent = 0;
    int n = 0;                                   // samples a side
    double bx0 = 0, bz0 = 0, bx1 = 0, bz1 = 0;  // bounding box of the course
    double start_base = 0;                       // bed height of the start pad
    // Noise lattices of the natural ground.
    ValueNoise relief_noise, fine_noise;
};

// Lays out the course (centred in the terrain), its profiles, gates and
// checkpoints.
Course build_course(const TrackPlan& plan);

// Height of the course surface at loop arc length s and lateral offset d
// (+: left of the direction of travel), without the bed height.
double course_relief(const Course& c, double s, double d, double half_width);
double loop_profile(const Course& c, double s);
double loop_bank(const Course& c, double s);
double loop_base(const Course& c, double s);

struct TerrainField {
    int k = 0, n = 0;
    double spacing = 0, extent = 0;
    std::vector<double> heights;       // n*n, row-major (row = z)
    std::vector<uint8_t> surface;      // n*n, Surface per sample
    std::vector<float> edge;           // n*n, distance outside the course edge (<= 0 inside)
    std::vector<int> nearest;          // n*n, loop sample index of the nearest course point (-1 none, -2 spur)
};

TerrainField shape_terrain(const Course& c);
double natural_height(const Course& c, double x, double z);
double field_height(const TerrainField& t, double x, double z);  // bilinear, for placing scenery

TrackPlan motocross_plan();
TrackPlan practice_plan();
TrackPlan stadium_plan();
