// The ring of recent states per rider, and posing riders from it.
#include "replay/history.h"

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "sim/bike.h"
#include "sim/catalogue.h"

namespace {

// C++ % keeps the dividend's sign. Adding kHistoryLength before the second % maps every int into
// 0..kHistoryLength-1, so wrap(-1) is kHistoryLength - 1.
int wrap(int i) {
    return (i % kHistoryLength + kHistoryLength) % kHistoryLength;
}

void set_body(dBodyID b, DVec3 p, const double q[4], Vec3 v, Vec3 w) {
    dBodySetPosition(b, p.x, p.y, p.z);
    // An all-zero quaternion carries no orientation, so the body keeps its current one.
    if (q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != 0) {
        dQuaternion dq = {q[0], q[1], q[2], q[3]};
        dBodySetQuaternion(b, dq);
    }
    dBodySetLinearVel(b, v.x, v.y, v.z);
    dBodySetAngularVel(b, w.x, w.y, w.z);
    // Clearing the force and torque accumulators keeps forces added before the pose from acting in
    // the next ODE step.
    dBodySetForce(b, 0, 0, 0);
    dBodySetTorque(b, 0, 0, 0);
}

// The angular velocity that turns orientation a into b over `seconds`.
Vec3 turn_rate(const double a[4], const double b[4], double seconds) {
    if ((a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) ||
        (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0))
        return {};
    // r = b * conj(a), taken the short way.
    double w = b[0] * a[0] + b[1] * a[1] + b[2] * a[2] + b[3] * a[3];
    double x = -b[0] * a[1] + b[1] * a[0] - b[2] * a[3] + b[3] * a[2];
    double y = -b[0] * a[2] + b[1] * a[3] + b[2] * a[0] - b[3] * a[1];
    double z = -b[0] * a[3] - b[1] * a[2] + b[2] * a[1] + b[3] * a[0];
    // q and -q are the same orientation. Flipping to w >= 0 takes the shorter turn, at most pi.
    if (w < 0) w = -w, x = -x, y = -y, z = -z;
    double s = std::sqrt(x * x + y * y + z * z);
    if (s < 1e-12) return {};
    // A quarter turn about z, r = (cos 45°, 0, 0, sin 45°), gives angle pi/2. Over 0.5 s that is a
    // rate of pi rad/s about z.
    double angle = 2 * std::atan2(s, w);
    double k = angle / (s * seconds);
    return {float(x * k), float(y * k), float(z * k)};
}

}  // namespace

void clear_history(History& h) {
    for (SlotHistory& s : h.slots) s = SlotHistory{};
}

bool add_state_to_history(History& h, int slot, const StateRecord& record, int tick) {
    if (slot < 0 || slot >= kHistorySlots || size_t(slot) >= h.slots.size()) {
        log_printf("add_state_to_history: slot out of range\n");
        return false;
    }
    SlotHistory& s = h.slots[size_t(slot)];
    // Negative ticks are refused because tick -1 marks an empty place.
    if (tick < 0) return false;  // -1 marks an empty entry
    // An empty head means an empty ring. Ticks rise towards the head, with empty places only
    // behind the oldest entry.
    if (s.ring[size_t(s.head)].tick < 0) {
        // Empty ring.
        s.ring[size_t(s.head)] = {tick, record};
        s.pending = std::min(s.pending + 1, kHistoryLength);
        return true;
    }
    // Entries newer than the new one, counted back from the head.
    int newer = 0;
    // Counts the entries behind the head that are newer than the new tick, stopping at an empty
    // place.
    while (newer < kHistoryLength) {
        const HistoryEntry& e = s.ring[size_t(wrap(s.head - newer))];
        if (e.tick < 0 || e.tick <= tick) break;
        ++newer;
    }
    // A duplicate tick is refused and the stored record is kept.
    if (newer < kHistoryLength && s.ring[size_t(wrap(s.head - newer))].tick == tick) return false;
    if (newer == kHistoryLength) return false;  // older than a full ring holds
    // Make room: the newer entries move one place on, the head with them.
    int head = wrap(s.head + 1);
    for (int k = 0; k < newer; ++k)
        s.ring[size_t(wrap(head - k))] = s.ring[size_t(wrap(head - k - 1))];
    s.ring[size_t(wrap(head - newer))] = {tick, record};
    s.head = head;
    // pending counts additions since the last drain, capped at the ring length.
    s.pending = std::min(s.pending + 1, kHistoryLength);
    return true;
}

