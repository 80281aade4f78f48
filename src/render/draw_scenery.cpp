#include "render/draw_scenery.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/log.h"
#include "render/draw_mesh.h"
#include "render/gl.h"
#include "render/texture.h"
#include "track/terrain.h"

uint32_t scenery_texture(const std::string& name) {
    if (name.empty()) return 0;
    return load_texture(name.c_str());
}

std::vector<int> billboard_draw_order(const std::vector<SceneBillboard>& billboards, Vec3 eye) {
    std::vector<int> order(billboards.size());
    std::vector<float> dist(billboards.size());
    for (size_t i = 0; i < billboards.size(); ++i) {
        order[i] = static_cast<int>(i);
        Vec3 d = billboards[i].position - eye;
        dist[i] = dot(d, d);
    }
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return dist[a] > dist[b]; });
    return order;
}

void billboard_corners(const SceneBillboard& b, Vec3 eye, Vec3 out[4]) {
    Vec3 to_eye{eye.x - b.position.x, 0, eye.z - b.position.z};
    Vec3 right = normalize(cross(Vec3{0, 1, 0}, to_eye));
    if (length(right) == 0) right = {1, 0, 0};
    Vec3 half = right * (b.size_a * 0.5f);
    Vec3 up{0, b.size_b, 0};
    out[0] = b.position - half;
    out[1] = b.position + half;
    out[2] = b.position + half + up;
    out[3] = b.position - half + up;
}

void draw_statues(const RenderScene& scene, const ViewCamera& camera, const Frustum& frustum) {
    const float sun[3] = {scene.sun_vector.x, scene.sun_vector.y, scene.sun_vector.z};
    const float colour[3] = {scene.sun_colour.x, scene.sun_colour.y, scene.sun_colour.z};
    const float ambient[3] = {scene.ambient.x, scene.ambient.y, scene.ambient.z};
    set_sun_light(sun, colour, ambient);
    for (const SceneStatue& s : scene.statues) {
        const Model* model = load_mesh_model(s.model);
        if (!model) continue;
        if (!sphere_in_frustum(frustum, s.position, mesh_model_radius(*model) + 1)) continue;
        glPushMatrix();
        glTranslatef(s.position.x, s.position.y, s.position.z);
        glRotatef(s.heading * 57.29578f, 0, 1, 0);
        if (s.tilt != 0) glRotatef(s.tilt * 57.29578f, 1, 0, 0);
        draw_mesh_model(*model, scenery_texture(s.texture), 1, length(s.position - camera.eye));
        glPopMatrix();
    }
}

void draw_billboards(const RenderScene& scene, const ViewCamera& camera) {
    if (scene.billboards.empty()) return;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.02f);
    glDepthMask(GL_FALSE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int i : billboard_draw_order(scene.billboards, camera.eye)) {
        const SceneBillboard& b = scene.billboards[i];
        GLuint tex = scenery_texture(b.texture);
        if (!tex) continue;
        Vec3 c[4];
        billboard_corners(b, camera.eye, c);
        glBindTexture(GL_TEXTURE_2D, tex);
        glColor4ub(b.tint[0], b.tint[1], b.tint[2], b.tint[3]);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex3f(c[0].x, c[0].y, c[0].z);
        glTexCoord2f(1, 1);
        glVertex3f(c[1].x, c[1].y, c[1].z);
        glTexCoord2f(1, 0);
        glVertex3f(c[2].x, c[2].y, c[2].z);
        glTexCoord2f(0, 0);
        glVertex3f(c[3].x, c[3].y, c[3].z);
        glEnd();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void draw_decals(const RenderScene& scene, const Terrain& terrain) {
    if (scene.decals.empty()) return;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-2, -4);
    glDepthMask(GL_FALSE);
    glColor4f(1, 1, 1, 1);
    for (const SceneDecal& d : scene.decals) {
        GLuint tex = scenery_texture(d.texture);
        if (!tex) continue;
        glBindTexture(GL_TEXTURE_2D, tex);
        // A small grid so the decal follows the ground's shape.
        const int n = 4;
        float s = std::sin(d.heading), c = std::cos(d.heading);
        auto corner = [&](float u, float v) {
            float lx = (u - 0.5f) * d.size_a, lz = (v - 0.5f) * d.size_b;
            float x = d.x + lx * c + lz * s, z = d.z - lx * s + lz * c;
            glTexCoord2f(u, v);
            glVertex3f(x, terrain_height_at(terrain, x, z) + 0.02f, z);
        };
        for (int j = 0; j < n; ++j) {
            glBegin(GL_QUAD_STRIP);
            for (int i = 0; i <= n; ++i) {
                corner(static_cast<float>(i) / n, static_cast<float>(j) / n);
                corner(static_cast<float>(i) / n, static_cast<float>(j + 1) / n);
            }
            glEnd();
        }
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void free_scenery_drawing() {
    forget_mesh_radii();
}
