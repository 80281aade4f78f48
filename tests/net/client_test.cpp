// The client's state machine, stepped with datagrams, clock and tick handed
// in: no socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

#include "net/client.h"
#include "net/protocol.h"

namespace {

// Bundles a NetClient with hooks that record every callback into the vectors below and answer the
// client's questions from plain fields. Tests drive it with datagrams, clock and tick, then look
// at what it reported. The constructor already calls client_start.
struct Harness {
    NetClient c;
    // Every datagram handed to step comes from this address unless another one is given. A welcome
    // from any other address leaves the client contacting, as HandshakeRefusals shows.
    NetAddress server{0x0100007F, 19800};
    std::vector<std::string> shown;
    std::vector<std::pair<int, int>> states;       // slot, tick
    std::vector<LapCrossing> crossings;
    std::vector<std::string> texts;
    std::vector<uint8_t> outgoing_file;
    // own, own_position, own_previous and own_tick are what the own_rider hook hands back each
    // tick. Setting own to false means there is no rider of our own.
    bool own = true;
    int own_position = 0, own_previous = -1, own_tick = 0;
    int race_starts = 0;
    // When false, start_race flips one bit of the digest it reports, so the client's track no
    // longer matches the one the race packet names.
    bool digest_matches = true;
    // now and tick only move forward inside step, and tick grows by exactly one per step whatever
    // dt is.
    double now = 0;
    int tick = 0;

    Harness() {
        // The hooks are captureless lambdas, so the harness reaches itself through this user
        // pointer and self. A copied or moved Harness would still leave hooks.user pointing at the
        // original object.
        c.hooks.user = this;
        c.hooks.show = [](void* u, const std::string& t) { self(u).shown.push_back(t); };
        // Only "practice" counts as installed, so any other track name in a track packet is
        // refused.
        c.hooks.track_installed = [](void*, const std::string& t) { return t == "practice"; };
        // Hands back the race's own digest, so the race matches unless digest_matches is false.
        c.hooks.start_race = [](void* u, const NetRaceStart& r, const std::vector<int>&, Digest160& d) {
            ++self(u).race_starts;
            d = r.track_digest;
            if (!self(u).digest_matches) d.bytes[0] ^= 1;
            return true;
        };
        c.hooks.rider_state = [](void* u, int slot, int tick, int, const StateRecord&) {
            self(u).states.push_back({slot, tick});
        };
        c.hooks.lap_crossing = [](void* u, int slot, int position, int tick) {
            self(u).crossings.push_back({slot, position, tick});
        };
        c.hooks.server_text = [](void* u, const std::string& t) { self(u).texts.push_back(t); };
        // own_rider's return value is whether we have a rider at all; the outputs are filled
        // either way.
        c.hooks.own_rider = [](void* u, int& p, int& prev, StateRecord&, int& t) {
            Harness& h = self(u);
            p = h.own_position;
            prev = h.own_previous;
            t = h.own_tick;
            return h.own;
        };
        // The file named "missing" can't be read; any other name reads outgoing_file in full.
        c.hooks.read_outgoing = [](void* u, const std::string& name, std::vector<uint8_t>& out) {
            if (name == "missing") return false;
            out = self(u).outgoing_file;
            return true;
        };
        NetRiderInfo me;
        me.bike = "yz250";
        me.number = "7";
        me.name = "Ann";
        // Starts the client toward server as rider 7, Ann on a yz250, with an empty string and
        // zero as the last two arguments.
        client_start(c, server, me, "", 0);
    }
    static Harness& self(void* u) { return *static_cast<Harness*>(u); }

