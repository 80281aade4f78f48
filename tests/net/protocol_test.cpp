// The wire layouts byte for byte, and the decoders' refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "net/protocol.h"
#include "net/socket.h"

namespace {

// Reads two hex digits at a time and skips spaces. A pair sscanf can't read comes out as 0, and an
// odd digit count reads past the pair.
Bytes hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        unsigned v = 0;
        std::sscanf(p, "%2x", &v);
        out.push_back(static_cast<uint8_t>(v));
        p += 2;
    }
    return out;
}

// The bytes of t without its terminator.
Bytes text_bytes(const char* t) {
    return Bytes(t, t + std::strlen(t));
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes count up from first, wrapping at 256, so each position of a record is told apart in a
// comparison.
StateRecord record_of(uint8_t first) {
    StateRecord r{};
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(first + i);
    return r;
}

// Twenty bytes counting up from first, so digests built from different starts never compare equal.
Digest160 digest_of_bytes(uint8_t first) {
    Digest160 d{};
    for (int i = 0; i < 20; ++i) d.bytes[i] = static_cast<uint8_t>(first + i);
    return d;
}

TEST(Protocol, ClientPacketsExactBytes) {
    ClientHeader h{5, 0x01020304};
    // Slot 5 and connection 0x01020304 are each written least significant byte first.
    const char* hdr = "05000000 04030201";
    struct Case {
        const char* what;
        Bytes got, want;
    };
    const StateRecord r40 = record_of(0x40);
    const Digest160 dA0 = digest_of_bytes(0xA0);
    Bytes rec(r40.begin(), r40.end());
    Bytes blk(dA0.bytes, dA0.bytes + 20);
    // Each case pairs an encoder's output with the whole datagram it must produce.
    Case cases[] = {
        {"contact", encode_contact(true), hex("00 01 000000 01000000 14000000")},
        {"client info",
         encode_client_info(h, {0xDE, 0xAD, 0xBE, 0xEF}, 0x11223344, digest_of_bytes(0xA0), "yz|a|b|c|d\n7\nAl"),
         cat(cat(cat(hex("03"), hex(hdr)), cat(hex("DEADBEEF 01000000 44332211"), blk)),
             text_bytes("yz|a|b|c|d\n7\nAl"))},
        {"track ack", encode_race_ack(kPacketTrackAck, h, 9), cat(cat(hex("05"), hex(hdr)), hex("09000000"))},
        {"bike ack", encode_bike_ack(h, 9, 3), cat(cat(hex("07"), hex(hdr)), hex("09000000 03000000"))},
        {"joining", encode_race_ack(kPacketJoining, h, -1), cat(cat(hex("09"), hex(hdr)), hex("FFFFFFFF"))},
        {"rider state", encode_rider_state(h, 9, 0x100, 0x204, record_of(0x40)),
         cat(cat(cat(hex("0B"), hex(hdr)), hex("09000000 00010000 04020000")), rec)},
        {"restart ack", encode_race_ack(kPacketRestart, h, 2), cat(cat(hex("0E"), hex(hdr)), hex("02000000"))},
        {"leaving", encode_leaving(h), cat(hex("0F"), hex(hdr))},
        {"reliable", encode_client_reliable(h, 7, kInnerText, text_bytes("hi")),
         cat(cat(cat(hex("11"), hex(hdr)), hex("07000000 13")), text_bytes("hi"))},
        {"ack", encode_client_ack(h, 258), cat(cat(hex("12"), hex(hdr)), hex("02010000"))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        ClientPacket p;
        // Every encoded client packet must decode again and keep its type byte.
        EXPECT_TRUE(decode_client_packet(c.got.data(), c.got.size(), p)) << c.what;
        EXPECT_EQ(p.type, c.got[0]) << c.what;
    }
    EXPECT_EQ(encode_contact(false).size(), 13u);
    EXPECT_EQ(encode_rider_state(h, 0, 0, 0, {}).size(), 60u);
    // With no text, client info is the type byte, the 8-byte header, three 4-byte fields and the
    // 20-byte digest: 1 + 8 + 12 + 20 = 41.
    EXPECT_EQ(encode_client_info(h, {}, 0, {}, "").size(), 41u);
}

TEST(Protocol, ServerPacketsExactBytes) {
    StateEntry e;
    e.slot = 3;
    e.flags = 1;
    e.tick = 0x80;
    e.record = record_of(1);
    Bytes rec(e.record.begin(), e.record.end());
    const Digest160 d10 = digest_of_bytes(0x10);
    Bytes dig(d10.bytes, d10.bytes + 20);
    struct Case {
        const char* what;
        Bytes got, want;
    };
    // The same check for the server's packets: exact bytes, a clean decode and the type byte kept.
    Case cases[] = {
        {"full", encode_full(), hex("01")},
        {"welcome", encode_welcome(2, 0x0A0B0C0D), hex("02 02000000 0D0C0B0A 06000000")},
        {"track", encode_track(4, 7680, 2, 1920, digest_of_bytes(0x10), "practice"),
         cat(cat(hex("04 04000000 001E0000 02000000 80070000"), dig), text_bytes("practice"))},
        {"bike info", encode_bike_info(4, 1, "b\n2\nX"), cat(hex("06 04000000 01000000"), text_bytes("b\n2\nX"))},
        {"race", encode_race(4, 160, "b\n2\nX"), cat(hex("08 04000000 A0000000"), text_bytes("b\n2\nX"))},
        {"clock", encode_clock(4, 1000, 996), hex("0A 04000000 E8030000 E4030000")},
        {"states", encode_states(4, 1000, 0, {e}),
         cat(hex("0B 04000000 E8030000 00000000 01000000 0300 0100 80000000"), rec)},
        {"value", encode_value(9), hex("0D 09000000")},
        {"restart", encode_restart(5), hex("0E 05000000")},
        {"disconnected", encode_disconnected(), hex("0F")},
        {"refused", encode_refused("No"), hex("10 4E6F")},
        {"reliable", encode_server_reliable(1, kInnerCommand, text_bytes("x")), hex("11 01000000 18 78")},
        {"ack", encode_server_ack(3), hex("12 03000000")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
        ServerPacket p;
        EXPECT_TRUE(decode_server_packet(c.got.data(), c.got.size(), p)) << c.what;
        EXPECT_EQ(p.type, c.got[0]) << c.what;
    }
}

TEST(Protocol, DecodersRefuseWhatDoesNotFit) {
    // Every client packet is refused one byte short and one byte long where
    // its size is fixed; unknown types are refused.
    ClientHeader h{1, 2};
    // Each of these has a fixed size, so both one byte less and one byte more must be refused.
    for (const Bytes& b : {encode_contact(false), encode_race_ack(kPacketTrackAck, h, 1),
                           encode_bike_ack(h, 1, 2), encode_rider_state(h, 1, 2, 3, {}),
                           encode_leaving(h), encode_client_ack(h, 1)}) {
        ClientPacket p;
        EXPECT_FALSE(decode_client_packet(b.data(), b.size() - 1, p)) << int(b[0]);
        Bytes longer = b;
        longer.push_back(0);
        EXPECT_FALSE(decode_client_packet(longer.data(), longer.size(), p)) << int(b[0]);
    }
    ClientPacket p;
    // Type 12 is no packet, even at a plausible length.
    uint8_t unknown[13] = {12};
    EXPECT_FALSE(decode_client_packet(unknown, sizeof unknown, p));
    // A datagram over kMaxDatagram is refused even with a valid type.
    Bytes big(kMaxDatagram + 1, 0);
    big[0] = kPacketReliable;
    EXPECT_FALSE(decode_client_packet(big.data(), big.size(), p));
    // A payload of exactly kMaxReliablePayload is encoded; the extra byte pushes it one past the
    // limit.
    Bytes payload_too_big = encode_client_reliable(h, 0, 19, Bytes(kMaxReliablePayload, 'a'));
    payload_too_big.push_back('a');
    EXPECT_FALSE(decode_client_packet(payload_too_big.data(), payload_too_big.size(), p));

    ServerPacket s;
    Bytes welcome = encode_welcome(1, 2);
    EXPECT_FALSE(decode_server_packet(welcome.data(), welcome.size() - 1, s));
    Bytes track = encode_track(1, 2, 3, 4, {}, "");
    EXPECT_FALSE(decode_server_packet(track.data(), track.size() - 1, s));
    EXPECT_FALSE(decode_server_packet(nullptr, 0, s));
}

TEST(Protocol, StatesPacketEndingInsideAnEntry) {
    StateEntry a, b;
    a.slot = 1;
    a.tick = 10;
    b.slot = 2;
    b.tick = 20;
    Bytes full = encode_states(1, 100, 0, {a, b});
    // Announce three, hold two and a half.
    full[13] = 3;
    Bytes cut = full;
    cut.insert(cut.end(), 20, 0);
    ServerPacket p;
    ASSERT_TRUE(decode_server_packet(cut.data(), cut.size(), p));
    EXPECT_TRUE(p.states_short);
    ASSERT_EQ(p.states.size(), 2u);
    EXPECT_EQ(p.states[1].slot, 2);
    EXPECT_EQ(p.states[1].tick, 20);
    // A huge count over a short datagram is not trusted.
    full[13] = 0xFF;
    full[16] = 0x7F;
    ASSERT_TRUE(decode_server_packet(full.data(), full.size(), p));
    EXPECT_EQ(p.states.size(), 2u);
    EXPECT_TRUE(p.states_short);
    // As many entries as fit one datagram, never more.
    std::vector<StateEntry> many(60);
    EXPECT_LE(encode_states(1, 1, 0, many).size(), kMaxDatagram);
}

TEST(Protocol, LapCrossingsCountMustMatchThePayload) {
    std::vector<LapCrossing> two{{1, 5, 700}, {2, 6, 800}};
    Bytes b = encode_lap_crossings(3, two);
    int32_t race = 0;
    std::vector<LapCrossing> out;
    ASSERT_TRUE(decode_lap_crossings(b, race, out));
    EXPECT_EQ(race, 3);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].position, 6);
    EXPECT_EQ(out[1].tick, 800);
    Bytes more = b;
    // Byte 4 is the low byte of the count, which follows the 4-byte race.
    more[4] = 3;  // claims three
    EXPECT_FALSE(decode_lap_crossings(more, race, out));
    Bytes negative = b;
    // Byte 7 is the count's top byte, so 0x80 makes it negative.
    negative[7] = 0x80;
    EXPECT_FALSE(decode_lap_crossings(negative, race, out));
    Bytes trailing = b;
    trailing.push_back(0);
    EXPECT_FALSE(decode_lap_crossings(trailing, race, out));
}

TEST(Protocol, RiderTextFormsAndHostileFields) {
    RiderText r;
    r.bike = "yz250";
    r.appearance[0] = "@rider_body-red";
    r.number = "7";
    r.name = "Ann";
    // The long form puts the bike and four appearance fields, joined by '|', on the first line,
    // then the number and the name on lines of their own.
    EXPECT_EQ(format_rider_text(r), "yz250|@rider_body-red|||\n7\nAnn");
    RiderText back;
    ASSERT_TRUE(parse_rider_text(format_rider_text(r), back));
    EXPECT_EQ(back.bike, "yz250");
    EXPECT_EQ(back.appearance[0], "@rider_body-red");
    EXPECT_EQ(back.name, "Ann");
    // Too long for the long form: the short one.
    r.appearance[1] = std::string(990, 'x');
    EXPECT_EQ(format_rider_text(r), "yz250\n7\nAnn");

    struct Case {
        const char* text;
        bool ok;
        const char* bike;
        const char* skin;
        const char* number;
        const char* name;
    };
    // Numbers are cut to three characters, path-like appearances are emptied, slashes and control
    // bytes are removed, and a single line or a partial '|' list is refused.
    Case cases[] = {
        {"b\n12345\nName", true, "b", "", "123", "Name"},
        {"b|../../etc/passwd|x|y|z\n1\nN", true, "b", "", "1", "N"},
        {"b|a/b|x|y|z\n1\nN", true, "b", "ab", "1", "N"},
        {"b\n1\nN\x01\x1b[2J", true, "b", "", "1", "N[2J"},
        {"only one line", false, "", "", "", ""},
        {"a|b\n1\nN", false, "", "", "", ""},
    };
    for (const Case& c : cases) {
        RiderText t;
        EXPECT_EQ(parse_rider_text(c.text, t), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(t.bike, c.bike) << c.text;
        EXPECT_EQ(t.appearance[0], c.skin) << c.text;
        EXPECT_EQ(t.number, c.number) << c.text;
        EXPECT_EQ(t.name, c.name) << c.text;
    }
    RiderText longname;
    ASSERT_TRUE(parse_rider_text("b\n1\n" + std::string(5000, 'n'), longname));
    // An oversized name is cut to 63 characters rather than refused.
    EXPECT_EQ(longname.name.size(), 63u);
}

TEST(Protocol, TextsAndProof) {
    // The bell, the newline and DEL are dropped, and the printable characters stay in order.
    EXPECT_EQ(clean_text("a\x07" "b\nc\x7f"), "abc");
    // Longer text is cut to kMaxTextMessage.
    EXPECT_EQ(clean_text(std::string(3000, 'z')).size(), kMaxTextMessage);
    // No password: four zero bytes; with one the proof depends on the id.
    EXPECT_EQ(password_proof("", 5), (std::array<uint8_t, 4>{}));
    EXPECT_NE(password_proof("pw", 5), password_proof("pw", 6));
    EXPECT_NE(password_proof("pw", 5), password_proof("pW", 5));
    // RIPEMD-160("pw" 05 00 00 00), first four bytes.
    Bytes msg = text_bytes("pw");
    msg.insert(msg.end(), {5, 0, 0, 0});
    Digest160 d = digest_of(msg.data(), msg.size());
    EXPECT_EQ(password_proof("pw", 5), (std::array<uint8_t, 4>{d.bytes[0], d.bytes[1], d.bytes[2], d.bytes[3]}));
    // The nonce from the fraction of the clock: 0.5 s -> 500000.
    EXPECT_EQ(client_nonce(12.5), 500000u * 1103515245u + 12345u);
}

TEST(Socket, ResolveSplitsAtTheLastColon) {
    struct Case {
        const char* text;
        const char* host;
        int port;
    };
    // The split is at the last colon. A port that is empty or not a number leaves the whole text
    // as the host with the default port, while 0 or anything over 65535 gives -1.
    Case cases[] = {
        {"localhost", "localhost", 19800},
        {"localhost:19801", "localhost", 19801},
        {"::19801", ":", 19801},
        {"host:abc", "host:abc", 19800},
        {"a:b:7", "a:b", 7},
        {"host:", "host:", 19800},
        {"host:0", "host", -1},
        {"host:70000", "host", -1},
        {"host:65535", "host", 65535},
    };
    for (const Case& c : cases) {
        std::string host;
        int port = 0;
        net_split_host_port(c.text, kDefaultServerPort, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    NetAddress a;
    // A numeric address resolves without a lookup, and its text form puts the port back after a
    // colon.
    ASSERT_TRUE(net_resolve("127.0.0.1:19801", kDefaultServerPort, a));
    EXPECT_EQ(a.port, 19801);
    EXPECT_EQ(net_address_text(a), "127.0.0.1:19801");
    EXPECT_FALSE(net_resolve("127.0.0.1:0", kDefaultServerPort, a));
    EXPECT_FALSE(net_resolve("127.0.0.1:70000", kDefaultServerPort, a));
    // The .invalid domain is reserved and never resolves.
    EXPECT_FALSE(net_resolve("no such host.invalid", kDefaultServerPort, a));
}

TEST(Socket, LoopbackDatagramAndErrorNames) {
    int server = net_open(0);
    ASSERT_GE(server, 0);
    int client = net_open(0);
    ASSERT_GE(client, 0);
    uint8_t buf[16];
    NetAddress from;
    // With nothing waiting, receive returns -1 but leaves no error.
    EXPECT_EQ(net_receive(client, buf, sizeof buf, from), -1);
    EXPECT_EQ(net_last_error(), "");  // nothing waiting is no error
    EXPECT_EQ(net_error_name(ECONNREFUSED), "ECONNREFUSED");
    // EAGAIN has an empty name, so it reads as no error, while an unknown number is written out in
    // decimal.
    EXPECT_EQ(net_error_name(EAGAIN), "");
    EXPECT_EQ(net_error_name(4242), "4242");
    net_close(server);
    net_close(client);
}

}  // namespace
