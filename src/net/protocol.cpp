/*
 * Encodes and decodes the race protocol's datagrams and reliable payloads, and tidies the rider
 * texts they carry. Every packet starts with a one-byte type, and client packets other than the
 * contact follow it with the sender's slot and connection id. WireWriter and WireReader put
 * integers low byte first. Decoders reset their output, then rely on the reader's sticky ok flag,
 * so a short packet gives false rather than a read past its end. Client packets must match exact
 * lengths, while server packets are only read as far as their fields go. Rider texts are built and
 * parsed here, with names cleaned before they can reach a file path.
 */
#include "net/protocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Writes the low 16 bits, low byte first; higher bits of v are dropped, so 0x12345 goes out as 45
// 23.
void WireWriter::i16(int v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void WireWriter::i32(int32_t v) {
    // Casting to unsigned first keeps the shifts defined for negative values: -1 goes out as FF FF
    // FF FF, and 258 as 02 01 00 00.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>((u >> (8 * i)) & 0xFF));
}

void WireWriter::raw(const void* p, size_t n) {
    // Appends n bytes as they lie in memory, with no byte-order change; used for digests, proofs
    // and state records.
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
}

uint8_t WireReader::u8() {
    // A failed read clears ok for good, and every later read returns 0 or nothing, so a decoder
    // can check ok once after all its fields.
    if (!ok || left() < 1) {
        ok = false;
        return 0;
    }
    return p[pos++];
}

int WireReader::u16() {
    if (!ok || left() < 2) {
        ok = false;
        return 0;
    }
    // Low byte first and unsigned: bytes 34 12 give 0x1234, and the result is always in 0..65535.
    int v = p[pos] | (p[pos + 1] << 8);
    pos += 2;
    return v;
}

int32_t WireReader::i32() {
    if (!ok || left() < 4) {
        ok = false;
        return 0;
    }
    uint32_t u = 0;
    // Built in unsigned and cast back, so bytes FF FF FF FF read as -1.
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[pos + i]) << (8 * i);
    pos += 4;
    return static_cast<int32_t>(u);
}

bool WireReader::raw(void* out, size_t len) {
    if (!ok || left() < len) {
        ok = false;
        return false;
    }
    // A zero-length read succeeds without copying, even at the very end of the buffer.
    if (len) std::memcpy(out, p + pos, len);
    pos += len;
    return true;
}

std::string WireReader::rest() {
    if (!ok) return {};
    // Takes every byte left, zero bytes included, and moves to the end; after a failed read it
    // yields an empty string and pos stays put.
    std::string s(reinterpret_cast<const char*>(p + pos), left());
    pos = n;
    return s;
}

namespace {

WireWriter start(uint8_t type) {
    WireWriter w;
    // Room for the fixed-size packets without regrowing; longer texts still grow the buffer.
    w.bytes.reserve(64);
    w.u8(type);
    return w;
}

void header(WireWriter& w, const ClientHeader& h) {
    // These 8 bytes follow the type byte in each client packet built with a header.
    w.i32(h.slot);
    w.i32(h.connection_id);
}

}  // namespace

// ---- client packets ----

Bytes encode_contact(bool password_set) {
    WireWriter w = start(kPacketContact);
    // Type, password flag, three zero bytes and two 32-bit values make 13 bytes, the exact length
    // decode_client_packet requires.
    w.u8(password_set ? 1 : 0);
    w.u8(0);
    w.u8(0);
    w.u8(0);
    w.i32(kClientBuild);
    w.i32(20);
    return w.bytes;
}

Bytes encode_client_info(const ClientHeader& h, const std::array<uint8_t, 4>& proof, uint32_t nonce,
                         const Digest160& physics, const std::string& text) {
    WireWriter w = start(kPacketClientInfo);
    header(w, h);
    w.raw(proof.data(), 4);
    w.i32(kClientBuild);
    w.i32(static_cast<int32_t>(nonce));
    w.raw(physics.bytes, 20);
    // Cut to kMaxRiderText so the datagram stays within 41 + kMaxRiderText bytes; 41 is type,
    // header, proof, build, nonce and digest.
    w.text(text.substr(0, kMaxRiderText));
    return w.bytes;
}

Bytes encode_race_ack(uint8_t type, const ClientHeader& h, int32_t race_id) {
    WireWriter w = start(type);
    header(w, h);
    w.i32(race_id);
    return w.bytes;
}

