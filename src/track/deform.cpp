/*
 * Keeps ground wear and roost particles for a race in a DeformState. record_rut files a wheel's
 * speed-scaled push into its rider's ring. dig_ruts drains that ring oldest first once the frame
 * has moved away, and each dig_rut lowers the terrain at the record and raises it by the same
 * brush a distance behind the push. Particles come from a stack of free pool indices that
 * bind_deform_track fills. spawn_particle pops from it, move_particles advances each live one by a
 * tick, and kill_particle pushes the index back. Until bind_deform_track supplies a terrain and
 * pool, recording, digging, spawning and moving do nothing.
 */
#include "track/deform.h"

#include <algorithm>
#include <cmath>

namespace {

bool finite(float v) { return std::isfinite(v); }

// Erosion numbers a dig or record can work with: all finite, none negative
// (the tile reader clamps its own; tables made in code may not).
bool usable(const Erosion& e) {
    // A NaN passes the v < 0 test, so it is the isfinite check that rejects it.
    for (float v : {e.depth, e.lower, e.upper, e.displacement, e.radius, e.max_slope, e.off_speed,
                    e.on_speed})
        if (!finite(v) || v < 0) return false;
    return true;
}

// Where v lies on the ramp from `from` to `to`, 0..1; a ramp of no width is a
// step at its end.
float ramp(float v, float from, float to) {
    // Example: off 5, on 15 and speed 10 give 0.5; with both bounds at 5, speed 5 gives 1 and 4.9
    // gives 0. NaN bounds also take the step branch.
    if (!(to > from)) return v >= to ? 1.0f : 0.0f;
    return std::clamp((v - from) / (to - from), 0.0f, 1.0f);
}

// Sum of the heights in the square a brush of radius r at (x, z) can touch
// (with a sample to spare), for measuring how much a dig moved.
double height_sum_under(const Terrain& t, float x, float z, float r) {
    // The 2 spare samples: radius 3 with spacing 2 gives reach 4, so a 9 by 9 block round the cell
    // is summed, clipped at the grid's edges.
    int reach = int(std::ceil(r / t.spacing)) + 2;
    int ci = int(std::floor(x / t.spacing)), cj = int(std::floor(z / t.spacing));
    int last = t.samples - 1;
    int i0 = std::max(ci - reach, 0), i1 = std::min(ci + reach, last);
    int j0 = std::max(cj - reach, 0), j1 = std::min(cj + reach, last);
    double sum = 0;
    for (int j = j0; j <= j1; ++j)
        for (int i = i0; i <= i1; ++i) sum += t.heights[size_t(j) * t.samples + size_t(i)];
    return sum;
}

// Adds the signed fade and saturates at 0 and 255, so 250 plus 10 stays 255.
uint8_t fade_byte(uint8_t c, int8_t fade) { return uint8_t(std::clamp(int(c) + int(fade), 0, 255)); }

void kill_particle(DeformState& d, int index) {
    RoostParticle& p = (*d.particles)[size_t(index)];
    p.alive = false;
    // A freed slot keeps no texture, handle or kind from its last use.
    p.billboard.texture.clear();
    p.billboard.texture_handle = 0;
    p.roost = nullptr;
    d.free_particles.push_back(index);
}

}  // namespace

void bind_deform_track(DeformState& d, Terrain* terrain, std::vector<RoostParticle>* particles) {
    d.terrain = terrain;
    d.particles = particles;
    d.free_particles.clear();
    if (particles) {
        d.free_particles.reserve(particles->size());
        // Taken from the back: the first particles go first.
        for (int i = int(particles->size()) - 1; i >= 0; --i) {
            (*particles)[size_t(i)].alive = false;
            // With three particles the stack reads 2, 1, 0, and pop_back hands out 0 first. Every
            // particle is also marked dead.
            d.free_particles.push_back(i);
        }
    }
    // Rings keep their allocated records; resetting both indices is what empties them.
    for (RutRing& r : d.ruts) r.read = r.write = 0;
}

void reset_deform_race(DeformState& d, uint32_t seed) {
    for (RutRing& r : d.ruts) r.read = r.write = 0;
    // Only the roost generator is seeded here, so roost draws repeat for a given seed.
    d.roost_random.seed(seed);
    d.splash_parity = 0;
}

// ---------------------------------------------------------------------------
// Ruts

