// Fuzzes the race-server client's datagram handling in every state: the
// first byte picks the state the client is brought to with well-formed
// packets, then records of [byte: clock step][byte: action][2-byte length]
// [datagram] are stepped through it. Actions now and then queue a chat
// line, an upload or a restart request, so the queues are exercised too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/client.h"
#include "net/protocol.h"

namespace {

struct Context {
    std::vector<uint8_t> file;
};

NetClient make_client(Context& ctx) {
    NetClient c;
    c.hooks.user = &ctx;
    c.hooks.track_installed = [](void*, const std::string& t) { return t == "straight"; };
    c.hooks.start_race = [](void*, const NetRaceStart& r, const std::vector<int>&, Digest160& d) {
        d = r.track_digest;
        return true;
    };
    c.hooks.own_rider = [](void*, int& p, int& prev, StateRecord&, int& t) {
        p = 1;
        prev = 10;
        t = 4;
        return true;
    };
    c.hooks.read_outgoing = [](void* u, const std::string&, std::vector<uint8_t>& out) {
        out = static_cast<Context*>(u)->file;
        return true;
    };
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const NetAddress server{0x0100007F, 19800};
    Context ctx;
    ctx.file.assign(data, data + std::min<size_t>(size, 700));
    NetClient c = make_client(ctx);
    NetRiderInfo me;
    me.bike = "bike";
    me.name = "Fuzz";
    double now = 0;
    int tick = 1;
    client_start(c, server, me, "", now);
    auto feed = [&](const Bytes& b) {
        now += 1.0 / 128;
        ++tick;
        client_step(c, now, tick, {ReceivedDatagram{server, b, 0}});
    };
    // Bring it to a state: 0, 3, 5, 7, 9, 11, 14 or 15.
    int stage = data[0] % 8;
    if (data[0] & 0x80) c.fake_lag = 0.01, c.fake_loss = 10;
    if (stage >= 1) feed(encode_welcome(1, 77));
    if (stage >= 2) feed(encode_track(4, 7680, 2, 640, {}, "straight"));
    if (stage >= 3) feed(encode_bike_info(4, 2, "bike\n9\nOther"));
    if (stage >= 4) feed(encode_race(4, 1, "bike\n7\nFuzz"));
    if (stage >= 5) feed(encode_clock(4, 500, 0));
    if (stage == 6) feed(encode_restart(5));
    if (stage == 7) client_disconnect(c);

    size_t pos = 1;
    while (pos + 4 <= size && c.active) {
        uint8_t dt = data[pos], action = data[pos + 1];
        size_t len = data[pos + 2] | (size_t(data[pos + 3]) << 8);
        pos += 4;
        len = std::min(len, size - pos);
        Bytes d(data + pos, data + pos + len);
        pos += len;
        switch (action % 16) {
            case 1: client_chat(c, std::string(d.begin(), d.end())); break;
            case 2: client_send_file(c, "sendfile up.bin"); break;
            case 3: client_request_restart(c); break;
            case 4: client_send_file(c, std::string(d.begin(), d.end())); break;
            default: break;
        }
        now += dt / 64.0;
        ++tick;
        client_step(c, now, tick, {ReceivedDatagram{server, d, 0}});
        client_rider_table(c);
        client_ping_text(c);
        if (c.outgoing.size() > 64 || c.early.size() > 64 || c.delayed.size() > 1024) __builtin_trap();
        for (const Bytes& b : c.outbox)
            if (b.size() > kMaxDatagram) __builtin_trap();
    }
    client_reset(c);
    return 0;
}
