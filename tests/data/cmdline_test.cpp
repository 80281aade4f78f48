/*
 * Drives parse_command_line through a table of argument lists, checking the exit status, the exact
 * standard-error text and the resulting RunOptions fields. It then checks where --help and -h take
 * effect and what the help text lists. A status of -1 means parsing finished and the game should
 * start; other values are the process exit status. Clamped numeric options are checked at and
 * beyond both ends of their range.
 */
#include "data/cmdline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// One table row; check is null where only the status and messages matter.
struct Case {
    std::vector<std::string> args;
    int status;            // -1: start the game
    const char* messages;  // exact standard-error text
    std::function<bool(const RunOptions&)> check;
};

TEST(CommandLine, Table) {
    // A missing or non-numeric --width is ignored silently and keeps 640. A flag given "=value", a
    // single-dash argument and a second file name all fail with status 1. After "--", the next
    // argument is the file name even if it looks like an option.
    const Case cases[] = {
        {{}, -1, "", [](const RunOptions& o) { return o.width == 640 && o.file_argument.empty(); }},
        {{"--width=800"}, -1, "", [](const RunOptions& o) { return o.width == 800; }},
        {{"--width", "800"}, -1, "", [](const RunOptions& o) { return o.width == 800; }},
        {{"--width"}, -1, "", [](const RunOptions& o) { return o.width == 640; }},
        {{"--width", "wide"}, -1, "", [](const RunOptions& o) { return o.width == 640; }},
        {{"--fugly=1"}, 1, "bad option '--fugly=1'\n", nullptr},
        {{"--fugly"}, -1, "", [](const RunOptions& o) { return o.flat_shading; }},
        {{"-x"}, 1, "bad option '-x'\n", nullptr},
        {{"-"}, 1, "bad option '-'\n", nullptr},
        {{"--", "-demo.qzdemo"},
         -1,
         "",
         [](const RunOptions& o) { return o.file_argument == "-demo.qzdemo"; }},
        {{"--", "--fugly"},
         -1,
         "",
         [](const RunOptions& o) { return o.file_argument == "--fugly" && !o.flat_shading; }},
        {{"a.qzdemo", "b.qzdemo"}, 1, "Too many files!\n", nullptr},
        {{"a.qzdemo", "--", "b"}, 1, "Too many files!\n", nullptr},
        {{"--texture-detail", "9"},
         -1,
         "",
         [](const RunOptions& o) {
             // --texture-detail sets both model and ground reduction, clamped to 0..4, so 9
             // becomes 4 and -3 becomes 0; a missing or non-numeric value fails with "Bad arg".
             return o.model_texture_reduction == 4 && o.ground_texture_reduction == 4;
         }},
        {{"--texture-detail=-3"},
         -1,
         "",
         [](const RunOptions& o) { return o.model_texture_reduction == 0; }},
        {{"--texture-detail", "abc"}, 1, "Bad arg for --texture-detail\n", nullptr},
        {{"--texture-detail"}, 1, "Bad arg for --texture-detail\n", nullptr},
        {{"--ground-texture-detail=2"},
         -1,
         "",
         [](const RunOptions& o) {
             // --ground-texture-detail changes only the ground value.
             return o.ground_texture_reduction == 2 && o.model_texture_reduction == 0;
         }},
        {{"--roostfrequency", "5000"},
         -1,
         "",
         [](const RunOptions& o) { return o.roost_particles == 1000; }},
        {{"--erode", "-1"}, -1, "", [](const RunOptions& o) { return o.erosion == 0.0f; }},
        {{"--erode", "nan"}, 1, "Bad arg for --erode\n", nullptr},
        {{"--detail", "0.5"},
         -1,
         "",
         [](const RunOptions& o) { return o.ground_detail_scale == 0.5f; }},
        {{"--max-detail-distance=100"},
         -1,
         "",
         [](const RunOptions& o) {
             // The detail fade end follows the maximum distance: 100 gives 105.
             return o.max_detail_distance == 100.0f && o.detail_fade_end == 105.0f;
         }},
        {{"--lod-scale", "0"}, -1, "", [](const RunOptions& o) { return o.lod_scale == 1e-6f; }},
        {{"--lod-bias", "x"}, 1, "Bad arg for --lod-bias\n", nullptr},
        {{"--lock-fps", "30"}, -1, "", [](const RunOptions& o) { return o.lock_fps == 30.0f; }},
        {{"--fake-lag", "250"},
         -1,
         "",
         [](const RunOptions& o) { return std::abs(o.fake_lag - 0.25) < 1e-9; }},
        {{"--fake-lag", "5000"}, -1, "", [](const RunOptions& o) { return o.fake_lag == 1.0; }},
        {{"--fake-loss", "101"}, -1, "", [](const RunOptions& o) { return o.fake_loss == 100; }},
        {{"--chase-center", "1,2,3"},
         -1,
         "",
         [](const RunOptions& o) { return o.chase_center[0] == 1 && o.chase_center[2] == 3; }},
        {{"--chase-center", "1,2"}, 1, "Bad arg for --chase-center\n", nullptr},
        {{"--connect", "rutline:race.example:19800", "--track", "hills"},
         -1,
         "",
         [](const RunOptions& o) {
             // The "rutline:" prefix is stripped from the connect address, and with --connect a
             // later --track leaves start_track empty.
             return o.server_address == "race.example:19800" && o.start_track.empty();
         }},
        {{"--track=hills"}, -1, "", [](const RunOptions& o) { return o.start_track == "hills"; }},
        {{"--bikes", "4", "--debug"},
         -1,
         "--bikes doesn't do anything anymore\n",
         [](const RunOptions& o) { return o.debug_level == 1; }},
        {{"--super-debug", "--nommx", "--hidden-hud", "--hidden-pause"},
         -1,
         "",
         [](const RunOptions& o) {
             // --debug gives level 1 and --super-debug level 2, and --nommx also turns off
             // mmx_blending. --bikes prints a notice but still starts. In these rows the later of
             // --learn and --nolearn wins, and --open-home returns 0 at once, so --nonsense after
             // it is never checked. A bad --rotate-lineup value becomes 0 and parsing goes on.
             return o.debug_level == 2 && o.ignore_mmx && !o.mmx_blending && !o.show_hud &&
                    !o.show_pause;
         }},
        {{"--learn", "--nolearn"}, -1, "", [](const RunOptions& o) { return !o.line_learning; }},
        {{"--track", "--fugly"},
         -1,
         "",  // a value option takes the next argument as it is
         [](const RunOptions& o) { return o.start_track == "--fugly" && !o.flat_shading; }},
        {{"--open-home", "--nonsense"}, 0, "", [](const RunOptions& o) { return o.open_home; }},
        {{"--rotate-lineup", "x", "--depth", "32"},
         -1,
         "",
         [](const RunOptions& o) { return o.rotate_lineup == 0 && o.colour_depth == 32; }},
        // Both ends of every clamped range: just inside stays, beyond is held.
        {{"--texture-detail=0"},
         -1,
         "",
         [](const RunOptions& o) {
             // Ranges checked below: roost particles 0..1000, erosion 0..100 with NaN refused, sim
             // threads 1..16, and lod scale 1e-6..1e6 with 0 raised to 1e-6. Fake lag is given in
             // milliseconds and stored as seconds in 0..1, and fake loss stays in 0..100.
             return o.model_texture_reduction == 0 && o.ground_texture_reduction == 0;
         }},
        {{"--texture-detail=4"},
         -1,
         "",
         [](const RunOptions& o) { return o.model_texture_reduction == 4; }},
        {{"--ground-texture-detail=-1"},
         -1,
         "",
         [](const RunOptions& o) { return o.ground_texture_reduction == 0; }},
        {{"--ground-texture-detail=5"},
         -1,
         "",
         [](const RunOptions& o) {
             // A ground detail above 4 is held at 4 and leaves model reduction at its default of
             // 0.
             return o.ground_texture_reduction == 4 && o.model_texture_reduction == 0;
         }},
        {{"--roostfrequency=-5"},
         -1,
         "",
         [](const RunOptions& o) { return o.roost_particles == 0; }},
        {{"--roostfrequency=999"},
         -1,
         "",
         [](const RunOptions& o) { return o.roost_particles == 999; }},
        {{"--erode=0.5"}, -1, "", [](const RunOptions& o) { return o.erosion == 0.5f; }},
        {{"--erode=100"}, -1, "", [](const RunOptions& o) { return o.erosion == 100.0f; }},
        {{"--erode=250"}, -1, "", [](const RunOptions& o) { return o.erosion == 100.0f; }},
        {{"--sim-threads", "2"}, -1, "", [](const RunOptions& o) { return o.sim_threads == 2; }},
        {{"--sim-threads=0"}, -1, "", [](const RunOptions& o) { return o.sim_threads == 1; }},
        {{"--sim-threads", "99"}, -1, "", [](const RunOptions& o) { return o.sim_threads == 16; }},
        {{"--lod-scale=2e-6"}, -1, "", [](const RunOptions& o) { return o.lod_scale == 2e-6f; }},
        {{"--lod-scale=5e6"}, -1, "", [](const RunOptions& o) { return o.lod_scale == 1e6f; }},
        {{"--fake-lag=-20"}, -1, "", [](const RunOptions& o) { return o.fake_lag == 0.0; }},
        {{"--fake-lag=999"},
         -1,
         "",
         [](const RunOptions& o) { return std::abs(o.fake_lag - 0.999) < 1e-9; }},
        {{"--fake-loss=-3"}, -1, "", [](const RunOptions& o) { return o.fake_loss == 0; }},
        {{"--fake-loss=1"}, -1, "", [](const RunOptions& o) { return o.fake_loss == 1; }},
        {{"--fake-loss=100"}, -1, "", [](const RunOptions& o) { return o.fake_loss == 100; }},
        {{"demo.qzdemo", "--width=1024"},
         -1,
         "",
         [](const RunOptions& o) { return o.file_argument == "demo.qzdemo" && o.width == 1024; }},
    };
    // Each row parses into fresh default RunOptions, so rows never affect one another.
    for (const Case& c : cases) {
        RunOptions opts;
        CommandLineResult r = parse_command_line(c.args, opts);
        std::string joined;
        // The bracketed argument list labels any failing row.
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(r.exit_status, c.status) << joined;
        EXPECT_EQ(r.messages, c.messages) << joined;
        if (c.check) {
            EXPECT_TRUE(c.check(opts)) << joined;
        }
    }
}

}  // namespace

