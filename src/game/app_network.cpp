/*
 * Joins the race-server client to the race and replay state. install_network_link fills the
 * client's hooks with the functions here: they set up a race from the server's start packet, feed
 * remote riders' states into the replay history, relay lap crossings and standings, and report the
 * local rider's newest state back. network_connect installs those hooks when none are set, then
 * connects. network_step runs the client and, on the first step after the connection ends, clears
 * what the server had set on the race. One static NetworkLink keeps the options and the flags
 * these calls share.
 */
#include "game/app_network.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "game/app_race.h"
#include "net/crossings.h"
#include "replay/demo.h"
#include "sim/catalogue.h"
#include "sim/setup.h"

namespace {

struct NetworkLink {
    NetworkLinkOptions options;
    // Lets network_step clear the server's settings only once, on the first step after the
    // connection ends.
    bool was_connected = false;
    bool new_race = false;  // a race was set up from the server's packets
};
NetworkLink& network_link() {
    static NetworkLink l;
    return l;
}

void link_show(void*, const std::string& text) {
    show_message("%s", text.c_str());
}

// A track is installed only when a folder in the game's track list matches its name exactly.
bool link_track_installed(void*, const std::string& track) {
    for (const TrackListEntry& t : game_track_list())
        if (t.folder == track) return true;
    return false;
}

// A skin name from the server is used only when the game data has that skin.
std::string known_skin(const std::string& prefix, const std::string& name) {
    // An empty name, or one not in the skin list for that prefix, gives an empty string.
    if (name.empty()) return {};
    SkinList list = build_skin_list(prefix.c_str());
    for (const char* v : list.values)
        if (v && name == v) return name;
    return {};
}

// An unknown bike falls back to the player's setup bike. The bike skin is then looked up under the
// fallback bike's prefix, so it is kept only if that bike has a skin of that name.
NetRaceSlots::Rider server_rider(const NetRiderInfo& info) {
    NetRaceSlots::Rider r;
    r.name = info.name;
    r.number = info.number;
    const BikeModel* m = find_bike_model(aliased_bike_model(info.bike).c_str());
    // A bike this installation lacks: the rider comes on the default bike.
    r.model = m ? info.bike : std::string(bike_setup_globals().player.bike.text());
    const BikeModel* used = m ? m : find_bike_model(aliased_bike_model(r.model).c_str());
    r.body_texture = known_skin("rider_body-", info.appearance[0]);
    r.head_texture = known_skin("rider_head-", info.appearance[1]);
    r.bike_texture = used ? known_skin(bike_skin_prefix(*used), info.appearance[2]) : std::string();
    r.wheel_texture = known_skin("wheels-", info.appearance[3]);
    return r;
}

// Gives the ticks since a slot's state was last heard; 1 << 30 stands for "never". Example:
// start_tick 1600, tick 2000 and nothing heard yet: 2000 < 1600 + 1280, so the age is 0.
int link_last_state_age(void*, int slot) {
    const NetClient& c = net_client();
    const RaceState& race = race_state();
    if (slot < 0 || slot >= kNetSlots) return 1 << 30;
    // A rider not heard from yet holds the race until 10 s after the drop.
    if (c.last_state_tick[size_t(slot)] == 0)
        return race.sim.tick < race.rules.start_tick + 10 * 128 ? 0 : 1 << 30;
    return race.sim.tick - c.last_state_tick[size_t(slot)];
}

// Remote riders are posed at the current tick when we ride, and 127 ticks
// (about a second) behind it when we only watch: their states are then all
// in, and the riders move smoothly instead of on guesses.
void network_pose_hook(SimState& sim, int slot) {
    RiderSlot& s = sim.slots[size_t(slot)];
    if (!s.bike) return;
    ReplayState& rs = replay_state();
    // Example: at tick 1000 a riding client samples tick 1000; a watcher (local_slot ≥
    // kRiderSlots) samples tick 873.
    int tick = sim.local_slot < kRiderSlots ? sim.tick : sim.tick - 127;
    PoseSample sample;
    if (!sample_history(rs.history.slots[size_t(slot)], tick, rs.version, sample)) return;
    // The first pose snaps the bike into place. Later poses with a positive remote weight pull the
    // bike toward the sample instead of jumping to it.
    if (rs.placed[slot] && rs.remote_weight[slot] > 0)
        pull_towards_pose(*s.bike, sample, rs.scale, rs.remote_weight[slot]);
    else
        apply_pose(*s.bike, sample, rs.scale);
    rs.placed[slot] = true;
}

bool link_start_race(void*, const NetRaceStart& start, const std::vector<int>& remote,
                     Digest160& local_digest) {
    RaceState& race = race_state();
    NetClient& c = net_client();
    auto net = std::make_unique<NetRaceSlots>();
    net->start_tick = start.start_tick;
    net->assigned_gate = start.own_rider_slot;
    int kinds[kRiderSlots] = {};
    for (int s : remote) {
        kinds[s] = kSlotRemote;
        net->riders[s] = server_rider(c.riders[size_t(s)]);
    }
    // An own slot at or past kRiderSlots means the client only watches, shown as warmup mode.
    if (start.own_rider_slot < kRiderSlots) {
        kinds[start.own_rider_slot] = kSlotHuman;
        NetRaceSlots::Rider me = server_rider(c.own_info);
        if (!start.own_info.name.empty()) me.name = start.own_info.name;
        net->riders[start.own_rider_slot] = me;
    }
    RaceRequest request;
    request.network = net.get();
    request.kinds = kinds;
    request.record_demo = network_link().options.record_demo || settings().record.index == 1;
    request.time_limit_ticks = start.duration_ticks;
    request.laps = start.extra_laps;
    RaceChoices choices;
    choices.track = start.track;
    // Set before set_up_race, which copies connected into rules.network and picks no robot for an
    // empty server race.
    race.sim.connected = true;
    race.sim.local_slot = start.own_rider_slot;
    if (!set_up_race(race, request, choices)) return false;
    // Installed after set_up_race because it sets pose_replayed to the replay hook; assigning
    // earlier would be overwritten.
    race.rules.hooks.last_state_age = link_last_state_age;
    race.sim.hooks.pose_replayed = network_pose_hook;
    if (start.own_rider_slot >= kRiderSlots) show_message("Warmup mode");
    local_digest = race.track.digest;
    network_link().new_race = true;
    return true;
}

void link_set_clock(void*, int tick) {
    race_state().sim.tick = tick;
}

// The unnamed int is unused. States go into the slot's history ring by tick, where
// network_pose_hook samples them.
void link_rider_state(void*, int slot, int tick, int, const StateRecord& r) {
    add_state_to_history(replay_state().history, slot, r, tick);
}

void link_lap_crossing(void*, int slot, int position, int tick) {
    RaceState& race = race_state();
    // Crossings for slots not riding in this race are dropped.
    if (std::find(race.riders.begin(), race.riders.end(), slot) == race.riders.end()) return;
    apply_net_crossing(race.rules, race_field(race), slot, position, tick);
}

void link_standings(void*) {
    RaceState& race = race_state();
    update_standings(race.rules, race_field(race), race.sim.tick);
}

void link_server_text(void*, const std::string& text) {
    record_message(text, race_state().sim.tick);
}

void link_arcade_off(void*) {
    BikeSetupGlobals& g = bike_setup_globals();
    // The player's setup is applied again to the local bike, if there is one, so the server's
    // ruling acts at once.
    g.server_no_arcade = true;
    RaceState& race = race_state();
    int own = race.sim.local_slot;
    if (own >= 0 && own < kRiderSlots && race.sim.slots[size_t(own)].bike)
        apply_setup(*race.sim.slots[size_t(own)].bike, g.player, 0);
}

// Fills in the own course position and the crossing tick before it (-1 when there is none).
// Returns false without an own bike, or when the ring's head entry has a negative tick.
bool link_own_rider(void*, int& position, int& previous, StateRecord& state, int& state_tick) {
    RaceState& race = race_state();
    int own = race.sim.local_slot;
    if (own < 0 || own >= kRiderSlots || !race.sim.slots[size_t(own)].bike) return false;
    const RiderTiming& t = race.timing[size_t(own)];
    position = t.course_position;
    int p = position - 1;
    previous = p >= 0 && p < int(t.crossings.size()) ? t.crossings[size_t(p)] : -1;
    const SlotHistory& h = replay_state().history.slots[size_t(own)];
    const HistoryEntry& newest = h.ring[size_t(h.head)];
    if (newest.tick < 0) return false;
    state = newest.record;
    state_tick = newest.tick;
    return true;
}

}  // namespace