    // One tick with these datagrams from the server.
    std::vector<Bytes> step(std::vector<Bytes> in = {}, double dt = 1.0 / 128, NetAddress from = {}) {
        // Time moves before the step, so the first step of a fresh harness runs at now == dt.
        now += dt;
        ++tick;
        std::vector<ReceivedDatagram> d;
        // A zero port in from stands for the server, so the default NetAddress sends from the
        // server. Each datagram carries a trailing 0.
        for (Bytes& b : in) d.push_back({from.port ? from : server, std::move(b), 0});
        client_step(c, now, tick, std::move(d));
        // Returns a copy of what the client put out during this step.
        return c.outbox;
    }
    bool shown_text(const std::string& t) const {
        return std::find(shown.begin(), shown.end(), t) != shown.end();
    }
    // Through the joining handshake to racing in race 4, with a remote rider in slot 2.
    void to_racing() {
        // Welcome gives slot 1 and connection 77; the track and bike info are for race 4, with Bob
        // in slot 2; the race packet names Ann as our rider; the clock at server tick 500 starts
        // racing.
        step({encode_welcome(1, 77)});
        step({encode_track(4, 0, 2, 640, {}, "practice")});
        step({encode_bike_info(4, 2, "yz250\n9\nBob")});
        step({encode_race(4, 1, "yz250\n7\nAnn")});
        step({encode_clock(4, 500, 0)});
    }
};

// The first byte of each datagram is its packet type; an empty datagram here would be read out of
// range.
std::vector<uint8_t> types_of(const std::vector<Bytes>& out) {
    std::vector<uint8_t> t;
    for (const Bytes& b : out) t.push_back(b[0]);
    return t;
}

TEST(Client, JoinsThroughEveryStateSendingEachStatesPacket) {
    Harness h;
    // client_start shows this before any step has run.
    EXPECT_TRUE(h.shown_text("Contacting server"));
    // Contact again only after a second.
    EXPECT_TRUE(h.step().empty());
    // The default step plus one of 1.0 s brings the clock past a second since start, and exactly
    // one contact goes out.
    EXPECT_EQ(types_of(h.step({}, 1.0)), std::vector<uint8_t>{kPacketContact});

    struct Stage {
        Bytes in;
        int state;
        uint8_t sends;
    };
    // Each stage holds the server packet fed in, the state the client must reach, and the single
    // packet type it must send in that same step.
    Stage stages[] = {
        {encode_welcome(1, 77), kClientSendingInfo, kPacketClientInfo},
        {encode_track(4, 7680, 2, 640, {}, "practice"), kClientTrackAcked, kPacketTrackAck},
        {encode_bike_info(4, 2, "yz250\n9\nBob"), kClientBikeAcked, kPacketBikeAck},
        {encode_race(4, 1, "yz250\n7\nAnn"), kClientJoining, kPacketJoining},
    };
    for (const Stage& s : stages) {
        // The state's packet goes out at the next step after the change.
        std::vector<Bytes> out = h.step({s.in});
        EXPECT_EQ(h.c.state, s.state);
        ASSERT_EQ(out.size(), 1u) << s.state;
        EXPECT_EQ(out[0][0], s.sends) << s.state;
        ClientPacket p;
        ASSERT_TRUE(decode_client_packet(out[0].data(), out[0].size(), p));
        // Every handshake reply carries the slot and connection id that the welcome gave out.
        EXPECT_EQ(p.h.slot, 1);
        EXPECT_EQ(p.h.connection_id, 77);
    }
    // The bike info named slot 2, and the bike acknowledgment echoes it.
    EXPECT_EQ(h.c.last_bike_slot, 2);
    EXPECT_TRUE(h.shown_text("Sending bike acknowledgment 2"));
    // start_race runs once, on the race packet, before any clock arrives.
    EXPECT_EQ(h.race_starts, 1);
    h.step({encode_clock(4, 500, 0)});
    EXPECT_EQ(h.c.state, kClientRacing);
    // The track packet's 7680 and 2 are what this text reports as one minute and two laps; either
    // plural form is accepted.
    EXPECT_TRUE(h.shown_text("1 minutes + 2 laps") || h.shown_text("1 minute + 2 laps"));
    // server_tick is taken from the clock packet's tick, here 500.
    EXPECT_EQ(h.c.server_tick, 500);
}

TEST(Client, RacingSendsStatesEvery4thTickAndLapReports) {
    Harness h;
    h.to_racing();
    int state_packets = 0;
    // own_tick is set to the tick the next step will use, so our rider is always current. Over 16
    // steps, states go out on 4 of them.
    for (int i = 0; i < 16; ++i) {
        h.own_tick = h.tick + 1;
        for (const Bytes& b : h.step())
            if (b[0] == kPacketStates) ++state_packets;
    }
    EXPECT_EQ(state_packets, 4);
    // The course position moves: one lap report, reliable.
    h.own_position = 1;
    h.own_previous = 900;
    std::vector<Bytes> out = h.step();
    // The lap report waits in the reliable outgoing queue, not only in this step's outbox.
    ASSERT_EQ(h.c.outgoing.size(), 1u);
    ClientPacket p;
    const Bytes& m = h.c.outgoing.front().bytes;
    ASSERT_TRUE(decode_client_packet(m.data(), m.size(), p));
    EXPECT_EQ(p.inner, kInnerLaps);
    EXPECT_EQ(p.payload, encode_lap_report(4, 1, 900));
    h.step();
    EXPECT_EQ(h.c.outgoing.size(), 1u);  // reported once
    // A new bike during the race: the server hears of it.
    NetRiderInfo me;
    me.bike = "kx125";
    me.number = "7";
    me.name = "Ann";
    // This only raises client_info_changed. The next step queues the new info as a reliable
    // message and lowers the flag.
    client_info_changed(h.c, me);
    h.step();
    ASSERT_EQ(h.c.outgoing.size(), 2u);
    const Bytes& info = h.c.outgoing.back().bytes;
    ASSERT_TRUE(decode_client_packet(info.data(), info.size(), p));
    EXPECT_EQ(p.inner, kInnerClientInfo);
    // The rider text goes out in its long form, with the four empty appearance fields before the
    // number line.
    EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "kx125||||\n7\nAnn");
    EXPECT_FALSE(h.c.client_info_changed);
}

