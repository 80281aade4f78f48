// rutline-sim info TRACK: loads a track folder from the game data with no
// window and prints what a track maker wants to check.
#include <cstdio>
#include <string>

#include "commands.h"
#include "track/track.h"

int cmd_info(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rutline-sim info TRACK\n");
        return 1;
    }
    Track track;
    std::string error;
    if (!load_track(track, argv[1], &error)) {
        std::fprintf(stderr, "rutline-sim info: can't load track '%s'%s%s\n", argv[1],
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
    std::printf("digest: %s\n", digest_hex(track.digest).c_str());
    return 0;
}