Bytes encode_bike_ack(const ClientHeader& h, int32_t race_id, int32_t last_bike_slot) {
    WireWriter w = start(kPacketBikeAck);
    header(w, h);
    w.i32(race_id);
    w.i32(last_bike_slot);
    return w.bytes;
}

Bytes encode_rider_state(const ClientHeader& h, int32_t race_id, int32_t last_server_tick,
                         int32_t tick, const StateRecord& r) {
    // Type, header, race id and two ticks take 21 bytes, and the raw record follows.
    WireWriter w = start(kPacketStates);
    header(w, h);
    w.i32(race_id);
    w.i32(last_server_tick);
    w.i32(tick);
    w.raw(r.data(), r.size());
    return w.bytes;
}

Bytes encode_leaving(const ClientHeader& h) {
    WireWriter w = start(kPacketLeaving);
    header(w, h);
    return w.bytes;
}

Bytes encode_client_reliable(const ClientHeader& h, int32_t sequence, uint8_t inner,
                             const Bytes& payload) {
    WireWriter w = start(kPacketReliable);
    header(w, h);
    w.i32(sequence);
    w.u8(inner);
    // Cut to kMaxReliablePayload, so the datagram stays within the decoder's 14 +
    // kMaxReliablePayload bytes.
    w.raw(payload.data(), std::min(payload.size(), kMaxReliablePayload));
    return w.bytes;
}

Bytes encode_client_ack(const ClientHeader& h, int32_t sequence) {
    WireWriter w = start(kPacketAck);
    header(w, h);
    w.i32(sequence);
    return w.bytes;
}

bool decode_client_packet(const uint8_t* bytes, size_t len, ClientPacket& out) {
    // Cleared first, so fields from an earlier packet never survive a failed decode.
    out = ClientPacket{};
    // Null, empty and oversized input is rejected before anything is read.
    if (!bytes || len < 1 || len > kMaxDatagram) return false;
    WireReader r(bytes, len);
    out.type = r.u8();
    // Each fixed-size packet must match its length exactly; a longer one is refused rather than
    // read in part.
    auto fixed = [&](size_t size) { return len == size; };
    switch (out.type) {
        case kPacketContact:
            // 1 type + 1 flag + 3 zero bytes + 4 build + 4 = 13.
            if (!fixed(13)) return false;
            out.password_set = r.u8() != 0;
            r.u8(), r.u8(), r.u8();
            out.build = r.i32();
            r.i32();
            return r.ok;
        case kPacketClientInfo:
            // The first 41 bytes are fixed fields; whatever follows, up to kMaxRiderText bytes, is
            // the rider text.
            if (len < 41 || len > 41 + kMaxRiderText) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            r.raw(out.proof.data(), 4);
            out.build = r.i32();
            out.nonce = static_cast<uint32_t>(r.i32());
            r.raw(out.physics.bytes, 20);
            out.text = r.rest();
            return r.ok;
        case kPacketTrackAck:
        case kPacketJoining:
        case kPacketRestart:
            // These three types share one layout: type, 8 header bytes and the race id, 13 in all.
            if (!fixed(13)) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            out.race_id = r.i32();
            return r.ok;
        case kPacketBikeAck:
            // 1 type + 8 header + race id + last bike slot = 17.
            if (!fixed(17)) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            out.race_id = r.i32();
            out.last_bike_slot = r.i32();
            return r.ok;
        case kPacketStates:
            // The 21 bytes of fields leave 39 for the record.
            if (!fixed(60)) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            out.race_id = r.i32();
            out.last_server_tick = r.i32();
            out.tick = r.i32();
            r.raw(out.record.data(), out.record.size());
            return r.ok;
        case kPacketLeaving:
            // Only the type and the 8 header bytes.
            if (!fixed(9)) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            return r.ok;
        case kPacketReliable: {
            // 14 is type, header, sequence and inner type; the rest, up to kMaxReliablePayload
            // bytes, is the payload.
            if (len < 14 || len > 14 + kMaxReliablePayload) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            out.sequence = r.i32();
            out.inner = r.u8();
            std::string rest = r.rest();
            out.payload.assign(rest.begin(), rest.end());
            return r.ok;
        }
        case kPacketAck:
            if (!fixed(13)) return false;
            out.h.slot = r.i32();
            out.h.connection_id = r.i32();
            out.sequence = r.i32();
            return r.ok;
        default:
            return false;
    }
}

// ---- server packets ----

