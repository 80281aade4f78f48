// The height field every track is built on: a square grid of heights, linear
// over triangles whose diagonals alternate like a chequerboard, with baked
// shading and shadows, the tile map and the ground decals. Wheels roll on it,
// ruts are dug into it through the brush, the editor reshapes it and saves it.
//
// Sample (column i, row j) lies at world x = i * spacing, z = j * spacing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "track/tiles.h"

// Largest size exponent accepted from `terrain.hf`: 2^11 tiles a side, a grid
// of 4097 x 4097 samples. Anything larger is refused rather than allocated.
constexpr int kMaxTerrainExponent = 11;
// Limits that keep every grid index, extent and height the physics sees finite
// and precise enough to ride on (feet). A `terrain.hf` header outside them is
// refused with a message naming the value.
constexpr float kMinTerrainSpacing = 1.0f / 64.0f;
constexpr float kMaxTerrainSpacing = 256.0f;
constexpr float kMaxTerrainExtent = 65536.0f;  // spacing * 2^(k+1)
constexpr float kMaxTerrainHeight = 65536.0f;  // |lowest| and |highest|

// A texture laid flat on the ground (read from `decals`).
struct Decal {
    float x = 0, z = 0;
    float heading = 0, sin_heading = 0, cos_heading = 1;
    float size_a = 1, size_b = 1;
    std::string texture;
    uint32_t texture_handle = 0, normal_map = 0, specular_map = 0;  // renderer's
};

// Level-of-detail bounds over the tile map: a complete quadtree (root first,
// then each level in row-major order) with one visibility bit and the lowest
// and highest height under each node. Drawn by the renderer.
struct TerrainLod {
    int levels = 0;
    std::vector<uint8_t> visible;
    std::vector<float> lowest, highest;
};

struct Terrain {
    int size_exponent = 0;       // k: the tile map has T = 2^k tiles a side
    float spacing = 1.0f;        // s: distance between neighbouring samples
    int samples = 0;             // N = 2T + 1
    int tiles = 0;               // T
    float tile_size = 2.0f;      // 2s
    float extent = 0.0f;         // s * (N - 1)
    std::vector<float> heights;  // N*N, element j*N + i
    float lowest = 0.0f, highest = 0.0f;
    std::vector<uint8_t> shading;   // N*N*3, half brightness
    std::vector<uint8_t> shadows;   // N*N, 0 = fully lit
    std::vector<uint8_t> tile_map;  // T*T, row-major (row = z)
    TileTable tile_table;
    std::vector<Decal> decals;
    int32_t modified = 0;
    int32_t edit_lock = 0;
    int32_t edit_counter = 0;

    // Samples whose derived data (normals, drawn shading, LOD bounds) is stale
    // since the renderer last looked: inclusive corners, empty when x0 > x1.
    int dirty_x0 = 0, dirty_z0 = 0, dirty_x1 = -1, dirty_z1 = -1;
    // The same stale samples as blocks of kTerrainDirtyBlock samples a side
    // (block bj * blocks + bi), each listed once: two riders digging at
    // opposite ends of the track refresh two small patches, not everything
    // between them.
    std::vector<int> dirty_blocks;
    std::vector<uint8_t> dirty_block_marked;

    // Dug by riding since it was loaded. The digs live in memory only: they
    // leave `modified` alone, so no editor save writes them into the files.
    bool dug = false;

    // Renderer hooks: filled and used only by the terrain renderer.
    TerrainLod lod;
    std::vector<uint8_t> normal_map;  // N*N*3, each component * 127 + 128
    std::vector<uint32_t> low_detail_textures;

    // RIPEMD-160 of the height codes as read (logged at debug level 2).
    uint8_t height_digest[20] = {};
};

// ---- building and freeing ----

// Why a `terrain.hf` header (size exponent, spacing, lowest and highest
// height) cannot be ridden on, or an empty text when it can.
std::string terrain_header_problem(int k, float spacing, float lo, float hi);

// The raw bytes of the files a terrain is built from; an empty optional file
// is simply absent (has_* false).
struct TerrainFiles {
    std::string folder;  // for messages: "Can't open '<folder>/shading.ppm'"
    std::vector<uint8_t> terrain_hf;
    bool has_terrain_png = false;
    std::vector<uint8_t> terrain_png;
    bool has_shadingx2 = false;
    std::vector<uint8_t> shadingx2_ppm;
    bool has_shading = false;
    std::vector<uint8_t> shading_ppm;
    bool has_shadows = false;
    std::vector<uint8_t> shadows_pgm;
    bool has_tileinfo = false;
    std::vector<uint8_t> tileinfo;
    bool has_texturelist = false;
    std::vector<uint8_t> texturelist;
    bool has_tilemap = false;
    std::vector<uint8_t> tilemap;
    bool has_decals = false;
    std::vector<uint8_t> decals;
};

