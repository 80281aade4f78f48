// rutline-sim console: chat-line lines run against a race set up headless
// (the player in slot 0 on the track), each line's messages printed.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "game/app_menus.h"
#include "game/app_race.h"
#include "sim/bike.h"
#include "sim/setup.h"
#include "track/track.h"
#include "ui/console.h"

namespace {

// Printed to stdout for --help, and to stderr after the message for a bad option.
const char* kHelp =
    "usage: rutline-sim console [--track T] [options] --do LINE [--do LINE ...]\n"
    "\n"
    "Runs chat-line lines (\"/togglefps\", \"hello\", ...) one after another and\n"
    "prints for each '> LINE', 'refused' when the line would stay in the\n"
    "field, and the messages it showed. With --track the player rides a bike\n"
    "in slot 0 of a race on that track (for the commands that need a bike or\n"
    "a track). Settings come from the home folder's file.\n"
    "\n"
    "options:\n"
    "  --connected        as if joined to a server: chat prints 'sent N: TEXT'\n"
    "  --time-step S      game seconds between lines (default 0.5)\n"
    "  --ticks N          simulation ticks to run before the first line (default 0)\n"
    "  --write            write the settings file at the end, as the game does\n";

}  // namespace

int cmd_console(int argc, char** argv) {
    std::string track;
    std::vector<std::string> lines;
    bool connected = false, write = false;
    double step = 0.5;
    int ticks = 0;
    // Options are read left to right, and repeated --do lines keep their order. An option that
    // takes a value but comes last has no value, so it falls to the bad-option branch and the
    // command exits with status 2.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--track" && has_value) {
            track = argv[++i];
        } else if (a == "--do" && has_value) {
            lines.push_back(argv[++i]);
        } else if (a == "--time-step" && has_value) {
            // atof and atoi give 0 for text that is not a number. So "--time-step x" sets step to
            // 0, and every line then sees the same clock.
            step = std::atof(argv[++i]);
        } else if (a == "--ticks" && has_value) {
            ticks = std::atoi(argv[++i]);
        } else if (a == "--connected") {
            connected = true;
        } else if (a == "--write") {
            write = true;
        } else {
            std::fprintf(stderr, "rutline-sim console: bad option '%s'\n%s", a.c_str(), kHelp);
            return 2;
        }
    }
    // The game data must be open before any setup, settings or track list is touched. Without it
    // the command stops with status 1.
    if (!datafile_startup()) {
        std::fprintf(stderr, "rutline-sim console: no game data\n");
        return 1;
    }
    // The presets and the settings hook are put in place before settings_read. The message line
    // count is taken only after the read, so it follows the settings file.
    BikeSetup& player = bike_setup_globals().player;
    apply_stability_preset(player, player.stability.value);
    rebuild_skin_lists(player);
    install_bike_settings_hook();
    apply_graphics_preset(settings(), preset_compatibility);
    settings_read();
    set_message_lines(settings().message_lines);

    RaceState& race = race_state();
    std::string description;
    // With no --track no race is set up. The host below is still built from the unset race, and
    // the track description stays empty.
    if (!track.empty()) {
        // Looks up the description by folder name. If several entries match, the last one wins; if
        // none match, the description stays empty.
        for (const TrackListEntry& t : game_track_list())
            if (t.folder == track) description = t.description;
        // Only slot 0 is marked human; every other slot keeps the zero kind from the initialiser.
        int kinds[kRiderSlots] = {};
        kinds[0] = kSlotHuman;
        RaceRequest request;
        request.kinds = kinds;
        RaceChoices choices;
        choices.track = track;
        choices.name = player.name;
        choices.number = player.number;
        choices.model = player.bike.text();
        if (!set_up_race(race, request, choices)) {
            std::fprintf(stderr, "rutline-sim console: track '%s' does not load\n", track.c_str());
            return 1;
        }
        // --ticks takes effect only with a track; without one it is ignored.
        for (int t = 0; t < ticks; ++t) run_race_tick(race.viewed_slot);
    }

    ConsoleState& c = console_state();
    // The game clock starts at 10.0 and moves on by step after each line. With the default 0.5,
    // the third line sees now = 11.0.
    double now = 10.0;
    // Zeroed once and shared by every line, so frame counts build up across the whole run.
    int histogram[8] = {};
    for (const std::string& line : lines) {
        // The host is rebuilt for each line, so each line sees the current race, clock and
        // options.
        ConsoleHost host = race_console_host(race, race.viewed_slot);
        host.track_description = description;
        host.now = now;
        host.connected = connected;
        host.frame_histogram = histogram;
        host.send_chat = [](const std::string& text) {
            std::printf("sent %zu: %s\n", text.size(), text.c_str());
        };
        host.send_file = [](const std::string& name) { std::printf("send file %s\n", name.c_str()); };
        // Ignores its arguments and answers only whether slot 0 has a bike.
        host.pipe = [&race](float, float, float, int, int) { return race.sim.slots[0].bike != nullptr; };
        // No window: the camera stands behind the player's bike.
        host.camera = [&race] {
            // With no bike in slot 0, the default-constructed CameraKey is returned.
            CameraKey k;
            if (const BikeState* b = race.sim.slots[0].bike.get())
                k.position = body_position(b->body[kFrameBody]) + Vec3{0, 5, 10};
            return k;
        };
        std::printf("> %s\n", line.c_str());
        // messages_posted is a running count, so the difference is the number of messages this
        // line posted. They are printed from index shown-1 down to 0; with 3 messages that is
        // indexes 2, 1, 0.
        long before = messages_posted();
        bool ok = execute_line(c, host, line);
        long shown = messages_posted() - before;
        for (long k = shown - 1; k >= 0; --k) std::printf("%s\n", recent_message(int(k)));
        // 'refused' comes after any messages the refused line still showed.
        if (!ok) std::printf("refused\n");
        now += step;
    }
    // The settings file is written only with --write. A failed write gives status 1 even though
    // every line has run.
    if (write && !settings_write()) {
        std::fprintf(stderr, "rutline-sim console: can't write the settings file\n");
        return 1;
    }
    // The race is freed only when a track set one up.
    if (!track.empty()) free_race(race);
    log_close();
    return 0;
}
