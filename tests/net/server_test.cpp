// The race server stepped with datagrams and clock handed in, no socket;
// and lap crossings put into timing the same way on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "net/crossings.h"
#include "net/protocol.h"
#include "net/server.h"
#include "sim/catalogue.h"

namespace {

TimingTables straight_course() {
    TimingTables t;
    Checkpoint c;
    c.centre = {100, 0, 0};
    c.direction = {1, 0, 0};
    c.radius = 20;
    t.checkpoints = {c, c, c};
    t.first_lap = {0, 1, 2};
    t.normal_lap = {0, 1, 2};
    t.timing_first = t.timing_normal = 3;
    t.gates.push_back(make_starting_gate({0, 0, 0}, 0));
    return t;
}

struct Peer {
    NetAddress addr;
    int32_t slot = -1, id = 0, race = 0;
    int32_t seq = 0;
};

struct Fixture {
    RaceServer s;
    double now = 0;
    std::string bike = bike_models()[0].key;

    explicit Fixture(ServerOptions o = {}) {
        if (o.track.empty()) o.track = "straight";
        o.gate_seconds = 1;
        server_start(s, o, Digest160{}, Digest160{}, straight_course(), now);
        s.outbox.clear();
    }
    std::vector<ServerPacket> from(const Peer& p, const Bytes& b) {
        s.outbox.clear();
        server_handle(s, p.addr, b.data(), b.size(), now);
        return replies(p);
    }
    std::vector<ServerPacket> replies(const Peer& p) {
        std::vector<ServerPacket> out;
        for (auto& [to, bytes] : s.outbox) {
            EXPECT_LE(bytes.size(), kMaxDatagram);
            ServerPacket sp;
            if (to == p.addr && decode_server_packet(bytes.data(), bytes.size(), sp)) out.push_back(sp);
        }
        return out;
    }
    std::vector<ServerPacket> tick(const Peer& p, double dt = 1.0 / 128) {
        now += dt;
        s.outbox.clear();
        server_tick(s, now);
        return replies(p);
    }
    ClientHeader h(const Peer& p) const { return {p.slot, p.id}; }
    // Contact, welcome, client info: the peer is told the track.
    Peer join(uint16_t port, const std::string& password = "", const char* name = "Ann") {
        Peer p;
        p.addr = {0x0100007F, port};
        for (const ServerPacket& sp : from(p, encode_contact(!password.empty())))
            if (sp.type == kPacketWelcome) {
                p.slot = sp.slot;
                p.id = sp.connection_id;
            }
        if (p.slot < 0) return p;
        std::string text = bike + "\n1\n" + name;
        for (const ServerPacket& sp :
             from(p, encode_client_info(h(p), password_proof(password, p.id), 0, {}, text)))
            if (sp.type == kPacketTrack) p.race = sp.race_id;
        return p;
    }
    // Through the bike infos to the race packet; gives the own rider slot.
    int race(Peer& p) {
        std::vector<ServerPacket> r = from(p, encode_race_ack(kPacketTrackAck, h(p), p.race));
        for (int guard = 0; guard < 200; ++guard) {
            for (const ServerPacket& sp : r)
                if (sp.type == kPacketRace) return sp.own_slot;
            int last = -1;
            for (const ServerPacket& sp : r)
                if (sp.type == kPacketBikeInfo) last = sp.slot;
            if (last < 0) return -1;
            r = from(p, encode_bike_ack(h(p), p.race, last));
        }
        return -1;
    }
    std::vector<ServerPacket> reliable(Peer& p, uint8_t inner, const Bytes& payload) {
        return from(p, encode_client_reliable(h(p), p.seq++, inner, payload));
    }
};

Bytes text(const std::string& t) {
    return Bytes(t.begin(), t.end());
}

bool has(const std::vector<ServerPacket>& v, uint8_t type) {
    return std::any_of(v.begin(), v.end(), [&](const ServerPacket& p) { return p.type == type; });
}

TEST(Server, JoiningAndRefusals) {
    ServerOptions o;
    o.password = "secret";
    o.max_riders = 2;
    Fixture f(o);
    Peer a = f.join(1000, "secret");
    EXPECT_EQ(a.slot, 0);
    EXPECT_EQ(a.race, f.s.race_id);
    EXPECT_EQ(f.race(a), 0);

    // Wrong password: refused, the slot freed.
    Peer b;
    b.addr = {0x0100007F, 1001};
    for (const ServerPacket& sp : f.from(b, encode_contact(true))) b.slot = sp.slot, b.id = sp.connection_id;
    std::vector<ServerPacket> r = f.from(b, encode_client_info(f.h(b), password_proof("guess", b.id), 0, {}, f.bike + "\n1\nB"));
    ASSERT_TRUE(has(r, kPacketRefused));
    EXPECT_EQ(r[0].text, "Wrong password");
    EXPECT_FALSE(f.s.peers[1].used);
    // An unknown bike, a physics digest that differs: refused too.
    Peer c = b;
    f.now += 0.3;  // contacts from one address are taken at most four a second
    for (const ServerPacket& sp : f.from(c, encode_contact(true))) c.slot = sp.slot, c.id = sp.connection_id;
    EXPECT_TRUE(has(f.from(c, encode_client_info(f.h(c), password_proof("secret", c.id), 0, {}, "nosuchbike\n1\nC")), kPacketRefused));
    f.now += 0.3;
    for (const ServerPacket& sp : f.from(c, encode_contact(true))) c.slot = sp.slot, c.id = sp.connection_id;
    Digest160 other{};
    other.bytes[0] = 1;
    EXPECT_TRUE(has(f.from(c, encode_client_info(f.h(c), password_proof("secret", c.id), 0, other, f.bike + "\n1\nC")), kPacketRefused));

    // Full: the second slot taken, a third address is told so.
    f.now += 1;
    Peer d = f.join(1002, "secret");
    EXPECT_EQ(d.slot, 1);
    Peer e;
    e.addr = {0x0100007F, 1003};
    EXPECT_TRUE(has(f.from(e, encode_contact(true)), kPacketFull));
    // A packet with the right slot from the wrong address or id is nobody's.
    Peer forged = a;
    forged.addr.port = 1004;
    f.from(forged, encode_leaving(f.h(forged)));
    EXPECT_TRUE(f.s.peers[0].used);
    forged = a;
    forged.id ^= 1;
    f.from(forged, encode_leaving(f.h(forged)));
    EXPECT_TRUE(f.s.peers[0].used);
}

TEST(Server, SilentAndUnconfirmedClientsAreDropped) {
    Fixture f;
    Peer quiet;
    quiet.addr = {0x0100007F, 2000};
    f.from(quiet, encode_contact(false));
    ASSERT_TRUE(f.s.peers[0].used);
    f.tick(quiet, 4.0);
    EXPECT_TRUE(f.s.peers[0].used);
    f.tick(quiet, 1.5);
    EXPECT_FALSE(f.s.peers[0].used);  // never sent its rider: gone after 5 s

    Peer a = f.join(2001);
    f.race(a);
    f.tick(a, 9.0);
    EXPECT_TRUE(f.s.peers[size_t(a.slot)].used);
    f.tick(a, 1.5);
    EXPECT_FALSE(f.s.peers[size_t(a.slot)].used);
}

TEST(Server, BikeInfoOneRiderPerAcknowledgement) {
    Fixture f;
    Peer a = f.join(3000, "", "Ann");
    Peer b = f.join(3001, "", "Bob");
    Peer c = f.join(3002, "", "Cid");
    f.race(a);
    f.race(b);
    // B joined A at the gate: the race restarts with everyone there, so
    // that each knows every other.
    f.tick(a, 1.1);
    EXPECT_EQ(f.s.race_id, 2);
    (void)c;
    a.race = b.race = 2;
    std::vector<ServerPacket> r = f.from(a, encode_race_ack(kPacketTrackAck, f.h(a), 2));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kPacketBikeInfo);
    EXPECT_EQ(r[0].slot, 1);
    RiderText t;
    ASSERT_TRUE(parse_rider_text(r[0].text, t));
    EXPECT_EQ(t.name, "Bob");
    r = f.from(a, encode_bike_ack(f.h(a), 2, 1));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kPacketBikeInfo);
    EXPECT_EQ(r[0].slot, 2);
    r = f.from(a, encode_bike_ack(f.h(a), 2, 2));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, kPacketRace);
    EXPECT_EQ(r[0].own_slot, 0);
}

