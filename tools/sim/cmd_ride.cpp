#include <cstdio>

#include "commands.h"

int cmd_ride(int, char**) {
    std::fprintf(stderr, "rutline-sim ride: not available yet\n");
    return 1;
}
