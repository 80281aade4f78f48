// rutline-sim join: a real race-server client with no window. It joins the
// server, rides the local rider from a ride script once racing, and prints
// the connection's messages, the states it receives, where it sees the
// other riders and the standings; at the end it leaves properly.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "game/app_network.h"
#include "game/app_race.h"
#include "net/client.h"
#include "replay/demo.h"
#include "replay/record.h"
#include "sim/controls.h"
#include "sim/setup.h"

namespace {

// Printed to stdout for --help, with status 0.
const char* kHelp =
    "usage: rutline-sim join HOST[:PORT] [options]\n"
    "\n"
    "Joins a race server (default port 19800) and races on it headless.\n"
    "\n"
    "options:\n"
    "  --seconds S          seconds to stay, from the connection (default 60)\n"
    "  --do TEXT            ride script as in 'ride' (';' between lines), its time\n"
    "                       counted from the gate drop; --script FILE reads one\n"
    "  --name NAME          rider name (default 'Joiner')\n"
    "  --number N           rider number (default 1)\n"
    "  --bike KEY           bike model (default: the setup's default bike)\n"
    "  --password TEXT      the server's password\n"
    "  --say TEXT           a chat line at the gate drop of a race with others\n"
    "  --sendfile NAME      uploads @outgoing/NAME once racing\n"
    "  --fake-lag MS        hold every datagram received this long\n"
    "  --fake-loss N        drop N percent of the datagrams received\n"
    "  --record             records the race as the demo @demos/default.qzdemo\n"
    "  --stay               stays the whole --seconds even once the results are final\n"
    "\n"
    "Prints 'message: TEXT' for what the player would read, 'own tick= x= y= z='\n"
    "for each state of the local rider, 'state slot= tick= x= y= z=' for each\n"
    "received state, 'seen slot= tick= x= y= z=' where another rider stands\n"
    "(every 32 ticks), 'racing slot= race=' on reaching the race, and at the\n"
    "end 'standings [final] SLOT:POSITION:LAST_TICK ...' and 'left'. Exit 0\n"
    "when the race was reached, 1 otherwise, 2 for bad options.\n";

// Seconds on the monotonic clock, so wall-clock changes do not move the schedule.
double wall_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Returns at once when the time has passed, so a late loop catches up without sleeping. Otherwise
// the wait is split into whole seconds and nanoseconds; 1.25 s becomes 1 s and 250000000 ns.
void sleep_until(double t) {
    double d = t - wall_now();
    if (d <= 0) return;
    timespec ts;
    ts.tv_sec = time_t(d);
    ts.tv_nsec = long((d - double(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

// Echoes each message to stdout and also posts it to the game's own message list.
void print_show(void*, const std::string& text) {
    std::printf("message: %s\n", text.c_str());
    show_message("%s", text.c_str());
}

// Holds the rider-state hook that install_network_link set. print_rider_state calls it on every
// call, so it must be saved before that hook is replaced.
void (*link_rider_state)(void*, int, int, int, const StateRecord&) = nullptr;

void print_rider_state(void* user, int slot, int tick, int flags, const StateRecord& r) {
    // Decoded with the replay scale, in the same way as the rider's own states below.
    RecordFields f = decode_fields(r, replay_state().scale, 1, 1);
    std::printf("state slot=%d tick=%d x=%.3f y=%.3f z=%.3f\n", slot, tick, f.frame.x, f.frame.y,
                f.frame.z);
    link_rider_state(user, slot, tick, flags, r);
}

// For example, "standings final 0:1:5000 3:2:5100" lists slot:course position:last tick for each
// row.
std::string standings_line(const RaceState& race) {
    std::string line = race.rules.final_results ? "standings final" : "standings";
    for (const StandingsRow& r : race.rules.standings)
        line += " " + std::to_string(r.slot) + ":" + std::to_string(r.course_position) + ":" +
                std::to_string(r.last_tick);
    return line;
}

}  // namespace

int cmd_join(int argc, char** argv) {
    std::string server, script_text, name = "Joiner", number = "1", bike, password, say, sendfile;
    double seconds = 60, lag_ms = 0;
    int loss = 0;
    bool record = false, stay = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value, or ends the whole process with status 2
        // when there is none.
        auto need = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rutline-sim join: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--seconds") seconds = std::atof(need().c_str());
        else if (a == "--do") script_text += need() + "\n";
        else if (a == "--script") {
            std::vector<uint8_t> bytes;
            std::string file = need();
            if (!data_read_all(file.c_str(), bytes)) {
                std::fprintf(stderr, "rutline-sim join: can't open '%s'\n", file.c_str());
                return 2;
            }
            script_text.append(bytes.begin(), bytes.end());
        } else if (a == "--name") name = need();
        else if (a == "--number") number = need();
        else if (a == "--bike") bike = need();
        else if (a == "--password") password = need();
        else if (a == "--say") say = need();
        else if (a == "--sendfile") sendfile = need();
        else if (a == "--fake-lag") lag_ms = std::atof(need().c_str());
        else if (a == "--fake-loss") loss = std::atoi(need().c_str());
        else if (a == "--record") record = true;
        else if (a == "--stay") stay = true;
        else if (!a.empty() && a[0] != '-' && server.empty()) server = a;
        else {
            std::fprintf(stderr, "rutline-sim join: unknown option '%s' (see --help)\n", a.c_str());
            return 2;
        }
    }
    // !(seconds > 0) also rejects a NaN value from atof.
    if (server.empty() || !(seconds > 0) || lag_ms < 0 || lag_ms > 1000 || loss < 0 || loss > 100) {
        std::fprintf(stderr, "rutline-sim join: needs HOST[:PORT]; lag 0..1000 ms, loss 0..100 (see --help)\n");
        return 2;
    }
    std::vector<ScriptLine> script;
    std::string error;
    // The script is parsed once, before connecting, so a bad script costs no connection.
    if (!parse_script(script_text, script, error)) {
        std::fprintf(stderr, "rutline-sim join: script %s\n", error.c_str());
        return 2;
    }

    check_physics_shapes();
    BikeSetup& player = bike_setup_globals().player;
    player.name = name;
    player.number = number;
    // Name, number and bike are set on the player setup before the connection uses them.
    if (!bike.empty() && !set_setup_key(player, "bike", bike.c_str())) {
        std::fprintf(stderr, "rutline-sim join: unknown bike '%s'\n", bike.c_str());
        return 2;
    }

    NetClient& c = net_client();
    NetworkLinkOptions link;
    link.record_demo = record;
    // The network link's hooks are put in place first, then show and rider_state are wrapped. The
    // order matters because print_rider_state forwards to the saved hook.
    install_network_link(c, link);
    c.hooks.show = print_show;
    link_rider_state = c.hooks.rider_state;
    c.hooks.rider_state = print_rider_state;

    // All later times are seconds since t0.
    double t0 = wall_now();
    // --fake-lag is given in milliseconds; the connect call takes seconds.
    if (!network_connect(server, password, 0, lag_ms / 1000.0, loss)) return 1;
    RaceState& race = race_state();
    bool reached = false, said = false, sent = false;
    int last_race = -1;
    int32_t last_own_tick = -1;
    size_t next_line = 0;
    Controls shared;
    double next_tick = 0;
    double final_at = -1;
    for (;;) {
        // The loop runs 128 times a second on a fixed schedule from t0, not from the last wake, so
        // late wakes do not add up to drift.
        next_tick += 1.0 / 128.0;
        sleep_until(t0 + next_tick);
        double now = wall_now() - t0;
        if (now >= seconds) break;
        if (!c.active) break;
        network_step(now);
        // network_step can end the connection, so it is checked again before racing goes on.
        if (!c.active) break;
        // Nothing is ridden until the client is racing, the race clock runs and the track is
        // loaded.
        if (c.state != kClientRacing || !network_clock_running() || !race.track.loaded) continue;
        // A new race id restarts the script, the controls and the own-state printing.
        if (c.race_id != last_race) {
            last_race = c.race_id;
            reached = true;
            next_line = 0;
            shared = Controls{};
            last_own_tick = -1;
            std::printf("racing slot=%d race=%d tick=%d gate=%d\n", c.own_rider_slot, c.race_id,
                        race.sim.tick, race.rules.start_tick);
        }
        // The chat line goes out in the race proper, once somebody else rides it.
        bool others = std::any_of(race.riders.begin(), race.riders.end(),
                                  [&](int s) { return s != race.sim.local_slot; });
        // said is set only when client_chat succeeds, so a failed send is tried again on the next
        // loop.
        if (!said && !say.empty() && others && race.sim.tick >= race.rules.start_tick)
            said = client_chat(c, say);
        if (!sent && !sendfile.empty()) {
            // sent is set before the call, so the upload is asked for once whatever the result.
            sent = true;
            client_send_file(c, "sendfile " + sendfile);
        }
        // Keep with the server's clock: a tick more when behind, one fewer ahead.
        int runs = 1;
        // A clock_estimate of 0 counts as no estimate. The tolerance is 2 ticks: at tick 100 with
        // an estimate of 105, two ticks are run.
        if (c.clock_estimate && race.sim.tick < c.clock_estimate - 2) runs = 2;
        if (c.clock_estimate && race.sim.tick > c.clock_estimate + 2) runs = 0;
        for (int run = 0; run < runs; ++run) {
            // t is in seconds since the gate drop and is negative before it, so script lines timed
            // at 0 apply at the drop. The 1e-9 absorbs rounding.
            double t = double(race.sim.tick - race.rules.start_tick) / 128.0;
            while (next_line < script.size() && script[next_line].time <= t + 1e-9) {
                for (const auto& [k, v] : script[next_line].keys) apply_key(shared, k, v, error);
                ++next_line;
            }
            int own = race.sim.local_slot;
            // b is null when the local slot is out of range or has no bike.
            BikeState* b = own < kRiderSlots ? race.sim.slots[size_t(own)].bike.get() : nullptr;
            if (b) {
                Controls k = shared;
                // A negative cruise_mph turns cruise off. Over the target by more than 3 mph both
                // brakes are applied; 10 mph over gives e = -10 and brakes of 0.5.
                if (k.cruise_mph >= 0) {
                    float mph = frame_speed(*b) * 0.6818181818f;
                    float e = k.cruise_mph - mph;
                    k.throttle = std::clamp(0.35f + 0.12f * e, 0.0f, 1.0f);
                    k.front = k.rear = e < -3 ? std::fmin(1.0f, -0.05f * e) : 0.0f;
                }
                set_throttle(*b, k.throttle);
                set_clutch(*b, k.clutch);
                set_front_brake(*b, k.front);
                set_rear_brake(*b, k.rear);
                set_steer(*b, k.steer);
                set_lean(*b, k.lean);
                set_dab(*b, k.dab);
                set_backup(*b, k.backup);
                set_shift(*b, k.shift_pending);
                // The shift is cleared once applied, so a scripted shift happens only once.
                shared.shift_pending = 0;
            }
            run_race_tick(race.viewed_slot);
            if (b) {
                const SlotHistory& h = replay_state().history.slots[size_t(own)];
                const HistoryEntry& e = h.ring[size_t(h.head)];
                // The history head is printed only when its tick is new, since a loop may run no
                // tick.
                if (e.tick >= 0 && e.tick != last_own_tick) {
                    last_own_tick = e.tick;
                    RecordFields f = decode_fields(e.record, replay_state().scale, 1, 1);
                    std::printf("own tick=%d x=%.3f y=%.3f z=%.3f\n", e.tick, f.frame.x, f.frame.y,
                                f.frame.z);
                }
            }
            // Every 32 ticks, riders other than the local one are printed once a state has arrived
            // for them.
            if (race.sim.tick % 32 == 0)
                for (int s : race.riders) {
                    if (s == own || !race.sim.slots[size_t(s)].bike) continue;
                    if (c.last_state_tick[size_t(s)] == 0) continue;
                    Vec3 p = body_position(race.sim.slots[size_t(s)].bike->body[kFrameBody]);
                    std::printf("seen slot=%d tick=%d x=%.3f y=%.3f z=%.3f\n", s, race.sim.tick, p.x,
                                p.y, p.z);
                }
        }
        // The final standings are printed once, and the time they came is kept for the wait below.
        if (race.rules.final_results && final_at < 0) {
            final_at = now;
            std::printf("%s\n", standings_line(race).c_str());
        }
        // Once the results are final (and the upload is through) the ride is over.
        if (!stay && final_at >= 0 && now - final_at > 2 && !c.uploading && c.outgoing.empty())
            break;
        std::fflush(stdout);
    }
    // The standings are printed again at the end, final or not.
    std::printf("%s\n", standings_line(race).c_str());
    // Leaving: the leaving packet until the server answers, at most 3 s.
    if (c.active) {
        network_leave();
        // The 3 seconds are measured from now, on the same t0 clock as the loop.
        double until = wall_now() - t0 + 3;
        while (c.active && wall_now() - t0 < until) {
            next_tick += 1.0 / 128.0;
            sleep_until(t0 + next_tick);
            network_step(wall_now() - t0);
        }
    }
    // Recording is stopped only when --record asked for it.
    if (record) stop_recording(&race.sim);
    std::printf("left\n");
    std::fflush(stdout);
    // Status 0 when any race was reached during the run.
    return reached ? 0 : 1;
}
