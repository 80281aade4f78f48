// Terrain files in and out of a track folder, through the data-file layer.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "data/datafile.h"
#include "core/digest.h"
#include "core/log.h"
#include "track/terrain.h"

namespace {

// Joins the folder and file name with "/" and reads the whole file through the data-file layer.
// `out` is cleared first, so a failed read leaves it empty, and the returned flag becomes the
// matching has_* field.
bool read_optional(const std::string& folder, const char* name, std::vector<uint8_t>& out) {
    std::string path = folder + "/" + name;
    out.clear();
    return data_read_all(path.c_str(), out);
}

}  // namespace

bool read_terrain_files(const std::string& folder, TerrainFiles& out, std::string& error) {
    // Resetting to defaults keeps has_* flags and buffers from an earlier call out of this one.
    out = TerrainFiles{};
    out.folder = folder;
    // `terrain.hf` is the only required file, so its absence is the only way this reader fails.
    if (!read_optional(folder, "terrain.hf", out.terrain_hf)) {
        char msg[1024];
        // "%.950s" caps the path so that it and the surrounding text fit the 1024-byte buffer.
        std::snprintf(msg, sizeof msg, "Can't open '%.950s'", (folder + "/terrain.hf").c_str());
        error = msg;
        return false;
    }
    out.has_terrain_png = read_optional(folder, "terrain.png", out.terrain_png);
    out.has_shadingx2 = read_optional(folder, "shadingx2.ppm", out.shadingx2_ppm);
    // `shadingx2.ppm` takes precedence: `shading.ppm` is read only when it is absent, so at most
    // one of the two flags is true.
    if (!out.has_shadingx2) out.has_shading = read_optional(folder, "shading.ppm", out.shading_ppm);
    out.has_shadows = read_optional(folder, "shadows.pgm", out.shadows_pgm);
    out.has_tileinfo = read_optional(folder, "tileinfo", out.tileinfo);
    // `tileinfo` takes precedence over `texturelist` in the same way.
    if (!out.has_tileinfo)
        out.has_texturelist = read_optional(folder, "texturelist", out.texturelist);
    out.has_tilemap = read_optional(folder, "tilemap", out.tilemap);
    out.has_decals = read_optional(folder, "decals", out.decals);
    return true;
}

bool build_terrain(Terrain& out, const std::string& folder, int /*texture_method*/,
                   std::string* error_out) {
    TerrainFiles files;
    std::string error;
    if (!read_terrain_files(folder, files, error)) {
        // A failed read frees `out`, as a failed build does, so the caller never keeps a
        // half-replaced terrain.
        free_terrain(out);
        show_message("%s", error.c_str());
        if (error_out) *error_out = error;
        return false;
    }
    std::vector<std::string> warnings;
    bool ok = build_terrain_from_files(files, out, error, warnings);
    // Warnings are shown whether or not the build succeeded, and before its error message.
    for (const std::string& w : warnings) show_message("%s", w.c_str());
    if (!ok) {
        char msg[1024];
        std::snprintf(msg, sizeof msg, "%.1000s", error.c_str());
        show_message("%s", msg);
        if (error_out) *error_out = error;
        return false;
    }
    if (log_level() >= 2) {
        Digest160 d;
        std::memcpy(d.bytes, out.height_digest, 20);
        log_printf("%s\n", digest_hex(d).c_str());
    }
    // The renderer chooses its ground-texture method and builds the normal map
    // and distant-ground textures from the fields kept for it.
    return true;
}

bool write_track_files(const std::string& folder, const std::vector<TrackFile>& files,
                       std::string& failed) {
    failed.clear();
    // Plain paths get their folder created first. A creation error is ignored here and shows up as
    // the first failed write. "@" names skip this step.
    if (!folder.empty() && folder[0] != '@') {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    for (const TrackFile& f : files) {
        std::string path = folder + "/" + f.name;
        // Writing stops at the first failure; files earlier in the list stay written.
        if (!data_write_all(path.c_str(), f.bytes.data(), f.bytes.size())) {
            failed = f.name;
            return false;
        }
    }
    return true;
}

bool save_terrain(Terrain& t, const std::string& folder) {
    std::vector<TrackFile> files = encode_terrain_files(t);
    // An empty list from the encoder counts as failure, and no message is shown.
    if (files.empty()) return false;
    std::string failed;
    if (!write_track_files(folder, files, failed)) {
        show_message("Can't open '%s'", failed.c_str());
        return false;
    }
    // `modified` is cleared only once every file has been written.
    t.modified = 0;
    return true;
}
