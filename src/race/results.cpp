/*
 * Turns a race's standings and checkpoint timing into a text results file and into the rows of the
 * on-screen results table. results_file_text covers only finished riders: one summary line each,
 * then each rider's checkpoint crossings grouped a line per lap. write_results_file saves that
 * text. build_results_screen fills a ResultsScreen, and results_screen_lines flattens one into
 * plain lines. Every time is counted in ticks from the race's start tick and shown as minutes,
 * seconds and milliseconds through clock_of.
 */
#include "race/results.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/log.h"
#include "data/datafile.h"

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    // vsnprintf cuts anything longer than 2047 characters short, still ending it with a
    // terminator.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// A slot outside the name list gives an empty name rather than failing.
const std::string& name_of(const std::vector<std::string>& names, int slot) {
    static const std::string none;
    return slot >= 0 && slot < int(names.size()) ? names[size_t(slot)] : none;
}

struct Clock {
    int minutes, seconds, millis;
};
Clock clock_of(int ticks) {
    // Negative ticks count as zero, and the 64-bit product keeps ticks * 1000 from overflowing. A
    // total of 60757 ms splits into 1 minute, 0 seconds and 757 ms.
    int64_t ms = int64_t(std::max(ticks, 0)) * 1000 / kTicksPerSecond;
    return {int(ms / 60000), int(ms / 1000 % 60), int(ms % 1000)};
}

// -1 for a position outside the rider's crossings, the same value the file prints for a crossing
// with no time.
int crossing(const RiderTiming& r, int position) {
    return position >= 0 && position < int(r.crossings.size()) ? r.crossings[size_t(position)] : -1;
}

// The rows the results show: finished riders, or everybody once final.
std::vector<const StandingsRow*> shown_rows(const RaceRules& rules, const RaceField& field) {
    std::vector<const StandingsRow*> rows;
    for (const StandingsRow& row : rules.standings)
        if (rules.final_results || field.timing[size_t(row.slot)].finished) rows.push_back(&row);
    return rows;
}

// Seconds between a rider and the one a row ahead of it.
double gap_seconds(const RaceField& field, const StandingsRow& me, const StandingsRow& ahead) {
    // Riders at the same course position compare last ticks. Otherwise both compare their crossing
    // of the last checkpoint both have passed. With positions 5 and 7, p is 4, and crossing 4 of
    // each rider is used.
    int mine = me.last_tick, theirs = ahead.last_tick;
    if (me.course_position != ahead.course_position) {
        int p = std::min(me.course_position, ahead.course_position) - 1;
        mine = crossing(field.timing[size_t(me.slot)], p);
        theirs = crossing(field.timing[size_t(ahead.slot)], p);
    }
    int diff = mine - theirs;
    // A non-positive difference, or a missing or zero crossing on either side, gives a gap of 0
    // rather than a negative or meaningless one.
    if (diff <= 0 || mine < 1 || theirs < 1) return 0;
    return diff / double(kTicksPerSecond);
}

}  // namespace