// Replaces the whole hook set; the options are kept for link_start_race's recording choice.
void install_network_link(NetClient& c, const NetworkLinkOptions& options) {
    network_link().options = options;
    ClientHooks h;
    h.show = link_show;
    h.track_installed = link_track_installed;
    h.start_race = link_start_race;
    h.set_clock = link_set_clock;
    h.rider_state = link_rider_state;
    h.lap_crossing = link_lap_crossing;
    h.standings_changed = link_standings;
    h.server_text = link_server_text;
    h.arcade_off = link_arcade_off;
    h.own_rider = link_own_rider;
    c.hooks = h;
}

NetRiderInfo player_rider_info() {
    const BikeSetup& setup = bike_setup_globals().player;
    NetRiderInfo me;
    me.bike = setup.bike.text();
    auto skin = [](const SetupChoice& c) {
        // An index out of range gives an empty skin name.
        return c.index >= 0 && c.index < int(c.values.size()) ? c.values[size_t(c.index)]
                                                              : std::string();
    };
    me.appearance[0] = skin(setup.rider_texture);
    me.appearance[1] = skin(setup.head_texture);
    me.appearance[2] = skin(setup.bike_texture);
    me.appearance[3] = skin(setup.wheel_texture);
    // Only the first three characters of the number are sent.
    me.number = setup.number.substr(0, 3);
    me.name = setup.name;
    return me;
}

