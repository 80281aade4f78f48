// The rider state record: one rider's pose squeezed into 39 bytes. It is the
// unit of the state history, of demo files and of the network's state packets.
//
// Layout (multi-byte values little-endian; every quantity clamped to its range,
// then quantised with floor; a NaN counts as 0 before clamping):
//
//   0-2   frame x          0 .. terrain width             24 bits
//   3-5   frame y          scale.y_min .. + scale.y_range 24 bits
//   6-8   frame z          0 .. terrain width             24 bits
//   9-16  frame quaternion w, x, y, z, each -1 .. 1      16 bits each
//   17    steering angle   -pi/4 .. pi/4                  8 bits
//   18    swing-arm angle  -travel .. 0                   8 bits, bit 0 = 1 ("present")
//   19    fork position    -travel .. 0                   8 bits, bit 0 = parity of byte 37
//   20-25 rider - frame    x, y, z, each -16 .. 16 ft     16 bits each
//   26-33 rider quaternion as bytes 9-16
//   34    front wheel angle -pi .. pi                     8 bits
//   35    rear wheel angle  -pi .. pi                     8 bits
//   36    drive byte: bits 0-2 gear, bit 3 clutch engaged, bits 4-7 throttle x 15;
//         crashed: bits 0-2 = 7, bits 4-7 = min(15, (15c - 15) div 127) for
//         the crash countdown c
//   37-38 engine speed     0 .. 32768 rpm                 16 bits
//
// Records carry no bodies but the frame and the rider: the wheels, forks and
// swing-arm are put back from the joint angles and the bike's own geometry.
#pragma once

#include <array>
#include <cstdint>

#include "core/vec.h"

struct BikeModel;
struct BikeState;
struct Terrain;

constexpr int kRecordSize = 39;
using StateRecord = std::array<uint8_t, kRecordSize>;
constexpr int kCrashGear = 7;

// The box positions are quantised in. Fixed when a track is loaded, from the
// heights as the files give them plus headroom, so that digging, flat ground
// or a bike in the air never moves or collapses it: a demo made on a track
// decodes the same on every later load of that track.
struct RecordScale {
    float width = 1;  // x and z: 0 .. width
    float y_min = 0;  // y: y_min .. y_min + y_range
    float y_range = 1;
};
RecordScale record_scale_for(const Terrain& terrain);

// World positions in double: 24-bit steps across a large track are finer
// than a float resolves there.
struct DVec3 {
    double x = 0, y = 0, z = 0;
};

// What a record holds, as values. Decoding gives the middle of each step.
struct RecordFields {
    DVec3 frame;
    float frame_q[4] = {1, 0, 0, 0};  // w, x, y, z
    float steer = 0;                  // rad
    float swingarm = 0;               // rad, -travel .. 0
    float fork = 0;                   // ft, -travel .. 0
    Vec3 rider_offset;                // rider body minus frame, ft
    float rider_q[4] = {1, 0, 0, 0};
    float front_wheel = 0, rear_wheel = 0;  // rad
    int gear = 0;                           // 0..6, or kCrashGear while crashed
    bool clutch = false;                    // clutch engaged at all
    float throttle = 0;                     // 0..1
    int crash = 0;                          // crash countdown (ticks); 0 riding
    float rpm = 0;
};

StateRecord encode_fields(const RecordFields& f, const RecordScale& scale, float fork_travel,
                          float swingarm_travel);
RecordFields decode_fields(const StateRecord& r, const RecordScale& scale, float fork_travel,
                           float swingarm_travel);

// Whether a record carries the "present" bit and a marker that agrees with its
// engine speed (an all-zero or torn record does not).
bool record_intact(const StateRecord& r);

// A rider's record as the bike stands now.
StateRecord encode_bike(const BikeState& bike, const RecordScale& scale);

// Where a record puts each of the seven bodies (world positions and w, x, y, z
// quaternions). A rider quaternion of norm below 0.5 (a record that never
// carried one) is returned with norm 0 so that the caller keeps the last.
struct BodyPoses {
    DVec3 position[7];
    double q[7][4];
};
BodyPoses decode_body_poses(const BikeModel& model, const StateRecord& r, const RecordScale& scale);

// Blends two records with fraction f (records of a version 4 demo are not
// blended: the older one is returned). Positions extrapolate for f above 1;
// other fields stop at the newer record. Orientations take the short way,
// wheels are taken to turn forwards, the drive byte's throttle (or crash)
// half comes from the older record and its gear half from the nearer one.
StateRecord blend_records(const StateRecord& older, const StateRecord& newer, float f,
                          int version = 6);
