#include "ai/autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "sim/controls.h"
#include "sim/world.h"
#include "track/tiles.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kGravityFtS2 = 32.0f;
constexpr float kSampleSeconds = 0.25f;
constexpr int kTicks = 128;

const Personality kTable[kPersonalities] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},   {"alpha", 0, 0, 1.0f, 0.2f, 0.4f},
    {"bravo", 2, 1, 10.0f, 0.2f, 0.4f},  {"charlie", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

float clamp1(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

float horizontal(Vec3 a, Vec3 b) {
    float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

Vec3 flat_unit(Vec3 v) {
    Vec3 f{v.x, 0, v.z};
    float l = length(f);
    return l > 1e-6f ? f * (1.0f / l) : Vec3{0, 0, -1};
}

// The right of a horizontal heading (world y up, forward -z gives +x).
Vec3 right_of(Vec3 forward) {
    return {-forward.z, 0, forward.x};
}

Vec3 path_point(const std::vector<LineSample>& path, float p) {
    if (path.empty()) return {};
    p = clamp1(p, 0, float(path.size() - 1));
    size_t i = size_t(p);
    if (i + 1 >= path.size()) return path.back().position;
    float f = p - float(i);
    return path[i].position + (path[i + 1].position - path[i].position) * f;
}

float path_speed(const std::vector<LineSample>& path, float p) {
    if (path.empty()) return 0;
    p = clamp1(p, 0, float(path.size() - 1));
    size_t i = size_t(p);
    if (i + 1 >= path.size()) return std::fabs(path.back().speed);
    float f = p - float(i);
    return std::fabs(path[i].speed) + (std::fabs(path[i + 1].speed) - std::fabs(path[i].speed)) * f;
}

// How fast the held throttle follows the speed error (per tick and ft/s),
// and the most it holds.
constexpr float kHoldGain = 0.003f;
constexpr float kHoldMost = 0.5f;

// Below this a recorded speed is a standstill (a line from behind the gate).
constexpr float kStandingSpeed = 2.0f;

// The speed a rider should make where its path stands still: that of the
// first moving sample ahead (within 20), or none.
float moving_speed_ahead(const std::vector<LineSample>& path, float p) {
    size_t end = std::min(path.size(), size_t(p) + 21);
    for (size_t i = size_t(p) + 1; i < end; ++i)
        if (std::fabs(path[i].speed) >= kStandingSpeed) return std::fabs(path[i].speed);
    return 0;
}

// The bike's fractional place on its path: the nearest point of the
// segments around the target.
float locate_on_path(const std::vector<LineSample>& path, int target, Vec3 at) {
    if (path.size() < 2) return 0;
    int lo = std::max(0, target - 40), hi = std::min(int(path.size()) - 2, target + 1);
    float best = 1e30f, p = float(std::min(target, int(path.size()) - 1));
    for (int i = lo; i <= hi; ++i) {
        Vec3 a = path[size_t(i)].position, b = path[size_t(i + 1)].position;
        float dx = b.x - a.x, dz = b.z - a.z, len2 = dx * dx + dz * dz;
        float t = len2 > 1e-6f ? clamp1(((at.x - a.x) * dx + (at.z - a.z) * dz) / len2, 0, 1) : 0;
        float ex = a.x + dx * t - at.x, ez = a.z + dz * t - at.z;
        float d = ex * ex + ez * ez;
        if (d < best) best = d, p = float(i) + t;
    }
    return p;
}

// The rectangle a rider sweeps in the next second: 2 ft each side, from 4 ft
// behind to 4 ft + a second's travel ahead.
struct Box {
    Vec3 corner[4];
};
Box sweep_box(Vec3 position, Vec3 velocity) {
    Vec3 f = flat_unit(velocity);
    Vec3 r = right_of(f);
    float speed = horizontal(velocity, {});
    Vec3 back = position - f * 4.0f, front = position + f * (4.0f + speed);
    return {{back - r * 2.0f, back + r * 2.0f, front + r * 2.0f, front - r * 2.0f}};
}
bool boxes_overlap(const Box& a, const Box& b) {
    for (const Box* box : {&a, &b})
        for (int e = 0; e < 4; ++e) {
            Vec3 p = box->corner[e], q = box->corner[(e + 1) % 4];
            Vec3 axis{-(q.z - p.z), 0, q.x - p.x};
            float amin = 1e30f, amax = -1e30f, bmin = 1e30f, bmax = -1e30f;
            for (const Vec3& c : a.corner) {
                float v = c.x * axis.x + c.z * axis.z;
                amin = std::min(amin, v), amax = std::max(amax, v);
            }
            for (const Vec3& c : b.corner) {
                float v = c.x * axis.x + c.z * axis.z;
                bmin = std::min(bmin, v), bmax = std::max(bmax, v);
            }
            if (amax < bmin || bmax < amin) return false;
        }
    return true;
}

}  // namespace

const Personality& personality(int index) {
    return kTable[std::clamp(index, 0, kPersonalities - 1)];
}

int personality_by_name(const std::string& name) {
    for (int i = 1; i < kPersonalities; ++i)
        if (name == kTable[i].name) return i;
    log_printf("auto pilot personality '%s' not found\n", name.c_str());
    return 1;
}

void reset_pilot_rider(PilotRider& r, int index, std::mt19937* rng) {
    r = PilotRider{};
    r.personality = std::clamp(index, 0, kPersonalities - 1);
    const Personality& p = personality(r.personality);
    if (r.personality != 0 && rng) {
        double u = double((*rng)()) * (1.0 / 4294967296.0);
        r.reaction = float(p.reaction_min + (p.reaction_max - p.reaction_min) * u);
    }
}

// ---- target and picking ----

void advance_target(PilotRider& r, Vec3 position, Vec3 forward, int tick) {
    if (r.path.empty()) return;
    const float reach = r.recovery == 3 ? 30.0f : 60.0f;
    Vec3 heading = flat_unit(forward);
    while (!r.path.empty() && horizontal(r.path[size_t(r.target)].position, position) < reach) {
        const Vec3 t = r.path[size_t(r.target)].position;
        if (horizontal(t, position) > 4 && r.target > 0) {
            Vec3 prev = r.path[size_t(r.target - 1)].position;
            Vec3 step = t - prev;
            // A target behind the rider is kept: the path doubles back here.
            if (horizontal(t, prev) > 1 && step.x * heading.x + step.z * heading.z < 0) break;
        }
        ++r.target;
        r.last_advance = tick;
        r.recovery = std::max(0, r.recovery - 1);
        if (r.target >= int(r.path.size())) {
            r.path.clear();
            r.target = 0;
        }
    }
    if (tick - r.last_advance > 3 * kTicks) r.recovery = 3;
    if (tick - r.last_advance > 40 * kTicks && !r.path.empty()) {
        r.target = tick % int(r.path.size());
        r.last_advance = tick;
    }
}

double piece_match(const PilotRider& r, const LinePiece& piece, Vec3 position) {
    if (piece.samples.empty()) return 0;
    if (r.path.size() < 3) {
        double d = length(piece.samples[0].position - position);
        double t = std::clamp((100 - d) / 96, 0.0, 1.0);
        return 10 * t * t * t;
    }
    if (piece.samples.size() < 2) return 0;
    size_t n = r.path.size();
    Vec3 c = circle_centre(r.path[n - 3].position, r.path[n - 2].position, r.path[n - 1].position);
    // The centre may lie a million feet out: distances in double.
    auto dist = [&](Vec3 p) { return std::hypot(double(p.x) - double(c.x), double(p.z) - double(c.z)); };
    double R = dist(r.path[n - 1].position), v = std::fabs(r.path[n - 1].speed);
    double d1 = dist(piece.samples[0].position), d2 = dist(piece.samples[1].position);
    double a = std::clamp((std::fabs(piece.samples[0].speed) + 15 - v) / 5, 0.0, 1.0);
    double b = std::clamp((5 - std::fabs(R - d1)) * 2 / 7, 0.0, 1.0);
    double e = std::clamp((3 - std::fabs(d2 - d1)) / 2, 0.0, 1.0);
    double be = b * e;
    return a * be * be * be;
}

int pick_next_piece(PilotRider& r, LineTable& table, Vec3 position, const PickContext& ctx) {
    if (r.target < int(r.path.size()) - 10 || table.splits.empty()) return -1;
    int split = line_split_index(table, r.choices);
    if (split < 0) return -1;
    LineSplit& pieces = table.splits[size_t(split)];
    bool any = false;
    for (const LinePiece& p : pieces) any = any || !p.empty();
    if (!any) return -1;

    const Personality& who = personality(r.personality);
    int rule = ctx.close ? who.rule_close : who.rule_otherwise;
    SplitCosts costs = split_costs(table, split, 8, rule);
    double V[kPiecesPerSplit], best = 1e300;
    for (int x = 0; x < kPiecesPerSplit; ++x) {
        V[x] = 1e300;
        if (pieces[size_t(x)].empty()) continue;
        for (int y = 0; y < kPiecesPerSplit; ++y) V[x] = std::min(V[x], costs.at(x, y));
        best = std::min(best, V[x]);
    }
    double race_seconds = double(ctx.tick - ctx.start_tick) / kTicks;
    double ramp = std::clamp((race_seconds - 40) * 0.05, 0.0, 1.0);
    int32_t favoured = rule < 3 ? table.best_path[size_t(rule)][size_t(split)] : 0;

    int winner = -1;
    double win_total = -1, win_score = 0, win_match = 0, win_age = 0;
    for (int x = 0; x < kPiecesPerSplit; ++x) {
        const LinePiece& p = pieces[size_t(x)];
        if (p.empty()) continue;
        double score = V[x] < 1 ? 1.0 : best / V[x];
        if (favoured != 0 && p.id == favoured) score += ramp * (1 - score);
        if (r.choices == 0) score = 0.8 + 0.2 * score;
        double match = piece_match(r, p, position);
        double age = double(ctx.tick - p.last_picked) / kTicks;
        double total = match + std::clamp(age / 3, 0.0, 1.0) * score;
        if (total > win_total) winner = x, win_total = total, win_score = score, win_match = match, win_age = age;
    }
    log_debug(1, "auto pilot: picking %d score = %f match = %f last_picked = %f\n", winner, win_score, win_match,
              win_age);
    const LinePiece& won = pieces[size_t(winner)];
    // Riders entering the split after this one look elsewhere for a while.
    Vec3 start = won.samples[0].position;
    for (LinePiece& p : pieces) {
        if (p.empty()) continue;
        Vec3 d = p.samples[0].position - start;
        if (dot(d, d) <= 9.0f) p.last_picked = ctx.tick;
    }
    r.last[size_t(r.choices % 4)] = {r.choices, won.id};
    ++r.choices;
    if (r.target > 30) {
        r.path.erase(r.path.begin(), r.path.begin() + (r.target - 30));
        r.target = 30;
    }
    if (r.path.empty()) r.path.assign(5, won.samples[0]);
    r.path.insert(r.path.end(), won.samples.begin(), won.samples.end());
    return winner;
}

// ---- following ----

float aim_radius(float forward, float side) {
    if (forward <= 0) return side >= 0 ? 10.0f : -10.0f;
    if (std::fabs(side) < 1e-4f) return side >= 0 ? 1e6f : -1e6f;
    return (forward * forward + side * side) / (2 * side);
}

float turn_lean(float v, float R, float k) {
    if (std::fabs(R) < 1e-3f) R = R < 0 ? -1e-3f : 1e-3f;
    return std::atan2(-v * v / R, kGravityFtS2 * std::max(k, 0.05f));
}

FollowState follow_state_of(const BikeState& bike, const Terrain* terrain) {
    FollowState s;
    dBodyID frame = bike.body[kFrameBody];
    s.position = body_position(frame);
    s.velocity = body_velocity(frame);
    s.forward = body_vector_to_world(frame, {0, 0, -1});
    s.lean = lean_angle(bike);
    s.airborne = !bike.wheel[0].touching() && !bike.wheel[1].touching();
    s.pitch = std::asin(clamp1(s.forward.y, -1, 1));
    s.terrain = terrain;
    return s;
}

PilotInputs follow_path(PilotRider& r, const FollowState& s) {
    PilotInputs in;
    if (r.path.size() < 2) {
        // Nothing to follow: stand still, upright.
        in.front_brake = in.rear_brake = 1;
        r.path_position = 0;
        return in;
    }
    const std::vector<LineSample>& path = r.path;
    const float last = float(path.size() - 1);
    // 1, 2. Where the bike is along the path and how fast it should go.
    float p = locate_on_path(path, r.target, s.position);
    r.path_position = p;
    float wanted = path_speed(path, p);
    // A line that begins at rest behind a gate asks for no speed there; a
    // rider beside that spot (another gate, or put back on the course) gets
    // no nearer by waiting, so it rides for where the line gets going.
    if (wanted < kStandingSpeed) wanted = std::max(wanted, moving_speed_ahead(path, p));
    float v = horizontal(s.velocity, {});
    Vec3 heading = flat_unit(s.forward);
    Vec3 right = right_of(heading);

    // 3. The next jump: two samples in a row recorded in the air.
    float jump_time = 1000000;
    int jump = -1;
    for (int i = int(p) + 1; i + 1 < int(path.size()) && i <= int(p) + 20; ++i)
        if (path[size_t(i)].speed < 0 && path[size_t(i + 1)].speed < 0) {
            jump = i;
            break;
        }
    if (jump >= 0) {
        float to_here = length(path_point(path, p) - s.position);
        jump_time = (v > 0.5f ? to_here / v : 0.0f) + (float(jump) - p) * kSampleSeconds;
        jump_time = std::max(jump_time, 0.0f);
    }

    // 4. The nearest rider ahead whose next second overlaps ours.
    const OtherRider* ahead = nullptr;
    float ahead_d = 1e30f;
    Box mine = sweep_box(s.position, v > 0.5f ? s.velocity : heading);
    for (const OtherRider& o : s.others) {
        Vec3 d = o.position - s.position;
        float along = d.x * heading.x + d.z * heading.z;
        if (along <= 0) continue;
        float dd = d.x * d.x + d.z * d.z;
        if (dd >= ahead_d || !boxes_overlap(mine, sweep_box(o.position, o.velocity))) continue;
        ahead = &o;
        ahead_d = dd;
    }

    // 5. The aim point, pulled onto the takeoff line before a jump.
    bool tight = (jump >= 0 && float(jump) - p < 5) || std::fabs(s.lean) >= kPi / 8;
    Vec3 aim = path_point(path, std::min(p + (tight ? 2.0f : 3.0f), last));
    if (jump >= 0 && jump_time < 2) {
        float f = clamp1((2 - jump_time) * 2, 0, 1);
        Vec3 a = path[size_t(jump)].position, b = path[size_t(jump + 1)].position;
        Vec3 ab{b.x - a.x, 0, b.z - a.z};
        float l2 = dot(ab, ab);
        if (l2 > 1e-4f) {
            float t = ((aim.x - a.x) * ab.x + (aim.z - a.z) * ab.z) / l2;
            Vec3 on{a.x + ab.x * t, aim.y, a.z + ab.z * t};
            aim = aim + (on - aim) * f;
        }
    }
    // Our correction: lean the aim back towards the path by the sideways
    // error, so a bike pushed wide comes back before the next corner.
    Vec3 here = path_point(path, p);
    Vec3 err{s.position.x - here.x, 0, s.position.z - here.z};
    aim = aim - err * 0.3f;
    // A rider ahead in our way: aim past its side and hold back.
    if (ahead) {
        Vec3 d = ahead->position - s.position;
        float side = d.x * right.x + d.z * right.z;
        aim = aim + right * (side > 0 ? -3.0f : 3.0f);
        // Hold back, but no slower than the speed that still leans into
        // the turns: a robot crawling behind a fallen rider never gets by.
        float its = ahead->velocity.x * heading.x + ahead->velocity.z * heading.z;
        wanted = std::min(wanted, std::max(its - 1.0f, 12.0f));
    }

    // 6. The lean that balances the turn through the aim point.
    Vec3 to = aim - s.position;
    float f = to.x * heading.x + to.z * heading.z, side = to.x * right.x + to.z * right.z;
    float R = aim_radius(f, side);
    Vec3 n = s.terrain ? normalize(terrain_normal_at(*s.terrain, s.position.x, s.position.z)) : Vec3{0, 1, 0};
    float k = std::max(n.y, 0.05f);
    float lean = turn_lean(std::max(v, 1.0f), R, k);

    // 7. What the ground a quarter second ahead will hold.
    if (s.terrain) {
        Vec3 ahead_at = s.position + s.velocity * 0.25f;
        float mu = terrain_tile_type_at(*s.terrain, ahead_at.x, ahead_at.z).friction[0].coefficient;
        float limit = std::min(std::atan(std::max(mu, 0.0f)), 1.1780972f);
        float bank = std::atan2(-(n.x * right.x + n.z * right.z), n.y);
        if (std::fabs(lean - bank) > limit) {
            lean = bank + (lean > bank ? limit : -limit);
            float slow = std::sqrt(std::tan(std::min(std::fabs(lean), 1.5f)) * k * std::fabs(R) * kGravityFtS2);
            wanted = std::min(wanted, slow);
        }
    }
    // 8. Upright when slow.
    if (v < 7.5f)
        lean = 0;
    else if (v < 10)
        lean *= 0.4f * (v - 7.5f);
    // 9. Jumps: the takeoff speed, and no lean into the face.
    if (jump >= 0 && jump_time < 3) {
        float j = clamp1((3 - jump_time) / 2, 0, 1);
        // On the run-up a little over the recorded speed, so the lip is
        // not met short of it, but no more: a robot already at takeoff
        // speed seconds before the lip rides the run-up faster than the
        // piece it follows. The takeoff speed itself, and no braking,
        // over the last half second.
        float takeoff = std::fabs(path[size_t(jump)].speed) + 2;
        float lip = clamp1((0.5f - jump_time) * 2, 0, 1);
        float run_up = std::min(takeoff, path_speed(path, p) * 1.05f);
        float want = run_up + (takeoff - run_up) * lip;
        if (lip > 0) want = std::max(want, v);
        wanted += (want - wanted) * j;
        float lim = kPi / 2 - 1.3744469f * j;
        lean = clamp1(lean, -lim, lim);
    }
    in.wanted_lean = lean;
    in.wanted_speed = wanted;

    // 10. Inputs. The steering input sets the lean the bike is tipped to
    // (full lock a quarter turn over); the lean error adds a little more.
    in.steer = -(lean + 0.5f * (lean - s.lean)) / (kPi / 4);
    // Too slow to lean into a turn: upright is the wanted lean, but the bar
    // still turns towards the aim point, as a rider paddling round a corner
    // does; the lean takes over by 10 ft/s. Without it a slowed robot rolls
    // straight on past its path and wanders.
    if (v < 10) {
        float bearing = std::atan2(side, std::max(f, 0.0f));
        float slow_share = clamp1((10 - v) / 2.5f, 0, 1);
        in.steer += slow_share * clamp1(1.5f * bearing, -1, 1);
    }
    in.steer = clamp1(in.steer, -1, 1);
    in.clutch = 1;
    in.lean = 0;
    if (s.airborne) {
        // The rear wheel's spin holds the pitch: full throttle lifts the nose.
        in.throttle = s.pitch < -0.1f ? 1.0f : 0.125f;
        in.front_brake = in.rear_brake = 0;
        in.steer = clamp1(-s.lean / (kPi / 4), -1, 1);
    } else {
        // The throttle that holds the speed against drag and slope, learned
        // as the rider goes: without it the bike settles a few per cent
        // under the recorded speed, and every lap made from robots' laps
        // comes out slower than the one it was made from.
        r.throttle_hold = clamp1(r.throttle_hold + kHoldGain * (wanted - v), 0, kHoldMost);
        if (v >= wanted) {
            float b = clamp1(v - wanted, 0, 1);
            in.front_brake = in.rear_brake = b;
            in.throttle = 0;
        } else {
            // Gently near the wanted speed: the recorded speeds are what
            // the pieces are credited against.
            in.throttle = clamp1(r.throttle_hold + 0.1f + 0.2f * (wanted - v), 0, 1);
        }
    }
    return in;
}

void drive_rider(PilotRider& r, BikeState& bike, LineTable& table, const DriveContext& ctx) {
    FollowState s = follow_state_of(bike, ctx.terrain);
    s.others = ctx.others;
    advance_target(r, s.position, s.forward, ctx.tick);
    if (!ctx.finished) pick_next_piece(r, table, s.position, {ctx.tick, ctx.start_tick, ctx.close});
    PilotInputs in = follow_path(r, s);
    // The start: held at the gate until the reaction time has passed, then
    // two seconds of easing the clutch out.
    float since = float(ctx.tick - ctx.start_tick) / kTicks - r.reaction;
    if (since < 0) {
        in = PilotInputs{};
        in.front_brake = in.rear_brake = 1;
    } else if (since < 2) {
        float ramp = clamp1(4 * since, 0, 1);
        in.throttle = std::min(in.throttle + 1.0f, 1.0f) * ramp;
        in.clutch = 1 - ramp;
        in.front_brake = in.rear_brake = 0;
        if (ramp >= 1) in.clutch = 1;
    }
    if (ctx.finished) {
        // Past the flag: roll to a stop.
        in.throttle = 0;
        in.front_brake = in.rear_brake = 0.5f;
    }
    set_throttle(bike, in.throttle);
    set_clutch(bike, in.clutch);
    set_front_brake(bike, in.front_brake);
    set_rear_brake(bike, in.rear_brake);
    set_steer(bike, in.steer);
    set_lean(bike, in.lean);
    set_dab(bike, 0);
    set_backup(bike, 0);
}

// ---- line learning ----

void record_line_sample(PilotRider& r, const BikeState& bike, int split_run, int tick, int start_tick) {
    if (r.personality != 0 || (tick & (kLineSampleTicks - 1)) != 0 || tick < start_tick) return;
    dBodyID frame = bike.body[kFrameBody];
    LineSample q;
    q.position = body_position(frame);
    q.speed = length(body_velocity(frame));
    if (!bike.wheel[0].touching() && !bike.wheel[1].touching()) q.speed = -q.speed;
    q.lean = lean_angle(bike);
    r.buffer[size_t(split_run & 1)].push_back(q);
}

bool notice_crash(PilotRider& r, const BikeState& bike) {
    if (!bike.crashed()) {
        r.crash_seen = false;
        return false;
    }
    if (r.crash_seen) return false;
    r.crash_seen = true;
    return true;
}

bool last_timing_ticks(const TimingTables& t, const RiderTiming& r, int start_tick, int out[3]) {
    int found = 0;
    int q = r.course_position - 1;
    for (; q >= 0 && found < 3; --q) {
        if (q >= int(r.crossings.size()) || r.crossings[size_t(q)] < 0) return false;
        if (sequence_is_timing(t, q)) out[2 - found++] = r.crossings[size_t(q)];
    }
    if (found == 2) out[0] = start_tick, found = 3;  // split 0 counts from the start
    return found == 3;
}

namespace {
// How far the rider is from the line through the two path samples around
// its path position, and the fastest it may go there.
struct PathCheck {
    float off = 1e30f;
    float limit = 0;
};
PathCheck path_check(const PilotRider& r, Vec3 position) {
    PathCheck c;
    if (r.path.size() < 2) return c;
    size_t i = std::min(size_t(std::max(r.path_position, 0.0f)), r.path.size() - 2);
    const LineSample& a = r.path[i];
    const LineSample& b = r.path[i + 1];
    Vec3 ab = b.position - a.position, ap = position - a.position;
    float l2 = dot(ab, ab);
    Vec3 off = l2 > 1e-6f ? ap - ab * (dot(ap, ab) / l2) : ap;
    c.off = length(off);
    c.limit = std::max(std::fabs(a.speed), std::fabs(b.speed)) / 0.9375f;
    return c;
}
}  // namespace

bool on_path(const PilotRider& r, Vec3 position, float speed) {
    PathCheck c = path_check(r, position);
    return c.off <= 4.0f && speed <= c.limit;
}

namespace {
int32_t choice_for(const PilotRider& r, int split_run) {
    if (split_run < 0) return 0;
    const PilotChoice& c = r.last[size_t(split_run % 4)];
    return c.split == split_run ? c.id : 0;
}
void forget_choices(PilotRider& r) {
    r.last.fill(PilotChoice{});
}
}  // namespace

void lines_split_ended(LineTable& table, PilotRider& r, const BikeState& bike, const TimingTables& t,
                       const RiderTiming& timing, const SplitEnd& e) {
    const int run = split_count(t, timing.course_position);  // the split now begun
    r.split_entered = e.tick;
    const int offered = run - 2;  // the split before the one just completed
    int ticks[3];
    bool times = last_timing_ticks(t, timing, e.start_tick, ticks);
    int32_t own = times ? ticks[1] - ticks[0] : 0, pair = times ? ticks[2] - ticks[0] : 0;
    if (r.personality == 0) {
        if (!e.learn || offered < 0) return;
        std::vector<LineSample>& buf = r.buffer[size_t(offered & 1)];
        if (times)
            offer_piece(table, line_split_index(table, offered), buf, r.buffer_crashed[size_t(offered & 1)], own,
                        pair);
        buf.clear();
        r.buffer_crashed[size_t(offered & 1)] = false;
        return;
    }
    dBodyID frame = bike.body[kFrameBody];
    const Vec3 at = body_position(frame);
    const float speed = length(body_velocity(frame));
    if (log_level() >= 2 && r.path.size() >= 2 && !on_path(r, at, speed)) {
        PathCheck c = path_check(r, at);
        log_printf("auto pilot: %d off the path (%.1f ft off, %.1f ft/s, at most %.1f)\n", run, double(c.off),
                   double(speed), double(c.limit));
    }
    if (on_path(r, at, speed)) {
        if (times && offered >= 0)
            credit_success(table, line_split_index(table, offered), choice_for(r, offered), own, pair);
    } else {
        credit_failure(table, line_split_index(table, run), choice_for(r, run));
        forget_choices(r);
    }
}

void lines_crashed(LineTable& table, PilotRider& r, const TimingTables& t, const RiderTiming& timing, int tick) {
    const int run = split_count(t, timing.course_position);
    if (r.personality == 0) {
        r.buffer_crashed[size_t(run & 1)] = true;
        return;
    }
    credit_failure(table, line_split_index(table, run), choice_for(r, run));
    if (tick - r.split_entered < kTicks && run > 0)
        credit_failure(table, line_split_index(table, run - 1), choice_for(r, run - 1));
    forget_choices(r);
}

AutoPilotState& auto_pilot_state() {
    static AutoPilotState state;
    return state;
}
