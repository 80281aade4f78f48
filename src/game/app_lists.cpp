// The track and demo lists start-up builds from the data-file names.
#include <strings.h>

#include "game/app.h"

namespace {

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::vector<TrackEntry> build_track_list(const std::vector<std::string>& names,
                                         std::string (*describe)(const std::string& folder)) {
    static const char* const kTerrainNames[] = {"/terrain.hf", "/terrain.hf.gz",
                                                "/terrain.hf.scram", "/terrain.hf.gz.scram"};
    std::vector<TrackEntry> tracks;
    for (const std::string& name : names) {
        bool terrain = false;
        for (const char* t : kTerrainNames) terrain = terrain || ends_with(name, t);
        if (!terrain) continue;
        TrackEntry entry;
        entry.folder = name.substr(0, name.rfind('/'));
        // One track per folder, whatever variants of its terrain exist.
        bool seen = false;
        for (const TrackEntry& t : tracks) seen = seen || t.folder == entry.folder;
        if (seen) continue;
        entry.description = describe ? describe(entry.folder) : std::string();
        if (entry.description.empty()) entry.description = entry.folder;
        tracks.push_back(std::move(entry));
    }
    // Exchange sort: each position takes every later entry that sorts before it.
    for (size_t i = 0; i < tracks.size(); i++)
        for (size_t j = i + 1; j < tracks.size(); j++)
            if (strcasecmp(tracks[j].description.c_str(), tracks[i].description.c_str()) < 0)
                std::swap(tracks[i], tracks[j]);
    return tracks;
}

std::vector<DemoEntry> build_demo_list(const std::vector<std::string>& names) {
    std::vector<DemoEntry> demos;
    for (const std::string& name : names) {
        if (name.rfind("demos/", 0) != 0 || !ends_with(name, ".qzdemo")) continue;
        DemoEntry d;
        d.name = name;
        size_t slash = name.rfind('/');
        size_t dot = name.rfind('.');
        d.display = name.substr(slash + 1, dot - slash - 1);
        demos.push_back(std::move(d));
    }
    return demos;
}

int choose_start_track(const std::vector<TrackEntry>& tracks, const std::string& wanted,
                       const std::string& from_settings) {
    if (tracks.empty()) return -1;
    for (const std::string& name : {wanted, from_settings}) {
        if (name.empty()) continue;
        for (size_t i = 0; i < tracks.size(); i++)
            if (tracks[i].folder == name) return static_cast<int>(i);
    }
    return 0;
}
