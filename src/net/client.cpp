/*
 * Runs the client side of a networked race over UDP datagrams, all held in one NetClient.
 * client_connect resolves the server, opens a socket and starts a handshake. Its state
 * (contacting, sending info, track and bike acknowledgements, joining, racing, restarting,
 * leaving) moves on as server packets are accepted, and the state's own packet is repeated once a
 * second outside racing. client_network_step runs each frame: it reads the socket and passes
 * datagrams to client_step, which may delay them, dispatches them, times out a silent server and
 * moves a file upload along. It also resends the first unacknowledged reliable message and, while
 * racing, reports lap positions and the own rider's state; everything left in outbox is then sent.
 * Reliable messages go out in sequence order, and incoming ones are handled in order, with early
 * ones held in a sorted list.
 */
#include "net/client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/datafile.h"
#include "net/protocol.h"
#include "race/rules.h"

namespace {

constexpr double kSendInterval = 1.0;     // the state's packet, once a second
constexpr double kResendInterval = 0.5;   // an unacknowledged reliable message
constexpr double kUploadInterval = 0.25;  // one file part
constexpr double kSilentServer = 10.0;    // nothing heard: the connection is gone
constexpr int32_t kEarlyWindow = 64;      // reliable messages held ahead of order
constexpr size_t kOutgoingCap = 64;       // reliable messages waiting
constexpr size_t kDelayQueueCap = 1024;   // simulated lag
constexpr int kMaxCoursePosition = 1 << 16;
constexpr size_t kChatCap = 400;
constexpr int32_t kMaxNetTick = 1 << 30;
// Caps a measured ping at 60 seconds of ticks at 128 a second.
constexpr int64_t kMaxPingTicks = 60 * 128;

// Does nothing when no show hook is set.
void show(NetClient& c, const std::string& text) {
    if (c.hooks.show) c.hooks.show(c.hooks.user, text);
}

ClientHeader header_of(const NetClient& c) {
    return ClientHeader{c.slot, c.connection_id};
}

// Only queues the datagram; client_network_step and client_connect do the actual sending.
void send(NetClient& c, Bytes bytes) {
    c.outbox.push_back(std::move(bytes));
}

RiderText to_text(const NetRiderInfo& r) {
    RiderText t;
    t.bike = r.bike;
    for (int i = 0; i < 4; ++i) t.appearance[i] = r.appearance[i];
    t.number = r.number;
    t.name = r.name;
    return t;
}

NetRiderInfo from_text(const RiderText& t) {
    NetRiderInfo r;
    r.bike = t.bike;
    for (int i = 0; i < 4; ++i) r.appearance[i] = t.appearance[i];
    r.number = t.number;
    r.name = t.name;
    return r;
}

// Starts zeroed, then is filled from the hex text of the physics shape digest.
Digest160 physics_digest() {
    Digest160 d{};
    digest_from_hex(physics_shape_digest_hex().c_str(), d);
    return d;
}

// Only the handshake states have a packet; racing and any other state send nothing here.
void send_state_packet(NetClient& c) {
    ClientHeader h = header_of(c);
    switch (c.state) {
        case kClientContacting:
            show(c, "Contacting server");
            send(c, encode_contact(!c.password.empty()));
            break;
        case kClientSendingInfo:
            show(c, "Sending client info");
            send(c, encode_client_info(h, password_proof(c.password, c.connection_id), c.nonce,
                                       c.physics, format_rider_text(to_text(c.own_info))));
            break;
        case kClientTrackAcked:
            show(c, "Sending track acknowledgment");
            send(c, encode_race_ack(kPacketTrackAck, h, c.race_id));
            break;
        case kClientBikeAcked: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "Sending bike acknowledgment %d", c.last_bike_slot);
            show(c, buf);
            send(c, encode_bike_ack(h, c.race_id, c.last_bike_slot));
            break;
        }
        case kClientJoining:
            send(c, encode_race_ack(kPacketJoining, h, c.race_id));
            break;
        case kClientRestarting:
            show(c, "Sending restart");
            send(c, encode_race_ack(kPacketRestart, h, c.race_id));
            break;
        case kClientLeaving:
            show(c, "Disconnecting");
            send(c, encode_leaving(h));
            break;
        default:
            break;
    }
}

