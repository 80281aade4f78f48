// Encoding riders into records and putting bikes back together from them.
#include "replay/record.h"

#include <algorithm>
#include <cmath>

#include "sim/bike.h"
#include "sim/catalogue.h"
#include "track/terrain.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Largest code of a 3-, 2- and 1-byte field; quantise maps the top of a range to exactly this
// code, so every code fits its bytes.
constexpr double kMax24 = 16777215.0, kMax16 = 65535.0, kMax8 = 255.0;
// Rider offsets beyond 16 ft from the frame on any axis are clamped to the edge of the box when
// stored.
constexpr float kRiderReach = 16.0f;
constexpr float kMaxRpm = 32768.0f;
// Room above the highest ground for jumps, and a little below the lowest for
// a wheel pressed into a rut: about 0.00001 ft per step over a 150 ft span.
constexpr float kHeadroomAbove = 128.0f, kHeadroomBelow = 16.0f;

// Quantises v in lo..hi to 0..max with floor (a NaN counts as 0).
uint32_t quantise(double v, double lo, double hi, double max) {
    // Only a NaN compares unequal to itself; after this it is treated as 0 and then clamped like
    // any other value.
    if (!(v == v)) v = 0;
    double f = (v - lo) / (hi - lo);
    f = std::clamp(f, 0.0, 1.0);
    // Example: a steering angle of 0 in -pi/4..pi/4 gives f = 0.5 and floor(0.5 * 255) = code 127;
    // a value at hi gives f = 1 and the top code.
    return uint32_t(std::floor(f * max));
}
// The middle of step n (the top step is the top of the range).
double dequantise(uint32_t n, double lo, double hi, double max) {
    // n + 0.5 picks the middle of the step, so code 127 of the steering range reads back as -pi/4
    // + 127.5 / 255 * pi/2 = 0; for the top code the middle lies past hi, hence the min.
    return std::min(hi, lo + (double(n) + 0.5) / max * (hi - lo));
}

uint32_t get(const StateRecord& r, int at, int bytes) {
    uint32_t v = 0;
    // Builds the value from the highest byte down, so the byte at `at` is the least significant
    // (little-endian).
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | r[size_t(at + i)];
    return v;
}
void put(StateRecord& r, int at, int bytes, uint32_t v) {
    // Low byte first; bits above 8 * bytes are dropped, which quantise's results never have.
    for (int i = 0; i < bytes; ++i) r[size_t(at + i)] = uint8_t(v >> (8 * i));
}

int parity(uint8_t b) {
    // Parity of the low byte of the engine speed only; the high byte at 38 does not enter the
    // marker.
    return __builtin_popcount(b) & 1;
}

// The two fixed bits: "present" in byte 18, the marker in byte 19.
void seal(StateRecord& r) {
    // Bit 0 of byte 18 is also the lowest bit of the swing-arm code, so an even code reads back
    // one step higher.
    r[18] |= 1;
    // Reads byte 37, so it must run after the engine speed is written; both encode_fields and
    // blend_records call it last.
    r[19] = uint8_t((r[19] & ~1u) | unsigned(parity(r[37])));
}

