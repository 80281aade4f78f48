/*
 * Builds the ground's height field from its track files, answers height, normal and tile questions
 * at any world point, edits heights and tiles in place, and encodes the ground back to files.
 * Building parses the text header, takes 16-bit height codes from the header file or from
 * terrain.png, then reads shading, shadows, tile table, tile map and decals into a local Terrain
 * that is moved into the caller's only on success. set_geometry must run before create_lod, and
 * create_lod must run after the heights are filled, because the min/max quadtree is computed from
 * them. The brush keeps the height bounds, the dirty rectangle, the dirty blocks and the quadtree
 * current, and terrain_clear_dirty empties the dirty record again.
 */
#include "track/terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/digest.h"
#include "formats/image.h"
#include "track/record_scan.h"

namespace {

// Keeps i within 0..n inclusive; callers pass tiles - 1 as n, so the result is a valid index, e.g.
// clamp_index(-3, 7) = 0 and clamp_index(9, 7) = 7.
int clamp_index(int i, int n) {
    return i < 0 ? 0 : (i > n ? n : i);
}

// Grid coordinate of a world coordinate, kept in a range where the cell index
// fits an int; outside the grid the border continues flat anyway.
float grid_coordinate(float world, float spacing, int samples) {
    float g = world / spacing;
    // Only NaN compares unequal to itself; it maps to the grid origin so that floor() and the int
    // casts downstream get a number.
    if (!(g == g)) return 0.0f;  // NaN
    float limit = static_cast<float>(samples) + 2.0f;
    // With 65 samples the range is -2..67, so a world coordinate of 1e30 lands just past the far
    // edge instead of overflowing the cell index.
    return std::clamp(g, -2.0f, limit);
}

// The triangle under grid point (gx, gz): its three corners as grid indices
// (unclamped), right-angle corner first.
struct GridTriangle {
    int i[3], j[3];
};

GridTriangle triangle_under(float gx, float gz, float& u, float& fz, bool& second) {
    int c = static_cast<int>(std::floor(gx));
    int r = static_cast<int>(std::floor(gz));
    float fx = gx - static_cast<float>(c);
    fz = gz - static_cast<float>(r);
    int p, q;
    if (terrain_cell_diagonal_rising(c, r)) {
        p = c + 1;
        q = c;
        u = 1.0f - fx;
    } else {
        p = c;
        q = c + 1;
        u = fx;
    }
    GridTriangle t;
    second = u + fz > 1.0f;
    if (!second) {
        // Right angle at (p, r), the second corner one step along x and the third one step along
        // z, matching the interpolation in terrain_height_at.
        t = {{p, q, p}, {r, r, r + 1}};
    } else {
        t = {{q, p, q}, {r + 1, r + 1, r}};
    }
    return t;
}

// World position of grid sample (i, j); the indices reach terrain_sample as they are, even when
// they lie outside the grid.
Vec3 corner(const Terrain& t, int i, int j) {
    return {static_cast<float>(i) * t.spacing, terrain_sample(t, i, j),
            static_cast<float>(j) * t.spacing};
}

// Bottom-up LOD bounds for the leaves (tiles) in [tx0, tx1] x [tz0, tz1] and
// all their ancestors.
void update_lod(Terrain& t, int tx0, int tz0, int tx1, int tz1) {
    // The quadtree lives in flat arrays, level by level: level l has 4^l nodes (side 2^l) starting
    // after the nodes of all shallower levels. With 3 levels the offsets are 0, 1 and 5, and the
    // 16 leaves correspond one to one with the 4x4 tiles.
    TerrainLod& lod = t.lod;
    if (lod.levels <= 0) return;
    int k = lod.levels - 1;
    auto level_offset = [](int level) {
        size_t off = 0;
        for (int l = 0; l < level; ++l) off += size_t(1) << (2 * l);
        return off;
    };
    // Callers may pass tile ranges that reach past the grid; they are clamped to real tiles before
    // the leaves are indexed.
    tx0 = clamp_index(tx0, t.tiles - 1);
    tx1 = clamp_index(tx1, t.tiles - 1);
    tz0 = clamp_index(tz0, t.tiles - 1);
    tz1 = clamp_index(tz1, t.tiles - 1);
    size_t leaf = level_offset(k);
    for (int tz = tz0; tz <= tz1; ++tz) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            // A tile spans two cells, so its bounds come from the 3x3 samples starting at (2tx,
            // 2tz); the edge row and column are shared with the neighbouring tiles.
            float lo = terrain_sample(t, 2 * tx, 2 * tz), hi = lo;
            for (int dj = 0; dj <= 2; ++dj)
                for (int di = 0; di <= 2; ++di) {
                    float h = terrain_sample(t, 2 * tx + di, 2 * tz + dj);
                    lo = std::min(lo, h);
                    hi = std::max(hi, h);
                }
            size_t n = leaf + size_t(tz) * t.tiles + tx;
            lod.lowest[n] = lo;
            lod.highest[n] = hi;
        }
    }
    for (int level = k - 1; level >= 0; --level) {
        // Halving the tile range at each step gives exactly the ancestors of the changed leaves,
        // so a small edit touches only a few nodes per level.
        tx0 /= 2, tz0 /= 2, tx1 /= 2, tz1 /= 2;
        int side = 1 << level;
        size_t here = level_offset(level), below = level_offset(level + 1);
        for (int z = tz0; z <= tz1; ++z)
            for (int x = tx0; x <= tx1; ++x) {
                float lo = 0, hi = 0;
                for (int c = 0; c < 4; ++c) {
                    // Child c (0..3) sits at column 2x + c % 2 and row 2z + c / 2 in the level
                    // below, whose side is twice this level's side.
                    size_t child = below + size_t(2 * z + c / 2) * (2 * side) + (2 * x + c % 2);
                    lo = c == 0 ? lod.lowest[child] : std::min(lo, lod.lowest[child]);
                    hi = c == 0 ? lod.highest[child] : std::max(hi, lod.highest[child]);
                }
                lod.lowest[here + size_t(z) * side + x] = lo;
                lod.highest[here + size_t(z) * side + x] = hi;
            }
    }
}

