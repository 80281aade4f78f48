#include "race/results.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "data/datafile.h"
#include "race_fixture.h"

namespace {

using racefix::Field;

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string mask_date(const std::string& text) {
    return std::regex_replace(text, std::regex("Date=[0-9]+"), "Date=#");
}

// Three riders, two laps of a two-checkpoint course (F = N = 2) after a gate
// drop at tick 1800. Slot 4 crosses the line first but skipped a checkpoint
// on lap 2 (the field rode that stretch in 1600 ticks, it in 1400: 328 ticks
// of penalty) and drops behind slot 0; slot 2 finishes a lap down.
struct ThreeRiders : ::testing::Test {
    void SetUp() override {
        f.tables = racefix::course(2, 2);
        f.ride(0, {2400, 3000, 3700, 4400, 5100, 5800});
        f.ride(2, {2600, 3400, 4300, 5200, 6100});
        f.ride(4, {2450, 3050, -1, 4450, 5150, 5510});
        for (int s : f.riders) f.timing[size_t(s)].finished = true;
        reset_race_rules(rules, 0, 3, 1800, 0);
        names.number[0] = "7";
        names.number[2] = "23";
        names.number[4] = "114";
        names.bike[0] = "kx125";
        names.bike[2] = "crf250(2008)";
        names.bike[4] = "yz125";
        update_standings(rules, f.view(), 7000);
    }
    Field f;
    RaceRules rules;
    RiderNames names;
};

TEST_F(ThreeRiders, ResultsFileMatchesTheGoldenFile) {
    ASSERT_TRUE(rules.final_results);
    std::string text = results_file_text(rules, f.view(), names, "practice", 1765000000);
    EXPECT_NE(text.find("Date=1765000000\r\n"), std::string::npos);
    const char* src = std::getenv("RUTLINE_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    std::string golden = read_file(std::string(src) + "/tests/race/fixtures/results.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(mask_date(text), golden);
}

TEST_F(ThreeRiders, ScreenShowsGapsBestLapsAndThePenalty) {
    ResultsScreen screen = build_results_screen(rules, f.view(), names, 2);
    std::vector<std::string> lines = results_screen_lines(screen);
    std::vector<std::string> expected = {
        "Final Results",
        "Pos. No. Lap Gap Best Time BLap",
        "1   7 L3   0.000 0:10.937 (2)",
        // 5510 + 328 against 5800, equal positions: the last crossings.
        "2 114 L3   0.297 0:08.281 (3)",
        // A lap down: compared where both were, position 4 (6100 - 5150).
        "3  23 L2   7.422 0:14.062 (2) *",
        "Total Race Time: 0:31.250",
        "114 penalized 2.56 seconds for cutting track",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(screen.rows[2].local);
    EXPECT_TRUE(screen.rows[1].shaded);
    EXPECT_FALSE(screen.rows[0].shaded);
}

TEST_F(ThreeRiders, UnofficialWhileSomeoneIsStillRiding) {
    Field g;
    g.tables = racefix::course(2, 2);
    g.ride(0, {2400, 3000, 3700, 4400, 5100, 5800}).finished = true;
    g.ride(2, {2600, 3400, 4300});
    RaceRules r;
    reset_race_rules(r, 0, 3, 1800, 0);
    update_standings(r, g.view(), 7000);
    ResultsScreen s = build_results_screen(r, g.view(), names, 0);
    EXPECT_TRUE(s.shown);
    EXPECT_EQ(s.title, "Unofficial Results");
    EXPECT_EQ(s.rows.size(), 1u);  // only the finished
    EXPECT_TRUE(s.total_time.empty());
    // Before anyone finishes, no screen at all.
    g.timing[0].crossings.resize(4);
    g.timing[0].course_position = 4;
    g.timing[0].finished = false;
    RaceRules early;
    reset_race_rules(early, 0, 3, 1800, 0);
    update_standings(early, g.view(), 7000);
    EXPECT_FALSE(build_results_screen(early, g.view(), names, 0).shown);
}

TEST(ResultsFile, RewrittenInTheHomeFolderAndAFailureIsSaid) {
    data_reset();
    std::string home = home_folder();
    std::filesystem::create_directories(home);
    std::string path = home + "results.txt";
    std::filesystem::remove_all(path);
    ASSERT_TRUE(write_results_file("first\r\n"));
    ASSERT_TRUE(write_results_file("second\r\n"));
    EXPECT_EQ(read_file(path), "second\r\n");  // rewritten, not appended
    // Something that cannot be replaced stands in the way.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/blocked");
    EXPECT_FALSE(write_results_file("third\r\n"));
    std::filesystem::remove_all(path);
}

}  // namespace
