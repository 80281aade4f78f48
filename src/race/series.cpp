/*
 * Reads series files and keeps each series' standings. A definition gives a title, a rider count
 * with a skill word, the rider numbers and the events, each with a track, minutes, laps and tables
 * of moto and round points. The standings file holds one line per completed event, with each
 * rider's 1-based position. Series::completed counts the events that have positions, and after any
 * change to them compute_round_positions must run again before series_table reads round_positions.
 * series_event_race sets up an event's race, and series_event_positions turns its standings into
 * positions for record_series_event, which recomputes and saves.
 */
#include "race/series.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/log.h"
#include "data/datafile.h"
#include "sim/step.h"

namespace {

// A longer word or quoted string makes the read fail.
constexpr size_t kMaxToken = 1023;

// Whitespace-separated tokens: a quoted string or a single word.
struct Tokens {
    std::string_view text;
    size_t at = 0;

    void skip_space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                                    text[at] == '\n' || text[at] == '\f' || text[at] == '\v'))
            ++at;
    }
    bool word(std::string& out) {
        skip_space();
        if (at >= text.size()) return false;
        size_t start = at;
        while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' &&
               text[at] != '\n' && text[at] != '\f' && text[at] != '\v')
            ++at;
        if (at - start > kMaxToken) return false;
        out.assign(text.substr(start, at - start));
        return true;
    }
    bool text_token(std::string& out) {
        skip_space();
        if (at >= text.size()) return false;
        // A quote starts a string that runs to the next quote, with no escapes; anything else is
        // read as one word.
        if (text[at] != '"') return word(out);
        size_t close = text.find('"', at + 1);
        if (close == std::string_view::npos || close - at - 1 > kMaxToken) return false;
        out.assign(text.substr(at + 1, close - at - 1));
        // Reading goes on right after the closing quote, which need not be followed by space.
        at = close + 1;
        return true;
    }
    bool integer(int& out) {
        std::string w;
        size_t saved = at;
        if (!word(w)) return false;
        errno = 0;
        char* end = nullptr;
        long v = std::strtol(w.c_str(), &end, 10);
        // The whole word must be a base-10 number, so "12x" fails, as does a value outside int. On
        // failure the reading position goes back to before the word.
        if (end == w.c_str() || *end || errno || v < INT_MIN || v > INT_MAX) {
            at = saved;
            return false;
        }
        out = int(v);
        return true;
    }
};

int skill_of(const std::string& word) {
    // Any word but Novice or Amateur, a misspelled one included, gives skill 2.
    if (word == "Novice") return 0;
    if (word == "Amateur") return 1;
    return 2;
}

int points_for(const int table[kSeriesPointEntries], int position) {
    // Places past the table earn 0.
    return position >= 0 && position < kSeriesPointEntries ? table[position] : 0;
}

// Events 0..completed-1 grouped into rounds: [first, last] each; a last
// round still running has last = completed - 1 and is not complete.
struct Round {
    int first = 0, last = 0;  // event indices
    bool complete = false;
};
std::vector<Round> rounds_of(const Series& s) {
    std::vector<Round> out;
    int first = 0;
    for (int e = 0; e < int(s.events.size()); ++e) {
        // An event closes a round when it ends one or when it is the last event. With five events
        // where events 1 and 3 end rounds, the rounds are [0, 1], [2, 3] and [4, 4].
        if (!s.events[size_t(e)].ends_round() && e + 1 < int(s.events.size())) continue;
        out.push_back({first, e, true});
        first = e + 1;
    }
    return out;
}

}  // namespace