void create_lod(Terrain& t) {
    // One level per power of two plus the root, so the leaf level's side 2^k equals the tile count
    // set by set_geometry.
    t.lod.levels = t.size_exponent + 1;
    size_t nodes = 0;
    for (int l = 0; l < t.lod.levels; ++l) nodes += size_t(1) << (2 * l);
    t.lod.visible.assign(nodes, 1);
    t.lod.lowest.assign(nodes, 0.0f);
    t.lod.highest.assign(nodes, 0.0f);
    // A full-range update fills every leaf and then every ancestor.
    update_lod(t, 0, 0, t.tiles - 1, t.tiles - 1);
}

// Example: k 3 and spacing 4 give 8 tiles a side, 17 samples, tile size 8 and an extent of 64;
// samples - 1 = 2 * tiles always holds.
void set_geometry(Terrain& t, int k, float spacing) {
    t.size_exponent = k;
    t.spacing = spacing;
    t.tiles = 1 << k;
    t.samples = 2 * t.tiles + 1;
    t.tile_size = 2.0f * spacing;
    t.extent = spacing * static_cast<float>(t.samples - 1);
}

// Width and height from a PNG's IHDR without decoding it; false when the
// bytes do not start like a PNG.
bool peek_png_size(std::span<const uint8_t> b, int64_t& w, int64_t& h) {
    // The PNG signature comes first, then the IHDR chunk type at byte 12, with width and height as
    // big-endian 32-bit values at bytes 16 and 20.
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0 ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](size_t o) {
        return (int64_t(b[o]) << 24) | (int64_t(b[o + 1]) << 16) | (int64_t(b[o + 2]) << 8) |
               int64_t(b[o + 3]);
    };
    w = be32(16);
    h = be32(20);
    return true;
}

// Heights from `terrain.png`: repeat the last row and column of a small image,
// crop a large one. False when the image cannot be used.
bool codes_from_png(std::span<const uint8_t> png, int n, std::vector<uint16_t>& codes,
                    std::string& why) {
    int64_t w = 0, h = 0;
    // A failed peek does not stop the read; the decoder then decides. The product is taken in 64
    // bits, so large 32-bit dimensions cannot wrap before the size test.
    if (peek_png_size(png, w, h) && w * h > kMaxTerrainPngPixels) {
        why = "image of " + std::to_string(w) + "x" + std::to_string(h) + " is too large";
        return false;
    }
    GreyImage16 img;
    if (!decode_png_grey16(png, img, why)) return false;
    if (img.width <= 0 || img.height <= 0 ||
        img.samples.size() < size_t(img.width) * size_t(img.height)) {
        why = "empty image";
        return false;
    }
    // A sample past the image repeats the last row or column, e.g. with a 40x40 image and n 65, j
    // 50 reads row 39; a larger image contributes only its top-left n by n corner.
    codes.resize(size_t(n) * n);
    for (int j = 0; j < n; ++j) {
        int row = std::min(j, img.height - 1);
        for (int i = 0; i < n; ++i) {
            int col = std::min(i, img.width - 1);
            codes[size_t(j) * n + i] = img.samples[size_t(row) * img.width + col];
        }
    }
    return true;
}

