// Fuzzes the points-series reader and, on a series it accepted, the
// standings reader; standings written back must read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "race/series.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    // The series file, then after a form feed its standings.
    size_t cut = all.find('\f');
    std::string_view series_text = all.substr(0, cut);
    std::string_view standings = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);
    static const std::vector<std::string> tracks = {"practice", "motocross"};
    Series s;
    std::string why;
    if (!read_series(series_text, tracks, s, why)) return 0;
    read_series_standings(standings, s, why);
    series_table(s);
    std::string text = series_standings_text(s);
    Series again = s;
    read_series_standings(text, again, why);
    if (again.completed != s.completed || again.standings_bad) __builtin_trap();
    return 0;
}