// Resets everything tied to one race. last_sent_state_tick -1 keeps the first own state from being
// taken for a repeat.
void clear_race_tables(NetClient& c) {
    c.ping_ticks.fill(0);
    c.last_state_tick.fill(0);
    c.state_flags.fill(0);
    c.remote.fill(false);
    for (auto& r : c.riders) r = NetRiderInfo{};
    c.last_bike_slot = kNetNoSlot;
    c.own_rider_slot = kNetNoSlot;
    c.server_tick = 0;
    c.clock_estimate = 0;
    c.last_reported_position = 0;
    c.last_sent_state_tick = -1;
}

// The clock part of clock and states packets.
void take_clock(NetClient& c, int32_t server_tick, int32_t echo) {
    // A clock no race reaches (over 97 days) is not taken: every tick sum
    // below stays far from overflowing.
    if (server_tick < 0 || server_tick > kMaxNetTick) return;
    // The ping is the local tick minus the tick the server echoes, clamped to 0..kMaxPingTicks:
    // tick 1000 with echo 968 stores 32 ticks, shown as 250 ms.
    if (echo != 0 && c.slot < kNetSlots)
        c.ping_ticks[c.slot] = static_cast<int32_t>(
            std::clamp<int64_t>(int64_t(c.tick) - int64_t(echo), 0, kMaxPingTicks));
    // The first clock heard sets the local clock to the server's, through the hook and c.tick.
    if (c.server_tick == 0) {
        if (c.hooks.set_clock) c.hooks.set_clock(c.hooks.user, server_tick);
        c.tick = server_tick;
    }
    // Only a later server tick is taken; client_step then counts clock_estimate up by one each
    // step until the next one arrives.
    if (server_tick > c.server_tick) {
        c.server_tick = server_tick;
        c.clock_estimate = server_tick;
    }
    // The first clock while joining is what moves the client into racing.
    if (c.state == kClientJoining) {
        show(c, race_length_label(c.race.duration_ticks, c.race.extra_laps));
        c.state = kClientRacing;
    }
}

// ---- server commands and messages ----

void handle_command(NetClient& c, const std::string& raw) {
    std::string cmd = clean_text(raw);
    // Matches a whole word, followed by the end or a space: "knockout 3" matches "knockout" but
    // "knockouts" does not.
    auto starts = [&](const char* word) {
        size_t n = std::strlen(word);
        return cmd.compare(0, n, word) == 0 && (cmd.size() == n || cmd[n] == ' ');
    };
    if (starts("no_arcade")) {
        // The hook runs every time, but the message shows only when arcade was still on.
        bool was = !c.settings.arcade_disabled;
        c.settings.arcade_disabled = true;
        if (c.hooks.arcade_off) c.hooks.arcade_off(c.hooks.user);
        if (was) show(c, "Arcade physics disabled");
    } else if (starts("off_course_bias") || starts("off_course_scale")) {
        bool bias = starts("off_course_bias");
        // 15 and 16 are the lengths of the two command words, so p points just after the word.
        const char* p = cmd.c_str() + (bias ? 15 : 16);
        char* end = nullptr;
        double v = std::strtod(p, &end);
        if (end != p && std::isfinite(v)) {
            if (bias) c.settings.off_course_bias = static_cast<float>(v);
            else c.settings.off_course_scale = static_cast<float>(v);
        }
    } else if (starts("knockout")) {
        // Eight is the length of "knockout". All 16 entries are always written: "knockout 5 x 7"
        // gives 5, 5, 7 and then 7 for the rest.
        const char* p = cmd.c_str() + 8;
        int last = 0;
        for (int i = 0; i < 16; ++i) {
            char* end = nullptr;
            long v = std::strtol(p, &end, 10);
            // Numbers outside ±1000000 are handled as unreadable words.
            if (end != p && v >= -1000000 && v <= 1000000) {
                last = static_cast<int>(v);
                p = end;
            } else {
                // Unreadable: skip the word, repeat the last value.
                while (*p == ' ') ++p;
                while (*p && *p != ' ') ++p;
            }
            c.settings.knockout[i] = last;
        }
        c.settings.knockout_set = true;
    } else if (cmd == "sendready") {
        if (!c.uploading) return;  // no upload announced
        // Setting the next time to now lets step_upload send the first part on its next call.
        c.upload_ready = true;
        c.upload_next_time = c.now;
    } else if (cmd == "senddenied") {
        if (!c.uploading) return;
        show(c, "Send file denied");
        c.uploading = false;
        c.upload_ready = false;
        c.upload_data.clear();
    }
}

