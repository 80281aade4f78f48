#include "render/draw_terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

#include "core/log.h"
#include "render/draw_mesh.h"
#include "render/gl.h"
#include "render/shaders.h"
#include "render/texture.h"

namespace {

// Whole-ground pictures (the distant ground, the normal maps) are sampled
// smoothly and never wrap: the map's far edge is not its near edge.
void set_smooth_clamped() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

constexpr float kSkirtDepth = 8.0f;  // ft the chunk skirts hang down to hide LOD cracks
constexpr int kMaxLevels = 6;        // steps 1, 2, 4, 8, 16, 32
constexpr float kDetailFade =
    12.0f;  // ft over which the tile textures fade into the distant ground

// Beyond the map edge the wheels roll on the edge heights carried straight
// out, so the ground is drawn there too: an apron of strips running outwards
// from each edge sample, cut into rings (cells from the edge) close enough
// for the tile textures to fade out smoothly round a rider out there, then
// one ring out to the horizon. The four corner squares beyond both edges are
// flat at the corner height.
constexpr int kApronRingCells[] = {0,  4,   8,   12,  16,  24,  32,  48,  64,
                                   96, 128, 192, 256, 384, 512, 768, 1024};
constexpr int kApronNearRings = static_cast<int>(std::size(kApronRingCells));
constexpr int kApronRings = kApronNearRings + 1;  // + the ring at the horizon
constexpr float kApronReach = 20000.0f;           // ft: well past any far plane
constexpr int kApronFineStep = 4;  // coarser steps draw only the edge and horizon rings

enum class ChunkKind { Ground, Apron, ApronCorner };

struct TerrainChunk {
    ChunkKind kind = ChunkKind::Ground;
    int c0 = 0, r0 = 0, cells = 0;  // apron: side (in c0), first edge sample (in r0)
    Vec3 centre;
    float radius = 0;
    Vec3 box_lo, box_hi;                        // apron bounds (far too long for a sphere)
    std::vector<uint32_t> indices[kMaxLevels];  // ground, then skirts, per step
    size_t skirt_start[kMaxLevels] = {};        // where the skirts begin
    // The skirts of each edge (-z, +z, -x, +x) lie between edge_start[l][e]
    // and edge_start[l][e + 1]; the ground chunk across each edge (-1: the
    // map edge). A skirt only hides the crack against a neighbour drawn at
    // another step: between equal steps the edge vertices are shared.
    size_t edge_start[kMaxLevels][5] = {};
    int neighbour[4] = {-1, -1, -1, -1};
    uint64_t drawn_pass = 0;  // the draw it was last drawn in, and at what step
    int drawn_step = 0;
    uint64_t covered_pass = 0;  // the draw a far block drew it in, instead of it
    // The tile textures up close: triangles grouped by texture at grid step
    // 1 and at step 2 (one coarse cell per tile), built the first time the
    // chunk comes near.
    bool detail_built[2] = {false, false};
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> detail[2];
    // With the ground programs: the chunk's ground normals with the tiles'
    // detail normals composed in, composed again when the chunk is dug.
    GLuint normals = 0;
    int normals_size = 0;
    bool normals_stale = true;
    uint64_t normals_used = 0;  // frame it was last drawn with
};

// Far out a chunk at its coarsest step is two triangles a few pixels high,
// and there are thousands of them in view: there blocks of 4 x 4 chunks
// are drawn instead, at grid steps of 32 and 64 cells, the step doubling
// on with the distance as it does for the chunks. A block is only drawn
// where none of its ground is near enough for the tile textures.
constexpr int kBlockChunks = 4;
constexpr int kBlockLevels = 2;  // steps 32 and 64 cells

struct FarBlock {
    int c0 = 0, r0 = 0, cells = 0;
    Vec3 centre;
    float radius = 0;
    std::vector<uint32_t> indices[kBlockLevels];  // ground, then the skirts of each edge
    size_t edge_start[kBlockLevels][5] = {};
    int neighbour[4] = {-1, -1, -1, -1};  // the blocks across each edge (-z, +z, -x, +x)
    int chunk[kBlockChunks * kBlockChunks] = {};  // the ground chunks it stands for
    bool at_edge = false;  // on the map edge: its chunks are drawn
    // Whether its edges at each step stay within the skirts' depth of the
    // ground they cut across: further off, a finer neighbour's edge could
    // open a crack the skirts do not reach down (or up) to, so the chunks
    // are drawn there instead.
    bool fits[kBlockLevels] = {};
    uint64_t drawn_pass = 0;
    int drawn_step = 0;
};

// A chunk in view in one draw of the ground.
struct SeenChunk {
    TerrainChunk* chunk;
    float distance;
    int level;  // index level drawn with the distant ground
    bool near;  // the tile textures show on it
};

// Everything the terrain drawing keeps on the graphics side for one track.
struct TerrainDrawing {
    const Terrain* terrain = nullptr;
    int n = 0;
    std::vector<float> positions;   // 3 per vertex: the grid, then the skirts
    std::vector<uint8_t> colours;   // 4 per vertex
    std::vector<float> uvs;         // 2 per vertex, distant-ground texture
    std::vector<float> tile_uvs;    // 2 per vertex, one texture repeat per tile
    // The four arrays above as buffer objects on the card (0: none, drawn
    // from the arrays): drawn from the processor's memory the driver copies
    // the whole span of vertices a draw call reaches, every call. What
    // changed since the last upload (digging, the tile textures' fade in
    // the alpha) goes up before the ground is drawn.
    GLuint buffers[4] = {};
    size_t changed_lo = SIZE_MAX, changed_hi = 0;  // vertices with any array changed
    size_t faded_lo = SIZE_MAX, faded_hi = 0;      // vertices with only the alpha changed
    std::vector<int32_t> skirt_of;  // grid sample -> skirt vertex, -1 for none
    size_t apron_base = 0;          // first apron vertex: [side][ring][edge sample], then corners
    float ring_offset[kApronRings] = {};  // ft out from the edge
    std::vector<TerrainChunk> chunks;
    std::vector<FarBlock> blocks;
    GLuint distant_texture = 0;
    bool plane_fog = false;         // the driver can fog by signed distance to the eye plane
    std::vector<uint32_t> scratch;  // triangles picked for one draw call
    std::vector<uint32_t> far_batch;  // everything drawn with the distant ground
    uint64_t pass = 0;                // draws of the ground so far
    std::vector<SeenChunk> seen;
    // The ground's normal at every sample as loaded (3 signed bytes each):
    // the baked shading was lit for these, so a dug sample is shaded again
    // by how much more or less of the sun its new slope catches.
    std::vector<int8_t> loaded_normals;
    // The ground programs' textures: the ground's normals at every sample
    // (x red, brightness green, z blue) with their pixels kept for dug
    // blocks, a flat detail normal and a specular map without highlights
    // for tiles that have none, the tiles' detail and specular maps by tile
    // texture, and the framebuffer the chunks' normals are drawn through.
    GLuint base_normals = 0;
    std::vector<uint8_t> base_pixels;
    GLuint flat_detail = 0, no_specular = 0;
    GLuint framebuffer = 0;
    bool companions_loaded = false;
    std::map<uint32_t, std::pair<GLuint, GLuint>> companions;
    uint64_t frame = 0;
    bool compose_failed = false;  // the driver would not draw into a texture
};
TerrainDrawing drawing;

// Side of a near chunk's normal texture in pixels (16 a grid cell); the
// copying method makes it smaller in a window too small for it.
constexpr int kGroundNormalSize = 256;
// Normal textures kept at most: the near ground and what was near lately.
constexpr int kMaxGroundNormalTextures = 64;

int level_of_step(int step) {
    int l = 0;
    while ((1 << l) < step && l < kMaxLevels - 1) ++l;
    return l;
}

void mark_changed(size_t v) {
    drawing.changed_lo = std::min(drawing.changed_lo, v);
    drawing.changed_hi = std::max(drawing.changed_hi, v + 1);
}

void set_vertex(const Terrain& t, int i, int j, size_t v, float drop, float light = 1.0f) {
    mark_changed(v);
    size_t s = static_cast<size_t>(j) * t.samples + i;
    drawing.positions[v * 3 + 0] = i * t.spacing;
    drawing.positions[v * 3 + 1] = t.heights[s] - drop;
    drawing.positions[v * 3 + 2] = j * t.spacing;
    uint8_t c[3];
    terrain_sample_colour(t.shading.size() >= (s + 1) * 3 ? &t.shading[s * 3] : nullptr,
                          s < t.shadows.size() ? t.shadows[s] : 0, c);
    if (light != 1.0f)
        for (uint8_t& k : c) k = static_cast<uint8_t>(std::clamp(std::lround(k * light), 0L, 255L));
    drawing.colours[v * 4 + 0] = c[0];
    drawing.colours[v * 4 + 1] = c[1];
    drawing.colours[v * 4 + 2] = c[2];
    drawing.colours[v * 4 + 3] = 255;
    float inv = 1.0f / static_cast<float>(t.samples - 1);
    drawing.uvs[v * 2 + 0] = i * inv;
    drawing.uvs[v * 2 + 1] = j * inv;
    // A tile is 2 x 2 cells: each tile shows its texture once, repeated.
    drawing.tile_uvs[v * 2 + 0] = i * 0.5f;
    drawing.tile_uvs[v * 2 + 1] = j * 0.5f;
}

// Unit normal of the ground at a sample, from its neighbours' heights.
Vec3 sample_normal(const Terrain& t, int i, int j) {
    float dx = (terrain_sample(t, i + 1, j) - terrain_sample(t, i - 1, j)) / (2 * t.spacing);
    float dz = (terrain_sample(t, i, j + 1) - terrain_sample(t, i, j - 1)) / (2 * t.spacing);
    return normalize(Vec3{-dx, 1, -dz});
}

void add_skirt(std::vector<uint32_t>& out, int n, int ia, int ja, int ib, int jb) {
    uint32_t a = static_cast<uint32_t>(ja * n + ia), b = static_cast<uint32_t>(jb * n + ib);
    int32_t sa = drawing.skirt_of[a], sb = drawing.skirt_of[b];
    if (sa < 0 || sb < 0) return;
    out.insert(out.end(), {a, b, static_cast<uint32_t>(sb), a, static_cast<uint32_t>(sb),
                           static_cast<uint32_t>(sa)});
}

// The skirts of each edge of a square of `cells` cells at (c0, r0), drawn
// at a grid step, appended to `idx`; where each edge's begin in edge_start.
void add_edge_skirts(std::vector<uint32_t>& idx, size_t edge_start[5], int n, int cells, int step,
                     int c0, int r0) {
    for (int e = 0; e < 4; ++e) {
        edge_start[e] = idx.size();
        for (int k = 0; k < cells; k += step) {
            if (e == 0) add_skirt(idx, n, c0 + k, r0, c0 + k + step, r0);
            if (e == 1) add_skirt(idx, n, c0 + k + step, r0 + cells, c0 + k, r0 + cells);
            if (e == 2) add_skirt(idx, n, c0, r0 + k + step, c0, r0 + k);
            if (e == 3) add_skirt(idx, n, c0 + cells, r0 + k, c0 + cells, r0 + k + step);
        }
    }
    edge_start[4] = idx.size();
}

void update_chunk_bounds(TerrainChunk& ch, const Terrain& t) {
    float lo = 1e30f, hi = -1e30f;
    for (int j = ch.r0; j <= ch.r0 + ch.cells; ++j)
        for (int i = ch.c0; i <= ch.c0 + ch.cells; ++i) {
            float h = t.heights[static_cast<size_t>(j) * t.samples + i];
            lo = std::min(lo, h);
            hi = std::max(hi, h);
        }
    float half = ch.cells * t.spacing * 0.5f;
    ch.centre = {(ch.c0 * t.spacing) + half, (lo + hi) * 0.5f - kSkirtDepth * 0.5f,
                 (ch.r0 * t.spacing) + half};
    float dy = (hi - lo) * 0.5f + kSkirtDepth * 0.5f;
    ch.radius = std::sqrt(2 * half * half + dy * dy);
}

void update_block_bounds(FarBlock& b, const Terrain& t) {
    TerrainChunk whole;
    whole.c0 = b.c0;
    whole.r0 = b.r0;
    whole.cells = b.cells;
    update_chunk_bounds(whole, t);
    b.centre = whole.centre;
    b.radius = whole.radius;
    // Along each edge the drawn edge runs straight between the samples a
    // step apart; every drawn edge of a finer neighbour runs through samples
    // between, so the two never part by more than the straight edge does
    // from the samples.
    const int n = t.samples;
    auto h = [&](int i, int j) { return t.heights[static_cast<size_t>(j) * n + i]; };
    for (int l = 0; l < kBlockLevels; ++l) {
        const int step = kTerrainChunkCells << (l + 1);
        float worst = 0;
        for (int e = 0; e < 4; ++e)
            for (int k = 0; k < b.cells; k += step)
                for (int m = 1; m < step; ++m) {
                    auto at = [&](int q) {
                        const int along = k + q;
                        if (e == 0) return h(b.c0 + along, b.r0);
                        if (e == 1) return h(b.c0 + along, b.r0 + b.cells);
                        if (e == 2) return h(b.c0, b.r0 + along);
                        return h(b.c0 + b.cells, b.r0 + along);
                    };
                    const float f = static_cast<float>(m) / step;
                    const float straight = at(0) * (1 - f) + at(step) * f;
                    worst = std::max(worst, std::fabs(straight - at(m)));
                }
        b.fits[l] = worst < kSkirtDepth;
    }
}

// Edge sample k of side s (0: -z edge, 1: +z, 2: -x, 3: +x) as grid
// indices, and the outward direction of that side.
void apron_edge_sample(int n, int side, int k, int& i, int& j, float& ox, float& oz) {
    ox = oz = 0;
    switch (side) {
        case 0:
            i = k, j = 0, oz = -1;
            break;
        case 1:
            i = k, j = n - 1, oz = 1;
            break;
        case 2:
            i = 0, j = k, ox = -1;
            break;
        default:
            i = n - 1, j = k, ox = 1;
            break;
    }
}

size_t apron_vertex(int side, int ring, int k) {
    return drawing.apron_base + (static_cast<size_t>(side) * kApronRings + ring) * drawing.n + k;
}

// Moves vertex v (already set from grid sample (i, j)) out by (dx, dz) ft,
// carrying the tile texture coordinates along so the edge tiles repeat.
void push_out(const Terrain& t, size_t v, float dx, float dz) {
    mark_changed(v);
    drawing.positions[v * 3 + 0] += dx;
    drawing.positions[v * 3 + 2] += dz;
    drawing.tile_uvs[v * 2 + 0] += dx / t.spacing * 0.5f;
    drawing.tile_uvs[v * 2 + 1] += dz / t.spacing * 0.5f;
}

// The apron vertices that hang off edge sample (i, j): every ring of each
// side it lies on, and the corner square when it is a map corner.
void set_apron_vertices(const Terrain& t, int i, int j) {
    const int n = drawing.n;
    if (!drawing.apron_base) return;
    for (int side = 0; side < 4; ++side) {
        int k = side < 2 ? i : j;
        int ei, ej;
        float ox, oz;
        apron_edge_sample(n, side, k, ei, ej, ox, oz);
        if (ei != i || ej != j) continue;
        for (int r = 0; r < kApronRings; ++r) {
            size_t v = apron_vertex(side, r, k);
            set_vertex(t, i, j, v, 0);
            push_out(t, v, ox * drawing.ring_offset[r], oz * drawing.ring_offset[r]);
        }
    }
    if ((i == 0 || i == n - 1) && (j == 0 || j == n - 1)) {
        int corner = (i ? 1 : 0) + (j ? 2 : 0);
        float ox = i ? kApronReach : -kApronReach, oz = j ? kApronReach : -kApronReach;
        for (int q = 0; q < 4; ++q) {
            size_t v =
                drawing.apron_base + static_cast<size_t>(4) * kApronRings * n + corner * 4 + q;
            set_vertex(t, i, j, v, 0);
            push_out(t, v, (q & 1) ? ox : 0, (q & 2) ? oz : 0);
        }
    }
}

void update_apron_bounds(TerrainChunk& ch) {
    const int n = drawing.n;
    float lo = 1e30f, hi = -1e30f, x0 = 1e30f, x1 = -1e30f, z0 = 1e30f, z1 = -1e30f;
    auto take = [&](size_t v) {
        x0 = std::min(x0, drawing.positions[v * 3]);
        x1 = std::max(x1, drawing.positions[v * 3]);
        lo = std::min(lo, drawing.positions[v * 3 + 1]);
        hi = std::max(hi, drawing.positions[v * 3 + 1]);
        z0 = std::min(z0, drawing.positions[v * 3 + 2]);
        z1 = std::max(z1, drawing.positions[v * 3 + 2]);
    };
    if (ch.kind == ChunkKind::ApronCorner) {
        for (int q = 0; q < 4; ++q)
            take(drawing.apron_base + static_cast<size_t>(4) * kApronRings * n + ch.c0 * 4 + q);
    } else {
        for (int k = ch.r0; k <= ch.r0 + ch.cells; ++k) {
            take(apron_vertex(ch.c0, 0, k));
            take(apron_vertex(ch.c0, kApronRings - 1, k));
        }
    }
    ch.box_lo = {x0, lo, z0};
    ch.box_hi = {x1, hi, z1};
    ch.centre = (ch.box_lo + ch.box_hi) * 0.5f;
    ch.radius = length(ch.box_hi - ch.box_lo) * 0.5f;
}

// Triangles of an apron strip (edge samples k0..k0 + cells of one side) at a
// grid step along the edge; the rings it uses are listed in `rings`.
void apron_indices(int side, int k0, int cells, int step, const std::vector<int>& rings,
                   std::vector<uint32_t>& out) {
    for (size_t r = 0; r + 1 < rings.size(); ++r)
        for (int k = k0; k < k0 + cells; k += step) {
            uint32_t a = static_cast<uint32_t>(apron_vertex(side, rings[r], k));
            uint32_t b = static_cast<uint32_t>(apron_vertex(side, rings[r], k + step));
            uint32_t c = static_cast<uint32_t>(apron_vertex(side, rings[r + 1], k));
            uint32_t d = static_cast<uint32_t>(apron_vertex(side, rings[r + 1], k + step));
            out.insert(out.end(), {a, b, d, a, d, c});
        }
}

std::vector<int> apron_rings(int step) {
    std::vector<int> rings;
    for (int r = 0; r < kApronRings; ++r)
        if (step <= kApronFineStep || r == 0 || r == kApronRings - 1) rings.push_back(r);
    return rings;
}

// Nearest distance from a point to a box.
float box_distance(Vec3 p, Vec3 lo, Vec3 hi) {
    Vec3 d{std::max({lo.x - p.x, 0.0f, p.x - hi.x}), std::max({lo.y - p.y, 0.0f, p.y - hi.y}),
           std::max({lo.z - p.z, 0.0f, p.z - hi.z})};
    return length(d);
}

bool box_in_frustum(const Frustum& f, Vec3 lo, Vec3 hi) {
    for (const auto& p : f.plane) {
        // The box corner furthest along the plane's normal.
        float x = p[0] >= 0 ? hi.x : lo.x, y = p[1] >= 0 ? hi.y : lo.y, z = p[2] >= 0 ? hi.z : lo.z;
        if (p[0] * x + p[1] * y + p[2] * z + p[3] < 0) return false;
    }
    return true;
}

// Colours of the tile textures, read back from the card (the texture cache
// keeps no pixels once a texture is up).
std::vector<uint8_t> tile_type_colours(const TileTable& table) {
    std::vector<uint8_t> out;
    for (const TileType& type : table.types) {
        uint8_t c[3] = {128, 128, 128};
        if (type.texture_handle) {
            glBindTexture(GL_TEXTURE_2D, type.texture_handle);
            GLint w = 0, h = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
            if (w > 0 && h > 0 && w <= 8192 && h <= 8192) {
                Image img;
                img.width = w;
                img.height = h;
                img.channels = 4;
                img.pixels.resize(static_cast<size_t>(w) * h * 4);
                glPixelStorei(GL_PACK_ALIGNMENT, 1);
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels.data());
                image_average_colour(img, c);
            }
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        out.insert(out.end(), {c[0], c[1], c[2]});
    }
    return out;
}

}  // namespace