Bytes encode_full() {
    // One type byte with nothing after it.
    return {kPacketFull};
}

Bytes encode_welcome(int32_t slot, int32_t connection_id, int32_t version) {
    WireWriter w = start(kPacketWelcome);
    w.i32(slot);
    w.i32(connection_id);
    w.i32(version);
    return w.bytes;
}

Bytes encode_track(int32_t race_id, int32_t duration, int32_t extra_laps, int32_t start_tick,
                   const Digest160& digest, const std::string& track) {
    WireWriter w = start(kPacketTrack);
    w.i32(race_id);
    w.i32(duration);
    w.i32(extra_laps);
    w.i32(start_tick);
    w.raw(digest.bytes, 20);
    // Track names longer than 255 bytes are cut.
    w.text(track.substr(0, 255));
    return w.bytes;
}

Bytes encode_bike_info(int32_t race_id, int32_t slot, const std::string& rider_text) {
    WireWriter w = start(kPacketBikeInfo);
    w.i32(race_id);
    w.i32(slot);
    w.text(rider_text.substr(0, kMaxRiderText));
    return w.bytes;
}

Bytes encode_race(int32_t race_id, int32_t own_slot, const std::string& rider_text) {
    WireWriter w = start(kPacketRace);
    w.i32(race_id);
    w.i32(own_slot);
    w.text(rider_text.substr(0, kMaxRiderText));
    return w.bytes;
}

Bytes encode_clock(int32_t race_id, int32_t server_tick, int32_t echo) {
    WireWriter w = start(kPacketClock);
    w.i32(race_id);
    w.i32(server_tick);
    w.i32(echo);
    return w.bytes;
}

Bytes encode_states(int32_t race_id, int32_t server_tick, int32_t echo,
                    const std::vector<StateEntry>& entries) {
    WireWriter w = start(kPacketStates);
    // The count written is the one actually sent, so it never exceeds the entries that follow.
    size_t count = std::min(entries.size(), kStatesPerDatagram);
    w.i32(race_id);
    w.i32(server_tick);
    w.i32(echo);
    w.i32(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        // Slot and flags take 16 bits each; higher bits are dropped, and the decoder reads them
        // back unsigned.
        w.i16(entries[i].slot);
        w.i16(entries[i].flags);
        w.i32(entries[i].tick);
        w.raw(entries[i].record.data(), entries[i].record.size());
    }
    return w.bytes;
}

Bytes encode_value(int32_t value) {
    WireWriter w = start(kPacketValue);
    w.i32(value);
    return w.bytes;
}

Bytes encode_restart(int32_t race_id) {
    WireWriter w = start(kPacketRestart);
    w.i32(race_id);
    return w.bytes;
}

Bytes encode_disconnected() {
    // The disconnected notice is the leaving type alone, which decode_server_packet accepts with
    // no body.
    return {kPacketLeaving};
}

Bytes encode_refused(const std::string& text) {
    WireWriter w = start(kPacketRefused);
    // Cut to kMaxDatagram - 1 so the type byte and text fit one datagram.
    w.text(text.substr(0, kMaxDatagram - 1));
    return w.bytes;
}

Bytes encode_server_reliable(int32_t sequence, uint8_t inner, const Bytes& payload) {
    WireWriter w = start(kPacketReliable);
    w.i32(sequence);
    w.u8(inner);
    // Type, sequence and inner type take 6 bytes before the payload, so this cap keeps the
    // datagram within kMaxDatagram.
    w.raw(payload.data(), std::min(payload.size(), kMaxDatagram - 6));
    return w.bytes;
}

Bytes encode_server_ack(int32_t sequence) {
    WireWriter w = start(kPacketAck);
    w.i32(sequence);
    return w.bytes;
}

