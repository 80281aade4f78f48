/*
 * Reads, checks, writes and saves a track's timing_gates text: an optional startinggate: section
 * of gate lines, then a checkpoints: section, then firstlap: and normallap: lists of checkpoint
 * indices. read_timing_gates walks these sections in that order through one stdio stream over a
 * private copy of the text. The word that ends one section is handed on as the next section's
 * keyword. After reading, every lap entry is normalised against the checkpoints kept and the
 * timing entries are counted, and checkpoint and lap data are dropped unless timing_usable holds.
 * write_timing_gates emits the layout the reader expects, and the gate helpers place the gate
 * machine 3 units from the rider's point and map machine-local points into the world at the
 * current tilt.
 */
#include "track/timing_gates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "data/datafile.h"
#include "core/log.h"

const char* const kDefaultGateModel = "@startgate.km";
const char* const kDefaultGateTexture = "@startgate.ppm";
const char* const kDefaultGateShape = "@startgate.shp";

namespace {

constexpr double kPi = 3.14159265358979323846;

// Angles already in [-pi, pi] pass unchanged; others are shifted by pi, reduced modulo one turn
// with floor and shifted back. For example, 4 gives (4 + pi) / 2pi = 1.1366, fraction 0.1366,
// times 2pi minus pi = -2.283, which is 4 - 2pi. NaN and infinities come out NaN.
float wrap_heading(float h) {
    if (h >= -kPi && h <= kPi) return h;
    double x = (double(h) + kPi) / (2.0 * kPi);
    x -= std::floor(x);
    return static_cast<float>(x * 2.0 * kPi - kPi);
}

// Deleter for unique_ptr<FILE>, so the memory stream in read_timing_gates is closed on every
// return path; a null handle is skipped.
struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};

// Counts the split points, which are entries below kNonTimingEntry, in each lap list; it runs
// after normalisation, when flagged entries all sit at or above that value.
void count_timing(TimingTables& t) {
    t.timing_first = static_cast<int>(std::count_if(t.first_lap.begin(), t.first_lap.end(),
                                                    [](int32_t v) { return v < kNonTimingEntry; }));
    t.timing_normal = static_cast<int>(std::count_if(
        t.normal_lap.begin(), t.normal_lap.end(), [](int32_t v) { return v < kNonTimingEntry; }));
}

// False when the list holds more entries than the file may (the rest is
// left where it is).
bool read_lap_list(FILE* f, std::vector<int32_t>& out) {
    long v;
    // Stops at kMaxLapEntries values or at the first token that fscanf cannot read as a number,
    // and that token stays in the stream for the caller. Values outside int32 are clamped before
    // narrowing.
    while (out.size() < size_t(kMaxLapEntries) && std::fscanf(f, "%ld", &v) == 1)
        out.push_back(static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX)));
    if (out.size() < size_t(kMaxLapEntries)) return true;
    // The list is full: skip whitespace and peek at the next character, pushing it back. A sign or
    // digit means more numbers follow than fit.
    int c;
    while ((c = std::fgetc(f)) == ' ' || c == '\t' || c == '\n' || c == '\r') {
    }
    if (c != EOF) std::ungetc(c, f);
    return !(c == '-' || c == '+' || (c >= '0' && c <= '9'));
}

// Prefixes each message with the file's name; a null list drops messages.
void warn(std::vector<std::string>* warnings, const std::string& text) {
    if (warnings) warnings->push_back("'timing_gates': " + text);
}

// Reads the next whitespace-delimited token (" %80s"); empty at the end.
std::string next_token(FILE* f) {
    // The width caps a token at 80 characters; the rest of a longer word is read as a further
    // token.
    char tok[81];
    if (std::fscanf(f, " %80s", tok) != 1) return {};
    return tok;
}

// The first token of a line, as " %80s" would read it from the line's start.
std::string first_token(const char* line) {
    char tok[81];
    if (std::sscanf(line, " %80s", tok) != 1) return {};
    return tok;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Empty names are written as "null", which the reader turns back into an empty name; the static
// keeps the returned reference valid.
const std::string& name_or_null(const std::string& s) {
    static const std::string null_name = "null";
    return s.empty() ? null_name : s;
}

}  // namespace

