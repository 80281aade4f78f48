// Where bikes touch the ground, track objects and each other. Every tick,
// before the world step, one contact joint per touching wheel and per touching
// collision sphere goes into the per-tick joint group.
#pragma once

#include <cstddef>
#include <vector>

#include "sim/bike.h"
#include "sim/contact_geometry.h"
#include "sim/shape.h"
#include "sim/world.h"
#include "track/terrain.h"

struct Track;

// Ground contact parameters: a soft, approximate-friction contact.
struct ContactSurface {
    float mu = 1;
    double k = 2500, c = 250;
    const Vec3* friction_dir = nullptr;  // first friction direction, unit
};

// One contact joint of the per-tick group between body a and body b (b may be
// null: the static ground). The normal points out of b into a.
dJointID add_contact(PhysicsWorld& pw, dBodyID a, dBodyID b, Vec3 point, Vec3 normal, float depth,
                     const ContactSurface& surface, dJointFeedback* feedback = nullptr);

// Tyre stiffness from its compression: k = 24000 q^3 + 1000, c = 2300 q^3 + 200
// with q = min(depth / tube radius, 1).
void tyre_stiffness(float depth, float tube_radius, double& k, double& c);

// Grip factor of a bike: 1, or with arcade physics 1 - 0.375 * clamp(4|roll|/pi, 0, 1).
float wheel_grip_factor(const BikeState& bike);

// Deepest penetration of the tyre torus (ring radius R, tube radius r, about
// the unit `axle` at `centre`) into the height field under it: the first
// deepest of the triangles' own penetrations. depth 0 when apart.
Penetration penetrate_torus_terrain(const Terrain& t, Vec3 centre, Vec3 axle, float R, float r);

// The wheel against the height field: fills the contact state; when touching
// makes the contact joint and applies rolling resistance. Returns touching.
bool collide_wheel(PhysicsWorld& pw, const Terrain& t, WheelContact& w, float grip);

// Deepest penetration of a sphere into the height field (over the cells under
// its bounding square). depth <= 0 when apart.
Penetration penetrate_sphere_terrain(const Terrain& t, Vec3 centre, float radius);

// The spheres of a part's shape against the ground; one contact each.
// Returns whether any sphere touched.
bool collide_shape_terrain(PhysicsWorld& pw, const Terrain& t, const Shape& shape, dBodyID body);

// Both wheels and every part shape of the bike against the ground. Returns
// true when the rider's shape touched in a way that starts a crash (rider
// upside down, moving faster than 5 ft/s, not crashed, grace not negative).
bool collide_bike_ground(PhysicsWorld& pw, const Terrain& t, BikeState& bike);

// The same in two halves, so that riders can be tested side by side on
// helper threads and their joints still made in one fixed order: first the
// contacts are found (touching only the bike's own contact state and `out`),
// then made into joints, with the tyres' rolling resistance, on the thread
// that owns the world.
struct PendingContact {
    dBodyID body;
    Vec3 point, normal;
    float depth;
    ContactSurface surface;
    Vec3 friction_dir;  // surface.friction_dir points here once attached
    dJointFeedback* feedback;
};
struct WorldSphere;
struct GroundContacts {
    std::vector<PendingContact> contacts;  // wheels first, then the part shapes
    Vec3 rolling_force[2];                 // on the front and rear wheel (touching ones)
    bool rider_touched = false;
};
// `spheres`: the bike's world spheres as rider_world_spheres gives them now
// (null: worked out here).
void find_bike_ground_contacts(const Terrain& t, BikeState& bike, GroundContacts& out,
                               const std::vector<WorldSphere>* spheres = nullptr);
// Returns what collide_bike_ground returns.
bool attach_bike_ground_contacts(PhysicsWorld& pw, BikeState& bike, GroundContacts& found);

// The world centres of every collision sphere of a rider, worked out once a
// tick and used for every pair and statue it meets.
struct WorldSphere {
    Vec3 centre;
    const ShapeSphere* sphere;
    int part;
};
void rider_world_spheres(const BikeState& bike, std::vector<WorldSphere>& out);

// The shapes of a track's statues and gate machines, looked up by name once
// rather than every tick, and room for the statues near one bike.
struct TrackShapes {
    const Track* track = nullptr;
    const void* statues_at = nullptr;
    size_t statue_count = 0, gate_count = 0;
    std::vector<const Shape*> statue, gate;  // null: none or unreadable
    // Statues stand still: their spheres' world centres (from statue_first[i]
    // on) and how far they reach from the statue's position.
    std::vector<Vec3> statue_centres;
    std::vector<int> statue_first;
    std::vector<float> statue_reach;
    std::vector<int> near;
};
// Looks the shapes up again when the track or its statue list changed.
void resolve_track_shapes(TrackShapes& shapes, const Track& track);

// The bike's part shapes (its world spheres) against the static track objects
// (statues with a shape) in the statue-grid cells within 6 ft of its frame.
// Contacts as against the ground; returns true when the rider's shape hit
// one in a way that starts a crash (same conditions as the ground).
bool collide_track_objects(PhysicsWorld& pw, const Track& track, TrackShapes& shapes, BikeState& bike,
                           const std::vector<WorldSphere>& spheres);

// What a bike set down at the start must be clear of: whether any of its
// part shapes overlaps a statue's shape (statue-grid cells within 6 ft of its
// frame) or a starting gate machine's shape, or another bike's part shapes.
bool bike_overlaps_track_objects(const Track& track, const BikeState& bike);
bool bikes_overlap(const BikeState& a, const BikeState& b);

// The bike's wheels (as spheres of their full radius) and part shapes
// against the starting gates that are up (tilt above 0): each gate's shape,
// posed with its machine at the gate's present tilt. A raised gate holds the
// bikes behind it; once down riders roll over it. Returns whether any touched.
bool collide_starting_gates(PhysicsWorld& pw, const Track& track, const TrackShapes& shapes, BikeState& bike,
                            const std::vector<WorldSphere>& spheres);

// The same two in halves, as the ground's: the contacts found side by side
// (touching only `out`, with the track's shapes already resolved), then made
// into joints on the world's thread: the statues' first (returning what
// collide_track_objects returns), then the gates'.
struct TrackContacts {
    std::vector<PendingContact> statues, gates;
    bool rider_hit = false;  // the rider's shape touched a statue
    std::vector<int> near;   // room for the statues near the bike
};
void find_track_object_contacts(const Track& track, const TrackShapes& shapes, const BikeState& bike,
                                const std::vector<WorldSphere>& spheres, TrackContacts& out);
bool attach_statue_contacts(PhysicsWorld& pw, BikeState& bike, TrackContacts& found);
void attach_gate_contacts(PhysicsWorld& pw, TrackContacts& found);

// Rider against rider: every part shape of one against every part shape of
// the other. With `joints` the touching pairs become contact joints; without
// (the other rider's motion comes from outside, or either was just reset) a
// clamped spring force is applied instead. Returns whether they touched.
bool collide_riders(PhysicsWorld& pw, BikeState& a, BikeState& b, bool joints);
// The same with both riders' world spheres already worked out this tick.
bool collide_rider_spheres(PhysicsWorld& pw, BikeState& a, const std::vector<WorldSphere>& sa, BikeState& b,
                           const std::vector<WorldSphere>& sb, bool joints);