bool network_connect(const std::string& server, const std::string& password, double now,
                     double fake_lag, int fake_loss) {
    NetClient& c = net_client();
    // Hooks are installed only if absent, with the options last stored (defaults if never
    // installed).
    if (!c.hooks.start_race) install_network_link(c, network_link().options);
    // Lag is kept to 0..1 seconds and loss to 0..100 percent.
    c.fake_lag = std::clamp(fake_lag, 0.0, 1.0);
    c.fake_loss = std::clamp(fake_loss, 0, 100);
    return client_connect(c, server, player_rider_info(), password, now);
}

void network_step(double now) {
    NetClient& c = net_client();
    RaceState& race = race_state();
    NetworkLink& link = network_link();
    if (c.active) client_network_step(c, now, race.sim.tick);
    // Tested again because the step itself may end the connection.
    if (c.active) {
        link.was_connected = true;
        if (c.settings.knockout_set) race.sim.crash_penalty = c.settings.knockout;
    } else if (link.was_connected) {
        link.was_connected = false;
        // The connection ended: the server's settings go with it.
        race.sim.crash_penalty = {};
        race.sim.connected = false;
        race.rules.network = false;
        bike_setup_globals().server_no_arcade = false;
    }
}

bool network_clock_running() {
    const NetClient& c = net_client();
    // Off a server the clock always runs; on one it waits until server_tick is nonzero.
    return !c.active || c.server_tick != 0;
}

double network_lag() {
    const NetClient& c = net_client();
    if (!c.active || c.state != kClientRacing || c.clock_estimate == 0) return 0;
    // Example: clock_estimate 1130 and tick 1000 give (1130 − 1000 − 1) / 128 ≈ 1.01 seconds.
    return double(c.clock_estimate - race_state().sim.tick - 1) / 128.0;
}

void network_leave() {
    client_disconnect(net_client());
}

bool remote_contact_allowed(const RaceState& race, int slot) {
    const NetClient& c = net_client();
    if (slot < 0 || slot >= kNetSlots) return false;
    // A rider warming up rides through the others.
    if (client_warming_up(c)) return false;
    int heard = c.last_state_tick[size_t(slot)];
    // Allows contact only when the slot was heard from within the last 128 ticks (one second).
    if (heard == 0 || race.sim.tick - heard > 128) return false;
    const TimingTables& t = race.track.timing;
    int own = race.sim.local_slot;
    // Without usable timing or a valid own slot, the lap-distance test is skipped.
    if (!timing_usable(t) || own < 0 || own >= kRiderSlots) return true;
    // Example: a normal lap of 10 positions gives half 5; course positions 12 and 18 differ by 6,
    // so there is no contact.
    int half = std::max(1, int(t.normal_lap.size()) / 2);
    return std::abs(race.timing[size_t(own)].course_position -
                    race.timing[size_t(slot)].course_position) <= half;
}

bool network_take_new_race() {
    // Reads the flag and clears it, so each new race is reported once.
    bool was = network_link().new_race;
    network_link().new_race = false;
    return was;
}