// Both counts come from count_timing, so it must have run on these lists; a list holding only
// non-timing entries fails.
bool timing_usable(const TimingTables& t) {
    return !t.checkpoints.empty() && !t.first_lap.empty() && !t.normal_lap.empty() &&
           t.timing_first > 0 && t.timing_normal > 0;
}

StartingGate make_starting_gate(Vec3 position, float heading, const std::string& model,
                                const std::string& texture, const std::string& shape) {
    StartingGate g;
    g.heading = wrap_heading(heading);
    g.position = position;
    // The object is present even when all three names fall back to the defaults; the writer then
    // leaves the names off the line.
    g.has_object = true;
    g.object.model = model.empty() ? kDefaultGateModel : model;
    g.object.texture = texture.empty() ? kDefaultGateTexture : texture;
    g.object.shape = shape.empty() ? kDefaultGateShape : shape;
    g.object.heading = g.heading;
    // The machine sits 3 units from the stored point, against the vector (sin h, cos h). At
    // heading 0 it is at z - 3; at heading pi/2 it is at x - 3.
    g.object.position = {position.x - 3.0f * std::sin(g.heading), position.y,
                         position.z - 3.0f * std::cos(g.heading)};
    return g;
}

void set_gate_tilt(StartingGate& gate, float tilt) {
    // A NaN or infinite tilt becomes 0, so the gate lies flat; other values are clamped to [0,
    // kGateRaisedTilt], so a negative tilt also lies flat.
    gate.tilt = std::isfinite(tilt) ? std::clamp(tilt, 0.0f, kGateRaisedTilt) : 0.0f;
}

Vec3 gate_machine_point(const StartingGate& gate, float ground_y, Vec3 local) {
    // Tilted about the machine's x axis (the hinge), then turned by the
    // heading about the vertical, as the machine is drawn.
    float ct = std::cos(gate.tilt), st = std::sin(gate.tilt);
    Vec3 t{local.x, local.y * ct - local.z * st, local.y * st + local.z * ct};
    float ch = std::cos(gate.object.heading), sh = std::sin(gate.object.heading);
    // The heading turn sends local +x to (cos h, 0, -sin h) and local +z to (sin h, 0, cos h);
    // ground_y is added to the object's own y.
    return {gate.object.position.x + ch * t.x + sh * t.z, gate.object.position.y + ground_y + t.y,
            gate.object.position.z - sh * t.x + ch * t.z};
}

// Negative values count as 0. The flag records only whether v reached kNonTimingEntry, and the
// index is v modulo kNonTimingEntry, capped at the last checkpoint. With 10 checkpoints, 100003
// stays 100003, 250012 gives 100009 (50012 capped to 9), and -5 gives 0. With no checkpoints every
// index becomes 0.
int32_t normalise_lap_entry(int64_t v, int checkpoint_count) {
    if (v < 0) v = 0;
    int64_t flag = v >= kNonTimingEntry ? kNonTimingEntry : 0;
    int64_t index = v % kNonTimingEntry;
    index = std::min<int64_t>(index, std::max(checkpoint_count - 1, 0));
    return static_cast<int32_t>(flag + index);
}