TEST(Client, HandshakeRefusals) {
    {
        Harness h;
        // The third argument is a version other than the one the two-argument form encodes, so the
        // client leaves at once.
        h.step({encode_welcome(1, 77, 7)});
        EXPECT_TRUE(h.shown_text("Server version does not match client version"));
        EXPECT_EQ(h.c.state, kClientLeaving);
    }
    {
        Harness h;  // a slot the race has no room for
        // The welcome is ignored, not answered with leaving.
        h.step({encode_welcome(160, 77)});
        EXPECT_EQ(h.c.state, kClientContacting);
    }
    {
        Harness h;  // somebody else's datagram
        h.step({encode_welcome(1, 77)}, 1.0 / 128, NetAddress{0x0200007F, 19800});
        EXPECT_EQ(h.c.state, kClientContacting);
    }
    {
        Harness h;
        h.step({encode_welcome(1, 77)});
        // A path-like name fails the track_installed hook, and the refusal quotes the name back.
        h.step({encode_track(4, 0, 1, 0, {}, "../../etc")});
        EXPECT_EQ(h.c.state, kClientLeaving);
        EXPECT_TRUE(h.shown_text("Can't find track '../../etc'"));
    }
    {
        Harness h;
        // Only the race packet calls start_race, so the mismatch is found there, and the client
        // leaves instead of joining.
        h.digest_matches = false;
        h.step({encode_welcome(1, 77)});
        h.step({encode_track(4, 0, 1, 0, {}, "practice")});
        h.step({encode_race(4, 1, "yz250\n7\nAnn")});
        EXPECT_EQ(h.c.state, kClientLeaving);
        EXPECT_TRUE(h.shown_text("Client track modified - does not match server's track (practice)"));
    }
    {
        Harness h;
        h.step({encode_refused("Wrong password")});
        EXPECT_TRUE(h.shown_text("Wrong password"));
        EXPECT_EQ(h.c.state, kClientLeaving);
        // In the leaving state the leaving packet goes out after a second; the server's
        // disconnected reply then stops the client.
        EXPECT_EQ(types_of(h.step({}, 1.0)), std::vector<uint8_t>{kPacketLeaving});
        h.step({encode_disconnected()});
        EXPECT_FALSE(h.c.active);
    }
}