namespace {

// --help and -h stop the start-up with status 0 wherever they stand among
// the options; after "--" they are a file name like any other.
TEST(CommandLine, HelpStopsWithStatusZero) {
    // --help=1 is refused like any other flag given a value.
    struct HelpCase {
        std::vector<std::string> args;
        bool help;
        int status;
    };
    const HelpCase cases[] = {
        {{"--help"}, true, 0},
        {{"-h"}, true, 0},
        {{"--width=800", "--help", "--bogus"}, true, 0},
        {{"--", "--help"}, false, -1},
        {{"--help=1"}, false, 1},
    };
    for (const HelpCase& c : cases) {
        RunOptions opts;
        CommandLineResult r = parse_command_line(c.args, opts);
        EXPECT_EQ(r.help, c.help) << c.args.back();
        EXPECT_EQ(r.exit_status, c.status) << c.args.back();
    }
}

TEST(CommandLine, HelpNamesEveryOptionWithItsValue) {
    // Options that take a value show a placeholder after the name, while a flag such as --fugly
    // shows none, which the last check confirms.
    std::string help = command_line_help();
    for (const char* line : {"  --track NAME ", "  --texture-detail N ", "  --fugly ",
                             "  --chase-center X,Y,Z ", "  --help, -h "})
        EXPECT_NE(help.find(line), std::string::npos) << line;
    EXPECT_EQ(help.find("  --fugly N"), std::string::npos);
}

}  // namespace