void handle_server_message(NetClient& c, uint8_t inner, const Bytes& payload) {
    if (inner == kInnerText) {
        std::string text = clean_text(std::string(payload.begin(), payload.end()));
        show(c, text);
        if (c.hooks.server_text) c.hooks.server_text(c.hooks.user, text);
    } else if (inner == kInnerLaps) {
        int32_t race_id = 0;
        std::vector<LapCrossing> list;
        if (!decode_lap_crossings(payload, race_id, list)) return;
        // Crossings for any race but the current one are dropped.
        if (!c.have_race_id || race_id != c.race_id) return;
        for (const LapCrossing& x : list) {
            // The own rider's crossings and slots not known as remote riders are skipped.
            if (x.slot < 0 || x.slot >= kNetSlots || x.slot == c.own_rider_slot) continue;
            if (!c.remote[x.slot]) continue;
            // The position sizes the rider's crossing list: keep it to a race.
            if (x.position < 0 || x.position >= kMaxCoursePosition) continue;
            if (x.tick < -1 || x.tick > kMaxNetTick) continue;
            if (c.hooks.lap_crossing) c.hooks.lap_crossing(c.hooks.user, x.slot, x.position, x.tick);
        }
        // Called for every decoded list of this race, even when every crossing was skipped.
        if (c.hooks.standings_changed) c.hooks.standings_changed(c.hooks.user);
    } else if (inner == kInnerCommand) {
        handle_command(c, std::string(payload.begin(), payload.end()));
    }
}

// With next_in_sequence 10 and a window of 64: 74 and above are dropped with no ack, and below 10
// is acked again but not handled. 11 to 73 are acked and held once, and 10 is handled together
// with any held run after it.
void handle_reliable(NetClient& c, const ServerPacket& p) {
    int32_t seq = p.sequence;
    // Too far ahead to hold: no acknowledgement, the server sends it again.
    if (seq >= c.next_in_sequence + kEarlyWindow) return;
    send(c, encode_client_ack(header_of(c), seq));
    if (seq < c.next_in_sequence) return;
    if (seq > c.next_in_sequence) {
        auto at = std::lower_bound(c.early.begin(), c.early.end(), seq,
                                   [](const auto& e, int32_t s) { return e.first < s; });
        if (at != c.early.end() && at->first == seq) return;
        Bytes held;
        // A held message keeps its inner type as the first byte, ahead of its payload.
        held.push_back(p.inner);
        held.insert(held.end(), p.payload.begin(), p.payload.end());
        c.early.insert(at, {seq, std::move(held)});
        return;
    }
    handle_server_message(c, p.inner, p.payload);
    ++c.next_in_sequence;
    // Handles the held run that is now in order, and stops once the client is no longer active.
    while (c.active && !c.early.empty() && c.early.front().first == c.next_in_sequence) {
        Bytes held = std::move(c.early.front().second);
        c.early.erase(c.early.begin());
        handle_server_message(c, held[0], Bytes(held.begin() + 1, held.end()));
        ++c.next_in_sequence;
    }
    // What is left behind the window can never be handled.
    while (!c.early.empty() && c.early.front().first < c.next_in_sequence)
        c.early.erase(c.early.begin());
}

// A track is a folder of the game data ("motocross", "tracks/hillside"):
// never a path from the root or one that climbs out.
bool track_name_safe(const std::string& name) {
    // Rejects empty names, names over 255 bytes, a leading '/', any "..", control bytes, DEL and
    // backslashes; "tracks/hillside" passes and "../x" does not.
    if (name.empty() || name.size() > 255 || name[0] == '/') return false;
    if (name.find("..") != std::string::npos) return false;
    for (char ch : name) {
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 32 || u == 127 || ch == '\\') return false;
    }
    return true;
}

