/*
 * Runs the race server as a state machine that never touches a socket: server_handle decodes one
 * datagram and dispatches it by type, server_tick advances the race clock and does all timed work,
 * and both only append datagrams to s.outbox and lines to s.log for the caller to deliver. A
 * client moves through contact, welcome, client info, track, track ack, one bike info per bike
 * ack, race, then joining and states. Each peer's reliable messages wait in a queue whose head
 * alone is resent until its ack pops it, while incoming reliable ones are delivered in sequence
 * order. restart_race bumps race_id and moves every peer onto the new race.
 */
#include "net/server.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "net/crossings.h"
#include "sim/catalogue.h"

namespace {

// Seconds between resends of a peer's head reliable message.
constexpr double kResend = 0.5;
// Seconds of silence after which server_tick frees a peer; 5 s is the limit for one that never
// sent acceptable client info.
constexpr double kSilentClient = 10.0;
constexpr double kUnconfirmedClient = 5.0;
constexpr double kKeepAliveAfter = 3.0;  // quiet this long: asked for an acknowledgement
constexpr double kContactInterval = 0.25;  // per address
// Chat lines a peer may send in one one-second window; further lines in that window are dropped.
constexpr int kChatLinesPerSecond = 4;
// Reliable messages a peer may have queued; queue_reliable drops any beyond this.
constexpr size_t kServerOutgoingCap = 256;  // reliable messages waiting per client
// How far ahead of next_in a reliable sequence may be and still be acked and held: with next_in
// 10, sequences 10 to 73 are taken, and 74 or more get no ack, so the client sends them again
// later.
constexpr int32_t kEarlyWindow = 64;
constexpr int32_t kLapTickSlack = 64;  // a client's clock may run a little ahead
constexpr double kJoinRestartDelay = 1.0;

void log(RaceServer& s, const std::string& line) {
    s.log.push_back(line);
}

// Only queues and counts the datagram; delivery is the caller's job.
void send_to(RaceServer& s, const NetAddress& to, Bytes bytes) {
    ++s.stats.datagrams_out;
    s.outbox.emplace_back(to, std::move(bytes));
}

void send_to_peer(RaceServer& s, int slot, Bytes bytes) {
    send_to(s, s.peers[static_cast<size_t>(slot)].address, std::move(bytes));
}

RaceField field_of(RaceServer& s) {
    return RaceField{s.tables, s.timing, s.riders};
}

// The rules' staleness hook, installed by restart_race: ticks since this rider's state last
// arrived, with 1 << 30 for an empty or out-of-range slot, or a rider silent since 10 s after the
// drop.
int last_state_age(void* user, int slot) {
    auto* s = static_cast<RaceServer*>(user);
    if (slot < 0 || slot >= kWireNoSlot) return 1 << 30;
    const ServerPeer& p = s->peers[static_cast<size_t>(slot)];
    if (!p.used) return 1 << 30;
    // A rider not heard from yet holds the race until 10 s after the drop.
    if (!p.has_state) return s->tick < s->start_tick + 10 * kTicksPerSecond ? 0 : 1 << 30;
    return s->tick - p.state_heard_tick;
}

// The sequence is taken only when the message is accepted, so a message dropped for a full queue
// or an unused slot leaves no gap in the numbering.
void queue_reliable(RaceServer& s, int slot, uint8_t inner, const Bytes& payload) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    if (!p.used || p.outgoing.size() >= kServerOutgoingCap) return;
    ServerReliable m;
    m.sequence = p.next_out++;
    m.bytes = encode_server_reliable(m.sequence, inner, payload);
    p.outgoing.push_back(std::move(m));
}

// Chat and server texts are capped at 1023 bytes, commands at the reliable payload limit of 466.
void queue_text(RaceServer& s, int slot, const std::string& text) {
    std::string t = clean_text(text);
    queue_reliable(s, slot, kInnerText, Bytes(t.begin(), t.end()));
}

void queue_command(RaceServer& s, int slot, const std::string& text) {
    std::string t = clean_text(text, kMaxReliablePayload);
    queue_reliable(s, slot, kInnerCommand, Bytes(t.begin(), t.end()));
}

