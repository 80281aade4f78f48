// The model cache: lookup, level-of-detail chains, drawing lists, freeing.
#include "render/model.h"

#include <GL/gl.h>
#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "data/datafile.h"
#include "core/log.h"
#include "render/gl.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

// The single cache state, reached only through cache(). Models are held by unique_ptr, so the
// Model* returned by load_model stays valid while the vector grows, until a free call drops that
// model.
struct ModelCacheState {
    std::vector<std::unique_ptr<Model>> models;  // grows as models load
    FileReader read;
    std::function<std::vector<std::string>()> names;
    int polygons_drawn = 0;
};

// A function-local static, built on first use, so the cache needs no explicit setup.
ModelCacheState& cache() {
    static ModelCacheState state;
    return state;
}

// Display lists are made or deleted only while a GL context is current. Otherwise lists are made
// later, when a model is loaded again or drawn.
bool have_context() {
    return SDL_GL_GetCurrentContext() != nullptr;
}

// A reader set with set_model_file_reader replaces the data files. An empty reader falls back to
// them.
bool read_file(const std::string& name, std::vector<uint8_t>& bytes) {
    if (cache().read) return cache().read(name, bytes);
    return data_read_all(name.c_str(), bytes);
}

std::vector<std::string> data_names() {
    if (cache().names) return cache().names();
    return data_name_list();
}

// Only meshes with no bones and a non-negative shininess are compiled into lists. Meshes with a
// negative shininess get their alpha set at draw time.
bool is_rigid(const KmMesh& mesh) {
    return mesh.bone_count == 0 && mesh.shininess >= 0.0f;
}

// `positions` and `normals` replace the mesh's own (a mesh skinned on the
// processor); `weights` and `bone_indexes` go to texture sets 2 and 3 for
// the programs' skinning.
void draw_mesh_arrays(const KmMesh& mesh, const float* positions = nullptr,
                      const float* normals = nullptr, const float* weights = nullptr,
                      const float* bone_indexes = nullptr) {
    // Meshes without triangles return before any client state is touched.
    if (mesh.triangles.empty()) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions ? positions : mesh.positions.data());
    glNormalPointer(GL_FLOAT, 0, normals ? normals : mesh.normals.data());
    // GPU skinning needs both arrays and multitexture support. Without them, the weights are not
    // bound and the mesh draws unskinned from these arrays.
    const bool skinning = weights && bone_indexes && gl_api.multitexture;
    if (skinning) {
        for (int set : {2, 3}) {
            gl_api.ClientActiveTexture(GL_TEXTURE0 + set);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(4, GL_FLOAT, 0, set == 2 ? weights : bone_indexes);
        }
        gl_api.ClientActiveTexture(GL_TEXTURE0);
    }
    // The texture coordinates go to unit 0, which every branch above reselects before this call.
    glTexCoordPointer(2, GL_FLOAT, 0, mesh.texcoords.data());
    // The tangents ride in texture set 1 for the normal-mapped programs.
    const bool tangents = gl_api.multitexture && mesh.tangents.size() == mesh.positions.size();
    if (tangents) {
        gl_api.ClientActiveTexture(GL_TEXTURE1);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, mesh.tangents.data());
        gl_api.ClientActiveTexture(GL_TEXTURE0);
    }
    glDrawElements(GL_TRIANGLES, GLsizei(mesh.triangles.size()), GL_UNSIGNED_INT,
                   mesh.triangles.data());
    if (tangents) {
        gl_api.ClientActiveTexture(GL_TEXTURE1);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        gl_api.ClientActiveTexture(GL_TEXTURE0);
    }
    if (skinning) {
        for (int set : {2, 3}) {
            gl_api.ClientActiveTexture(GL_TEXTURE0 + set);
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        gl_api.ClientActiveTexture(GL_TEXTURE0);
    }
    // Every array enabled above is disabled again, so each draw starts and ends with these client
    // arrays off.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// Rigid meshes become drawing lists; the others keep 0 and draw from arrays.
void compile_lists(Model& model) {
    // The whole level-of-detail chain is compiled. Levels that already have lists are skipped, so
    // repeated calls after the first cost little.
    for (Model* m = &model; m; m = m->lower.get()) {
        if (!m->lists.empty()) continue;
        m->lists.assign(m->km.meshes.size(), 0);
        for (size_t i = 0; i < m->km.meshes.size(); ++i) {
            const KmMesh& mesh = m->km.meshes[i];
            if (!is_rigid(mesh)) continue;
            GLuint list = glGenLists(1);
            // A failed glGenLists leaves 0 in the slot, and that mesh then draws from arrays.
            if (!list) continue;
            glNewList(list, GL_COMPILE);
            draw_mesh_arrays(mesh);
            glEndList();
            m->lists[i] = list;
        }
    }
}

void delete_lists(Model& model) {
    for (Model* m = &model; m; m = m->lower.get()) {
        for (unsigned list : m->lists)
            if (list) glDeleteLists(list, 1);
        // Clearing the vector lets compile_lists rebuild this level later.
        m->lists.clear();
    }
}

Model* find_cached(const std::string& name) {
    // An exact name match is tried first; a match ignoring case is accepted only after that, with
    // a warning.
    for (auto& m : cache().models)
        if (m->name == name) return m.get();
    for (auto& m : cache().models)
        if (strcasecmp(m->name.c_str(), name.c_str()) == 0) {
            log_printf("Warning: case mismatch on '%.900s'\n", name.c_str());
            return m.get();
        }
    return nullptr;
}

void find_hidden_sides(Model& model) {
    model.hidden_side.assign(model.km.meshes.size(), 0);
    for (size_t i = 0; i < model.km.meshes.size(); ++i) {
        const KmMesh& mesh = model.km.meshes[i];
        // Scanning stops at the same marker mesh where draw_model stops drawing; later entries
        // stay 0, meaning no culling.
        if (mesh.drawn_marker()) break;
        // See-through and self-lit parts keep both sides.
        if (mesh.shininess < 0.0f) continue;
        model.hidden_side[i] = closed_mesh_hidden_side(mesh.positions, mesh.triangles);
    }
}

std::unique_ptr<Model> read_model(const std::string& name) {
    std::vector<uint8_t> bytes;
    // Read and parse failures are logged and return null, so nothing is added to the cache.
    if (!read_file(name, bytes)) {
        log_debug(1, "Can't open model \"%.900s\"\n", name.c_str());
        return nullptr;
    }
    auto model = std::make_unique<Model>();
    std::string error;
    if (!parse_km(bytes, name, model->km, error)) {
        log_printf("%s\n", error.c_str());
        return nullptr;
    }
    model->name = name;
    find_hidden_sides(*model);
    return model;
}

}  // namespace

