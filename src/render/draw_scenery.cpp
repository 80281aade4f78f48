#include "render/draw_scenery.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/log.h"
#include "render/draw_mesh.h"
#include "render/gl.h"
#include "render/image_texture.h"
#include "track/terrain.h"

namespace {

struct SceneryTextures {
    std::map<std::string, GLuint> by_name;  // 0: failed once, not retried
};
SceneryTextures scenery_textures;

GLuint upload_texture_image(const TextureImage& ti) {
    const Image& img = ti.image;
    if (img.width <= 0 || img.height <= 0) return 0;
    GLenum format = img.channels == 4 ? GL_RGBA : img.channels == 3 ? GL_RGB : img.channels == 2 ? GL_LUMINANCE_ALPHA
                                                                                                  : GL_LUMINANCE;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int levels = std::max(1, img.levels);
    for (int l = 0; l < levels; ++l) {
        int w = 0, h = 0;
        mip_level_size(img.width, img.height, l, w, h);
        size_t off = mip_level_offset(img, l);
        if (off + static_cast<size_t>(w) * h * img.channels > img.pixels.size()) {
            levels = l;
            break;
        }
        glTexImage2D(GL_TEXTURE_2D, l, static_cast<GLint>(format), w, h, 0, format, GL_UNSIGNED_BYTE, &img.pixels[off]);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, std::max(0, levels - 1));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, levels > 1 ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, ti.name.wrap_s ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, ti.name.wrap_t ? GL_REPEAT : GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

}  // namespace

uint32_t scenery_texture(const std::string& name) {
    if (name.empty()) return 0;
    auto it = scenery_textures.by_name.find(name);
    if (it != scenery_textures.by_name.end()) return it->second;
    TextureImage ti;
    std::string error;
    TextureLoadOptions options;
    GLuint tex = 0;
    if (load_texture_image(name, options, ti, error))
        tex = upload_texture_image(ti);
    else
        log_printf("Can't load texture '%.900s': %.200s\n", name.c_str(), error.c_str());
    scenery_textures.by_name[name] = tex;
    return tex;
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

void draw_statues(const RenderScene& scene, const Camera&, const Frustum& frustum) {
    const float sun[3] = {scene.sun_vector.x, scene.sun_vector.y, scene.sun_vector.z};
    const float colour[3] = {scene.sun_colour.x, scene.sun_colour.y, scene.sun_colour.z};
    const float ambient[3] = {scene.ambient.x, scene.ambient.y, scene.ambient.z};
    set_sun_light(sun, colour, ambient);
    for (const SceneStatue& s : scene.statues) {
        const KmModel* model = load_mesh_model(s.model);
        if (!model) continue;
        if (!sphere_in_frustum(frustum, s.position, mesh_model_radius(*model) + 1)) continue;
        glPushMatrix();
        glTranslatef(s.position.x, s.position.y, s.position.z);
        glRotatef(s.heading * 57.29578f, 0, 1, 0);
        if (s.tilt != 0) glRotatef(s.tilt * 57.29578f, 1, 0, 0);
        draw_mesh_model(*model, scenery_texture(s.texture), 1);
        glPopMatrix();
    }
}

void draw_billboards(const RenderScene& scene, const Camera& camera) {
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
        glTexCoord2f(0, 1); glVertex3f(c[0].x, c[0].y, c[0].z);
        glTexCoord2f(1, 1); glVertex3f(c[1].x, c[1].y, c[1].z);
        glTexCoord2f(1, 0); glVertex3f(c[2].x, c[2].y, c[2].z);
        glTexCoord2f(0, 0); glVertex3f(c[3].x, c[3].y, c[3].z);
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
    for (auto& [name, tex] : scenery_textures.by_name)
        if (tex) glDeleteTextures(1, &tex);
    scenery_textures.by_name.clear();
    free_mesh_models();
}