bool read_series(std::string_view text, const std::vector<std::string>& tracks, Series& out,
                 std::string& why) {
    Tokens in{text};
    Series s;
    // The file name is carried over, and out is replaced only after everything reads, so a failed
    // read leaves out as it was.
    s.file = out.file;
    std::string skill;
    int n = 0, events = 0;
    // Each failing step sets why and returns false through the comma operator.
    if (!in.text_token(s.title)) return why = "broken off in the title", false;
    if (!in.integer(n) || !in.word(skill)) return why = "broken off in the rider count", false;
    // n + 1 must fit within kMaxRiders, which leaves a place for the player.
    if (n < 0 || n + 1 > kMaxRiders) return why = "bad rider count", false;
    s.skill = skill_of(skill);
    for (int i = 0; i < n; ++i) {
        int number = 0;
        if (!in.integer(number)) return why = "broken off in the rider numbers", false;
        s.numbers.push_back(number);
    }
    if (!in.integer(events) || events < 0) return why = "broken off in the event count", false;
    for (int e = 0; e < events; ++e) {
        SeriesEvent ev;
        if (!in.text_token(ev.name) || !in.text_token(ev.track))
            return why = "broken off in event " + std::to_string(e + 1), false;
        if (std::find(tracks.begin(), tracks.end(), ev.track) == tracks.end())
            return why = "unknown track '" + ev.track + "'", false;
        if (!in.integer(ev.minutes) || !in.integer(ev.laps))
            return why = "broken off in event " + std::to_string(e + 1), false;
        // Both tables are read in full, one integer per entry.
        for (int& p : ev.moto_points)
            if (!in.integer(p)) return why = "fewer than 40 moto points in event " + std::to_string(e + 1), false;
        for (int& p : ev.round_points)
            if (!in.integer(p)) return why = "fewer than 40 round points in event " + std::to_string(e + 1), false;
        s.events.push_back(std::move(ev));
    }
    out = std::move(s);
    return true;
}

void read_series_standings(std::string_view text, Series& s, std::string& why) {
    // Positions are cleared first, so events past the file's lines read as not yet raced.
    for (SeriesEvent& e : s.events) {
        e.positions.clear();
        e.round_positions.clear();
    }
    s.completed = 0;
    s.standings_bad = false;
    const int riders = s.riders();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        Tokens line{text.substr(at, end - at)};
        at = end + 1;
        std::vector<int> positions;
        int v = 0;
        while (int(positions.size()) < riders && line.integer(v)) positions.push_back(v);
        // A short line, an empty one included, ends the standings without an error, and the lines
        // after it are not read.
        if (int(positions.size()) < riders) break;  // incomplete: the file ends here
        if (s.completed >= int(s.events.size())) {
            why = "more lines than events";
            s.standings_bad = true;
            break;
        }
        bool ok = true;
        for (int& p : positions) {
            // Positions become 0-based in place. One outside 1..riders rejects that line and every
            // line after it, while the lines before it stay.
            if (p < 1 || p > riders) ok = false;
            --p;
        }
        if (!ok) {
            why = "a position outside 1.." + std::to_string(riders) + " on line " +
                  std::to_string(s.completed + 1);
            s.standings_bad = true;
            break;
        }
        s.events[size_t(s.completed++)].positions = std::move(positions);
    }
    // Round positions follow from whatever lines were kept.
    compute_round_positions(s);
}

std::string series_standings_text(const Series& s) {
    std::string out;
    for (int e = 0; e < s.completed && e < int(s.events.size()); ++e) {
        // One line per completed event, with each 1-based position followed by a space: the form
        // read_series_standings reads.
        for (int p : s.events[size_t(e)].positions) out += std::to_string(p + 1) + " ";
        out += "\n";
    }
    return out;
}

std::vector<Series> load_all_series(const std::vector<std::string>& tracks) {
    std::vector<Series> list;
    for (const std::string& name : data_name_list()) {
        const std::string suffix = ".series";
        // Only names longer than the suffix and ending in it are taken.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix))
            continue;
        std::vector<uint8_t> bytes;
        std::string file = "@" + name, why;
        Series s;
        s.file = file;
        // A series that can't be read or parsed is dropped with a message, and the rest go on
        // loading.
        if (!data_read_all(file.c_str(), bytes)) {
            show_message("Series %s dropped: can't read it", name.c_str());
            continue;
        }
        if (!read_series(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         tracks, s, why)) {
            show_message("Series %s dropped: %s", name.c_str(), why.c_str());
            continue;
        }
        log_printf("series %s (%s)\n", file.c_str(), s.title.c_str());
        for (const SeriesEvent& e : s.events)
            log_printf("  event %s (%s)\n", e.track.c_str(), e.name.c_str());
        load_series_standings(s);
        list.push_back(std::move(s));
    }
    return list;
}