bool decode_server_packet(const uint8_t* bytes, size_t len, ServerPacket& out) {
    out = ServerPacket{};
    if (!bytes || len < 1 || len > kMaxDatagram) return false;
    WireReader r(bytes, len);
    out.type = r.u8();
    switch (out.type) {
        // Both carry nothing after the type, and any bytes after it are ignored.
        case kPacketFull:
        case kPacketLeaving:
            return true;
        // Server packets get no length check: too few bytes make ok false, while bytes beyond the
        // fields read here, as for the clock, value, restart and ack, are ignored.
        case kPacketWelcome:
            out.slot = r.i32();
            out.connection_id = r.i32();
            out.version = r.i32();
            return r.ok;
        case kPacketTrack:
            out.race_id = r.i32();
            out.duration = r.i32();
            out.extra_laps = r.i32();
            out.start_tick = r.i32();
            r.raw(out.digest.bytes, 20);
            out.text = r.rest();
            return r.ok;
        case kPacketBikeInfo:
            out.race_id = r.i32();
            out.slot = r.i32();
            out.text = r.rest();
            return r.ok;
        case kPacketRace:
            out.race_id = r.i32();
            out.own_slot = r.i32();
            out.text = r.rest();
            return r.ok;
        case kPacketClock:
            out.race_id = r.i32();
            out.server_tick = r.i32();
            out.echo = r.i32();
            return r.ok;
        case kPacketStates: {
            out.race_id = r.i32();
            out.server_tick = r.i32();
            out.echo = r.i32();
            int32_t count = r.i32();
            if (!r.ok) return false;
            // A negative count is read as no entries.
            if (count < 0) count = 0;
            size_t whole = r.left() / kStateEntrySize;
            // A count beyond the whole entries present is cut to them and flagged: with two and a
            // half entries' worth of bytes and a count of 5, two are read, states_short is set and
            // the partial bytes are ignored.
            if (static_cast<size_t>(count) > whole) {
                out.states_short = true;
                count = static_cast<int32_t>(whole);
            }
            out.states.reserve(static_cast<size_t>(count));
            for (int32_t i = 0; i < count; ++i) {
                StateEntry e;
                // Read unsigned, so each slot and flag comes back in 0..65535.
                e.slot = r.u16();
                e.flags = r.u16();
                e.tick = r.i32();
                r.raw(e.record.data(), e.record.size());
                out.states.push_back(e);
            }
            return r.ok;
        }
        case kPacketValue:
            out.value = r.i32();
            return r.ok;
        case kPacketRestart:
            out.race_id = r.i32();
            return r.ok;
        case kPacketRefused:
            // Any text, even an empty one, is accepted; rest cannot fail here because the type
            // byte was read.
            out.text = r.rest();
            return true;
        case kPacketReliable: {
            out.sequence = r.i32();
            out.inner = r.u8();
            std::string rest = r.rest();
            out.payload.assign(rest.begin(), rest.end());
            return r.ok;
        }
        case kPacketAck:
            out.sequence = r.i32();
            return r.ok;
        default:
            return false;
    }
}

// ---- payloads ----

Bytes encode_lap_report(int32_t race_id, int32_t position, int32_t previous_tick) {
    // A payload rather than a datagram: no type byte, just three 32-bit values making 12 bytes.
    WireWriter w;
    w.i32(race_id);
    w.i32(position);
    w.i32(previous_tick);
    return w.bytes;
}

bool decode_lap_report(const Bytes& payload, int32_t& race_id, int32_t& position,
                       int32_t& previous_tick) {
    // Only exactly 12 bytes decode.
    if (payload.size() != 12) return false;
    WireReader r(payload.data(), payload.size());
    race_id = r.i32();
    position = r.i32();
    previous_tick = r.i32();
    return r.ok;
}

Bytes encode_lap_crossings(int32_t race_id, const std::vector<LapCrossing>& crossings) {
    WireWriter w;
    // 14 bytes come before the entries (6 of reliable-datagram framing as in
    // encode_server_reliable, 8 of race id and count) and each crossing takes 12, so the list fits
    // one datagram; crossings beyond that are dropped.
    size_t count = std::min(crossings.size(), (kMaxDatagram - 6 - 8) / 12);
    w.i32(race_id);
    w.i32(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        w.i32(crossings[i].slot);
        w.i32(crossings[i].position);
        w.i32(crossings[i].tick);
    }
    return w.bytes;
}

bool decode_lap_crossings(const Bytes& payload, int32_t& race_id, std::vector<LapCrossing>& out) {
    out.clear();
    WireReader r(payload.data(), payload.size());
    race_id = r.i32();
    int32_t count = r.i32();
    // The count must be exactly what the payload holds: a count beyond it
    // would read past the message.
    if (!r.ok || count < 0 || static_cast<size_t>(count) * 12 != r.left()) return false;
    out.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        LapCrossing c;
        c.slot = r.i32();
        c.position = r.i32();
        c.tick = r.i32();
        out.push_back(c);
    }
    return r.ok;
}

// ---- texts ----

