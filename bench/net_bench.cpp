// The race server's tick with 40 riders: every tick handles the rider
// states that arrive (each rider sends one every 4 ticks) and runs the
// clock, the states out to everyone, the resends and the standings. The
// figure to hold: under 5% of one core at 128 ticks a second, that is under
// 390 us per tick.
#include <benchmark/benchmark.h>

#include <memory>

#include "net/protocol.h"
#include "net/server.h"
#include "sim/catalogue.h"

namespace {

constexpr int kRiders = 40;

TimingTables bench_course() {
    TimingTables t;
    for (int i = 0; i < 12; ++i) {
        Checkpoint c;
        c.centre = {10.0f * i, 0, 0};
        c.direction = {1, 0, 0};
        c.radius = 3;
        t.checkpoints.push_back(c);
        t.first_lap.push_back(i);
        t.normal_lap.push_back(i);
    }
    t.timing_first = t.timing_normal = 12;
    return t;
}

struct Grid {
    std::unique_ptr<RaceServer> s = std::make_unique<RaceServer>();
    NetAddress addr[kRiders];
    int32_t id[kRiders] = {};
    double now = 0;
    void handle(int i, const Bytes& b) { server_handle(*s, addr[i], b.data(), b.size(), now); }
    Grid() {
        ServerOptions o;
        o.track = "bench";
        o.max_riders = kRiders;
        o.gate_seconds = 1;
        o.laps = 1000;
        server_start(*s, o, {}, {}, bench_course(), now);
        std::string bike = bike_models()[0].key;
        for (int i = 0; i < kRiders; ++i) {
            addr[i] = {0x0100007F, uint16_t(3000 + i)};
            handle(i, encode_contact(false));
            id[i] = s->peers[size_t(i)].connection_id;
            handle(i, encode_client_info({i, id[i]}, {}, 0, {}, bike + "\n1\nRider"));
        }
        // Into the race; the joins restart it with everyone at the gate,
        // and each is told of every other.
        join_all();
        now += 1.5;
        server_tick(*s, now);
        join_all();
        s->outbox.clear();
    }
    void join_all() {
        for (int i = 0; i < kRiders; ++i) {
            handle(i, encode_race_ack(kPacketTrackAck, {i, id[i]}, s->race_id));
            for (int last = -1; last < kRiders; ++last)
                handle(i, encode_bike_ack({i, id[i]}, s->race_id, last));
        }
    }
};

void BM_ServerTick40Riders(benchmark::State& state) {
    Grid g;
    StateRecord r{};
    r[18] = 1;
    int tick = 0;
    double datagrams = 0;
    for (auto _ : state) {
        g.now += 1.0 / 128;
        ++tick;
        // A quarter of the riders report their state this tick.
        for (int i = tick % 4; i < kRiders; i += 4)
            g.handle(i, encode_rider_state({i, g.id[i]}, g.s->race_id, g.s->tick, g.s->tick + 1, r));
        server_tick(*g.s, g.now);
        datagrams += double(g.s->outbox.size());
        g.s->outbox.clear();
        g.s->log.clear();
    }
    state.counters["datagrams_per_tick"] = datagrams / double(state.iterations());
    // Seconds of work per second of racing: 128 ticks' worth.
    state.counters["core_share"] = benchmark::Counter(
        double(state.iterations()) / 128.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ServerTick40Riders)->Unit(benchmark::kMicrosecond);

}  // namespace
