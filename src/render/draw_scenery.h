// What stands on the ground: statues (placed models, the starting gates among
// them), billboards (sprites turned to the camera, drawn back to front with
// their tint), flaggers (billboards whose picture follows the race) and
// decals laid on the ground.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/camera.h"
#include "render/draw_terrain.h"
#include "render/render.h"

struct Model;

// The GL texture of a data-file name through the texture cache (0 when it
// cannot be loaded).
uint32_t scenery_texture(const std::string& name);

// Back-to-front order of billboards for an eye: indices sorted by falling
// distance (ties keep file order).
std::vector<int> billboard_draw_order(const std::vector<SceneBillboard>& billboards, Vec3 eye);

// The corners of a billboard standing upright on its position and turned to
// face the eye about the vertical (bottom-left, bottom-right, top-right,
// top-left).
void billboard_corners(const SceneBillboard& b, Vec3 eye, Vec3 out[4]);

// The model a placed model (the `index`th of the scene's statues) is drawn
// with and its radius (mesh_model_radius), looked up by name once per load
// generation and again only when the name changes; null when it cannot be
// loaded.
const Model* statue_model(const SceneStatue& statue, size_t index, float* radius = nullptr);

void draw_statues(const RenderScene& scene, const ViewCamera& camera, const Frustum& frustum);
void draw_billboards(const RenderScene& scene, const ViewCamera& camera);
// The light a decal with a normal map is lit by on the shader path: the
// near ground's, so the decal sits in it (without maps decals show their
// picture as it is, like the ground's far shading).
struct DecalLight {
    Vec3 sun = normalize(Vec3{1, 1, 1});
    Vec3 sun_colour{1, 1, 1};
    Vec3 ambient{0.5f, 0.5f, 0.5f};
};
void draw_decals(const RenderScene& scene, const Terrain& terrain, const DecalLight& light = {});
void free_scenery_drawing();