std::vector<HistoryEntry> history_entries(const SlotHistory& s) {
    std::vector<HistoryEntry> out;
    // Entries come oldest first, and empty places are skipped.
    for (int k = kHistoryLength - 1; k >= 0; --k) {
        const HistoryEntry& e = s.ring[size_t(wrap(s.head - k))];
        if (e.tick >= 0) out.push_back(e);
    }
    return out;
}

std::vector<HistoryEntry> drain_pending(SlotHistory& s) {
    std::vector<HistoryEntry> out;
    // Takes the newest `pending` places back from the head, oldest first, then resets the count to
    // zero.
    for (int k = s.pending - 1; k >= 0; --k) {
        const HistoryEntry& e = s.ring[size_t(wrap(s.head - k))];
        if (e.tick >= 0) out.push_back(e);
    }
    s.pending = 0;
    return out;
}

bool sample_history(const SlotHistory& s, int t, int version, PoseSample& out) {
    if (t < 0) t = 0;
    const HistoryEntry& head = s.ring[size_t(s.head)];
    if (head.tick < 0) return false;
    int older = -1, newer = -1;  // ring indices
    // When t is past the newest entry, the pair is the two newest entries (or the head twice if it
    // is alone), so the blend below extrapolates past the head.
    if (head.tick < t) {
        older = wrap(s.head - 1);
        newer = s.head;
        if (s.ring[size_t(older)].tick < 0) older = newer;
    } else {
        // The newest entry below t, and the oldest valid one on the way.
        int oldest = s.head;
        // Otherwise it walks back to the newest entry below t, pairing it with the next place. If
        // no entry is below t, the oldest valid entry is held.
        for (int k = 0; k < kHistoryLength; ++k) {
            int i = wrap(s.head - k);
            int tick = s.ring[size_t(i)].tick;
            if (tick < 0) break;
            oldest = i;
            if (tick < t) {
                older = i;
                break;
            }
        }
        if (older < 0)
            older = newer = oldest;
        else
            newer = wrap(older + 1);
    }
    const HistoryEntry& a = s.ring[size_t(older)];
    const HistoryEntry& b = s.ring[size_t(newer)];
    out.older = a.record;
    out.newer = b.record;
    out.gap = std::max(1, b.tick - a.tick);
    // a = 100, b = 104, t = 102 gives a fraction of 0.5. Past b the fraction exceeds 1, but it
    // stops growing kMaxExtrapolation ticks after b.
    if (a.tick >= t || a.tick == b.tick)
        out.pose = a.record;
    else if (b.tick == t)
        out.pose = b.record;
    else
        out.pose = blend_records(
            a.record, b.record,
            float(std::min(t, b.tick + kMaxExtrapolation) - a.tick) / float(b.tick - a.tick),
            version);
    return true;
}

