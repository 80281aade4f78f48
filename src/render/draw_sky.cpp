#include "render/draw_sky.h"

#include <algorithm>
#include <cmath>

#include "render/gl.h"

// Below this height of a direction the gradient is the ground colour alone.
constexpr float kGroundOnlyBelow = -1.0f / 8;

void sky_clear_colour(const SkyLook& sky, float out[3]) {
    sky_gradient_colour(sky, -1, out);
}

void sky_gradient_colour(const SkyLook& sky, float y, float out[3]) {
    y = std::clamp(y, -1.0f, 1.0f);
    for (int k = 0; k < 3; ++k) {
        if (y >= 0) {
            float t = std::sqrt(y);
            out[k] = sky.horizon[k] + (sky.zenith[k] - sky.horizon[k]) * t;
        } else {
            float t = std::min(1.0f, y / kGroundOnlyBelow);
            out[k] = sky.horizon[k] + (sky.ground[k] - sky.horizon[k]) * t;
        }
    }
}

namespace {

void gradient_vertex(const SkyLook& sky, Vec3 eye, Vec3 dir, float radius) {
    float c[3];
    sky_gradient_colour(sky, normalize(dir).y, c);
    glColor3f(c[0], c[1], c[2]);
    Vec3 p = eye + normalize(dir) * radius;
    glVertex3f(p.x, p.y, p.z);
}

// Direction at azimuth `az` (degrees clockwise from north, -z, seen from
// above: 90 is east, +x) and elevation `el` (degrees above the horizon).
Vec3 sky_direction(float az, float el) {
    const float d = 3.14159265f / 180.0f;
    float ce = std::cos(el * d);
    return {std::sin(az * d) * ce, std::sin(el * d), -std::cos(az * d) * ce};
}

constexpr float kCapElevation = 70;  // the sides reach up to here, the overhead picture above

// One side picture over its quarter of the sky: the horizon along its bottom
// row, rising towards the zenith at its top (the way the pictures are drawn),
// left to right as seen facing it.
void draw_side(uint32_t texture, int face, Vec3 eye, float radius) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const int slices = 8, stacks = 8;
    const float az0 = face * 90.0f - 45.0f, el0 = -6.0f;
    for (int s = 0; s < stacks; ++s) {
        float e0 = el0 + (kCapElevation - el0) * s / stacks,
              e1 = el0 + (kCapElevation - el0) * (s + 1) / stacks;
        glBegin(GL_QUAD_STRIP);
        for (int k = 0; k <= slices; ++k) {
            float u = static_cast<float>(k) / slices, az = az0 + 90.0f * u;
            for (float e : {e0, e1}) {
                glTexCoord2f(u, std::clamp(1.0f - e / 90.0f, 0.0f, 1.0f));
                Vec3 p = eye + sky_direction(az, e) * radius;
                glVertex3f(p.x, p.y, p.z);
            }
        }
        glEnd();
    }
}

// The overhead picture: its middle is the zenith, its square edge the
// horizon; east to the right, south down.
void draw_cap(uint32_t texture, Vec3 eye, float radius) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const int slices = 32, stacks = 4;
    auto vertex = [&](float az, float el) {
        const float d = 3.14159265f / 180.0f;
        float sx = std::sin(az * d), sz = -std::cos(az * d);
        float m = (90.0f - el) / 90.0f;
        float s = m / std::max(std::max(std::fabs(sx), std::fabs(sz)), 1e-3f);
        glTexCoord2f(0.5f + 0.5f * s * sx, 0.5f + 0.5f * s * sz);
        Vec3 p = eye + sky_direction(az, el) * radius;
        glVertex3f(p.x, p.y, p.z);
    };
    for (int s = 0; s < stacks; ++s) {
        float e0 = kCapElevation + (90 - kCapElevation) * s / stacks;
        float e1 = kCapElevation + (90 - kCapElevation) * (s + 1) / stacks;
        glBegin(GL_QUAD_STRIP);
        for (int k = 0; k <= slices; ++k) {
            float az = 360.0f * k / slices;
            vertex(az, e0);
            vertex(az, e1);
        }
        glEnd();
    }
}

}  // namespace

void draw_sky(const ViewCamera& camera, const SkyLook& sky, float radius) {
    // Behind everything: at the far end of the depth range, where nothing
    // has been drawn yet (all of it when the sky goes first), so the scene
    // can be drawn first and the sky shaded only where it shows.
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT | GL_VIEWPORT_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(1, 1);
    glDepthMask(GL_FALSE);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    const Vec3 eye = camera.eye;

    // Gradient dome: rings of latitude from straight down to straight up;
    // with all four side pictures only the part below them is ever seen.
    bool sides = sky.faces[0] && sky.faces[1] && sky.faces[2] && sky.faces[3];
    const int slices = 24, stacks = 12;
    const float pi = 3.14159265f;
    for (int s = 0; s < (sides ? stacks / 2 : stacks); ++s) {
        float a0 = -pi / 2 + pi * s / stacks, a1 = -pi / 2 + pi * (s + 1) / stacks;
        // All ground colour: the clear colour shows there instead.
        if (std::sin(a1) <= kGroundOnlyBelow) continue;
        glBegin(GL_QUAD_STRIP);
        for (int k = 0; k <= slices; ++k) {
            float b = 2 * pi * k / slices;
            Vec3 d0{std::cos(a0) * std::cos(b), std::sin(a0), std::cos(a0) * std::sin(b)};
            Vec3 d1{std::cos(a1) * std::cos(b), std::sin(a1), std::cos(a1) * std::sin(b)};
            gradient_vertex(sky, eye, d0, radius);
            gradient_vertex(sky, eye, d1, radius);
        }
        glEnd();
    }

    // The pictures over the gradient.
    bool any = false;
    for (uint32_t f : sky.faces) any |= f != 0;
    if (any) {
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        for (int k = 0; k < 4; ++k)
            if (sky.faces[k]) draw_side(sky.faces[k], k, eye, radius * 0.9f);
        if (sky.faces[4]) draw_cap(sky.faces[4], eye, radius * 0.9f);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glPopAttrib();
    glDepthMask(GL_TRUE);
}

void apply_fog(const SkyLook& sky) {
    if (!sky.fog || sky.fog_density <= 0) {
        glDisable(GL_FOG);
        return;
    }
    glEnable(GL_FOG);
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, sky.fog_density);
    const float c[4] = {sky.fog_colour[0], sky.fog_colour[1], sky.fog_colour[2], 1};
    glFogfv(GL_FOG_COLOR, c);
    glHint(GL_FOG_HINT, GL_NICEST);
}