TEST(Server, LapReportsWithinReason) {
    Fixture f;
    Peer a = f.join(4000, "", "Ann");
    Peer b = f.join(4001, "", "Bob");
    f.race(a);
    f.race(b);
    f.tick(a, 1.1);  // the restart for B
    a.race = b.race = f.s.race_id;
    f.race(a);
    f.race(b);
    for (int i = 0; i < 400; ++i) f.tick(a);
    int32_t race = f.s.race_id;
    int now = f.s.tick;
    struct Case {
        int position, tick;
        int course_after;
    };
    Case cases[] = {
        {1, now - 10, 1},   // one on
        {5, now - 5, 1},    // four on at once: not believed
        {4, now - 5, 4},    // three on
        {1, now - 4, 4},    // three back: not believed
        {2, now - 4, 2},    // two back
        {3, now + 500, 2},  // from the future
        {3, now - 1, 3},
    };
    int32_t before = f.s.peers[size_t(b.slot)].next_out;
    for (const Case& c : cases) {
        f.reliable(a, kInnerLaps, encode_lap_report(race, c.position, c.tick));
        EXPECT_EQ(f.s.timing[size_t(a.slot)].course_position, c.course_after) << c.position;
    }
    int relayed = f.s.peers[size_t(b.slot)].next_out - before;
    EXPECT_EQ(f.s.timing[size_t(a.slot)].crossings[2], now - 1);
    EXPECT_EQ(relayed, 4);  // only the believed ones go to the others
    // Another race's report changes nothing.
    f.reliable(a, kInnerLaps, encode_lap_report(race - 1, 4, now));
    EXPECT_EQ(f.s.timing[size_t(a.slot)].course_position, 3);
}