void handle_datagram(NetClient& c, const uint8_t* bytes, size_t len) {
    ServerPacket p;
    if (!decode_server_packet(bytes, len, p)) return;
    // Any packet that decodes counts as hearing from the server, even one the current state
    // ignores.
    c.last_heard = c.now;
    const int s = c.state;
    const bool in_race = s == kClientJoining || s == kClientRacing;
    switch (p.type) {
        case kPacketFull:
            show(c, "Server is full");
            break;
        case kPacketWelcome:
            if (s != kClientContacting) break;
            // A version mismatch ends the connection through the leaving state.
            if (p.version != kProtocolVersion) {
                show(c, "Server version does not match client version");
                c.state = kClientLeaving;
                break;
            }
            if (p.slot < 0 || p.slot >= kNetSlots) break;
            c.slot = p.slot;
            c.connection_id = p.connection_id;
            c.state = kClientSendingInfo;
            // An old last send time makes the next client_step send the new state's packet at
            // once; later cases use it for the same reason.
            c.last_send_time = -1e9;
            break;
        case kPacketTrack: {
            if (s != kClientSendingInfo && s != kClientRestarting) break;
            // Once a race id is known, a track packet for another race is ignored.
            if (c.have_race_id && p.race_id != c.race_id) break;
            std::string track = p.text;
            if (!track_name_safe(track) ||
                (c.hooks.track_installed && !c.hooks.track_installed(c.hooks.user, track))) {
                char buf[200];
                std::snprintf(buf, sizeof buf, "Can't find track '%.150s'",
                              clean_text(track, 150).c_str());
                show(c, buf);
                c.state = kClientLeaving;
                break;
            }
            c.have_race_id = true;
            c.race_id = p.race_id;
            c.race.race_id = p.race_id;
            // Server values are clamped before use so later tick sums stay in range.
            c.race.duration_ticks = std::clamp(p.duration, 0, kMaxNetTick);
            c.race.extra_laps = std::clamp(p.extra_laps, 0, 1000);
            c.race.start_tick = std::clamp(p.start_tick, 0, kMaxNetTick);
            c.race.track_digest = p.digest;
            c.race.track = track;
            // Tables are cleared before any bike info for this race arrives.
            clear_race_tables(c);
            c.state = kClientTrackAcked;
            c.last_send_time = -1e9;
            break;
        }
        case kPacketBikeInfo: {
            if (s != kClientTrackAcked && s != kClientBikeAcked) break;
            if (p.race_id != c.race_id) break;
            if (p.slot < 0 || p.slot >= kNetSlots) break;
            // Bike infos must come in rising slot order; a repeat or an older slot is ignored, and
            // the last slot taken is what gets acknowledged.
            if (c.last_bike_slot != kNetNoSlot && p.slot <= c.last_bike_slot) break;
            RiderText t;
            if (!parse_rider_text(p.text, t)) break;
            c.riders[p.slot] = from_text(t);
            c.remote[p.slot] = true;
            c.last_bike_slot = p.slot;
            c.state = kClientBikeAcked;
            c.last_send_time = -1e9;
            break;
        }
        case kPacketRace: {
            if (s != kClientTrackAcked && s != kClientBikeAcked) break;
            if (p.race_id != c.race_id) break;
            // An own slot equal to kNetNoSlot is accepted, and then riders and remote stay as they
            // are.
            if (p.own_slot < 0 || p.own_slot > kNetNoSlot) break;
            RiderText t;
            parse_rider_text(p.text, t);
            c.own_rider_slot = p.own_slot;
            c.race.own_rider_slot = p.own_slot;
            c.race.own_info = from_text(t);
            if (p.own_slot < kNetSlots) {
                c.remote[p.own_slot] = false;
                c.riders[p.own_slot] = c.race.own_info;
            }
            std::vector<int> remote;
            for (int i = 0; i < kNetSlots; ++i)
                if (c.remote[i]) remote.push_back(i);
            // start_race may overwrite local with the digest of the installed track; any
            // difference from the server's digest, or a refusal, ends the connection.
            Digest160 local = c.race.track_digest;
            bool ok = true;
            if (c.hooks.start_race) ok = c.hooks.start_race(c.hooks.user, c.race, remote, local);
            if (!ok || !(local == c.race.track_digest)) {
                char buf[200];
                std::snprintf(buf, sizeof buf,
                              "Client track modified - does not match server's track (%.100s)",
                              c.race.track.c_str());
                show(c, buf);
                c.state = kClientLeaving;
                break;
            }
            c.last_reported_position = 0;
            c.state = kClientJoining;
            c.last_send_time = -1e9;
            break;
        }
        case kPacketClock:
            if (!in_race || p.race_id != c.race_id) break;
            take_clock(c, p.server_tick, p.echo);
            break;
        case kPacketStates:
            if (!in_race || p.race_id != c.race_id) break;
            for (const StateEntry& e : p.states) {
                // Our own slot: the server tells us whether we only warm up.
                if (e.slot < kNetSlots && e.slot == c.own_rider_slot) {
                    c.state_flags[e.slot] = e.flags;
                    continue;
                }
                if (e.slot >= kNetSlots || !c.remote[e.slot]) continue;
                if (e.tick < 0 || e.tick > kMaxNetTick) continue;
                // A state no newer than the last one taken for that slot is dropped, so late
                // datagrams can't move a rider back.
                if (e.tick <= c.last_state_tick[e.slot]) continue;
                c.last_state_tick[e.slot] = e.tick;
                c.state_flags[e.slot] = e.flags;
                if (c.hooks.rider_state)
                    c.hooks.rider_state(c.hooks.user, e.slot, e.tick, e.flags, e.record);
            }
            if (p.states_short) show(c, "State packet too small");
            take_clock(c, p.server_tick, p.echo);
            break;
        case kPacketValue:
            if (in_race) c.server_value = p.value;
            break;
        case kPacketRestart:
            // Only a newer race id starts a restart.
            if (!in_race || p.race_id <= c.race_id) break;
            c.race_id = p.race_id;
            c.state = kClientRestarting;
            c.last_send_time = -1e9;
            break;
        case kPacketLeaving:
            show(c, "Disconnected");
            client_reset(c);
            break;
        case kPacketRefused: {
            std::string text = clean_text(p.text);
            show(c, text.empty() ? std::string("Refused") : text);
            c.state = kClientLeaving;
            break;
        }
        case kPacketReliable:
            handle_reliable(c, p);
            break;
        case kPacketAck:
            // Only the front message is acknowledged, since only the front of the queue is ever
            // sent.
            if (!c.outgoing.empty() && c.outgoing.front().sequence == p.sequence)
                c.outgoing.pop_front();
            break;
        default:
            break;
    }
}