TEST(Client, StatePackets) {
    Harness h;
    h.to_racing();
    // Slot 2 gets a newer entry at tick 40 and an older one at tick 36 behind it. Slot 5 has no
    // rider, and slot 300 is past every slot. Only (2, 40) is delivered.
    StateEntry newer{2, 0, 40, {}}, older{2, 0, 36, {}}, stranger{5, 0, 50, {}}, beyond{300, 0, 60, {}};
    h.step({encode_states(4, 510, 0, {newer, older, stranger, beyond})});
    ASSERT_EQ(h.states.size(), 1u);
    EXPECT_EQ(h.states[0], (std::pair<int, int>{2, 40}));
    EXPECT_EQ(h.c.last_state_tick[2], 40);
    // Three announced, two held.
    Bytes b = encode_states(4, 520, 0, {StateEntry{2, 0, 44, {}}, StateEntry{2, 0, 48, {}}});
    // Byte 13 is the low byte of the entry count, so the packet announces three entries but holds
    // two.
    b[13] = 3;
    h.step({b});
    EXPECT_TRUE(h.shown_text("State packet too small"));
    // The two entries that are present still count, which moves slot 2 on to tick 48.
    EXPECT_EQ(h.c.last_state_tick[2], 48);
    // Another race's states are not ours.
    h.step({encode_states(3, 530, 0, {StateEntry{2, 0, 90, {}}})});
    EXPECT_EQ(h.c.last_state_tick[2], 48);
    // Clocks and echoes no race reaches are not taken.
    h.step({encode_clock(4, INT32_MAX, INT32_MIN), encode_states(4, 600, INT32_MIN, {StateEntry{2, 0, INT32_MAX, {}}})});
    EXPECT_EQ(h.c.server_tick, 600);
    EXPECT_EQ(h.c.last_state_tick[2], 48);
    // Even with an echo of INT32_MIN, our slot's ping stays non-negative, and the ping text keeps
    // its prefix.
    EXPECT_GE(h.c.ping_ticks[1], 0);
    EXPECT_EQ(client_ping_text(h.c).rfind("Ping - ", 0), 0u);
}

// The server flags our own slot while we only warm up: that entry gives the
// flag and nothing else, and the next race starts without it. With no rider
// of our own we are in warm-up too.
TEST(Client, WarmUpComesFromTheFlagOnOurOwnSlot) {
    Harness h;
    h.to_racing();
    EXPECT_FALSE(client_warming_up(h.c));
    // Our own slot carries the warm-up flag at tick 40, and slot 2 is a normal remote entry.
    h.step({encode_states(4, 510, 0, {StateEntry{1, kStateFlagWarmingUp, 40, {}}, StateEntry{2, 0, 40, {}}})});
    EXPECT_TRUE(client_warming_up(h.c));
    EXPECT_EQ(h.states, (std::vector<std::pair<int, int>>{{2, 40}}));  // ours is not a remote rider
    // The own-slot entry doesn't move last_state_tick, which stays at the 0 it had.
    EXPECT_EQ(h.c.last_state_tick[1], 0);
    // A newer race whose race packet names slot 1 as ours clears the flag.
    h.step({encode_restart(5)});
    h.step({encode_track(5, 0, 2, 640, {}, "practice")});
    h.step({encode_race(5, 1, "yz250\n7\nAnn")});
    EXPECT_FALSE(client_warming_up(h.c));
    h.step({encode_restart(6)});
    h.step({encode_track(6, 0, 2, 640, {}, "practice")});
    // The race packet gives us no slot, and that alone means warming up.
    h.step({encode_race(6, kNetNoSlot, "yz250\n7\nAnn")});
    EXPECT_TRUE(client_warming_up(h.c));
}

TEST(Client, ReliableServerMessagesInOrder) {
    Harness h;
    h.to_racing();
    // Wraps a text as a reliable server message with the given sequence.
    auto text = [](int seq, const char* t) {
        return encode_server_reliable(seq, kInnerText, Bytes(t, t + std::strlen(t)));
    };
    int acks = 0;
    // Sequence 2 arrives before 1 and is held in early until 1 fills the gap. The second copy of 1
    // is acknowledged but delivered only once.
    for (const Bytes& b : h.step({text(0, "zero"), text(2, "two"), text(1, "one"), text(1, "one")}))
        if (b[0] == kPacketAck) ++acks;
    EXPECT_EQ(acks, 4);  // every copy is acknowledged
    EXPECT_EQ(h.texts, (std::vector<std::string>{"zero", "one", "two"}));
    // Far ahead of what is expected: neither kept nor acknowledged.
    std::vector<Bytes> out = h.step({text(3 + 64, "far")});
    EXPECT_TRUE(std::none_of(out.begin(), out.end(), [](const Bytes& b) { return b[0] == kPacketAck; }));
    EXPECT_TRUE(h.c.early.empty());
    out = h.step({text(3 + 63, "near")});
    EXPECT_EQ(h.c.early.size(), 1u);
}