TEST(Server, ChatIsRateLimitedAndCleaned) {
    Fixture f;
    Peer a = f.join(5000, "", "Ann");
    f.race(a);
    for (int i = 0; i < 10; ++i) f.reliable(a, kInnerText, text("hi\x1b[31m" + std::to_string(i)));
    int lines = 0;
    for (const std::string& l : f.s.log)
        if (l.rfind("chat ", 0) == 0) {
            ++lines;
            EXPECT_EQ(l.find('\x1b'), std::string::npos);
        }
    EXPECT_EQ(lines, 4);
    f.now += 1.1;
    f.reliable(a, kInnerText, text("later"));
    EXPECT_EQ(f.s.log.back(), "chat Ann: later");
}

TEST(Server, UploadsIntoTheInbox) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rutline_inbox_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ServerOptions o;
    o.inbox = dir.string();
    o.max_file_bytes = 600;
    o.max_inbox_bytes = 1000;
    Fixture f(o);
    Peer a = f.join(6000);
    f.race(a);
    auto commands = [&](const std::vector<ServerPacket>&) {
        std::vector<std::string> out;
        for (const ServerReliable& m : f.s.peers[size_t(a.slot)].outgoing) {
            ServerPacket sp;
            decode_server_packet(m.bytes.data(), m.bytes.size(), sp);
            out.emplace_back(sp.payload.begin(), sp.payload.end());
        }
        f.s.peers[size_t(a.slot)].outgoing.clear();
        return out;
    };
    auto upload = [&](const std::string& name, size_t size) {
        std::vector<std::string> said = commands(f.reliable(a, kInnerCommand, text("sendfile")));
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = uint8_t(i * 13);
        for (size_t at = 0; at < size; at += 256) {
            Bytes part = text("sendpart -");
            part.insert(part.end(), data.begin() + long(at), data.begin() + long(std::min(size, at + 256)));
            for (const std::string& c : commands(f.reliable(a, kInnerCommand, part))) said.push_back(c);
        }
        for (const std::string& c : commands(f.reliable(a, kInnerCommand, text("namefile " + name)))) said.push_back(c);
        return said;
    };
    EXPECT_EQ(upload("notes.bin", 600), std::vector<std::string>{"sendready"});
    std::ifstream in(dir / "notes.bin", std::ios::binary);
    Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), 600u);
    EXPECT_EQ(got[599], uint8_t(599 * 13));
    // Too big for one file; a name that climbs out; the inbox's total.
    EXPECT_EQ(upload("big.bin", 601), (std::vector<std::string>{"sendready", "senddenied"}));
    EXPECT_EQ(upload("..hidden", 10), (std::vector<std::string>{"sendready", "senddenied"}));
    EXPECT_EQ(upload(".profile", 10), (std::vector<std::string>{"sendready", "senddenied"}));
    EXPECT_EQ(upload("more.bin", 500), (std::vector<std::string>{"sendready", "senddenied"}));
    // Parts without an announcement are dropped.
    f.reliable(a, kInnerCommand, text("sendpart -abc"));
    f.reliable(a, kInnerCommand, text("namefile stray.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stray.bin"));
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // no temporary files left behind
    std::filesystem::remove_all(dir);
}

