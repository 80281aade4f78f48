// The race-server client: one connection from this program to a race server
// over UDP. The wire layouts are in net/protocol.h; this is the connection's
// state machine and what the game and the menus call.
//
// The state machine never touches a socket itself: client_step takes the
// datagrams that arrived, the wall clock and the simulation tick, and leaves
// what it wants sent in `outbox`. client_network_step is the game's wrapper
// that drains the socket into it and sends the outbox. Tests and fuzzers
// drive client_step directly.
//
// States: 0 contacting, 3 sending client info, 5 track acknowledged, 7 bike
// acknowledged, 9 joining the race, 11 racing, 14 restarting, 15 leaving.
//   0 -(welcome)-> 3 -(track)-> 5 -(bike info)-> 7 -(race)-> 9 -(clock or
//   states)-> 11; from 9 or 11 a restart leads to 14 and the next track
//   packet back to 5. Any state -> 15 on a refusal, a version or track
//   mismatch or the player leaving; the server's "disconnected" ends it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "core/digest.h"
#include "net/socket.h"
#include "replay/record.h"

constexpr int kNetSlots = 160;
constexpr int kNetNoSlot = 160;

enum ClientStateId : int {
    kClientContacting = 0,
    kClientSendingInfo = 3,
    kClientTrackAcked = 5,
    kClientBikeAcked = 7,
    kClientJoining = 9,
    kClientRacing = 11,
    kClientRestarting = 14,
    kClientLeaving = 15,
};

// A rider as the server describes it (its client info text).
struct NetRiderInfo {
    std::string bike;            // bike identifier (a known bike, else empty)
    std::string appearance[4];   // A, C, D, B in wire order (known skins, else empty)
    std::string number;          // at most 3 characters
    std::string name;            // at most 63 characters
};

// One row of the rider table the menus show.
struct NetRiderRow {
    int slot = 0;
    bool own = false;  // the local player's rider
    std::string name, number, bike;
    int ping_ms = 0;
    int last_state_tick = 0;
};

// What the server has set for this connection; back to these defaults
// whenever the connection ends.
struct ServerSettings {
    bool arcade_disabled = false;
    float off_course_bias = 10;
    float off_course_scale = 1.5f;
    std::array<int, 16> knockout{};
    bool knockout_set = false;  // a knockout command arrived
};

// The race the server announced (track packet, then race packet).
struct NetRaceStart {
    int race_id = 0;
    int duration_ticks = 0;
    int extra_laps = 0;
    int start_tick = 0;
    Digest160 track_digest{};
    std::string track;
    int own_rider_slot = kNetNoSlot;  // 160: spectating
    NetRiderInfo own_info;
};

// Where the client reaches into the game. Every hook may be null.
struct ClientHooks {
    void* user = nullptr;
    // A message for the player (log and screen).
    void (*show)(void* user, const std::string& text) = nullptr;
    // Whether a track folder of that name is installed.
    bool (*track_installed)(void* user, const std::string& track) = nullptr;
    // Sets the race up from the server's values (own rider slot, remote
    // riders in `remote`); gives this installation's track digest. False:
    // the race could not be set up.
    bool (*start_race)(void* user, const NetRaceStart& race, const std::vector<int>& remote,
                       Digest160& local_digest) = nullptr;
    // The first server tick: the local race clock jumps to it.
    void (*set_clock)(void* user, int tick) = nullptr;
    // A remote rider's state arrived (already newer than the last one).
    void (*rider_state)(void* user, int slot, int tick, int flags, const StateRecord& r) = nullptr;
    // Another rider passed course position `position` at `tick`.
    void (*lap_crossing)(void* user, int slot, int position, int tick) = nullptr;
    // After a batch of lap crossings: the standings update.
    void (*standings_changed)(void* user) = nullptr;
    // A text message from the server (the demo being recorded keeps it).
    void (*server_text)(void* user, const std::string& text) = nullptr;
    // The server switched arcade physics off.
    void (*arcade_off)(void* user) = nullptr;
    // The local rider: false when there is none (spectating). Its course
    // position, the crossing tick of the position before it, and its newest
    // state with that state's tick.
    bool (*own_rider)(void* user, int& course_position, int& previous_crossing,
                      StateRecord& state, int& state_tick) = nullptr;
    // Reads "@outgoing/<name>" for an upload; false when it cannot be read.
    bool (*read_outgoing)(void* user, const std::string& name, std::vector<uint8_t>& out) = nullptr;
};

struct OutgoingMessage {
    int32_t sequence = 0;
    double resend_time = 0;  // 0: send at the next step
    std::vector<uint8_t> bytes;  // the whole type-17 datagram
};

struct ReceivedDatagram {
    NetAddress from;
    std::vector<uint8_t> bytes;
    double arrival = 0;
};