namespace {

// The grid step at a distance, doubling with it up to `most`.
int ground_step(float distance, float ground_detail_scale, int most) {
    if (!(ground_detail_scale > 0)) ground_detail_scale = kDefaultGroundDetailScale;
    // The distance as it counts at the default detail.
    float d = distance * (ground_detail_scale / kDefaultGroundDetailScale);
    int step = 1;
    float reach = 32;
    while (d > reach && step < most) {
        step *= 2;
        reach *= 2;
    }
    return step;
}

}  // namespace

int terrain_chunk_step(float distance, float ground_detail_scale) {
    return ground_step(distance, ground_detail_scale, kTerrainChunkCells);
}

int terrain_block_step(float distance, float ground_detail_scale) {
    return ground_step(distance, ground_detail_scale, kTerrainChunkCells << kBlockLevels);
}

void terrain_chunk_indices(int stride, int cells, int step, int c0, int r0,
                           std::vector<uint32_t>& out) {
    const int n = stride;
    if (step < 1) step = 1;
    for (int r = 0; r < cells; r += step)
        for (int c = 0; c < cells; c += step) {
            int gc = c0 + c, gr = r0 + r;
            uint32_t a = static_cast<uint32_t>(gr * n + gc);                  // (c, r)
            uint32_t b = static_cast<uint32_t>(gr * n + gc + step);           // (c+1, r)
            uint32_t d = static_cast<uint32_t>((gr + step) * n + gc);         // (c, r+1)
            uint32_t e = static_cast<uint32_t>((gr + step) * n + gc + step);  // (c+1, r+1)
            if (terrain_cell_diagonal_rising(gc / step, gr / step)) {
                out.insert(out.end(), {a, b, e, a, e, d});
            } else {
                out.insert(out.end(), {a, b, d, b, e, d});
            }
        }
}