// Quaternions (w, x, y, z) in double.
struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};
Quat mul(const Quat& a, const Quat& b) {
    // Hamilton product: rotating by mul(a, b) applies b first, then a.
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
Quat axis_angle(Vec3 axis, double angle) {
    // A unit quaternion only for a unit axis; decode_body_poses passes normalised axes.
    double s = std::sin(angle * 0.5);
    return {std::cos(angle * 0.5), axis.x * s, axis.y * s, axis.z * s};
}
Vec3 rotate(const Quat& q, Vec3 v) {
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    double ux = q.x, uy = q.y, uz = q.z;
    double tx = 2 * (uy * v.z - uz * v.y), ty = 2 * (uz * v.x - ux * v.z),
           tz = 2 * (ux * v.y - uy * v.x);
    // Assumes q is unit; the result is narrowed to float.
    return {float(v.x + q.w * tx + (uy * tz - uz * ty)),
            float(v.y + q.w * ty + (uz * tx - ux * tz)),
            float(v.z + q.w * tz + (ux * ty - uy * tx))};
}

void encode_quat(StateRecord& r, int at, const float q[4]) {
    // Components w, x, y, z at at, at+2, at+4, at+6: eight bytes per quaternion.
    for (int i = 0; i < 4; ++i) put(r, at + 2 * i, 2, quantise(q[i], -1, 1, kMax16));
}
void decode_quat(const StateRecord& r, int at, float q[4]) {
    // Each component is a step middle, so the decoded quaternion need not be unit length;
    // unit_quat rescales it.
    for (int i = 0; i < 4; ++i) q[i] = float(dequantise(get(r, at + 2 * i, 2), -1, 1, kMax16));
}
// The record's quaternion normalised; false (q untouched) when its norm is
// below 0.5.
bool unit_quat(const float in[4], Quat& q) {
    double n = std::sqrt(double(in[0]) * in[0] + double(in[1]) * in[1] + double(in[2]) * in[2] +
                         double(in[3]) * in[3]);
    // The negated test also turns away a NaN norm.
    if (!(n >= 0.5)) return false;
    q = {in[0] / n, in[1] / n, in[2] / n, in[3] / n};
    return true;
}

int drive_byte(const RecordFields& f) {
    if (f.crash > 0) {
        // Capping the countdown keeps 15 * c well inside int range.
        int c = std::min(f.crash, 1 << 20);
        // Examples: c = 1 gives (15 - 15) / 127 = 0, byte 0x07; c = 60 gives 885 / 127 = 6, byte
        // 0x67; c = 128 and above give 15, byte 0xF7.
        return kCrashGear | (std::min(15, (15 * c - 15) / 127) << 4);
    }
    // Clamping to 0..6 keeps a riding gear from ever reading as kCrashGear.
    int gear = std::clamp(f.gear, 0, 6);
    float t = f.throttle == f.throttle ? std::clamp(f.throttle, 0.0f, 1.0f) : 0.0f;
    // Throttle truncates to 0..15: 0.5 gives 7, only a full 1.0 gives 15.
    return gear | (f.clutch ? 8 : 0) | (int(t * 15) << 4);
}

}  // namespace

RecordScale record_scale_for(const Terrain& t) {
    RecordScale s;
    // A non-positive extent falls back to 1 so the x and z ranges are never empty.
    s.width = t.extent > 0 ? t.extent : 1;
    // Min and max accept the two heights in either order.
    float lo = std::min(t.lowest, t.highest), hi = std::max(t.lowest, t.highest);
    // With non-finite heights the box is built around height 0: 16 below to 128 above.
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = hi = 0;
    s.y_min = lo - kHeadroomBelow;
    // Example: ground from 10 to 160 ft gives y_min = -6 and y_range = 150 + 16 + 128 = 294, about
    // 0.0000175 ft per 24-bit step.
    s.y_range = (hi - lo) + kHeadroomBelow + kHeadroomAbove;
    return s;
}

StateRecord encode_fields(const RecordFields& f, const RecordScale& s, float fork_travel,
                          float swingarm_travel) {
    StateRecord r{};
    put(r, 0, 3, quantise(f.frame.x, 0, s.width, kMax24));
    put(r, 3, 3, quantise(f.frame.y, s.y_min, double(s.y_min) + s.y_range, kMax24));
    put(r, 6, 3, quantise(f.frame.z, 0, s.width, kMax24));
    encode_quat(r, 9, f.frame_q);
    r[17] = uint8_t(quantise(f.steer, -kPi / 4, kPi / 4, kMax8));
    // Both ranges end at 0 like the slider and hinge stops of build_bike, so every reachable joint
    // position is representable.
    r[18] = uint8_t(quantise(f.swingarm, -swingarm_travel, 0, kMax8));
    r[19] = uint8_t(quantise(f.fork, -fork_travel, 0, kMax8));
    put(r, 20, 2, quantise(f.rider_offset.x, -kRiderReach, kRiderReach, kMax16));
    put(r, 22, 2, quantise(f.rider_offset.y, -kRiderReach, kRiderReach, kMax16));
    put(r, 24, 2, quantise(f.rider_offset.z, -kRiderReach, kRiderReach, kMax16));
    encode_quat(r, 26, f.rider_q);
    r[34] = uint8_t(quantise(f.front_wheel, -kPi, kPi, kMax8));
    r[35] = uint8_t(quantise(f.rear_wheel, -kPi, kPi, kMax8));
    r[36] = uint8_t(drive_byte(f));
    put(r, 37, 2, quantise(f.rpm, 0, kMaxRpm, kMax16));
    // Must stay last: it sets the present bit and the marker from the finished byte 37.
    seal(r);
    return r;
}