// Resets the whole peer, so the next contact can take the slot; its queues and upload are
// discarded, but the slot stays in s.riders until the next restart.
void free_peer(RaceServer& s, int slot, const char* why) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    if (!p.used) return;
    char buf[160];
    std::snprintf(buf, sizeof buf, "left slot=%d name=%s (%s)", slot, p.info.name.c_str(), why);
    log(s, buf);
    p = ServerPeer{};
    // The rider stays in the race's standings, as on every client, where it
    // no longer holds the results up once it has been silent a second.
}

// Stamps the peer with the current race id; a track ack carrying that id is what starts send_race.
void send_track(RaceServer& s, int slot) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    p.race_id = s.race_id;
    send_to_peer(s, slot,
                 encode_track(s.race_id, race_duration_ticks(s.options.minutes),
                              static_cast<int32_t>(s.options.laps), s.start_tick, s.track_digest,
                              s.options.track));
}

bool any_other_rider(const RaceServer& s, int slot) {
    for (int r : s.riders)
        if (r != slot) return true;
    return false;
}

// The next rider's bike info above `after`, or the race packet.
void send_race(RaceServer& s, int slot, int after) {
    // The first call in a race registers the join; calls from later bike acks only continue the
    // bike info walk.
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    if (!p.joined) {
        p.joined = true;
        // Riders join at the gate before the drop; later joiners watch.
        // Those the race started with are in it already.
        bool listed = p.roster_race == s.race_id &&
                      std::find(s.riders.begin(), s.riders.end(), slot) != s.riders.end();
        p.has_rider = listed || (s.tick < s.start_tick && !s.rules.final_results);
        // Too late for this race: ride about until the next one.
        p.warming_up = !p.has_rider;
        if (p.has_rider && !listed) {
            bool others = any_other_rider(s, slot);
            if (std::find(s.riders.begin(), s.riders.end(), slot) == s.riders.end())
                s.riders.push_back(slot);
            // s.riders is kept sorted so the walk below goes up in slot order, matching the
            // client's rule of taking only slots above its last one.
            std::sort(s.riders.begin(), s.riders.end());
            reset_rider_timing(s.timing[static_cast<size_t>(slot)]);
            // Somebody new at the gate: everyone starts again, so that every
            // rider there is told of every other.
            if (others && p.roster_race != s.race_id && !s.restart_pending) {
                s.restart_pending = true;
                s.restart_at = s.now + kJoinRestartDelay;
            }
        }
        // Marking the peer as known to this race keeps a later join in the same race from asking
        // for another restart.
        p.roster_race = s.race_id;
        char buf[160];
        std::snprintf(buf, sizeof buf, "joined slot=%d race=%d rider=%d warmup=%d name=%s", slot,
                      s.race_id, p.has_rider ? 1 : 0, p.warming_up ? 1 : 0, p.info.name.c_str());
        log(s, buf);
        // Each server command from the options reaches the peer once per race, at its join.
        for (const std::string& c : s.options.commands) queue_command(s, slot, c);
    }
    // One rider's bike info per acknowledgement, in slot order: the client
    // takes only slots above its last one, so a lost one would be skipped
    // for good if the next were already on its way. The race packet comes
    // once every other rider is acknowledged.
    for (int r : s.riders) {
        // Example: riders {1, 4, 7} and peer 4. after = -1 sends slot 1's info; an ack with 1
        // skips 1 and 4 and sends 7; an ack with 7 finds none and falls through to the race
        // packet.
        if (r == slot || r <= after || !s.peers[static_cast<size_t>(r)].used) continue;
        send_to_peer(s, slot, encode_bike_info(s.race_id, r, s.peers[static_cast<size_t>(r)].info_text));
        return;
    }
    bool rides = p.has_rider || p.warming_up;
    // The peer's own slot when it rides or warms up, otherwise 160 for spectating.
    send_to_peer(s, slot, encode_race(s.race_id, rides ? slot : kWireNoSlot, p.info_text));
}