TEST(Client, OutgoingQueueOneInFlight) {
    Harness h;
    h.to_racing();
    ASSERT_TRUE(client_chat(h.c, "first"));
    // The bell character is cleaned out before queueing, so the stored payload is plain "second".
    ASSERT_TRUE(client_chat(h.c, "second\x07"));
    auto reliable = [](const std::vector<Bytes>& out) {
        std::vector<int32_t> seqs;
        for (const Bytes& b : out) {
            ClientPacket p;
            if (b[0] == kPacketReliable && decode_client_packet(b.data(), b.size(), p))
                seqs.push_back(p.sequence);
        }
        return seqs;
    };
    // Only the head of the queue is in flight: sequence 0 goes out, nothing the next tick, then
    // the same 0 again once half a second passes.
    EXPECT_EQ(reliable(h.step()), std::vector<int32_t>{0});
    EXPECT_TRUE(reliable(h.step()).empty());                  // waiting
    EXPECT_EQ(reliable(h.step({}, 0.5)), std::vector<int32_t>{0});  // resent
    // An ack that names anything but the head removes nothing.
    h.step({encode_server_ack(1)});                           // not the head
    EXPECT_EQ(h.c.outgoing.size(), 2u);
    // Ack 0 pops the head, and sequence 1 goes out in the same step.
    EXPECT_EQ(reliable(h.step({encode_server_ack(0)}, 0.5)), std::vector<int32_t>{1});
    ClientPacket p;
    const Bytes& m = h.c.outgoing.front().bytes;
    ASSERT_TRUE(decode_client_packet(m.data(), m.size(), p));
    EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), "second");
    // The queue is bounded.
    int queued = 0;
    // Once the queue is full, a restart request returns false instead of queueing, and the queue
    // never passes 64 entries.
    for (int i = 0; i < 500; ++i) queued += client_request_restart(h.c) ? 1 : 0;
    EXPECT_LT(queued, 500);
    EXPECT_LE(h.c.outgoing.size(), 64u);
}

TEST(Client, RestartAndDisconnect) {
    Harness h;
    h.to_racing();
    h.step({encode_restart(3)});
    EXPECT_EQ(h.c.state, kClientRacing);  // older: ignored
    h.step({encode_restart(5)});
    // A newer race number moves a racing client to restarting; the track packet for race 5 then
    // acknowledges it.
    EXPECT_EQ(h.c.state, kClientRestarting);
    h.step({encode_track(5, 0, 2, 640, {}, "practice")});
    EXPECT_EQ(h.c.state, kClientTrackAcked);

    // This is the first reliable message of the connection, so sequence 0 is delivered at once.
    h.step({encode_server_reliable(0, kInnerCommand, Bytes{'o', 'f', 'f', '_', 'c', 'o', 'u', 'r', 's', 'e', '_', 'b', 'i', 'a', 's', ' ', '1', '2', '.', '5'})});
    EXPECT_FLOAT_EQ(h.c.settings.off_course_bias, 12.5f);
    h.step({encode_disconnected()});
    EXPECT_TRUE(h.shown_text("Disconnected"));
    EXPECT_FALSE(h.c.active);
    // Disconnecting puts the server-set bias back to 10 and forgets our slot.
    EXPECT_FLOAT_EQ(h.c.settings.off_course_bias, 10.0f);
    EXPECT_EQ(h.c.own_rider_slot, kNetNoSlot);
}

TEST(Client, SilentServerTimesOut) {
    Harness h;
    // Nine silent seconds keep the client; 10.5 in all drops it.
    h.step({}, 9.0);
    EXPECT_TRUE(h.c.active);
    h.step({}, 1.5);
    EXPECT_FALSE(h.c.active);
    EXPECT_TRUE(h.shown_text("Connection timed out"));
}