// Reads the folder's files through the data-file layer ("@" + folder + "/" +
// file, or plain paths when the folder does not start with "@"). Returns false
// with "Can't open '...'" in `error` when `terrain.hf` cannot be read.
bool read_terrain_files(const std::string& folder, TerrainFiles& out, std::string& error);

// Builds the terrain from the files' bytes. On failure returns false with the
// player-facing message in `error` and leaves `out` freed. Non-fatal warnings
// (tile table lines, unreadable `terrain.png`) go to `warnings`.
bool build_terrain_from_files(const TerrainFiles& files, Terrain& out, std::string& error,
                              std::vector<std::string>& warnings);

// Reads the folder and builds; shows every message. texture_method is the
// renderer's ground-texture setting (kept for the renderer).
bool build_terrain(Terrain& out, const std::string& folder, int texture_method,
                   std::string* error = nullptr);
void free_terrain(Terrain& t);

// Sets up an empty terrain of size exponent k and spacing s, every height h,
// one default tile type, tile map all 0 and mid-grey shading. Used by the data
// generator and tests.
bool make_flat_terrain(Terrain& out, int k, float spacing, float h);

// ---- queries ----

// Sample height with both indices clamped to the grid.
inline float terrain_sample(const Terrain& t, int i, int j) {
    int n = t.samples - 1;
    i = i < 0 ? 0 : (i > n ? n : i);
    j = j < 0 ? 0 : (j > n ? n : j);
    return t.heights[static_cast<size_t>(j) * t.samples + i];
}

// True when cell (c, r)'s diagonal joins corners (c, r) and (c+1, r+1); false
// when it joins (c+1, r) and (c, r+1).
inline bool terrain_cell_diagonal_rising(int c, int r) {
    return ((c + r) & 1) == 0;
}

// The two triangles of cell (c, r) in world coordinates (indices clamped when
// read), each with its right-angle corner first.
void terrain_cell_triangles(const Terrain& t, int c, int r, Vec3 tri[2][3]);

float terrain_height_at(const Terrain& t, float x, float z);
// Unnormalised normal of the triangle under (x, z), y never negative.
Vec3 terrain_normal_at(const Terrain& t, float x, float z);
// The tile-map byte under (x, z), column and row clamped into the map.
uint8_t terrain_tile_at(const Terrain& t, float x, float z);
// The tile type under (x, z); the first type if the byte is out of the table.
const TileType& terrain_tile_type_at(const Terrain& t, float x, float z);

// ---- editing ----

// Raises (amount > 0) or lowers the ground smoothly round (x, z).
void terrain_brush(Terrain& t, float x, float z, float radius, float amount);
// Paints tile (column, row) with type n and repairs its eight neighbours'
// transitions. Does nothing outside the map or when the tile already is n.
void terrain_paint_tile(Terrain& t, int column, int row, int n);
// Clears the dirty square and blocks (the renderer calls this after refreshing).
void terrain_clear_dirty(Terrain& t);
// Side of a dirty block in samples, and the number of blocks a side.
constexpr int kTerrainDirtyBlock = 16;
inline int terrain_dirty_blocks_per_side(const Terrain& t) {
    return (t.samples + kTerrainDirtyBlock - 1) / kTerrainDirtyBlock;
}

// ---- saving ----

struct TrackFile {
    std::string name;  // file name inside the track folder
    std::vector<uint8_t> bytes;
};

// Encodes `terrain.hf`, `terrain.png`, `shading.ppm`, `shadingx2.ppm`,
// `tilemap` and (with decals) `decals`, in that order. Recomputes the lowest
// and highest heights first.
std::vector<TrackFile> encode_terrain_files(Terrain& t);
// Writes them into `folder` (data-file name with "@" or a plain path), each
// through a temporary file and a rename. On failure shows "Can't open '...'"
// for the first file that cannot be written and returns false.
bool save_terrain(Terrain& t, const std::string& folder);
// Writes a list of encoded files into a folder; returns the first failing name
// in `failed` (empty on success).
bool write_track_files(const std::string& folder, const std::vector<TrackFile>& files,
                       std::string& failed);

// ---- file readers exposed for tests and tools ----

// The `decals` file; stops quietly at the first record that does not match.
// A record with a number beyond any ground is left out, with a message in
// `warnings` (when given) naming the line and the values.
std::vector<Decal> read_decals(std::string_view text,
                               std::vector<std::string>* warnings = nullptr);
std::string write_decals(const std::vector<Decal>& decals);
// A `terrain.png` larger than this is refused (heights stay lo) rather than
// decoded.
constexpr int64_t kMaxTerrainPngPixels = 4097LL * 4097LL;