Model* load_model(const char* name_text) {
    if (!name_text || !*name_text) return nullptr;
    std::string name = name_text;
    if (Model* hit = find_cached(name)) {
        // Generation 0 marks a model that free_stale_models always keeps, so it is never changed
        // here. Any other hit is moved to the current generation.
        if (hit->generation != 0) hit->generation = load_generation();
        if (have_context()) compile_lists(*hit);
        return hit;
    }
    std::unique_ptr<Model> model = read_model(name);
    if (!model) return nullptr;
    model->generation = load_generation();
    // Names starting with '@' get a chain of lower-detail models. These are owned through `lower`,
    // not listed in the cache themselves.
    if (name[0] == '@') {
        // The siblings come sorted by switch distance, so each joins the end.
        Model* tail = model.get();
        for (const auto& [distance, lod_name] : km_lod_siblings(name, data_names())) {
            std::unique_ptr<Model> lod = read_model(lod_name);
            if (!lod) continue;
            lod->switch_distance = distance;
            // The chain shares its head's generation, so the whole chain is freed together.
            lod->generation = model->generation;
            tail->lower = std::move(lod);
            tail = tail->lower.get();
        }
    }
    if (have_context()) compile_lists(*model);
    cache().models.push_back(std::move(model));
    return cache().models.back().get();
}

