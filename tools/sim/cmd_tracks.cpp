#include <cstdio>

#include "commands.h"

int cmd_tracks(int, char**) {
    std::fprintf(stderr, "rutline-sim tracks: not available yet\n");
    return 1;
}
