// The race server: the other end of the client protocol (net/protocol.h).
// It hands out rider slots, tells every client the track and the race,
// keeps the 128 Hz race clock, relays rider states, lap crossings, chat and
// commands, runs the race rules' standings from the lap reports, restarts
// the race after the results, and takes file uploads into an inbox folder.
//
// Like the client it never touches a socket: server_handle takes one
// datagram, server_tick runs one tick of the clock, and both leave what is
// to be sent in `outbox`. rutline-server owns the socket and the console.
//
// A race: the track packet, the other riders' bike info and the race packet
// bring a client to the race. Riders who join before the gate drop while
// others already wait there make the race restart (a new race id), so that
// every rider at the gate knows every other. Joiners after the drop (or
// once the results are final) ride in warm-up until the next race: they get
// a rider but no place in the race, nobody else is told of them, their lap
// reports count for nothing, and their own entry in the states they are sent
// carries the warm-up flag, so their game holds collisions off and says so.
// When the results are final the value packet counts the seconds down to
// the restart.
//
// A client that only watches sends nothing of its own while the race runs;
// one not heard from for a few seconds is sent a reliable "keepalive"
// command (a command clients ignore) so that its acknowledgement shows it is
// still there, and only a client that stays silent is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "net/protocol.h"
#include "net/socket.h"
#include "race/rules.h"
#include "track/timing.h"
#include "track/timing_gates.h"

struct ServerOptions {
    std::string track;  // folder name
    double laps = 3;
    double minutes = 0;
    std::string password;
    int max_riders = 16;
    std::string inbox;  // folder for uploads; empty: uploads refused
    size_t max_file_bytes = 1 << 20;
    size_t max_inbox_bytes = 16 << 20;
    double restart_delay = 10;   // seconds from the final results to the next race
    double gate_seconds = 15;    // from the race's start to the gate drop
    std::vector<std::string> commands;  // sent to each rider who joins
};

struct ServerReliable {
    int32_t sequence = 0;
    double resend_time = 0;
    Bytes bytes;
};

struct ServerPeer {
    bool used = false;
    NetAddress address;
    int32_t connection_id = 0;
    bool confirmed = false;  // client info accepted
    bool joined = false;     // race packet sent for the current race
    bool racing = false;     // states heard for the current race
    bool has_rider = false;  // rides in the current race
    bool warming_up = false; // rides, but only to warm up (joined after the drop)
    int32_t race_id = 0;     // the race the peer was last told of
    int32_t roster_race = 0; // the race that knew of this peer from its start
    double welcomed_at = 0, last_heard = 0;
    RiderText info;
    std::string info_text;
    // Reliable messages both ways.
    std::deque<ServerReliable> outgoing;
    int32_t next_out = 0, next_in = 0;
    std::vector<std::pair<int32_t, Bytes>> early;  // inner type + payload, by sequence
    // The latest rider state and the client tick to echo.
    int32_t last_state_tick = 0;
    int32_t echo = 0;
    int32_t state_heard_tick = 0;  // server tick when the last state arrived
    StateRecord record{};
    bool has_state = false;
    // Chat rate: lines in the current second.
    double chat_window = 0;
    int chat_lines = 0;
    bool wants_restart = false;
    // Upload.
    bool upload_open = false;
    Bytes upload;
};

struct ServerStats {
    long datagrams_in = 0, datagrams_out = 0, dropped = 0;
};

struct RaceServer {
    ServerOptions options;
    Digest160 track_digest{};
    Digest160 physics_digest{};
    TimingTables tables;
    int gate_count = 0;
    std::array<ServerPeer, kWireNoSlot> peers;
    std::mt19937 rng{12345};
    int32_t race_id = 1;
    int32_t tick = 0;
    int32_t start_tick = 0;
    RaceRules rules;
    std::vector<RiderTiming> timing = std::vector<RiderTiming>(kWireNoSlot);
    std::vector<int> riders;  // slots in the race
    bool restart_pending = false;
    double restart_at = 0;  // wall clock of a pending restart
    double now = 0;
    double last_second = 0;  // the once-a-second sends
    std::vector<std::pair<NetAddress, double>> recent_contacts;  // contact rate limit
    std::vector<std::pair<NetAddress, Bytes>> outbox;
    std::vector<std::string> log;  // lines for the console
    size_t inbox_bytes = 0;
    ServerStats stats;
};

// A fresh server for a track (its digest and timing tables) at `now`.
void server_start(RaceServer& s, const ServerOptions& options, const Digest160& track_digest,
                  const Digest160& physics_digest, const TimingTables& tables, double now);
// One datagram from an address.
void server_handle(RaceServer& s, const NetAddress& from, const uint8_t* bytes, size_t len,
                   double now);
// One tick of the race clock (1/128 s): states and clock out, resends,
// silent clients dropped, the standings, the restart.
void server_tick(RaceServer& s, double now);

// ---- the console ----

// "say TEXT": a text message to every rider.
void server_say(RaceServer& s, const std::string& text);
// "cmd TEXT": a command to every rider.
void server_command(RaceServer& s, const std::string& text);
// "restart": a new race now.
void server_restart(RaceServer& s);
// "kick SLOT": the rider is told it is disconnected and its slot freed.
bool server_kick(RaceServer& s, int slot);
// "list": one line per connected rider.
std::vector<std::string> server_list(const RaceServer& s);
// The standings as "standings slot:position:last_tick ..." (final marked).
std::string server_standings_line(const RaceServer& s);
