// Points series: championships of motos on given tracks against a set of
// computer riders. A ".series" file describes one; its standings (every
// raced moto's finishing positions) live in "<series file>_standings",
// rewritten in the home folder after every moto. Consecutive motos form
// rounds; each round pays points by the round's overall order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "race/rules.h"

constexpr int kSeriesPointEntries = 40;
constexpr int kSeriesRobotKind = 1000;  // slot kind of robot number n: 1000 + n

struct SeriesEvent {
    std::string name, track;
    int minutes = 0, laps = 0;
    int moto_points[kSeriesPointEntries] = {};
    int round_points[kSeriesPointEntries] = {};  // first entry non-zero: the round's last moto
    std::vector<int> positions;                  // N + 1 finishing positions (0 = first) once raced
    std::vector<int> round_positions;            // for a round's last moto, once raced
    bool ends_round() const { return round_points[0] != 0; }
};

struct Series {
    std::string file;  // data-file name of the ".series" file
    std::string title;
    int skill = 2;  // 0 Novice, 1 Amateur, 2 Expert
    std::vector<int> numbers;  // the N computer riders; rider N is the player
    std::vector<SeriesEvent> events;
    int completed = 0;            // events raced
    bool standings_bad = false;   // the standings file held something wrong: kept as ".bad"
    std::string standings_file() const { return file + "_standings"; }
    int riders() const { return int(numbers.size()) + 1; }
};

// Reads a ".series" file. False with the reason when it breaks off, names a
// track not in `tracks`, has a short points list or a bad rider count.
bool read_series(std::string_view text, const std::vector<std::string>& tracks, Series& out,
                 std::string& why);
// Reads the standings lines into the events' positions and sets completed.
// A wrong value or more lines than events stops reading with a reason in
// `why` (and standings_bad set); an incomplete line stops it quietly.
void read_series_standings(std::string_view text, Series& s, std::string& why);
std::string series_standings_text(const Series& s);

// Every ".series" data file whose file reads; the dropped ones are named
// with their reason by a message.
std::vector<Series> load_all_series(const std::vector<std::string>& tracks);
// Reads a series' standings file (missing: nothing raced).
void load_series_standings(Series& s);
// Rewrites the standings file in the home folder through a temporary file;
// a standings file found wrong is kept as "<file>.bad" first.
bool save_series_standings(Series& s);

// Round positions of every raced round's last moto, from the moto points.
void compute_round_positions(Series& s);
// The next event's finishing positions from the race's standings: the
// player (slot `player_slot`) is placed when the results are final, or when
// it finished without cutting; computer riders by their numbers. Riders not
// placed are last (N).
std::vector<int> series_event_positions(const Series& s, const RaceRules& rules,
                                        const RaceField& field,
                                        const std::vector<std::string>& numbers, int player_slot);
// Records them as the next event, recomputes the rounds and saves.
void record_series_event(Series& s, const std::vector<int>& positions);
// Starts the series over: nothing raced, the standings file rewritten.
void reset_series_points(Series& s);

// The slot kinds, length and skill of an event's race: computer riders in
// slots 0..N-1 by number, the player in slot N.
struct SeriesRace {
    std::vector<int> kinds;  // 160 slot kinds
    int player_slot = 0;
    int duration = 0;  // ticks
    int laps = 0;
    int skill = 0;
    std::string track;
};
SeriesRace series_event_race(const Series& s, int event);

// The standings screen.
struct SeriesTable {
    std::string title;
    std::vector<std::string> headings;  // "", "Rd 1" .. "Rd k", "Total"
    struct Row {
        int rider = 0;  // 0..N-1 computer riders, N the player
        std::vector<std::string> cells;  // one per round
        int total = 0;
    };
    std::vector<Row> rows;  // by total, highest first
};
SeriesTable series_table(const Series& s);

// Which event of which series is being raced and still to be recorded.
struct SeriesBook {
    std::vector<Series> list;
    int pending_series = -1;
    bool pending = false;  // the race is the series' next event and not yet recorded
    int player_slot = 0;
};
SeriesBook& series_book();