void terrain_sample_colour(const uint8_t* shading, uint8_t shadow, uint8_t out[3]) {
    float dark = 1.0f - 0.55f * (shadow / 255.0f);
    for (int k = 0; k < 3; ++k) {
        float lit = shading ? shading[k] * 2.0f : 200.0f;
        out[k] = static_cast<uint8_t>(std::clamp(lit * dark, 0.0f, 255.0f));
    }
}

void image_average_colour(const Image& image, uint8_t out[3]) {
    size_t count = static_cast<size_t>(image.width) * image.height;
    int ch = image.channels;
    if (count == 0 || ch < 1 || image.pixels.size() < count * ch) {
        out[0] = out[1] = out[2] = 128;
        return;
    }
    uint64_t sum[3] = {0, 0, 0};
    for (size_t p = 0; p < count; ++p)
        for (int k = 0; k < 3; ++k) sum[k] += image.pixels[p * ch + (ch >= 3 ? k : 0)];
    for (int k = 0; k < 3; ++k) out[k] = static_cast<uint8_t>(sum[k] / count);
}

Image make_distant_ground(const Terrain& t, const std::vector<uint8_t>& type_colours) {
    Image img;
    int T = t.tiles;
    if (T <= 0 || t.tile_map.size() < static_cast<size_t>(T) * T) return img;
    int per = T <= 1024 ? 2 : 1;
    img.width = img.height = T * per;
    img.channels = 3;
    img.pixels.assign(static_cast<size_t>(img.width) * img.height * 3, 128);
    int types = static_cast<int>(type_colours.size() / 3);
    auto colour_of = [&](int type, int k) -> uint8_t {
        if (type < 0 || type >= types) return 128;
        return type_colours[type * 3 + k];
    };
    for (int r = 0; r < T; ++r)
        for (int c = 0; c < T; ++c) {
            int type = t.tile_map[static_cast<size_t>(r) * T + c];
            int corners[4] = {type, type, type, type};
            if (type < static_cast<int>(t.tile_table.types.size())) {
                int32_t code = t.tile_table.types[type].transition;
                if (code >= 0) transition_corners(code, corners);
            }
            for (int k = 0; k < 4; ++k)
                if (corners[k] < 0 || corners[k] >= types) corners[k] = type;
            if (per == 2) {
                for (int k = 0; k < 4; ++k) {
                    int px = c * 2 + (k & 1), py = r * 2 + (k >> 1);
                    size_t p = (static_cast<size_t>(py) * img.width + px) * 3;
                    for (int ch = 0; ch < 3; ++ch) img.pixels[p + ch] = colour_of(corners[k], ch);
                }
            } else {
                size_t p = (static_cast<size_t>(r) * img.width + c) * 3;
                for (int ch = 0; ch < 3; ++ch) {
                    int s = 0;
                    for (int k = 0; k < 4; ++k) s += colour_of(corners[k], ch);
                    img.pixels[p + ch] = static_cast<uint8_t>(s / 4);
                }
            }
        }
    return img;
}

Frustum frustum_from_matrix(const Mat4& m) {
    Frustum f;
    auto row = [&](int i, int k) { return m.m[k * 4 + i]; };
    for (int p = 0; p < 6; ++p) {
        int axis = p / 2;
        float sign = (p % 2 == 0) ? 1.0f : -1.0f;
        float len = 0;
        for (int k = 0; k < 4; ++k) {
            f.plane[p][k] = row(3, k) + sign * row(axis, k);
            if (k < 3) len += f.plane[p][k] * f.plane[p][k];
        }
        len = std::sqrt(len);
        if (len > 0)
            for (float& v : f.plane[p]) v /= len;
    }
    return f;
}

