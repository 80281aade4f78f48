// A points series: two rounds of two motos, one on the practice ground and
// one on the motocross track, against nine computer riders.
#include <string>

#include "mkdata.h"

namespace {

// Points for finishing positions 1..40: 25, 22, 20, 18, 16, 15 and one fewer
// a place down to 1 for 20th; nothing beyond.
std::string points_line(bool pays) {
    static const int top[6] = {25, 22, 20, 18, 16, 15};
    std::string s;
    for (int p = 0; p < 40; ++p) {
        int v = 0;
        if (pays) v = p < 6 ? top[p] : (p < 20 ? 20 - p : 0);
        s += strprintf("%s%d", p ? " " : "", v);
    }
    return s + "\n";
}

}  // namespace

void make_series(Output& out) {
    std::string s;
    s += "\"Rutline Cup\"\n";
    s += "9 Amateur\n";
    s += "20 23 31 44 57 68 72 85 96\n";
    s += "4\n";
    struct Event {
        const char* name;
        const char* track;
        int minutes, laps;
        bool ends_round;
    };
    const Event events[] = {
        {"\"Round 1 Moto 1\"", "practice", 0, 4, false},
        {"\"Round 1 Moto 2\"", "practice", 0, 4, true},
        {"\"Round 2 Moto 1\"", "motocross", 0, 3, false},
        {"\"Round 2 Moto 2\"", "motocross", 0, 3, true},
    };
    for (const Event& e : events) {
        s += strprintf("%s %s\n%d %d\n", e.name, e.track, e.minutes, e.laps);
        s += points_line(true);
        // Round points: a first value other than 0 marks the round's last moto.
        s += points_line(e.ends_round);
    }
    write_text(out, "rutline_cup.series", s);
}
