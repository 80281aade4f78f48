/*
 * Turns the argument list into RunOptions by way of one table, kOptions, whose rows each give an
 * option's name, whether it takes a value, a function that stores the value, whether a bad value
 * stops parsing, and its help line. parse_command_line walks the arguments in order, matches each
 * against the table, calls the row's function on opts and collects warnings and errors in the
 * result rather than printing them. command_line_help formats the same table, so the help text
 * lists the rows in table order. An argument that matches no row becomes the single file argument,
 * unless it starts with "-" before any "--".
 */
#include "data/cmdline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// A Flag takes no value; a Value takes the next argument or the text after "name=".
enum class Kind { Flag, Value };

// What one option does with its value; returns false for a bad value.
using Apply = bool (*)(RunOptions&, const char* value);

// The lambdas in the table capture nothing, so each converts to the plain Apply pointer. The
// return value of apply only matters when reports_bad_value is set; otherwise a false return is
// ignored and parsing goes on.
struct OptionRow {
    const char* name;
    Kind kind;
    Apply apply;
    bool reports_bad_value;  // "Bad arg for <name>" on a bad or missing value
    const char* about;       // the help line: "VALUE: what it does" for a value option
};

// A missing value (null) fails. sscanf reads leading digits, so "12abc" gives 12 while "abc" fails
// and leaves *out as it was.
bool read_int(const char* v, int* out) {
    return v && std::sscanf(v, "%d", out) == 1;
}

bool read_float(const char* v, float* out) {
    // A value that is not a finite number would poison every later sum it enters.
    return v && std::sscanf(v, "%f", out) == 1 && std::isfinite(*out);
}

// Needs lo <= hi; clamp_to(7, 0, 4) is min(max(7,0),4) = 4 and clamp_to(-3, 0, 4) is 0.
template <typename T>
T clamp_to(T v, T lo, T hi) {
    return std::min(std::max(v, lo), hi);
}

