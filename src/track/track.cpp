/*
 * Loads a whole track folder into a Track and builds the game's list of track folders.
 * load_track_folder reads each part in a fixed order into a local Track and moves it into the
 * caller's only at the end. Terrain failure is the one step that aborts the load; other problems
 * become on-screen messages, and the faulty part is dropped or left empty. The hooks from
 * track_load_hooks connect the loading screen, texture-memory log lines and an after-load
 * callback. Once the statues are read, their radii come from their model files, and then the
 * statue grid is filled and the digest is taken over the folder's files and statue models.
 */
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "data/datafile.h"
#include "formats/km.h"
#include "core/log.h"

namespace {

// Views the bytes as text without copying; the view is valid only while the vector lives and is
// unchanged.
std::string_view as_text(const std::vector<uint8_t>& b) {
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The one buffer is reused for every file of a load, so it is emptied before each read.
bool read_file(const std::string& folder, const char* name, std::vector<uint8_t>& out) {
    out.clear();
    return data_read_all((folder + "/" + name).c_str(), out);
}

void feed_chunked(DigestHasher& h, const std::vector<uint8_t>& bytes) {
    // Feeds in 1024-byte pieces, with the remainder last: 2500 bytes go in as 1024, 1024 and 452.
    for (size_t pos = 0; pos < bytes.size(); pos += 1024)
        digest_feed(h, bytes.data() + pos, std::min<size_t>(1024, bytes.size() - pos));
}

void feed_file(DigestHasher& h, const std::string& path) {
    std::vector<uint8_t> bytes;
    // An unreadable file adds nothing to the digest, just as an empty one does.
    if (data_read_all(path.c_str(), bytes)) feed_chunked(h, bytes);
}

// Drops trailing slashes, takes the text after the last slash and removes one leading '@':
// "@tracks/hill/" gives "hill", and "@hill" gives "hill".
std::string last_component(const std::string& folder) {
    std::string f = folder;
    while (!f.empty() && f.back() == '/') f.pop_back();
    size_t slash = f.find_last_of('/');
    std::string tail = slash == std::string::npos ? f : f.substr(slash + 1);
    if (!tail.empty() && tail[0] == '@') tail = tail.substr(1);
    return tail;
}

bool ends_with_nocase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    // Compares the last strlen(suffix) characters with POSIX strncasecmp, so "a/Terrain.HF"
    // matches "/terrain.hf".
    return s.size() >= n && strncasecmp(s.c_str() + s.size() - n, suffix, n) == 0;
}

}  // namespace

TrackLoadHooks& track_load_hooks() {
    // One function-local hooks object serves every load; callers set its pointers beforehand.
    static TrackLoadHooks hooks;
    return hooks;
}

namespace {
void log_memory(const char* fmt) {
    const TrackLoadHooks& h = track_load_hooks();
    // Logs only when the texture-memory hook is set and the log level is at least 1; fmt must take
    // exactly one %lu.
    if (h.texture_memory_used && log_level() >= 1) log_printf(fmt, h.texture_memory_used());
}

// A statue model's bounding radius, read once per load; 0 for a model that
// cannot be read (it is not drawn either).
float model_bounding_radius(const std::string& model,
                            std::vector<std::pair<std::string, float>>& known) {
    // A linear search of the models already read, so each distinct model file is opened once per
    // load.
    for (const auto& [name, radius] : known)
        if (name == model) return radius;
    float radius = 0;
    std::vector<uint8_t> bytes;
    KmModel km;
    std::string error;
    // A failed read or parse still records radius 0, so a broken model is not retried.
    if (data_read_all(model.c_str(), bytes) && parse_km(bytes, model, km, error))
        radius = km_bounding_radius(km);
    known.emplace_back(model, radius);
    return radius;
}
}  // namespace

void create_roost_pool(std::vector<RoostParticle>& pool) {
    pool.assign(kRoostPoolSize, RoostParticle{});
    for (RoostParticle& p : pool) {
        p.billboard.position = {0, 0, 0};
        p.billboard.size_a = p.billboard.size_b = 1.0f;
        p.billboard.texture.clear();
    }
}

void statue_grid_range(float c, float r, float extent, int& first, int& last) {
    auto cell = [&](float v) {
        // Maps a coordinate to one of 8 cells spanning extent*0.125 to extent*0.875. With extent
        // 1000, v = 500 gives (0.5 - 0.125) * 4/3 * 8 = 4; below 125 lands in cell 0, and 875 or
        // more lands in cell 7.
        double f = std::floor((double(v) / extent - 0.125) * 4.0 / 3.0 * 8.0);
        // NaN is the only value unequal to itself and is sent to cell 0.
        if (!(f == f)) f = 0;
        return static_cast<int>(std::clamp(f, 0.0, 7.0));
    };
    // A zero, negative or NaN extent puts everything in cell 0.
    if (!(extent > 0)) {
        first = last = 0;
        return;
    }
    first = cell(c - r);
    last = cell(c + r);
    // A negative radius would reverse the ends; swapping keeps first <= last for the loops that
    // use them.
    if (last < first) std::swap(first, last);
}

