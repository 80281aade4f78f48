// rutline-sim lines TRACK [--skill S] [--write FILE]: the racing lines a
// race on the track would read, analysed as the race setup analyses them:
// pieces and proven pieces per split, the best paths and the reference lap
// (the recorded split times summed along the normal lap's best path).
// --write rewrites the table through the game's own writer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/lines.h"
#include "commands.h"
#include "data/datafile.h"
#include "track/track.h"

namespace {

// How many proven pieces start more than 3 ft from one another (taken
// greedily in slot order).
int spread_starts(const LineSplit& s) {
    std::vector<Vec3> starts;
    for (const LinePiece& p : s) {
        if (p.empty() || p.successes < 5) continue;
        bool apart = true;
        for (const Vec3& q : starts) {
            Vec3 d = p.samples[0].position - q;
            apart = apart && dot(d, d) > 9.0f;
        }
        if (apart) starts.push_back(p.samples[0].position);
    }
    return int(starts.size());
}

}  // namespace

int cmd_lines(int argc, char** argv) {
    std::string track_name, write;
    int skill = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--skill" && i + 1 < argc) {
            char* end = nullptr;
            long n = std::strtol(argv[++i], &end, 10);
            if (!end || *end || n < 0 || n > 2) {
                std::fprintf(stderr, "rutline-sim lines: bad skill '%s'\n", argv[i]);
                return 2;
            }
            skill = int(n);
        } else if (a == "--write" && i + 1 < argc) {
            write = argv[++i];
        } else if (a[0] != '-' && track_name.empty()) {
            track_name = a;
        } else {
            std::fprintf(stderr, "usage: rutline-sim lines TRACK [--skill 0..2] [--write FILE]\n");
            return 2;
        }
    }
    if (track_name.empty()) {
        std::fprintf(stderr, "usage: rutline-sim lines TRACK [--skill 0..2] [--write FILE]\n");
        return 2;
    }
    Track track;
    std::string error;
    if (!load_track(track, track_name, &error)) {
        std::fprintf(stderr, "rutline-sim lines: can't load track '%s'\n", track_name.c_str());
        return 2;
    }
    const TimingTables& t = track.timing;
    if (!timing_usable(t)) {
        std::fprintf(stderr, "rutline-sim lines: track '%s' has no timing\n", track_name.c_str());
        return 2;
    }
    LineTable table;
    bool read = load_lines(table, track_name, skill, t.timing_first, t.timing_normal);
    std::printf("file: %s/%s %s\n", track_name.c_str(), lines_file_name(skill), read ? "read" : "none");
    analyse_lines(table);
    std::printf("first_lap_splits=%d normal_lap_splits=%d\n", table.first, table.normal);
    for (size_t s = 0; s < table.splits.size(); ++s) {
        int pieces = 0, proven = 0, successes = 0;
        for (const LinePiece& p : table.splits[s]) {
            if (p.empty()) continue;
            ++pieces;
            proven += p.successes >= 5;
            successes += p.successes;
        }
        std::printf("split=%d pieces=%d proven=%d apart=%d successes=%d best=%s\n", int(s), pieces, proven,
                    spread_starts(table.splits[s]), successes, table.best_path[0][s] ? "yes" : "no");
    }
    double reference = 0;
    bool whole = table.normal > 0;
    for (int k = 0; k < table.normal; ++k) {
        int s = table.first + k;
        const LinePiece* p = find_piece(table, s, table.best_path[0][size_t(s)]);
        if (!p) whole = false;
        else reference += p->own_time;
    }
    std::printf("first_lap_cost=%.3f normal_lap_cost=%.3f\n", table.first_lap_cost / 128.0,
                table.normal_lap_cost / 128.0);
    if (whole)
        std::printf("reference_lap=%.3f\n", reference / 128.0);
    else
        std::printf("reference_lap=none\n");
    if (!write.empty()) {
        std::string text = write_lines(table);
        if (!data_write_all(write.c_str(), text.data(), text.size())) {
            std::fprintf(stderr, "rutline-sim lines: Can't write '%s'\n", write.c_str());
            return 1;
        }
    }
    return 0;
}