TEST(Client, ServerCommands) {
    Harness h;
    h.to_racing();
    int seq = 0;
    // Each command takes the next sequence, so it is delivered in the step that carries it.
    auto command = [&](const std::string& t) {
        h.step({encode_server_reliable(seq++, kInnerCommand, Bytes(t.begin(), t.end()))});
    };
    command("knockout 3 5");
    std::array<int, 16> want;
    // "knockout 3 5" sets entry 0 to 3 and all 15 others to the last value, 5.
    want.fill(5);
    want[0] = 3;
    EXPECT_EQ(h.c.settings.knockout, want);
    // A token that isn't a number doesn't stop the values after it from being read.
    command("knockout 1 x 4");
    EXPECT_EQ(h.c.settings.knockout[1], 1);
    EXPECT_EQ(h.c.settings.knockout[2], 4);
    command("off_course_scale 2.25");
    EXPECT_FLOAT_EQ(h.c.settings.off_course_scale, 2.25f);
    // A value that isn't a number is refused, and the old scale stays.
    command("off_course_scale nan");
    EXPECT_FLOAT_EQ(h.c.settings.off_course_scale, 2.25f);
    command("no_arcade");
    EXPECT_TRUE(h.c.settings.arcade_disabled);
    EXPECT_TRUE(h.shown_text("Arcade physics disabled"));
    // An upload answer with no upload announced is nothing.
    command("senddenied");
    EXPECT_FALSE(h.shown_text("Send file denied"));
    command("sendready");
    EXPECT_FALSE(h.c.upload_ready);
}

TEST(Client, LapCrossingsOfOthersOnly) {
    Harness h;
    h.to_racing();
    // Only the first entry survives. Slot 1 is our own, slot 9 has no rider, and position 1 << 20
    // is out of range.
    std::vector<LapCrossing> list{{2, 3, 700}, {1, 3, 650}, {9, 3, 600}, {2, 1 << 20, 800}};
    h.step({encode_server_reliable(0, kInnerLaps, encode_lap_crossings(4, list))});
    ASSERT_EQ(h.crossings.size(), 1u);  // own slot, a slot with no rider, a wild position: dropped
    EXPECT_EQ(h.crossings[0].slot, 2);
    EXPECT_EQ(h.crossings[0].position, 3);
    // A count the payload does not hold is dropped whole.
    Bytes bad = encode_lap_crossings(4, {{2, 4, 710}});
    // Byte 4 is the low byte of the crossing count, which now claims two entries where the payload
    // holds one.
    bad[4] = 2;
    h.step({encode_server_reliable(1, kInnerLaps, bad)});
    EXPECT_EQ(h.crossings.size(), 1u);
    // Another race's crossings too.
    h.step({encode_server_reliable(2, kInnerLaps, encode_lap_crossings(3, {{2, 5, 720}}))});
    EXPECT_EQ(h.crossings.size(), 1u);
}