// Lookup stops at the first row that matches. A Value name only matches "name=..." when "="
// follows the whole name, so "--detail=1" never matches "--max-detail-distance" or
// "--texture-detail".
const OptionRow kOptions[] = {
    {"--fugly", Kind::Flag, [](RunOptions& o, const char*) { return o.flat_shading = true; }, false,
     "flat-shaded ground and models"},
    {"--nosound", Kind::Flag, [](RunOptions& o, const char*) { return o.sound_off = true; }, false,
     "no sound"},
    {"--novertexarrays", Kind::Flag,
     [](RunOptions& o, const char*) { return o.no_vertex_arrays = true; }, false,
     "draw without vertex arrays"},
    {"--learn", Kind::Flag, [](RunOptions& o, const char*) { return o.line_learning = true; },
     false, "computer riders learn racing lines from your laps"},
    {"--nolearn", Kind::Flag, [](RunOptions& o, const char*) { return !(o.line_learning = false); },
     false, "they do not"},
    {"--nommx", Kind::Flag,
     [](RunOptions& o, const char*) {
         // Both fields are set, so mmx_blending stays off whatever the defaults or settings said.
         o.ignore_mmx = true;
         o.mmx_blending = false;
         return true;
     },
     false, "no MMX blending of the ground textures"},
    {"--debug", Kind::Flag, [](RunOptions& o, const char*) { return (o.debug_level = 1) != 0; },
     false, "more detail in the log"},
    {"--super-debug", Kind::Flag,
     [](RunOptions& o, const char*) { return (o.debug_level = 2) != 0; }, false,
     "even more detail in the log"},
    {"--practice", Kind::Flag, [](RunOptions& o, const char*) { return o.practice = true; }, false,
     "computer riders ride as testers"},
    {"--warp", Kind::Flag, [](RunOptions& o, const char*) { return o.warp = true; }, false,
     "run the race as fast as the machine allows"},
    {"--texture-detail", Kind::Value,
     [](RunOptions& o, const char* v) {
         int n;
         if (!read_int(v, &n)) return false;
         // The chained assignment gives both reductions the same clamped value: "--texture-detail
         // 9" sets both to 4.
         o.model_texture_reduction = o.ground_texture_reduction = clamp_to(n, 0, 4);
         return true;
     },
     true, "N: halve model and ground textures N times (0..4)"},
    {"--ground-texture-detail", Kind::Value,
     [](RunOptions& o, const char* v) {
         int n;
         if (!read_int(v, &n)) return false;
         // Later options overwrite earlier ones: "--texture-detail 2 --ground-texture-detail 0"
         // leaves the model at 2 and the ground at 0, while the reverse order leaves both at 2.
         o.ground_texture_reduction = clamp_to(n, 0, 4);
         return true;
     },
     true, "N: halve ground textures N times (0..4)"},
    {"--roostfrequency", Kind::Value,
     [](RunOptions& o, const char* v) {
         int n;
         if (!read_int(v, &n)) return false;
         o.roost_particles = clamp_to(n, 0, 1000);
         return true;
     },
     true, "N: dirt particles thrown (0..1000)"},
    {"--erode", Kind::Value,
     [](RunOptions& o, const char* v) {
         float f;
         if (!read_float(v, &f)) return false;
         o.erosion = clamp_to(f, 0.0f, 100.0f);
         return true;
     },
     true, "N: how fast wheels dig ruts (0..100)"},
    {"--sim-threads", Kind::Value,
     [](RunOptions& o, const char* v) {
         int n;
         if (!read_int(v, &n)) return false;
         // The lower bound is 1, so "--sim-threads 0" gives 1 thread; the value 0 (the processor
         // cores) only stays when the option is absent.
         o.sim_threads = clamp_to(n, 1, 16);
         return true;
     },
     true, "N: threads for the physics (1..16; 1: one; default: the processor cores, at most 4)"},
    {"--detail", Kind::Value,
     [](RunOptions& o, const char* v) { return read_float(v, &o.ground_detail_scale); }, true,
     "X: ground detail scale"},
    {"--max-detail-distance", Kind::Value,
     [](RunOptions& o, const char* v) {
         float f;
         if (!read_float(v, &f)) return false;
         // The fade end is kept 5 feet beyond the finest detail: 100 gives a fade end of 105.
         o.max_detail_distance = f;
         o.detail_fade_end = f + 5.0f;
         return true;
     },
     true, "FT: distance of the finest ground detail"},
    {"--lod-scale", Kind::Value,
     [](RunOptions& o, const char* v) {
         float f;
         if (!read_float(v, &f)) return false;
         // Keeps the scale positive: 0 becomes 1e-6.
         o.lod_scale = clamp_to(f, 1e-6f, 1e6f);
         return true;
     },
     true, "X: model detail scale"},
    {"--lod-bias", Kind::Value,
     [](RunOptions& o, const char* v) { return read_float(v, &o.lod_bias); }, true,
     "X: model detail bias"},
    {"--lock-fps", Kind::Value,
     [](RunOptions& o, const char* v) { return read_float(v, &o.lock_fps); }, true,
     "X: hold the frame rate at X (0: off)"},
    {"--fake-lag", Kind::Value,
     [](RunOptions& o, const char* v) {
         float ms;
         if (!read_float(v, &ms)) return false;
         // Milliseconds become seconds in double precision and are capped at one second: 250 gives
         // 0.25 and 5000 gives 1.0.
         o.fake_lag = clamp_to(ms * 0.001, 0.0, 1.0);
         return true;
     },
     true, "MS: add network lag (0..1000)"},
    {"--fake-loss", Kind::Value,
     [](RunOptions& o, const char* v) {
         int n;
         if (!read_int(v, &n)) return false;
         o.fake_loss = clamp_to(n, 0, 100);
         return true;
     },
     true, "N: drop N percent of network packets"},
    {"--record-audio", Kind::Value,
     [](RunOptions& o, const char* v) {
         // A missing value leaves any earlier file name in place.
         if (v) o.record_audio = v;
         return true;
     },
     false, "FILE: record the sound to FILE"},
    {"--record-video", Kind::Flag, [](RunOptions& o, const char*) { return o.record_video = true; },
     false, "save every frame as a picture"},
    {"--rotate-lineup", Kind::Value,
     [](RunOptions& o, const char* v) {
         // The read result is ignored: a bad value leaves rotate_lineup unchanged and parsing goes
         // on.
         read_int(v, &o.rotate_lineup);
         return true;
     },
     false, "N: turn the starting line-up by N places"},
    {"--editor", Kind::Flag, [](RunOptions& o, const char*) { return o.editor = true; }, false,
     "allow the track editor view"},
    {"--hidden-pause", Kind::Flag,
     [](RunOptions& o, const char*) { return !(o.show_pause = false); }, false,
     "no pause sign while paused"},
    {"--hidden-hud", Kind::Flag, [](RunOptions& o, const char*) { return !(o.show_hud = false); },
     false, "no heads-up display"},
    {"--bikes", Kind::Value, [](RunOptions&, const char*) { return true; }, false,
     "N: ignored (kept for old scripts)"},
    {"--width", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.width) || true; }, false,
     "N: window width"},
    {"--height", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.height) || true; }, false,
     "N: window height"},
    {"--depth", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.colour_depth) || true; }, false,
     "N: colour bits"},
    {"--zdepth", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.depth_bits) || true; }, false,
     "N: depth-buffer bits"},
    {"--draw-fps", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.draw_fps) || true; }, false,
     "N: show the frame rate"},
    {"--draw-time", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.draw_time) || true; }, false,
     "N: show the clock"},
    {"--draw-ping", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.draw_ping) || true; }, false,
     "N: show the network ping"},
    {"--draw-render-stats", Kind::Value,
     [](RunOptions& o, const char* v) { return read_int(v, &o.draw_render_stats) || true; }, false,
     "N: show drawing figures"},
    {"--accurate-skip", Kind::Flag,
     [](RunOptions& o, const char*) { return o.accurate_skip = true; }, false,
     "seek demos tick by tick"},
    {"--track", Kind::Value,
     [](RunOptions& o, const char* v) {
         if (v) o.start_track = v;
         return true;
     },
     false, "NAME: start on this track (practice, motocross, stadium)"},
    {"--connect", Kind::Value,
     [](RunOptions& o, const char* v) {
         if (!v) return true;
         std::string address = v;
         // Strips the prefix tested here only when it starts the text (rfind from position 0),
         // then erases its 8 characters, so "rutline:host:1234" becomes "host:1234".
         if (address.rfind("rutline:", 0) == 0) address.erase(0, 8);
         o.server_address = address;
         return true;
     },
     false, "HOST[:PORT]: join a race server"},
    {"--password", Kind::Value,
     [](RunOptions& o, const char* v) {
         if (v) o.server_password = v;
         return true;
     },
     false, "TEXT: the race server's password"},
    {"--chase-center", Kind::Value,
     [](RunOptions& o, const char* v) {
         float c[3];
         // All three numbers must be present, comma-separated and finite, as in "0,2.5,0.5",
         // before any is copied. A failure leaves chase_center unchanged and stops parsing.
         if (!v || std::sscanf(v, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return false;
         for (float f : c)
             if (!std::isfinite(f)) return false;
         std::copy(c, c + 3, o.chase_center);
         return true;
     },
     true, "X,Y,Z: the point the chase camera looks at, in the bike's frame"},
    {"--open-home", Kind::Flag, [](RunOptions& o, const char*) { return o.open_home = true; },
     false, "open the home folder and quit"},
    {"--glfinish", Kind::Flag, [](RunOptions& o, const char*) { return o.gl_finish = true; }, false,
     "wait for the graphics card every frame"},
    {"--print-orientation", Kind::Flag,
     [](RunOptions& o, const char*) { return o.print_orientation = true; }, false,
     "log the viewed bike's orientation"},
};

}  // namespace