bool sphere_in_frustum(const Frustum& f, Vec3 c, float radius) {
    for (const auto& p : f.plane)
        if (p[0] * c.x + p[1] * c.y + p[2] * c.z + p[3] < -radius) return false;
    return true;
}

namespace {

// The ground covers most of a race frame: its tile pictures take the
// nearer mipmap level instead of blending two, half the texture reads on a
// software rasteriser for a change hard to see on ground.
void use_nearest_mipmap(GLuint texture) {
    if (!texture) return;
    glBindTexture(GL_TEXTURE_2D, texture);
    GLint filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    if (filter == GL_LINEAR_MIPMAP_LINEAR)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace

namespace {

enum GroundArray { kPositions, kColours, kUvs, kTileUvs };

// One of the ground's vertex arrays: its data and size in bytes.
std::pair<const void*, size_t> ground_array(int which) {
    switch (which) {
        case kPositions:
            return {drawing.positions.data(), drawing.positions.size() * sizeof(float)};
        case kColours:
            return {drawing.colours.data(), drawing.colours.size()};
        case kUvs:
            return {drawing.uvs.data(), drawing.uvs.size() * sizeof(float)};
        default:
            return {drawing.tile_uvs.data(), drawing.tile_uvs.size() * sizeof(float)};
    }
}

constexpr size_t kGroundArrayBytes[4] = {3 * sizeof(float), 4, 2 * sizeof(float),
                                         2 * sizeof(float)};

// Where the pointer of one of the ground's arrays points: into its buffer
// (bound for the pointer call that follows) or at the array itself.
const void* use_ground_array(int which) {
    if (!drawing.buffers[which]) return ground_array(which).first;
    gl_api.BindBuffer(GL_ARRAY_BUFFER, drawing.buffers[which]);
    return nullptr;
}

void upload_range(int which, size_t lo, size_t hi) {
    if (!drawing.buffers[which] || lo >= hi) return;
    const size_t per = kGroundArrayBytes[which];
    gl_api.BindBuffer(GL_ARRAY_BUFFER, drawing.buffers[which]);
    gl_api.BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(lo * per),
                         static_cast<GLsizeiptr>((hi - lo) * per),
                         static_cast<const uint8_t*>(ground_array(which).first) + lo * per);
}

// Sends what changed in the arrays since the last draw to their buffers.
void upload_ground_changes() {
    if (drawing.buffers[0]) {
        for (int k = 0; k < 4; ++k) upload_range(k, drawing.changed_lo, drawing.changed_hi);
        upload_range(kColours, drawing.faded_lo, drawing.faded_hi);
        gl_api.BindBuffer(GL_ARRAY_BUFFER, 0);
    }
    drawing.changed_lo = drawing.faded_lo = SIZE_MAX;
    drawing.changed_hi = drawing.faded_hi = 0;
}

}  // namespace

void upload_terrain(const Terrain& t) {
    free_terrain_drawing();
    for (const TileType& type : t.tile_table.types) use_nearest_mipmap(type.texture_handle);
    if (t.samples < 3 || t.heights.size() < static_cast<size_t>(t.samples) * t.samples) return;
    drawing.terrain = &t;
    const int n = t.samples;
    drawing.n = n;
    const int cells = n - 1;
    const int chunk = std::min(kTerrainChunkCells, cells);

    // Skirt vertices for every sample on a chunk boundary line.
    drawing.skirt_of.assign(static_cast<size_t>(n) * n, -1);
    size_t count = static_cast<size_t>(n) * n;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (i % chunk == 0 || j % chunk == 0)
                drawing.skirt_of[static_cast<size_t>(j) * n + i] = static_cast<int32_t>(count++);
    drawing.apron_base = count;
    count += static_cast<size_t>(4) * kApronRings * n + 16;
    for (int r = 0; r < kApronNearRings; ++r)
        drawing.ring_offset[r] = kApronRingCells[r] * t.spacing;
    drawing.ring_offset[kApronRings - 1] =
        std::max(kApronReach, 2 * drawing.ring_offset[kApronNearRings - 1]);
    drawing.positions.assign(count * 3, 0);
    drawing.colours.assign(count * 4, 255);
    drawing.loaded_normals.resize(static_cast<size_t>(n) * n * 3);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            Vec3 nrm = sample_normal(t, i, j);
            int8_t* q = &drawing.loaded_normals[(static_cast<size_t>(j) * n + i) * 3];
            q[0] = static_cast<int8_t>(std::lround(nrm.x * 127));
            q[1] = static_cast<int8_t>(std::lround(nrm.y * 127));
            q[2] = static_cast<int8_t>(std::lround(nrm.z * 127));
        }
    drawing.uvs.assign(count * 2, 0);
    drawing.tile_uvs.assign(count * 2, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            size_t s = static_cast<size_t>(j) * n + i;
            set_vertex(t, i, j, s, 0);
            if (drawing.skirt_of[s] >= 0)
                set_vertex(t, i, j, static_cast<size_t>(drawing.skirt_of[s]), kSkirtDepth);
            if (i == 0 || j == 0 || i == n - 1 || j == n - 1) set_apron_vertices(t, i, j);
        }

    for (int r0 = 0; r0 < cells; r0 += chunk)
        for (int c0 = 0; c0 < cells; c0 += chunk) {
            TerrainChunk ch;
            ch.c0 = c0;
            ch.r0 = r0;
            ch.cells = chunk;
            update_chunk_bounds(ch, t);
            for (int l = 0; l < kMaxLevels; ++l) {
                int step = 1 << l;
                if (step > chunk) step = chunk;
                auto& idx = ch.indices[l];
                terrain_chunk_indices(n, chunk, step, c0, r0, idx);
                ch.skirt_start[l] = idx.size();
                add_edge_skirts(idx, ch.edge_start[l], n, chunk, step, c0, r0);
            }
            drawing.chunks.push_back(std::move(ch));
        }
    {
        // Ground chunks lie row by row; their neighbours by grid position.
        const int per_side = (cells + chunk - 1) / chunk;
        for (int cr = 0; cr < per_side; ++cr)
            for (int cc = 0; cc < per_side; ++cc) {
                TerrainChunk& ch = drawing.chunks[static_cast<size_t>(cr) * per_side + cc];
                ch.neighbour[0] = cr > 0 ? (cr - 1) * per_side + cc : -1;
                ch.neighbour[1] = cr + 1 < per_side ? (cr + 1) * per_side + cc : -1;
                ch.neighbour[2] = cc > 0 ? cr * per_side + cc - 1 : -1;
                ch.neighbour[3] = cc + 1 < per_side ? cr * per_side + cc + 1 : -1;
            }
        // Far blocks over whole chunks, when the chunks are full size; not
        // along the map edge, where the ground beyond (without skirts) meets
        // the chunks at their own steps.
        const int blocks_per_side = chunk == kTerrainChunkCells ? per_side / kBlockChunks : 0;
        for (int br = 0; br < blocks_per_side; ++br)
            for (int bc = 0; bc < blocks_per_side; ++bc) {
                FarBlock b;
                b.at_edge = br == 0 || bc == 0 || (br + 1) * kBlockChunks * chunk >= cells ||
                            (bc + 1) * kBlockChunks * chunk >= cells;
                b.cells = chunk * kBlockChunks;
                b.c0 = bc * b.cells;
                b.r0 = br * b.cells;
                for (int k = 0; k < kBlockChunks * kBlockChunks; ++k)
                    b.chunk[k] = (br * kBlockChunks + k / kBlockChunks) * per_side +
                                 bc * kBlockChunks + k % kBlockChunks;
                b.neighbour[0] = br > 0 ? (br - 1) * blocks_per_side + bc : -1;
                b.neighbour[1] = br + 1 < blocks_per_side ? (br + 1) * blocks_per_side + bc : -1;
                b.neighbour[2] = bc > 0 ? br * blocks_per_side + bc - 1 : -1;
                b.neighbour[3] = bc + 1 < blocks_per_side ? br * blocks_per_side + bc + 1 : -1;
                update_block_bounds(b, t);
                for (int l = 0; l < kBlockLevels; ++l) {
                    const int step = kTerrainChunkCells << (l + 1);
                    auto& idx = b.indices[l];
                    terrain_chunk_indices(n, b.cells, step, b.c0, b.r0, idx);
                    add_edge_skirts(idx, b.edge_start[l], n, b.cells, step, b.c0, b.r0);
                }
                drawing.blocks.push_back(std::move(b));
            }
    }
    for (int side = 0; side < 4; ++side)
        for (int k0 = 0; k0 < cells; k0 += chunk) {
            TerrainChunk ch;
            ch.kind = ChunkKind::Apron;
            ch.c0 = side;
            ch.r0 = k0;
            ch.cells = chunk;
            update_apron_bounds(ch);
            for (int l = 0; l < kMaxLevels; ++l) {
                int step = std::min(1 << l, chunk);
                apron_indices(side, k0, chunk, step, apron_rings(step), ch.indices[l]);
                ch.skirt_start[l] = ch.indices[l].size();
                std::fill(std::begin(ch.edge_start[l]), std::end(ch.edge_start[l]), ch.skirt_start[l]);
            }
            drawing.chunks.push_back(std::move(ch));
        }
    for (int corner = 0; corner < 4; ++corner) {
        TerrainChunk ch;
        ch.kind = ChunkKind::ApronCorner;
        ch.c0 = corner;
        update_apron_bounds(ch);
        uint32_t v = static_cast<uint32_t>(drawing.apron_base +
                                           static_cast<size_t>(4) * kApronRings * n + corner * 4);
        for (int l = 0; l < kMaxLevels; ++l) {
            ch.indices[l] = {v, v + 1, v + 3, v, v + 3, v + 2};
            ch.skirt_start[l] = ch.indices[l].size();
            std::fill(std::begin(ch.edge_start[l]), std::end(ch.edge_start[l]), ch.skirt_start[l]);
        }
        drawing.chunks.push_back(std::move(ch));
    }