void restart_race(RaceServer& s) {
    ++s.race_id;
    s.tick = 0;
    // The gate drops gate_seconds after tick 0 of each race.
    s.start_tick = static_cast<int32_t>(s.options.gate_seconds * kTicksPerSecond);
    s.riders.clear();
    for (RiderTiming& t : s.timing) reset_rider_timing(t);
    // Rules are reset for a network race watched from no local slot, with last_state_age telling
    // them how stale each rider is.
    reset_race_rules(s.rules, race_duration_ticks(s.options.minutes), s.options.laps, s.start_tick,
                     s.gate_count);
    s.rules.network = true;
    s.rules.local_slot = kWireNoSlot;
    s.rules.hooks.user = &s;
    s.rules.hooks.last_state_age = last_state_age;
    s.restart_pending = false;
    for (size_t i = 0; i < s.peers.size(); ++i) {
        ServerPeer& p = s.peers[i];
        if (!p.used) continue;
        bool was_in = p.joined;
        p.joined = p.racing = p.has_rider = p.warming_up = p.has_state = false;
        p.wants_restart = false;
        p.last_state_tick = 0;
        p.roster_race = s.race_id;  // everyone here now is known to the new race
        // Everyone here rides the new race, so each is told of all the others
        // however their answers come in.
        if (p.confirmed && static_cast<int>(s.riders.size()) < s.options.max_riders) {
            s.riders.push_back(static_cast<int>(i));
            p.has_rider = true;
        }
        // Peers that had joined the old race get a restart packet; confirmed ones that had not are
        // sent the track; unconfirmed ones get nothing until their client info is accepted.
        if (was_in) send_to_peer(s, static_cast<int>(i), encode_restart(s.race_id));
        else if (p.confirmed) send_track(s, static_cast<int>(i));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "race %d", s.race_id);
    log(s, buf);
}

// ---- uploads ----

bool name_safe(const std::string& name) {
    // Only letters, digits, '_' and '.', no leading dot, at most 200 bytes: with no slash the file
    // stays inside the inbox, and no upload name can begin like the ".upload." temporary.
    if (name.empty() || name.size() > 200 || name[0] == '.') return false;
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '.') return false;
    return true;
}

// Writes to a mkstemp temporary in the inbox, syncs and closes it, then renames it to the target,
// so the target name only ever holds a complete file; on any failure the temporary is removed.
bool store_upload(RaceServer& s, const std::string& name, const Bytes& data) {
    std::string target = s.options.inbox + "/" + name;
    std::string temp = s.options.inbox + "/.upload.XXXXXX";
    std::vector<char> path(temp.begin(), temp.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    // write may store fewer bytes than asked, so the loop continues from where it stopped; a zero
    // or negative result ends it as a failure.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(path.data(), target.c_str()) != 0) ok = false;
    if (!ok) ::unlink(path.data());
    return ok;
}

// Closes the upload, discards what arrived and tells the client with "senddenied".
void deny_upload(RaceServer& s, int slot) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    p.upload_open = false;
    p.upload.clear();
    queue_command(s, slot, "senddenied");
}

void handle_upload(RaceServer& s, int slot, const Bytes& payload) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    auto starts = [&](const char* word) {
        size_t n = std::strlen(word);
        return payload.size() >= n && std::memcmp(payload.data(), word, n) == 0;
    };
    // Refused when no inbox is configured or it has already reached its byte limit.
    if (payload.size() == 8 && starts("sendfile")) {
        if (s.options.inbox.empty() || s.inbox_bytes >= s.options.max_inbox_bytes) {
            deny_upload(s, slot);
            return;
        }
        p.upload_open = true;
        p.upload.clear();
        queue_command(s, slot, "sendready");
    } else if (starts("sendpart -")) {
        if (!p.upload_open) return;
        p.upload.insert(p.upload.end(), payload.begin() + 10, payload.end());
        if (p.upload.size() > s.options.max_file_bytes ||
            s.inbox_bytes + p.upload.size() > s.options.max_inbox_bytes)
            deny_upload(s, slot);
    } else if (starts("namefile ")) {
        if (!p.upload_open) return;
        std::string name(payload.begin() + 9, payload.end());
        if (!name_safe(name) || !store_upload(s, name, p.upload)) {
            deny_upload(s, slot);
            return;
        }
        // inbox_bytes grows only by stored files and is what the limits above compare against.
        s.inbox_bytes += p.upload.size();
        char buf[300];
        std::snprintf(buf, sizeof buf, "upload slot=%d file=%s bytes=%zu", slot, name.c_str(),
                      p.upload.size());
        log(s, buf);
        p.upload_open = false;
        p.upload.clear();
    } else if (payload.size() == 7 && starts("restart")) {
        p.wants_restart = true;
        int asked = 0, everyone = 0;
        for (const ServerPeer& q : s.peers) {
            if (!q.used || !q.confirmed) continue;
            ++everyone;
            if (q.wants_restart) ++asked;
        }
        if (asked * 2 > everyone) {
            log(s, "restart asked by most riders");
            restart_race(s);
        }
    }
}