bool record_rut(DeformState& d, int slot, float x, float z, float wheel_speed, float load_x,
                float load_z) {
    if (!d.terrain || slot < 0 || slot >= kDeformSlots) return false;
    if (!finite(x) || !finite(z) || !finite(wheel_speed) || !finite(load_x) || !finite(load_z))
        return false;
    const Erosion& e = terrain_tile_type_at(*d.terrain, x, z).erosion;
    if (!usable(e)) return false;
    // u runs from 0 below off_speed to 1 at on_speed, so a slow wheel leaves a smaller push.
    float u = ramp(wheel_speed, e.off_speed, e.on_speed);
    RutRecord r{x, z, load_x * u, load_z * u};
    float push2 = r.push_x * r.push_x + r.push_z * r.push_z;
    // A squared push of 1/1024 is a push of 1/32; the second test drops pushes at or below the
    // tile's lower value.
    if (!(push2 > 1.0f / 1024.0f) || !(std::sqrt(push2) > e.lower)) return false;
    RutRing& ring = d.ruts[size_t(slot)];
    // Storage is allocated with the first stored record, so unused slots hold none.
    if (ring.records.empty()) ring.records.resize(kRutRingSize);
    // One slot stays unused to tell a full ring from an empty one, so a ring holds at most 1023
    // records.
    int next = (ring.write + 1) % kRutRingSize;
    if (next == ring.read) {
        // The oldest records are the ones about to be dug: keep them.
        ++d.counts.ring_full;
        return false;
    }
    ring.records[size_t(ring.write)] = r;
    ring.write = next;
    ++d.counts.recorded;
    return true;
}

bool dig_rut(Terrain& t, const RutRecord& r, float erosion_rate, double* dug_volume) {
    if (t.heights.empty() || !finite(erosion_rate) || !(erosion_rate > 0)) return false;
    const Erosion& e = terrain_tile_type_at(t, r.x, r.z).erosion;
    if (!usable(e)) return false;
    float L = std::sqrt(r.push_x * r.push_x + r.push_z * r.push_z);
    if (!finite(L) || !(L > 0)) return false;
    float c = ramp(L, e.lower, e.upper);
    float dist = c * e.displacement;
    // Push (3, 4) has L 5; with dist 2 the pile point sits 1.2 back in x and 1.6 back in z from
    // the record.
    float tx = r.x - r.push_x / L * dist, tz = r.z - r.push_z / L * dist;
    // A pile point more than dist * max_slope above the record refuses the dig.
    if (terrain_height_at(t, tx, tz) - terrain_height_at(t, r.x, r.z) > dist * e.max_slope)
        return false;
    // Example: erosion_rate 1024 and depth 0.5 give a brush amount of 0.25.
    float a = erosion_rate / 2048.0f * e.depth;
    if (!finite(a) || !(a > 0) || !(e.radius > 0)) return false;
    // A dig is the game's, not the editor's: the files stay as they are.
    int32_t modified = t.modified;
    // The volume is measured around the lowering alone, before the pile brush can overlap it.
    double before = dug_volume ? height_sum_under(t, r.x, r.z, e.radius) : 0;
    terrain_brush(t, r.x, r.z, e.radius, -a);
    if (dug_volume)
        *dug_volume = (before - height_sum_under(t, r.x, r.z, e.radius)) * t.spacing * t.spacing;
    terrain_brush(t, tx, tz, e.radius, a);
    // Restoring the saved value undoes whatever the brushes did to modified; dug records the
    // change instead.
    t.modified = modified;
    t.dug = true;
    return true;
}

int dig_ruts(DeformState& d, int slot, float frame_x, float frame_z, float erosion_rate) {
    if (!d.terrain || slot < 0 || slot >= kDeformSlots || !(erosion_rate > 0)) return 0;
    RutRing& ring = d.ruts[size_t(slot)];
    int digs = 0;
    // At most kDigsPerCall records per call, oldest first, so a long ring drains over several
    // ticks.
    for (int k = 0; k < kDigsPerCall && ring.read != ring.write; ++k) {
        const RutRecord& r = ring.records[size_t(ring.read)];
        // Stopping at a record still near the frame, rather than skipping it, means nothing newer
        // is dug before it.
        float dx = r.x - frame_x, dz = r.z - frame_z;
        // Still under the bike: it waits (a bike never digs what it stands on).
        if (!(dx * dx + dz * dz > kRutWaitDistance * kRutWaitDistance)) break;
        RutRecord rec = r;
        // A record is consumed even when its dig is refused; it counts as blocked and is not
        // retried.
        ring.read = (ring.read + 1) % kRutRingSize;
        double volume = 0;
        if (dig_rut(*d.terrain, rec, erosion_rate, &volume)) {
            ++digs;
            ++d.counts.dug;
            d.counts.dug_volume += volume;
        } else {
            ++d.counts.blocked;
        }
    }
    return digs;
}

