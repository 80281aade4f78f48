// The ground: the whole height field drawn in square chunks whose grid step
// grows with distance (so the full track stays drawable), coloured by the
// baked shading and shadows. Far off it is textured with one distant-ground
// picture in which every tile corner shows the material its transition code
// names, so neighbouring grounds blend; chunks within the maximum detail
// distance (+ 5 ft) are drawn with each tile's own texture, at full detail
// close by and at one coarse cell per tile further out, fading into the
// distant ground over the last few feet so no chunk edge shows.
//
// Past the map edge the ground carries on at the edge heights (as the wheels
// find it) to the horizon, coloured and textured like the edge, so the world
// never visibly ends.
//
// The triangles follow the same chequerboard diagonals as the physics, so at
// full detail the drawn ground is exactly the ground the wheels roll on.
#pragma once

#include <cstdint>
#include <vector>

#include "render/camera.h"
#include "formats/image.h"
#include "track/terrain.h"

constexpr int kTerrainChunkCells = 16;  // chunk side in grid cells

// The ground detail scale of the settings and "--detail": 0.125 divided by
// "ground_detail", so the default detail of 70 gives this, and more detail a
// smaller scale.
constexpr float kDefaultGroundDetailScale = 0.125f / 70;

// Grid step for a chunk whose nearest point is `distance` ft from the eye, at
// a ground detail scale as above: at the default scale step 1 out to 32 ft,
// doubling each time the distance doubles, capped at the chunk side. A
// smaller scale keeps the fine steps further out; 0 or less means the default.
int terrain_chunk_step(float distance, float ground_detail_scale);

// The grid step of the far ground's blocks of 4 x 4 chunks, as above but
// carrying on past the chunk side to 64 cells; where it is above the chunk
// side (and no part of the block is near enough for the tile textures) the
// block is drawn instead of its chunks.
int terrain_block_step(float distance, float ground_detail_scale);

// Triangle indices (into the terrain's row-major grid of samples, `stride`
// samples a row) for the chunk of `cells` x `cells` cells starting at sample
// (c0, r0), drawn at a grid step, with the terrain's diagonal rule applied per
// coarse cell (so at step 1 the triangles are the physics' triangles).
void terrain_chunk_indices(int stride, int cells, int step, int c0, int r0,
                           std::vector<uint32_t>& out);

// Drawn colour of a sample: the stored half-brightness shading doubled,
// darkened where the baked shadow falls.
void terrain_sample_colour(const uint8_t* shading, uint8_t shadow, uint8_t out[3]);

// Mean colour of an image's base level (RGB, alpha ignored); mid grey for an
// empty image.
void image_average_colour(const Image& image, uint8_t out[3]);

// The distant-ground picture: 2 x 2 pixels per tile, each the colour of the
// material in that corner (from the transition code; a code that names no
// type falls back to the tile's own type). `type_colours` holds 3 bytes per
// tile type.
Image make_distant_ground(const Terrain& t, const std::vector<uint8_t>& type_colours);

// Six planes (a, b, c, d; inside when a x + b y + c z + d >= 0) of the view
// volume of projection * view.
struct Frustum {
    float plane[6][4];
};
Frustum frustum_from_matrix(const Mat4& projection_view);
bool sphere_in_frustum(const Frustum& f, Vec3 centre, float radius);

// ---- GL side ----

// How the ground's textures are brought up to date on the card, from the
// "render_texture" setting: drawn into them through a framebuffer object
// ("…/Direct", when the driver offers them), drawn in the back buffer and
// copied out ("…/Copy"), else uploaded from the processor.
enum class GroundTextureMethod { SubImage, CopyTexSubImage, Framebuffer };
GroundTextureMethod ground_texture_method(const char* render_texture, bool framebuffer_objects);
// "Terrain texture rendering with framebuffer objects", "... with
// CopyTexSubImage", "... with TexSubImage".
const char* ground_texture_method_line(GroundTextureMethod method);

struct TerrainDrawOptions {
    float detail_scale = kDefaultGroundDetailScale;  // 0.125 / "ground_detail"
    float max_detail_distance = 70;  // tile textures on chunks nearer than D + 5
    bool flat_shading = false;
    // The ground programs ("Shaders/..." ground rendering with shader
    // programs on): near chunks are lit per pixel through the ground's
    // normal textures, each tile's detail normals ("_tnorm") composed over
    // the ground's own normals, with the tiles' specular maps ("_tspec").
    bool shader_ground = false;
    GroundTextureMethod method = GroundTextureMethod::SubImage;
    // The sun for the ground programs (towards it), its colour, the ambient.
    Vec3 sun{0, 1, 0}, sun_colour{1, 1, 1}, ambient{0.5f, 0.5f, 0.5f};
};

// Builds the vertex arrays and the distant-ground texture for a terrain.
// Reads the tile textures' pixels back from GL to find their colours.
void upload_terrain(const Terrain& t);
// Refreshes heights and colours in the terrain's dirty blocks (and its
// normal map where it has one), then clears them; returns the samples
// refreshed. Dug samples are shaded again for the sun (`sun`, towards it)
// by how their slope has turned towards or away from it since loading.
int refresh_terrain(Terrain& t, Vec3 sun);
// How much brighter a sample whose unit normal went from `loaded` to `now` is
// drawn under the sun (towards it): light from the sun's side plus the sky's,
// 0.25 to 4 times.
float terrain_relight(Vec3 loaded, Vec3 now, Vec3 sun);
// The drawn colour of grid sample (i, j) of the uploaded terrain (tests).
void terrain_drawn_colour(int i, int j, uint8_t out[3]);
void free_terrain_drawing();
// With the ground programs: makes the ground's normal map (N*N*3, each
// component * 127 + 128) and its texture (x red, brightness green, z blue)
// when missing, and composes the normal textures of the near chunks this
// camera will draw that have none or were dug since. Call before the scene
// is drawn: the copying method draws in the back buffer and clears it after.
// Returns the chunks composed.
int prepare_ground_normals(Terrain& t, const ViewCamera& camera, const Frustum& frustum,
                           const TerrainDrawOptions& options, int window_width, int window_height);
// Ground normal textures composed and kept (tests and statistics).
int ground_normal_textures();
// Draws the ground for a camera; returns the number of triangles drawn.
int draw_terrain(const Terrain& t, const ViewCamera& camera, const Frustum& frustum,
                 const TerrainDrawOptions& options);