// ---- reliable messages from a client ----

void handle_client_message(RaceServer& s, int slot, uint8_t inner, const Bytes& payload) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    if (inner == kInnerText) {
        // The window restarts once a second has passed since it began; lines over the limit are
        // still counted.
        if (s.now - p.chat_window >= 1.0) {
            p.chat_window = s.now;
            p.chat_lines = 0;
        }
        if (++p.chat_lines > kChatLinesPerSecond) return;
        // The chat line, cut to 400 bytes, goes to every confirmed peer, the sender included.
        std::string text = clean_text(std::string(payload.begin(), payload.end()), 400);
        if (text.empty()) return;
        std::string line = p.info.name + ": " + text;
        log(s, "chat " + line);
        for (size_t i = 0; i < s.peers.size(); ++i)
            if (s.peers[i].used && s.peers[i].confirmed) queue_text(s, static_cast<int>(i), line);
    } else if (inner == kInnerLaps) {
        int32_t race_id = 0, position = 0, previous = 0;
        if (!decode_lap_report(payload, race_id, position, previous)) return;
        if (race_id != s.race_id || !p.has_rider || s.rules.final_results) return;
        RiderTiming& t = s.timing[static_cast<size_t>(slot)];
        // Example: with course_position 5, reported positions 3 to 8 are accepted; a previous tick
        // of -1 is allowed.
        int move = position - t.course_position;
        // Only a believable step along the course, never a crossing from the future.
        if (move < -2 || move > 3 || position < 1 || previous < -1 ||
            previous > s.tick + kLapTickSlack)
            return;
        // The report says the rider crossed position - 1 at the previous tick; only a crossing the
        // rules accept is relayed to the other joined peers before the standings are recomputed.
        if (!apply_net_crossing(s.rules, field_of(s), slot, position - 1, previous)) return;
        std::vector<LapCrossing> one{{slot, position - 1, previous}};
        Bytes relay = encode_lap_crossings(s.race_id, one);
        for (size_t i = 0; i < s.peers.size(); ++i)
            if (static_cast<int>(i) != slot && s.peers[i].used && s.peers[i].joined)
                queue_reliable(s, static_cast<int>(i), kInnerLaps, relay);
        update_standings(s.rules, field_of(s), s.tick);
    } else if (inner == kInnerCommand) {
        handle_upload(s, slot, payload);
    } else if (inner == kInnerClientInfo) {
        // A rider changing its info mid-session is accepted only with a known bike; others learn
        // it from info_text at their next join.
        RiderText t;
        std::string text(payload.begin(), payload.end());
        if (parse_rider_text(text, t) && find_bike_model(t.bike.c_str())) {
            p.info = t;
            p.info_text = format_rider_text(t);  // the others hear of it next race
        }
    }
}

void handle_reliable(RaceServer& s, int slot, const ClientPacket& c) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    int32_t seq = c.sequence;
    // Too far ahead: neither acked nor stored.
    if (seq >= p.next_in + kEarlyWindow) return;  // the client sends it again
    // Everything in the window is acked, duplicates included, because the client resends until it
    // sees an ack.
    send_to_peer(s, slot, encode_server_ack(seq));
    if (seq < p.next_in) return;
    // Held sorted by sequence with the inner type as the first byte; a sequence already held is
    // ignored.
    if (seq > p.next_in) {
        auto at = std::lower_bound(p.early.begin(), p.early.end(), seq,
                                   [](const auto& e, int32_t v) { return e.first < v; });
        if (at != p.early.end() && at->first == seq) return;
        Bytes held;
        held.push_back(c.inner);
        held.insert(held.end(), c.payload.begin(), c.payload.end());
        p.early.insert(at, {seq, std::move(held)});
        return;
    }
    handle_client_message(s, slot, c.inner, c.payload);
    ++p.next_in;
    // Delivers the held messages that now follow in order, stopping at a gap or when the peer slot
    // is no longer in use.
    while (s.peers[static_cast<size_t>(slot)].used && !p.early.empty() &&
           p.early.front().first == p.next_in) {
        Bytes held = std::move(p.early.front().second);
        p.early.erase(p.early.begin());
        handle_client_message(s, slot, held[0], Bytes(held.begin() + 1, held.end()));
        ++p.next_in;
    }
}

