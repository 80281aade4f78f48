#include "render/draw_scenery.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/log.h"
#include "render/draw_mesh.h"
#include "render/gl.h"
#include "render/shaders.h"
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

namespace {

// What a placed model or a sprite is drawn with, looked up by name once per
// load generation (a restart may free what the last one loaded) and again
// when its name changes (a flagger's picture follows the race), not every
// frame: the caches go through every name they hold to find one.
struct StatueLook {
    int generation = -1;
    std::string model_name, texture_name;
    const Model* model = nullptr;
    float radius = 0;
    bool texture_looked = false;  // looked up when first drawn, not when out of view
    uint32_t texture = 0;
};
struct SpriteLook {
    int generation = -1;
    std::string name;
    uint32_t texture = 0;
};
struct SceneryLooks {
    std::vector<StatueLook> statues;  // by place in the scene's statues
    std::vector<SpriteLook> sprites;  // by place in the scene's billboards
};
SceneryLooks looks;

StatueLook& statue_look(const SceneStatue& statue, size_t index) {
    if (looks.statues.size() <= index) looks.statues.resize(index + 1);
    StatueLook& look = looks.statues[index];
    if (look.generation == load_generation() && look.model_name == statue.model) {
        if (look.texture_name != statue.texture) {
            look.texture_name = statue.texture;
            look.texture_looked = false;
        }
        return look;
    }
    look = StatueLook{};
    look.generation = load_generation();
    look.model_name = statue.model;
    look.texture_name = statue.texture;
    look.model = load_mesh_model(statue.model);
    if (look.model) look.radius = mesh_model_radius(*look.model);
    return look;
}

uint32_t sprite_texture(const SceneBillboard& b, size_t index) {
    if (looks.sprites.size() <= index) looks.sprites.resize(index + 1);
    SpriteLook& look = looks.sprites[index];
    if (look.generation != load_generation() || look.name != b.texture) {
        look.generation = load_generation();
        look.name = b.texture;
        look.texture = scenery_texture(b.texture);
    }
    return look.texture;
}

}  // namespace

const Model* statue_model(const SceneStatue& statue, size_t index, float* radius) {
    const StatueLook& look = statue_look(statue, index);
    if (radius) *radius = look.radius;
    return look.model;
}