void load_series_standings(Series& s) {
    std::vector<uint8_t> bytes;
    std::string why;
    // A missing or unreadable file reads as empty, so no events are completed.
    if (!data_read_all(s.standings_file().c_str(), bytes)) bytes.clear();
    read_series_standings(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                          s, why);
    if (!why.empty()) show_message("%s: %s", s.standings_file().c_str(), why.c_str());
}

bool save_series_standings(Series& s) {
    std::string name = s.standings_file();
    if (s.standings_bad) {
        // What could not be read is kept for the player, not overwritten.
        std::vector<uint8_t> old;
        if (data_read_all(name.c_str(), old))
            data_write_all((name + ".bad").c_str(), old.data(), old.size());
        // The flag is cleared after the copy, so only the first save after a bad read keeps a
        // copy.
        s.standings_bad = false;
    }
    std::string text = series_standings_text(s);
    bool ok = data_write_all(name.c_str(), text.data(), text.size());
    if (!ok) show_message("Can't write '%s'", name.c_str());
    return ok;
}

void compute_round_positions(Series& s) {
    const int riders = s.riders();
    // Points add up across a round's motos and start again from 0 after each round-ending event.
    std::vector<int> sum(size_t(riders), 0);
    for (int e = 0; e < s.completed && e < int(s.events.size()); ++e) {
        SeriesEvent& ev = s.events[size_t(e)];
        ev.round_positions.clear();
        for (int r = 0; r < riders; ++r) sum[size_t(r)] += points_for(ev.moto_points, ev.positions[size_t(r)]);
        // Only a round-ending event among the completed ones gets round positions; every other
        // event keeps them empty.
        if (!ev.ends_round()) continue;
        // stable_sort over the rider indices keeps the lower index ahead when both the points and
        // this moto's place are equal.
        std::vector<int> order(static_cast<size_t>(riders));
        std::iota(order.begin(), order.end(), 0);
        // Most points first; a tie goes to the better finish in this moto.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            if (sum[size_t(a)] != sum[size_t(b)]) return sum[size_t(a)] > sum[size_t(b)];
            return ev.positions[size_t(a)] < ev.positions[size_t(b)];
        });
        ev.round_positions.assign(size_t(riders), 0);
        // Each rider's 0-based rank in the round: with A and B both on 45 points and B first in
        // this moto, B gets 0.
        for (int k = 0; k < riders; ++k) ev.round_positions[size_t(order[size_t(k)])] = k;
        std::fill(sum.begin(), sum.end(), 0);  // the next round starts level
    }
}

std::vector<int> series_event_positions(const Series& s, const RaceRules& rules,
                                        const RaceField& field,
                                        const std::vector<std::string>& numbers, int player_slot) {
    const int n = int(s.numbers.size());
    // Entry n is the player. Every rider left unplaced keeps n, the last place among the n + 1
    // entries.
    std::vector<int> positions(size_t(n + 1), n);
    std::vector<bool> placed(size_t(n + 1), false);
    int next = 0;
    // Places are handed out in running order and only to matched riders, so they stay consecutive.
    for (const StandingsRow& row : rules.standings) {
        if (row.slot == player_slot) {
            const RiderTiming& r = field.timing[size_t(row.slot)];
            // The player is placed once the results are final, or when it has finished without a
            // cutting penalty.
            if (rules.final_results || (r.finished && cutting_penalty(rules, field, r) <= 0)) {
                positions[size_t(n)] = next++;
                placed[size_t(n)] = true;
            }
            continue;
        }
        const std::string& number =
            row.slot >= 0 && row.slot < int(numbers.size()) ? numbers[size_t(row.slot)] : std::string();
        // A robot is matched by its number text to the first unplaced rider with that number;
        // unmatched slots take no place. With numbers 7, 12 and 30 and the order 12, player, 99,
        // 7, rider 12 gets place 0, the player 1, rider 7 place 2, and rider 30 keeps 3.
        for (int i = 0; i < n; ++i) {
            if (placed[size_t(i)] || number != std::to_string(s.numbers[size_t(i)])) continue;
            positions[size_t(i)] = next++;
            placed[size_t(i)] = true;
            break;
        }
    }
    return positions;
}

