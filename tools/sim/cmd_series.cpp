// rutline-sim series [NAME]: the points series in the game data, or one
// series' standings table as the standings screen shows it.
#include <cstdio>
#include <string>

#include "commands.h"
#include "race/series.h"
#include "track/track.h"

// Gathers the folder of every track in game_track_list() and passes those folders to
// load_all_series, so the result is the series found across every listed track.
std::vector<Series> sim_series_list() {
    std::vector<std::string> folders;
    for (const TrackListEntry& e : game_track_list()) folders.push_back(e.folder);
    return load_all_series(folders);
}

// Each series file carries a leading "@", so NAME matches "@NAME.series" or "@NAME" and the suffix
// is optional on the command line; returns the first match's index, or -1.
int sim_find_series(const std::vector<Series>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].file == "@" + name + ".series" || list[i].file == "@" + name) return int(i);
    return -1;
}

void print_series_table(const Series& s) {
    SeriesTable t = series_table(s);
    std::printf("%s\n", t.title.c_str());
    std::string head;
    // Heading 0 is skipped because the literal "rider" printed below stands in for that column;
    // the remaining headings are joined with " | ".
    for (size_t i = 1; i < t.headings.size(); ++i) head += (i > 1 ? " | " : "") + t.headings[i];
    std::printf("rider | %s\n", head.c_str());
    for (const SeriesTable::Row& row : t.rows) {
        // A rider index inside numbers prints that rider's number, and any index at or past its
        // end prints "player".
        std::string number = row.rider < int(s.numbers.size()) ? std::to_string(s.numbers[size_t(row.rider)])
                                                               : std::string("player");
        std::printf("%s", number.c_str());
        for (const std::string& c : row.cells) std::printf(" | %s", c.c_str());
        std::printf(" | %d\n", row.total);
    }
}

// With no NAME it lists every series, and with one NAME it prints that series' table; more
// arguments, or a NAME that matches nothing, exit with status 2.
int cmd_series(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: rutline-sim series [NAME]\n");
        return 2;
    }
    std::vector<Series> list = sim_series_list();
    if (argc == 1) {
        for (const Series& s : list)
            std::printf("%s\t%s\t%d of %d raced\n", s.file.substr(1).c_str(), s.title.c_str(), s.completed,
                        int(s.events.size()));
        return 0;
    }
    int i = sim_find_series(list, argv[1]);
    if (i < 0) {
        std::fprintf(stderr, "rutline-sim series: no series '%s'\n", argv[1]);
        return 2;
    }
    print_series_table(list[size_t(i)]);
    return 0;
}
