// rutline-server: runs races for rutline clients over UDP. Headless; a
// console on standard input (say, cmd, restart, kick, list) and a log of
// what happens on standard output.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "core/digest.h"
#include "data/datafile.h"
#include "net/protocol.h"
#include "net/server.h"
#include "net/socket.h"
#include "track/track.h"

namespace {

const char* kHelp =
    "usage: rutline-server --track NAME [options]\n"
    "\n"
    "Runs races on a track for rutline clients (rutline --connect HOST[:PORT]).\n"
    "\n"
    "options:\n"
    "  --port N             UDP port (default 19800)\n"
    "  --track NAME         track folder of the game data\n"
    "  --laps L             laps (default 3)\n"
    "  --minutes M          minutes, then the laps (default 0: laps only)\n"
    "  --password TEXT      riders must give it\n"
    "  --max-riders N       riders at most (1..160, default 16)\n"
    "  --inbox DIR          uploads are stored here (none: uploads refused)\n"
    "  --max-file BYTES     largest upload (default 1048576)\n"
    "  --max-inbox BYTES    all uploads together (default 16777216)\n"
    "  --restart-delay S    seconds from the results to the next race (default 10)\n"
    "  --gate S             seconds from a race's start to the gate drop (default 15)\n"
    "  --command TEXT       a command sent to each rider who joins (repeatable)\n"
    "  --fake-lag MS        hold every datagram received this long\n"
    "  --fake-loss N        drop N percent of the datagrams received\n"
    "  --seconds S          stop after S seconds (default: run until 'quit')\n"
    "\n"
    "Console: say TEXT, cmd TEXT, restart, kick SLOT, list, quit.\n";

// A monotonic clock keeps tick timing steady when the system clock is changed.
double wall_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A received datagram held back by --fake-lag or --fake-loss, with its receive time.
struct Held {
    NetAddress from;
    Bytes bytes;
    double arrival;
};

void run_console_line(RaceServer& s, const std::string& line, bool& quit) {
    // Returns the text after the first n characters, or empty if there is none. A bare "say" with
    // no space falls through to the usage line.
    auto arg = [&](size_t n) { return line.size() > n ? line.substr(n) : std::string(); };
    if (line.rfind("say ", 0) == 0) server_say(s, arg(4));
    else if (line.rfind("cmd ", 0) == 0) server_command(s, arg(4));
    else if (line == "restart") server_restart(s);
    else if (line.rfind("kick ", 0) == 0) {
        // atoi reads a non-number as 0, so "kick abc" asks for slot 0.
        if (!server_kick(s, std::atoi(arg(5).c_str()))) std::printf("no rider in that slot\n");
    } else if (line == "list") {
        for (const std::string& l : server_list(s)) std::printf("%s\n", l.c_str());
        std::printf("%s\n", server_standings_line(s).c_str());
    } else if (line == "quit") quit = true;
    else if (!line.empty()) std::printf("commands: say TEXT, cmd TEXT, restart, kick SLOT, list, quit\n");
}

}  // namespace

