// The race-server client joined to the race: what the client's hooks do to
// the race state (race setup from the race packet, remote riders' states
// into their histories, relayed lap crossings into their timing, server
// texts into the demo), and the contact filter for remote riders. The game
// and rutline-sim join both run races on a server through this.
#pragma once

#include <string>

#include "net/client.h"

struct RaceState;

struct NetworkLinkOptions {
    bool record_demo = false;  // the race is recorded (the "record" setting)
};

// The client's hooks on the race state and the replay state.
void install_network_link(NetClient& c, const NetworkLinkOptions& options);
// The player as the bike setup has them, as the server is told.
NetRiderInfo player_rider_info();
// Connects with the player's rider and the simulated conditions of the
// command line (seconds of lag, percent of loss).
bool network_connect(const std::string& server, const std::string& password, double now,
                     double fake_lag, int fake_loss);
// One network step at the race's tick; then what the server set that acts
// on the race (the knockout crash penalties) is applied.
void network_step(double now);
// Whether the local race clock may run: not on a server before its first
// clock tick.
bool network_clock_running();
// Seconds the server's clock is ahead of the local one, less one tick (the
// catch-up factor's lag); 0 when not racing on a server.
double network_lag();
// True once after each race set up from the server's packets (the main
// loop then views the rider the race chose).
bool network_take_new_race();
// The leaving packet; the race stays as it is.
void network_leave();
// Remote riders that may touch the local one: heard from within a second
// and within half a lap of it.
bool remote_contact_allowed(const RaceState& race, int slot);
