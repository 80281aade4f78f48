// Course layout and terrain shaping.
#include "course.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

// Names are listed in the order of the Surface values, so a surface value indexes its name.
const char* const kSurfaceNames[kSurfaceCount] = {"grass", "hardpack", "loam", "dirt", "sand", "mud"};

namespace {

constexpr double kPi = 3.14159265358979323846;

// fmod keeps the sign of s, so a negative result is shifted up a loop: s = -5, len = 100 gives 95.
double wrap_s(double s, double len) {
    s = std::fmod(s, len);
    return s < 0 ? s + len : s;
}

// Circular box filter over a closed series, `passes` times (close to a
// Gaussian after three).
void smooth_closed(std::vector<double>& v, int half, int passes) {
    size_t n = v.size();
    if (n == 0 || half <= 0) return;
    std::vector<double> out(n);
    for (int p = 0; p < passes; ++p) {
        double sum = 0;
        // The first window sums indices -half..half around 0. Adding 4n keeps every index
        // non-negative before the modulo while half is at most 4n.
        for (int k = -half; k <= half; ++k) sum += v[(static_cast<long>(n) * 4 + k) % static_cast<long>(n)];
        for (size_t i = 0; i < n; ++i) {
            out[i] = sum / (2 * half + 1);
            // The window slides by adding the sample that enters at i+half+1 and dropping the one
            // leaving at i-half. With n = 10 and half = 2, the window for 0 is {8,9,0,1,2}; moving
            // on adds 3 and drops 8.
            size_t add = (i + half + 1) % n;
            size_t sub = (i + n * 4 - half) % n;
            sum += v[add] - v[sub];
        }
        // Each pass reads the previous pass's output, so passes compound.
        v.swap(out);
    }
}

// theta is the heading in radians, with direction (cos θ, sin θ) in the x–z plane.
struct Pose {
    double x, z, theta;
};

// Position and heading at arc length u into segment `g` starting at pose p.
Pose advance(const Segment& g, const Pose& p, double u) {
    // A radius of zero or less is a straight. Otherwise the centre lies one radius along the
    // heading's normal, on the side the sign of turn picks, and the heading changes by u / radius.
    if (g.radius <= 0) return {p.x + std::cos(p.theta) * u, p.z + std::sin(p.theta) * u, p.theta};
    double sigma = g.turn >= 0 ? 1.0 : -1.0;
    double cx = p.x + sigma * g.radius * -std::sin(p.theta);
    double cz = p.z + sigma * g.radius * std::cos(p.theta);
    double th = p.theta + sigma * u / g.radius;
    // Worked case: at the origin with θ = 0, radius 10, a positive turn and u = 5π, the centre is
    // (0,10), θ becomes π/2 and the pose is (10,10).
    return {cx + sigma * g.radius * std::sin(th), cz + sigma * g.radius * -std::cos(th), th};
}

double interp(const std::vector<double>& v, double s, double ds) {
    double len = v.size() * ds;
    s = wrap_s(s, len);
    // Linear between samples ds apart, with the last sample joined back to the first. For 4
    // samples, ds = 2 and s = 9: the loop is 8 long, s wraps to 1, f = 0.5, so the result is
    // halfway from v[0] to v[1].
    double f = s / ds;
    size_t i = static_cast<size_t>(f);
    double t = f - i;
    size_t a = i % v.size(), b = (i + 1) % v.size();
    return v[a] + (v[b] - v[a]) * t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Plans and features

double TrackPlan::length() const {
    // straight and corner call this to place each new segment, so each append walks every segment
    // already added.
    double s = 0;
    for (const Segment& g : segs) s += g.length;
    return s;
}

double TrackPlan::straight(double len) {
    Segment g;
    g.length = len;
    g.start_s = length();
    segs.push_back(g);
    // The returned start arc length is what plans use to place features and surfaces on this
    // segment.
    return g.start_s;
}

double TrackPlan::corner(double radius, double degrees, double berm) {
    Segment g;
    g.radius = radius;
    // The sign of degrees sets the turn direction, and the length is the arc: a 45 ft radius over
    // 180° runs 45π ≈ 141.4 ft.
    g.turn = degrees * kPi / 180.0;
    g.length = radius * std::fabs(g.turn);
    g.berm = berm;
    g.start_s = length();
    segs.push_back(g);
    return g.start_s;
}

double Feature::end() const {
    // Bumps end at the last bump's start plus one bump length: 5 rollers 21 apart and 17 long end
    // 4 × 21 + 17 = 101 past s0. Knots are (u, h) pairs, so knots[size-2] is the last u.
    if (bumps > 0) return s0 + (bumps - 1) * bump_spacing + bump_length;
    return knots.size() >= 2 ? s0 + knots[knots.size() - 2] : s0;
}

double Feature::height(double s) const {
    double u = s - s0;
    if (u < 0 || s > end()) return 0;
    if (bumps > 0) {
        // Only bumps i-1, i and i+1 are checked; that covers every bump overlapping u while
        // bump_length is at most twice bump_spacing.
        int i = static_cast<int>(u / bump_spacing);
        double best = 0;
        for (int k = std::max(0, i - 1); k <= std::min(bumps - 1, i + 1); ++k) {
            double v = u - k * bump_spacing;
            if (v >= 0 && v <= bump_length) {
                // A raised cosine: 0 at both ends of a bump and bump_height at its middle. Where
                // bumps overlap the taller wins.
                double c = 0.5 - 0.5 * std::cos(2 * kPi * v / bump_length);
                best = std::max(best, bump_height * c);
            }
        }
        return best;
    }
    for (size_t i = 0; i + 3 < knots.size(); i += 2) {
        double u0 = knots[i], h0 = knots[i + 1], u1 = knots[i + 2], h1 = knots[i + 3];
        // Linear between neighbouring knots; where two knots share a u the later height is used,
        // which gives a vertical step.
        if (u >= u0 && u <= u1) return u1 > u0 ? h0 + (h1 - h0) * (u - u0) / (u1 - u0) : h1;
    }
    return 0;
}

namespace {

Feature polyline(const char* kind, double s0, std::vector<double> knots) {
    Feature f;
    f.kind = kind;
    f.s0 = s0;
    f.knots = std::move(knots);
    return f;
}

Feature bumps(const char* kind, double s0, int count, double spacing, double length, double height) {
    Feature f;
    f.kind = kind;
    f.s0 = s0;
    f.bumps = count;
    f.bump_spacing = spacing;
    f.bump_length = length;
    f.bump_height = height;
    return f;
}

// A tabletop: a take-off face, a flat top to case onto safely and a long,
// shallow landing.
Feature tabletop(double s0, double h, double face, double top, double landing) {
    // tabletop(s, 5.5, 14, 36, 26) rises to 5.5 ft by u = 14, stays flat until 50 and comes back
    // to 0 at 76.
    return polyline("tabletop", s0, {0, 0, face, h, face + top, h, face + top + landing, 0});
}

// A double: a kicker, a dip, and a landing hump whose back side is the
// landing; coming up short lands on the hump's face.
Feature double_jump(double s0, double h, double face, double gap, double landing) {
    // The back side falls to a quarter of h over 1.2 h. For h = 5, face 12, gap 14 and landing 26
    // the knots are u 0, 12, 18, 32, 39.2, 65.2 with heights 0, 5, 1.25, 1.25, 5, 0.
    double back = h * 1.2;
    return polyline("double", s0,
                    {0, 0, face, h, face + back, h * 0.25, face + back + gap, h * 0.25,
                     face + back + gap + face * 0.6, h, face + back + gap + face * 0.6 + landing, 0});
}

// A step-up: a low kicker onto a higher plateau that rolls off gently.
Feature step_up(double s0, double kick, double top, double plateau, double rolloff) {
    // The kicker takes fixed lengths: up to kick by 8 ft, down to 0.7 kick by 12, flat to 18, then
    // up to top at 26 before the plateau.
    return polyline("step-up", s0,
                    {0, 0, 8, kick, 12, kick * 0.7, 18, kick * 0.7, 26, top, 26 + plateau, top,
                     26 + plateau + rolloff, 0});
}

}  // namespace

TrackPlan motocross_plan() {
    TrackPlan p;
    p.folder = "motocross";
    p.desc = "Rutline Motocross";
    p.k = 9;
    p.spacing = 1.0;
    p.seed = 20261;
    p.width = 24;
    p.shoulder = 14;
    p.gate_count = 40;
    p.spur_length = 170;
    p.spur_taper = 400;  // the start straight stays wide up to the first turn
    p.relief = 12;  // the course climbs and drops with the ground
    p.fine_relief = 1.5;
    p.edge_hills = 40;
    p.trees = 220;

    // The turns add up to +360°, so the heading comes back round; build_course reports it if the
    // end position misses the start.
    double s_start = p.straight(480);               // start straight
    double s_t1 = p.corner(45, 180, 4.5);            // first turn, bermed
    double s2 = p.straight(380);
    double s_t2 = p.corner(35, -180);                // flat hairpin
    double s3 = p.straight(380);
    double s_t3 = p.corner(35, 180, 4);              // bermed hairpin
    double s4 = p.straight(480);
    double s_t4 = p.corner(50, 90);                  // flat
    double s5 = p.straight(130);                     // finish straight
    p.corner(50, 90);                                // last corner onto the start straight

    p.feats.push_back(tabletop(s2 + 70, 5.5, 14, 36, 26));
    p.feats.push_back(double_jump(s2 + 215, 5.0, 12, 14, 26));
    p.feats.push_back(step_up(s3 + 50, 3.0, 7.0, 34, 36));
    p.feats.push_back(bumps("rollers", s3 + 175, 5, 21, 17, 2.5));
    p.feats.push_back(bumps("whoops", s4 + 60, 14, 11, 10, 1.8));
    p.feats.push_back(tabletop(s4 + 285, 4.5, 12, 30, 22));

    // A range may start before 0: s_start - 40 wraps, so the hard pack also covers the last 40 ft
    // before the start point.
    p.surfaces.push_back({s_start - 40, s_start + 260, kHardPack});
    p.surfaces.push_back({s_t1 - 10, s_t1 + 150, kDirt});
    p.surfaces.push_back({s_t2 + 20, s_t2 + 90, kMud});
    p.surfaces.push_back({s_t3 - 10, s_t3 + 120, kDirt});
    p.surfaces.push_back({s4 + 40, s4 + 230, kSand});
    p.surfaces.push_back({s_t4 - 10, s_t4 + 80, kDirt});
    // The finish line sits 40 ft into the finish straight; build_course puts the first checkpoint
    // here.
    p.finish_s = s5 + 40;
    return p;
}

TrackPlan practice_plan() {
    TrackPlan p;
    p.folder = "practice";
    p.desc = "Practice Ground";
    p.k = 8;
    p.spacing = 2.0;
    p.seed = 7341;
    p.width = 36;  // wide enough that a rider from an outside gate stays on the dirt
    p.shoulder = 18;
    p.gate_count = 10;
    p.spur_length = 110;
    p.spur_taper = 150;
    p.relief = 3;
    p.fine_relief = 0.8;
    p.edge_hills = 25;
    p.trees = 120;
    p.checkpoint_gap = 170;

    // Four 90° corners close this loop.
    double s1 = p.straight(420);
    p.corner(60, 90, 3.5);
    double s2 = p.straight(200);
    p.corner(60, 90);
    double s3 = p.straight(420);
    p.corner(60, 90, 3.0);
    double s4 = p.straight(200);
    p.corner(60, 90);

    p.feats.push_back(tabletop(s1 + 230, 2.0, 8, 26, 16));  // a first small jump to learn on
    p.feats.push_back(bumps("rollers", s2 + 50, 4, 24, 20, 1.5));
    p.feats.push_back(tabletop(s3 + 60, 2.5, 8, 24, 16));
    p.feats.push_back(tabletop(s3 + 170, 4.5, 12, 34, 24));
    p.feats.push_back(bumps("rollers", s3 + 290, 4, 22, 18, 2.0));
    p.surfaces.push_back({s1 - 20, s1 + 200, kHardPack});
    p.surfaces.push_back({s4 + 40, s4 + 140, kSand});
    p.finish_s = s4 + 100;
    return p;
}

TrackPlan stadium_plan() {
    TrackPlan p;
    p.folder = "stadium";
    p.desc = "Stadium Cross";
    p.k = 8;
    p.spacing = 1.0;
    p.seed = 5150;
    p.width = 20;
    p.shoulder = 8;
    p.gate_count = 20;
    p.gate_spacing = 3.25;
    p.spur_length = 90;
    p.spur_taper = 150;
    p.relief = 0.3;
    p.fine_relief = 0.1;
    p.edge_hills = 14;
    p.trees = 0;
    p.checkpoint_gap = 110;

    // A tight serpentine of short straights, each with one obstacle.
    double a = p.straight(220);
    p.corner(22, 180, 3.5);
    double b = p.straight(190);
    p.corner(18, -180);
    double c = p.straight(190);
    p.corner(22, 180, 3.5);
    double d = p.straight(220);
    p.corner(30, 90);
    double e = p.straight(64);
    p.corner(30, 90);
    (void)a;
    p.feats.push_back(double_jump(b + 40, 4.0, 9, 10, 18));
    p.feats.push_back(bumps("whoops", b + 120, 7, 9, 8, 1.5));
    p.feats.push_back(step_up(c + 30, 2.5, 5.5, 24, 24));
    p.feats.push_back(bumps("rollers", c + 130, 4, 14, 12, 2.0));
    p.feats.push_back(tabletop(d + 50, 4.5, 11, 26, 20));
    p.feats.push_back(bumps("whoops", d + 130, 6, 9, 8, 1.4));
    p.surfaces.push_back({a - 20, a + 150, kHardPack});
    // Every loop sample begins as dirt, and only the listed range overrides it.
    p.default_surface = kDirt;
    p.finish_s = e + 20;
    return p;
}

// ---------------------------------------------------------------------------
// Course

double loop_profile(const Course& c, double s) { return interp(c.profile, s, c.ds); }

namespace {

// Copies one member out of every loop sample through the member pointer, so that member can be
// smoothed on its own.
std::vector<double> loop_field(const Course& c, double CourseSample::*field) {
    std::vector<double> v(c.loop.size());
    for (size_t i = 0; i < v.size(); ++i) v[i] = c.loop[i].*field;
    return v;
}

}  // namespace

double loop_bank(const Course& c, double s) {
    double len = c.loop.size() * c.ds;
    double f = wrap_s(s, len) / c.ds;
    // Same wrap and linear blend as interp, read from the bank of each sample.
    size_t i = static_cast<size_t>(f) % c.loop.size(), j = (i + 1) % c.loop.size();
    double t = f - std::floor(f);
    return c.loop[i].bank + (c.loop[j].bank - c.loop[i].bank) * t;
}

double loop_base(const Course& c, double s) {
    double len = c.loop.size() * c.ds;
    double f = wrap_s(s, len) / c.ds;
    size_t i = static_cast<size_t>(f) % c.loop.size(), j = (i + 1) % c.loop.size();
    double t = f - std::floor(f);
    return c.loop[i].base + (c.loop[j].base - c.loop[i].base) * t;
}

// d is the signed lateral offset. Clamped to ±1 half-width, it raises the outer side by bank × u²:
// with bank 4.5, a point halfway to the edge gains 1.125 ft.
double course_relief(const Course& c, double s, double d, double half_width) {
    double h = loop_profile(c, s);
    double bank = loop_bank(c, s);
    double u = std::clamp(d / half_width, -1.0, 1.0);
    // The bank rises towards the outside edge; the inside of the corner stays flat.
    if (bank > 0 && u > 0) h += bank * u * u;
    if (bank < 0 && u < 0) h += -bank * u * u;
    return h;
}

double natural_height(const Course& c, double x, double z) {
    const TrackPlan& p = c.plan;
    double h = p.base_level;
    // Two noise layers at 320 ft and 70 ft scales, scaled by the plan's relief values.
    h += p.relief * sample_noise(c.relief_noise, x / 320.0, z / 320.0);
    h += p.fine_relief * sample_noise(c.fine_noise, x / 70.0, z / 70.0);
    double margin = 60;
    // Distance outside a box 60 ft around the course bounds; hills grow over the next 260 ft. The
    // bounds bx0..bz1 must be set before this is called.
    double dx = std::max({c.bx0 - margin - x, 0.0, x - (c.bx1 + margin)});
    double dz = std::max({c.bz0 - margin - z, 0.0, z - (c.bz1 + margin)});
    double out = std::sqrt(dx * dx + dz * dz);
    h += p.edge_hills * smoothstep01(out / 260.0);
    return h;
}

Course build_course(const TrackPlan& plan) {
    Course c;
    c.plan = plan;
    // There are 2^(k+1)+1 samples per side: k = 9 gives 1025, so spacing 1 makes an extent of 1024
    // ft; k = 8 with spacing 2 gives the same extent.
    c.n = (1 << (plan.k + 1)) + 1;
    c.extent = plan.spacing * (c.n - 1);
    c.relief_noise = make_noise(plan.seed * 2 + 1, 16);
    c.fine_noise = make_noise(plan.seed * 2 + 2, 32);

    // Segment start poses.
    std::vector<Pose> starts;
    // Each segment's start pose comes from running the previous segment to its full length.
    Pose p{plan.x0, plan.z0, plan.theta0};
    for (const Segment& g : plan.segs) {
        starts.push_back(p);
        p = advance(g, p, g.length);
    }
    double gap = std::hypot(p.x - plan.x0, p.z - plan.z0);
    if (gap > 0.05)
        std::fprintf(stderr, "rutline-mkdata: course '%s' does not close (%.3f ft apart)\n",
                     plan.folder.c_str(), gap);

    double len = plan.length();
    // The sample count is rounded at the current ds, and ds is then stretched so m samples fill
    // the loop exactly.
    size_t m = static_cast<size_t>(std::lround(len / c.ds));
    c.ds = len / m;
    c.loop.resize(m);
    size_t seg = 0;
    for (size_t i = 0; i < m; ++i) {
        double s = i * c.ds;
        while (seg + 1 < plan.segs.size() && s >= plan.segs[seg + 1].start_s) ++seg;
        Pose q = advance(plan.segs[seg], starts[seg], s - plan.segs[seg].start_s);
        CourseSample& cs = c.loop[i];
        cs.x = q.x;
        cs.z = q.z;
        cs.tx = std::cos(q.theta);
        cs.tz = std::sin(q.theta);
        cs.s = s;
        // Bermed corners are 2 ft wider on each side.
        cs.half_width = plan.width / 2 + (plan.segs[seg].berm > 0 ? 2.0 : 0.0);
        double sigma = plan.segs[seg].turn >= 0 ? 1.0 : -1.0;
        // A left-hand (+) turn has its outside on the right: raise the right side.
        cs.bank = plan.segs[seg].radius > 0 ? -sigma * plan.segs[seg].berm : 0.0;
        cs.surface = plan.default_surface;
        // Later ranges overwrite earlier ones. wrap_s lets a range cross the start point.
        for (const SurfaceRange& r : plan.surfaces) {
            double a = wrap_s(s - r.s0, len);
            if (a <= r.s1 - r.s0) cs.surface = r.surface;
        }
    }
    // Spur: from the gate line through the loop's start point.
    const CourseSample a0 = c.loop[0];
    // The pad fits every gate plus 14 ft: 20 gates 3.25 ft apart give a half-width of (65 + 14) /
    // 2 = 39.5.
    double pad_half = (plan.gate_count * plan.gate_spacing + 14) / 2;
    double spur_len = plan.spur_length + plan.spur_taper;
    size_t ms = static_cast<size_t>(std::lround(spur_len / c.ds));
    for (size_t i = 0; i <= ms; ++i) {
        double u = i * c.ds;
        CourseSample cs;
        // The spur runs along the start tangent from spur_length before the loop's start to
        // spur_taper after it.
        cs.x = a0.x + a0.tx * (u - plan.spur_length);
        cs.z = a0.z + a0.tz * (u - plan.spur_length);
        cs.tx = a0.tx;
        cs.tz = a0.tz;
        cs.s = u;
        // t goes from 0 at u = 20 to 1 at the spur's end, narrowing the pad to the course width.
        double t = smoothstep01((u - 20) / (spur_len - 20));
        cs.half_width = pad_half + (plan.width / 2 - pad_half) * t;
        cs.surface = kHardPack;
        c.spur.push_back(cs);
    }

    // Centre everything in the terrain.
    double x0 = 1e30, z0 = 1e30, x1 = -1e30, z1 = -1e30;
    auto grow = [&](const CourseSample& cs) {
        x0 = std::min(x0, cs.x - cs.half_width);
        x1 = std::max(x1, cs.x + cs.half_width);
        z0 = std::min(z0, cs.z - cs.half_width);
        z1 = std::max(z1, cs.z + cs.half_width);
    };
    for (const CourseSample& cs : c.loop) grow(cs);
    for (const CourseSample& cs : c.spur) grow(cs);
    double ox = c.extent / 2 - (x0 + x1) / 2, oz = c.extent / 2 - (z0 + z1) / 2;
    // The shift is rounded to whole grid steps, so positions keep the same place relative to grid
    // points.
    ox = std::round(ox / plan.spacing) * plan.spacing;
    oz = std::round(oz / plan.spacing) * plan.spacing;
    for (CourseSample& cs : c.loop) cs.x += ox, cs.z += oz;
    for (CourseSample& cs : c.spur) cs.x += ox, cs.z += oz;
    c.bx0 = x0 + ox;
    c.bx1 = x1 + ox;
    c.bz0 = z0 + oz;
    c.bz1 = z1 + oz;
    // Needs 40 ft clear on every side; this only warns.
    if (c.bx0 < 40 || c.bz0 < 40 || c.bx1 > c.extent - 40 || c.bz1 > c.extent - 40)
        std::fprintf(stderr, "rutline-mkdata: course '%s' does not fit its terrain\n", plan.folder.c_str());

    // Bed height: the natural ground along the course, smoothed so that the
    // course climbs and falls gently, and level around the start.
    std::vector<double> base(m);
    // natural_height reads the bounds set just above, so this step must come after centring.
    for (size_t i = 0; i < m; ++i) base[i] = natural_height(c, c.loop[i].x, c.loop[i].z);
    // Window of ±100 ft, three passes.
    int half = static_cast<int>(100 / c.ds);
    smooth_closed(base, half, 3);
    c.start_base = base[0];
    for (size_t i = 0; i < m; ++i) {
        double s = i * c.ds;
        double back = len - s;  // distance before the start point
        // d is the distance from the start point, whichever way round the loop is shorter.
        double d = std::min(back > 0 ? back : 0.0, s);
        // After the start the level zone reaches spur_taper + 40 ft, and before it spur_length +
        // 60; the weight falls from 1 at reach to 0 at 120 ft beyond it.
        double reach = s < len / 2 ? plan.spur_taper + 40 : plan.spur_length + 60;
        double w = 1 - smoothstep01((d - reach) / 120.0);
        base[i] = base[i] + (c.start_base - base[i]) * w;
    }
    for (size_t i = 0; i < m; ++i) c.loop[i].base = base[i];
    for (CourseSample& cs : c.spur) cs.base = c.start_base;

    // Jump profile, lips rounded a little.
    c.profile.assign(m, 0.0);
    for (size_t i = 0; i < m; ++i)
        for (const Feature& f : plan.feats) c.profile[i] += f.height(i * c.ds);
    smooth_closed(c.profile, static_cast<int>(1.0 / c.ds), 2);
    // Banks come in and go out over the corner's ends.
    std::vector<double> bank = loop_field(c, &CourseSample::bank);
    // ±12 ft windows over three passes spread each bank step across the corner's ends.
    smooth_closed(bank, static_cast<int>(12 / c.ds), 3);
    std::vector<double> hw = loop_field(c, &CourseSample::half_width);
    smooth_closed(hw, static_cast<int>(10 / c.ds), 2);
    for (size_t i = 0; i < m; ++i) {
        c.loop[i].bank = bank[i];
        c.loop[i].half_width = hw[i];
    }

    // Starting gates: side by side across the pad, riders facing along the
    // course. The bike's backward axis is (sin h, cos h), so h points back.
    const CourseSample& g0 = c.spur.front();
    // The backward axis (sin h, cos h) equals the negative tangent, so atan2(-tx, -tz) gives h.
    double heading = std::atan2(-g0.tx, -g0.tz);
    double nx = -g0.tz, nz = g0.tx;
    double line = 14;  // gate points this far into the pad, leaving room for a second row
    for (int i = 0; i < plan.gate_count; ++i) {
        // Offsets are centred on the pad: 40 gates sit from -19.5 to +19.5 spacings.
        double off = (i - (plan.gate_count - 1) / 2.0) * plan.gate_spacing;
        c.gates.push_back({g0.x + g0.tx * line + nx * off, g0.z + g0.tz * line + nz * off, heading});
    }

    // Checkpoints: the finish line first, then the course from the start on,
    // each far enough from every other part of the course that its zone can
    // only be entered here.
    auto isolated = [&](double s, double radius) {
        size_t ci = static_cast<size_t>(wrap_s(s, len) / c.ds) % m;
        const CourseSample& cp = c.loop[ci];
        // Only every 8th sample is checked. Samples within 3 radii along the loop (in the shorter
        // direction) are skipped, and any farther sample whose edge plus 4 ft is within the radius
        // rejects the point.
        for (size_t j = 0; j < m; j += 8) {
            double ds = std::fabs(c.loop[j].s - cp.s);
            ds = std::min(ds, len - ds);
            if (ds < 3 * radius) continue;
            double d = std::hypot(c.loop[j].x - cp.x, c.loop[j].z - cp.z);
            if (d < radius + c.loop[j].half_width + 4) return false;
        }
        return true;
    };
    auto make_cp = [&](double s) {
        size_t ci = static_cast<size_t>(wrap_s(s, len) / c.ds) % m;
        const CourseSample& cp = c.loop[ci];
        // The zone reaches 10 ft past the course edge, rounded to whole feet.
        double radius = std::round(cp.half_width + 10);
        return CourseCheckpoint{cp.s, cp.x, cp.z, cp.tx, cp.tz, radius};
    };
    c.checkpoints.push_back(make_cp(plan.finish_s));
    if (!isolated(plan.finish_s, c.checkpoints[0].radius))
        std::fprintf(stderr, "rutline-mkdata: finish line of '%s' is close to another part\n", plan.folder.c_str());
    // Candidates start past the tapered pad and stop half a gap before the finish. An accepted
    // point jumps a full gap ahead; a rejected one moves 5 ft on.
    double s = plan.spur_taper + 60;
    double last = plan.finish_s - plan.checkpoint_gap * 0.5;
    while (s < last) {
        CourseCheckpoint cp = make_cp(s);
        if (isolated(s, cp.radius)) {
            c.checkpoints.push_back(cp);
            s += plan.checkpoint_gap;
        } else {
            s += 5;
        }
    }
    // Lap order visits checkpoints 1..n-1 and ends on the finish, checkpoint 0.
    for (size_t i = 1; i < c.checkpoints.size(); ++i) c.lap.push_back(static_cast<int>(i));
    c.lap.push_back(0);
    return c;
}

// ---------------------------------------------------------------------------
// Terrain

TerrainField shape_terrain(const Course& c) {
    TerrainField t;
    t.k = c.plan.k;
    t.n = c.n;
    t.spacing = c.plan.spacing;
    t.extent = c.extent;
    size_t nn = static_cast<size_t>(t.n) * t.n;
    t.heights.assign(nn, 0);
    t.surface.assign(nn, kGrass);
    // nearest = -1 marks a cell no course sample reaches; -2 marks the pad.
    t.edge.assign(nn, std::numeric_limits<float>::max());
    t.nearest.assign(nn, -1);
    std::vector<float> lateral(nn, 0), along(nn, 0);
    std::vector<uint8_t> on_pad(nn, 0);
    const double shoulder = c.plan.shoulder;
    const double sp = t.spacing;

    // Nearest course point of every sample within reach, measured as the
    // distance outside the course edge so that the wide start pad and the
    // narrow course meet where their edges do.
    auto splat = [&](const CourseSample& cs, int index, double s_base) {
        // Only cells within half-width plus shoulder are touched. e is the distance outside the
        // course edge, negative inside it.
        double reach = cs.half_width + shoulder;
        int i0 = std::max(0, static_cast<int>(std::floor((cs.x - reach) / sp)));
        int i1 = std::min(t.n - 1, static_cast<int>(std::ceil((cs.x + reach) / sp)));
        int j0 = std::max(0, static_cast<int>(std::floor((cs.z - reach) / sp)));
        int j1 = std::min(t.n - 1, static_cast<int>(std::ceil((cs.z + reach) / sp)));
        for (int j = j0; j <= j1; ++j) {
            for (int i = i0; i <= i1; ++i) {
                double vx = i * sp - cs.x, vz = j * sp - cs.z;
                double d2 = vx * vx + vz * vz;
                if (d2 > reach * reach) continue;
                size_t k = static_cast<size_t>(j) * t.n + i;
                double e = std::sqrt(d2) - cs.half_width;
                if (index == -2 && e <= 0) on_pad[k] = 1;
                // A loop sample takes over a pad cell inside the course width even if the pad's
                // edge distance there is smaller.
                bool course_inside = index >= 0 && e <= 0 && t.nearest[k] == -2;
                if (e < t.edge[k] || course_inside) {
                    double a = vx * cs.tx + vz * cs.tz;
                    double d = -vx * cs.tz + vz * cs.tx;
                    t.edge[k] = static_cast<float>(e);
                    t.nearest[k] = index;
                    lateral[k] = static_cast<float>(d);
                    // along is the sample's arc length moved by the projection onto the tangent,
                    // clamped to ±1 ft.
                    along[k] = static_cast<float>(s_base + std::clamp(a, -1.0, 1.0));
                }
            }
        }
    };
    // The pad first; inside its own width the course then wins, so jumps on
    // the start straight are not flattened by the pad around them.
    for (size_t i = 0; i < c.spur.size(); i += 2) splat(c.spur[i], -2, c.spur[i].s);
    for (size_t i = 0; i < c.loop.size(); i += 2) splat(c.loop[i], static_cast<int>(i), c.loop[i].s);

    for (int j = 0; j < t.n; ++j) {
        for (int i = 0; i < t.n; ++i) {
            size_t k = static_cast<size_t>(j) * t.n + i;
            double x = i * sp, z = j * sp;
            double natural = natural_height(c, x, z);
            // Cells out of reach, or beyond the shoulder, keep the natural ground and stay grass.
            if (t.nearest[k] == -1 || t.edge[k] >= shoulder) {
                t.heights[k] = natural;
                continue;
            }
            double course;
            double hw;
            Surface surf;
            if (t.nearest[k] == -2) {
                course = c.start_base;
                hw = 1;
                surf = kHardPack;
            } else {
                const CourseSample& cs = c.loop[static_cast<size_t>(t.nearest[k])];
                hw = cs.half_width;
                course = loop_base(c, along[k]) + course_relief(c, along[k], lateral[k], hw);
                // Loop cells that lie inside the pad take hard pack instead of the sample's
                // surface.
                surf = on_pad[k] ? kHardPack : cs.surface;
            }
            if (t.edge[k] <= 0) {
                t.heights[k] = course;
                t.surface[k] = static_cast<uint8_t>(surf);
            } else {
                // Between the edge and the shoulder the height blends from the course to the
                // natural ground; the surface stays grass.
                double w = smoothstep01(t.edge[k] / shoulder);
                t.heights[k] = course + (natural - course) * w;
            }
        }
    }
    return t;
}

double field_height(const TerrainField& t, double x, double z) {
    // Clamping to n - 1.001 keeps i + 1 and j + 1 inside the grid, so points outside hold the
    // border heights.
    double gx = std::clamp(x / t.spacing, 0.0, t.n - 1.001);
    double gz = std::clamp(z / t.spacing, 0.0, t.n - 1.001);
    int i = static_cast<int>(gx), j = static_cast<int>(gz);
    double fx = gx - i, fz = gz - j;
    auto h = [&](int a, int b) { return t.heights[static_cast<size_t>(b) * t.n + a]; };
    double top = h(i, j) + (h(i + 1, j) - h(i, j)) * fx;
    double bot = h(i, j + 1) + (h(i + 1, j + 1) - h(i, j + 1)) * fx;
    return top + (bot - top) * fz;
}