    if (gl_api.buffer_objects) {
        gl_api.GenBuffers(4, drawing.buffers);
        for (int k = 0; k < 4; ++k) {
            const auto [data, bytes] = ground_array(k);
            gl_api.BindBuffer(GL_ARRAY_BUFFER, drawing.buffers[k]);
            gl_api.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data,
                              GL_DYNAMIC_DRAW);
        }
        gl_api.BindBuffer(GL_ARRAY_BUFFER, 0);
    }
    drawing.changed_lo = drawing.faded_lo = SIZE_MAX;
    drawing.changed_hi = drawing.faded_hi = 0;

    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    drawing.plane_fog = extensions && std::strstr(extensions, "GL_NV_fog_distance");

    Image distant = make_distant_ground(t, tile_type_colours(t.tile_table));
    if (distant.width > 0) {
        glGenTextures(1, &drawing.distant_texture);
        glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        set_smooth_clamped();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, distant.width, distant.height, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, distant.pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

float terrain_relight(Vec3 loaded, Vec3 now, Vec3 sun) {
    // Light from the sun's side plus what the sky gives every slope.
    constexpr float kSkyLight = 0.4f;
    Vec3 s = normalize(sun);
    auto lit = [&](Vec3 n) { return kSkyLight + (1 - kSkyLight) * std::max(0.0f, dot(n, s)); };
    return std::clamp(lit(now) / lit(loaded), 0.25f, 4.0f);
}

int refresh_terrain(Terrain& t, Vec3 sun) {
    if (drawing.terrain != &t) return 0;
    const int n = drawing.n;
    const int per = terrain_dirty_blocks_per_side(t);
    const int cells = n - 1, chunk = std::min(kTerrainChunkCells, cells);
    const int chunks_per_side = cells / chunk;
    const bool normal_map = t.normal_map.size() == static_cast<size_t>(n) * n * 3;
    int refreshed = 0;
    bool edge = false;
    for (int b : t.dirty_blocks) {
        const int bi = b % per, bj = b / per;
        const int x0 = bi * kTerrainDirtyBlock, z0 = bj * kTerrainDirtyBlock;
        const int x1 = std::min(x0 + kTerrainDirtyBlock - 1, n - 1);
        const int z1 = std::min(z0 + kTerrainDirtyBlock - 1, n - 1);
        for (int j = z0; j <= z1; ++j)
            for (int i = x0; i <= x1; ++i) {
                size_t s = static_cast<size_t>(j) * n + i;
                Vec3 now = sample_normal(t, i, j);
                const int8_t* q = &drawing.loaded_normals[s * 3];
                Vec3 loaded = normalize(Vec3{q[0] / 127.0f, q[1] / 127.0f, q[2] / 127.0f});
                float light = terrain_relight(loaded, now, sun);
                set_vertex(t, i, j, s, 0, light);
                if (drawing.skirt_of[s] >= 0)
                    set_vertex(t, i, j, static_cast<size_t>(drawing.skirt_of[s]), kSkirtDepth, light);
                if (i == 0 || j == 0 || i == n - 1 || j == n - 1) {
                    set_apron_vertices(t, i, j);
                    edge = true;
                }
                if (normal_map) {
                    const float c[3] = {now.x, now.y, now.z};
                    for (int k = 0; k < 3; ++k)
                        t.normal_map[s * 3 + k] = static_cast<uint8_t>(
                            std::clamp(std::lround(c[k] * 127), -127L, 127L) + 128);
                    if (!drawing.base_pixels.empty()) {
                        drawing.base_pixels[s * 3] = t.normal_map[s * 3];
                        drawing.base_pixels[s * 3 + 2] = t.normal_map[s * 3 + 2];
                    }
                }
                ++refreshed;
            }
        if (drawing.base_normals && !drawing.base_pixels.empty()) {
            // The dug block's ground normals go up; the chunks round it are
            // composed again before they are next drawn.
            glBindTexture(GL_TEXTURE_2D, drawing.base_normals);
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, n);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, x0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, z0);
            glTexSubImage2D(GL_TEXTURE_2D, 0, x0, z0, x1 - x0 + 1, z1 - z0 + 1, GL_RGB,
                            GL_UNSIGNED_BYTE, drawing.base_pixels.data());
            glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
            glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        // The chunks the block lies in (a chunk's last row is the next one's first).
        for (int cr = std::max(z0 - 1, 0) / chunk; cr <= std::min(z1 / chunk, chunks_per_side - 1); ++cr)
            for (int cc = std::max(x0 - 1, 0) / chunk; cc <= std::min(x1 / chunk, chunks_per_side - 1); ++cc) {
                TerrainChunk& ch = drawing.chunks[static_cast<size_t>(cr) * chunks_per_side + cc];
                update_chunk_bounds(ch, t);
                ch.normals_stale = true;
                if (!drawing.blocks.empty()) {
                    const int per_block = chunks_per_side / kBlockChunks;
                    const int br = cr / kBlockChunks, bc = cc / kBlockChunks;
                    if (br < per_block && bc < per_block)
                        update_block_bounds(drawing.blocks[static_cast<size_t>(br * per_block + bc)], t);
                }
            }
    }
    if (edge)
        for (TerrainChunk& ch : drawing.chunks)
            if (ch.kind != ChunkKind::Ground) update_apron_bounds(ch);
    terrain_clear_dirty(t);
    return refreshed;
}

void terrain_drawn_colour(int i, int j, uint8_t out[3]) {
    out[0] = out[1] = out[2] = 0;
    if (i < 0 || j < 0 || i >= drawing.n || j >= drawing.n) return;
    size_t v = static_cast<size_t>(j) * drawing.n + i;
    for (int k = 0; k < 3; ++k) out[k] = drawing.colours[v * 4 + k];
}

void free_terrain_drawing() {
    if (drawing.distant_texture) glDeleteTextures(1, &drawing.distant_texture);
    for (TerrainChunk& ch : drawing.chunks)
        if (ch.normals) glDeleteTextures(1, &ch.normals);
    for (GLuint* tex : {&drawing.base_normals, &drawing.flat_detail, &drawing.no_specular})
        if (*tex) glDeleteTextures(1, tex);
    if (drawing.buffers[0] && gl_api.DeleteBuffers) gl_api.DeleteBuffers(4, drawing.buffers);
    if (drawing.framebuffer && gl_api.DeleteFramebuffers)
        gl_api.DeleteFramebuffers(1, &drawing.framebuffer);
    drawing = TerrainDrawing{};
}

