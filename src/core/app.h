// The game proper: start-up, the main loop and shutdown.
#pragma once

int app_main(int argc, char** argv);