void handle_contact(RaceServer& s, const NetAddress& from) {
    // One answer per address every 0.25 s; the remembered addresses are forgotten all at once past
    // 4096.
    for (auto& [a, t] : s.recent_contacts)
        if (a == from) {
            if (s.now - t < kContactInterval) return;
            t = s.now;
            goto answered;
        }
    if (s.recent_contacts.size() > 4096) s.recent_contacts.clear();
    s.recent_contacts.emplace_back(from, s.now);
answered:
    for (size_t i = 0; i < s.peers.size(); ++i) {
        ServerPeer& p = s.peers[i];
        // An address already seated gets its slot and connection id again, as when the first
        // welcome was lost.
        if (p.used && p.address == from) {
            send_to(s, from, encode_welcome(static_cast<int32_t>(i), p.connection_id));
            return;
        }
    }
    // Only slots below max_riders, clamped to 1 to 160, are handed out.
    int limit = std::clamp(s.options.max_riders, 1, kWireNoSlot);
    for (int i = 0; i < limit; ++i) {
        ServerPeer& p = s.peers[static_cast<size_t>(i)];
        if (p.used) continue;
        p = ServerPeer{};
        p.used = true;
        p.address = from;
        // A random positive id with the low bit set, so never 0.
        p.connection_id = static_cast<int32_t>(s.rng() & 0x7FFFFFFF) | 1;
        p.welcomed_at = p.last_heard = s.now;
        send_to(s, from, encode_welcome(i, p.connection_id));
        log(s, "contact slot=" + std::to_string(i) + " from " + net_address_text(from));
        return;
    }
    send_to(s, from, encode_full());
}

// Each refusal frees the slot, so the client must make contact again.
void handle_client_info(RaceServer& s, int slot, const ClientPacket& c) {
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    if (c.proof != password_proof(s.options.password, p.connection_id)) {
        send_to_peer(s, slot, encode_refused("Wrong password"));
        log(s, "refused slot=" + std::to_string(slot) + ": wrong password");
        p = ServerPeer{};
        return;
    }
    if (!(c.physics == s.physics_digest)) {
        send_to_peer(s, slot, encode_refused("Physics files do not match the server's"));
        log(s, "refused slot=" + std::to_string(slot) + ": physics files differ");
        p = ServerPeer{};
        return;
    }
    RiderText t;
    if (!parse_rider_text(c.text, t) || !find_bike_model(t.bike.c_str())) {
        send_to_peer(s, slot, encode_refused("Unknown bike"));
        p = ServerPeer{};
        return;
    }
    // Only the first accepted info sets the rider; a repeated client info just has the track sent
    // again.
    if (!p.confirmed) {
        p.confirmed = true;
        p.info = t;
        p.info_text = format_rider_text(t);
        log(s, "rider slot=" + std::to_string(slot) + " name=" + t.name + " bike=" + t.bike);
    }
    send_track(s, slot);
}

}  // namespace

void server_start(RaceServer& s, const ServerOptions& options, const Digest160& track_digest,
                  const Digest160& physics_digest, const TimingTables& tables, double now) {
    s.options = options;
    s.track_digest = track_digest;
    s.physics_digest = physics_digest;
    s.tables = tables;
    s.gate_count = static_cast<int>(tables.gates.size());
    s.now = now;
    s.last_second = now;
    s.race_id = 0;
    // race_id starts at 0, so the first race is 1.
    restart_race(s);
}