RecordFields decode_fields(const StateRecord& r, const RecordScale& s, float fork_travel,
                           float swingarm_travel) {
    RecordFields f;
    f.frame.x = dequantise(get(r, 0, 3), 0, s.width, kMax24);
    f.frame.y = dequantise(get(r, 3, 3), s.y_min, double(s.y_min) + s.y_range, kMax24);
    f.frame.z = dequantise(get(r, 6, 3), 0, s.width, kMax24);
    decode_quat(r, 9, f.frame_q);
    f.steer = float(dequantise(r[17], -kPi / 4, kPi / 4, kMax8));
    f.swingarm = float(dequantise(r[18], -swingarm_travel, 0, kMax8));
    f.fork = float(dequantise(r[19], -fork_travel, 0, kMax8));
    f.rider_offset.x = float(dequantise(get(r, 20, 2), -kRiderReach, kRiderReach, kMax16));
    f.rider_offset.y = float(dequantise(get(r, 22, 2), -kRiderReach, kRiderReach, kMax16));
    f.rider_offset.z = float(dequantise(get(r, 24, 2), -kRiderReach, kRiderReach, kMax16));
    decode_quat(r, 26, f.rider_q);
    f.front_wheel = float(dequantise(r[34], -kPi, kPi, kMax8));
    f.rear_wheel = float(dequantise(r[35], -kPi, kPi, kMax8));
    int d = r[36];
    f.gear = d & 7;
    // A crash is recognised from the low three bits alone; in a crashed record the clutch bit is
    // not read.
    if (f.gear == kCrashGear) {
        // The shortest countdown that gives the same step (steps are 127/15
        // ticks); a crash is at least one tick long.
        f.crash = std::max(1, ((d >> 4) * 127 + 15 + 14) / 15);
    } else {
        f.clutch = (d & 8) != 0;
        // Step middle of the 4-bit code: code 7 gives 0.5; code 15 would give 15.5 / 15, hence the
        // cap.
        f.throttle = std::min(1.0f, (float(d >> 4) + 0.5f) / 15.0f);
    }
    f.rpm = float(dequantise(get(r, 37, 2), 0, kMaxRpm, kMax16));
    return f;
}

bool record_intact(const StateRecord& r) {
    // True only when the present bit is set and the marker bit agrees with the current byte 37, so
    // changing byte 37 without resealing breaks it.
    return (r[18] & 1) && (r[19] & 1) == parity(r[37]);
}

