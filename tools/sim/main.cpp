// rutline-sim: the game's simulation, loaders and sound with no window and no device.
#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {

// One entry of the dispatch table: the word given after the program name, the function it runs,
// and the help text that print_usage shows beside it.
struct Command {
    const char* name;
    // Gets argc and argv shifted by one, so argv[0] is the command word and its own options start
    // at index 1, as cmd_train's parser expects.
    int (*run)(int argc, char** argv);
    const char* help;
};

// Listed in print_usage in this order; names must differ, since main runs only the first exact
// match.
const Command kCommands[] = {
    {"tracks", cmd_tracks, "list the track folders in the game data"},
    {"info", cmd_info, "TRACK: load a track folder and print its summary"},
    {"ride", cmd_ride, "ride bikes with no window (see 'ride --help')"},
    {"image", cmd_image, "NAME OUT.png: decode a texture and write its base level"},
    {"model", cmd_model, "NAME: load a .km model and print its meshes"},
    {"sound", cmd_sound, "engine voices through the synthesis and mixer (see 'sound --help')"},
    {"wavinfo", cmd_wavinfo, "FILE: peak, rms, clipping, fundamental of a sound file"},
    {"demo", cmd_demo, "info|play FILE: a demo's contents, or its riders played back"},
    {"series", cmd_series, "[NAME]: list points series, or print one's standings table"},
    {"race", cmd_race, "run a whole race headless (see 'race --help')"},
    {"hud", cmd_hud, "one frame of a race drawn offscreen to PNG, its display's strings printed"},
    {"menu", cmd_menu, "the menus driven by key names (see 'menu --help')"},
    {"console", cmd_console, "chat-line commands on a race (see 'console --help')"},
    {"join", cmd_join, "HOST[:PORT]: race on a race server riding a script (see 'join --help')"},
    {"lines", cmd_lines, "TRACK [--skill S] [--write FILE]: a track's racing lines, analysed"},
    {"train", cmd_train, "TRACK: make the track's racing lines (see 'train --help')"},
};

void print_usage() {
    std::printf("usage: rutline-sim COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands) std::printf("  %-8s %s\n", c.name, c.help);
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, usage is printed and the status is 1; an explicit --help or -h prints the
    // same text but exits with 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        print_usage();
        return argc < 2 ? 1 : 0;
    }
    // The command's return value becomes the program's exit status.
    for (const Command& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    // The error goes to stderr while the usage that follows goes to stdout.
    std::fprintf(stderr, "rutline-sim: unknown command '%s'\n", argv[1]);
    print_usage();
    return 1;
}