void apply_pose(BikeState& bike, const PoseSample& sample, const RecordScale& scale) {
    const BikeModel& m = bike.model;
    // older and newer supply the velocities; pose supplies the positions.
    BodyPoses from = decode_body_poses(m, sample.older, scale);
    BodyPoses to = decode_body_poses(m, sample.newer, scale);
    BodyPoses pose = decode_body_poses(m, sample.pose, scale);
    // Gaps of one tick are taken as they are; a record repeated (gap 0) has no motion.
    double seconds = std::max(1, sample.gap) * kTickSeconds;
    for (int i = 0; i < kBikeBodyCount; ++i) {
        const DVec3 &a = from.position[i], &c = to.position[i];
        Vec3 v = {float((c.x - a.x) / seconds), float((c.y - a.y) / seconds),
                  float((c.z - a.z) / seconds)};
        set_body(bike.body[i], pose.position[i], pose.q[i], v,
                 turn_rate(from.q[i], to.q[i], seconds));
    }
    RecordFields f = decode_fields(sample.pose, scale, m.fork_travel, m.swingarm_travel);
    bool was_crashed = bike.crashed();
    if (f.gear == kCrashGear) {
        // The rider's mount joint is detached only when the crash begins, not again on every
        // crashed tick.
        if (!was_crashed) dJointAttach(bike.joint[kRiderMountJoint], nullptr, nullptr);
        bike.crash_timer = f.crash;
    } else {
        bike.crash_timer = 0;
        bike.engine.gear = std::clamp(f.gear, 0, kGearCount - 1);
        bike.inputs.throttle = f.throttle;
        bike.inputs.clutch = f.clutch ? 1.0f : 0.0f;
        // Seated where the record puts him: the mount holds that.
        anchor_rider_mount(bike);
    }
    bike.engine.speed = float(f.rpm / kRpmPerRadPerSec);
}

void pull_towards_pose(BikeState& bike, const PoseSample& sample, const RecordScale& scale,
                       float weight) {
    // The negated test also sends a NaN weight to the hard pose.
    if (!(weight > 0)) {
        apply_pose(bike, sample, scale);
        return;
    }
    const BikeModel& m = bike.model;
    BodyPoses from = decode_body_poses(m, sample.older, scale);
    BodyPoses to = decode_body_poses(m, sample.newer, scale);
    BodyPoses pose = decode_body_poses(m, sample.pose, scale);
    double seconds = std::max(1, sample.gap) * kTickSeconds;
    // The pull sets how much of the position gap is closed per tick. A weight near 0 closes it all
    // in one tick; a weight of 1 or more closes an eighth. Positions are never set directly, so
    // the body stays under the simulation.
    double pull = (1.0 - 0.875 * std::min(1.0f, weight)) / kTickSeconds;
    for (int i = 0; i < kBikeBodyCount; ++i) {
        dBodyID b = bike.body[i];
        const dReal* p = dBodyGetPosition(b);
        const dReal* q = dBodyGetQuaternion(b);
        const DVec3 &a = from.position[i], &c = to.position[i], &t = pose.position[i];
        Vec3 v = {float((c.x - a.x) / seconds + (t.x - p[0]) * pull),
                  float((c.y - a.y) / seconds + (t.y - p[1]) * pull),
                  float((c.z - a.z) / seconds + (t.z - p[2]) * pull)};
        const double now[4] = {q[0], q[1], q[2], q[3]};
        // At weight 1, 1 / pull is 8 ticks, so the orientation gap also closes by about an eighth
        // per tick, on top of the recorded turn.
        Vec3 w = turn_rate(from.q[i], to.q[i], seconds) + turn_rate(now, pose.q[i], 1.0 / pull);
        dBodySetLinearVel(b, v.x, v.y, v.z);
        dBodySetAngularVel(b, w.x, w.y, w.z);
    }
    RecordFields f = decode_fields(sample.pose, scale, m.fork_travel, m.swingarm_travel);
    // The crash state and the inputs are left to the simulation here; gear and engine speed follow
    // the record.
    if (f.gear != kCrashGear) bike.engine.gear = std::clamp(f.gear, 0, kGearCount - 1);
    bike.engine.speed = float(f.rpm / kRpmPerRadPerSec);
}

bool pose_rider_at_tick(BikeState& bike, const SlotHistory& s, int tick, const RecordScale& scale,
                        int version) {
    PoseSample sample;
    // An empty history returns false and leaves the bike untouched.
    if (!sample_history(s, tick, version, sample)) return false;
    apply_pose(bike, sample, scale);
    return true;
}