StateRecord encode_bike(const BikeState& b, const RecordScale& s) {
    RecordFields f;
    const dReal* p = dBodyGetPosition(b.body[kFrameBody]);
    f.frame = {p[0], p[1], p[2]};
    const dReal* q = dBodyGetQuaternion(b.body[kFrameBody]);
    for (int i = 0; i < 4; ++i) f.frame_q[i] = float(q[i]);
    f.steer = float(dJointGetHingeAngle(b.joint[kSteeringJoint]));
    f.swingarm = float(dJointGetHingeAngle(b.joint[kSwingarmJoint]));
    f.fork = float(dJointGetSliderPosition(b.joint[kForkJoint]));
    const dReal* rp = dBodyGetPosition(b.body[kRiderBody]);
    // The offset is in world axes, not in the frame's own axes; decode_body_poses adds it back
    // unrotated.
    f.rider_offset = {float(rp[0] - p[0]), float(rp[1] - p[1]), float(rp[2] - p[2])};
    q = dBodyGetQuaternion(b.body[kRiderBody]);
    for (int i = 0; i < 4; ++i) f.rider_q[i] = float(q[i]);
    f.front_wheel = float(dJointGetHingeAngle(b.joint[kFrontAxleJoint]));
    f.rear_wheel = float(dJointGetHingeAngle(b.joint[kRearAxleJoint]));
    f.gear = b.engine.gear;
    // Any clutch input above 0 is recorded as engaged.
    f.clutch = b.inputs.clutch > 0;
    f.throttle = b.inputs.throttle;
    f.crash = b.crash_timer;
    f.rpm = float(b.engine.speed * kRpmPerRadPerSec);
    // The fork and swing-arm ranges come from this bike's model, so a record decodes correctly
    // only with the same model's travels.
    return encode_fields(f, s, b.model.fork_travel, b.model.swingarm_travel);
}

BodyPoses decode_body_poses(const BikeModel& m, const StateRecord& r, const RecordScale& s) {
    RecordFields f = decode_fields(r, s, m.fork_travel, m.swingarm_travel);
    BodyPoses out;
    Quat frame_q, rider_q;
    bool frame_ok = unit_quat(f.frame_q, frame_q);
    bool rider_ok = unit_quat(f.rider_q, rider_q);

    // Bike-local positions, relative to the frame's rest position.
    Vec3 fp = m.frame_position;
    // Offsets from the frame's rest position; reset_bike builds every body with the identity
    // rotation, so these are bike-local vectors.
    Vec3 head = m.steering_head - fp, lower_rest = m.lower_fork_position - fp;
    Vec3 pivot = m.swingarm_pivot - fp;
    // The same lower-fork-to-head direction build_bike gives the steering hinge and the fork
    // slider.
    Vec3 axis = normalize(m.steering_head - m.lower_fork_position);
    Quat steer = axis_angle(axis, f.steer);
    // About x, the axis of the swing-arm hinge in build_bike.
    Quat swing = axis_angle({1, 0, 0}, f.swingarm);
    // The fork reading is 0 or negative, so compression moves the lower leg along the axis towards
    // the head; the result is then turned about the head by the steering.
    Vec3 lower = head + rotate(steer, (lower_rest - head) - axis * f.fork);

    Vec3 local[7];
    Quat local_q[7];
    local[kFrameBody] = {};
    local[kForkUpperBody] = head;
    local_q[kForkUpperBody] = steer;
    local[kForkLowerBody] = lower;
    local_q[kForkLowerBody] = steer;
    // The wheel keeps its rest offset from the lower leg and turns with the steering.
    local[kFrontWheelBody] = lower + rotate(steer, (m.front.axle - fp) - lower_rest);
    // The spin is applied before the steering, so the wheel turns about its steered axle.
    local_q[kFrontWheelBody] = mul(steer, axis_angle({1, 0, 0}, -f.front_wheel));
    local[kSwingarmBody] = pivot + rotate(swing, (m.swingarm_position - fp) - pivot);
    local_q[kSwingarmBody] = swing;
    local[kRearWheelBody] = pivot + rotate(swing, (m.rear.axle - fp) - pivot);
    local_q[kRearWheelBody] = mul(swing, axis_angle({1, 0, 0}, -f.rear_wheel));

    for (int i = 0; i < kBikeBodyCount; ++i) {
        if (i == kRiderBody) continue;
        // Frame orientation after each body's local one places the body in world axes.
        Quat q = mul(frame_q, local_q[i]);
        Vec3 d = rotate(frame_q, local[i]);
        out.position[i] = {f.frame.x + d.x, f.frame.y + d.y, f.frame.z + d.z};
        // When the frame quaternion was rejected the six bike bodies get a zero quaternion rather
        // than a guessed one.
        double n = frame_ok ? 1.0 : 0.0;
        out.q[i][0] = q.w * n;
        out.q[i][1] = q.x * n;
        out.q[i][2] = q.y * n;
        out.q[i][3] = q.z * n;
    }
    // The rider is not derived from the geometry but from the stored offset, added in world axes.
    out.position[kRiderBody] = {f.frame.x + f.rider_offset.x, f.frame.y + f.rider_offset.y,
                                f.frame.z + f.rider_offset.z};
    double n = rider_ok ? 1.0 : 0.0;
    out.q[kRiderBody][0] = rider_q.w * n;
    out.q[kRiderBody][1] = rider_q.x * n;
    out.q[kRiderBody][2] = rider_q.y * n;
    out.q[kRiderBody][3] = rider_q.z * n;
    return out;
}

