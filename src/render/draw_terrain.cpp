#include "render/draw_terrain.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "render/gl.h"

namespace {

constexpr float kSkirtDepth = 8.0f;  // ft the chunk skirts hang down to hide LOD cracks
constexpr int kMaxLevels = 6;        // steps 1, 2, 4, 8, 16, 32

struct TerrainChunk {
    int c0 = 0, r0 = 0, cells = 0;
    Vec3 centre;
    float radius = 0;
    std::vector<uint32_t> indices[kMaxLevels];  // ground, then skirts, per step
    size_t skirt_start[kMaxLevels] = {};        // where the skirts begin
    // The tile textures up close: triangles grouped by texture at grid step
    // 1 and at step 2 (one coarse cell per tile), built the first time the
    // chunk comes near.
    bool detail_built[2] = {false, false};
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> detail[2];
};

// Everything the terrain drawing keeps on the graphics side for one track.
struct TerrainDrawing {
    const Terrain* terrain = nullptr;
    int n = 0;
    std::vector<float> positions;   // 3 per vertex: the grid, then the skirts
    std::vector<uint8_t> colours;   // 4 per vertex
    std::vector<float> uvs;         // 2 per vertex, distant-ground texture
    std::vector<float> tile_uvs;    // 2 per vertex, one texture repeat per tile
    std::vector<int32_t> skirt_of;  // grid sample -> skirt vertex, -1 for none
    std::vector<TerrainChunk> chunks;
    GLuint distant_texture = 0;
};
TerrainDrawing drawing;

int level_of_step(int step) {
    int l = 0;
    while ((1 << l) < step && l < kMaxLevels - 1) ++l;
    return l;
}

void set_vertex(const Terrain& t, int i, int j, size_t v, float drop) {
    size_t s = static_cast<size_t>(j) * t.samples + i;
    drawing.positions[v * 3 + 0] = i * t.spacing;
    drawing.positions[v * 3 + 1] = t.heights[s] - drop;
    drawing.positions[v * 3 + 2] = j * t.spacing;
    uint8_t c[3];
    terrain_sample_colour(t.shading.size() >= (s + 1) * 3 ? &t.shading[s * 3] : nullptr,
                          s < t.shadows.size() ? t.shadows[s] : 0, c);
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

void add_skirt(std::vector<uint32_t>& out, int n, int ia, int ja, int ib, int jb) {
    uint32_t a = static_cast<uint32_t>(ja * n + ia), b = static_cast<uint32_t>(jb * n + ib);
    int32_t sa = drawing.skirt_of[a], sb = drawing.skirt_of[b];
    if (sa < 0 || sb < 0) return;
    out.insert(out.end(), {a, b, static_cast<uint32_t>(sb), a, static_cast<uint32_t>(sb),
                           static_cast<uint32_t>(sa)});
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

int terrain_chunk_step(float distance, float detail_scale) {
    if (detail_scale <= 0) detail_scale = 1;
    float d = distance / detail_scale;
    int step = 1;
    float reach = 32;
    while (d > reach && step < kTerrainChunkCells) {
        step *= 2;
        reach *= 2;
    }
    return step;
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

void upload_terrain(const Terrain& t) {
    free_terrain_drawing();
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
    drawing.positions.assign(count * 3, 0);
    drawing.colours.assign(count * 4, 255);
    drawing.uvs.assign(count * 2, 0);
    drawing.tile_uvs.assign(count * 2, 0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            size_t s = static_cast<size_t>(j) * n + i;
            set_vertex(t, i, j, s, 0);
            if (drawing.skirt_of[s] >= 0)
                set_vertex(t, i, j, static_cast<size_t>(drawing.skirt_of[s]), kSkirtDepth);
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
                for (int k = 0; k < chunk; k += step) {
                    add_skirt(idx, n, c0 + k, r0, c0 + k + step, r0);                  // -z edge
                    add_skirt(idx, n, c0 + k + step, r0 + chunk, c0 + k, r0 + chunk);  // +z edge
                    add_skirt(idx, n, c0, r0 + k + step, c0, r0 + k);                  // -x edge
                    add_skirt(idx, n, c0 + chunk, r0 + k, c0 + chunk, r0 + k + step);  // +x edge
                }
            }
            drawing.chunks.push_back(std::move(ch));
        }

    Image distant = make_distant_ground(t, tile_type_colours(t.tile_table));
    if (distant.width > 0) {
        glGenTextures(1, &drawing.distant_texture);
        glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, distant.width, distant.height, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, distant.pixels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

void refresh_terrain(Terrain& t) {
    if (drawing.terrain != &t || t.dirty_x0 > t.dirty_x1 || t.dirty_z0 > t.dirty_z1) return;
    const int n = drawing.n;
    int x0 = std::clamp(t.dirty_x0, 0, n - 1), x1 = std::clamp(t.dirty_x1, 0, n - 1);
    int z0 = std::clamp(t.dirty_z0, 0, n - 1), z1 = std::clamp(t.dirty_z1, 0, n - 1);
    for (int j = z0; j <= z1; ++j)
        for (int i = x0; i <= x1; ++i) {
            size_t s = static_cast<size_t>(j) * n + i;
            set_vertex(t, i, j, s, 0);
            if (drawing.skirt_of[s] >= 0)
                set_vertex(t, i, j, static_cast<size_t>(drawing.skirt_of[s]), kSkirtDepth);
        }
    for (TerrainChunk& ch : drawing.chunks)
        if (ch.c0 <= x1 && ch.c0 + ch.cells >= x0 && ch.r0 <= z1 && ch.r0 + ch.cells >= z0)
            update_chunk_bounds(ch, t);
    terrain_clear_dirty(t);
}

void free_terrain_drawing() {
    if (drawing.distant_texture) glDeleteTextures(1, &drawing.distant_texture);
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

}  // namespace

int draw_terrain(const Terrain& t, const ViewCamera& camera, const Frustum& frustum,
                 const TerrainDrawOptions& options) {
    if (drawing.terrain != &t || drawing.chunks.empty()) return 0;
    int triangles = 0;
    const float detail_reach =
        options.max_detail_distance > 0 ? options.max_detail_distance + 5 : -1;
    const bool tiles_ok =
        t.tile_map.size() >= static_cast<size_t>(t.tiles) * t.tiles && t.tiles > 0;
    std::vector<std::pair<TerrainChunk*, int>> near;  // chunk, detail level
    glShadeModel(options.flat_shading ? GL_FLAT : GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, drawing.positions.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, drawing.colours.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (drawing.distant_texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(2, GL_FLOAT, 0, drawing.uvs.data());
    }
    // Far chunks (and the skirts of near ones) with the distant ground.
    for (TerrainChunk& ch : drawing.chunks) {
        if (!sphere_in_frustum(frustum, ch.centre, ch.radius)) continue;
        float d = std::max(0.0f, length(ch.centre - camera.eye) - ch.radius);
        int step = terrain_chunk_step(d, options.detail_scale);
        if (tiles_ok && d <= detail_reach) {
            int level = step <= 1 ? 0 : 1;
            near.emplace_back(&ch, level);
            int l = level_of_step(level == 0 ? 1 : 2);
            const auto& idx = ch.indices[l];
            GLsizei skirts = static_cast<GLsizei>(idx.size() - ch.skirt_start[l]);
            if (skirts > 0)
                glDrawElements(GL_TRIANGLES, skirts, GL_UNSIGNED_INT,
                               idx.data() + ch.skirt_start[l]);
            triangles += skirts / 3;
            continue;
        }
        const auto& idx = ch.indices[level_of_step(step)];
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT, idx.data());
        triangles += static_cast<int>(idx.size() / 3);
    }
    // Near chunks, each tile with its own texture (the transition pictures
    // blend one ground into the next).
    if (!near.empty()) {
        glEnable(GL_TEXTURE_2D);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        for (auto [ch, level] : near) {
            if (!ch->detail_built[level]) build_chunk_detail(*ch, t, level);
            for (const auto& [tex, idx] : ch->detail[level]) {
                if (tex) {
                    glBindTexture(GL_TEXTURE_2D, tex);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
                    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
                    glTexCoordPointer(2, GL_FLOAT, 0, drawing.tile_uvs.data());
                } else {
                    glBindTexture(GL_TEXTURE_2D, drawing.distant_texture);
                    glTexCoordPointer(2, GL_FLOAT, 0, drawing.uvs.data());
                }
                glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(idx.size()), GL_UNSIGNED_INT,
                               idx.data());
                triangles += static_cast<int>(idx.size() / 3);
            }
        }
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    return triangles;
}
