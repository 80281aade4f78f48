/*
 * Exercises the series layer. It parses a series file into a title, skill word, rider numbers and
 * events with per-event point tables. It reads and writes standings as one line of finishing
 * positions per completed moto. It scores rounds into a table and maps a race's standings onto
 * series places. It also builds the race for an event and moves a bad standings file aside. The
 * helpers at the top write series files in the parsed format, so each test can vary the rider
 * count, the motos per round and the track.
 */
#include "race/series.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "data/datafile.h"
#include "race_fixture.h"

namespace {

using racefix::Field;

// Each points line holds 40 entries: the two given, then 38 zeros.
std::string points(int first, int second = 0) {
    std::string s = std::to_string(first) + " " + std::to_string(second);
    for (int i = 2; i < 40; ++i) s += " 0";
    return s + "\n";
}

// Rounds of `motos` motos each, moto points 25, 22, round points 10, 5.
std::string series_text(int riders, const std::vector<int>& motos, const std::string& track = "practice") {
    // Layout: quoted title, rider count and skill word, rider numbers counting up from 20, the
    // event count, then per event its name and track, "0 3" (the 3 reads back as laps), moto
    // points and round points.
    std::string s = "\"Test Cup\"\n" + std::to_string(riders) + " Amateur\n";
    for (int i = 0; i < riders; ++i) s += std::to_string(20 + i) + " ";
    int events = 0;
    for (int m : motos) events += m;
    s += "\n" + std::to_string(events) + "\n";
    int n = 0;
    for (size_t r = 0; r < motos.size(); ++r)
        for (int m = 0; m < motos[r]; ++m) {
            s += "\"Moto " + std::to_string(++n) + "\" " + track + "\n0 3\n" + points(25, 22);
            // Only a round's last moto gets round points 10 and 5; the other motos get all zeros,
            // and only the last is reported as ending its round.
            s += m + 1 == motos[r] ? points(10, 5) : points(0);
        }
    return s;
}

const std::vector<std::string> kTracks = {"practice", "motocross"};

TEST(SeriesFile, ReadsTitleRidersEventsAndPoints) {
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(series_text(3, {2, 1}), kTracks, s, why)) << why;
    EXPECT_EQ(s.title, "Test Cup");
    EXPECT_EQ(s.skill, 1);
    EXPECT_EQ(s.numbers, (std::vector<int>{20, 21, 22}));
    ASSERT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.events[1].name, "Moto 2");
    EXPECT_EQ(s.events[1].track, "practice");
    EXPECT_EQ(s.events[1].laps, 3);
    EXPECT_EQ(s.events[0].moto_points[1], 22);
    EXPECT_FALSE(s.events[0].ends_round());
    EXPECT_TRUE(s.events[1].ends_round());
    Series expert;
    // The smallest accepted file has an unquoted title, zero riders and zero events. "Amateur"
    // reads as skill 1, while "Pro" gives 2.
    ASSERT_TRUE(read_series("Cup 0 Pro 0", kTracks, expert, why));
    EXPECT_EQ(expert.skill, 2);  // any other word
}

TEST(SeriesFile, DroppedWithAReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    std::string good = series_text(3, {2});
    // Cutting the last " 0" leaves the final round-points line with 39 entries.
    std::string short_points = good.substr(0, good.rfind(" 0\n")) + "\n";
    const Case cases[] = {
        {"Cup 3 Novice 20 21", "broken off in the rider numbers"},
        {series_text(3, {2}, "moon"), "unknown track 'moon'"},
        {short_points, "fewer than 40 round points"},
        {"Cup -1 Novice 0", "bad rider count"},
        {"Cup 160 Novice", "bad rider count"},
        {"\"Cup", "broken off"},
        {"Cup 1 Novice 20 -4", "broken off"},
    };
    for (const Case& c : cases) {
        Series s;
        std::string why;
        EXPECT_FALSE(read_series(c.text, kTracks, s, why)) << c.reason;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.reason << ": " << why;
    }
}

TEST(SeriesStandings, ALinePerMotoWithThePlayerLast) {
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(series_text(3, {2, 1}), kTracks, s, why));
    // With 3 riders a line has 4 places, the player's last. Places are stored 0-based and written
    // back in the same text.
    read_series_standings("1 2 3 4 \n4 3 2 1 \n", s, why);
    EXPECT_TRUE(why.empty()) << why;
    EXPECT_EQ(s.completed, 2);
    EXPECT_EQ(s.events[0].positions, (std::vector<int>{0, 1, 2, 3}));  // 3 riders: 4 a line
    EXPECT_EQ(series_standings_text(s), "1 2 3 4 \n4 3 2 1 \n");

    struct Case {
        const char* text;
        int completed;
        bool bad;
    };
    // A short line stops reading without marking the file bad. A place outside 1 to N + 1 stops it
    // and marks it bad. A fourth line with only three events is also bad, after three are kept.
    const Case cases[] = {
        {"1 2 3 4 \n1 2 3\n", 1, false},           // an incomplete line ends the file
        {"1 2 3 4 \n1 2 5 4 \n", 1, true},         // beyond N + 1
        {"0 2 3 4 \n", 0, true},                   // below 1
        {"1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n1 2 3 4 \n", 3, true},  // more lines than events
        {"", 0, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a copy of the series parsed above.
        Series t = s;
        std::string w;
        read_series_standings(c.text, t, w);
        EXPECT_EQ(t.completed, c.completed) << c.text;
        EXPECT_EQ(t.standings_bad, c.bad) << c.text;
        EXPECT_EQ(w.empty(), !c.bad) << c.text;
    }
}