StateRecord blend_records(const StateRecord& a, const StateRecord& b, float f, int version) {
    // A zero or NaN fraction also returns the older record unchanged.
    if (version == 4 || f == 0 || !(f == f)) return a;
    StateRecord r = a;
    // Only the frame position below uses the raw f, so only it runs past the newer record.
    double fl = std::min(double(f), 1.0);
    // Plain fields, in steps of their own size.
    auto linear = [&](int at, int bytes, double frac) {
        double max = bytes == 3 ? kMax24 : bytes == 2 ? kMax16 : kMax8;
        double x = get(a, at, bytes), y = get(b, at, bytes);
        // Example: frame x codes 100 and 110 with f = 1.5 give 115; an extrapolation past the box
        // stops at its edge.
        double v = std::clamp(x + frac * (y - x), 0.0, max);
        put(r, at, bytes, uint32_t(std::floor(v)));
    };
    for (int at : {0, 3, 6}) linear(at, 3, f);
    // Bytes 18 and 19 are blended whole, their fixed bits included; seal rewrites those bits
    // afterwards.
    for (int at : {17, 18, 19}) linear(at, 1, fl);
    for (int at : {20, 22, 24}) linear(at, 2, fl);
    linear(37, 2, fl);

    // Orientations the short way round, normalised.
    for (int at : {9, 26}) {
        float qa[4], qb[4];
        decode_quat(a, at, qa);
        decode_quat(b, at, qb);
        double d = 0;
        for (int i = 0; i < 4; ++i) d += double(qa[i]) * qb[i];
        // Negating the newer quaternion when the dot product is negative keeps the blend on the
        // shorter arc.
        float sign = d < 0 ? -1.0f : 1.0f;
        float q[4];
        double n = 0;
        for (int i = 0; i < 4; ++i) {
            q[i] = float(qa[i] + fl * (sign * qb[i] - qa[i]));
            n += double(q[i]) * q[i];
        }
        // A zero-length blend leaves the older record's quaternion in place.
        if (n > 0) {
            n = std::sqrt(n);
            for (float& c : q) c = float(c / n);
            encode_quat(r, at, q);
        }
    }

    // Wheels turn forwards: an apparent jump of more than an eighth of a
    // turn backwards is a wrap past the end of the range.
    for (int at : {34, 35}) {
        double x = a[size_t(at)], y = b[size_t(at)];
        // Example: 250 to 5 is a forward wrap: x becomes -5 and half way gives 0; 5 to 250 is
        // caught by the second test, with y becoming -5.
        if (y < x - kMax8 / 8)
            x -= kMax8;
        else if (y > x + kMax8 * 7 / 8)
            y -= kMax8;
        double v = x + fl * (y - x);
        // A negative blend wraps back into 0..255; the clamp keeps an exact 255 within the byte.
        if (v < 0) v += kMax8;
        r[size_t(at)] = uint8_t(std::clamp(std::floor(v), 0.0, kMax8));
    }

    // Drive byte: throttle or crash countdown from the older record; the
    // gear half whole from the nearer one (gear, clutch and the crash mark
    // are not numbers to average).
    r[36] = uint8_t((a[36] & 0xF0) | ((fl < 0.5 ? a[36] : b[36]) & 0x0F));
    // The blended bytes 18, 19 and 37 can leave the fixed bits inconsistent, so they are set
    // again.
    seal(r);
    return r;
}
