// Shader programs: per-pixel lighting with normal, specular and environment
// maps for bikes and riders, and the ground's normal-mapped programs. All
// seven are built once at start-up (the model programs twice: rigid and
// skinned) when the driver offers shaders and the
// player wants them; if any one fails to build, all are dropped and the
// fixed-function pipeline draws the same objects without the maps.
//
// The vertex inputs follow the model files: texture set 0 the picture
// coordinates, set 1 the tangent, set 2 four bone weights, set 3 four bone
// indexes (as floats). Samplers: "tex" unit 0, "nmap" unit 1, "smap" unit 2,
// "base" unit 1.
#pragma once

#include <string>
#include <vector>

#include "core/vec.h"
#include "formats/km.h"

enum ShaderProgram : int {
    kProgramLit = 0,
    kProgramEnv,
    kProgramNormLit,
    kProgramNormEnv,
    kProgramNormSpecLit,
    kProgramTerrainNormals,
    kProgramTerrain,
    kProgramCount,
    kProgramNone = -1,
};
// "lit", "env", "norm_lit", "norm_env", "norm_spec_lit", "terrain_normals",
// "terrain" ("" for anything else).
const char* shader_program_name(int program);

constexpr int kMaxShaderBones = 10;

// Builds the programs when `wanted` and the driver offers shader programs.
// Each stage's and the link's info log goes to the log as "%s for %s:\n%s\n"
// ("vertex shader status", "fragment shader status", "link status" and the
// program's name). False, with everything dropped, when anything failed.
// `terrain` says whether the ground programs are used ("Shaders/..." ground
// rendering); they are built either way so a failure shows at once.
bool init_shaders(bool wanted, bool terrain);
void free_shaders();
bool shaders_enabled();
bool terrain_shaders_enabled();

// Tests: replaces the fragment source of one program for the next
// init_shaders (null restores it), to see a broken source handled.
void set_shader_source_override(int program, const char* fragment_source);

// A mesh's program: the normal- and specular-mapped one with both maps, the
// normal-mapped one with a normal map, else the plain lit one; reflective
// meshes take the environment programs when reflections are on.
int mesh_program(bool normal_map, bool specular_map, bool reflective, bool reflections);
// A mesh marks itself reflective (chrome, polished metal) with a shininess of
// 200 or more; the fixed-function path draws it at the greatest shininess.
constexpr float kReflectiveShininess = 200.0f;
inline bool mesh_is_reflective(const KmMesh& mesh) {
    return mesh.shininess >= kReflectiveShininess;
}

// Binds a program with its samplers on their units, the rigid path (no
// bones) and fog as the fixed-function state has it. False (nothing bound)
// when shaders are off or the program does not exist.
bool use_shader_program(int program);
void stop_shader_program();
// The program bound now, or kProgramNone.
int bound_shader_program();

// One bone's pose: v -> R (v - centre) + translation.
struct BonePose {
    Vec3 centre;
    float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
    Vec3 translation;
};
// The bound program's bones (at most kMaxShaderBones; none = rigid).
void set_shader_bones(const std::vector<BonePose>& bones);
// The bound environment program's matrix from eye to world directions
// (row-major 3 x 3).
void set_shader_envmat(const float m[9]);

// The same skinning on the processor, for the fixed-function path: four
// weights per vertex, bone indexes outside the pose ignored. Rigid meshes
// and empty poses come back unchanged.
void skin_mesh(const KmMesh& mesh, const std::vector<BonePose>& bones, std::vector<float>& positions,
               std::vector<float>& normals);