// The connection record (one per program: net_client()).
struct NetClient {
    bool active = false;  // a connection exists (socket open or simulated)
    int socket = -1;
    NetAddress server;
    int state = kClientContacting;
    int slot = kNetNoSlot;
    int own_rider_slot = kNetNoSlot;
    int32_t connection_id = 0;
    bool have_race_id = false;
    int32_t race_id = 0;
    int last_bike_slot = kNetNoSlot;
    int32_t server_tick = 0;       // 0: none yet
    int32_t clock_estimate = 0;    // advances one a tick once set
    int32_t server_value = 0;      // type 13: seconds to the restart
    std::array<int32_t, kNetSlots> ping_ticks{};
    std::array<int32_t, kNetSlots> last_state_tick{};
    std::array<int32_t, kNetSlots> state_flags{};
    std::array<bool, kNetSlots> remote{};
    std::array<NetRiderInfo, kNetSlots> riders;
    int last_reported_position = -1;
    int32_t last_sent_state_tick = -1;
    double last_send_time = -1e9;
    std::deque<OutgoingMessage> outgoing;
    int32_t next_out_sequence = 0;
    int32_t next_in_sequence = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> early;  // by sequence
    bool client_info_changed = false;
    NetRaceStart race;
    ServerSettings settings;

    // Who we are: the client info text's fields and the password.
    NetRiderInfo own_info;
    std::string password;
    uint32_t nonce = 0;
    Digest160 physics{};     // the physics shapes' digest we ride with
    double last_heard = 0;   // wall clock of the last datagram from the server

    // Upload of a file from "@outgoing/".
    bool uploading = false;
    bool upload_ready = false;  // the server said "sendready"
    std::vector<uint8_t> upload_data;
    size_t upload_offset = 0;
    std::string upload_name_message;  // "namefile " + name
    double upload_next_time = 0;
    int32_t upload_awaiting = -1;     // sequence of the last part queued, -1 none

    // Simulated conditions on the receiving side.
    double fake_lag = 0;      // seconds
    int fake_loss = 0;        // percent
    std::deque<ReceivedDatagram> delayed;
    std::mt19937 loss_rng{1};

    // What the step wants sent (to the server address).
    std::vector<std::vector<uint8_t>> outbox;
    double now = 0;   // wall clock of the current step
    int tick = 0;     // simulation tick of the current step
    ClientHooks hooks;
};

// The program's one connection.
NetClient& net_client();

// ---- what the menus and the console call ----

// Connects to "host[:port]" (default port 19800) with the player's rider
// info; shows "Contacting server". False (with a message) when already
// connected, the fixed data failed its check, the address does not resolve
// or no socket opens.
bool client_connect(NetClient& c, const std::string& server, const NetRiderInfo& me,
                    const std::string& password, double now);
// Leaving: the leaving packet goes out once a second until the server
// answers (state 15). Nothing when not connected.
void client_disconnect(NetClient& c);
// True while a connection exists (any state).
bool client_connected(const NetClient& c);
// Asks the server to restart the race (it restarts when most riders ask).
bool client_request_restart(NetClient& c);
// A chat line to every rider on the server (cut at 400 bytes, control
// characters dropped). False with "Not connected to server".
bool client_chat(NetClient& c, const std::string& text);
// The console's "sendfile NAME": uploads "@outgoing/NAME" to the server.
bool client_send_file(NetClient& c, const std::string& command_line);
// Every rider the server told us of, and our own, by slot.
std::vector<NetRiderRow> client_rider_table(const NetClient& c);
// "Ping - %dms (%dms offset)".
std::string client_ping_text(const NetClient& c);
// The player changed bike or names during a race: sent once racing.
void client_info_changed(NetClient& c, const NetRiderInfo& me);
// Whether the race is held in warm-up (connected, no rider of our own or the
// server's warm-up flag on our slot).
bool client_warming_up(const NetClient& c);

// ---- the state machine ----

// Starts a connection on an address without a socket (tests, fuzzers).
void client_start(NetClient& c, const NetAddress& server, const NetRiderInfo& me,
                  const std::string& password, double now);
// One tick: every datagram handled in order, then what the state sends.
void client_step(NetClient& c, double now, int tick, std::vector<ReceivedDatagram> in);
// One datagram (what client_step does with each).
void client_handle_datagram(NetClient& c, const NetAddress& from, const uint8_t* bytes, size_t len);
// Queues a reliable message (inner type and payload of at most 466 bytes).
// False with "Not connected to server" when there is no connection, or when
// the queue is full.
bool client_queue_reliable(NetClient& c, int inner_type, const std::vector<uint8_t>& payload);
// Back to a fresh record (socket closed, queues emptied, defaults back).
void client_reset(NetClient& c);

// The game's step: drains the socket, client_step, sends the outbox.
void client_network_step(NetClient& c, double now, int tick);
