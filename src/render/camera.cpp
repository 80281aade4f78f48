/*
 * Camera maths for rendering: each camera builder works out an eye point and a direction, and
 * look_along turns those into a square, unit eye basis. view_matrix and perspective_matrix then
 * turn the camera into column-major matrices for GL. The chase and trackside cameras share
 * keep_eye_clear, which pulls the eye in towards the target until it is clear of the solids and
 * the ground.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;

Vec3 horizontal(Vec3 v) {
    return {v.x, 0, v.z};
}

// Eye basis from a forward direction and a rough up.
ViewCamera look_along(Vec3 eye, Vec3 forward, Vec3 rough_up, float fov) {
    ViewCamera c;
    c.eye = eye;
    c.forward = normalize(forward);
    if (length(c.forward) == 0) c.forward = {0, 0, -1};
    Vec3 right = cross(c.forward, rough_up);
    if (length(right) < 1e-6f) right = cross(c.forward, Vec3{0, 0, 1});
    if (length(right) < 1e-6f) right = Vec3{1, 0, 0};
    right = normalize(right);
    c.up = normalize(cross(right, c.forward));
    c.fov = fov;
    return c;
}

}  // namespace

// Element (row, col) sits at col*4+row, and r = a * b, so a point transformed by r goes through b
// first and then a.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[col * 4 + k];
            r.m[col * 4 + row] = s;
        }
    return r;
}

Vec3 transform_point(const Mat4& m, Vec3 p) {
    float x = m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12];
    float y = m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13];
    float z = m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14];
    float w = m.m[3] * p.x + m.m[7] * p.y + m.m[11] * p.z + m.m[15];
    // The divide is skipped when w is 1, an affine matrix, and when w is 0, a point on the eye
    // plane, which avoids a division by zero.
    if (w != 0 && w != 1) return {x / w, y / w, z / w};
    return {x, y, z};
}

Mat4 perspective_matrix(float fov_y_degrees, float aspect, float near_plane, float far_plane) {
    // f is the cotangent of half the vertical field of view; fov/2 in radians is degrees*pi/360.
    // For example, 90 degrees gives f = 1.
    float f = 1.0f / std::tan(fov_y_degrees * kPi / 360.0f);
    Mat4 r;
    r.m[0] = f / aspect;
    r.m[5] = f;
    // With m[11] = -1 and m[15] = 0, w becomes -z. This maps z = -near to depth -1 and z = -far to
    // +1.
    r.m[10] = (far_plane + near_plane) / (near_plane - far_plane);
    r.m[11] = -1;
    r.m[14] = 2 * far_plane * near_plane / (near_plane - far_plane);
    r.m[15] = 0;
    return r;
}

// The rows are s, u and -f, and the translation is minus that rotation applied to the eye. That is
// why m[14] is +dot(f, eye). s is rebuilt from f and up, so an up that is slightly off square is
// tolerated.
Mat4 view_matrix(const ViewCamera& c) {
    Vec3 f = normalize(c.forward);
    Vec3 s = normalize(cross(f, c.up));
    Vec3 u = cross(s, f);
    Mat4 r;
    r.m[0] = s.x;
    r.m[4] = s.y;
    r.m[8] = s.z;
    r.m[1] = u.x;
    r.m[5] = u.y;
    r.m[9] = u.z;
    r.m[2] = -f.x;
    r.m[6] = -f.y;
    r.m[10] = -f.z;
    r.m[12] = -dot(s, c.eye);
    r.m[13] = -dot(u, c.eye);
    r.m[14] = dot(f, c.eye);
    return r;
}

float vertical_fov(float horizontal_degrees, float aspect) {
    float h = std::clamp(horizontal_degrees, 1.0f, 179.0f) * kPi / 180.0f;
    if (aspect <= 0) aspect = 1;
    // The formula is 2*atan(tan(h/2)/aspect). For 90 degrees at 16:9, tan 45 = 1, divided by 1.778
    // gives 0.5625, so the result is about 58.7 degrees. The clamp keeps tan finite, and a
    // non-positive aspect counts as square.
    return 2.0f * std::atan(std::tan(h / 2) / aspect) * 180.0f / kPi;
}

ViewCamera rider_camera(Vec3 head_position, const Basis& head, float height, float pitch_degrees) {
    float a = pitch_degrees * kPi / 180.0f;
    Vec3 forward = -head.z;
    // Pitching down turns the forward towards -up.
    Vec3 f = forward * std::cos(a) - head.y * std::sin(a);
    Vec3 up = head.y * std::cos(a) + forward * std::sin(a);
    ViewCamera c = look_along(head_position + head.y * height, f, up, 90);
    return c;
}

float rider_view_pitch(Vec3 eye, const Basis& head, Vec3 bars, float vertical_fov_degrees,
                       float pitch_degrees) {
    Vec3 d = bars - eye;
    float ahead = dot(d, -head.z), below = -dot(d, head.y);
    // When the bars are not ahead of the eye (including NaN), the player's angle is kept.
    if (!(ahead > 0)) return pitch_degrees;
    float angle = std::atan2(below, ahead) * 180.0f / kPi;
    // For example, bars 40 degrees below with a 60-degree view need 40 - 27 = 13 degrees. The
    // result is never below the player's pitch and never above max(pitch, 45).
    float needed = angle - 0.9f * vertical_fov_degrees * 0.5f;
    return std::clamp(std::max(pitch_degrees, needed), pitch_degrees,
                      std::max(pitch_degrees, 45.0f));
}

Vec3 chase_direction(const ChaseInput& in) {
    // A heading of 0 looks along +z, and heading pi/2 looks along +x.
    if (in.replayed) return {std::sin(in.free_heading), 0, std::cos(in.free_heading)};
    Vec3 heading = normalize(horizontal(-in.frame.z));
    // A bike pointing straight up has no horizontal forward, so its projected up axis is used
    // instead.
    if (length(heading) == 0) heading = normalize(horizontal(in.frame.y));
    if (length(heading) == 0) heading = {0, 0, 1};
    Vec3 dir = heading;
    if (!in.rigid) {
        Vec3 hv = horizontal(in.velocity);
        float speed = length(hv);
        if (speed >= 30) {
            dir = hv;
        } else {
            // The blend runs from the pure heading at speed 10 to the pure velocity at 30. The
            // velocity is not normalised, so at speed 20 (f = 0.5) the sum is mostly velocity.
            float f = std::clamp((speed - 10) * 0.05f, 0.0f, 1.0f);
            dir = heading + (hv - heading) * f;
        }
    }
    dir = normalize(dir);
    // When the blend cancels to zero, for example when rolling backwards, the heading is used.
    if (length(dir) == 0) dir = heading;
    return dir;
}

bool inside_solid(const CameraSolid& s, Vec3 p, float margin) {
    float r = s.radius + margin;
    if (s.height > 0) {
        if (p.y < s.centre.y - margin || p.y > s.centre.y + s.height + margin) return false;
        float dx = p.x - s.centre.x, dz = p.z - s.centre.z;
        // The comparisons are strict, so a point exactly on the grown surface counts as clear.
        return dx * dx + dz * dz < r * r;
    }
    Vec3 d = p - s.centre;
    return dot(d, d) < r * r;
}

Vec3 keep_eye_clear(Vec3 target, Vec3 eye, const std::vector<CameraSolid>& solids,
                    const std::function<float(float, float)>& ground_height) {
    auto clear = [&](Vec3 p) {
        if (ground_height && p.y < ground_height(p.x, p.z) + kCameraGroundMargin) return false;
        for (const CameraSolid& s : solids)
            if (inside_solid(s, p, kCameraSolidMargin)) return false;
        return true;
    };
    if (clear(eye)) return eye;
    // In from the eye in steps of at most a tenth of a foot.
    Vec3 d = target - eye;
    // This is one step per tenth of a foot plus one; for example, 10 ft gives 101 steps. The loop
    // checks neither the eye nor the target, and the target is returned unchecked.
    int steps = std::clamp(int(length(d) * 10) + 1, 1, 10000);
    for (int i = 1; i < steps; ++i) {
        Vec3 p = eye + d * (float(i) / float(steps));
        if (clear(p)) return p;
    }
    return target;
}

ViewCamera chase_camera(const ChaseInput& in,
                        const std::function<float(float, float)>& ground_height, float clearance,
                        const std::vector<CameraSolid>& solids) {
    Vec3 target = in.position + in.frame.x * in.centre.x + in.frame.y * in.centre.y +
                  in.frame.z * in.centre.z;
    Vec3 dir = chase_direction(in);
    // The height is added along world y, not the bike's up. Ground clearance comes first, and
    // keep_eye_clear may then move the eye nearer.
    Vec3 eye = target - dir * in.distance + Vec3{0, in.height, 0};
    if (ground_height) eye.y = std::max(eye.y, ground_height(eye.x, eye.z) + clearance);
    eye = keep_eye_clear(target, eye, solids, ground_height);
    return look_along(eye, target - eye, Vec3{0, 1, 0}, 90);
}

void move_free_camera(FreeCamera& cam, float steer, float in_out, float up_down, float dt) {
    cam.heading += steer * 1.5f * dt;
    cam.distance = std::clamp(cam.distance - in_out * 10 * dt, 2.0f, 100.0f);
    cam.height = std::clamp(cam.height + up_down * 5 * dt, -5.0f, 50.0f);
}

int choose_trackside_camera(const std::vector<TracksideCamera>& cameras,
                            const int* checkpoint_camera, int checkpoint, Vec3 target, int choice) {
    int n = static_cast<int>(cameras.size());
    if (n == 0) return -1;
    // A choice past the end takes the last camera.
    if (choice >= 0) return std::min(choice, n - 1);
    if (checkpoint_camera && checkpoint >= 0 && checkpoint < 256) {
        int c = checkpoint_camera[checkpoint];
        if (c >= 0 && c < n) return c;
    }
    // The nearest camera wins; on ties, the lower index is kept.
    int best = 0;
    float best_d = 1e30f;
    for (int i = 0; i < n; ++i) {
        float d = length(cameras[i].position - target);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

ViewCamera trackside_camera(const TracksideCamera& cam, Vec3 target,
                            const std::vector<CameraSolid>& solids,
                            const std::function<float(float, float)>& ground_height) {
    Vec3 eye = keep_eye_clear(target, cam.position, solids, ground_height);
    float fov = std::clamp(cam.fov, 1.0f, 170.0f);
    float d = length(target - eye);
    if (cam.auto_fov_size > 0 && d > 0) {
        // The angle is 2*atan(size/d): size 10 at 10 ft gives 90 degrees, and at 100 ft about 11.4
        // degrees. The clamp only narrows the view, never widening it past the camera's own fov.
        float zoom = 2.0f * std::atan(cam.auto_fov_size / d) * 180.0f / kPi;
        fov = std::clamp(zoom, 1.0f, fov);
    }
    // The track's field of view is horizontal like the player's setting; the
    // caller turns it into a vertical one with the window's aspect.
    return look_along(eye, target - eye, Vec3{0, 1, 0}, fov);
}