void rebuild_statue_grid(Track& track) {
    // Every cell is emptied before refilling, so the grid can be rebuilt whenever statues change.
    for (auto& cell : track.statue_grid.cells) {
        cell.clear();
        cell.reserve(16);
    }
    float e = track.terrain.extent;
    for (size_t i = 0; i < track.scenery.statues.size(); ++i) {
        const Statue& s = track.scenery.statues[i];
        int x0, x1, z0, z1;
        statue_grid_range(s.position.x, s.radius, e, x0, x1);
        statue_grid_range(s.position.z, s.radius, e, z0, z1);
        // A statue goes into every cell its bounding square touches, so a large statue is listed
        // in several cells; z picks the row and x the column.
        for (int z = z0; z <= z1; ++z)
            for (int x = x0; x <= x1; ++x)
                track.statue_grid.cells[z * kStatueGridCells + x].push_back(int(i));
    }
}

// Linear de-duplication keeps the order of first use that the digest depends on; statues without a
// model are skipped.
std::vector<std::string> statue_models_in_order(const std::vector<Statue>& statues) {
    std::vector<std::string> out;
    for (const Statue& s : statues)
        if (!s.model.empty() && std::find(out.begin(), out.end(), s.model) == out.end())
            out.push_back(s.model);
    return out;
}

Digest160 compute_track_digest(const std::string& folder,
                               const std::vector<std::string>& statue_models) {
    DigestHasher h;
    digest_start(h);
    // The order of these names, and then of the models, is part of the digest; the same files fed
    // in another order give another digest.
    for (const char* name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo",
                             "timing_gates", "statues"})
        feed_file(h, folder + "/" + name);
    for (const std::string& model : statue_models) feed_file(h, model);
    return digest_finish(h);
}

// Assigning a fresh Track releases everything the old one held and clears loaded.
void free_track(Track& track) {
    track = Track{};
}

bool load_track(Track& track, const std::string& name, std::string* error) {
    // On success the name is kept as given, replacing the one taken from the folder path.
    bool ok = load_track_folder(track, "@" + name, error);
    if (ok) track.name = name;
    return ok;
}