TEST(Client, UploadSendsPartsOneAtATime) {
    Harness h;
    h.to_racing();
    h.outgoing_file.resize(600);
    // Each byte is its index times 7, so a part sent twice or out of order would change the bytes
    // the server puts together.
    for (size_t i = 0; i < 600; ++i) h.outgoing_file[i] = uint8_t(i * 7);

    struct Name {
        std::string line, message;
    };
    // A 458-character name is refused and 457 is accepted, so that is the longest allowed.
    Name refused[] = {
        {"sendfile a/b", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"sendfile a b", "Filename may only contain alphanumeric characters, '_' or '.'"},
        {"sendfile " + std::string(458, 'n'), "Filename too long"},
        {"sendfile missing", "Can't open file"},
    };
    for (const Name& n : refused) {
        h.shown.clear();
        EXPECT_FALSE(client_send_file(h.c, n.line)) << n.line;
        EXPECT_TRUE(h.shown_text(n.message)) << n.line;
    }
    // The second file stops the upload the first one began, and the spaces before the name are
    // skipped.
    EXPECT_TRUE(client_send_file(h.c, "sendfile " + std::string(457, 'n')));
    EXPECT_TRUE(client_send_file(h.c, "sendfile   lap.txt"));
    EXPECT_TRUE(h.shown_text("Stopping previous transfer"));
    EXPECT_TRUE(h.shown_text("Sending file"));

    // What the server gets, acknowledging everything at once.
    std::vector<std::string> got;
    std::set<int32_t> seen;
    Bytes data;
    int seq = 0;
    // At step 40 the server says sendready. Each new reliable sequence is recorded once and
    // acknowledged in a zero-length step, until six messages have arrived.
    for (int i = 0; i < 1000 && got.size() < 6; ++i) {
        std::vector<Bytes> in;
        if (i == 40) in.push_back(encode_server_reliable(seq++, kInnerCommand, Bytes{'s', 'e', 'n', 'd', 'r', 'e', 'a', 'd', 'y'}));
        for (const Bytes& b : h.step(std::move(in), 0.05)) {
            ClientPacket p;
            if (b[0] != kPacketReliable || !decode_client_packet(b.data(), b.size(), p)) continue;
            std::string payload(p.payload.begin(), p.payload.end());
            if (seen.insert(p.sequence).second) {
                got.push_back(payload);
                // Each part's payload begins with the ten characters "sendpart -", and everything
                // after them is file data.
                if (payload.rfind("sendpart -", 0) == 0) data.insert(data.end(), p.payload.begin() + 10, p.payload.end());
            }
            h.step({encode_server_ack(p.sequence)}, 0.0);
        }
    }
    ASSERT_GE(got.size(), 6u);
    // The dropped upload's announcement was already queued and is still delivered.
    EXPECT_EQ(got[0].substr(0, 8), "sendfile");  // the dropped upload's announcement
    EXPECT_EQ(got[1], "sendfile");
    // 600 bytes go out as 256 + 256 + 88, each behind the ten-character prefix.
    EXPECT_EQ(got[2].size(), 10u + 256);
    EXPECT_EQ(got[3].size(), 10u + 256);
    EXPECT_EQ(got[4].size(), 10u + 88);
    EXPECT_EQ(got[5], "namefile lap.txt");
    EXPECT_EQ(data, h.outgoing_file);
    EXPECT_FALSE(h.c.uploading);
}

TEST(Client, UploadWaitsForEachAcknowledgement) {
    Harness h;
    h.to_racing();
    h.outgoing_file.assign(2000, 'x');
    ASSERT_TRUE(client_send_file(h.c, "sendfile big.bin"));
    // Ack 0 clears the sendfile announcement, and the server's first reliable message, sequence 0,
    // says sendready.
    h.step({encode_server_ack(0)});
    h.step({encode_server_reliable(0, kInnerCommand, Bytes{'s', 'e', 'n', 'd', 'r', 'e', 'a', 'd', 'y'})});
    // Ten seconds with no acknowledgement: still one part waiting.
    for (int i = 0; i < 40; ++i) h.step({}, 0.25);
    EXPECT_EQ(h.c.outgoing.size(), 1u);
}

TEST(Client, SimulatedLossAndLag) {
    Harness h;
    // A loss of 100 drops every incoming datagram, so the welcome never arrives.
    h.c.fake_loss = 100;
    h.step({encode_welcome(1, 77)});
    EXPECT_EQ(h.c.state, kClientContacting);
    Harness l;
    // A delay of 0.15 s holds the welcome past its own step, and it is handled once 0.2 s more has
    // passed.
    l.c.fake_lag = 0.15;
    l.step({encode_welcome(1, 77)});
    EXPECT_EQ(l.c.state, kClientContacting);
    l.step({}, 0.2);
    EXPECT_EQ(l.c.state, kClientSendingInfo);
    // Oversized datagrams never enter the queue.
    Harness o;
    o.c.fake_lag = 0.01;
    Bytes big = encode_welcome(1, 77);
    // One byte over kMaxDatagram is dropped before it can enter the delay queue.
    big.resize(kMaxDatagram + 1);
    o.step({big});
    EXPECT_TRUE(o.c.delayed.empty());
}

}  // namespace