// Simulated lag and loss: the receiving side holds datagrams back.
void delay_incoming(NetClient& c, std::vector<ReceivedDatagram>& in) {
    for (ReceivedDatagram& d : in) {
        // Datagrams are dropped when the delay queue is full or they are oversized.
        if (c.delayed.size() >= kDelayQueueCap || d.bytes.size() > kMaxDatagram) continue;
        std::uniform_int_distribution<int> pick(0, 32767);
        // fake_loss is a percentage: loss 10 drops draws below 3270 of 0..32767, about 10%.
        if (pick(c.loss_rng) < c.fake_loss * 327) continue;
        d.arrival = c.now;
        c.delayed.push_back(std::move(d));
    }
    in.clear();
    // Datagrams come out in arrival order once fake_lag seconds have passed since they were
    // queued.
    while (!c.delayed.empty() && c.delayed.front().arrival + c.fake_lag <= c.now) {
        in.push_back(std::move(c.delayed.front()));
        c.delayed.pop_front();
    }
}

void step_upload(NetClient& c) {
    if (!c.uploading || !c.upload_ready || c.now < c.upload_next_time) return;
    // One part at a time: the next waits until the last is acknowledged.
    for (const OutgoingMessage& m : c.outgoing)
        if (m.sequence == c.upload_awaiting) return;
    c.upload_next_time = c.now + kUploadInterval;
    if (c.upload_offset < c.upload_data.size()) {
        size_t n = std::min(kUploadPartBytes, c.upload_data.size() - c.upload_offset);
        // Each part is the ten bytes "sendpart -" followed by up to kUploadPartBytes of data.
        static const char kPart[] = "sendpart -";
        Bytes part;
        part.reserve(10 + n);
        part.insert(part.end(), kPart, kPart + 10);
        part.insert(part.end(), c.upload_data.begin() + static_cast<long>(c.upload_offset),
                    c.upload_data.begin() + static_cast<long>(c.upload_offset + n));
        // The part takes the next outgoing sequence. If it can't be queued, the offset stays and
        // the same part is tried again after the interval.
        c.upload_awaiting = c.next_out_sequence;
        if (client_queue_reliable(c, kInnerCommand, part)) c.upload_offset += n;
        return;
    }
    // Once every part is queued, the name message follows and the upload state is cleared.
    Bytes name(c.upload_name_message.begin(), c.upload_name_message.end());
    client_queue_reliable(c, kInnerCommand, name);
    c.uploading = false;
    c.upload_ready = false;
    c.upload_data.clear();
    c.upload_awaiting = -1;
}

}  // namespace

