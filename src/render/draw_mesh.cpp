#include "render/draw_mesh.h"

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "render/gl.h"
#include "render/render.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

struct MeshRadii {
    std::map<const Model*, float> by_model;
};
MeshRadii mesh_radii;

// Not yet picked for the model being drawn: the first mesh binds its own.
constexpr int kProgramUnknown = -2;

// A texture's normal and specular maps, looked up once per load generation.
struct Companions {
    int generation = -1;
    unsigned normal = 0, specular = 0;
};

// What the shader path keeps between meshes and frames.
struct MeshShading {
    std::map<std::pair<unsigned, const Model*>, Companions> companions;  // by texture and model
    std::string env_name;
    int env_generation = -1;
    unsigned env = 0, white = 0;
    float envmat[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool reflections = true;
    // The model being drawn.
    unsigned texture = 0;
    Companions maps;
    int program = kProgramNone;
    // In a batch the lit state stays set from one model to the next, and so
    // do the texture and the program while models share them.
    bool batch = false;
    bool batch_bound = false;  // batch_texture is bound on unit 0, no program
    unsigned batch_texture = 0;
    float pixels_per_ft = 0;  // the view's scale, for the models' detail
};
MeshShading shading;

// Relief and shine on a part take the nearer mipmap level instead of
// blending two: the programs read three pictures a pixel, and the change
// hardly shows in the light.
void use_nearest_mipmap(unsigned texture) {
    if (!texture) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    if (filter == GL_LINEAR_MIPMAP_LINEAR)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
}

// The maps go by the texture's name; a placed model whose texture has none
// may carry its own by the model's name ("@gate.km" -> "@gate_norm.png").
const Companions& companions_of(unsigned texture, const Model& model) {
    Companions& c = shading.companions[{texture, &model}];
    if (c.generation == load_generation()) return c;
    c = Companions{};
    c.generation = load_generation();
    TextureInfo info;
    std::string names[2];
    if (texture && find_texture(texture, info)) names[0] = info.name;
    names[1] = model.name;
    for (const std::string& name : names) {
        if (name.empty()) continue;
        c.normal = load_companion_texture(name.c_str(), CompanionKind::normal);
        // A specular map alone has no program: it goes with a normal map.
        if (c.normal) {
            c.specular = load_companion_texture(name.c_str(), CompanionKind::specular);
            for (unsigned map : {c.normal, c.specular}) use_nearest_mipmap(map);
            break;
        }
    }
    return c;
}

unsigned white_texture() {
    if (!shading.white) {
        const unsigned char px[4] = {255, 255, 255, 255};
        glGenTextures(1, &shading.white);
        glBindTexture(GL_TEXTURE_2D, shading.white);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    return shading.white;
}

unsigned environment_texture() {
    if (shading.env_generation != load_generation()) {
        shading.env_generation = load_generation();
        shading.env = shading.env_name.empty() ? 0 : load_texture(shading.env_name.c_str());
    }
    return shading.env;
}

void bind_unit(int unit, unsigned texture) {
    gl_api.ActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    gl_api.ActiveTexture(GL_TEXTURE0);
}

// Before each mesh on the shader path: its program, switched only when it
// changes, with the maps it reads on their units. Self-lit meshes and
// reflective ones without an environment picture go to the fixed function.
void pick_mesh_program(const KmMesh& mesh, void*) {
    int program = kProgramNone;
    if (mesh.shininess != kShininessSelfLit) {
        bool reflective = mesh_is_reflective(mesh) && shading.reflections && environment_texture();
        program = mesh_program(shading.maps.normal != 0, shading.maps.specular != 0, reflective,
                               shading.reflections);
    }
    if (program == shading.program) return;
    shading.program = program;
    if (program == kProgramNone) {
        stop_shader_program();
        bind_unit(0, shading.texture);
        return;
    }
    use_shader_program(program);
    bool env = program == kProgramEnv || program == kProgramNormEnv;
    bind_unit(0, env ? environment_texture() : shading.texture ? shading.texture : white_texture());
    if (env) set_shader_envmat(shading.envmat);
    bind_unit(1, program == kProgramEnv ? 0 : shading.maps.normal);
    bind_unit(2, program == kProgramNormSpecLit ? shading.maps.specular : 0);
}

// After the models drawn with programs: none bound, the maps' units empty.
void end_mesh_programs() {
    stop_shader_program();
    bind_unit(1, 0);
    bind_unit(2, 0);
    shading.program = kProgramNone;
}

// Blended drawing of a faded model straight from its arrays, since the
// cached lists carry their own colours.
void draw_faded(const KmModel& km, float alpha, bool textured, const std::vector<BonePose>* bones) {
    std::vector<float> skinned, skinned_normals;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (const KmMesh& m : km.meshes) {
        if (m.drawn_marker()) break;
        if (m.positions.empty() || m.triangles.empty()) continue;
        glColor4f(m.colour[0], m.colour[1], m.colour[2],
                  alpha * (m.shininess < 0 ? m.alpha : 1.0f));
        const std::vector<float>* positions = &m.positions;
        const std::vector<float>* normals = &m.normals;
        if (bones && m.bone_count > 0) {
            skin_mesh(m, *bones, skinned, skinned_normals);
            positions = &skinned, normals = &skinned_normals;
        }
        glVertexPointer(3, GL_FLOAT, 0, positions->data());
        glNormalPointer(GL_FLOAT, 0,
                        normals->size() == positions->size() ? normals->data() : positions->data());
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

// What every lit model is drawn with.
void set_lit_state() {
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glEnable(GL_NORMALIZE);
    const float specular[4] = {0.3f, 0.3f, 0.3f, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
}

void clear_lit_state() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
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

void draw_mesh_model(const Model& model, uint32_t texture, float alpha, float eye_distance,
                     const std::vector<BonePose>* bones) {
    const RenderSettings& rs = render_settings();
    const float distance = level_of_detail_distance(
        screen_detail_distance(eye_distance, shading.pixels_per_ft), rs.lod_scale, rs.lod_bias);
    if (!shading.batch) set_lit_state();
    const bool programs = alpha >= 1 && shaders_enabled() && gl_api.multitexture;
    Companions maps;
    if (programs) maps = companions_of(texture, model);
    // In a batch a model with the texture (and maps) of the one before sets
    // nothing: its program and pictures are still bound.
    const bool same = shading.batch && shading.batch_texture == texture &&
                      (programs ? shading.program != kProgramUnknown &&
                                      shading.program == bound_shader_program() &&
                                      shading.texture == texture &&
                                      shading.maps.normal == maps.normal &&
                                      shading.maps.specular == maps.specular
                                : shading.batch_bound);
    if (!same) {
        if (texture) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        } else if (shading.batch) {
            glDisable(GL_TEXTURE_2D);
        }
    }
    shading.batch_bound = shading.batch && !programs;
    shading.batch_texture = texture;
    if (alpha < 1) {
        if (shading.batch) end_mesh_programs();  // blended by the fixed function
        draw_faded(pick_model_detail(model, distance)->km, alpha, texture != 0, bones);
    } else if (programs) {
        // Otherwise the first mesh picks its program and binds its pictures.
        if (!same) shading.program = kProgramUnknown;
        shading.texture = texture;
        shading.maps = maps;
        draw_model(model, distance, pick_mesh_program, nullptr, bones);
        if (!shading.batch) end_mesh_programs();
    } else {
        draw_model(model, distance, nullptr, nullptr, bones);
    }
    if (!shading.batch) clear_lit_state();
}

void begin_mesh_batch() {
    set_lit_state();
    shading.batch = true;
    shading.batch_bound = false;
    shading.program = kProgramUnknown;
}

void end_mesh_batch() {
    shading.batch = false;
    shading.batch_bound = false;
    end_mesh_programs();
    clear_lit_state();
}

void set_mesh_environment(const std::string& env_texture, const float eye_to_world[9], bool reflections) {
    if (env_texture != shading.env_name) {
        shading.env_name = env_texture;
        shading.env_generation = -1;
    }
    std::copy(eye_to_world, eye_to_world + 9, shading.envmat);
    shading.reflections = reflections;
}

void forget_mesh_shading() {
    if (shading.white) glDeleteTextures(1, &shading.white);
    shading = MeshShading{};
}

void set_mesh_view_scale(float pixels_per_ft) {
    shading.pixels_per_ft = pixels_per_ft;
}

float mesh_view_scale() {
    return shading.pixels_per_ft;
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