namespace {

// The texture a tile type is drawn with up close: its own, else the texture
// of the material it is based on (0: none, drawn with the distant ground).
uint32_t tile_texture(const TileTable& table, int type) {
    int types = static_cast<int>(table.types.size());
    if (type < 0 || type >= types) return 0;
    if (table.types[type].texture_handle) return table.types[type].texture_handle;
    int32_t code = table.types[type].transition;
    int base = code >= 0 ? (code >> 16) & 0xFF : type;
    return base < types ? table.types[base].texture_handle : 0;
}

// level 0: every cell; level 1: 2 x 2 cells at a time, which is one tile.
void build_chunk_detail(TerrainChunk& ch, const Terrain& t, int level) {
    const int step = level == 0 ? 1 : 2;
    auto& detail = ch.detail[level];
    detail.clear();
    const int n = drawing.n, T = t.tiles;
    const int types = static_cast<int>(t.tile_table.types.size());
    std::map<uint32_t, std::vector<uint32_t>> by_texture;
    std::vector<uint32_t> cell;
    for (int r = ch.r0; r < ch.r0 + ch.cells; r += step)
        for (int c = ch.c0; c < ch.c0 + ch.cells; c += step) {
            int tc = std::min(c / 2, T - 1), tr = std::min(r / 2, T - 1);
            int type =
                types ? std::min<int>(t.tile_map[static_cast<size_t>(tr) * T + tc], types - 1) : 0;
            cell.clear();
            terrain_chunk_indices(n, step, step, c, r, cell);
            auto& list = by_texture[tile_texture(t.tile_table, type)];
            list.insert(list.end(), cell.begin(), cell.end());
        }
    for (auto& [tex, idx] : by_texture) detail.emplace_back(tex, std::move(idx));
    ch.detail_built[level] = true;
}

// An apron strip carries the textures of the edge tiles outwards.
void build_apron_detail(TerrainChunk& ch, const Terrain& t, int level) {
    const int step = level == 0 ? 1 : 2;
    auto& detail = ch.detail[level];
    detail.clear();
    const int n = drawing.n, T = t.tiles;
    const int types = static_cast<int>(t.tile_table.types.size());
    const std::vector<int> rings = apron_rings(step);
    std::map<uint32_t, std::vector<uint32_t>> by_texture;
    for (int k = ch.r0; k < ch.r0 + ch.cells; k += step) {
        int i, j;
        float ox, oz;
        apron_edge_sample(n, ch.c0, k, i, j, ox, oz);
        int tc = std::min(i / 2, T - 1), tr = std::min(j / 2, T - 1);
        int type =
            types ? std::min<int>(t.tile_map[static_cast<size_t>(tr) * T + tc], types - 1) : 0;
        apron_indices(ch.c0, k, step, step, rings, by_texture[tile_texture(t.tile_table, type)]);
    }
    for (auto& [tex, idx] : by_texture) detail.emplace_back(tex, std::move(idx));
    ch.detail_built[level] = true;
}

// How much of the tile textures shows at `distance` ft: all of them close
// by, fading to none at `reach`, so they melt into the distant ground rather
// than stop at a chunk edge.
// The apron's strips reach from behind the eye to the horizon, and fog taken
// from each vertex's unsigned depth goes wrong across a triangle that
// straddles the eye: the ground round the rider would drown in fog. The
// ground is drawn with eye space's z turned round (projection and view both
// flipped, so every drawn depth stays bit for bit the same), which makes the
// signed eye-plane distance positive ahead and linear across any triangle.
void begin_plane_fog() {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glScalef(1, 1, -1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int k : {2, 6, 10, 14}) m[k] = -m[k];
    glLoadMatrixf(m);
    glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE);
}

void end_plane_fog() {
    glFogi(GL_FOG_DISTANCE_MODE_NV, GL_EYE_PLANE_ABSOLUTE_NV);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Appends the triangles among the first `count` indices that show any of
// the tile textures (`showing`), or that show less than all of them.
void pick_triangles(const std::vector<uint32_t>& idx, size_t count, bool showing,
                    std::vector<uint32_t>& out) {
    for (size_t k = 0; k + 2 < count && k + 2 < idx.size(); k += 3) {
        uint8_t a0 = drawing.colours[idx[k] * 4 + 3], a1 = drawing.colours[idx[k + 1] * 4 + 3],
                a2 = drawing.colours[idx[k + 2] * 4 + 3];
        bool keep = showing ? (a0 | a1 | a2) != 0 : (a0 & a1 & a2) != 255;
        if (keep) out.insert(out.end(), {idx[k], idx[k + 1], idx[k + 2]});
    }
}

uint8_t detail_alpha(float distance, float reach) {
    float a = std::clamp((reach - distance) / kDetailFade, 0.0f, 1.0f);
    return static_cast<uint8_t>(std::lround(a * 255));
}

// Sets the fade of the tile textures in the alpha of every vertex of a near
// chunk's ground at one level; true when all of it shows them fully.
bool fade_chunk_detail(const TerrainChunk& ch, int l, Vec3 eye, float reach) {
    const auto& idx = ch.indices[l];
    bool opaque = true;
    for (size_t k = 0; k < ch.skirt_start[l]; ++k) {
        size_t v = idx[k];
        Vec3 p{drawing.positions[v * 3], drawing.positions[v * 3 + 1],
               drawing.positions[v * 3 + 2]};
        uint8_t a = detail_alpha(length(p - eye), reach);
        if (drawing.colours[v * 4 + 3] != a) {
            drawing.colours[v * 4 + 3] = a;
            drawing.faded_lo = std::min(drawing.faded_lo, v);
            drawing.faded_hi = std::max(drawing.faded_hi, v + 1);
        }
        opaque &= a == 255;
    }
    return opaque;
}


// ---- the ground programs ----

GLuint plain_texture(const uint8_t rgba[4]) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

// The ground's normal map (made once the ground programs are wanted; the
// digging keeps it up to date from then on) and its texture: normals x and
// z, and in green how much of the sun the baked shadows let through.
void make_ground_normals(Terrain& t) {
    const int n = drawing.n;
    const size_t count = static_cast<size_t>(n) * n;
    if (t.normal_map.size() != count * 3) {
        t.normal_map.resize(count * 3);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                Vec3 nm = sample_normal(t, i, j);
                const float c[3] = {nm.x, nm.y, nm.z};
                for (int k = 0; k < 3; ++k)
                    t.normal_map[(static_cast<size_t>(j) * n + i) * 3 + k] = static_cast<uint8_t>(
                        std::clamp(std::lround(c[k] * 127), -127L, 127L) + 128);
            }
    }
    drawing.base_pixels.resize(count * 3);
    for (size_t s = 0; s < count; ++s) {
        drawing.base_pixels[s * 3] = t.normal_map[s * 3];
        drawing.base_pixels[s * 3 + 1] =
            static_cast<uint8_t>(255 - (s < t.shadows.size() ? t.shadows[s] : 0));
        drawing.base_pixels[s * 3 + 2] = t.normal_map[s * 3 + 2];
    }
    glGenTextures(1, &drawing.base_normals);
    glBindTexture(GL_TEXTURE_2D, drawing.base_normals);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    set_smooth_clamped();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, n, n, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 drawing.base_pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint8_t flat[4] = {128, 128, 255, 255}, dull[4] = {0, 0, 0, 0};
    drawing.flat_detail = plain_texture(flat);
    drawing.no_specular = plain_texture(dull);
}

// Each tile texture's detail normals and specular map ("_tnorm", "_tspec").
void load_ground_companions(const Terrain& t) {
    drawing.companions_loaded = true;
    for (const TileType& type : t.tile_table.types) {
        if (!type.texture_handle || type.texture.empty() ||
            drawing.companions.count(type.texture_handle))
            continue;
        drawing.companions[type.texture_handle] = {
            load_terrain_companion_texture(type.texture.c_str(), CompanionKind::normal),
            load_terrain_companion_texture(type.texture.c_str(), CompanionKind::specular)};
        use_nearest_mipmap(drawing.companions[type.texture_handle].second);
    }
}

std::pair<GLuint, GLuint> companions_of(uint32_t texture) {
    auto it = drawing.companions.find(texture);
    return it == drawing.companions.end() ? std::pair<GLuint, GLuint>{0, 0} : it->second;
}

// Texture matrix 1 takes ground positions to texture coordinates:
// s = x * scale + s0, t = z * scale + t0.
void set_ground_texture_matrix(float scale, float s0, float t0) {
    float m[16] = {};
    m[0] = scale, m[9] = scale, m[12] = s0, m[13] = t0, m[15] = 1;
    gl_api.ActiveTexture(GL_TEXTURE1);
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(m);
    glMatrixMode(GL_MODELVIEW);
    gl_api.ActiveTexture(GL_TEXTURE0);
}

void reset_ground_texture_matrix() {
    gl_api.ActiveTexture(GL_TEXTURE1);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_api.ActiveTexture(GL_TEXTURE0);
}

// The ground's own normal texture, sample centres on texel centres.
void set_base_texture_matrix(const Terrain& t) {
    const float n = static_cast<float>(drawing.n);
    set_ground_texture_matrix(1.0f / (t.spacing * n), 0.5f / n, 0.5f / n);
}