void draw_statues(const RenderScene& scene, const ViewCamera& camera, const Frustum& frustum) {
    const float sun[3] = {scene.sun_vector.x, scene.sun_vector.y, scene.sun_vector.z};
    const float colour[3] = {scene.sun_colour.x, scene.sun_colour.y, scene.sun_colour.z};
    const float ambient[3] = {scene.ambient.x, scene.ambient.y, scene.ambient.z};
    set_sun_light(sun, colour, ambient);
    for (size_t i = 0; i < scene.statues.size(); ++i) {
        const SceneStatue& s = scene.statues[i];
        StatueLook& look = statue_look(s, i);
        if (!look.model) continue;
        if (!sphere_in_frustum(frustum, s.position, look.radius + 1)) continue;
        if (!look.texture_looked) {
            look.texture_looked = true;
            look.texture = scenery_texture(s.texture);
        }
        glPushMatrix();
        glTranslatef(s.position.x, s.position.y, s.position.z);
        glRotatef(s.heading * 57.29578f, 0, 1, 0);
        if (s.tilt != 0) glRotatef(s.tilt * 57.29578f, 1, 0, 0);
        draw_mesh_model(*look.model, look.texture, 1, length(s.position - camera.eye));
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
        GLuint tex = sprite_texture(b, static_cast<size_t>(i));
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

namespace {

// A decal picture's normal and specular maps, named and laid out as the
// ground tiles' are ("_tnorm", "_tspec", ".png" then ".ppm"): a decal lies on
// the ground and its maps are made like the ground's. Looked up once per load
// generation and only while the shader programs are on: without them nothing
// would read the maps.
struct DecalMaps {
    int generation = -1;
    unsigned normal = 0, specular = 0;
};

struct SceneryDrawing {
    std::map<unsigned, DecalMaps> decal_maps;  // by the picture's texture
};
SceneryDrawing scenery;

// Decals are lit by the model programs, which read a specular map as strength
// in rgb and the exponent in alpha; the ground's layout keeps the strength in
// red and the exponent in green. The texture's swizzle makes the one read as
// the other. The swizzle belongs to the GL texture: a picture used both as a
// decal and as a tile shares its specular map, and the tile then reads the
// strength where it wants the exponent. None of the generated pictures is
// both, and the cost of a second copy of the map is not worth it for that.
void read_ground_specular_as_model(unsigned texture) {
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
}

const DecalMaps& decal_maps(unsigned texture, const std::string& name) {
    DecalMaps& m = scenery.decal_maps[texture];
    if (m.generation == load_generation()) return m;
    m = DecalMaps{};
    m.generation = load_generation();
    m.normal = load_terrain_companion_texture(name.c_str(), CompanionKind::normal);
    // A specular map alone has no program: it goes with a normal map. Where
    // the card cannot swizzle, the model program would misread the ground
    // layout, so the decal keeps its normal map alone.
    if (m.normal && gl_api.texture_swizzle) {
        m.specular = load_terrain_companion_texture(name.c_str(), CompanionKind::specular);
        if (m.specular) read_ground_specular_as_model(m.specular);
    }
    return m;
}

// A decal as a small grid laid on the ground, so it follows the ground's
// shape: positions, picture coordinates, the ground's normals and the
// direction the picture's s runs along (the tangent the normal maps need).
constexpr int kDecalGrid = 4;
struct DecalMesh {
    std::vector<float> positions, uvs, normals, tangents;
    std::vector<uint32_t> triangles;
};

void decal_mesh(const SceneDecal& d, const Terrain& terrain, DecalMesh& m) {
    m = DecalMesh{};
    const float s = std::sin(d.heading), c = std::cos(d.heading);
    for (int j = 0; j <= kDecalGrid; ++j)
        for (int i = 0; i <= kDecalGrid; ++i) {
            const float u = static_cast<float>(i) / kDecalGrid, v = static_cast<float>(j) / kDecalGrid;
            const float lx = (u - 0.5f) * d.size_a, lz = (v - 0.5f) * d.size_b;
            const float x = d.x + lx * c + lz * s, z = d.z - lx * s + lz * c;
            const Vec3 n = terrain_normal_at(terrain, x, z);
            m.positions.insert(m.positions.end(), {x, terrain_height_at(terrain, x, z) + 0.02f, z});
            m.uvs.insert(m.uvs.end(), {u, v});
            m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
            m.tangents.insert(m.tangents.end(), {c, 0, -s});
        }
    const uint32_t row = kDecalGrid + 1;
    for (uint32_t j = 0; j < kDecalGrid; ++j)
        for (uint32_t i = 0; i < kDecalGrid; ++i) {
            const uint32_t a = j * row + i, b = a + 1, e = a + row, f = e + 1;
            // Counter-clockwise seen from above: the programs light the
            // side that faces the eye.
            m.triangles.insert(m.triangles.end(), {a, e, f, a, f, b});
        }
}

// The shader path's state for a decal with maps: the ground's light on a
// white material (the picture carries the colour), the maps on their units.
void begin_mapped_decal(const DecalMaps& maps, const DecalMesh& m, const DecalLight& light) {
    glPushAttrib(GL_LIGHTING_BIT);
    const float sun[3] = {light.sun.x, light.sun.y, light.sun.z};
    const float colour[3] = {light.sun_colour.x, light.sun_colour.y, light.sun_colour.z};
    const float ambient[3] = {light.ambient.x, light.ambient.y, light.ambient.z};
    set_sun_light(sun, colour, ambient);
    const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1);
    use_shader_program(mesh_program(true, maps.specular != 0, false, false));
    gl_api.ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, maps.normal);
    gl_api.ActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, maps.specular);
    gl_api.ActiveTexture(GL_TEXTURE0);
    glEnableClientState(GL_NORMAL_ARRAY);
    glNormalPointer(GL_FLOAT, 0, m.normals.data());
    gl_api.ClientActiveTexture(GL_TEXTURE1);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glTexCoordPointer(3, GL_FLOAT, 0, m.tangents.data());
    gl_api.ClientActiveTexture(GL_TEXTURE0);
}

void end_mapped_decal() {
    gl_api.ClientActiveTexture(GL_TEXTURE1);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    gl_api.ClientActiveTexture(GL_TEXTURE0);
    glDisableClientState(GL_NORMAL_ARRAY);
    stop_shader_program();
    for (GLenum unit : {GL_TEXTURE2, GL_TEXTURE1}) {
        gl_api.ActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    gl_api.ActiveTexture(GL_TEXTURE0);
    glPopAttrib();
}

}  // namespace

void draw_decals(const RenderScene& scene, const Terrain& terrain, const DecalLight& light) {
    if (scene.decals.empty()) return;
    const bool maps_wanted = shaders_enabled() && gl_api.multitexture;
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(-2, -4);
    glDepthMask(GL_FALSE);
    glColor4f(1, 1, 1, 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    DecalMesh mesh;
    for (const SceneDecal& d : scene.decals) {
        GLuint tex = scenery_texture(d.texture);
        if (!tex) continue;
        // The maps first: loading a texture leaves the unit's binding changed.
        const DecalMaps* maps = maps_wanted ? &decal_maps(tex, d.texture) : nullptr;
        glBindTexture(GL_TEXTURE_2D, tex);
        decal_mesh(d, terrain, mesh);
        glVertexPointer(3, GL_FLOAT, 0, mesh.positions.data());
        glTexCoordPointer(2, GL_FLOAT, 0, mesh.uvs.data());
        const bool mapped = maps && maps->normal;
        if (mapped) begin_mapped_decal(*maps, mesh, light);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(mesh.triangles.size()), GL_UNSIGNED_INT,
                       mesh.triangles.data());
        if (mapped) end_mapped_decal();
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDepthMask(GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void free_scenery_drawing() {
    forget_mesh_radii();
    scenery = SceneryDrawing{};
    looks = SceneryLooks{};
}