void server_handle(RaceServer& s, const NetAddress& from, const uint8_t* bytes, size_t len,
                   double now) {
    s.now = now;
    ++s.stats.datagrams_in;
    ClientPacket c;
    if (!decode_client_packet(bytes, len, c)) {
        ++s.stats.dropped;
        return;
    }
    if (c.type == kPacketContact) {
        handle_contact(s, from);
        return;
    }
    int slot = c.h.slot;
    // Slot, address and connection id must all match a seated peer.
    bool known = slot >= 0 && slot < kWireNoSlot && s.peers[static_cast<size_t>(slot)].used &&
                 s.peers[static_cast<size_t>(slot)].address == from &&
                 s.peers[static_cast<size_t>(slot)].connection_id == c.h.connection_id;
    if (!known) {
        // A client we do not know leaving: tell it it is gone, so it stops.
        if (c.type == kPacketLeaving) send_to(s, from, encode_disconnected());
        ++s.stats.dropped;
        return;
    }
    ServerPeer& p = s.peers[static_cast<size_t>(slot)];
    p.last_heard = now;
    // Packets without a race id leave it 0, so only race-bearing packets from an older race land
    // here: handshake acks are answered with that race's race packet as a watcher, joining and
    // states with the current restart, and only restart, reliable, ack and leaving go on to the
    // switch.
    if (p.confirmed && c.race_id != s.race_id && c.race_id < s.race_id && c.race_id > 0) {
        // A client still on a race that has since restarted: it takes a
        // watcher's place in its old race, and is told of the restart there.
        if (c.type == kPacketTrackAck || c.type == kPacketBikeAck)
            send_to_peer(s, slot, encode_race(c.race_id, kWireNoSlot, p.info_text));
        else if (c.type == kPacketJoining || c.type == kPacketStates)
            send_to_peer(s, slot, encode_restart(s.race_id));
        if (c.type != kPacketRestart && c.type != kPacketReliable && c.type != kPacketAck &&
            c.type != kPacketLeaving)
            return;
    }
    switch (c.type) {
        case kPacketClientInfo:
            handle_client_info(s, slot, c);
            break;
        case kPacketTrackAck:
            if (p.confirmed && c.race_id == s.race_id) send_race(s, slot, -1);
            break;
        case kPacketBikeAck:
            if (p.confirmed && c.race_id == s.race_id) send_race(s, slot, c.last_bike_slot);
            break;
        case kPacketJoining:
            // Answered with the clock, echo 0.
            if (p.joined && c.race_id == s.race_id)
                send_to_peer(s, slot, encode_clock(s.race_id, s.tick, 0));
            break;
        case kPacketRestart:
            if (p.confirmed && c.race_id == s.race_id && !p.joined) send_track(s, slot);
            break;
        case kPacketStates:
            if (!p.joined || c.race_id != s.race_id) break;
            // From now on the peer gets states instead of the once-a-second clock.
            p.racing = true;
            if (c.tick > p.echo) p.echo = c.tick;
            if (!(p.has_rider || p.warming_up) || !record_intact(c.record)) break;
            // Drops states not newer than the last kept one or more than 64 ticks ahead of the
            // server.
            if (c.tick <= p.last_state_tick || c.tick > s.tick + kLapTickSlack) break;
            p.last_state_tick = c.tick;
            p.record = c.record;
            p.has_state = true;
            p.state_heard_tick = s.tick;
            break;
        case kPacketLeaving:
            send_to_peer(s, slot, encode_disconnected());
            free_peer(s, slot, "left");
            break;
        case kPacketReliable:
            if (p.confirmed) handle_reliable(s, slot, c);
            break;
        case kPacketAck:
            // Only an ack for the head pops it; any other ack is ignored and the head is resent.
            if (!p.outgoing.empty() && p.outgoing.front().sequence == c.sequence)
                p.outgoing.pop_front();
            break;
        default:
            break;
    }
}