bool read_timing_gates(std::string_view text, TimingTables& out,
                       std::vector<std::string>* warnings) {
    // Cleared first, so every false return leaves empty tables and no earlier data.
    out = TimingTables{};
    if (text.empty()) return false;
    // A private copy keeps the stream's bytes alive and lets fmemopen see a
    // NUL-free buffer up to the first NUL, where a text reader stops anyway.
    std::string buf(text.substr(0, std::min(text.size(), text.find('\0'))));
    // Text that starts with a NUL leaves nothing to read.
    if (buf.empty()) return false;
    std::unique_ptr<FILE, FileCloser> file(fmemopen(buf.data(), buf.size(), "r"));
    if (!file) return false;
    FILE* f = file.get();

    // The gate section is optional; token carries the word read here on to the checkpoints test.
    std::string token = next_token(f);
    if (token == "startinggate:") {
        token.clear();
        char line[4096];
        // Gates are read a whole line at a time, because a gate's three names are optional and
        // only the line end shows where one gate stops.
        while (std::fgets(line, sizeof line, f)) {
            // No newline and no end of file means the line filled the buffer: 4094 characters plus
            // newline and NUL, the figure given in the warning. The section ends there with token
            // empty.
            if (!std::strchr(line, '\n') && !std::feof(f)) {
                warn(warnings, "starting gate " + std::to_string(out.gates.size() + 1) +
                                   ": a line longer than " + std::to_string(sizeof line - 2) +
                                   " characters");
                break;
            }
            // Past the gate limit, only a line opening with '[' (another gate) draws the warning;
            // any other first word is handed on as the next keyword.
            if (out.gates.size() >= size_t(kMaxStartingGates)) {
                token = first_token(line);
                if (!token.empty() && token[0] == '[')
                    warn(warnings, "more than " + std::to_string(kMaxStartingGates) +
                                       " starting gates");
                break;
            }
            float x, y, z, h;
            char names[3][1024] = {{0}, {0}, {0}};
            int got = std::sscanf(line, " [ %f %f %f ] %f %1023s %1023s %1023s", &x, &y, &z, &h,
                                  names[0], names[1], names[2]);
            // Fewer than four numbers: a blank line is skipped, and anything else ends the section
            // with its first word (for example "checkpoints:") as the next keyword.
            if (got < 4) {
                std::string t = first_token(line);
                if (t.empty()) continue;  // a blank line between gates
                token = t;
                break;
            }
            // A NaN or infinite value ends the section without a warning, and the line's first
            // word is passed on.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(h)) {
                token = first_token(line);
                break;
            }
            StartingGate g = make_starting_gate({x, y, z}, h, got > 4 ? names[0] : "",
                                                got > 5 ? names[1] : "", got > 6 ? names[2] : "");
            // "null" names a gate part that is not there (the writer's word for it).
            if (got > 4 && std::strcmp(names[0], "null") == 0) g.object.model.clear();
            if (got > 5 && std::strcmp(names[1], "null") == 0) g.object.texture.clear();
            if (got > 6 && std::strcmp(names[2], "null") == 0) g.object.shape.clear();
            out.gates.push_back(std::move(g));
        }
        // When the section ended at end of stream or at an over-long line, the next keyword is
        // read from the stream.
        if (token.empty()) token = next_token(f);
    }

    if (token == "checkpoints:") {
        while (out.checkpoints.size() < size_t(kMaxCheckpoints)) {
            Checkpoint c;
            // The trailing space skips whitespace after each checkpoint. A match of fewer than 7
            // values ends the list, and the next_token below reads on from where fscanf stopped.
            if (std::fscanf(f, "%f [ %f %f %f ] [ %f %f %f ] ", &c.radius, &c.centre.x, &c.centre.y,
                            &c.centre.z, &c.direction.x, &c.direction.y, &c.direction.z) != 7)
                break;
            out.checkpoints.push_back(c);
        }
        std::string next = next_token(f);
        // A full list followed by anything other than firstlap: means more checkpoints remained in
        // the file.
        if (out.checkpoints.size() >= size_t(kMaxCheckpoints) && next != "firstlap:")
            warn(warnings, "more than " + std::to_string(kMaxCheckpoints) + " checkpoints");
        for (const Checkpoint& c : out.checkpoints) {
            // A checkpoint that is not a number could never be passed.
            if (!std::isfinite(c.radius) || !finite(c.centre) || !finite(c.direction)) {
                warn(warnings, "a checkpoint holds a value that is not a number");
                // Clearing next skips both lap lists, so timing_usable fails below and the
                // checkpoints are dropped with a note.
                next.clear();
                break;
            }
        }
        if (next == "firstlap:") {
            if (!read_lap_list(f, out.first_lap))
                warn(warnings, "more than " + std::to_string(kMaxLapEntries) + " first-lap entries");
            // normallap: is looked for only after firstlap:. When the first list was cut at the
            // limit, its surplus numbers are still in the stream, so this read sees a number and
            // no normal lap is read.
            if (next_token(f) == "normallap:" && !read_lap_list(f, out.normal_lap))
                warn(warnings, "more than " + std::to_string(kMaxLapEntries) +
                                   " normal-lap entries; the rest are left out");
        }
    }

    // Entries are normalised against the checkpoints actually kept, so with at least one
    // checkpoint every index names a stored one.
    int count = static_cast<int>(out.checkpoints.size());
    for (int32_t& v : out.first_lap) v = normalise_lap_entry(v, count);
    for (int32_t& v : out.normal_lap) v = normalise_lap_entry(v, count);
    count_timing(out);

    if (!timing_usable(out)) {
        // The note goes onto the last message only; losing timing with no earlier message adds
        // nothing.
        if (warnings && !warnings->empty()) warnings->back() += "; the track has no timing";
        // Only the timing data is cleared; the gates read above are kept.
        out.checkpoints.clear();
        out.first_lap.clear();
        out.normal_lap.clear();
        out.timing_first = out.timing_normal = 0;
        return false;
    }
    // The racing-line table (one set of slots per timing split) is created
    // by the line learner from these counts when it loads.
    if (log_level() >= 1)
        log_printf("Found %d timing gates, first lap has %d gates, normal lap has %d\n", count,
                   static_cast<int>(out.first_lap.size()), static_cast<int>(out.normal_lap.size()));
    return true;
}

