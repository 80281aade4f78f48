// The race-server protocol: every datagram between a client and the race
// server, as it is laid out on the wire. Encoding and decoding are pure
// functions over bytes; decoders check every length and field and refuse
// (return false) rather than read past the end.
//
// All integers are little-endian; "int" is 32-bit signed, "short" 16-bit
// unsigned. The first byte of every datagram is its type. No datagram is
// longer than 1024 bytes; a longer one is dropped unread.
//
// From the client (after the type byte):
//   0  contact        byte password set (1/0); 3 zero bytes; int client
//                     build (kClientBuild); int 20                  13 bytes
//   3  client info    int slot; int connection id; 4 bytes password proof;
//                     int client build; int nonce; 20 bytes physics digest;
//                     client info text                       41 + text bytes
//   5  track ack      int slot; int connection id; int race id     13 bytes
//   7  bike ack       int slot; int connection id; int race id;
//                     int last bike slot                           17 bytes
//   9  joining        int slot; int connection id; int race id     13 bytes
//   11 rider state    int slot; int connection id; int race id; int last
//                     server tick; int current tick; 39-byte state 60 bytes
//   14 restart ack    int slot; int connection id; int race id     13 bytes
//   15 leaving        int slot; int connection id                   9 bytes
//   17 reliable       int slot; int connection id; int sequence; byte inner
//                     type; payload (at most 466 bytes)    14 + payload bytes
//   18 ack            int slot; int connection id; int sequence    13 bytes
//
// From the server (after the type byte):
//   1  full           (nothing)
//   2  welcome        int slot; int connection id; int version (6)
//   4  track          int race id; int duration ticks; int extra laps; int
//                     start tick; 20-byte track digest; track name (rest)
//   6  bike info      int race id; int slot; rider text (rest)
//   8  race           int race id; int own rider slot (160 spectating);
//                     rider text for the client's slot (rest)
//   10 clock          int race id; int server tick; int echoed client tick
//   11 states         int race id; int server tick; int echoed client tick;
//                     int count; count entries of 47 bytes: short slot,
//                     short flags (bit 0: warming up), int tick, 39-byte state;
//                     a rider warming up also gets an entry for its own slot,
//                     whose flags are all its game takes from it
//   13 value          int seconds until the server restarts the race
//   14 restart        int new race id
//   15 disconnected   (nothing)
//   16 refused        message text (rest)
//   17 reliable       int sequence; byte inner type; payload (rest)
//   18 ack            int sequence
//
// Reliable inner types. Client: 3 client info text; 19 chat line; 21 lap
// report (int race id; int course position S; int crossing tick of S - 1);
// 24 upload or request: "sendfile", "sendpart -" + up to 256 bytes,
// "namefile " + file name, "restart" (asks for a restart; the server
// restarts when most riders ask). Server: 19 text message; 21 lap crossings
// (int race id; int count; count entries of int slot, int course position,
// int crossing tick); 24 command ("no_arcade", "off_course_bias %f",
// "off_course_scale %f", "knockout" + up to 16 integers, "sendready",
// "senddenied", and "keepalive", which asks only for the acknowledgement and
// which clients, like any command they do not know, ignore). The off-course
// values are only stored by the client.
//
// Rider text (client info, bike info, race): "bike|A|C|D|B\nnumber\nname"
// with the bike identifier and four appearance names, or the short form
// "bike\nnumber\nname" when the long one would not fit 982 bytes.
//
// Password proof: the first four bytes of RIPEMD-160(password text followed
// by the connection id as 4 little-endian bytes); 4 zero bytes without a
// password. The physics digest is RIPEMD-160 over the bike catalogue's
// physics values, so a server can refuse a client that rides different bikes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/digest.h"
#include "replay/record.h"

