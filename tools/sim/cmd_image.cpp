#include <cstdio>

#include "commands.h"

int cmd_image(int, char**) {
    std::fprintf(stderr, "rutline-sim image: not available yet\n");
    return 1;
}