TEST(SeriesRounds, ATieOn47PointsGoesToTheSecondMotosWinner) {
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(series_text(2, {2}), kTracks, s, why));
    // Rider 0 wins moto 1, rider 1 moto 2: 25 + 22 each.
    read_series_standings("1 2 3 \n2 1 3 \n", s, why);
    // Round places cover both riders plus the player, who was third in both motos.
    ASSERT_EQ(s.events[1].round_positions.size(), 3u);
    EXPECT_EQ(s.events[1].round_positions[1], 0);
    EXPECT_EQ(s.events[1].round_positions[0], 1);
    EXPECT_EQ(s.events[1].round_positions[2], 2);
}

TEST(SeriesRounds, TableCellsAndTitles) {
    Series s;
    std::string why;
    // Rounds of 1, 2, 3 and 2 motos make 8 events; 7 lines complete all but the last.
    ASSERT_TRUE(read_series(series_text(2, {1, 2, 3, 2}), kTracks, s, why));
    // Rounds: 1 moto, 2 motos, 3 motos, and the first moto of round 4.
    read_series_standings("1 2 3 \n2 1 3 \n3 1 2 \n1 2 3 \n1 3 2 \n2 1 3 \n3 2 1 \n", s, why);
    ASSERT_TRUE(why.empty()) << why;
    SeriesTable t = series_table(s);
    // With 7 of 8 events done, the title names the next one. After the eighth line it becomes the
    // final standings title.
    EXPECT_EQ(t.title, "Next Event: Moto 8");
    EXPECT_EQ(t.headings, (std::vector<std::string>{"", "Rd 1", "Rd 2", "Rd 3", "Rd 4", "Total"}));
    ASSERT_EQ(t.rows.size(), 3u);
    // Rider 1: round 1 second (5 points), round 2 first on 25 + 25 (10),
    // round 3 second on 47 against rider 0's 72 (5), round 4 under way.
    const SeriesTable::Row* r1 = nullptr;
    for (const auto& row : t.rows)
        if (row.rider == 1) r1 = &row;
    ASSERT_NE(r1, nullptr);
    // A cell shows round points and, in brackets, the moto places. A round still under way shows
    // "-" and a trailing dash.
    EXPECT_EQ(r1->cells, (std::vector<std::string>{"5 (2)", "10 (1-1)", "5 (2-3-1)", "- (2-)"}));
    EXPECT_EQ(r1->total, 20);
    // Round 2's 22-point tie between riders 0 and 2 went to rider 2 (second
    // in its last moto): rider 0 has 10 + 0 + 10, rider 2 only those 5.
    EXPECT_EQ(t.rows[0].total, 20);
    EXPECT_EQ(t.rows[1].total, 20);
    EXPECT_EQ(t.rows[2].rider, 2);
    EXPECT_EQ(t.rows[2].total, 5);
    read_series_standings("1 2 3 \n2 1 3 \n3 1 2 \n1 2 3 \n1 3 2 \n2 1 3 \n3 2 1 \n1 2 3 \n", s, why);
    EXPECT_EQ(series_table(s).title, "Test Cup Final Standings");
}

TEST(SeriesRounds, PlacesBeyondTheFortyPointEntriesScoreNothing) {
    Series s;
    std::string why;
    // 41 riders plus the player make 42 places, more than the 40 point entries.
    ASSERT_TRUE(read_series(series_text(41, {1}), kTracks, s, why));
    // Rider 0 last of 42, rider 41 (the player) first.
    std::string line = "42 ";
    for (int p = 2; p <= 41; ++p) line += std::to_string(p) + " ";
    line += "1 \n";
    read_series_standings(line, s, why);
    ASSERT_EQ(s.completed, 1) << why;
    // Rider 0 finished 42nd, stored 0-based as 41.
    EXPECT_EQ(s.events[0].round_positions[0], 41);
    for (const SeriesTable::Row& row : series_table(s).rows)
        if (row.rider == 0) {
            EXPECT_EQ(row.cells, (std::vector<std::string>{"0 (42)"}));
        }
}

