#include "render/draw_mesh.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "core/datafile.h"
#include "core/log.h"
#include "render/gl.h"

namespace {

struct MeshCache {
    std::map<std::string, std::unique_ptr<KmModel>> models;  // null entry: failed once, not retried
};
MeshCache mesh_cache;

}  // namespace

const KmModel* load_mesh_model(const std::string& name) {
    auto it = mesh_cache.models.find(name);
    if (it != mesh_cache.models.end()) return it->second.get();
    std::vector<uint8_t> bytes;
    std::unique_ptr<KmModel> model;
    if (data_read_all(name.c_str(), bytes)) {
        auto m = std::make_unique<KmModel>();
        std::string error;
        if (parse_km(bytes, name, *m, error))
            model = std::move(m);
        else
            log_printf("Can't read model '%.900s': %.200s\n", name.c_str(), error.c_str());
    } else {
        log_printf("Can't open model '%.900s'\n", name.c_str());
    }
    const KmModel* result = model.get();
    mesh_cache.models[name] = std::move(model);
    return result;
}

void free_mesh_models() { mesh_cache.models.clear(); }

float mesh_model_radius(const KmModel& model) {
    float r2 = 0;
    for (const KmMesh& m : model.meshes)
        for (size_t i = 0; i + 2 < m.positions.size(); i += 3)
            r2 = std::max(r2, m.positions[i] * m.positions[i] + m.positions[i + 1] * m.positions[i + 1] +
                                  m.positions[i + 2] * m.positions[i + 2]);
    return std::sqrt(r2);
}

void draw_mesh_model(const KmModel& model, uint32_t texture, float alpha) {
    int drawn = model.drawn_mesh_count();
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_NORMALIZE);
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }
    if (alpha < 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (int i = 0; i < drawn && i < static_cast<int>(model.meshes.size()); ++i) {
        const KmMesh& m = model.meshes[i];
        if (m.positions.empty() || m.triangles.empty()) continue;
        bool self_lit = m.shininess == kShininessSelfLit;
        if (self_lit) glDisable(GL_LIGHTING);
        float a = alpha * (m.shininess < 0 ? m.alpha : 1.0f);
        glColor4f(m.colour[0], m.colour[1], m.colour[2], a);
        float spec[4] = {0.3f, 0.3f, 0.3f, 1};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, spec);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess > 0 ? std::min(m.shininess, 128.0f) : 0.0f);
        glVertexPointer(3, GL_FLOAT, 0, m.positions.data());
        glNormalPointer(GL_FLOAT, 0, m.normals.size() == m.positions.size() ? m.normals.data() : m.positions.data());
        bool uv = texture && m.texcoords.size() / 2 == m.positions.size() / 3;
        if (uv) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, 0, m.texcoords.data());
        }
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(m.triangles.size()), GL_UNSIGNED_INT, m.triangles.data());
        if (uv) glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        if (self_lit) glEnable(GL_LIGHTING);
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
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