NetClient& net_client() {
    static NetClient c;
    return c;
}

// Closes the socket and clears everything except the hooks and the simulated lag and loss.
void client_reset(NetClient& c) {
    if (c.socket >= 0) net_close(c.socket);
    ClientHooks hooks = c.hooks;
    double lag = c.fake_lag;
    int loss = c.fake_loss;
    c = NetClient{};
    c.hooks = hooks;
    c.fake_lag = lag;
    c.fake_loss = loss;
    clear_race_tables(c);
}

void client_start(NetClient& c, const NetAddress& server, const NetRiderInfo& me,
                  const std::string& password, double now) {
    // The socket is taken out before the reset so the reset doesn't close it, then put back.
    int socket = c.socket;
    c.socket = -1;
    client_reset(c);
    c.socket = socket;
    c.active = true;
    c.server = server;
    c.own_info = me;
    c.password = password;
    c.physics = physics_digest();
    c.nonce = client_nonce(now);
    c.now = now;
    c.last_heard = now;
    c.state = kClientContacting;
    // The contact packet goes out below, so the once-a-second repeat counts from now.
    c.last_send_time = now;
    send_state_packet(c);
}

bool client_connect(NetClient& c, const std::string& server, const NetRiderInfo& me,
                    const std::string& password, double now) {
    // A client already connected is left as it is.
    if (c.active) return false;
    if (!physics_shapes_match()) {
        show(c, "Fixed file mismatch");
        return false;
    }
    NetAddress address;
    if (!net_resolve(server, kDefaultServerPort, address)) {
        show(c, "Can't resolve address");
        return false;
    }
    int s = net_open();
    if (s < 0) {
        show(c, "Can't create socket");
        return false;
    }
    client_reset(c);
    c.socket = s;
    client_start(c, address, me, password, now);
    // The contact packet goes out at once.
    for (const Bytes& b : c.outbox)
        if (net_send(s, b.data(), b.size(), c.server) < 0 && !net_last_error().empty())
            show(c, "sendto error (" + net_last_error().substr(0, 100) + ")");
    c.outbox.clear();
    return true;
}

void client_disconnect(NetClient& c) {
    if (!c.active) return;
    // The leaving packet goes out on the next step and is repeated every second. The client stays
    // active until the server answers with its leaving packet or falls silent.
    c.state = kClientLeaving;
    c.last_send_time = -1e9;
}

bool client_connected(const NetClient& c) {
    return c.active;
}

bool client_queue_reliable(NetClient& c, int inner_type, const std::vector<uint8_t>& payload) {
    if (!c.active) {
        show(c, "Not connected to server");
        return false;
    }
    // Fails with 64 messages waiting or a payload over the limit. resend_time 0 makes the message
    // due on the first step that finds it at the front.
    if (c.outgoing.size() >= kOutgoingCap || payload.size() > kMaxReliablePayload) return false;
    OutgoingMessage m;
    m.sequence = c.next_out_sequence++;
    m.resend_time = 0;
    m.bytes = encode_client_reliable(header_of(c), m.sequence, static_cast<uint8_t>(inner_type),
                                     payload);
    c.outgoing.push_back(std::move(m));
    return true;
}

bool client_request_restart(NetClient& c) {
    static const char kRestart[] = "restart";
    // Seven is the length of "restart", so no terminator is sent.
    return client_queue_reliable(c, kInnerCommand, Bytes(kRestart, kRestart + 7));
}