TEST(Server, StatesForFortyRidersFitTheirDatagrams) {
    ServerOptions o;
    o.max_riders = 40;
    Fixture f(o);
    std::vector<Peer> peers;
    for (int i = 0; i < 40; ++i) peers.push_back(f.join(uint16_t(7000 + i)));
    for (Peer& p : peers) f.race(p);
    f.tick(peers[0], 1.1);  // the restart that lets everyone know everyone
    for (Peer& p : peers) {
        p.race = f.s.race_id;
        f.race(p);
    }
    StateRecord r{};
    r[18] = 1;
    for (Peer& p : peers) f.from(p, encode_rider_state(f.h(p), p.race, 0, 1, r));
    std::vector<ServerPacket> got;
    for (int i = 0; i < 4; ++i) {
        std::vector<ServerPacket> t = f.tick(peers[0]);
        got.insert(got.end(), t.begin(), t.end());
    }
    size_t entries = 0;
    for (const ServerPacket& sp : got)
        if (sp.type == kPacketStates) entries += sp.states.size();
    EXPECT_EQ(entries, 39u);  // everyone else's, split over datagrams of 1024 bytes
}

// After the drop a newcomer rides in warm-up: a rider of its own, told so
// through the flag on its own slot, kept from the others and from the
// standings until the next race makes it a rider like everyone else.
TEST(Server, LateJoinerWarmsUpUntilTheNextRace) {
    Fixture f;
    Peer a = f.join(10000, "", "Ann");
    ASSERT_EQ(f.race(a), a.slot);
    while (f.s.tick <= f.s.start_tick) f.tick(a);
    Peer b = f.join(10001, "", "Bob");
    EXPECT_EQ(f.race(b), b.slot);  // a rider, not a watcher
    const ServerPeer& pb = f.s.peers[size_t(b.slot)];
    EXPECT_TRUE(pb.warming_up);
    EXPECT_EQ(std::count(f.s.riders.begin(), f.s.riders.end(), b.slot), 0);
    EXPECT_EQ(f.s.log.back(), "joined slot=1 race=1 rider=0 warmup=1 name=Bob");

    StateRecord r{};
    r[18] = 1;
    f.from(a, encode_rider_state(f.h(a), a.race, 0, f.s.tick, r));
    f.from(b, encode_rider_state(f.h(b), b.race, 0, f.s.tick, r));
    std::vector<ServerPacket> to_b;
    while ((to_b = f.tick(b)).empty() || !has(to_b, kPacketStates)) {}
    std::vector<ServerPacket> to_a = f.replies(a);
    auto flags_of = [](const std::vector<ServerPacket>& got) {
        std::vector<std::pair<int, int>> out;  // slot, flags
        for (const ServerPacket& sp : got)
            for (const StateEntry& e : sp.states) out.push_back({e.slot, e.flags});
        return out;
    };
    EXPECT_EQ(flags_of(to_b), (std::vector<std::pair<int, int>>{{a.slot, 0}, {b.slot, kStateFlagWarmingUp}}));
    EXPECT_EQ(flags_of(to_a), (std::vector<std::pair<int, int>>{}));  // nobody hears of B

    // Laps ridden in warm-up count for nothing and are nobody's news.
    int32_t told_a = f.s.peers[size_t(a.slot)].next_out;
    f.reliable(b, kInnerLaps, encode_lap_report(b.race, 1, f.s.tick - 1));
    EXPECT_EQ(f.s.timing[size_t(b.slot)].course_position, 0);
    EXPECT_EQ(f.s.peers[size_t(a.slot)].next_out, told_a);

    server_restart(f.s);
    EXPECT_FALSE(pb.warming_up);
    EXPECT_TRUE(pb.has_rider);
    EXPECT_EQ(std::count(f.s.riders.begin(), f.s.riders.end(), b.slot), 1);
}