int main(int argc, char** argv) {
    ServerOptions o;
    int port = kDefaultServerPort;
    double fake_lag = 0, seconds = 0;
    int fake_loss = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as this option's value and exits with status 2 if there is
        // none.
        auto need = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rutline-server: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // --help prints and exits 0 wherever it appears among the arguments.
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--port") port = std::atoi(need().c_str());
        else if (a == "--track") o.track = need();
        else if (a == "--laps") o.laps = std::atof(need().c_str());
        else if (a == "--minutes") o.minutes = std::atof(need().c_str());
        else if (a == "--password") o.password = need();
        else if (a == "--max-riders") o.max_riders = std::atoi(need().c_str());
        else if (a == "--inbox") o.inbox = need();
        else if (a == "--max-file") o.max_file_bytes = std::strtoull(need().c_str(), nullptr, 10);
        else if (a == "--max-inbox") o.max_inbox_bytes = std::strtoull(need().c_str(), nullptr, 10);
        else if (a == "--restart-delay") o.restart_delay = std::atof(need().c_str());
        else if (a == "--gate") o.gate_seconds = std::atof(need().c_str());
        else if (a == "--command") o.commands.push_back(need());
        else if (a == "--fake-lag") fake_lag = std::atof(need().c_str()) / 1000.0;
        else if (a == "--fake-loss") fake_loss = std::atoi(need().c_str());
        else if (a == "--seconds") seconds = std::atof(need().c_str());
        else {
            std::fprintf(stderr, "rutline-server: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    // !(x >= 0) also rejects NaN, which atof can return.
    if (port < 1 || port > 65535 || o.max_riders < 1 || o.max_riders > 160 || !(o.laps >= 0) ||
        !(o.minutes >= 0) || !(o.gate_seconds >= 0) || fake_loss < 0 || fake_loss > 100) {
        std::fprintf(stderr, "rutline-server: a value is out of range (see --help)\n");
        return 2;
    }
    // With neither laps nor minutes, a race is one lap.
    if (o.laps <= 0 && o.minutes <= 0) o.laps = 1;
    // Without --track, the first track of the game data is used.
    if (o.track.empty()) {
        std::vector<TrackListEntry> tracks = game_track_list();
        if (tracks.empty()) {
            std::fprintf(stderr, "rutline-server: no track in the game data\n");
            return 1;
        }
        o.track = tracks.front().folder;
    }
    auto track = std::make_unique<Track>();
    std::string error;
    if (!load_track(*track, o.track, &error)) {
        std::fprintf(stderr, "rutline-server: %s\n", error.c_str());
        return 1;
    }
    Digest160 physics{};
    check_physics_shapes();
    digest_from_hex(physics_shape_digest_hex().c_str(), physics);

    int sock = net_open(port);
    if (sock < 0) {
        std::fprintf(stderr, "rutline-server: can't open port %d (%s)\n", port, net_last_error().c_str());
        return 1;
    }
    auto server = std::make_unique<RaceServer>();
    RaceServer& s = *server;
    // Every time given to the server is in seconds since this moment.
    double start = wall_now();
    server_start(s, o, track->digest, physics, track->timing, 0);
    std::printf("listening port=%d track=%s digest=%s\n", port, o.track.c_str(),
                digest_hex(track->digest).c_str());
    std::fflush(stdout);

    // The fixed seed makes the simulated loss pattern repeat on every run.
    std::mt19937 loss_rng(7);
    std::deque<Held> held;
    std::string console;
    bool quit = false, stdin_open = true;
    double next_tick = 0;
    uint8_t buf[2048];
    while (!quit) {
        double now = wall_now() - start;
        if (seconds > 0 && now >= seconds) break;
        // Wait for a datagram, a console line or the next tick.
        pollfd fds[2] = {{sock, POLLIN, 0}, {0, POLLIN, 0}};
        // Sleeps until the next tick is due, or not at all if it is already overdue.
        int wait_ms = std::max(0, int((next_tick - now) * 1000));
        // Once standard input has closed, only the socket is polled.
        poll(fds, stdin_open ? 2 : 1, wait_ms);
        now = wall_now() - start;
        // Drains every waiting datagram until net_receive returns a negative value.
        for (;;) {
            NetAddress from;
            int n = net_receive(sock, buf, sizeof buf, from);
            if (n < 0) break;
            if (size_t(n) > kMaxDatagram) continue;
            if (fake_lag > 0 || fake_loss > 0) {
                // The hold queue is capped at 1024 datagrams, and any arriving while it is full
                // are dropped.
                if (held.size() >= 1024) continue;
                // For example, fake_loss 10 drops datagrams whose draw is under 3270 out of 32768,
                // about 9.98%.
                if (int(loss_rng() % 32768) < fake_loss * 327) continue;
                held.push_back({from, Bytes(buf, buf + n), now});
            } else {
                server_handle(s, from, buf, size_t(n), now);
            }
        }
        // Held datagrams are handed over in arrival order once their delay has passed. With no lag
        // set, they go through in the same loop pass.
        while (!held.empty() && held.front().arrival + fake_lag <= now) {
            server_handle(s, held.front().from, held.front().bytes.data(), held.front().bytes.size(), now);
            held.pop_front();
        }
        // POLLHUP is checked too, so an end of input is noticed. The read then returns 0 and stdin
        // is no longer polled.
        if (stdin_open && (fds[1].revents & (POLLIN | POLLHUP))) {
            char cbuf[512];
            ssize_t n = ::read(0, cbuf, sizeof cbuf);
            if (n <= 0) stdin_open = false;
            else console.append(cbuf, size_t(n));
            size_t nl;
            // Runs each complete line and keeps any partial line for the next read.
            while ((nl = console.find('\n')) != std::string::npos) {
                run_console_line(s, console.substr(0, nl), quit);
                console.erase(0, nl + 1);
            }
            // More than 4096 bytes with no newline are thrown away.
            if (console.size() > 4096) console.clear();
        }
        // Whole ticks that are due; a stall is not made up beyond a second.
        if (next_tick < now - 1.0) next_tick = now;
        // The server ticks at 128 Hz. A pass 20 ms after the last due tick runs two or three
        // ticks.
        while (next_tick <= now) {
            server_tick(s, now);
            next_tick += 1.0 / 128.0;
        }
        // Replies queued by server_handle and server_tick go out once per loop pass.
        for (auto& [to, bytes] : s.outbox) net_send(sock, bytes.data(), bytes.size(), to);
        s.outbox.clear();
        for (const std::string& line : s.log) std::printf("%s\n", line.c_str());
        if (!s.log.empty()) std::fflush(stdout);
        s.log.clear();
    }
    // Everyone is told the server is going.
    for (size_t i = 0; i < s.peers.size(); ++i)
        if (s.peers[i].used) net_send(sock, encode_disconnected().data(), 1, s.peers[i].address);
    net_close(sock);
    free_track(*track);
    std::printf("stopped\n");
    return 0;
}
