// Cameras as plain maths: the rider view from the rider's head, the chase
// camera behind the viewed bike, the trackside view from the track's cameras,
// and the matrices that turn a camera into what OpenGL wants. Nothing here
// touches GL, so every view is tested headless.
#pragma once

#include <functional>
#include <vector>

#include "core/vec.h"

// Column-major 4 x 4, the layout glLoadMatrixf takes.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Rotation of a body as three world-space columns: its local x, y, z axes.
// Bike-local axes: x along the axles, y up, z backwards.
struct Basis {
    Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
};

struct ViewCamera {
    Vec3 eye;
    Vec3 forward{0, 0, -1};  // unit
    Vec3 up{0, 1, 0};        // unit, square to forward
    float fov = 90;          // degrees, horizontal (the "fov" setting's sense)
};

Mat4 multiply(const Mat4& a, const Mat4& b);
Vec3 transform_point(const Mat4& m, Vec3 p);  // with the perspective divide
Mat4 perspective_matrix(float fov_y_degrees, float aspect, float near_plane, float far_plane);
Mat4 view_matrix(const ViewCamera& camera);  // world to eye, eye looking down -z

// The "fov" setting is the horizontal field of view (it is what a player means
// by it); GL wants the vertical one for the window's aspect.
float vertical_fov(float horizontal_degrees, float aspect);

// Rider view: from the head body, looking along the bike's forward (-z of its
// basis), raised by `height` (first_person_height, feet) along the head's up
// and pitched down by `pitch_degrees` (first_person_angle).
ViewCamera rider_camera(Vec3 head_position, const Basis& head, float height, float pitch_degrees);

// The rider view's pitch in degrees down: the player's angle, or more when
// that would leave the handlebars (`bars`, a world point) outside the lower
// part of the picture; they stay within 90% of its half-height below the
// centre. At most 45 degrees.
float rider_view_pitch(Vec3 eye, const Basis& head, Vec3 bars, float vertical_fov_degrees,
                       float pitch_degrees);

struct ChaseInput {
    Vec3 position;                 // the viewed bike's frame position
    Basis frame;                   // its rotation
    Vec3 velocity;                 // its frame velocity
    Vec3 centre{0, 2.52f, 0.52f};  // look-at offset in the bike's frame
    float distance = 10;           // "third_person_distance"
    float height = 5;              // "third_person_height"
    bool rigid = false;            // "rigid_camera"
    bool replayed = false;         // the slot is driven from recorded states
    float free_heading =
        0;  // with a replayed slot: free-camera heading (radians about y, 0 = looking +z)
};

// The horizontal direction the chase camera looks along: the bike's heading,
// swung towards its horizontal velocity as speed builds (all of it from 30 on),
// or the heading alone when rigid. Unit length; falls back to +z when the bike
// points straight up and stands still.
Vec3 chase_direction(const ChaseInput& in);

// What the cameras keep out of: a sphere round a bike and its rider or a
// placed model, or an upright cylinder round a tree.
struct CameraSolid {
    Vec3 centre;       // the sphere's centre, or the cylinder's base
    float radius = 0;  // ft
    float height = 0;  // > 0: an upright cylinder this tall
};
// True when p is inside the solid grown by `margin` all round.
bool inside_solid(const CameraSolid& solid, Vec3 p, float margin);

// Camera clearances: the near plane must not reach into a solid or the ground.
constexpr float kCameraSolidMargin = 0.5f;   // ft outside every solid
constexpr float kCameraGroundMargin = 1.0f;  // ft above the ground

// The eye brought in along its line of sight so that it ends outside every
// solid and above the ground by the margins above: the eye itself when it is
// clear, else the clear point nearest to it on the way to `target`, else the
// target itself.
Vec3 keep_eye_clear(Vec3 target, Vec3 eye, const std::vector<CameraSolid>& solids,
                    const std::function<float(float, float)>& ground_height);

// The chase camera: eye `distance` behind the look-at point along the chase
// direction and `height` above it, never lower than `clearance` above the
// ground under the eye, then brought in clear of the solids.
ViewCamera chase_camera(const ChaseInput& in,
                        const std::function<float(float, float)>& ground_height,
                        float clearance = 5, const std::vector<CameraSolid>& solids = {});

// Free chase camera of a replayed slot, moved by the control inputs.
struct FreeCamera {
    float distance = 10, height = 5, heading = 0;
};
// steering turns it, throttle/brake move it in and out, lean raises it.
void move_free_camera(FreeCamera& cam, float steer, float in_out, float up_down, float dt);

struct TracksideCamera {
    Vec3 position;
    float fov = 90;           // degrees
    float auto_fov_size = 0;  // > 0: zoom so that this size fills the view
};

// Picks the trackside camera: `choice` >= 0 is that camera; -1 (the default)
// takes the camera mapped to the rider's checkpoint when there is one, else
// the nearest camera. Returns -1 with no cameras at all.
int choose_trackside_camera(const std::vector<TracksideCamera>& cameras,
                            const int* checkpoint_camera, int checkpoint, Vec3 target, int choice);

// Looks from the camera at the target; the auto size narrows the field of
// view so that the size keeps its share of the picture at any distance. A
// camera standing in a solid or the ground is brought in clear of it.
ViewCamera trackside_camera(const TracksideCamera& cam, Vec3 target,
                            const std::vector<CameraSolid>& solids = {},
                            const std::function<float(float, float)>& ground_height = {});