TEST(SeriesEvent, PlacesFromTheFinalStandingsAndUnclassifiedAreLast) {
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(series_text(3, {1}), kTracks, s, why));
    Field f;
    f.tables = racefix::course(1, 1);
    // Standings by last crossing: the player at 200, number 22 at 210, number 99 at 220, then the
    // unfinished 20. Skipping 99, which is not a series number, gives places 1, 2 and 3, stored
    // 0-based.
    f.ride(4, {100, 200}).finished = true;  // the player
    f.ride(0, {90, 210}).finished = true;   // number 22
    f.ride(1, {95, 220}).finished = true;   // number 99: not in the series
    f.ride(2, {120});                       // number 20, not finished
    std::vector<std::string> numbers(160);
    numbers[0] = "22";
    numbers[1] = "99";
    numbers[2] = "20";
    RaceRules rules;
    reset_race_rules(rules, 0, 2, 0, 0);
    rules.standings = build_standings(f.view());
    // Not yet final: the player counts, having finished clean.
    EXPECT_EQ(series_event_positions(s, rules, f.view(), numbers, 4), (std::vector<int>{2, 3, 1, 0}));
    // Number 21 never rode: last (N = 3).
    EXPECT_EQ(series_event_positions(s, rules, f.view(), numbers, 4)[1], 3);
    // A player who cut the track is not placed until the results are final.
    f.timing[4].crossings = {-1, 200};
    rules.standings = build_standings(f.view());
    EXPECT_EQ(series_event_positions(s, rules, f.view(), numbers, 4)[3], 3);
}

TEST(SeriesEvent, EnteringAnEventBuildsItsRace) {
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(series_text(3, {1}), kTracks, s, why));
    s.events[0].minutes = 2;
    SeriesRace r = series_event_race(s, 0);
    // Slots take 1000 plus each series number, then kind 1 for the player in the slot after the
    // riders, then 0.
    EXPECT_EQ(r.kinds[0], 1020);
    EXPECT_EQ(r.kinds[2], 1022);
    EXPECT_EQ(r.kinds[3], 1);
    EXPECT_EQ(r.kinds[4], 0);
    EXPECT_EQ(r.player_slot, 3);
    // The event's minutes become ticks at 7680 a minute.
    EXPECT_EQ(r.duration, 2 * 7680);
    EXPECT_EQ(r.laps, 3);
    EXPECT_EQ(r.skill, 1);
    EXPECT_EQ(r.track, "practice");
}

TEST(SeriesStandingsFile, RewrittenAndABadOneKept) {
    data_reset();
    std::string home = home_folder();
    std::filesystem::create_directories(home);
    Series s;
    std::string why;
    // The standings file takes the series file's name with "_standings" appended, in the home
    // folder.
    s.file = "@test_cup.series";
    ASSERT_TRUE(read_series(series_text(1, {2}), kTracks, s, why));
    std::filesystem::remove(home + "test_cup.series_standings.bad");
    {
        std::ofstream bad(home + "test_cup.series_standings", std::ios::binary);
        // With one rider a line has two places, so 7 is out of range.
        bad << "1 7 \n";
    }
    load_series_standings(s);
    EXPECT_TRUE(s.standings_bad);
    // Recording over bad standings keeps the bad text in a ".bad" file and writes a fresh
    // standings file.
    record_series_event(s, {1, 0});
    std::ifstream kept(home + "test_cup.series_standings.bad", std::ios::binary);
    std::stringstream k;
    k << kept.rdbuf();
    EXPECT_EQ(k.str(), "1 7 \n");
    Series again = s;
    load_series_standings(again);
    EXPECT_FALSE(again.standings_bad);
    EXPECT_EQ(again.completed, 1);
    EXPECT_EQ(again.events[0].positions, (std::vector<int>{1, 0}));
    // Resetting the points clears the file on disk, so loading the other copy afterwards finds no
    // completed event.
    reset_series_points(again);
    load_series_standings(s);
    EXPECT_EQ(s.completed, 0);
}

TEST(SeriesGameData, EveryRiderIsOnTheRoster) {
    const char* game = std::getenv("RUTLINE_GAME_DIR");
    // The shipped series is checked only when the game data folder is given and holds the file.
    if (!game) GTEST_SKIP() << "RUTLINE_GAME_DIR is not set";
    std::ifstream in(std::string(game) + "/rutline_cup.series", std::ios::binary);
    if (!in) GTEST_SKIP() << "no series in the game data";
    std::stringstream text;
    text << in.rdbuf();
    Series s;
    std::string why;
    ASSERT_TRUE(read_series(text.str(), kTracks, s, why)) << why;
    ASSERT_FALSE(s.numbers.empty());
    // The computer riders are numbered 20 to 99: any other number never rides.
    for (int n : s.numbers) {
        EXPECT_GE(n, 20);
        EXPECT_LE(n, 99);
    }
}

}  // namespace