bool client_chat(NetClient& c, const std::string& text) {
    std::string line = clean_text(text, kChatCap);
    // Cleaned and cut to kChatCap. An empty line is refused while connected; while not connected
    // the queue call reports that instead.
    if (line.empty() && c.active) return false;
    return client_queue_reliable(c, kInnerText, Bytes(line.begin(), line.end()));
}

bool client_send_file(NetClient& c, const std::string& command_line) {
    size_t i = 0;
    // Skip the command word and the white space after it.
    if (command_line.compare(0, 8, "sendfile") == 0) i = 8;
    while (i < command_line.size() && std::isspace(static_cast<unsigned char>(command_line[i]))) ++i;
    // "sendfile  replay_1.dat " yields the name "replay_1.dat".
    std::string name = command_line.substr(i);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    bool ok = !name.empty();
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.') ok = false;
    if (!ok || name.find("..") != std::string::npos) {
        show(c, "Filename may only contain alphanumeric characters, '_' or '.'");
        return false;
    }
    // The name message has to fit one reliable message.
    if (9 + name.size() > kMaxReliablePayload || 10 + name.size() > 1023) {
        show(c, "Filename too long");
        return false;
    }
    // A new file replaces an unfinished upload.
    if (c.uploading) {
        show(c, "Stopping previous transfer");
        c.uploading = false;
        c.upload_ready = false;
        c.upload_data.clear();
    }
    std::vector<uint8_t> data;
    // Read through the hook when one is set, or else from the "@outgoing/" folder.
    bool read = c.hooks.read_outgoing ? c.hooks.read_outgoing(c.hooks.user, name, data)
                                      : data_read_all(("@outgoing/" + name).c_str(), data);
    if (!read) {
        show(c, "Can't open file");
        return false;
    }
    static const char kSendfile[] = "sendfile";
    // Only the "sendfile" command goes now; the parts wait for the server's "sendready".
    if (!client_queue_reliable(c, kInnerCommand, Bytes(kSendfile, kSendfile + 8))) return false;
    c.uploading = true;
    c.upload_ready = false;
    c.upload_data = std::move(data);
    c.upload_offset = 0;
    c.upload_name_message = "namefile " + name;
    c.upload_awaiting = -1;
    show(c, "Sending file");
    return true;
}

std::vector<NetRiderRow> client_rider_table(const NetClient& c) {
    std::vector<NetRiderRow> rows;
    for (int i = 0; i < kNetSlots; ++i) {
        bool own = i == c.own_rider_slot;
        if (!own && !c.remote[i]) continue;
        NetRiderRow r;
        r.slot = i;
        r.own = own;
        r.name = c.riders[i].name;
        r.number = c.riders[i].number;
        r.bike = c.riders[i].bike;
        // The own row's ping sits under the connection slot, not the rider slot. Ticks become ms
        // at 128 a second: 32 ticks gives 250.
        int ping_slot = own ? c.slot : i;
        r.ping_ms = ping_slot < kNetSlots ? c.ping_ticks[ping_slot] * 1000 / 128 : 0;
        r.last_state_tick = c.last_state_tick[i];
        rows.push_back(r);
    }
    return rows;
}

std::string client_ping_text(const NetClient& c) {
    int ping = c.slot < kNetSlots ? c.ping_ticks[c.slot] * 1000 / 128 : 0;
    // The offset is how far the server clock estimate runs ahead of the local tick, and 0 before
    // any clock: 5064 against 5000 is 64 ticks, shown as 500 ms.
    int64_t ahead = c.clock_estimate ? int64_t(c.clock_estimate) - int64_t(c.tick) : 0;
    int offset = static_cast<int>(std::clamp<int64_t>(ahead * 1000 / 128, -1000000000, 1000000000));
    char buf[64];
    std::snprintf(buf, sizeof buf, "Ping - %dms (%dms offset)", ping, offset);
    return buf;
}

void client_info_changed(NetClient& c, const NetRiderInfo& me) {
    c.own_info = me;
    // The flag is sent by client_step, but only while racing.
    if (c.active) c.client_info_changed = true;
}

