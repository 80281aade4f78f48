#include <cstdio>

#include "commands.h"

int cmd_info(int, char**) {
    std::fprintf(stderr, "rutline-sim info: not available yet\n");
    return 1;
}