// For a Value row, the text before the first ": " in the help line becomes the value's name in the
// left column. For example, "--texture-detail" plus " N" is 18 characters and gets 10 spaces to
// reach column 28. A left part of 28 or more gets two spaces instead.
std::string command_line_help() {
    std::string text;
    for (const OptionRow& row : kOptions) {
        std::string left = row.name, about = row.about;
        size_t colon = about.find(": ");
        if (row.kind == Kind::Value && colon != std::string::npos) {
            left += " " + about.substr(0, colon);
            about.erase(0, colon + 2);
        }
        text += "  " + left;
        text += left.size() < 28 ? std::string(28 - left.size(), ' ') : std::string("  ");
        text += about + "\n";
    }
    // Help is handled before the table lookup, so its line is written by hand.
    text += "  --help, -h                  this text\n";
    return text;
}

// opts arrives already filled, and each option overwrites it in argument order. An exit_status of
// -1 means go on; any other value means stop with that status. A "--help" or "-h" before "--"
// returns at once with status 0, even when errors would follow.
CommandLineResult parse_command_line(const std::vector<std::string>& args, RunOptions& opts) {
    CommandLineResult result;
    bool options_ended = false;
    bool have_file = false;
    // i also advances inside the loop when a Value option takes the next argument.
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        bool matched = false;
        if (!options_ended) {
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            if (arg == "--help" || arg == "-h") {
                result.help = true;
                result.exit_status = 0;
                return result;
            }
            for (const OptionRow& row : kOptions) {
                std::string name = row.name;
                const char* value = nullptr;
                if (row.kind == Kind::Flag) {
                    // Flags match only exactly: "--warp=1" matches no row and is then reported as
                    // a bad option.
                    if (arg != name) continue;
                } else if (arg == name) {
                    // The next argument is the value, whatever it looks like.
                    if (i + 1 < args.size()) value = args[++i].c_str();
                } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                           arg[name.size()] == '=') {
                    // Points into arg's own text, valid while args lives. "--erode=" gives an
                    // empty value, which fails to read.
                    value = arg.c_str() + name.size() + 1;
                } else {
                    continue;
                }
                matched = true;
                // Besides a bad value, a value option given last with nothing after it reaches
                // apply with a null value. A value option followed by another option uses that
                // option as its value, so "--erode --warp" reports "Bad arg for --erode".
                if (!row.apply(opts, value) && row.reports_bad_value) {
                    result.messages += std::string("Bad arg for ") + row.name + "\n";
                    result.exit_status = 1;
                    return result;
                }
                // Only a warning: parsing goes on.
                if (name == "--bikes") result.messages += "--bikes doesn't do anything anymore\n";
                // Tests opts rather than the row, so once open_home is set, parsing stops with
                // status 0 after the next matched option. Later arguments, even bad ones, are not
                // looked at.
                if (opts.open_home) {
                    result.exit_status = 0;
                    return result;
                }
                break;
            }
        }
        if (matched) continue;
        // Before "--", an unmatched argument starting with "-" (even a lone "-") is an error.
        // After "--" it is taken as a file name, and an empty argument is also taken as one.
        if (!options_ended && !arg.empty() && arg[0] == '-') {
            result.messages += "bad option '" + arg + "'\n";
            result.exit_status = 1;
            return result;
        }
        // Only one file argument is allowed; a second one stops parsing with status 1.
        if (have_file) {
            result.messages += "Too many files!\n";
            result.exit_status = 1;
            return result;
        }
        opts.file_argument = arg;
        have_file = true;
    }
    // A server chooses the track.
    if (!opts.server_address.empty()) opts.start_track.clear();
    // Reaching here leaves exit_status at -1, while messages may still hold the --bikes warning.
    return result;
}
