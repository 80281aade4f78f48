#include <cstdio>

#include "commands.h"

int cmd_model(int, char**) {
    std::fprintf(stderr, "rutline-sim model: not available yet\n");
    return 1;
}