void server_tick(RaceServer& s, double now) {
    s.now = now;
    ++s.tick;
    step_gate_drop(s.rules, s.tick);

    // States every 4 ticks: everyone's newest, to everyone in the race.
    if (s.tick % 4 == 0) {
        std::vector<StateEntry> all;
        for (int r : s.riders) {
            const ServerPeer& p = s.peers[static_cast<size_t>(r)];
            if (!p.used || !p.has_state) continue;
            StateEntry e;
            e.slot = r;
            e.tick = p.last_state_tick;
            e.record = p.record;
            all.push_back(e);
        }
        for (size_t i = 0; i < s.peers.size(); ++i) {
            ServerPeer& p = s.peers[i];
            if (!p.used || !p.joined || !p.racing) continue;
            std::vector<StateEntry> mine;
            for (const StateEntry& e : all)
                if (e.slot != static_cast<int>(i)) mine.push_back(e);
            // A rider warming up hears of its own slot only to learn it is
            // warming up (its game takes nothing else from that entry).
            if (p.warming_up) {
                StateEntry own;
                own.slot = static_cast<int>(i);
                own.flags = kStateFlagWarmingUp;
                own.tick = p.last_state_tick;
                own.record = p.record;
                mine.push_back(own);
            }
            size_t at = 0;
            // do-while so a peer with no entries still gets one empty states packet carrying the
            // server tick and echo.
            do {
                size_t n = std::min(kStatesPerDatagram, mine.size() - at);
                std::vector<StateEntry> part(mine.begin() + static_cast<long>(at),
                                             mine.begin() + static_cast<long>(at + n));
                send_to(s, p.address, encode_states(s.race_id, s.tick, p.echo, part));
                at += n;
            } while (at < mine.size());
        }
    }

    // Once-a-second work below runs when a second has passed since it last ran.
    bool second = now - s.last_second >= 1.0;
    if (second) s.last_second = now;
    for (size_t i = 0; i < s.peers.size(); ++i) {
        ServerPeer& p = s.peers[i];
        if (!p.used) continue;
        int slot = static_cast<int>(i);
        if (now - p.last_heard > kSilentClient) {
            free_peer(s, slot, "silent");
            continue;
        }
        if (!p.confirmed && now - p.welcomed_at > kUnconfirmedClient) {
            free_peer(s, slot, "never sent its rider");
            continue;
        }
        // A watcher sends nothing of its own during a race: its answer to
        // this keeps it from being taken for gone.
        if (second && p.confirmed && p.outgoing.empty() && now - p.last_heard >= kKeepAliveAfter)
            queue_command(s, slot, "keepalive");
        // A head message whose resend time has come is sent and given another 0.5 s.
        if (!p.outgoing.empty() && p.outgoing.front().resend_time <= now) {
            p.outgoing.front().resend_time = now + kResend;
            send_to(s, p.address, p.outgoing.front().bytes);
        }
        if (second && p.joined) {
            // Joined peers not yet sending states get the clock instead.
            if (!p.racing) send_to(s, p.address, encode_clock(s.race_id, s.tick, p.echo));
            // The countdown rounds to whole seconds: 2.4 s left gives 2, 2.6 gives 3.
            if (s.restart_pending && s.rules.final_results)
                send_to(s, p.address,
                        encode_value(static_cast<int32_t>(std::max(0.0, s.restart_at - now) + 0.5)));
        }
    }

    // Standings are recomputed every 32 ticks after the drop, until the results are final.
    if (s.tick % 32 == 0 && s.tick > s.start_tick && !s.rules.final_results)
        update_standings(s.rules, field_of(s), s.tick);
    // Final results schedule one restart after restart_delay; the standings are logged once, since
    // restart_pending then stays set.
    if (s.rules.final_results && !s.restart_pending && !s.riders.empty()) {
        log(s, "final " + server_standings_line(s));
        s.restart_pending = true;
        s.restart_at = now + s.options.restart_delay;
    }
    if (s.restart_pending && now >= s.restart_at) restart_race(s);
}

void server_say(RaceServer& s, const std::string& text) {
    for (size_t i = 0; i < s.peers.size(); ++i)
        if (s.peers[i].used && s.peers[i].confirmed) queue_text(s, static_cast<int>(i), text);
}

void server_command(RaceServer& s, const std::string& text) {
    for (size_t i = 0; i < s.peers.size(); ++i)
        if (s.peers[i].used && s.peers[i].confirmed) queue_command(s, static_cast<int>(i), text);
}

void server_restart(RaceServer& s) {
    restart_race(s);
}

// The client is told it is disconnected before the slot is freed.
bool server_kick(RaceServer& s, int slot) {
    if (slot < 0 || slot >= kWireNoSlot || !s.peers[static_cast<size_t>(slot)].used) return false;
    send_to_peer(s, slot, encode_disconnected());
    free_peer(s, slot, "kicked");
    return true;
}

// One line per seated peer.
std::vector<std::string> server_list(const RaceServer& s) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < s.peers.size(); ++i) {
        const ServerPeer& p = s.peers[i];
        if (!p.used) continue;
        char buf[300];
        std::snprintf(buf, sizeof buf, "slot=%zu name=%s number=%s bike=%s from=%s rider=%d warmup=%d",
                      i, p.info.name.c_str(), p.info.number.c_str(), p.info.bike.c_str(),
                      net_address_text(p.address).c_str(), p.has_rider ? 1 : 0, p.warming_up ? 1 : 0);
        lines.push_back(buf);
    }
    return lines;
}

// Space-separated slot:position:tick triples after the word "standings".
std::string server_standings_line(const RaceServer& s) {
    std::string line = "standings";
    for (const StandingsRow& r : s.rules.standings)
        line += " " + std::to_string(r.slot) + ":" + std::to_string(r.course_position) + ":" +
                std::to_string(r.last_tick);
    return line;
}