std::string clean_text(const std::string& text, size_t cap) {
    // Drops control bytes and DEL but keeps bytes of 128 and up; cap counts bytes kept, so a, tab,
    // b, c with cap 2 gives "ab".
    std::string out;
    out.reserve(std::min(text.size(), cap));
    for (char ch : text) {
        if (out.size() >= cap) break;
        unsigned char u = static_cast<unsigned char>(ch);
        if (u < 32 || u == 127) continue;
        out.push_back(ch);
    }
    return out;
}

namespace {

constexpr size_t kFieldCap = 63;

// A name that later becomes part of a file path: printable, no separators,
// no climbing.
std::string clean_name(const std::string& s, size_t cap) {
    std::string out;
    for (char ch : s) {
        if (out.size() >= cap) break;
        unsigned char u = static_cast<unsigned char>(ch);
        // Unlike clean_text, bytes of 127 and up are dropped as well, as are the path separators
        // and the pipe that divides the rider text's first line.
        if (u < 32 || u >= 127 || ch == '/' || ch == '\\' || ch == '|') continue;
        out.push_back(ch);
    }
    // Checked after removal, so "a/../b" first becomes "a..b" and is then cleared entirely.
    if (out.find("..") != std::string::npos) out.clear();
    return out;
}

// Always yields at least one part: an empty string gives one empty part, and "a" followed by a
// newline gives "a" and an empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t at = s.find(sep, start);
        if (at == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

std::string format_rider_text(const RiderText& r) {
    // The long form joins bike and four appearance names with '|', then puts number and name on
    // lines of their own.
    std::string long_form = r.bike + "|" + r.appearance[0] + "|" + r.appearance[1] + "|" +
                            r.appearance[2] + "|" + r.appearance[3] + "\n" + r.number + "\n" +
                            r.name;
    // When the appearance names push the text over kMaxRiderText, they are left out; the short
    // form is cut as well, which may shorten the name.
    if (long_form.size() <= kMaxRiderText) return long_form;
    std::string short_form = r.bike + "\n" + r.number + "\n" + r.name;
    return short_form.substr(0, kMaxRiderText);
}

bool parse_rider_text(const std::string& text, RiderText& out) {
    out = RiderText{};
    // Cut to kMaxRiderText first, the same bound format_rider_text keeps.
    std::string t = text.substr(0, kMaxRiderText);
    std::vector<std::string> lines = split(t, '\n');
    // Fewer than three lines (no number or no name) fails, with out left at its defaults.
    if (lines.size() < 3) return false;
    std::vector<std::string> head = split(lines[0], '|');
    // One field is the short form and five the long one; any other count fails.
    if (head.size() != 1 && head.size() != 5) return false;
    out.bike = clean_name(head[0], kFieldCap);
    if (head.size() == 5)
        for (int i = 0; i < 4; ++i) out.appearance[i] = clean_name(head[i + 1], kFieldCap);
    // The number keeps at most 3 printable bytes.
    out.number = clean_text(lines[1], 3);
    // The name is the rest, a stray newline in it dropped.
    std::string name;
    for (size_t i = 2; i < lines.size(); ++i) name += lines[i];
    out.name = clean_text(name, kFieldCap);
    // Fields that clean to empty still parse: true means only that the layout held.
    return true;
}

std::array<uint8_t, 4> password_proof(const std::string& password, int32_t connection_id) {
    std::array<uint8_t, 4> proof{};
    // With no password the proof stays four zero bytes and no digest is taken.
    if (password.empty()) return proof;
    DigestHasher h;
    digest_start(h);
    digest_feed(h, password.data(), password.size());
    uint8_t id[4];
    uint32_t u = static_cast<uint32_t>(connection_id);
    // The connection id is fed low byte first, in the same order as WireWriter::i32.
    for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(u >> (8 * i));
    digest_feed(h, id, 4);
    Digest160 d = digest_finish(h);
    // Only the digest's first 4 bytes form the proof, which depends on the connection id as well
    // as the password.
    for (int i = 0; i < 4; ++i) proof[i] = d.bytes[i];
    return proof;
}

uint32_t client_nonce(double wall_seconds) {
    // Only the fractional second is used: 12.25 gives 0.25 and so 250000 microseconds, always
    // below 1000000.
    double frac = wall_seconds - std::floor(wall_seconds);
    uint32_t micro = static_cast<uint32_t>(frac * 1000000.0);
    // Unsigned arithmetic, so the multiply and add wrap modulo 2^32.
    return micro * 1103515245u + 12345u;
}