std::string view_of(const std::vector<uint8_t>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string dims(int w, int h) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%dx%d)", w, h);
    return buf;
}

// Binary P6 image of n by n. When doubled, each byte is doubled and saturates at 255: 100 becomes
// 200, 200 becomes 255.
std::vector<uint8_t> ppm_bytes(int n, const std::vector<uint8_t>& rgb, bool doubled) {
    char header[64];
    int len = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", n, n);
    std::vector<uint8_t> out(header, header + len);
    out.reserve(out.size() + rgb.size());
    for (uint8_t v : rgb)
        out.push_back(doubled ? static_cast<uint8_t>(std::min(2 * int(v), 255)) : v);
    return out;
}

}  // namespace

// Returns an empty text when the header can be used. The exponent is checked first, so the shift
// below only runs with k in range.
std::string terrain_header_problem(int k, float spacing, float lo, float hi) {
    char msg[160];
    if (k < 0 || k > kMaxTerrainExponent) {
        std::snprintf(msg, sizeof msg, "size exponent %d is outside 0..%d", k, kMaxTerrainExponent);
        return msg;
    }
    // 2 << k equals samples - 1 cells, so this is the same extent that set_geometry computes.
    double extent = double(spacing) * double(2 << k);
    // The negated comparisons also refuse a NaN spacing.
    if (!(spacing >= kMinTerrainSpacing && spacing <= kMaxTerrainSpacing) ||
        extent > kMaxTerrainExtent) {
        std::snprintf(msg, sizeof msg,
                      "spacing %g is outside %g..%g (or the ground would be wider than %g)",
                      double(spacing), double(kMinTerrainSpacing), double(kMaxTerrainSpacing),
                      double(kMaxTerrainExtent));
        return msg;
    }
    for (float h : {lo, hi}) {
        // fabs of NaN fails the <= test, so a NaN height is refused as well.
        if (!(std::fabs(h) <= kMaxTerrainHeight)) {
            std::snprintf(msg, sizeof msg, "height %g is outside -%g..%g", double(h),
                          double(kMaxTerrainHeight), double(kMaxTerrainHeight));
            return msg;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------
// Building

bool build_terrain_from_files(const TerrainFiles& files, Terrain& out, std::string& error,
                              std::vector<std::string>& warnings) {
    // Freeing first means every failure return below leaves the caller's terrain empty.
    free_terrain(out);
    Terrain t;

    // Header: "%d %f %f %f", then optional ":" and the codes.
    const std::vector<uint8_t>& hf = files.terrain_hf;
    // Only the first 512 bytes are parsed, cut at the first NUL so sscanf sees a terminated text;
    // %n gives the offset where the header ends.
    std::string head(reinterpret_cast<const char*>(hf.data()), std::min<size_t>(hf.size(), 512));
    head = head.substr(0, std::min(head.find('\0'), head.size()));
    int k = 0, used = 0;
    float s = 0, lo = 0, hi = 0;
    bool header_ok = std::sscanf(head.c_str(), "%d %f %f %f%n", &k, &s, &lo, &hi, &used) == 4;
    if (!header_ok) {
        warnings.push_back("Bad height field parameters");
        error = "Error reading heights";
        return false;
    }
    // A size the game could never allocate, a spacing that folds the ground
    // over itself or spreads it past float precision, or heights whose range
    // overflows are refused as firmly as a header that does not parse.
    std::string problem = terrain_header_problem(k, s, lo, hi);
    if (!problem.empty()) {
        warnings.push_back("'" + files.folder + "/terrain.hf': " + problem +
                           "; the track is refused");
        error = "Error reading heights";
        return false;
    }
    set_geometry(t, k, s);
    const int n = t.samples;
    const size_t count = size_t(n) * n;

    size_t pos = static_cast<size_t>(used);
    // Whitespace after the four numbers is skipped so that a ':' on the next line still marks
    // inline codes.
    while (pos < hf.size() && (hf[pos] == ' ' || hf[pos] == '\t' || hf[pos] == '\r' ||
                               hf[pos] == '\n' || hf[pos] == '\f' || hf[pos] == '\v'))
        ++pos;
    std::vector<uint16_t> codes;
    if (pos < hf.size() && hf[pos] == ':') {
        ++pos;
        // Two bytes are needed per sample; pos is below hf.size() here, so the subtraction cannot
        // wrap.
        if (hf.size() - pos < count * 2) {
            char msg[128];
            std::snprintf(msg, sizeof msg, "Height codes cut short (%zu of %zu bytes)",
                          hf.size() - pos, count * 2);
            warnings.push_back(msg);
            error = "Error reading heights";
            return false;
        }
        codes.resize(count);
        for (size_t c = 0; c < count; ++c)
            codes[c] = static_cast<uint16_t>(hf[pos + 2 * c] | (hf[pos + 2 * c + 1] << 8));
    } else {
        // A damaged file has already been named in the log by the data layer.
        std::string why = "missing or unreadable";
        // Any PNG failure gives flat ground at height lo, with a warning but no error.
        if (!files.has_terrain_png || !codes_from_png(files.terrain_png, n, codes, why)) {
            warnings.push_back("Can't read 'terrain.png' (" + why + "): the ground is flat");
            codes.assign(count, 0);
        }
    }

    // The digest covers the codes as little-endian byte pairs, so the same codes hash alike
    // whether they came inline or from terrain.png.
    DigestHasher hasher;
    digest_start(hasher);
    t.heights.resize(count);
    // Codes map linearly onto lo..hi; e.g. lo 0, hi 100, code 32768 gives about 50.0008.
    float scale = (hi - lo) / 65535.0f;
    for (size_t c = 0; c < count; ++c) {
        uint8_t two[2] = {static_cast<uint8_t>(codes[c] & 0xff),
                          static_cast<uint8_t>(codes[c] >> 8)};
        digest_feed(hasher, two, 2);
        // The top code is set to hi exactly, so float rounding cannot leave the top sample off the
        // header's maximum.
        t.heights[c] = codes[c] == 65535 ? hi : lo + static_cast<float>(codes[c]) * scale;
    }
    Digest160 hd = digest_finish(hasher);
    std::memcpy(t.height_digest, hd.bytes, 20);
    // k >= 0 gives at least 3x3 samples, so the element searches always have something to
    // dereference.
    t.lowest = *std::min_element(t.heights.begin(), t.heights.end());
    t.highest = *std::max_element(t.heights.begin(), t.heights.end());

    create_lod(t);

    // Shading: the half-brightness file first, else the full one halved.
    const std::vector<uint8_t>* shading = nullptr;
    bool halve = false;
    if (files.has_shadingx2) {
        shading = &files.shadingx2_ppm;
    } else if (files.has_shading) {
        shading = &files.shading_ppm;
        halve = true;
    } else {
        error = "Can't open '" + files.folder + "/shading.ppm'";
        return false;
    }
    Image img;
    std::string why;
    if (!decode_ppm(*shading, img, why) || img.channels != 3) {
        error = "Error reading shading";
        return false;
    }
    // The image must have one pixel per height sample.
    if (img.width != n || img.height != n) {
        error = "Bad shading dimensions " + dims(img.width, img.height);
        return false;
    }
    t.shading.assign(img.pixels.begin(), img.pixels.begin() + count * 3);
    if (halve)
        for (uint8_t& v : t.shading) v = static_cast<uint8_t>(v >> 1);

    if (files.has_shadows) {
        Image sh;
        if (!decode_pgm(files.shadows_pgm, sh, why) || sh.channels != 1) {
            error = "Error reading shadows";
            return false;
        }
        if (sh.width != n || sh.height != n) {
            warnings.push_back("Bad shadow dimensions " + dims(sh.width, sh.height) + "\n");
            error = "Error reading shadows";
            return false;
        }
        t.shadows.assign(sh.pixels.begin(), sh.pixels.begin() + count);
        // The shadow file is stored inverted (255 - v); with no shadow file every value is 0.
        for (uint8_t& v : t.shadows) v = static_cast<uint8_t>(255 - v);
    } else {
        t.shadows.assign(count, 0);
    }

    // tileinfo takes precedence over texturelist; when the one that is present fails to read,
    // building fails.
    if (files.has_tileinfo) {
        if (!read_tileinfo(view_of(files.tileinfo), t.tile_table, warnings)) {
            error = "Error reading tileinfo";
            return false;
        }
    } else if (files.has_texturelist) {
        if (!read_texturelist(view_of(files.texturelist), t.tile_table, &warnings)) {
            error = "Error reading tileinfo";
            return false;
        }
    } else {
        error = "Can't open '" + files.folder + "/texturelist'";
        return false;
    }

    // Tile map: a short or missing map is filled with the first type so every
    // tile still has a surface to ride on.
    size_t tcount = size_t(t.tiles) * t.tiles;
    t.tile_map.assign(tcount, 0);
    size_t have = files.has_tilemap ? std::min(files.tilemap.size(), tcount) : 0;
    if (have < tcount) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "Short tilemap (%zu of %zu bytes): the rest is tile type 0",
                      have, tcount);
        warnings.push_back(msg);
    }
    // Map bytes above the last type index are clamped to it, so tile lookups stay within the
    // table.
    uint8_t top = static_cast<uint8_t>(t.tile_table.types.size() - 1);
    for (size_t i = 0; i < have; ++i) t.tile_map[i] = std::min(files.tilemap[i], top);

    if (files.has_decals) t.decals = read_decals(view_of(files.decals), &warnings);

    out = std::move(t);
    return true;
}

void free_terrain(Terrain& t) {
    t = Terrain{};
}

bool make_flat_terrain(Terrain& out, int k, float spacing, float h) {
    free_terrain(out);
    // The same header checks apply, with lo and hi both equal to h.
    if (!terrain_header_problem(k, spacing, h, h).empty()) return false;
    Terrain t;
    set_geometry(t, k, spacing);
    size_t count = size_t(t.samples) * t.samples;
    t.heights.assign(count, h);
    t.lowest = t.highest = h;
    // Uniform half-brightness grey shading with no shadows, and one dirt tile type covering every
    // tile.
    t.shading.assign(count * 3, 96);
    t.shadows.assign(count, 0);
    t.tile_map.assign(size_t(t.tiles) * t.tiles, 0);
    t.tile_table.types.push_back(default_tile_type());
    t.tile_table.types[0].texture = "@dirt.png";
    t.tile_table.types[0].texture_name = "dirt.png";
    compute_transition_codes(t.tile_table);
    // The quadtree is built last, from the finished heights.
    create_lod(t);
    out = std::move(t);
    return true;
}

// ---------------------------------------------------------------------------
// Queries

void terrain_cell_triangles(const Terrain& t, int c, int r, Vec3 tri[2][3]) {
    // The same p and q choice as triangle_under: tri[0] has its right angle at (p, r) and tri[1]
    // at (q, r + 1), matching its first and second triangles.
    int p = terrain_cell_diagonal_rising(c, r) ? c + 1 : c;
    int q = terrain_cell_diagonal_rising(c, r) ? c : c + 1;
    tri[0][0] = corner(t, p, r);
    tri[0][1] = corner(t, q, r);
    tri[0][2] = corner(t, p, r + 1);
    tri[1][0] = corner(t, q, r + 1);
    tri[1][1] = corner(t, p, r + 1);
    tri[1][2] = corner(t, q, r);
}

float terrain_height_at(const Terrain& t, float x, float z) {
    // With no heights the ground is at 0 everywhere.
    if (t.heights.empty()) return 0.0f;
    float gx = grid_coordinate(x, t.spacing, t.samples);
    float gz = grid_coordinate(z, t.spacing, t.samples);
    float u, fz;
    bool second;
    GridTriangle g = triangle_under(gx, gz, u, fz, second);
    float h0 = terrain_sample(t, g.i[0], g.j[0]);
    float h1 = terrain_sample(t, g.i[1], g.j[1]);
    float h2 = terrain_sample(t, g.i[2], g.j[2]);
    // Linear interpolation along the two legs from the right-angle corner, e.g. h0 10, h1 14, h2
    // 12, u 0.25, fz 0.5 gives 10 + 1 + 1 = 12.
    if (!second) return h0 + u * (h1 - h0) + fz * (h2 - h0);
    // Right angle at (q, r+1): h1 is (p, r+1), h2 is (q, r).
    return h0 + (1.0f - u) * (h1 - h0) + (1.0f - fz) * (h2 - h0);
}

Vec3 terrain_normal_at(const Terrain& t, float x, float z) {
    if (t.heights.empty()) return {0, 1, 0};
    float gx = grid_coordinate(x, t.spacing, t.samples);
    float gz = grid_coordinate(z, t.spacing, t.samples);
    float u, fz;
    bool second;
    GridTriangle g = triangle_under(gx, gz, u, fz, second);
    Vec3 a = corner(t, g.i[0], g.j[0]);
    Vec3 b = corner(t, g.i[1], g.j[1]);
    Vec3 c = corner(t, g.i[2], g.j[2]);
    // The cross product of two edges, flipped to point upward; it is not normalized, so its length
    // grows with the square of the spacing.
    Vec3 nrm = cross(b - a, c - a);
    if (nrm.y < 0) nrm = -nrm;
    return nrm;
}

uint8_t terrain_tile_at(const Terrain& t, float x, float z) {
    if (t.tile_map.empty()) return 0;
    // The tile grid uses tile_size as its step and the tile count as its size; the clamps send
    // points outside the ground to the edge tile.
    float gx = grid_coordinate(x, t.tile_size, t.tiles);
    float gz = grid_coordinate(z, t.tile_size, t.tiles);
    int col = clamp_index(static_cast<int>(std::floor(gx)), t.tiles - 1);
    int row = clamp_index(static_cast<int>(std::floor(gz)), t.tiles - 1);
    return t.tile_map[size_t(row) * t.tiles + col];
}

const TileType& terrain_tile_type_at(const Terrain& t, float x, float z) {
    // Used when the table is empty; a map value past the table falls back to type 0.
    static const TileType fallback = default_tile_type();
    if (t.tile_table.types.empty()) return fallback;
    size_t n = terrain_tile_at(t, x, z);
    return n < t.tile_table.types.size() ? t.tile_table.types[n] : t.tile_table.types[0];
}

// ---------------------------------------------------------------------------
// Editing

namespace {

void mark_dirty_blocks(Terrain& t, int x0, int z0, int x1, int z1) {
    // Sample ranges are divided into square blocks of kTerrainDirtyBlock samples; the marks array
    // is reset whenever its size no longer matches the grid.
    const int per = terrain_dirty_blocks_per_side(t);
    if (t.dirty_block_marked.size() != size_t(per) * per) {
        t.dirty_block_marked.assign(size_t(per) * per, 0);
        t.dirty_blocks.clear();
    }
    for (int bj = z0 / kTerrainDirtyBlock; bj <= z1 / kTerrainDirtyBlock && bj < per; ++bj)
        for (int bi = x0 / kTerrainDirtyBlock; bi <= x1 / kTerrainDirtyBlock && bi < per; ++bi) {
            int b = bj * per + bi;
            // Each block joins dirty_blocks at most once until terrain_clear_dirty unmarks it.
            if (t.dirty_block_marked[size_t(b)]) continue;
            t.dirty_block_marked[size_t(b)] = 1;
            t.dirty_blocks.push_back(b);
        }
}

}  // namespace

void terrain_brush(Terrain& t, float x, float z, float radius, float amount) {
    if (amount == 0.0f || t.heights.empty()) return;
    // The counter advances even when the checks below then reject the edit, though not for a zero
    // amount.
    t.edit_counter++;
    if (!(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(x) || !std::isfinite(z) ||
        !std::isfinite(amount))
        return;
    // The radius in grid steps. Points more than the grid plus twice the radius away cannot touch
    // any sample.
    double h = double(radius) / t.spacing;
    double gx = double(x) / t.spacing, gz = double(z) / t.spacing;
    double lim = t.samples + 2.0 * h + 4.0;
    if (gx < -lim || gx > lim || gz < -lim || gz > lim) return;  // nowhere near the grid
    int64_t w = static_cast<int64_t>(std::floor(gx));
    int64_t v = static_cast<int64_t>(std::floor(gz));
    // A brush wider than the whole field still only visits the field.
    int64_t n = 2 * static_cast<int64_t>(std::ceil(std::min(h, double(t.samples) + 2.0)));
    int64_t last = t.samples - 1;
    int64_t i0 = std::max<int64_t>(w - n / 2 + 1, 0), i1 = std::min<int64_t>(w + n / 2, last);
    int64_t j0 = std::max<int64_t>(v - n / 2 + 1, 0), j1 = std::min<int64_t>(v + n / 2, last);
    // With edit_lock set, or no window left inside the grid, nothing changes.
    if (i0 > i1 || j0 > j1 || t.edit_lock != 0) return;

    for (int64_t j = j0; j <= j1; ++j) {
        for (int64_t i = i0; i <= i1; ++i) {
            double dx = gx - double(i), dz = gz - double(j);
            double d = std::sqrt(dx * dx + dz * dz) / h;
            // A smooth falloff of 1 at the centre and 0 at the radius, e.g. d 0.5 gives (1 - 3) *
            // 0.25 + 1 = 0.5.
            double weight = d <= 1.0 ? (2.0 * d - 3.0) * d * d + 1.0 : 0.0;
            float& s = t.heights[size_t(j) * t.samples + size_t(i)];
            s += amount * static_cast<float>(weight);
            // The bounds are only widened here; encode_terrain_files recomputes them exactly.
            t.highest = std::max(t.highest, s);
            t.lowest = std::min(t.lowest, s);
        }
    }
    t.modified = 1;

    // Normals and drawn shading at a sample depend on its neighbours, so the
    // stale square reaches one sample beyond the edited one.
    int x0 = int(std::max<int64_t>(i0 - 1, 0)), z0 = int(std::max<int64_t>(j0 - 1, 0));
    int x1 = int(std::min<int64_t>(i1 + 1, last)), z1 = int(std::min<int64_t>(j1 + 1, last));
    // x0 > x1 marks an empty rectangle, as left by terrain_clear_dirty, so the new square replaces
    // it; otherwise the two are merged.
    if (t.dirty_x0 > t.dirty_x1) {
        t.dirty_x0 = x0, t.dirty_z0 = z0, t.dirty_x1 = x1, t.dirty_z1 = z1;
    } else {
        t.dirty_x0 = std::min(t.dirty_x0, x0), t.dirty_z0 = std::min(t.dirty_z0, z0);
        t.dirty_x1 = std::max(t.dirty_x1, x1), t.dirty_z1 = std::max(t.dirty_z1, z1);
    }
    mark_dirty_blocks(t, x0, z0, x1, z1);
    // Sample x lies in tiles (x - 1) / 2 through x / 2, e.g. sample 4 is in tiles 1 and 2, and
    // sample 5 only in tile 2.
    update_lod(t, (x0 - 1) / 2, (z0 - 1) / 2, x1 / 2, z1 / 2);
}

void terrain_clear_dirty(Terrain& t) {
    // x1 below x0 marks the rectangle as empty for the next brush stroke.
    t.dirty_x0 = t.dirty_z0 = 0;
    t.dirty_x1 = t.dirty_z1 = -1;
    for (int b : t.dirty_blocks)
        if (size_t(b) < t.dirty_block_marked.size()) t.dirty_block_marked[size_t(b)] = 0;
    t.dirty_blocks.clear();
}

// Out-of-range positions or type numbers change nothing. After the tile is set, each of the eight
// neighbours has the corners it shares with the painted tile rewritten to the painted tile's
// corner values, and it takes the first type whose corners match; if no type matches, it keeps its
// old type.
void terrain_paint_tile(Terrain& t, int column, int row, int n) {
    int T = t.tiles;
    if (column < 0 || row < 0 || column >= T || row >= T) return;
    if (n < 0 || n >= static_cast<int>(t.tile_table.types.size())) return;
    uint8_t& here = t.tile_map[size_t(row) * T + column];
    // Repainting the same type leaves the neighbours as they are.
    if (here == n) return;
    here = static_cast<uint8_t>(n);
    int painted[4];
    transition_corners(t.tile_table.types[n].transition, painted);

    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            if (dr == 0 && dc == 0) continue;
            int c = column + dc, r = row + dr;
            if (c < 0 || r < 0 || c >= T || r >= T) continue;
            uint8_t& cell = t.tile_map[size_t(r) * T + c];
            int corners[4];
            transition_corners(t.tile_table.types[cell].transition, corners);
            int want[4] = {corners[0], corners[1], corners[2], corners[3]};
            // Corner (cx, cz) of the neighbour touches the painted tile's
            // corner (dc + cx, dr + cz) when both lie in 0..1.
            for (int cz = 0; cz < 2; ++cz)
                for (int cx = 0; cx < 2; ++cx) {
                    int px = dc + cx, pz = dr + cz;
                    if (px < 0 || px > 1 || pz < 0 || pz > 1) continue;
                    // Corners are indexed cz * 2 + cx. For the right-hand neighbour (dc 1, dr 0),
                    // want[0] takes painted[1] and want[2] takes painted[3].
                    want[cz * 2 + cx] = painted[pz * 2 + px];
                }
            // A neighbour that already fits is left alone, which keeps alternative types that
            // share the same corners.
            if (std::equal(want, want + 4, corners)) continue;  // keeps alternative looks
            for (size_t m = 0; m < t.tile_table.types.size(); ++m) {
                int got[4];
                transition_corners(t.tile_table.types[m].transition, got);
                if (std::equal(want, want + 4, got)) {
                    cell = static_cast<uint8_t>(m);
                    break;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Saving

std::vector<TrackFile> encode_terrain_files(Terrain& t) {
    std::vector<TrackFile> files;
    if (t.heights.empty()) return files;
    // The bounds are recomputed exactly here, undoing any widening left by the brush.
    float lo = *std::min_element(t.heights.begin(), t.heights.end());
    float hi = *std::max_element(t.heights.begin(), t.heights.end());
    t.lowest = lo;
    t.highest = hi;

    char header[256];
    int len =
        std::snprintf(header, sizeof header, "%d %f %f %f\n", t.size_exponent, t.spacing, lo, hi);
    // The header file holds only the numbers; the codes go into terrain.png.
    files.push_back({"terrain.hf", std::vector<uint8_t>(header, header + len)});

    // The header keeps six decimals; code against the values as they will be
    // read back so that the round trip stays within one code step.
    float lo_read = lo, hi_read = hi;
    std::sscanf(header, "%*d %*f %f %f", &lo_read, &hi_read);
    GreyImage16 img;
    img.width = img.height = t.samples;
    img.samples.resize(t.heights.size());
    double range = double(hi_read) - double(lo_read);
    for (size_t i = 0; i < t.heights.size(); ++i) {
        // Codes are rounded and clamped; e.g. with lo 0 and hi 100 as read back, height 50 gives
        // code 32768. A zero range gives code 0 for every sample.
        double code = range > 0 ? (double(t.heights[i]) - lo_read) / range * 65535.0 + 0.5 : 0.0;
        img.samples[i] = static_cast<uint16_t>(std::clamp(code, 0.0, 65535.0));
    }
    std::vector<uint8_t> png;
    encode_png_grey16(img, png);
    files.push_back({"terrain.png", std::move(png)});

    std::vector<uint8_t> rgb = t.shading;
    // Shading shorter than three bytes per sample is padded with zeros.
    rgb.resize(t.heights.size() * 3, 0);
    // The stored half-brightness shading is doubled into shading.ppm and written unchanged as
    // shadingx2.ppm, the inverse of how building reads them.
    files.push_back({"shading.ppm", ppm_bytes(t.samples, rgb, true)});
    files.push_back({"shadingx2.ppm", ppm_bytes(t.samples, rgb, false)});
    files.push_back({"tilemap", t.tile_map});
    if (!t.decals.empty()) {
        std::string text = write_decals(t.decals);
        files.push_back({"decals", std::vector<uint8_t>(text.begin(), text.end())});
    }
    return files;
}

// ---------------------------------------------------------------------------
// Decals

std::vector<Decal> read_decals(std::string_view text, std::vector<std::string>* warnings) {
    std::vector<Decal> out;
    // Records have the form "[ x z ] heading size_a size_b name", with the name limited to 1023
    // characters; reading stops at the first record that does not match.
    RecordScanner scan(text);
    std::vector<char> name(1024);
    for (;;) {
        Decal d;
        // Taken before the scan, so the warning names the line where the record starts.
        int line = record_line(scan);
        if (scan_record(scan, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.heading, &d.size_a,
                        &d.size_b, name.data()) != 6)
            break;
        // Decals are only drawn, but a number beyond any ground would still
        // reach the drawing maths; the widest ground bounds them all.
        const float limit = 2.0f * kMaxTerrainExtent;
        // The negated test also refuses NaN; the out-of-range decal is skipped and reading
        // continues with the next record.
        if (!(std::fabs(d.x) <= limit && std::fabs(d.z) <= limit &&
              std::fabs(d.heading) <= limit && std::fabs(d.size_a) <= limit &&
              std::fabs(d.size_b) <= limit)) {
            if (warnings) {
                char msg[300];
                std::snprintf(msg, sizeof msg,
                              "'decals' line %d: [%g %g] %g %g %g holds a number outside "
                              "-%g..%g; the decal is left out\n",
                              line, double(d.x), double(d.z), double(d.heading), double(d.size_a),
                              double(d.size_b), double(limit), double(limit));
                warnings->push_back(msg);
            }
            continue;
        }
        // The sine and cosine are stored with the decal so drawing does not recompute them.
        d.sin_heading = std::sin(d.heading);
        d.cos_heading = std::cos(d.heading);
        d.texture = name.data();
        out.push_back(std::move(d));
    }
    return out;
}

std::string write_decals(const std::vector<Decal>& decals) {
    std::string out;
    char line[1200];
    for (const Decal& d : decals) {
        std::snprintf(line, sizeof line, "[%f %f] %f %f %f %s\n", d.x, d.z, d.heading, d.size_a,
                      d.size_b, d.texture.empty() ? "null" : d.texture.substr(0, 1023).c_str());
        out += line;
    }
    return out;
}
