/*
 * Prints one fixed line to standard output and returns status 0, ignoring its arguments.
 */
#include <cstdio>

#include "core/app.h"

int app_main(int, char**) {
    std::printf("Rutline\n");
    return 0;
}
