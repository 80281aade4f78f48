#include "render/draw_mesh.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "render/gl.h"
#include "render/render.h"

namespace {

struct MeshRadii {
    std::map<const Model*, float> by_model;
};
MeshRadii mesh_radii;

// Blended drawing of a faded model straight from its arrays, since the
// cached lists carry their own colours.
void draw_faded(const KmModel& km, float alpha, bool textured) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (const KmMesh& m : km.meshes) {
        if (m.drawn_marker()) break;
        if (m.positions.empty() || m.triangles.empty()) continue;
        glColor4f(m.colour[0], m.colour[1], m.colour[2],
                  alpha * (m.shininess < 0 ? m.alpha : 1.0f));
        glVertexPointer(3, GL_FLOAT, 0, m.positions.data());
        glNormalPointer(
            GL_FLOAT, 0,
            m.normals.size() == m.positions.size() ? m.normals.data() : m.positions.data());
        bool uv = textured && m.texcoords.size() / 2 == m.positions.size() / 3;
        if (uv) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, m.texcoords.data());
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m.triangles.size()), GL_UNSIGNED_INT,
                       m.triangles.data());
        if (uv) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
}

}  // namespace

const Model* load_mesh_model(const std::string& name) {
    if (name.empty()) return nullptr;
    return load_model(name.c_str());
}

float mesh_model_radius(const Model& model) {
    auto it = mesh_radii.by_model.find(&model);
    if (it != mesh_radii.by_model.end()) return it->second;
    float r = km_bounding_radius(model.km);
    mesh_radii.by_model[&model] = r;
    return r;
}

void forget_mesh_radii() {
    mesh_radii.by_model.clear();
}

void draw_mesh_model(const Model& model, uint32_t texture, float alpha, float eye_distance) {
    const RenderSettings& rs = render_settings();
    const float distance = level_of_detail_distance(eye_distance, rs.lod_scale, rs.lod_bias);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_NORMALIZE);
    const float specular[4] = {0.3f, 0.3f, 0.3f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    if (alpha < 1)
        draw_faded(pick_model_detail(model, distance)->km, alpha, texture != 0);
    else
        draw_model(model, distance);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
}

void set_sun_light(const float sun_vector[3], const float sun_colour[3], const float ambient[3]) {
    // Set with an identity modelview the direction would follow the camera;
    // the caller has the view matrix loaded, so the sun stays put in the world.
    const float dir[4] = {sun_vector[0], sun_vector[1], sun_vector[2], 0};
    const float diffuse[4] = {sun_colour[0], sun_colour[1], sun_colour[2], 1};
    const float amb[4] = {ambient[0], ambient[1], ambient[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    const float none[4] = {0, 0, 0, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glEnable(GL_LIGHT0);
}