std::string results_file_text(const RaceRules& rules, const RaceField& field,
                              const RiderNames& names, const std::string& track, int64_t date) {
    const TimingTables& t = field.tables;
    std::string s;
    s += format("Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", rules.duration / double(kTicksPerSecond),
                rules.extra_laps, track.c_str(), long(date));
    s += format("%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                "BLap", "Best Time");
    // Unlike the screen, the file leaves out unfinished riders even once the results are final.
    std::vector<const StandingsRow*> finished;
    for (const StandingsRow& row : rules.standings)
        if (field.timing[size_t(row.slot)].finished) finished.push_back(&row);
    for (const StandingsRow* row : finished) {
        const RiderTiming& r = field.timing[size_t(row->slot)];
        Clock total = clock_of(row->last_tick - rules.start_tick);
        BestLap best = best_lap(t, r, rules.start_tick);
        Clock b = clock_of(best.ticks);
        s += format("%4s | %12s | %4d | %3d:%02d.%03d | ", name_of(names.number, row->slot).c_str(),
                    name_of(names.bike, row->slot).c_str(), laps_completed(t, row->course_position),
                    total.minutes, total.seconds, total.millis);
        s += format("%4d | %3d:%02d.%03d\r\n", best.index, b.minutes, b.seconds, b.millis);
    }
    // Every crossing, a line per lap.
    for (const StandingsRow* row : finished) {
        const RiderTiming& r = field.timing[size_t(row->slot)];
        int count = int(r.crossings.size());
        s += "\r\n";
        s += format("%d\r\n", count);
        for (int p = 0; p < count; ++p) {
            // A line starts at the first crossing and right after each lap-ending one. Later
            // crossings in a lap get a leading space before their 8-wide field, and a lap end or
            // the last crossing ends the line.
            bool lap_start = p == 0 || is_lap_end(t, p - 1);
            if (!lap_start) s += " ";
            int tick = r.crossings[size_t(p)];
            if (tick == -1)
                s += format("%8d", -1);
            else
                s += format("%8.3f", (tick - rules.start_tick) / double(kTicksPerSecond));
            if (is_lap_end(t, p) || p == count - 1) s += "\r\n";
        }
    }
    return s;
}

bool write_results_file(const std::string& text) {
    DataStream* out = data_open("@results.txt", "wb");
    bool ok = out != nullptr;
    if (out) {
        // A short write abandons the stream instead of closing it. A failed open, write or close
        // all end in the same message and a false result.
        ok = data_write(out, text.data(), text.size()) == text.size();
        if (ok)
            ok = data_close_checked(out);
        else
            data_abandon(out);
    }
    if (!ok) show_message("Can't write results file");
    return ok;
}

ResultsScreen build_results_screen(const RaceRules& rules, const RaceField& field,
                                   const RiderNames& names, int local_slot) {
    ResultsScreen out;
    // Nothing is shown until the rider leading the standings has finished.
    if (rules.standings.empty() || !field.timing[size_t(rules.standings.front().slot)].finished)
        return out;
    const TimingTables& t = field.tables;
    out.shown = true;
    out.title = rules.final_results ? "Final Results" : "Unofficial Results";
    out.headings = {"Pos.", "No.", "Lap", "Gap", "Best Time", "BLap"};
    std::vector<const StandingsRow*> rows = shown_rows(rules, field);
    for (size_t i = 0; i < rows.size(); ++i) {
        const StandingsRow& row = *rows[i];
        // The leader is compared with the second row, which always gives 0.
        size_t ahead = i == 0 ? 1 : i - 1;
        // With a single row, index 1 is out of range and the leader's gap is simply 0.
        double gap = ahead < rows.size() ? gap_seconds(field, row, *rows[ahead]) : 0.0;
        BestLap best = best_lap(t, field.timing[size_t(row.slot)], rules.start_tick);
        Clock b = clock_of(best.ticks);
        ResultsScreenRow r;
        r.position = format("%d", int(i) + 1);
        r.number = format("%3s", name_of(names.number, row.slot).c_str());
        r.laps = format("L%d", laps_completed(t, row.course_position));
        r.gap = format("%7.3f", gap);
        r.best_time = format("%d:%02d.%03d", b.minutes, b.seconds, b.millis);
        r.best_lap = format("(%d)", best.index);
        r.local = row.slot == local_slot;
        // Every second row is shaded, starting with the second.
        r.shaded = i % 2 == 1;
        out.rows.push_back(r);
    }
    // The total time and the penalty lines appear only on final results. The total runs from the
    // start tick to the leader's last tick.
    if (!rules.final_results) return out;
    Clock total = clock_of(rules.standings.front().last_tick - rules.start_tick);
    out.total_time = format("Total Race Time: %d:%02d.%03d", total.minutes, total.seconds, total.millis);
    for (const StandingsRow& row : rules.standings) {
        // A rider who lost whole laps is told so even when nothing is left over.
        if (row.penalty_ticks <= 0 && row.laps_off <= 0) continue;
        std::string line = format("%3s penalized ", name_of(names.number, row.slot).c_str());
        // A rider with laps_off 1 and no penalty ticks gets "penalized 1 lap 0.00 seconds for
        // cutting track".
        if (row.laps_off > 0) line += format("%d %s ", row.laps_off, row.laps_off == 1 ? "lap" : "laps");
        line += format("%.2f seconds for cutting track", row.penalty_ticks / double(kTicksPerSecond));
        out.penalty_lines.push_back(line);
    }
    return out;
}

std::vector<std::string> results_screen_lines(const ResultsScreen& screen) {
    std::vector<std::string> lines;
    if (!screen.shown) return lines;
    lines.push_back(screen.title);
    std::string head;
    // Headings are joined with single spaces and no leading space.
    for (const std::string& h : screen.headings) head += (head.empty() ? "" : " ") + h;
    lines.push_back(head);
    for (const ResultsScreenRow& r : screen.rows)
        lines.push_back(r.position + " " + r.number + " " + r.laps + " " + r.gap + " " + r.best_time +
                        " " + r.best_lap + (r.local ? " *" : ""));
    // Unofficial results leave total_time empty, so no line is added for it.
    if (!screen.total_time.empty()) lines.push_back(screen.total_time);
    for (const std::string& p : screen.penalty_lines) lines.push_back(p);
    return lines;
}