// Draws a chunk seen from above into its normal texture: each tile's detail
// normals (a flat one where it has none) set on the ground's normals.
bool compose_chunk_normals(TerrainChunk& ch, const Terrain& t, GroundTextureMethod method,
                           int size) {
    if (!ch.detail_built[0]) build_chunk_detail(ch, t, 0);
    if (!ch.normals) glGenTextures(1, &ch.normals);
    if (ch.normals_size != size) {
        glBindTexture(GL_TEXTURE_2D, ch.normals);
        set_smooth_clamped();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        ch.normals_size = size;
    }
    if (method == GroundTextureMethod::Framebuffer) {
        if (!drawing.framebuffer) gl_api.GenFramebuffers(1, &drawing.framebuffer);
        gl_api.BindFramebuffer(GL_FRAMEBUFFER, drawing.framebuffer);
        gl_api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                    ch.normals, 0);
        if (gl_api.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            gl_api.BindFramebuffer(GL_FRAMEBUFFER, 0);
            return false;
        }
    }
    glViewport(0, 0, size, size);
    const float x0 = ch.c0 * t.spacing, z0 = ch.r0 * t.spacing, w = ch.cells * t.spacing;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(x0, x0 + w, z0, z0 + w, -1e6, 1e6);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Seen from above: world x across, world z up the picture.
    const float above[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    glLoadMatrixf(above);
    set_base_texture_matrix(t);
    gl_api.ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, drawing.base_normals);
    gl_api.ActiveTexture(GL_TEXTURE0);
    use_shader_program(kProgramTerrainNormals);
    upload_ground_changes();
    glVertexPointer(3, GL_FLOAT, 0, use_ground_array(kPositions));
    glTexCoordPointer(2, GL_FLOAT, 0, use_ground_array(kTileUvs));
    if (drawing.buffers[0]) gl_api.BindBuffer(GL_ARRAY_BUFFER, 0);
    for (const auto& [tex, idx] : ch.detail[0]) {
        GLuint detail = companions_of(tex).first;
        glBindTexture(GL_TEXTURE_2D, detail ? detail : drawing.flat_detail);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT,
                       idx.data());
    }
    stop_shader_program();
    if (method == GroundTextureMethod::CopyTexSubImage) {
        glBindTexture(GL_TEXTURE_2D, ch.normals);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, size, size);
    } else {
        gl_api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    reset_ground_texture_matrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    return true;
}

// Lets go of the normal textures of chunks not drawn for the longest time
// once more are kept than the near ground needs.
void trim_ground_normal_textures() {
    std::vector<TerrainChunk*> kept;
    for (TerrainChunk& ch : drawing.chunks)
        if (ch.normals) kept.push_back(&ch);
    if (static_cast<int>(kept.size()) <= kMaxGroundNormalTextures) return;
    std::sort(kept.begin(), kept.end(), [](const TerrainChunk* a, const TerrainChunk* b) {
        return a->normals_used < b->normals_used;
    });
    for (size_t k = 0; k + kMaxGroundNormalTextures < kept.size(); ++k) {
        TerrainChunk& ch = *kept[k];
        if (ch.normals_used == drawing.frame) break;
        glDeleteTextures(1, &ch.normals);
        ch.normals = 0;
        ch.normals_size = 0;
        ch.normals_stale = true;
    }
}

// The ground program's state for the near chunks: the sun as light 0, a
// white material (the tile pictures carry the colour), samplers bound.
void begin_ground_program(const TerrainDrawOptions& options) {
    glPushAttrib(GL_LIGHTING_BIT);
    const float sun[3] = {options.sun.x, options.sun.y, options.sun.z};
    const float colour[3] = {options.sun_colour.x, options.sun_colour.y, options.sun_colour.z};
    const float ambient[3] = {options.ambient.x, options.ambient.y, options.ambient.z};
    set_sun_light(sun, colour, ambient);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
    use_shader_program(kProgramTerrain);
}

void end_ground_program() {
    stop_shader_program();
    gl_api.ActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_api.ActiveTexture(GL_TEXTURE0);
    reset_ground_texture_matrix();
    glPopAttrib();
}

// A near chunk's ground normals: its composed texture when it is up to
// date, else the ground's own.
void bind_chunk_normals(const TerrainChunk& ch, const Terrain& t) {
    gl_api.ActiveTexture(GL_TEXTURE1);
    if (ch.normals && !ch.normals_stale) {
        glBindTexture(GL_TEXTURE_2D, ch.normals);
        gl_api.ActiveTexture(GL_TEXTURE0);
        const float w = ch.cells * t.spacing;
        set_ground_texture_matrix(1.0f / w, -ch.c0 * t.spacing / w, -ch.r0 * t.spacing / w);
    } else {
        glBindTexture(GL_TEXTURE_2D, drawing.base_normals);
        gl_api.ActiveTexture(GL_TEXTURE0);
        set_base_texture_matrix(t);
    }
}

void bind_tile_specular(uint32_t texture) {
    GLuint shine_map = companions_of(texture).second;
    gl_api.ActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, shine_map ? shine_map : drawing.no_specular);
    if (shine_map) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    gl_api.ActiveTexture(GL_TEXTURE0);
}

// The skirts a chunk or far block drawn at level l needs this draw: those
// along edges whose neighbour (in `all`) is not drawn at the same step (the
// map edge always).
template <class Piece>
void append_needed_skirts(const Piece& p, const std::vector<Piece>& all, int l, std::vector<uint32_t>& out) {
    const auto& idx = p.indices[l];
    for (int e = 0; e < 4; ++e) {
        if (p.neighbour[e] >= 0) {
            const Piece& o = all[static_cast<size_t>(p.neighbour[e])];
            if (o.drawn_pass == drawing.pass && o.drawn_step == p.drawn_step) continue;
        }
        out.insert(out.end(), idx.begin() + static_cast<std::ptrdiff_t>(p.edge_start[l][e]),
                   idx.begin() + static_cast<std::ptrdiff_t>(p.edge_start[l][e + 1]));
    }
}

}  // namespace