bool load_timing_gates(const std::string& folder, TimingTables& out) {
    std::vector<uint8_t> bytes;
    std::string path = folder + "/timing_gates";
    // A missing or unreadable file resets the tables without a message.
    if (!data_read_all(path.c_str(), bytes)) {
        out = TimingTables{};
        return false;
    }
    std::vector<std::string> warnings;
    bool usable = read_timing_gates(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out,
        &warnings);
    // Each message is shown after the folder, both cut to 900 characters by the format.
    for (const std::string& w : warnings) show_message("%.900s: %.900s", folder.c_str(), w.c_str());
    return usable;
}

std::string write_timing_gates(const TimingTables& t) {
    std::string out;
    char line[3400];
    if (!t.gates.empty()) {
        out += "startinggate:\n";
        for (const StartingGate& g : t.gates) {
            // %f writes six decimals, so a save and reload rounds values to 1e-6.
            std::snprintf(line, sizeof line, "[%f %f %f] %f", g.position.x, g.position.y,
                          g.position.z, g.heading);
            out += line;
            // A gate with no object, or with all three default names, gets a bare line, which the
            // reader takes as the defaults; any other gate writes all three names, empty ones as
            // "null".
            bool defaults = !g.has_object || (g.object.model == kDefaultGateModel &&
                                              g.object.texture == kDefaultGateTexture &&
                                              g.object.shape == kDefaultGateShape);
            if (defaults) {
                out += "\n";
            } else {
                // Each name is cut to 1023 characters, the width the reader's %1023s takes; three
                // such names and the separators fit the 3400-byte buffer.
                std::snprintf(line, sizeof line, " %s %s %s\n",
                              name_or_null(g.object.model).substr(0, 1023).c_str(),
                              name_or_null(g.object.texture).substr(0, 1023).c_str(),
                              name_or_null(g.object.shape).substr(0, 1023).c_str());
                out += line;
            }
        }
    }
    if (!t.checkpoints.empty()) {
        out += "checkpoints:\n";
        for (const Checkpoint& c : t.checkpoints) {
            std::snprintf(line, sizeof line, "%f [%f %f %f] [%f %f %f]\n", c.radius, c.centre.x,
                          c.centre.y, c.centre.z, c.direction.x, c.direction.y, c.direction.z);
            out += line;
        }
    }
    // Every entry is followed by a space, the last one too, then one newline; an empty list writes
    // no keyword at all.
    auto write_list = [&](const char* key, const std::vector<int32_t>& list) {
        if (list.empty()) return;
        out += key;
        for (int32_t v : list) {
            std::snprintf(line, sizeof line, "%d ", v);
            out += line;
        }
        out += "\n";
    };
    write_list("firstlap:\n", t.first_lap);
    write_list("normallap:\n", t.normal_lap);
    return out;
}

bool save_timing_gates(const TimingTables& t, const std::string& folder) {
    std::string text = write_timing_gates(t);
    // The text goes to write_track_files as a single file record named timing_gates.
    std::vector<TrackFile> files{{"timing_gates", std::vector<uint8_t>(text.begin(), text.end())}};
    std::string failed;
    if (!write_track_files(folder, files, failed)) {
        show_message("Can't open 'timing_gates'\n");
        return false;
    }
    return true;
}
