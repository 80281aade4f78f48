#include "platform/signals.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_quit_signal = 0;

extern "C" void on_quit_signal(int sig) {
    // A second signal before the game got round to quitting ends it at once:
    // a game stuck somewhere must still yield to a second Ctrl-C.
    if (g_quit_signal) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    g_quit_signal = 1;
}

}  // namespace

void install_quit_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool quit_signal_received() {
    return g_quit_signal != 0;
}
void clear_quit_signal() {
    g_quit_signal = 0;
}
