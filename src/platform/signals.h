// SIGINT and SIGTERM ask the game to quit the way the quit menu does, so a
// terminal's Ctrl-C still writes the settings file on the way out.
#pragma once

void install_quit_signals();
bool quit_signal_received();
// Forgets a received signal (tests).
void clear_quit_signal();
