#include "render/draw_sky.h"

#include <algorithm>
#include <cmath>

#include "render/gl.h"

void sky_gradient_colour(const SkyLook& sky, float y, float out[3]) {
    y = std::clamp(y, -1.0f, 1.0f);
    for (int k = 0; k < 3; ++k) {
        if (y >= 0) {
            float t = std::sqrt(y);
            out[k] = sky.horizon[k] + (sky.zenith[k] - sky.horizon[k]) * t;
        } else {
            float t = std::min(1.0f, -y * 8);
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

// A textured face of the box: the four corners in world offsets from the
// eye, top-left first going clockwise as seen from inside.
void draw_face(uint32_t texture, Vec3 eye, const Vec3 corners[4]) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    glBegin(GL_QUADS);
    for (int k = 0; k < 4; ++k) {
        glTexCoord2f(uv[k][0], uv[k][1]);
        Vec3 p = eye + corners[k];
        glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
}

}  // namespace

void draw_sky(const ViewCamera& camera, const SkyLook& sky, float radius) {
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_TEXTURE_2D);
    const Vec3 eye = camera.eye;

    // Gradient dome: rings of latitude from straight down to straight up.
    const int slices = 24, stacks = 12;
    const float pi = 3.14159265f;
    for (int s = 0; s < stacks; ++s) {
        float a0 = -pi / 2 + pi * s / stacks, a1 = -pi / 2 + pi * (s + 1) / stacks;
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

    // Pictures of the box, each wall from the horizon a little below to the
    // top; the overhead picture closes it.
    bool any = false;
    for (uint32_t f : sky.faces) any |= f != 0;
    if (any) {
        float r = radius * 0.57f;  // the box's corners stay inside the dome
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        const float lo = -r * 0.1f;
        const Vec3 walls[4][4] = {
            {{-r, r, -r}, {r, r, -r}, {r, lo, -r}, {-r, lo, -r}},  // north, -z
            {{r, r, -r}, {r, r, r}, {r, lo, r}, {r, lo, -r}},      // east, +x
            {{r, r, r}, {-r, r, r}, {-r, lo, r}, {r, lo, r}},      // south, +z
            {{-r, r, r}, {-r, r, -r}, {-r, lo, -r}, {-r, lo, r}},  // west, -x
        };
        for (int k = 0; k < 4; ++k)
            if (sky.faces[k]) draw_face(sky.faces[k], eye, walls[k]);
        if (sky.faces[4]) {
            const Vec3 up[4] = {{-r, r, r}, {r, r, r}, {r, r, -r}, {-r, r, -r}};
            draw_face(sky.faces[4], eye, up);
        }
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