bool client_warming_up(const NetClient& c) {
    if (!c.active) return false;
    // True while connected with no own rider slot yet, or with kNetNoSlot.
    if (c.own_rider_slot >= kNetSlots) return true;
    return (c.state_flags[c.own_rider_slot] & kStateFlagWarmingUp) != 0;
}

void client_handle_datagram(NetClient& c, const NetAddress& from, const uint8_t* bytes, size_t len) {
    if (!c.active || !(from == c.server)) return;  // only the server speaks to us
    if (len > kMaxDatagram) return;
    handle_datagram(c, bytes, len);
}

void client_step(NetClient& c, double now, int tick, std::vector<ReceivedDatagram> in) {
    // Cleared on every step, so what a step queues must be sent before the next one.
    c.outbox.clear();
    if (!c.active) return;
    c.now = now;
    c.tick = tick;
    if (c.clock_estimate) ++c.clock_estimate;

    if (c.fake_lag > 0 || c.fake_loss > 0) delay_incoming(c, in);
    for (const ReceivedDatagram& d : in) {
        client_handle_datagram(c, d.from, d.bytes.data(), d.bytes.size());
        // A packet can reset the client (the server's leaving packet), so the rest of the step is
        // skipped.
        if (!c.active) return;
    }

    if (now - c.last_heard > kSilentServer) {
        show(c, "Connection timed out");
        client_reset(c);
        return;
    }

    step_upload(c);

    // Only the front reliable message is resent, every half second, until its ack pops it.
    if (!c.outgoing.empty() && c.outgoing.front().resend_time <= now) {
        c.outgoing.front().resend_time = now + kResendInterval;
        send(c, c.outgoing.front().bytes);
    }

    // Outside racing, the state's packet is repeated once a second.
    if (c.state != kClientRacing) {
        if (now - c.last_send_time >= kSendInterval) {
            c.last_send_time = now;
            send_state_packet(c);
        }
        return;
    }

    int position = 0, previous = -1, state_tick = tick;
    StateRecord state{};
    // The own_rider hook fills in the course position, the previous one, the state and its tick.
    bool own = c.own_rider_slot < kNetSlots && c.hooks.own_rider &&
               c.hooks.own_rider(c.hooks.user, position, previous, state, state_tick);
    if (own && position != c.last_reported_position) {
        // The reported position moves only when the report is queued, so a full queue retries it
        // on the next step.
        if (client_queue_reliable(c, kInnerLaps, encode_lap_report(c.race_id, position, previous)))
            c.last_reported_position = position;
    }
    // The state goes out every fourth tick, and only when its tick has changed.
    if (own && tick % 4 == 0 && state_tick != c.last_sent_state_tick) {
        c.last_sent_state_tick = state_tick;
        send(c, encode_rider_state(header_of(c), c.race_id, c.server_tick, state_tick, state));
    }
    if (c.client_info_changed) {
        std::string text = format_rider_text(to_text(c.own_info));
        if (client_queue_reliable(c, kInnerClientInfo, Bytes(text.begin(), text.end())))
            c.client_info_changed = false;
    }
}

void client_network_step(NetClient& c, double now, int tick) {
    if (!c.active) return;
    std::vector<ReceivedDatagram> in;
    if (c.socket >= 0) {
        uint8_t buf[kMaxDatagram + 1];
        // Reads at most 4096 datagrams a step; the buffer is one byte larger than the limit so
        // that oversized ones can be detected.
        for (int guard = 0; guard < 4096; ++guard) {
            NetAddress from;
            int n = net_receive(c.socket, buf, sizeof buf, from);
            if (n < 0) break;
            if (static_cast<size_t>(n) > kMaxDatagram) continue;  // oversized: dropped
            ReceivedDatagram d;
            d.from = from;
            d.bytes.assign(buf, buf + n);
            in.push_back(std::move(d));
        }
    }
    client_step(c, now, tick, std::move(in));
    // The step may have reset the client and closed its socket.
    if (c.socket < 0) return;
    for (const Bytes& b : c.outbox) {
        if (net_send(c.socket, b.data(), b.size(), c.server) < 0 && !net_last_error().empty())
            show(c, "sendto error (" + net_last_error().substr(0, 100) + ")");
    }
    c.outbox.clear();
}
