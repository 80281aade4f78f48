// Fuzzes the terrain build from a folder's files: `terrain.hf`, then
// `tileinfo`, `texturelist`, `tilemap`, `decals` and `terrain.png`, parted by
// "@@@" lines. Shading of the right size is supplied so that the readers
// after it are reached; an empty part is a missing file. Sizes above 2^6
// tiles are skipped: they only cost time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sections.h"
#include "track/terrain.h"

namespace {
std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> part = fuzz::sections(data, size, 6);
    int k = 0;
    if (std::sscanf(part[0].substr(0, 64).c_str(), "%d", &k) == 1 && (k < -1 || k > 6)) return 0;
    int n = k >= 0 ? (2 << k) + 1 : 3;
    TerrainFiles files;
    files.folder = "fuzz";
    files.terrain_hf = bytes_of(part[0]);
    files.has_shadingx2 = true;
    std::string ppm = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
    ppm.append(size_t(n) * n * 3, '\x40');
    files.shadingx2_ppm = bytes_of(ppm);
    files.has_tileinfo = !part[1].empty();
    files.tileinfo = bytes_of(part[1]);
    files.has_texturelist = !part[2].empty();
    files.texturelist = bytes_of(part[2]);
    files.has_tilemap = !part[3].empty();
    files.tilemap = bytes_of(part[3]);
    files.has_decals = !part[4].empty();
    files.decals = bytes_of(part[4]);
    files.has_terrain_png = !part[5].empty();
    files.terrain_png = bytes_of(part[5]);

    Terrain t;
    std::string error;
    std::vector<std::string> warnings;
    if (!build_terrain_from_files(files, t, error, warnings)) return 0;
    for (float x : {-1e30f, -3.0f, 0.0f, 7.5f, 1e30f}) {
        terrain_height_at(t, x, 0.5f * x);
        terrain_normal_at(t, x, 0.5f * x);
        terrain_tile_type_at(t, 0.5f * x, x);
    }
    terrain_brush(t, 3.0f, 4.0f, 5.0f, 0.5f);
    terrain_paint_tile(t, 1, 1, 0);
    encode_terrain_files(t);
    return 0;
}
