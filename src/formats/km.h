// ".km" model files: a plain-text chain of meshes (legacy single-mesh layout,
// "KM1" rigid, "KM2" skinned with per-vertex bone weights). Parsing is a pure
// function from bytes to a KmModel, with per-vertex tangents computed for
// normal mapping; encode_km() writes the same grammar back (the data
// generator makes its models with it). The GL model cache is model.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Shininess values that are markers rather than specular exponents.
inline constexpr float kShininessEndOfDrawn = -1.0f;  // this mesh and all after it are not drawn
inline constexpr float kShininessSelfLit = -2.0f;     // full ambient, no specular

struct KmMesh {
    float shininess = 32.0f;
    float alpha = 1.0f;  // meaningful only with a negative (marker) shininess
    float colour[3] = {1.0f, 1.0f, 1.0f};
    int bone_count = 0;  // 0 for a rigid mesh
    // Per vertex, tightly packed. Texture v is held as 1 - v of the file.
    std::vector<float> positions;       // 3 per vertex
    std::vector<float> normals;         // 3 per vertex
    std::vector<float> texcoords;       // 2 per vertex
    std::vector<float> tangents;        // 3 per vertex, computed on load
    std::vector<float> bone_weights;    // 4 per vertex when bone_count > 0
    std::vector<int32_t> bone_indexes;  // 4 per vertex when bone_count > 0
    std::vector<int32_t> triangles;     // 3 vertex indexes per triangle

    int vertex_count() const { return int(positions.size() / 3); }
    int triangle_count() const { return int(triangles.size() / 3); }
    bool drawn_marker() const { return shininess == kShininessEndOfDrawn; }
};

struct KmModel {
    int version = 1;       // 0 legacy layout, 1 "KM1", 2 "KM2"
    int bone_count = 0;    // from a KM2 header
    std::string skeleton;  // KM2 skeleton name (kept, not otherwise used)
    std::vector<KmMesh> meshes;
    bool has_marker_mesh = false;       // some mesh has shininess -1
    std::vector<std::string> warnings;  // also written to the log

    // Meshes drawn: those before the first shininess -1 mesh.
    int drawn_mesh_count() const;
};

// Parses a whole file. `name` is used in messages only. Fails (with a
// message) when the header is wrong or the first mesh cannot be read; a
// later mesh that is cut short or malformed ends the chain before it.
bool parse_km(std::span<const uint8_t> bytes, const std::string& name, KmModel& out,
              std::string& error);

// The model's bounding radius: the largest distance of any vertex of any of
// its meshes from the model's origin (0 for a model without vertices).
float km_bounding_radius(const KmModel& model);

// Recomputes every tangent of a mesh from its positions, texture
// coordinates and triangles.
void compute_km_tangents(KmMesh& mesh);

// Builders for models made in code (the data generator). `v` is as it would
// stand in the file; weights are (bone, weight) pairs for skinned meshes.
void km_add_vertex(KmMesh& mesh, const float position[3], const float normal[3], float u, float v);
void km_add_triangle(KmMesh& mesh, int a, int b, int c);

// Writes "KM1" (or "KM2" when model.bone_count > 0) text that parse_km()
// reads back to the same meshes. Tangents are not written (they are
// computed on load).
void encode_km(const KmModel& model, std::string& out);

// Level-of-detail siblings of a data-folder model "@" + stem + extension:
// every name in `names` that starts with stem + "_lod" + a decimal number x,
// as (switch distance 2^x, name to load with any ".gz" dropped), in
// ascending order of distance (files of equal distance keep list order).
// Names in the list may carry the leading "@" or not.
std::vector<std::pair<float, std::string>> km_lod_siblings(const std::string& model_name,
                                                           const std::vector<std::string>& names);