void record_series_event(Series& s, const std::vector<int>& positions) {
    // The call is ignored once every event has positions, or when the count does not match the
    // riders.
    if (s.completed >= int(s.events.size()) || int(positions.size()) != s.riders()) return;
    s.events[size_t(s.completed++)].positions = positions;
    compute_round_positions(s);
    save_series_standings(s);
}

void reset_series_points(Series& s) {
    for (SeriesEvent& e : s.events) {
        e.positions.clear();
        e.round_positions.clear();
    }
    s.completed = 0;
    // With nothing completed, this writes an empty standings file.
    save_series_standings(s);
}

SeriesRace series_event_race(const Series& s, int event) {
    SeriesRace race;
    // All 160 slots start at kind 0; robots take the first n slots, with kind kSeriesRobotKind
    // plus their number.
    race.kinds.assign(160, 0);
    const int n = int(s.numbers.size());
    for (int i = 0; i < n && i < 160; ++i) race.kinds[size_t(i)] = kSeriesRobotKind + s.numbers[size_t(i)];
    race.player_slot = n;
    // With n at 160, no slot is marked for the player.
    if (n < 160) race.kinds[size_t(n)] = 1;  // human
    // An event index out of range leaves the duration, laps and track at their defaults.
    if (event >= 0 && event < int(s.events.size())) {
        const SeriesEvent& e = s.events[size_t(event)];
        race.duration = race_duration_ticks(e.minutes);
        race.laps = e.laps;
        race.track = e.track;
    }
    race.skill = s.skill;
    return race;
}

SeriesTable series_table(const Series& s) {
    SeriesTable t;
    char buf[1024];
    // %.900s keeps the text within the 1024-byte buffer, with room for the rest of the title.
    if (s.completed < int(s.events.size()))
        std::snprintf(buf, sizeof buf, "Next Event: %.900s", s.events[size_t(s.completed)].name.c_str());
    else
        std::snprintf(buf, sizeof buf, "%.900s Final Standings", s.title.c_str());
    t.title = buf;
    std::vector<Round> rounds = rounds_of(s);
    t.headings.push_back("");
    for (size_t r = 0; r < rounds.size(); ++r) t.headings.push_back("Rd " + std::to_string(r + 1));
    t.headings.push_back("Total");
    for (int rider = 0; rider < s.riders(); ++rider) {
        SeriesTable::Row row;
        row.rider = rider;
        // Moto places are shown 1-based and joined by dashes. A round not yet started is blank,
        // one partly run shows "- (3-1-)", and a complete one shows its points and "(3-1-2)".
        for (const Round& round : rounds) {
            std::string motos;
            int raced = 0;
            for (int e = round.first; e <= round.last && e < s.completed; ++e) {
                motos += (raced ? "-" : "") + std::to_string(s.events[size_t(e)].positions[size_t(rider)] + 1);
                ++raced;
            }
            if (raced == 0) {
                row.cells.push_back("");
                continue;
            }
            if (round.last >= s.completed) {  // still running
                row.cells.push_back("- (" + motos + "-)");
                continue;
            }
            const SeriesEvent& last = s.events[size_t(round.last)];
            // Round points come from the round's last event, and a round without round positions
            // scores 0. Only complete rounds add to the total.
            int pts = last.round_positions.empty()
                          ? 0
                          : points_for(last.round_points, last.round_positions[size_t(rider)]);
            row.total += pts;
            row.cells.push_back(std::to_string(pts) + " (" + motos + ")");
        }
        t.rows.push_back(std::move(row));
    }
    // Highest total first; the sort is stable, so equal totals keep rider order.
    std::stable_sort(t.rows.begin(), t.rows.end(),
                     [](const SeriesTable::Row& a, const SeriesTable::Row& b) { return a.total > b.total; });
    return t;
}

SeriesBook& series_book() {
    // One book for the program, built on the first call.
    static SeriesBook book;
    return book;
}
