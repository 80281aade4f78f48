// The chat line: a one-line text field over the game. A line beginning with
// "/" or "\" is a console command run here; any other line is chat for the
// race server. Everything the commands say goes to the message list.
//
// The commands reach the race, the network, the demos and the sound through
// a ConsoleHost the caller fills (the game, or rutline-sim console); a
// missing hook behaves as "nothing there" (no bike, not connected, ...).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/vec.h"

struct BikeState;
struct MenuKeys;
struct Track;

constexpr int kChatLineMax = 119;     // characters the line holds
constexpr int kChatHistory = 100;     // entries, 0 the line being edited
constexpr int kChatScrollMax = 950;   // lines the message list scrolls back
constexpr int kChatSendMax = 466;     // characters a chat message carries
constexpr double kChatGuardSeconds = 2.0;

// A keyframe of the keyframe camera: where the camera stood, how it was
// turned (quaternion w, x, y, z) and when (in ticks).
struct CameraKey {
    Vec3 position;
    float rotation[4] = {1, 0, 0, 0};
    int tick = 0;
};

struct ConsoleState {
    std::string line;
    std::vector<std::string> history = std::vector<std::string>(kChatHistory);
    int stored = 0;  // sent lines in the history (1..99 hold them)
    int cursor = 0;
    int scrollback = 0;
    double last_chat = -1e9;  // game time of the last chat line
    // The key that opens the line also types its character next: that one
    // character is not taken.
    bool swallow_char = false;

    std::vector<CameraKey> keys;  // sorted by tick
    bool keycam = false;
    // "camangle": the view turned by yaw and pitch (radians).
    float camera_yaw = 0, camera_pitch = 0;
};
ConsoleState& console_state();

// A rider for "randdump".
struct ConsoleRider {
    int slot = 0;
    std::string number;
    const BikeState* bike = nullptr;
};

struct ConsoleHost {
    double now = 0;  // the game clock, seconds
    bool connected = false;
    // Chat text to the race server (already cut to 466 characters).
    std::function<void(const std::string&)> send_chat;
    // "sendfile": offers a file to the server; says what happened.
    std::function<void(const std::string&)> send_file;
    // The loaded track (null for none) and its description.
    const Track* track = nullptr;
    std::string track_description;
    // "forcereload": the next race setup reloads the track.
    bool* force_reload = nullptr;
    // The bike the player views and drives (null when none or replayed).
    BikeState* viewed_bike = nullptr;
    bool viewed_live = false;
    // "pipe": the viewed bike's exhaust; false without a bike.
    std::function<bool(float length, float second, float gain, int first, int last)> pipe;
    // The camera now, for "addkey".
    std::function<CameraKey()> camera;
    int tick = 0;
    double tick_length = 1.0 / 128.0;
    // "fpshist": the frame-duration histogram (8 bins), cleared after showing.
    int* frame_histogram = nullptr;
    // "renderstats": start collecting the renderer's statistics afresh.
    std::function<void()> reset_render_stats;
    // The display switches as the running game holds them (the settings
    // file's copies change too).
    int* draw_fps = nullptr;
    int* draw_time = nullptr;
    int* draw_ping = nullptr;
    // "randdump".
    std::vector<ConsoleRider> riders;
};

enum class ChatKeyResult { none, done, refused };

// One key press while the chat line is open. "enter" runs the line (done:
// the line was dealt with and the chat line may close; refused: it stays).
ChatKeyResult chat_key(ConsoleState& c, ConsoleHost& host, const MenuKeys& keys, uint32_t code);
// Runs one line. True when it was dealt with, false when refused.
bool execute_line(ConsoleState& c, ConsoleHost& host, const std::string& text);

// The scroll-back the message list is drawn with (0..950 lines).
int chat_scrollback();

// The keyframe camera between its keys: position along a Catmull-Rom curve
// through the key positions, rotation by shortest-arc interpolation, both by
// time; before the first key the first, after the last the last. False with
// no keys.
bool keycam_pose(const std::vector<CameraKey>& keys, double tick, CameraKey& out);

// "CURRENT = " with the build's 32-byte fingerprint (SHA-256 of the version
// text) in hexadecimal.
std::string build_fingerprint_line();
// A digest of a bike's simulation state (bodies, engine, gear, crash).
std::string bike_state_digest(const BikeState& bike);