int closed_mesh_hidden_side(const std::vector<float>& positions,
                            const std::vector<int32_t>& triangles) {
    // Returns the face to cull (GL_BACK or GL_FRONT) for a closed, consistently wound surface, and
    // 0 for any other shape or bad input.
    const size_t vertices = positions.size() / 3;
    if (triangles.empty() || triangles.size() % 3 != 0) return 0;
    // Vertices split at seams (their own texture place or normal) are one
    // point of the surface: edges are matched by position, to 1/4096 ft (a
    // seam worked out round a circle lands a rounding error off its start).
    std::map<std::array<long, 3>, uint32_t> point_of_position;
    std::vector<uint32_t> point(vertices);
    float lo = 0, hi = 0;
    for (size_t v = 0; v < vertices; ++v) {
        std::array<long, 3> p;
        for (int k = 0; k < 3; ++k) {
            const float x = positions[v * 3 + k];
            // Written so that NaN also fails; coordinates that are huge or not numbers give 0.
            if (!(std::fabs(x) < 1e6f)) return 0;
            p[k] = std::lround(x * 4096.0f);
            lo = v ? std::min(lo, x) : x;
            hi = v ? std::max(hi, x) : x;
        }
        // emplace keeps the first id for a repeated position, so every vertex at one point shares
        // that point's number.
        point[v] = point_of_position.emplace(p, static_cast<uint32_t>(point_of_position.size()))
                       .first->second;
    }
    // Closed and wound one way: every edge once each way round.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    double volume = 0;
    for (size_t k = 0; k < triangles.size(); k += 3) {
        uint32_t q[3];
        for (int c = 0; c < 3; ++c) {
            const int32_t v = triangles[k + c];
            if (v < 0 || static_cast<size_t>(v) >= vertices) return 0;
            q[c] = point[static_cast<size_t>(v)];
        }
        // Triangles with no area are left out of both the edge count and the volume.
        if (q[0] == q[1] || q[1] == q[2] || q[2] == q[0]) continue;  // no area, no edges
        for (int c = 0; c < 3; ++c)
            if (++edges[{q[c], q[(c + 1) % 3]}] > 1) return 0;
        const float* a = &positions[static_cast<size_t>(triangles[k]) * 3];
        const float* b = &positions[static_cast<size_t>(triangles[k + 1]) * 3];
        const float* c = &positions[static_cast<size_t>(triangles[k + 2]) * 3];
        // This is a · (b × c), six times the signed volume of the tetrahedron from the origin to
        // the triangle. Summed over a closed surface, it is positive when the faces wind
        // counter-clockwise seen from outside.
        volume += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
                  double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
                  double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    if (edges.empty()) return 0;
    for (const auto& [edge, count] : edges)
        if (!edges.count({edge.second, edge.first})) return 0;
    // A flat shape (a plate of two faces back to back) encloses nothing:
    // which way its faces look cannot be told from the volume.
    const double extent = double(hi) - lo, least = 1e-6 * 6 * extent * extent * extent;
    if (volume > least) return GL_BACK;
    if (volume < -least) return GL_FRONT;
    return 0;
}

const Model* pick_model_detail(const Model& model, float distance) {
    // The chain is sorted by increasing switch distance, so the last level whose distance is
    // reached wins. With levels at 50 and 200 and a distance of 120, the level at 50 is chosen.
    const Model* chosen = &model;
    for (const Model* m = model.lower.get(); m; m = m->lower.get())
        if (m->switch_distance <= distance) chosen = m;
    return chosen;
}

float level_of_detail_distance(float eye_distance, float lod_scale, float lod_bias) {
    return eye_distance * lod_scale + lod_bias;
}

float screen_detail_distance(float eye_distance, float pixels_per_ft) {
    // A non-positive or NaN pixel density leaves the distance unchanged. At twice
    // kDetailPixelsPerFt the distance halves, so finer levels are kept longer.
    if (!(pixels_per_ft > 0)) return eye_distance;
    return eye_distance * (kDetailPixelsPerFt / pixels_per_ft);
}

namespace {

// A skinned mesh in its bones' poses: on the card through the bound
// program's bone uniforms, else on the processor.
void draw_skinned_mesh(const KmMesh& mesh, const std::vector<BonePose>& bones) {
    const size_t n = mesh.positions.size() / 3;
    // Four weights and four indexes are needed per vertex. With fewer, or with no poses, the mesh
    // draws in its rest shape.
    const bool weighted = mesh.bone_weights.size() >= 4 * n && mesh.bone_indexes.size() >= 4 * n;
    if (!weighted || bones.empty()) {
        draw_mesh_arrays(mesh);
        return;
    }
    if (bound_shader_program() != kProgramNone && gl_api.multitexture) {
        static thread_local std::vector<float> indexes;
        // The indexes are copied into a reused float array because draw_mesh_arrays binds them as
        // float texture coordinates.
        indexes.assign(mesh.bone_indexes.begin(), mesh.bone_indexes.begin() + 4 * n);
        set_shader_bones(bones);
        draw_mesh_arrays(mesh, nullptr, nullptr, mesh.bone_weights.data(), indexes.data());
        set_shader_bones({});  // the next meshes are rigid
        return;
    }
    // Processor skinning writes into reused scratch arrays. The normals are used only when they
    // match the positions in size.
    static thread_local std::vector<float> positions, normals;
    skin_mesh(mesh, bones, positions, normals);
    draw_mesh_arrays(mesh, positions.data(),
                     normals.size() == positions.size() ? normals.data() : nullptr);
}

}  // namespace

void draw_model(const Model& model, float eye_distance, BeforeMeshFn before_mesh, void* user,
                const std::vector<BonePose>* bones) {
    // The level is chosen from eye_distance exactly as passed, so any scaling by the distance
    // helpers happens in the caller.
    const Model* m = pick_model_detail(model, eye_distance);
    // Models loaded without a context get their lists here, at the first draw with one.
    if (have_context() && m->lists.size() != m->km.meshes.size())
        compile_lists(const_cast<Model&>(*m));
    // Self-lit meshes switch lighting off, and it is switched back on only if it was on at the
    // start.
    GLboolean lit = glIsEnabled(GL_LIGHTING);
    // The inner side of a closed part is never seen: culled, it costs no
    // shading (on a software rasteriser the riders' many small triangles
    // are much of a frame).
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    // When the caller already culls, its settings are left untouched. Otherwise `culled` holds the
    // face currently culled by this function, or 0 for off.
    int culled = culling ? -1 : 0;  // -1: as the caller left it
    for (size_t i = 0; i < m->km.meshes.size(); ++i) {
        const KmMesh& mesh = m->km.meshes[i];
        if (mesh.drawn_marker()) break;
        if (!culling) {
            const int side = i < m->hidden_side.size() ? m->hidden_side[i] : 0;
            if (side != culled) {
                if (side) {
                    glCullFace(static_cast<GLenum>(side));
                    if (!culled) glEnable(GL_CULL_FACE);
                } else {
                    glDisable(GL_CULL_FACE);
                }
                culled = side;
            }
        }
        bool self_lit = mesh.shininess == kShininessSelfLit;
        // Only meshes with a negative shininess use their own alpha; all others draw opaque.
        float alpha = mesh.shininess < 0.0f ? mesh.alpha : 1.0f;
        glColor4f(mesh.colour[0], mesh.colour[1], mesh.colour[2], alpha);
        // The callback runs after the colour is set, so it can override the colour per mesh.
        if (before_mesh) before_mesh(mesh, user);
        if (self_lit) {
            glDisable(GL_LIGHTING);
        } else {
            // GL accepts specular exponents only up to 128, so larger shininess values are capped.
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::min(mesh.shininess, 128.0f));
        }
        if (i < m->lists.size() && m->lists[i]) {
            glCallList(m->lists[i]);
        } else if (bones && mesh.bone_count > 0) {
            draw_skinned_mesh(mesh, *bones);
        } else {
            draw_mesh_arrays(mesh);
        }
        if (self_lit && lit) glEnable(GL_LIGHTING);
        // The count also includes meshes drawn from lists, and it keeps adding until
        // reset_model_polygons_drawn.
        cache().polygons_drawn += mesh.triangle_count();
    }
    // If this function turned culling on, it turns it off and restores GL's default back-face
    // setting.
    if (!culling && culled) {
        glDisable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    }
}

int model_polygons_drawn() {
    return cache().polygons_drawn;
}
void reset_model_polygons_drawn() {
    cache().polygons_drawn = 0;
}

void free_stale_models() {
    int generation = load_generation();
    bool gl = have_context();
    auto& models = cache().models;
    std::vector<std::unique_ptr<Model>> kept;
    for (auto& m : models) {
        // Models with generation 0, or loaded or reused in the current generation, are kept.
        // Pointers to the others must not be used after this call.
        if (m->generation == 0 || m->generation == generation) {
            kept.push_back(std::move(m));
            continue;
        }
        log_debug(1, "deleting model %.900s\n", m->name.c_str());
        if (gl) delete_lists(*m);
    }
    models = std::move(kept);
}

void free_all_models(bool delete_gl) {
    // Display lists are deleted only when asked and a context is current; the models are dropped
    // either way.
    bool gl = delete_gl && have_context();
    for (auto& m : cache().models)
        if (gl) delete_lists(*m);
    cache().models.clear();
}

int cached_model_count() {
    return int(cache().models.size());
}

void set_model_file_reader(FileReader read) {
    cache().read = std::move(read);
}
void set_model_name_list(std::function<std::vector<std::string>()> names) {
    cache().names = std::move(names);
}
