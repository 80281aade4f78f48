// The game's entry point: everything happens in app_main (start-up, the main
// loop and shutdown), so tests can drive the same code.
#include "game/app.h"

int main(int argc, char** argv) {
    return app_main(argc, argv);
}
