// Race results: the results file in the home folder, rewritten each time a
// race's results become final with a finished leader, and what the results
// screen shows (its texts only; the display draws them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "race/rules.h"

// Who rides in each slot, as the results name them (indexed by slot).
struct RiderNames {
    std::vector<std::string> number = std::vector<std::string>(160);
    std::vector<std::string> bike = std::vector<std::string>(160);
};

// The results file's text (CRLF lines) for final results.
std::string results_file_text(const RaceRules& rules, const RaceField& field,
                              const RiderNames& names, const std::string& track, int64_t date);
// Rewrites "@results.txt". False, with "Can't write results file" on screen,
// when it cannot be written; the results stay final either way.
bool write_results_file(const std::string& text);

struct ResultsScreenRow {
    std::string position, number, laps, gap, best_time, best_lap;
    bool local = false;   // the player's own row: white, the others grey
    bool shaded = false;  // alternate rows on a band
};

struct ResultsScreen {
    bool shown = false;  // only while the leader is finished
    std::string title;   // "Final Results" or "Unofficial Results"
    std::vector<std::string> headings;
    std::vector<ResultsScreenRow> rows;
    std::string total_time;                  // final only
    std::vector<std::string> penalty_lines;  // drawn in red
};
ResultsScreen build_results_screen(const RaceRules& rules, const RaceField& field,
                                   const RiderNames& names, int local_slot);
// The screen as plain text lines (headless runs and tests).
std::vector<std::string> results_screen_lines(const ResultsScreen& screen);
