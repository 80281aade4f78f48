// rutline-sim tracks / info over a game-data folder this test writes itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "track/track.h"
#include "track_fixture.h"

namespace {

// status stays −1 when popen fails or the child does not exit normally.
struct SimRun {
    int status = -1;
    std::string output;
};

// The game folder from the test environment, else beside the test program's
// build folder (build/tests/test_track -> build/game).
std::string sim_path() {
    // RUTLINE_GAME_DIR wins; otherwise the path is derived from /proc/self/exe, which exists on
    // Linux.
    const char* dir = std::getenv("RUTLINE_GAME_DIR");
    std::error_code ec;
    std::filesystem::path game =
        dir ? std::filesystem::path(dir)
            : std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() /
                  "game";
    std::filesystem::path path = game / "rutline-sim";
    // An empty result makes the test skip rather than fail.
    return std::filesystem::exists(path, ec) ? path.string() : std::string();
}

SimRun run_sim(const std::string& data, const std::string& args) {
    // QZ_HOME points the tool at the written data folder. Stderr is merged so error text can be
    // searched, and the paths are single-quoted so spaces in them survive the shell.
    std::string cmd = "QZ_HOME='" + data + "' '" + sim_path() + "' " + args + " 2>&1";
    SimRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(SimTool, ListsTracksAndPrintsTheSummary) {
    if (sim_path().empty()) GTEST_SKIP() << "rutline-sim is not built";
    std::string data = fixture::temp_folder("gamedata");
    fixture::write_sample_track(data + "/tracks/hills");  // "Sample Hills"
    fixture::write_sample_track(data + "/tracks/alpha");
    fixture::write_text(data + "/tracks/alpha/desc", "a Quarry\n");
    fixture::write_sample_track(data + "/plain");
    std::filesystem::remove(data + "/plain/desc");

    SimRun list = run_sim(data, "tracks");
    EXPECT_EQ(list.status, 0) << list.output;
    // Entries are ordered by description ignoring case: "a Quarry", then "plain" (no desc, so the
    // folder name), then "Sample Hills".
    EXPECT_EQ(list.output, "tracks/alpha\ta Quarry\nplain\tplain\ntracks/hills\tSample Hills\n");

    SimRun info = run_sim(data, "info tracks/hills");
    ASSERT_EQ(info.status, 0) << info.output;
    Track loaded;
    // The expected digest comes from loading the same folder in this process, so the tool and the
    // library must agree.
    ASSERT_TRUE(load_track_folder(loaded, data + "/tracks/hills"));
    std::string expected =
        "track: tracks/hills\n"
        "size exponent: 3\n"
        "spacing: 2\n"
        "extent: 32\n"
        "lowest: 1\n"
        "highest: 9\n"
        "tile types: 2\n"
        "gates: 2\n"
        "checkpoints: 3\n"
        "first lap entries: 3\n"
        "normal lap entries: 3\n"
        "timing: yes\n"
        "digest: " +
        digest_hex(loaded.digest) + "\n";
    EXPECT_EQ(info.output, expected);

    // A missing track, a missing argument and a folder with no tracks each exit with status 1.
    SimRun missing = run_sim(data, "info tracks/nowhere");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("can't load track 'tracks/nowhere'"), std::string::npos)
        << missing.output;

    EXPECT_EQ(run_sim(data, "info").status, 1);
    SimRun empty = run_sim(fixture::temp_folder("nodata"), "tracks");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.output.find("No tracks found"), std::string::npos);
}

}  // namespace
