// The chat line's keys and the console commands.
#include "ui/console.h"

#include <nettle/sha2.h>
#include <ode/ode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/digest.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "replay/demo.h"
#include "sim/bike.h"
#include "sim/setup.h"
#include "track/track.h"
#include "ui/menu.h"

namespace {

constexpr char kBuildVersionText[] = "Rutline 0.31";

// How match_command tests a command word: whole needs the text after the slash to equal the word
// exactly; args needs only the word as a prefix and passes everything after it on, so "bbopt5"
// runs bbopt with "5"; blank skips leading spaces and needs a space or the line's end right after
// the word.
enum class Group { whole, args, blank };

// Everything a command function gets: args refers to the string execute_line builds, so it lives
// only for the one call.
struct CommandContext {
    ConsoleState& c;
    ConsoleHost& host;
    const std::string& args;  // the rest of the line after the command word
};

using CommandFn = bool (*)(CommandContext& cx);

struct Command {
    const char* word;
    Group group;
    CommandFn run;
};

// The feature text is cut to 60 characters before " ON" or " OFF" is added.
void toggle_message(const char* feature, bool on) {
    show_message("%.60s %s", feature, on ? "ON" : "OFF");
}

// Strips spaces, tabs, CR and LF from both ends. For example, "  abc \n" gives a = 2 and b = 4, so
// substr(2, 3) is "abc". Empty or all-blank input gives "".
std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Setup files live in "setups/" of the home folder: a name that is empty,
// climbs out with a separator or starts with a dot would reach elsewhere.
bool setup_name_ok(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// Any nonzero value becomes 0 and zero becomes 1, so 5 turns off. Returns the new state as a bool.
bool toggle_int(int& value) {
    value = value ? 0 : 1;
    return value != 0;
}

// Writes the loaded track's name, description, lap timings, gate count and digest as key=value
// lines. Without a loaded track it does nothing. Every path returns true, so even a failed write
// counts as dealt with.
bool cmd_savetrackinfo(CommandContext& cx) {
    const Track* t = cx.host.track;
    if (!t || !t->loaded) return true;
    std::string text = "dir=" + t->name + "\n";
    // With no description from the host, longname repeats the track's name.
    text += "longname=" + (cx.host.track_description.empty() ? t->name : cx.host.track_description) +
            "\n";
    text += "firstlap=" + std::to_string(t->timing.timing_first) + "\n";
    text += "normallap=" + std::to_string(t->timing.timing_normal) + "\n";
    text += "gatecount=" + std::to_string(t->timing.checkpoints.size()) + "\n";
    text += "hash=";
    char hex[3];
    // Each digest byte becomes two lowercase hex digits; hex holds the two digits and the
    // terminating zero.
    for (uint8_t b : t->digest.bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    text += "\n";
    // The name starts with "@" for data_write_all; the success message skips that first character
    // with the +1.
    std::string name = "@" + t->name + ".trackinfo";
    if (!data_write_all(name.c_str(), text.data(), text.size())) {
        show_message("Can't write track info");
        return true;
    }
    show_message("Track info saved to %s", name.c_str() + 1);
    return true;
}

// Without the hook the command is still accepted and does nothing.
bool cmd_renderstats(CommandContext& cx) {
    if (cx.host.reset_render_stats) cx.host.reset_render_stats();
    return true;
}

bool cmd_togglespy(CommandContext&) {
    toggle_message("Spy mode", toggle_int(settings().spy));
    return true;
}

// The args keep the space after the word, which %d skips. A missing number leaves the setting
// alone, with no message and no refusal.
bool cmd_bbopt(CommandContext& cx) {
    int v;
    if (std::sscanf(cx.args.c_str(), "%d", &v) != 1) return true;
    settings().billboard_optimize_lookahead = v;
    show_message("Billboard optimization window is now %d", v);
    return true;
}

// sscanf fills in order and stops at the first field it cannot read, so "pipe 2" changes only the
// length and keeps the other defaults. A missing or failing hook refuses the line, so the chat
// line stays open.
bool cmd_pipe(CommandContext& cx) {
    float a = 1.75f, b = 0.3f, g = -0.75f;
    int first = 0, last = 15;
    std::sscanf(cx.args.c_str(), "%f %f %f %d %d", &a, &b, &g, &first, &last);
    if (!cx.host.pipe || !cx.host.pipe(a, b, g, first, last)) return false;
    show_message("Pipe updated");
    return true;
}

bool cmd_namedemo(CommandContext& cx) {
    std::string message = name_demo(trimmed(cx.args));
    if (!message.empty()) show_message("%s", message.c_str());
    return true;
}

// Without a viewed bike the line is refused. Degrees become radians: 90 gives about 1.5708.
bool cmd_camangle(CommandContext& cx) {
    if (!cx.host.viewed_bike) return false;
    float yaw, pitch;
    if (std::sscanf(cx.args.c_str(), "%f %f", &yaw, &pitch) != 2) {
        show_message("Usage: camangle <yaw> <pitch>");
        return true;
    }
    const float k = float(M_PI / 180.0);
    cx.c.camera_yaw = yaw * k;
    cx.c.camera_pitch = pitch * k;
    show_message("Camera aimed");
    return true;
}

bool cmd_fov(CommandContext& cx) {
    if (!set_number(settings().fov, cx.args.c_str())) {
        show_message("Usage: fov <degrees>");
        return true;
    }
    show_message("fov set");
    return true;
}

// The eight bins are labelled 128, 64, ..., 1 (128 >> i), for example "128=3 64=0 ...". Without a
// histogram every count shows as 0. The bins are zeroed only after they are read.
bool cmd_fpshist(CommandContext& cx) {
    std::string line;
    char pair[32];
    for (int i = 0; i < 8; ++i) {
        int count = cx.host.frame_histogram ? cx.host.frame_histogram[i] : 0;
        std::snprintf(pair, sizeof pair, "%d=%d ", 128 >> i, count);
        line += pair;
    }
    if (cx.host.frame_histogram) std::fill(cx.host.frame_histogram, cx.host.frame_histogram + 8, 0);
    show_message("%s", line.c_str());
    return true;
}

bool cmd_forcereload(CommandContext& cx) {
    if (cx.host.force_reload) *cx.host.force_reload = true;
    show_message("Track will be reloaded on next restart");
    return true;
}

// The file goes into the player's setup. It reaches the viewed bike at once only when that bike is
// live, at the host's current time.
bool cmd_readsetup(CommandContext& cx) {
    std::string name = trimmed(cx.args);
    if (!setup_name_ok(name)) {
        show_message("Bad setup name");
        return true;
    }
    BikeSetup& setup = bike_setup_globals().player;
    if (!read_setup_file(setup, name.c_str())) {
        show_message("Error reading setup");
        return true;
    }
    if (cx.host.viewed_live && cx.host.viewed_bike)
        apply_setup(*cx.host.viewed_bike, setup, cx.host.now);
    show_message("Setup updated");
    return true;
}

bool cmd_writesetup(CommandContext& cx) {
    std::string name = trimmed(cx.args);
    if (!setup_name_ok(name)) {
        show_message("Bad setup name");
        return true;
    }
    if (!write_setup_file(bike_setup_globals().player, name.c_str())) {
        show_message("Error writing setup");
        return true;
    }
    show_message("Setup written");
    return true;
}

// One line per rider that has a bike, after the build fingerprint. The slot is zero-padded to
// three digits and the number right-aligned in three columns: slot 7, number "12" gives "007  12 =
// ...".
bool cmd_randdump(CommandContext& cx) {
    show_message("%s", build_fingerprint_line().c_str());
    for (const ConsoleRider& r : cx.host.riders) {
        if (!r.bike) continue;
        show_message("%03d %3s = %s", r.slot, r.number.c_str(), bike_state_digest(*r.bike).c_str());
    }
    return true;
}

// Without a camera hook the line is refused. The key takes the host's current tick, and
// lower_bound keeps keys sorted by tick, which keycam_pose relies on.
bool cmd_addkey(CommandContext& cx) {
    if (!cx.host.camera) return false;
    CameraKey k = cx.host.camera();
    k.tick = cx.host.tick;
    auto& keys = cx.c.keys;
    // A key at the same moment replaces the old one.
    auto it = std::lower_bound(keys.begin(), keys.end(), k.tick,
                               [](const CameraKey& a, int t) { return a.tick < t; });
    if (it != keys.end() && it->tick == k.tick)
        *it = k;
    else
        keys.insert(it, k);
    show_message("Keyframe added");
    return true;
}

// With zero or one key the list is emptied. Otherwise the key nearest host.tick goes. On a tie the
// earlier key wins, because the test is strict: keys at 100 and 200 with the tick at 150 remove
// the key at 100.
bool cmd_deletekey(CommandContext& cx) {
    auto& keys = cx.c.keys;
    if (keys.size() < 2) {
        keys.clear();
    } else {
        size_t best = 0;
        for (size_t i = 1; i < keys.size(); ++i)
            if (std::abs(keys[i].tick - cx.host.tick) < std::abs(keys[best].tick - cx.host.tick))
                best = i;
        keys.erase(keys.begin() + long(best));
    }
    show_message("Keyframe deleted");
    return true;
}

bool cmd_clearkeys(CommandContext& cx) {
    cx.c.keys.clear();
    show_message("Keyframes cleared");
    return true;
}

// Time is shown in seconds, tick times tick_length: tick 256 at 1/128 shows 2.00.
bool cmd_listkeys(CommandContext& cx) {
    for (const CameraKey& k : cx.c.keys)
        show_message("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f",
                     double(k.position.x), double(k.position.y), double(k.position.z),
                     double(k.rotation[0]), double(k.rotation[1]), double(k.rotation[2]),
                     double(k.rotation[3]), k.tick * cx.host.tick_length);
    return true;
}

bool cmd_togglekeycam(CommandContext& cx) {
    cx.c.keycam = !cx.c.keycam;
    toggle_message("Keycam mode", cx.c.keycam);
    return true;
}

// A display switch: the settings' copy and the running game's.
bool toggle_display(int& setting, int* running, const char* feature) {
    bool on = toggle_int(setting);
    // The settings copy always flips; the running game's copy follows only when the host gave one.
    if (running) *running = setting;
    toggle_message(feature, on);
    return true;
}

bool cmd_togglefps(CommandContext& cx) {
    return toggle_display(settings().draw_fps, cx.host.draw_fps, "FPS display");
}
bool cmd_toggletime(CommandContext& cx) {
    return toggle_display(settings().draw_time, cx.host.draw_time, "Time display");
}
bool cmd_toggleping(CommandContext& cx) {
    return toggle_display(settings().draw_ping, cx.host.draw_ping, "Ping display");
}

// An empty name shows the usage. Otherwise the host's send_file reports the outcome itself.
bool cmd_sendfile(CommandContext& cx) {
    std::string name = trimmed(cx.args);
    if (name.empty()) {
        show_message("Usage: sendfile <file>");
        return true;
    }
    if (!cx.host.send_file || !cx.host.connected) {
        show_message("Not connected to server");
        return true;
    }
    cx.host.send_file(name);
    return true;
}

std::string lower(std::string s) {
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// Filters the data index by a case-insensitive substring of each entry's description; an empty
// filter lists every entry.
bool cmd_listfiles(CommandContext& cx) {
    std::string want = lower(trimmed(cx.args));
    const auto& index = data_index();
    for (size_t i = 0; i < index.size(); ++i) {
        std::string line = data_describe_entry(int(i));
        if (!want.empty() && lower(line).find(want) == std::string::npos) continue;
        show_message("%s", line.c_str());
    }
    return true;
}

bool read_int_arg(const std::string& args, int& v) {
    return std::sscanf(args.c_str(), "%d", &v) == 1;
}

bool cmd_messagelines(CommandContext& cx) {
    int v;
    if (!read_int_arg(cx.args, v)) {
        show_message("Usage: messagelines <lines>");
        return true;
    }
    // The message ring holds 1000 lines.
    v = std::clamp(v, 0, 1000);
    settings().message_lines = v;
    set_message_lines(v);
    show_message("Maximum showing messages is now %d", v);
    return true;
}

bool cmd_demobackups(CommandContext& cx) {
    int v;
    if (!read_int_arg(cx.args, v)) {
        show_message("Usage: demobackups <count>");
        return true;
    }
    // Same treatment as messagelines, with 0..100: 250 keeps 100 backups.
    v = std::clamp(v, 0, 100);
    settings().demo_backups = v;
    show_message("Now keeping %d demo backups", v);
    return true;
}

// match_command takes the first row that matches, and an args word matches any line starting with
// it ("fovx" runs fov with "x"). Row order therefore decides between overlapping words.
// "deletekey" and "rmkey" share one function.
const Command kCommands[] = {
    {"savetrackinfo", Group::whole, cmd_savetrackinfo},
    {"renderstats", Group::whole, cmd_renderstats},
    {"togglespy", Group::whole, cmd_togglespy},
    {"bbopt", Group::args, cmd_bbopt},
    {"pipe", Group::args, cmd_pipe},
    {"namedemo", Group::args, cmd_namedemo},
    {"camangle", Group::args, cmd_camangle},
    {"fov", Group::args, cmd_fov},
    {"fpshist", Group::args, cmd_fpshist},
    {"forcereload", Group::whole, cmd_forcereload},
    {"readsetup", Group::args, cmd_readsetup},
    {"writesetup", Group::args, cmd_writesetup},
    {"randdump", Group::whole, cmd_randdump},
    {"addkey", Group::whole, cmd_addkey},
    {"deletekey", Group::whole, cmd_deletekey},
    {"rmkey", Group::whole, cmd_deletekey},
    {"clearkeys", Group::whole, cmd_clearkeys},
    {"listkeys", Group::whole, cmd_listkeys},
    {"togglekeycam", Group::whole, cmd_togglekeycam},
    {"togglefps", Group::whole, cmd_togglefps},
    {"toggletime", Group::whole, cmd_toggletime},
    {"toggleping", Group::whole, cmd_toggleping},
    {"sendfile", Group::blank, cmd_sendfile},
    {"listfiles", Group::blank, cmd_listfiles},
    {"messagelines", Group::blank, cmd_messagelines},
    {"demobackups", Group::blank, cmd_demobackups},
};

// The command a line's text after the slash names, and its arguments.
const Command* match_command(const std::string& rest, std::string& args) {
    for (const Command& cmd : kCommands) {
        size_t len = std::strlen(cmd.word);
        switch (cmd.group) {
            case Group::whole:
                if (rest == cmd.word) {
                    args.clear();
                    return &cmd;
                }
                break;
            case Group::args:
                // Compares only the first len characters, and fewer if rest is shorter, so "pip"
                // does not match "pipe".
                if (rest.compare(0, len, cmd.word) == 0) {
                    args = rest.substr(len);
                    return &cmd;
                }
                break;
            case Group::blank: {
                // "  sendfile a.txt" matches with args " a.txt". "sendfiles" does not, because the
                // character after the word is not a space. A rest of only spaces matches nothing.
                size_t start = rest.find_first_not_of(' ');
                if (start == std::string::npos) break;
                if (rest.compare(start, len, cmd.word) != 0) break;
                size_t end = start + len;
                if (end < rest.size() && rest[end] != ' ') break;
                args = rest.substr(end);
                return &cmd;
            }
        }
    }
    return nullptr;
}

// Saves the text being edited into the history slot under the cursor, so stepping away and back
// keeps unsent edits.
void store_history(ConsoleState& c) {
    c.history[size_t(c.cursor)] = c.line;
}

}  // namespace

// One state for the whole program, created on first use and shared by every caller.
ConsoleState& console_state() {
    static ConsoleState state;
    return state;
}

int chat_scrollback() {
    return console_state().scrollback;
}

// A line that does not start with "/" or "\", including an empty one, is chat. A chat line within
// 2 seconds of the last is refused. last_chat is updated before the connection check, so a chat
// tried while offline also starts the guard; its initial -1e9 lets the first line through. Chat is
// cut to 466 characters. Command lines are matched after their first character, and an unknown
// word is refused.
bool execute_line(ConsoleState& c, ConsoleHost& host, const std::string& text) {
    if (text.empty() || (text[0] != '/' && text[0] != '\\')) {
        if (host.now - c.last_chat < kChatGuardSeconds) {
            show_message("No one likes a spammer");
            return false;
        }
        c.last_chat = host.now;
        if (!host.connected || !host.send_chat) {
            show_message("Not connected to server");
            return true;
        }
        host.send_chat(text.substr(0, kChatSendMax));
        return true;
    }
    std::string args;
    const Command* cmd = match_command(text.substr(1), args);
    if (!cmd) return false;
    CommandContext cx{c, host, args};
    return cmd->run(cx);
}

ChatKeyResult chat_key(ConsoleState& c, ConsoleHost& host, const MenuKeys& keys, uint32_t code) {
    // The swallow flag lasts for one call only and drops only codes below 256, so a non-character
    // key right after still acts.
    bool swallow = c.swallow_char;
    c.swallow_char = false;
    if (swallow && code < 256) return ChatKeyResult::none;
    // A key code of 0 means unbound and never matches.
    auto is = [code](uint32_t key) { return key != 0 && code == key; };
    if (is(keys.enter) || is(keys.keypad_enter)) {
        if (!execute_line(c, host, c.line)) return ChatKeyResult::refused;
        // The sent line is entry 1 of the history now, the oldest drops out.
        c.history[0] = c.line;
        std::rotate(c.history.rbegin(), c.history.rbegin() + 1, c.history.rend());
        c.history[0].clear();
        c.stored = std::min(c.stored + 1, kChatHistory - 1);
        c.line.clear();
        c.cursor = 0;
        return ChatKeyResult::done;
    }
    if (is(keys.up)) {
        store_history(c);
        // Up walks toward older lines, no further than the number stored; down walks back toward
        // slot 0, the line being edited.
        c.cursor = std::min(c.cursor + 1, c.stored);
        c.line = c.history[size_t(c.cursor)];
        return ChatKeyResult::none;
    }
    if (is(keys.down)) {
        store_history(c);
        c.cursor = std::max(c.cursor - 1, 0);
        c.line = c.history[size_t(c.cursor)];
        return ChatKeyResult::none;
    }
    if (is(keys.page_up)) {
        // Scrollback stays within 0..950 and is passed to the message list at once.
        c.scrollback = std::min(c.scrollback + 1, kChatScrollMax);
        set_message_scrollback(c.scrollback);
        return ChatKeyResult::none;
    }
    if (is(keys.page_down)) {
        c.scrollback = std::max(c.scrollback - 1, 0);
        set_message_scrollback(c.scrollback);
        return ChatKeyResult::none;
    }
    // Every other code below 256 edits the line, up to 119 characters; larger codes are ignored.
    if (code < 256) edit_menu_text(c.line, kChatLineMax, code);
    return ChatKeyResult::none;
}

namespace {

Vec3 lerp3(Vec3 a, Vec3 b, float t) {
    return a + (b - a) * t;
}

// Catmull-Rom through p1..p2 with neighbours p0 and p3.
Vec3 catmull_rom(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, float t) {
    float t2 = t * t, t3 = t2 * t;
    // Returns p1 at t = 0 and p2 at t = 1: at t = 1 the bracket sums to 2·p2 before the halving.
    return (p1 * 2.0f + (p2 - p0) * t + (p0 * 2.0f - p1 * 5.0f + p2 * 4.0f - p3) * t2 +
            (p1 * 3.0f - p0 - p2 * 3.0f + p3) * t3) *
           0.5f;
}

// Negating b when the dot product is negative takes the shorter arc. From a dot of 0.9995 up,
// plain linear weights replace the sine ratio, whose divisor sin(th) nears zero. The result is
// scaled back to unit length; a zero result stays as it is.
void slerp(const float a[4], const float b_in[4], float t, float out[4]) {
    float b[4] = {b_in[0], b_in[1], b_in[2], b_in[3]};
    float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    if (dot < 0) {
        for (float& v : b) v = -v;
        dot = -dot;
    }
    float wa = 1 - t, wb = t;
    if (dot < 0.9995f) {
        float th = std::acos(std::min(dot, 1.0f));
        float s = std::sin(th);
        wa = std::sin((1 - t) * th) / s;
        wb = std::sin(t * th) / s;
    }
    float len = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = wa * a[i] + wb * b[i];
        len += out[i] * out[i];
    }
    len = std::sqrt(len);
    if (len > 0)
        for (int i = 0; i < 4; ++i) out[i] /= len;
}

}  // namespace

// Keys must be sorted by tick. The loop finds the first key later than tick, so keys at 0 and 100
// with tick 25 give i = 1 and t = 0.25. The divisor is at least 1 even when two keys share a tick.
// With only two keys the path is a straight line. out.tick is the tick truncated.
bool keycam_pose(const std::vector<CameraKey>& keys, double tick, CameraKey& out) {
    if (keys.empty()) return false;
    if (keys.size() == 1 || tick <= keys.front().tick) {
        out = keys.front();
        return true;
    }
    if (tick >= keys.back().tick) {
        out = keys.back();
        return true;
    }
    size_t i = 1;
    while (i < keys.size() && keys[i].tick <= tick) ++i;
    const CameraKey& a = keys[i - 1];
    const CameraKey& b = keys[i];
    float t = float((tick - a.tick) / std::max(1, b.tick - a.tick));
    // At the ends the missing neighbour is mirrored, so evenly spaced keys
    // on a line are flown at an even speed.
    Vec3 p0 = i >= 2 ? keys[i - 2].position : a.position * 2.0f - b.position;
    Vec3 p3 = i + 1 < keys.size() ? keys[i + 1].position : b.position * 2.0f - a.position;
    out.position = keys.size() >= 3 ? catmull_rom(p0, a.position, b.position, p3, t)
                                    : lerp3(a.position, b.position, t);
    slerp(a.rotation, b.rotation, t, out.rotation);
    out.tick = int(tick);
    return true;
}

// SHA-256 of the version text without its terminating zero. The 32 bytes become 64 lowercase hex
// digits.
std::string build_fingerprint_line() {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, sizeof kBuildVersionText - 1,
                  reinterpret_cast<const uint8_t*>(kBuildVersionText));
    uint8_t d[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof d, d);
    std::string line = "CURRENT = ";
    char hex[3];
    for (uint8_t b : d) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        line += hex;
    }
    return line;
}

// For each body present, in array order, feeds position, quaternion (4 reals), and linear and
// angular velocity (3 reals each) as raw bytes. Then come gear, crash timer and crash count. Equal
// states give equal digests only when every one of these bytes matches.
std::string bike_state_digest(const BikeState& bike) {
    DigestHasher h;
    digest_start(h);
    for (dBodyID body : bike.body) {
        if (!body) continue;
        const dReal* parts[] = {dBodyGetPosition(body), dBodyGetQuaternion(body),
                                dBodyGetLinearVel(body), dBodyGetAngularVel(body)};
        for (int p = 0; p < 4; ++p) digest_feed(h, parts[p], sizeof(dReal) * (p == 1 ? 4 : 3));
    }
    digest_feed(h, &bike.engine.gear, sizeof bike.engine.gear);
    digest_feed(h, &bike.crash_timer, sizeof bike.crash_timer);
    digest_feed(h, &bike.crash_count, sizeof bike.crash_count);
    return digest_hex(digest_finish(h));
}