constexpr int kProtocolVersion = 6;
constexpr int kClientBuild = 1;
constexpr size_t kMaxDatagram = 1024;
constexpr size_t kMaxReliablePayload = 466;
constexpr size_t kMaxRiderText = 982;
constexpr size_t kMaxTextMessage = 1023;
constexpr size_t kUploadPartBytes = 256;
constexpr size_t kStateEntrySize = 47;
constexpr int kWireNoSlot = 160;
constexpr int kStateFlagWarmingUp = 1;

enum PacketType : uint8_t {
    kPacketContact = 0,
    kPacketFull = 1,
    kPacketWelcome = 2,
    kPacketClientInfo = 3,
    kPacketTrack = 4,
    kPacketTrackAck = 5,
    kPacketBikeInfo = 6,
    kPacketBikeAck = 7,
    kPacketRace = 8,
    kPacketJoining = 9,
    kPacketClock = 10,
    kPacketStates = 11,  // client: its rider's state; server: everyone's
    kPacketValue = 13,
    kPacketRestart = 14,  // client: restart acknowledgement
    kPacketLeaving = 15,  // server: disconnected
    kPacketRefused = 16,
    kPacketReliable = 17,
    kPacketAck = 18,
};

enum InnerType : uint8_t {
    kInnerClientInfo = 3,
    kInnerText = 19,  // server text; client chat
    kInnerLaps = 21,  // server lap crossings; client lap report
    kInnerCommand = 24,  // server command; client upload or request
};

using Bytes = std::vector<uint8_t>;

// ---- little-endian writing and bounds-checked reading ----

struct WireWriter {
    Bytes bytes;
    void u8(uint8_t v) { bytes.push_back(v); }
    void i16(int v);
    void i32(int32_t v);
    void raw(const void* p, size_t n);
    void text(const std::string& s) { raw(s.data(), s.size()); }
};

struct WireReader {
    const uint8_t* p = nullptr;
    size_t n = 0, pos = 0;
    bool ok = true;  // false once a read ran past the end
    WireReader(const uint8_t* bytes, size_t len) : p(bytes), n(len) {}
    size_t left() const { return pos <= n ? n - pos : 0; }
    uint8_t u8();
    int u16();
    int32_t i32();
    bool raw(void* out, size_t len);
    std::string rest();
};

// ---- the client's packets ----

struct ClientHeader {  // every client packet but contact
    int32_t slot = 0, connection_id = 0;
};

Bytes encode_contact(bool password_set);
Bytes encode_client_info(const ClientHeader& h, const std::array<uint8_t, 4>& proof, uint32_t nonce,
                         const Digest160& physics, const std::string& text);
// Track ack (5), joining (9), restart ack (14): header and race id.
Bytes encode_race_ack(uint8_t type, const ClientHeader& h, int32_t race_id);
Bytes encode_bike_ack(const ClientHeader& h, int32_t race_id, int32_t last_bike_slot);
Bytes encode_rider_state(const ClientHeader& h, int32_t race_id, int32_t last_server_tick,
                         int32_t tick, const StateRecord& r);
Bytes encode_leaving(const ClientHeader& h);
Bytes encode_client_reliable(const ClientHeader& h, int32_t sequence, uint8_t inner,
                             const Bytes& payload);
Bytes encode_client_ack(const ClientHeader& h, int32_t sequence);

// A client packet as the server reads it. Fields not in the type stay 0.
struct ClientPacket {
    uint8_t type = 0;
    ClientHeader h;
    bool password_set = false;   // contact
    int32_t build = 0;           // contact, client info
    std::array<uint8_t, 4> proof{};
    uint32_t nonce = 0;
    Digest160 physics{};
    std::string text;            // client info text
    int32_t race_id = 0;
    int32_t last_bike_slot = 0;  // bike ack
    int32_t last_server_tick = 0, tick = 0;  // rider state
    StateRecord record{};
    int32_t sequence = 0;        // reliable, ack
    uint8_t inner = 0;           // reliable
    Bytes payload;               // reliable
};
// False for an unknown type, a wrong length, or a field out of range.
bool decode_client_packet(const uint8_t* bytes, size_t len, ClientPacket& out);

