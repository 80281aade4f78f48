// Bike, rider, starting-gate and scenery models (".km"), made from simple
// solids. Bike parts are made in the bike's own coordinates as the bike is
// built (x along the axles, y up, z backwards), which is how the renderer
// places them; parts shared by every bike (wheels, rider) are made for the
// default bike.
#include <cmath>
#include <cstring>
#include <string>

#include "mesh.h"
#include "mkdata.h"
#include "model_layout.h"
#include "preview.h"
#include "render/shaders.h"
#include "sim/catalogue.h"
#include "track/timing_gates.h"

namespace {

Vec3 v3(float x, float y, float z) { return {x, y, z}; }
// Reflects a point across the bike's centre plane x = 0; this is how the right-hand points in
// BikePoints become their left-hand partners.
Vec3 mirror_x(Vec3 p) { return {-p.x, p.y, p.z}; }

// Points every part is built from, in bike coordinates.
struct BikePoints {
    // Positions copied straight from the BikeModel; axis is the unit vector from lower to head.
    Vec3 front, rear, head, lower, pivot, frame, rest, axis;  // axis: steering axis, up
    float front_ring, front_tube, rear_ring, rear_tube, spacing;
    // Each one adds a stored offset to a base point, so all four are absolute bike coordinates.
    Vec3 grip, peg, shoulder, hip;  // right-hand side (x > 0)
};

// Gathers everything the part builders read, so each builder depends only on these points. The
// four right-hand points each add an offset to a base point: grip to steering_head, peg to
// frame_position, and shoulder and hip to rider_rest.
BikePoints points_of(const BikeModel& b) {
    BikePoints p;
    p.front = b.front.axle;
    p.rear = b.rear.axle;
    p.head = b.steering_head;
    p.lower = b.lower_fork_position;
    p.pivot = b.swingarm_pivot;
    p.frame = b.frame_position;
    p.rest = b.rider_rest;
    // Normalized so builders can step along the steering axis in plain lengths: h - a * 0.45f lies
    // 0.45 down the axis from the head.
    p.axis = normalize(b.steering_head - b.lower_fork_position);
    p.front_ring = b.front.ring_radius;
    p.front_tube = b.front.tube_radius;
    p.rear_ring = b.rear.ring_radius;
    p.rear_tube = b.rear.tube_radius;
    p.spacing = b.fork_spacing;
    p.grip = b.steering_head + b.right_grip;
    p.peg = b.frame_position + b.right_grip2;
    p.shoulder = b.rider_rest + b.right_hand;
    p.hip = b.rider_rest + b.right_hand2;
    return p;
}

// Gives the angle about x that tilts a box's z axis onto the segment. Only the y and z differences
// count, so any x difference is ignored. A segment rising 1 while moving 1 in +z gives atan2(-1,
// 1) = -π/4.
float pitch_along(Vec3 from, Vec3 to) { return std::atan2(-(to.y - from.y), to.z - from.z); }

// A box standing along the segment from `a` to `b` (in the y-z plane).
void add_beam(MeshBuilder& m, Vec3 a, Vec3 b, float half_x, float half_y, UvRect uv) {
    // The box is centred on the segment with half length len/2, so its ends reach a and b; half_x
    // and half_y set the cross-section.
    Vec3 mid = (a + b) * 0.5f;
    float len = length(b - a);
    add_box(m, mid, v3(half_x, half_y, len / 2), pitch_along(a, b), uv);
}

// Builds the frame, engine, bodywork and exhaust, with meshes split by shininess. The order passed
// to encode_model is the order the preview colours in make_models follow, so the two lists must
// change together.
std::string frame_model(const BikePoints& p) {
    MeshBuilder metal = make_mesh(48), plastic = make_mesh(64), dark = make_mesh(8), engine = make_mesh(24),
                chrome = make_mesh(kReflectiveShininess);  // the exhaust mirrors the sky
    const Vec3 h = p.head, pv = p.pivot, a = p.axis;
    // Steering head tube, running from 0.45 below to 0.08 above the head along the steering axis.
    add_tube(metal, h - a * 0.45f, h + a * 0.08f, 0.13f, 10, kBikeFrame);
    // Each pass builds one side. Because s multiplies every x, the two sides are mirror images
    // across x = 0.
    for (float s : {-1.0f, 1.0f}) {
        Vec3 top{0.12f * s, h.y - 0.1f, h.z + 0.1f};
        Vec3 bend{0.28f * s, h.y - 0.38f, pv.z - 0.25f};
        Vec3 piv{0.28f * s, pv.y, pv.z};
        add_tube(metal, top, bend, 0.07f, 8, kBikeFrame);
        add_tube(metal, bend, piv, 0.07f, 8, kBikeFrame);
        add_tube(metal, bend, Vec3{0.22f * s, h.y - 0.05f, p.rear.z - 0.6f}, 0.045f, 6, kBikeFrame);
        // Radiators and shrouds either side of the tank.
        add_box(engine, Vec3{0.3f * s, h.y - 0.55f, h.z + 0.45f}, v3(0.1f, 0.34f, 0.06f), 0.2f, kBikeEngine);
        add_box(plastic, Vec3{0.43f * s, h.y - 0.33f, h.z + 0.58f}, v3(0.05f, 0.4f, 0.45f), 0.3f, kBikeGraphics);
        // Side panels under the seat.
        add_box(plastic, Vec3{0.34f * s, h.y - 0.22f, pv.z + 0.55f}, v3(0.04f, 0.26f, 0.45f), 0, kBikePlastic);
        // Foot pegs.
        Vec3 peg = s > 0 ? p.peg : mirror_x(p.peg);
        add_box(metal, peg, v3(0.16f, 0.04f, 0.07f), 0, kBikeFrame);
    }
    // A single down tube on the centre line runs from under the head down to 0.5 below the pivot,
    // then back to just ahead of the pivot.
    Vec3 down0{0, h.y - 0.35f, h.z + 0.05f}, down1{0, pv.y - 0.5f, h.z + 0.8f}, down2{0, pv.y - 0.5f, pv.z - 0.1f};
    add_tube(metal, down0, down1, 0.08f, 8, kBikeFrame);
    add_tube(metal, down1, down2, 0.07f, 8, kBikeFrame);
    // Engine: cases, cylinder, head.
    float ey = (pv.y - 0.45f + h.y - 0.45f) / 2, ez = (h.z + pv.z) / 2 + 0.1f;
    add_box(engine, Vec3{0, ey - 0.1f, ez}, v3(0.3f, 0.45f, 0.55f), 0, kBikeEngine);
    add_box(engine, Vec3{0, ey + 0.45f, ez - 0.25f}, v3(0.22f, 0.3f, 0.26f), -0.35f, kBikeEngine);
    add_box(engine, Vec3{0.33f, ey - 0.15f, ez - 0.1f}, v3(0.05f, 0.25f, 0.25f), 0, kBikeChrome);  // clutch cover
    // Tank, seat, rear fender.
    add_box(plastic, Vec3{0, h.y - 0.05f, h.z + 0.95f}, v3(0.4f, 0.24f, 0.5f), 0.12f, kBikePlastic);
    // The seat spans from 1.2 behind the head to 0.85 ahead of the rear axle. The box's centre and
    // half length come from those two ends, so the seat stretches with the wheelbase.
    float seat0 = h.z + 1.2f, seat1 = p.rear.z - 0.85f;
    add_box(dark, Vec3{0, h.y + 0.03f, (seat0 + seat1) / 2}, v3(0.27f, 0.1f, (seat1 - seat0) / 2), 0, kBikeBlack);
    add_box(plastic, Vec3{0, h.y - 0.05f, p.rear.z - 0.3f}, v3(0.3f, 0.07f, 0.75f), -0.1f, kBikePlastic);
    // Shock absorber with its spring.
    Vec3 sh0{0, h.y - 0.3f, pv.z - 0.05f}, sh1{0, pv.y - 0.2f, pv.z + 0.55f};
    add_tube(chrome, sh0, sh1, 0.07f, 8, kBikeChrome);
    // The spring sleeve covers the shock from 15% to 70% of its length and is wider than the
    // shaft, so it encloses it.
    add_tube(plastic, sh0 + (sh1 - sh0) * 0.15f, sh0 + (sh1 - sh0) * 0.7f, 0.13f, 8, kBikeGraphics);
    // Exhaust: header round the front of the engine, muffler up under the fender.
    Vec3 e0{0.12f, ey + 0.55f, ez - 0.5f}, e1{0.28f, ey - 0.2f, ez - 0.75f}, e2{0.36f, ey + 0.1f, pv.z},
        e3{0.37f, h.y - 0.25f, pv.z + 0.6f}, e4{0.35f, h.y - 0.02f, p.rear.z - 0.45f};
    // Each pipe segment starts where the previous one ended, so header and muffler form one
    // continuous run; the last segment, 0.16 thick, is the muffler.
    add_tube(chrome, e0, e1, 0.07f, 8, kBikeChrome);
    add_tube(chrome, e1, e2, 0.07f, 8, kBikeChrome);
    add_tube(chrome, e2, e3, 0.08f, 8, kBikeChrome);
    add_tube(chrome, e3, e4, 0.16f, 10, kBikeChrome);
    return encode_model({plastic, metal, engine, dark, chrome});
}

// Builds the parts that turn with the bars: both clamps, the upper fork tubes and the handlebar.
// The mesh order {chrome, metal, dark} matches its preview colours.
std::string fork_upper_model(const BikePoints& p) {
    MeshBuilder chrome = make_mesh(96), metal = make_mesh(48), dark = make_mesh(8);
    const Vec3 h = p.head, a = p.axis;
    float half = p.spacing / 2;
    // Each clamp is 0.12 wider than the fork spacing on each side, so it wraps both tubes.
    add_box(metal, h, v3(half + 0.12f, 0.06f, 0.13f), 0, kBikeFrame);
    add_box(metal, h - a * 0.38f, v3(half + 0.12f, 0.07f, 0.14f), 0, kBikeFrame);
    // Each fork tube sits half the spacing to one side and runs from 0.1 above to 1.1 below the
    // head along the steering axis.
    for (float s : {-1.0f, 1.0f}) add_tube(chrome, h + a * 0.1f + v3(s * half, 0, 0), h - a * 1.1f + v3(s * half, 0, 0), 0.085f, 10, kBikeChrome);
    // Bars on risers, grips and levers.
    Vec3 gr = p.grip, gl = mirror_x(p.grip);
    Vec3 bar_mid{0, gr.y - 0.05f, gr.z - 0.03f};
    add_tube(metal, h + v3(0.15f, 0.05f, 0), bar_mid + v3(0.15f, 0, 0), 0.05f, 6, kBikeFrame);
    add_tube(metal, h + v3(-0.15f, 0.05f, 0), bar_mid + v3(-0.15f, 0, 0), 0.05f, 6, kBikeFrame);
    // The bar ends 78% of the way from bar_mid to each grip, and the rubber grips run from there
    // to 0.08 past the grip point. For example, a grip at x = 0.9 with bar_mid at x = 0 puts the
    // bar end at x = 0.702.
    add_tube(metal, gl * 0.78f + bar_mid * 0.22f, gr * 0.78f + bar_mid * 0.22f, 0.045f, 8, kBikeFrame);
    add_tube(dark, gr * 0.78f + bar_mid * 0.22f, gr + v3(0.08f, 0, 0), 0.07f, 8, kBikeBlack);
    add_tube(dark, gl * 0.78f + bar_mid * 0.22f, gl - v3(0.08f, 0, 0), 0.07f, 8, kBikeBlack);
    // Each lever sits 0.15 inward of its grip and 0.2 forward of it, since z runs backwards.
    for (Vec3 g : {gr, gl}) add_box(metal, g + v3(g.x > 0 ? -0.15f : 0.15f, 0.02f, -0.2f), v3(0.2f, 0.02f, 0.03f), 0, kBikeFrame);
    return encode_model({chrome, metal, dark});
}

// Builds the lower fork legs, the front axle and the front fender, all placed from the front axle.
std::string fork_lower_model(const BikePoints& p) {
    MeshBuilder legs = make_mesh(32), plastic = make_mesh(64), metal = make_mesh(48);
    float half = p.spacing / 2;
    for (float s : {-1.0f, 1.0f}) {
        Vec3 off{s * half, 0, 0};
        // Each leg starts 0.2 up the axis from the lower fork point and ends at the front axle.
        add_tube(legs, p.lower + p.axis * 0.2f + off, p.front + off, 0.11f, 10, kBikeBlack);
    }
    add_tube(metal, p.front - v3(half + 0.05f, 0, 0), p.front + v3(half + 0.05f, 0, 0), 0.05f, 6, kBikeFrame);
    // Front fender, riding on the lower legs above the tyre.
    float top = p.front.y + p.front_ring + p.front_tube + 0.12f;
    add_box(plastic, Vec3{0, top, p.front.z - 0.05f}, v3(0.22f, 0.06f, 0.7f), 0.12f, kBikePlastic);
    add_box(plastic, Vec3{0, top - 0.04f, p.front.z + 0.55f}, v3(0.2f, 0.05f, 0.25f), -0.35f, kBikePlastic);
    return encode_model({legs, plastic, metal});
}

// Two beams run from just outside the pivot to just outside the rear axle. A cross tube sits at
// each end, and the chain runs on the left (-x), above and below the arm.
std::string swingarm_model(const BikePoints& p) {
    MeshBuilder metal = make_mesh(48), dark = make_mesh(8);
    for (float s : {-1.0f, 1.0f}) add_beam(metal, p.pivot + v3(0.3f * s, 0, 0), p.rear + v3(0.32f * s, 0, 0), 0.06f, 0.11f, kBikeFrame);
    add_tube(metal, p.pivot - v3(0.35f, 0, 0), p.pivot + v3(0.35f, 0, 0), 0.07f, 8, kBikeFrame);
    add_tube(metal, p.rear - v3(0.4f, 0, 0), p.rear + v3(0.4f, 0, 0), 0.05f, 6, kBikeFrame);
    // Chain guide and chain run along the left arm.
    add_beam(dark, p.pivot + v3(-0.4f, 0.12f, 0.1f), p.rear + v3(-0.42f, 0.12f, -0.3f), 0.02f, 0.02f, kBikeBlack);
    add_beam(dark, p.pivot + v3(-0.4f, -0.12f, 0.1f), p.rear + v3(-0.42f, -0.14f, -0.3f), 0.02f, 0.02f, kBikeBlack);
    return encode_model({metal, dark});
}

// Builds one wheel at the given axle, using ring and tube as the tyre torus radii. The mesh order
// {tyre, rim, hub} matches the preview's colours.
std::string wheel_model(Vec3 axle, float ring, float tube, bool front) {
    MeshBuilder tyre = make_mesh(4), rim = make_mesh(80), hub = make_mesh(48);
    add_torus(tyre, axle, ring, tube, 32, 8, kWheelTyre);
    // The rim ring sits 0.85 tube radii inside the ring, so it overlaps the tyre's inner edge
    // slightly. For example, ring 1.0 and tube 0.3 give rim_r 0.745, against a tyre inner edge at
    // 0.7.
    float rim_r = ring - tube * 0.85f;
    add_torus(rim, axle, rim_r, 0.05f, 32, 6, kWheelRim);
    add_tube(hub, axle - v3(0.2f, 0, 0), axle + v3(0.2f, 0, 0), 0.13f, 10, kWheelHub);
    // Sixteen uncapped four-sided spokes alternate hub sides by ±0.16 in x. Each hub end is turned
    // 0.3 rad ahead of its rim end, so the spokes cross rather than point at the axle.
    for (int i = 0; i < 16; ++i) {
        float ang = 6.2831853f * i / 16;
        float side = (i % 2) ? 0.16f : -0.16f;
        Vec3 at_rim = axle + v3(0, std::sin(ang) * rim_r, std::cos(ang) * rim_r);
        Vec3 at_hub = axle + v3(side, std::sin(ang + 0.3f) * 0.12f, std::cos(ang + 0.3f) * 0.12f);
        add_tube(rim, at_hub, at_rim, 0.012f, 4, kWheelRim, false);
    }
    // Brake disc: front on the left, rear on the right.
    float dx = front ? -0.22f : 0.22f;
    // A capped tube only 0.02 long reads as a disc; its radius differs front and rear.
    add_tube(hub, axle + v3(dx - 0.01f, 0, 0), axle + v3(dx + 0.01f, 0, 0), front ? 0.4f : 0.33f, 16, kWheelHub);
    return encode_model({tyre, rim, hub});
}

// Places number plates on both sides under the seat, from 0.15 to 0.95 behind the pivot and from
// 0.5 below to 0.05 above the head. The left plate lists its corners in reverse, so each stays
// counter-clockwise from its own outward side.
std::string side_plates_model(const BikePoints& p) {
    MeshBuilder plate = make_mesh(16);
    float z0 = p.pivot.z + 0.15f, z1 = p.pivot.z + 0.95f, y0 = p.head.y - 0.5f, y1 = p.head.y + 0.05f;
    // Right side seen from +x: front (smaller z) on the viewer's right.
    add_plate(plate, {0.4f, y1, z1}, {0.4f, y1, z0}, {0.4f, y0, z0}, {0.4f, y0, z1}, {1, 0, 0});
    add_plate(plate, {-0.4f, y1, z0}, {-0.4f, y1, z1}, {-0.4f, y0, z1}, {-0.4f, y0, z0}, {-1, 0, 0});
    return encode_model({plate});
}

// The plate's corners lie ±0.32 along the steering axis and ±0.36 in x around a point just ahead
// of and above the head, so the plate leans with the axis.
std::string front_plate_model(const BikePoints& p) {
    MeshBuilder plate = make_mesh(16);
    Vec3 c = p.head + p.axis * 0.15f + v3(0, 0.05f, -0.3f);
    Vec3 up = p.axis * 0.32f, side{0.36f, 0, 0};
    Vec3 out = cross(p.axis, Vec3{1, 0, 0});  // forward and a little up
    // The cross product's sign depends on how the axis leans, so it is flipped when needed to
    // point toward -z, the front. For an upright axis (0, 1, 0), the product is already (0, 0,
    // -1).
    if (out.z > 0) out = -out;
    add_plate(plate, c + up - side, c + up + side, c - up + side, c - up - side, out);
    return encode_model({plate});
}

// The rider in the attack position: elbows up, knees forward, feet on the pegs.
void rider_limbs(const BikePoints& p, MeshBuilder& jersey, MeshBuilder& pants, MeshBuilder& gear) {
    // Every right-hand point goes through side() for the left pass. Elbows sit midway between
    // shoulder and grip, pushed 0.3 outward, 0.05 down and 0.15 back. Knees sit midway between hip
    // and peg, pushed 0.12 outward, 0.2 up and 0.6 forward.
    for (float s : {-1.0f, 1.0f}) {
        auto side = [&](Vec3 v) { return s > 0 ? v : mirror_x(v); };
        Vec3 sh = side(p.shoulder), grip = side(p.grip), hip = side(p.hip), peg = side(p.peg);
        Vec3 elbow = (sh + grip) * 0.5f + Vec3{0.3f * s, -0.05f, 0.15f};
        add_tube(jersey, sh, elbow, 0.15f, 8, kRiderJersey);
        add_tube(jersey, elbow, grip, 0.12f, 8, kRiderJersey);
        // Gloves share the gear region with the shins and boots.
        add_ellipsoid(gear, grip, v3(0.1f, 0.1f, 0.12f), 8, 5, kRiderGear);
        Vec3 knee = (hip + peg) * 0.5f + Vec3{0.12f * s, 0.2f, -0.6f};
        add_tube(pants, hip, knee, 0.2f, 8, kRiderPants);
        // The shin ends 0.2 above the peg, where the boot box begins.
        Vec3 ankle = peg + Vec3{0, 0.2f, 0.05f};
        add_tube(gear, knee, ankle, 0.16f, 8, kRiderGear);
        add_box(gear, peg + Vec3{0, 0.05f, -0.1f}, v3(0.12f, 0.1f, 0.3f), 0, kRiderGear);
    }
}

// With first_person set, the torso, hips and neck are left out and only the limbs remain. The mesh
// order {jersey, pants, gear} matches its preview colours.
std::string rider_body_model(const BikePoints& p, bool first_person) {
    MeshBuilder jersey = make_mesh(12), pants = make_mesh(12), gear = make_mesh(24);
    rider_limbs(p, jersey, pants, gear);
    if (!first_person) {
        add_ellipsoid(jersey, p.rest + v3(0, 0.25f, -0.05f), v3(0.55f, 0.72f, 0.4f), 12, 8, kRiderJersey);
        add_ellipsoid(pants, p.rest + v3(0, -0.62f, 0.15f), v3(0.48f, 0.38f, 0.42f), 12, 6, kRiderPants);
        add_tube(jersey, p.rest + v3(0, 0.85f, -0.2f), p.rest + v3(0, 1.0f, -0.28f), 0.14f, 8, kRiderJersey);
    }
    return encode_model({jersey, pants, gear});
}

std::string rider_head_model(const BikePoints& p) {
    MeshBuilder shell = make_mesh(96), goggles = make_mesh(64);
    // The helmet is centred 1.15 above and 0.3 ahead of the rest point. The chin guard and peak
    // share the shell mesh and region; only the goggles use their own.
    Vec3 h = p.rest + v3(0, 1.15f, -0.3f);
    add_ellipsoid(shell, h, v3(0.4f, 0.43f, 0.48f), 14, 9, kHelmetShell);
    add_ellipsoid(shell, h + v3(0, -0.25f, -0.35f), v3(0.24f, 0.16f, 0.2f), 10, 5, kHelmetShell);  // chin guard
    add_box(shell, h + v3(0, 0.3f, -0.45f), v3(0.3f, 0.02f, 0.18f), -0.25f, kHelmetShell);          // peak
    add_box(goggles, h + v3(0, 0.04f, -0.43f), v3(0.3f, 0.08f, 0.06f), 0, kHelmetGoggles);
    return encode_model({shell, goggles});
}

std::string rider_plate_model(const BikePoints& p) {
    MeshBuilder plate = make_mesh(16);
    // The back plate sits 0.35 above and 0.42 behind the rest point. Its top edge leans back 0.12
    // for every 0.26 of height, and it faces back and up.
    Vec3 c = p.rest + v3(0, 0.35f, 0.42f);
    Vec3 up{0, 0.26f, 0.12f}, side{0.3f, 0, 0};
    add_plate(plate, c + up + side, c + up - side, c - up - side, c - up + side, Vec3{0, 0.4f, 1});
    return encode_model({plate});
}

// The gate machine lies down when dropped (that is its rest pose) and is
// drawn tilted up while raised. Its +z side faces the riders. The plate
// leans back by the raised tilt, so the raised gate stands upright where
// its solid wall (startgate.shp) holds the front tyres, 2 ft high.
std::string startgate_model() {
    // The hinge tube lies along x at height 0.15, and the plate rises 2 units from it toward -z at
    // angle el above horizontal.
    MeshBuilder plate = make_mesh(32), frame = make_mesh(48);
    add_tube(frame, v3(-1.6f, 0.15f, 0), v3(1.6f, 0.15f, 0), 0.08f, 8, kGateFrame);
    float len = 2.0f, el = 1.5707963f - kGateRaisedTilt;
    Vec3 tip{0, 0.15f + len * std::sin(el), -len * std::cos(el)};
    add_plate(plate, v3(-1.5f, tip.y, tip.z), v3(1.5f, tip.y, tip.z), v3(1.5f, 0.15f, 0), v3(-1.5f, 0.15f, 0),
              Vec3{0, std::cos(el), std::sin(el)});
    for (float s : {-1.0f, 1.0f}) add_box(frame, v3(1.62f * s, 0.2f, -0.3f), v3(0.05f, 0.2f, 0.45f), 0, kGateFrame);
    // The base slab reaches from the hinge to 1.8 toward -z, on the side the plate leans to.
    add_box(frame, v3(0, 0.05f, -0.9f), v3(1.62f, 0.05f, 0.9f), 0, kGateFrame);
    return encode_model({plate, frame});
}

std::string tuffblock_model() {
    MeshBuilder m = make_mesh(24);
    // Centre height equals half height, so the block stands on y = 0; it uses its whole texture
    // with no inset.
    add_box(m, v3(0, 0.55f, 0), v3(0.55f, 0.55f, 1.6f), 0, UvRect{0, 0, 1, 1});
    return encode_model({m});
}

std::string haybale_model() {
    MeshBuilder m = make_mesh(2);
    // Same footing as the tuff block: centre 0.65 up with half height 0.65.
    add_box(m, v3(0, 0.65f, 0), v3(0.75f, 0.65f, 1.4f), 0, UvRect{0, 0, 1, 1});
    return encode_model({m});
}

std::string marker_model() {
    MeshBuilder pole = make_mesh(16), flag = make_mesh(8);
    // The pole maps onto the texture's lowest 40%. The flag gets the whole texture, faces +x, and
    // hangs 0.6 down from the pole top and 0.9 along z.
    add_tube(pole, v3(0, 0, 0), v3(0, 3.2f, 0), 0.04f, 6, UvRect{0, 0.6f, 1, 1});
    add_plate(flag, v3(0, 3.2f, 0), v3(0, 3.2f, 0.9f), v3(0, 2.6f, 0.9f), v3(0, 2.6f, 0), Vec3{1, 0, 0});
    return encode_model({pole, flag});
}

}  // namespace

