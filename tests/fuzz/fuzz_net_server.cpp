// Fuzzes the race server's datagram handling, upload assembly and clock:
// records of [byte: sender][byte: clock step][2-byte length][datagram].
// Senders 0..3 are four addresses; with bit 4 set the datagram's slot and
// connection id are overwritten with the sender's own, so the input reaches
// past the check of who is speaking. Two riders have joined before it starts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/protocol.h"
#include "net/server.h"
#include "sections.h"
#include "sim/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The timing tables hold one checkpoint 100 units along x with radius 20, and it is the only
    // entry of both lap lists.
    TimingTables t;
    Checkpoint cp;
    cp.centre = {100, 0, 0};
    cp.direction = {1, 0, 0};
    cp.radius = 20;
    t.checkpoints = {cp};
    t.first_lap = {0};
    t.normal_lap = {0};
    t.timing_first = t.timing_normal = 1;
    ServerOptions o;
    o.track = "straight";
    o.laps = 1;
    o.gate_seconds = 0.5;
    // Three places: the two riders joined below and one more that fuzzed senders can take.
    o.max_riders = 3;
    // Uploads land in the scratch folder, capped at 2000 bytes per file and 20000 bytes in all.
    o.inbox = fuzz::scratch_folder();
    o.max_file_bytes = 2000;
    o.max_inbox_bytes = 20000;
    o.restart_delay = 1;
    // The server is static and reset by assignment on each run, so no state carries over between
    // inputs.
    static RaceServer s;
    s = RaceServer{};
    double now = 0;
    server_start(s, o, Digest160{}, Digest160{}, t, now);
    const std::string bike = bike_models()[0].key;
    NetAddress addr[4];
    for (int i = 0; i < 4; ++i) addr[i] = {0x0100007F, uint16_t(5000 + i)};
    int32_t slot[4] = {-1, -1, -1, -1}, id[4] = {};
    // Each send clears the outbox first, so the checks see only the replies to this datagram. A
    // welcome addressed back to the sender records its slot and connection id.
    auto send = [&](int who, const Bytes& b) {
        s.outbox.clear();
        server_handle(s, addr[who], b.data(), b.size(), now);
        for (auto& [to, bytes] : s.outbox) {
            if (bytes.size() > kMaxDatagram) __builtin_trap();
            ServerPacket p;
            if (to == addr[who] && decode_server_packet(bytes.data(), bytes.size(), p) &&
                p.type == kPacketWelcome)
                slot[who] = p.slot, id[who] = p.connection_id;
        }
    };
    // Two riders join with contact, client info and a track acknowledgement, so the fuzzed records
    // start against two known peers.
    for (int who = 0; who < 2; ++who) {
        send(who, encode_contact(false));
        send(who, encode_client_info({slot[who], id[who]}, {}, 0, {}, bike + "\n1\nR" + std::to_string(who)));
        send(who, encode_race_ack(kPacketTrackAck, {slot[who], id[who]}, s.race_id));
    }
    size_t pos = 0;
    while (pos + 4 <= size) {
        // The low two bits pick the sender, and bit 4 asks for the overwrite.
        int who = data[pos] & 3;
        bool own = data[pos] & 0x10;
        double dt = data[pos + 1] / 64.0;
        size_t len = data[pos + 2] | (size_t(data[pos + 3]) << 8);
        pos += 4;
        len = std::min(len, size - pos);
        Bytes d(data + pos, data + pos + len);
        pos += len;
        // The slot and id written by WireWriter replace the bytes after the first one. This needs
        // a known slot and at least nine bytes.
        if (own && d.size() >= 9 && slot[who] >= 0) {
            WireWriter w;
            w.i32(slot[who]);
            w.i32(id[who]);
            std::copy(w.bytes.begin(), w.bytes.end(), d.begin() + 1);
        }
        send(who, d);
        // The clock advances in 1/128 s ticks up to dt, so a step byte of 64 gives dt = 1 and
        // about 128 ticks.
        for (double until = now + dt; now < until; now += 1.0 / 128) {
            s.outbox.clear();
            server_tick(s, now);
            for (auto& [to, bytes] : s.outbox)
                if (bytes.size() > kMaxDatagram) __builtin_trap();
        }
        // The log is emptied after each record so it doesn't build up over a long input.
        s.log.clear();
        // Each peer's queues and upload must stay within these bounds after every record.
        for (const ServerPeer& p : s.peers)
            if (p.outgoing.size() > 256 || p.early.size() > 64 || p.upload.size() > o.max_file_bytes)
                __builtin_trap();
    }
    // The listing and standings line are built once, from whatever state the input left.
    server_list(s);
    server_standings_line(s);
    return 0;
}
