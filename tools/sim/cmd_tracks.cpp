// rutline-sim tracks: the track folders in the game data, in the order the
// game's track menu shows them, one "folder<TAB>description" line each.
#include <cstdio>

#include "commands.h"
#include "track/track.h"

int cmd_tracks(int argc, char** argv) {
    if (argc > 1) {
        std::fprintf(stderr, "usage: rutline-sim tracks\n");
        (void)argv;
        return 1;
    }
    std::vector<TrackListEntry> list = game_track_list();
    if (list.empty()) {
        std::fprintf(stderr, "No tracks found\n");
        return 1;
    }
    for (const TrackListEntry& e : list)
        std::printf("%s\t%s\n", e.folder.c_str(), e.description.c_str());
    return 0;
}