// ---------------------------------------------------------------------------
// Roost

float roost_random01(std::mt19937& rng) { return float(rng() >> 8) * (1.0f / 16777216.0f); }

int roost_budget(int frequency, std::mt19937& rng) {
    frequency = std::clamp(frequency, 0, kMaxRoostFrequency);
    int n = frequency / 100;
    // Example: frequency 250 gives 2, plus a third when the draw is under 50.
    if (frequency % 100 && int(rng() % 100) < frequency % 100) ++n;
    return n;
}

int roost_count(const RoostKind& kind, int budget, std::mt19937& rng) {
    if (!finite(kind.count) || !(kind.count >= 0) || budget <= 0) return 0;
    // Example: count 2.3 gives 2, or 3 when the draw falls under 0.3; the result is then capped at
    // budget.
    float whole = std::floor(std::min(kind.count, float(kMaxRoostFrequency)));
    int n = int(whole);
    if (roost_random01(rng) < kind.count - whole) ++n;
    return std::min(n, budget);
}

bool spawn_particle(DeformState& d, Vec3 position, Vec3 velocity, const RoostKind& kind) {
    if (!d.particles || d.free_particles.empty()) {
        ++d.counts.spawn_dropped;
        return false;
    }
    if (!finite(position.x) || !finite(position.y) || !finite(position.z) || !finite(velocity.x) ||
        !finite(velocity.y) || !finite(velocity.z) || !finite(kind.size))
        return false;
    // The top index is the one freed most recently or, after a bind, the lowest unused.
    int index = d.free_particles.back();
    d.free_particles.pop_back();
    RoostParticle& p = (*d.particles)[size_t(index)];
    p.position = position;
    p.velocity = velocity;
    p.roost = &kind;
    p.alive = true;
    p.billboard.position = position;
    // Negative sizes become 0; the tint starts at the kind's colour and move_particles fades it.
    p.billboard.size_a = p.billboard.size_b = std::max(kind.size, 0.0f);
    p.billboard.texture_handle = kind.texture_handle;
    std::copy(kind.color, kind.color + 4, p.billboard.tint);
    ++d.counts.spawned;
    return true;
}

void move_particles(DeformState& d) {
    if (!d.particles) return;
    // Each call advances one fixed step of kDeformTick.
    const float h = kDeformTick;
    std::vector<RoostParticle>& pool = *d.particles;
    for (size_t i = 0; i < pool.size(); ++i) {
        RoostParticle& p = pool[i];
        if (!p.alive) continue;
        const RoostKind& k = *p.roost;
        p.position += p.velocity * h;
        // Drag removes the fraction h * drag of the velocity per step, so drag 2 takes 1/64 off
        // each tick; gravity acts on y alone.
        p.velocity -= p.velocity * (h * k.drag);
        p.velocity.y -= kRoostGravity * h;
        Billboard& b = p.billboard;
        b.position = p.position;
        float size = std::max(b.size_a + h * k.grow, 0.0f);
        // A non-finite grown size is ignored and the last size kept.
        if (finite(size)) b.size_a = b.size_b = size;
        for (int c = 0; c < 4; ++c) b.tint[c] = fade_byte(b.tint[c], k.fade[c]);
        bool lost = !finite(p.position.x) || !finite(p.position.y) || !finite(p.position.z) ||
                    !finite(p.velocity.y);
        // Only falling particles land, so one rising below the surface lives until it starts to
        // fall.
        bool landed = d.terrain && p.velocity.y < 0 &&
                      p.position.y < terrain_height_at(*d.terrain, p.position.x, p.position.z);
        // Freeing does not resize the pool, so the loop index stays valid.
        if (lost || landed) kill_particle(d, int(i));
    }
}

int live_particles(const DeformState& d) {
    // Counts by subtraction from the free stack, not by scanning alive flags.
    return d.particles ? int(d.particles->size() - d.free_particles.size()) : 0;
}