int draw_terrain(const Terrain& t, const ViewCamera& camera, const Frustum& frustum,
                 const TerrainDrawOptions& options) {
    if (drawing.terrain != &t || drawing.chunks.empty()) return 0;
    int triangles = 0;
    const float detail_reach =
        options.max_detail_distance > 0 ? options.max_detail_distance + 5 : -1;
    const bool tiles_ok =
        t.tile_map.size() >= static_cast<size_t>(t.tiles) * t.tiles && t.tiles > 0;
    struct NearChunk {
        TerrainChunk* chunk;
        int level;    // 0: every cell, 1: one coarse cell per tile
        bool opaque;  // wholly inside the fade: drawn once, no blending
    };
    std::vector<NearChunk> near;
    if (drawing.plane_fog) begin_plane_fog();
    glShadeModel(options.flat_shading ? GL_FLAT : GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, use_ground_array(kPositions));
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, use_ground_array(kColours));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (drawing.distant_texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, use_ground_array(kUvs));
    }
    // The chunks in view, nearest first (on a software rasteriser hidden
    // ground then fails the depth test before it is shaded), each with the
    // step it is drawn at, so the skirts between equal steps can be left out.
    ++drawing.pass;
    // Far blocks where a whole block is at least 32 cells a step away and
    // none of it near: their chunks are left out below.
    for (FarBlock& b : drawing.blocks) {
        if (b.at_edge || !sphere_in_frustum(frustum, b.centre, b.radius)) continue;
        const float d = std::max(0.0f, length(b.centre - camera.eye) - b.radius);
        const int step = terrain_block_step(d, options.detail_scale);
        if (step <= kTerrainChunkCells || (tiles_ok && d <= detail_reach)) continue;
        if (!b.fits[step > 2 * kTerrainChunkCells ? 1 : 0]) continue;
        b.drawn_pass = drawing.pass;
        b.drawn_step = step;
        for (int k : b.chunk) {
            TerrainChunk& ch = drawing.chunks[static_cast<size_t>(k)];
            ch.covered_pass = ch.drawn_pass = drawing.pass;
            ch.drawn_step = step;
        }
    }
    std::vector<SeenChunk>& seen = drawing.seen;
    seen.clear();
    for (TerrainChunk& ch : drawing.chunks) {
        float d;
        if (ch.covered_pass == drawing.pass) continue;
        if (ch.kind == ChunkKind::Ground) {
            if (!sphere_in_frustum(frustum, ch.centre, ch.radius)) continue;
            d = std::max(0.0f, length(ch.centre - camera.eye) - ch.radius);
        } else {
            if (!box_in_frustum(frustum, ch.box_lo, ch.box_hi)) continue;
            d = box_distance(camera.eye, ch.box_lo, ch.box_hi);
        }
        int step = terrain_chunk_step(d, options.detail_scale);
        const bool is_near = tiles_ok && d <= detail_reach && ch.kind != ChunkKind::ApronCorner;
        if (is_near) step = step <= 1 ? 1 : 2;
        const int l = level_of_step(step);
        ch.drawn_pass = drawing.pass;
        ch.drawn_step = std::min(1 << l, std::max(ch.cells, 1));
        seen.push_back({&ch, d, l, is_near});
    }
    std::sort(seen.begin(), seen.end(),
              [](const SeenChunk& a, const SeenChunk& b) { return a.distance < b.distance; });
    // Far chunks, the skirts of near ones and, under the fading edge of the
    // tile textures, the near ground too: all with the distant ground, in
    // one call.
    auto& batch = drawing.far_batch;
    batch.clear();
    for (const SeenChunk& v : seen) {
        TerrainChunk& ch = *v.chunk;
        const auto& idx = ch.indices[v.level];
        if (v.near) {
            const int level = v.level == 0 ? 0 : 1;
            bool opaque = fade_chunk_detail(ch, v.level, camera.eye, detail_reach);
            near.push_back({&ch, level, opaque});
            // Under the tile textures only where they are fading, and the skirts.
            if (!opaque) pick_triangles(idx, ch.skirt_start[v.level], false, batch);
        } else {
            batch.insert(batch.end(), idx.begin(),
                         idx.begin() + static_cast<std::ptrdiff_t>(ch.skirt_start[v.level]));
        }
        append_needed_skirts(ch, drawing.chunks, v.level, batch);
    }
    // The far blocks beyond them all, with the skirts along the edges whose
    // neighbour is not drawn at the same step.
    for (const FarBlock& b : drawing.blocks) {
        if (b.drawn_pass != drawing.pass) continue;
        const int l = b.drawn_step > 2 * kTerrainChunkCells ? 1 : 0;
        const auto& idx = b.indices[l];
        batch.insert(batch.end(), idx.begin(),
                     idx.begin() + static_cast<std::ptrdiff_t>(b.edge_start[l][0]));
        append_needed_skirts(b, drawing.blocks, l, batch);
    }
    // Digging and the fade above are all that changes the arrays.
    upload_ground_changes();
    if (!batch.empty())
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(batch.size()), GL_UNSIGNED_INT,
                       batch.data());
    triangles += static_cast<int>(batch.size() / 3);
    // Near chunks, each tile with its own texture (the transition pictures
    // blend one ground into the next), blended over the distant ground where
    // they fade out. The same triangles lie under them, so equal depths pass.
    if (!near.empty()) {
        glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthFunc(GL_LEQUAL);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        // With the ground programs the near ground (not the apron beyond
        // the map edge) is lit per pixel; it goes second, under one program.
        const bool programs =
            options.shader_ground && drawing.base_normals && terrain_shaders_enabled();
        std::stable_partition(near.begin(), near.end(), [&](const NearChunk& c) {
            return !(programs && c.chunk->kind == ChunkKind::Ground);
        });
        bool program_on = false;
        for (auto [ch, level, opaque] : near) {
            const bool lit = programs && ch->kind == ChunkKind::Ground;
            if (lit && !program_on) {
                begin_ground_program(options);
                program_on = true;
            }
            if (lit) {
                ch->normals_used = drawing.frame;
                bind_chunk_normals(*ch, t);
            }
            if (!ch->detail_built[level]) {
                if (ch->kind == ChunkKind::Ground)
                    build_chunk_detail(*ch, t, level);
                else
                    build_apron_detail(*ch, t, level);
            }
            if (opaque)
                glDisable(GL_BLEND);
            else
                glEnable(GL_BLEND);
            for (const auto& [tex, all] : ch->detail[level]) {
                // Where the fade has run out there is nothing to blend.
                const std::vector<uint32_t>* picked = &all;
                if (!opaque) {
                    drawing.scratch.clear();
                    pick_triangles(all, all.size(), true, drawing.scratch);
                    picked = &drawing.scratch;
                }
                const auto& idx = *picked;
                if (idx.empty()) continue;
                if (lit) bind_tile_specular(tex);
                if (tex) {
                    glBindTexture(GL_TEXTURE_2D, tex);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
                    glTexCoordPointer(2, GL_FLOAT, 0, use_ground_array(kTileUvs));
                } else {
                    glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
                    glTexCoordPointer(2, GL_FLOAT, 0, use_ground_array(kUvs));
                }
                glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT,
                               idx.data());
                triangles += static_cast<int>(idx.size() / 3);
            }
        }
        if (program_on) end_ground_program();
        glPopAttrib();
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (drawing.buffers[0]) gl_api.BindBuffer(GL_ARRAY_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    if (drawing.plane_fog) end_plane_fog();
    return triangles;
}

GroundTextureMethod ground_texture_method(const char* render_texture, bool framebuffer_objects) {
    const std::string method = render_texture ? render_texture : "";
    auto ends_with = [&](const char* tail) {
        const size_t n = std::strlen(tail);
        return method.size() >= n && method.compare(method.size() - n, n, tail) == 0;
    };
    if (ends_with("/Direct") && framebuffer_objects) return GroundTextureMethod::Framebuffer;
    if (ends_with("/Copy")) return GroundTextureMethod::CopyTexSubImage;
    return GroundTextureMethod::SubImage;
}

const char* ground_texture_method_line(GroundTextureMethod method) {
    switch (method) {
        case GroundTextureMethod::Framebuffer:
            return "Terrain texture rendering with framebuffer objects";
        case GroundTextureMethod::CopyTexSubImage:
            return "Terrain texture rendering with CopyTexSubImage";
        default:
            return "Terrain texture rendering with TexSubImage";
    }
}

int prepare_ground_normals(Terrain& t, const ViewCamera& camera, const Frustum& frustum,
                           const TerrainDrawOptions& options, int window_width,
                           int window_height) {
    if (drawing.terrain != &t || drawing.chunks.empty()) return 0;
    ++drawing.frame;
    if (!options.shader_ground || !terrain_shaders_enabled()) return 0;
    if (!drawing.base_normals) make_ground_normals(t);
    if (!drawing.companions_loaded) load_ground_companions(t);
    // Uploaded from the processor the ground keeps its own normals only.
    const GroundTextureMethod method = options.method;
    if (method == GroundTextureMethod::SubImage || drawing.compose_failed) return 0;
    if (method == GroundTextureMethod::Framebuffer && !gl_api.framebuffer_objects) return 0;
    int size = kGroundNormalSize;
    if (method == GroundTextureMethod::CopyTexSubImage) {
        while (size > 16 && (size > window_width || size > window_height)) size /= 2;
        if (size > window_width || size > window_height) return 0;
    }
    const float reach = options.max_detail_distance > 0 ? options.max_detail_distance + 5 : -1;
    const bool tiles_ok =
        t.tile_map.size() >= static_cast<size_t>(t.tiles) * t.tiles && t.tiles > 0;
    if (!tiles_ok) return 0;
    int composed = 0;
    bool begun = false;
    for (TerrainChunk& ch : drawing.chunks) {
        if (ch.kind != ChunkKind::Ground || !sphere_in_frustum(frustum, ch.centre, ch.radius))
            continue;
        const float d = std::max(0.0f, length(ch.centre - camera.eye) - ch.radius);
        if (d > reach) continue;
        ch.normals_used = drawing.frame;
        if (!ch.normals_stale && ch.normals_size == size) continue;
        if (!begun) {
            begun = true;
            glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT |
                         GL_DEPTH_BUFFER_BIT | GL_TEXTURE_BIT);
            glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
            glDisable(GL_DEPTH_TEST);
            glDisable(GL_BLEND);
            glDisable(GL_FOG);
            glDisable(GL_CULL_FACE);
            glDisable(GL_LIGHTING);
            glDisable(GL_ALPHA_TEST);
            glEnableClientState(GL_VERTEX_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        }
        if (!compose_chunk_normals(ch, t, method, size)) {
            // The driver would not draw into the texture: the ground keeps
            // its own normals without the tiles' detail.
            log_printf("Ground normal textures cannot be drawn: the ground is lit without detail\n");
            drawing.compose_failed = true;
            break;
        }
        ch.normals_stale = false;
        ++composed;
    }
    if (begun) {
        glPopClientAttrib();
        glPopAttrib();
        if (method == GroundTextureMethod::CopyTexSubImage)
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    trim_ground_normal_textures();
    return composed;
}

int ground_normal_textures() {
    int n = 0;
    for (const TerrainChunk& ch : drawing.chunks) n += ch.normals ? 1 : 0;
    return n;
}
