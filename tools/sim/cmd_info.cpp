// rutline-sim info [--quiet] TRACK: loads a track folder from the game data
// with no window and prints what a track maker wants to check. What the
// loader had to say about the files (values left out or clamped, timing
// dropped) goes to stderr, unless --quiet.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "core/log.h"
#include "track/track.h"

int cmd_info(int argc, char** argv) {
    bool quiet = argc == 3 && std::strcmp(argv[1], "--quiet") == 0;
    if (argc != 2 + (quiet ? 1 : 0)) {
        std::fprintf(stderr, "usage: rutline-sim info [--quiet] TRACK\n");
        return 1;
    }
    const char* name = argv[argc - 1];
    set_message_lines(1000);
    clear_messages();
    Track track;
    std::string error;
    bool loaded = load_track(track, name, &error);
    for (int i = 0; i < shown_message_count() && !quiet; ++i) {
        std::string text = shown_message(i);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (text != error) std::fprintf(stderr, "rutline-sim info: %s\n", text.c_str());
    }
    if (!loaded) {
        std::fprintf(stderr, "rutline-sim info: can't load track '%s'%s%s\n", name,
                     error.empty() ? "" : ": ", error.c_str());
        return 1;
    }
    const Terrain& t = track.terrain;
    const TimingTables& g = track.timing;
    std::printf("track: %s\n", track.name.c_str());
    std::printf("size exponent: %d\n", t.size_exponent);
    std::printf("spacing: %g\n", t.spacing);
    std::printf("extent: %g\n", t.extent);
    std::printf("lowest: %g\n", t.lowest);
    std::printf("highest: %g\n", t.highest);
    std::printf("tile types: %d\n", static_cast<int>(t.tile_table.types.size()));
    std::printf("gates: %d\n", static_cast<int>(g.gates.size()));
    std::printf("checkpoints: %d\n", static_cast<int>(g.checkpoints.size()));
    std::printf("first lap entries: %d\n", static_cast<int>(g.first_lap.size()));
    std::printf("normal lap entries: %d\n", static_cast<int>(g.normal_lap.size()));
    std::printf("timing: %s\n", timing_usable(g) ? "yes" : "none");
    std::printf("digest: %s\n", digest_hex(track.digest).c_str());
    return 0;
}