// Writes each bike's own parts first, then the shared wheels and rider fitted to the default bike,
// the lower-detail copies, the preview picture and the scenery. Each BikePartFiles name is written
// with its first character skipped.
void make_models(Output& out) {
    const BikeModel* models = bike_models();
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel& b = models[i];
        BikePoints p = points_of(b);
        write_text(out, b.files.frame_model + 1, frame_model(p));
        write_text(out, b.files.fork_upper_model + 1, fork_upper_model(p));
        write_text(out, b.files.fork_lower_model + 1, fork_lower_model(p));
        write_text(out, b.files.swingarm_model + 1, swingarm_model(p));
        write_text(out, b.files.side_plates_model + 1, side_plates_model(p));
        write_text(out, b.files.front_plate_model + 1, front_plate_model(p));
    }
    // Shared parts fit the default bike.
    const BikeModel* def = find_bike_model(bike_menu_keys()[0]);
    if (!def) def = &models[0];
    BikePoints p = points_of(*def);
    const BikePartFiles& f = def->files;
    write_text(out, f.front_wheel_model + 1, wheel_model(p.front, p.front_ring, p.front_tube, true));
    write_text(out, f.rear_wheel_model + 1, wheel_model(p.rear, p.rear_ring, p.rear_tube, false));
    write_text(out, f.rider_body_model + 1, rider_body_model(p, false));
    write_text(out, f.rider_body_fp_model + 1, rider_body_model(p, true));
    write_text(out, f.rider_head_model + 1, rider_head_model(p));
    write_text(out, f.rider_plate_model + 1, rider_plate_model(p));

    // Lower-detail bikes and riders from 32 ft on ("_lod5": 2^5 ft), with
    // half the sides on every round part.
    auto lod_name = [](const char* model) {
        // Cuts the three characters of ".km" and appends "_lod5.km", so names must end in ".km".
        std::string name = model + 1;  // "<stem>.km"
        return name.substr(0, name.size() - 3) + "_lod5.km";
    };
    // mesh_detail() is shared state read while round parts are built. It must be set before these
    // builders run and reset to 1 before the preview and scenery below, which stay at full detail.
    // Plates, the rider plate and the first-person body get no low-detail copies.
    mesh_detail().divisor = 2;
    for (int i = 0; i < kBikeModelCount; ++i) {
        const BikeModel& b = models[i];
        BikePoints bp = points_of(b);
        write_text(out, lod_name(b.files.frame_model), frame_model(bp));
        write_text(out, lod_name(b.files.fork_upper_model), fork_upper_model(bp));
        write_text(out, lod_name(b.files.fork_lower_model), fork_lower_model(bp));
        write_text(out, lod_name(b.files.swingarm_model), swingarm_model(bp));
    }
    write_text(out, lod_name(f.front_wheel_model), wheel_model(p.front, p.front_ring, p.front_tube, true));
    write_text(out, lod_name(f.rear_wheel_model), wheel_model(p.rear, p.rear_ring, p.rear_tube, false));
    write_text(out, lod_name(f.rider_body_model), rider_body_model(p, false));
    write_text(out, lod_name(f.rider_head_model), rider_head_model(p));
    mesh_detail().divisor = 1;

    {
        // Each channel runs from 0 to 255. Each part lists one colour per mesh, in the order its
        // builder passes meshes to encode_model.
        const Vec3 red{215, 40, 40}, grey{170, 170, 178}, black{40, 40, 44}, engine{90, 90, 96}, chrome{220, 220, 228},
            white{240, 240, 240}, blue{60, 60, 150};
        std::vector<PreviewPart> parts = {
            {frame_model(p), {red, grey, engine, black, chrome}},
            {fork_upper_model(p), {chrome, grey, black}},
            {fork_lower_model(p), {black, red, grey}},
            {swingarm_model(p), {grey, black}},
            {wheel_model(p.front, p.front_ring, p.front_tube, true), {black, grey, chrome}},
            {wheel_model(p.rear, p.rear_ring, p.rear_tube, false), {black, grey, chrome}},
            {side_plates_model(p), {white}},
            {front_plate_model(p), {white}},
            {rider_body_model(p, false), {blue, black, white}},
            {rider_head_model(p), {white, black}},
            {rider_plate_model(p), {white}},
        };
        preview_models(out, "bike.png", parts);
    }
    // The gate and scenery use fixed names rather than BikePartFiles.
    write_text(out, "startgate.km", startgate_model());
    write_text(out, "scenery/tuffblock.km", tuffblock_model());
    write_text(out, "scenery/haybale.km", haybale_model());
    write_text(out, "scenery/marker.km", marker_model());
}