// A client that only watches sends nothing of its own; the server's
// keep-alive asks for an acknowledgement, so the watcher stays until its game
// quits, and that leave is logged as a leave, not as silence. One that does
// not answer is still dropped.
TEST(Server, AWatcherStaysWhileItAnswersAndItsQuitIsALeave) {
    Fixture f;
    Peer a = f.join(11000, "", "Ann"), b = f.join(11001, "", "Bob");
    f.race(a);
    f.race(b);
    int keepalives = 0;
    for (int i = 0; i < 120; ++i) {  // 30 s
        f.tick(a, 0.25);
        for (const ServerPacket& sp : f.replies(a))
            if (sp.type == kPacketReliable) {
                keepalives += std::string(sp.payload.begin(), sp.payload.end()) == "keepalive";
                f.from(a, encode_client_ack(f.h(a), sp.sequence));
            }
    }
    EXPECT_GE(keepalives, 3);
    ASSERT_TRUE(f.s.peers[size_t(a.slot)].used);
    EXPECT_FALSE(f.s.peers[size_t(b.slot)].used);
    EXPECT_NE(std::find(f.s.log.begin(), f.s.log.end(), "left slot=1 name=Bob (silent)"), f.s.log.end());
    EXPECT_TRUE(has(f.from(a, encode_leaving(f.h(a))), kPacketLeaving));
    EXPECT_EQ(f.s.log.back(), "left slot=0 name=Ann (left)");
    EXPECT_FALSE(f.s.peers[size_t(a.slot)].used);
}

TEST(Server, RestartWhenMostRidersAsk) {
    Fixture f;
    Peer a = f.join(8000), b = f.join(8001), c = f.join(8002);
    int32_t race = f.s.race_id;
    f.reliable(a, kInnerCommand, text("restart"));
    EXPECT_EQ(f.s.race_id, race);
    f.reliable(b, kInnerCommand, text("restart"));
    EXPECT_EQ(f.s.race_id, race + 1);
    (void)c;
}

TEST(NetCrossings, SameCrossingsSameStandingsOnBothSides) {
    TimingTables t = straight_course();
    RaceRules rules;
    reset_race_rules(rules, 0, 1, 0, 1);
    std::vector<RiderTiming> timing(4);
    std::vector<int> riders{0, 1};
    RaceField field{t, timing, riders};
    EXPECT_TRUE(apply_net_crossing(rules, field, 1, 1, 500));
    EXPECT_EQ(timing[1].course_position, 2);
    EXPECT_EQ(timing[1].crossings, (std::vector<int32_t>{-1, 500}));
    EXPECT_FALSE(apply_net_crossing(rules, field, 1, kMaxNetCoursePosition, 600));
    EXPECT_FALSE(apply_net_crossing(rules, field, 9, 1, 600));
    EXPECT_FALSE(apply_net_crossing(rules, field, 1, -1, 600));
    // The lap end finishes a one-lap race.
    EXPECT_TRUE(apply_net_crossing(rules, field, 1, 2, 700));
    EXPECT_TRUE(timing[1].finished);
}

}  // namespace

namespace {

TEST(Server, ARiderWhoLeavesStaysInTheStandingsButIsNobodysNews) {
    Fixture f;
    Peer a = f.join(9000, "", "Ann");
    Peer b = f.join(9001, "", "Bob");
    Peer d = f.join(9003, "", "Dan");
    f.race(a);
    f.race(b);
    f.tick(a, 1.1);  // the restart that brings everyone to the gate
    a.race = b.race = d.race = f.s.race_id;
    f.race(a);
    f.race(b);
    f.race(d);
    f.from(b, encode_leaving(f.h(b)));
    f.from(d, encode_leaving(f.h(d)));
    EXPECT_FALSE(f.s.peers[size_t(d.slot)].used);
    // Still in the race the clients know, as on theirs.
    EXPECT_NE(std::find(f.s.riders.begin(), f.s.riders.end(), d.slot), f.s.riders.end());
    // Somebody new hears only of riders who are here: Ann, not Dan.
    f.now += 0.5;
    Peer c = f.join(9002, "", "Cid");
    ASSERT_EQ(c.slot, b.slot);  // Bob's slot, free again
    std::vector<int> told;
    std::vector<ServerPacket> r = f.from(c, encode_race_ack(kPacketTrackAck, f.h(c), c.race));
    for (int guard = 0; guard < 10 && !r.empty() && r[0].type == kPacketBikeInfo; ++guard) {
        told.push_back(r[0].slot);
        r = f.from(c, encode_bike_ack(f.h(c), c.race, r[0].slot));
    }
    EXPECT_EQ(told, (std::vector<int>{a.slot}));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].type, kPacketRace);
}

}  // namespace