// ---- the server's packets ----

Bytes encode_full();
Bytes encode_welcome(int32_t slot, int32_t connection_id, int32_t version = kProtocolVersion);
Bytes encode_track(int32_t race_id, int32_t duration, int32_t extra_laps, int32_t start_tick,
                   const Digest160& digest, const std::string& track);
Bytes encode_bike_info(int32_t race_id, int32_t slot, const std::string& rider_text);
Bytes encode_race(int32_t race_id, int32_t own_slot, const std::string& rider_text);
Bytes encode_clock(int32_t race_id, int32_t server_tick, int32_t echo);
struct StateEntry {
    int slot = 0;
    int flags = 0;
    int32_t tick = 0;
    StateRecord record{};
};
Bytes encode_states(int32_t race_id, int32_t server_tick, int32_t echo,
                    const std::vector<StateEntry>& entries);
// How many state entries fit one datagram.
constexpr size_t kStatesPerDatagram = (kMaxDatagram - 17) / kStateEntrySize;
Bytes encode_value(int32_t value);
Bytes encode_restart(int32_t race_id);
Bytes encode_disconnected();
Bytes encode_refused(const std::string& text);
Bytes encode_server_reliable(int32_t sequence, uint8_t inner, const Bytes& payload);
Bytes encode_server_ack(int32_t sequence);

struct ServerPacket {
    uint8_t type = 0;
    int32_t slot = 0, connection_id = 0, version = 0;  // welcome; slot also bike info
    int32_t race_id = 0, duration = 0, extra_laps = 0, start_tick = 0;  // track
    Digest160 digest{};
    std::string text;  // track name, rider text, refusal
    int32_t own_slot = 0;  // race
    int32_t server_tick = 0, echo = 0;  // clock, states
    std::vector<StateEntry> states;
    bool states_short = false;  // the datagram ended inside an entry
    int32_t value = 0;  // 13
    int32_t sequence = 0;
    uint8_t inner = 0;
    Bytes payload;
};
// False for an unknown type or a datagram too short for its fixed fields.
// A states packet that ends inside an entry keeps the whole entries and sets
// states_short; a count beyond what the datagram can hold is not trusted.
bool decode_server_packet(const uint8_t* bytes, size_t len, ServerPacket& out);

// ---- payloads ----

Bytes encode_lap_report(int32_t race_id, int32_t position, int32_t previous_tick);
struct LapCrossing {
    int32_t slot = 0, position = 0, tick = 0;
};
Bytes encode_lap_crossings(int32_t race_id, const std::vector<LapCrossing>& crossings);
// False when the count disagrees with the payload's length or is negative.
bool decode_lap_crossings(const Bytes& payload, int32_t& race_id, std::vector<LapCrossing>& out);
bool decode_lap_report(const Bytes& payload, int32_t& race_id, int32_t& position,
                       int32_t& previous_tick);

// ---- texts ----

struct RiderText {
    std::string bike;
    std::string appearance[4];
    std::string number;
    std::string name;
};
// The long form, or the short form when the long would pass 982 bytes.
std::string format_rider_text(const RiderText& r);
// Reads either form. Each field is cut to its cap (bike and appearance 63,
// number 3, name 63) and stripped of control characters and of anything a
// file name could climb with ("/", "\\", ".."); an unreadable text leaves
// the fields empty. False when the text has neither form.
bool parse_rider_text(const std::string& text, RiderText& out);
// A message for the screen: cut at 1023 bytes, control characters dropped
// (a trailing newline kept off).
std::string clean_text(const std::string& text, size_t cap = kMaxTextMessage);

// The password proof for a connection id.
std::array<uint8_t, 4> password_proof(const std::string& password, int32_t connection_id);
// The client nonce from the wall-clock seconds at connect.
uint32_t client_nonce(double wall_seconds);