bool load_track_folder(Track& track, const std::string& folder, std::string* error) {
    // Emptied first, so a failed load never leaves the previous track in place.
    free_track(track);
    Track t;
    t.folder = folder;
    t.name = last_component(folder);
    for (auto& cell : t.statue_grid.cells) cell.reserve(16);
    t.scenery.billboards.reserve(16);
    t.scenery.statues.reserve(16);

    const TrackLoadHooks& hooks = track_load_hooks();
    if (hooks.draw_loading_screen) hooks.draw_loading_screen("Loading track...");
    if (log_level() >= 1) log_printf("Loading '%s'\n", folder.c_str());

    std::vector<uint8_t> bytes;
    std::vector<std::string> warnings;
    // A missing lighting file still goes through read_lighting with empty text.
    if (read_file(folder, "lighting", bytes))
        t.scenery.lighting = read_lighting(as_text(bytes), warnings);
    else
        t.scenery.lighting = read_lighting("", warnings);
    for (const std::string& w : warnings) show_message("%s", w.c_str());

    // The only step whose failure ends the load; error is passed on to build_terrain.
    if (!build_terrain(t.terrain, folder, 0, error)) {
        free_track(track);
        return false;
    }

    log_memory("%lu bytes texture memory used after hf creation\n");

    // Its result is not needed here: a track without timing still loads, and its gates stay.
    load_timing_gates(folder, t.timing);
    // A rider lines up at a gate: one off the ground would start the race
    // where no ride can reach.
    auto& gates = t.timing.gates;
    // i advances only past a kept gate, because erase moves the next gate into slot i.
    for (size_t i = 0; i < gates.size();) {
        std::string why = placement_problem(t.terrain, {gates[i].position.x, 0, gates[i].position.z});
        // placement_problem is given y 0, so height is tested here; the negated <= also rejects
        // NaN.
        if (why.empty() && !(std::fabs(gates[i].position.y) <= kMaxTerrainHeight))
            why = "height " + std::to_string(gates[i].position.y) + " is out of reach";
        if (why.empty()) {
            ++i;
            continue;
        }
        show_message("'%.900s/timing_gates': starting gate %d: %s; the gate is left out",
                     folder.c_str(), int(i) + 1, why.c_str());
        gates.erase(gates.begin() + static_cast<long>(i));
    }
    create_roost_pool(t.roost);

    warnings.clear();
    // Flaggers are given the checkpoint count, so they must be read after the timing gates.
    if (read_file(folder, "flaggers", bytes))
        t.scenery.flaggers = read_flaggers(as_text(bytes), t.terrain,
                                           static_cast<int>(t.timing.checkpoints.size()), &warnings);
    log_memory("%lu bytes texture memory used after flagger creation\n");
    if (read_file(folder, "billboards", bytes))
        read_billboards(as_text(bytes), t.terrain, t.scenery, &warnings);
    log_memory("%lu bytes texture memory used after billboard creation\n");
    if (read_file(folder, "statues", bytes))
        read_statues(as_text(bytes), t.terrain, t.scenery, &warnings);
    for (const std::string& w : warnings) show_message("%s", w.c_str());
    std::vector<std::pair<std::string, float>> radii;  // one read per distinct model
    for (Statue& s : t.scenery.statues) {
        // The radius is set from the model file before the grid below is built from it.
        if (!s.model.empty()) s.radius = model_bounding_radius(s.model, radii);
        if (s.shape.empty()) continue;
        // The shape file is opened only to see that it exists; a missing one is dropped with a
        // warning, and the statue keeps its model.
        DataStreamPtr probe(data_open(s.shape.c_str(), "rb"));
        if (!probe) {
            show_message("Warning: missing shape file %.900s", s.shape.c_str());
            s.shape.clear();
        }
    }

    log_memory("%lu bytes texture memory used after statue creation\n");

    {
        // Opened only to test that the file is there; the stream is closed at the end of the
        // block.
        DataStreamPtr map(data_open((folder + "/map.png").c_str(), "rb"));
        t.has_map = map != nullptr;
        if (t.has_map) t.map_image = folder + "/map.png";
    }

    // The grid needs both statue radii and the terrain extent, so it comes after both.
    rebuild_statue_grid(t);
    t.digest = compute_track_digest(folder, statue_models_in_order(t.scenery.statues));

    if (read_file(folder, "cameras", bytes))
        t.scenery.cameras = read_cameras(as_text(bytes), t.terrain);

    // Marked on the local copy, so the caller's track becomes loaded only through this move.
    t.loaded = true;
    track = std::move(t);
    // The hook sees the caller's track after the move.
    if (hooks.track_loaded) hooks.track_loaded(track);  // the editor's refresh
    return true;
}

std::vector<TrackListEntry> build_track_list(
    const std::vector<std::string>& names,
    const std::function<std::string(const std::string&)>& describe) {
    std::vector<TrackListEntry> list;
    static const char* suffixes[] = {"/terrain.hf", "/terrain.hf.gz", "/terrain.hf.scram",
                                     "/terrain.hf.gz.scram"};
    for (const std::string& name : names) {
        for (const char* suffix : suffixes) {
            if (!ends_with_nocase(name, suffix)) continue;
            std::string folder = name.substr(0, name.size() - std::strlen(suffix));
            // A name that is only the suffix has no folder and is skipped.
            if (folder.empty()) break;
            // A folder holding both a plain and a compressed height field is
            // still one track.
            bool seen = std::any_of(list.begin(), list.end(), [&](const TrackListEntry& e) {
                return strcasecmp(e.folder.c_str(), folder.c_str()) == 0;
            });
            if (seen) break;
            std::string text = describe ? describe(folder) : std::string();
            // Only the first line is kept, ending at CR, LF or NUL; the explicit length 3 puts the
            // NUL into the set.
            size_t end = text.find_first_of(std::string("\r\n\0", 3));
            std::string desc = end == std::string::npos ? text : text.substr(0, end);
            // An empty first line falls back to the folder name.
            list.push_back({folder, desc.empty() ? folder : desc});
            break;
        }
    }
    // Exchange sort: each position i ends up holding the lowest description left, swapping with
    // any later entry that sorts lower. Equal descriptions never cause a swap.
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (strcasecmp(list[j].description.c_str(), list[i].description.c_str()) < 0)
                std::swap(list[i], list[j]);
    if (log_level() >= 1)
        for (const TrackListEntry& e : list)
            log_printf("%s -> %s\n", e.folder.c_str(), e.description.c_str());
    return list;
}

std::vector<TrackListEntry> game_track_list() {
    // Folder names from the data list are read back with "@" in front, as data-file names.
    return build_track_list(data_name_list(), [](const std::string& folder) {
        std::vector<uint8_t> bytes;
        // A folder without a readable desc file gets an empty description, so its entry shows the
        // folder name.
        if (!data_read_all(("@" + folder + "/desc").c_str(), bytes)) return std::string();
        return std::string(bytes.begin(), bytes.end());
    });
}
