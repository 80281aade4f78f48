/*
 * Reads the engine-sound formats from raw bytes into plain records, with no file access and no
 * shared state between calls. The sound table goes through a scanner that splits words on white
 * space. It is checked in order: header, size, rpm and load axes, then each cell. The first
 * failure returns false at once. Samples are decoded directly from byte pairs. A ".braap" file is
 * applied line by line over parameters the caller has already filled, usually by
 * builtin_engine_sound. Both of those send pipe settings through apply_pipe, so the same
 * delay-ring limit applies to built-in and file values.
 */
#include "formats/soundtable.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whitespace-separated words over the bytes, the way a scanf reader sees them.
struct Words {
    // The whole input; the scanner never copies or changes it.
    std::span<const uint8_t> bytes;
    // Read position into bytes; it only moves forward, so each word is handed out once.
    size_t at = 0;

    // Next word (at most `limit` characters, the rest stays for the next
    // word, as "%1023s" does); false at the end.
    bool next(std::string& word, size_t limit = 1023) {
        while (at < bytes.size() && std::isspace(bytes[at])) ++at;
        if (at >= bytes.size()) return false;
        word.clear();
        // With the cap, a 1500-character run comes out as a 1023-character word and then a
        // 477-character word.
        while (at < bytes.size() && !std::isspace(bytes[at]) && word.size() < limit)
            word.push_back(char(bytes[at++]));
        return true;
    }
};

bool to_double(const std::string& w, double& v) {
    if (w.empty()) return false;
    char* end = nullptr;
    // strtod accepts forms such as "inf" and "nan". read_float rejects them afterwards through its
    // isfinite check.
    v = std::strtod(w.c_str(), &end);
    // The whole word must be used up, so "12x" or "1.5 " is rejected rather than read as a prefix.
    return end && *end == '\0';
}

bool to_int(const std::string& w, long& v) {
    if (w.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(w.c_str(), &end, 10);
    // errno is cleared first so that an out-of-range value, which strtol clamps and flags with
    // ERANGE, fails instead of passing as LONG_MAX.
    return end && *end == '\0' && errno == 0;
}

bool read_float(Words& in, float& v) {
    std::string w;
    double d;
    if (!in.next(w) || !to_double(w, d)) return false;
    // A double beyond the float range becomes infinite here, and the isfinite check below rejects
    // it.
    v = float(d);
    return std::isfinite(v);
}

bool increasing(const std::vector<float>& v) {
    for (size_t i = 1; i < v.size(); ++i)
        if (!(v[i] > v[i - 1])) return false;
    return true;
}

}  // namespace

bool parse_sound_table(std::span<const uint8_t> bytes, SoundTableFile& out,
                       SoundTableProblem& problem) {
    // Both outputs are reset first, so a failed parse never leaves an earlier table's data behind.
    out = SoundTableFile{};
    // Every early return below reports "unreadable" unless a remap check replaces it with
    // bad_remap.
    problem = SoundTableProblem{SoundTableProblem::unreadable};
    Words in{bytes};
    std::string w;
    long rows = 0, columns = 0;
    // The magic word must be the first word of the file and must match case exactly.
    if (!in.next(w) || w != "SOUNDTABLE") return false;
    if (!in.next(w) || !to_int(w, rows) || !in.next(w) || !to_int(w, columns)) return false;
    // Both sides must lie in 1..kMaxSoundTableSide, so rows * columns is at most 64 * 64 and the
    // int products below cannot overflow.
    if (rows < 1 || rows > kMaxSoundTableSide || columns < 1 || columns > kMaxSoundTableSide)
        return false;
    out.rows = int(rows);
    out.columns = int(columns);
    out.rpm.resize(size_t(rows));
    out.load.resize(size_t(columns));
    for (float& r : out.rpm)
        if (!read_float(in, r)) return false;
    for (float& l : out.load)
        if (!read_float(in, l)) return false;
    // The axes must strictly increase, which means a table's rpm and load values can be located by
    // ordered search.
    if (!increasing(out.rpm) || !increasing(out.load)) return false;

    // Cells are read in row-major order, so the word order in the file must match cells[r *
    // columns + c].
    out.cells.resize(size_t(rows * columns));
    for (int r = 0; r < out.rows; ++r) {
        for (int c = 0; c < out.columns; ++c) {
            SoundTableCell& cell = out.cells[size_t(r * out.columns + c)];
            for (;;) {
                long e;
                // A cell's remap list runs until a -1 word. Running out of words first makes the
                // whole table unreadable.
                if (!in.next(w) || !to_int(w, e)) return false;
                if (e == -1) break;
                // The range test runs on the long value, before the int cast. Because -1 has
                // already ended the list, only values of -2 or less can trigger it here.
                if (e < -1 || e > 0x7fffffff) {
                    problem = SoundTableProblem{SoundTableProblem::bad_remap, r, c};
                    return false;
                }
                cell.remap.push_back(int(e));
            }
            float cycles;
            if (!read_float(in, cycles)) return false;
            // A count of 0 would divide the sample into nothing; a fraction
            // would put cycle starts between engine cycles.
            if (cycles < 1 || cycles > float(kMaxSoundSamples) || cycles != std::floor(cycles))
                return false;
            // The checks above guarantee a whole number from 1 to kMaxSoundSamples, so this cast
            // is exact.
            cell.cycles = int(cycles);
            // Reduction waits until cycles is known. Entries are all non-negative, so with cycles
            // 4 the list {1, 6, 9} becomes {1, 2, 1}.
            for (int& e : cell.remap) e %= cell.cycles;
            // The sample name is the next whole word (up to 1023 characters), so a name containing
            // a space cannot be written.
            if (!in.next(cell.sample)) return false;
        }
    }
    // Reached only after every cell has been read. Any words after the last cell are ignored.
    problem = SoundTableProblem{};
    return true;
}

bool decode_sound_samples(std::span<const uint8_t> bytes, std::vector<float>& out) {
    // An odd trailing byte is dropped by the integer division, so 7 bytes give 3 samples.
    size_t n = bytes.size() / 2;
    out.clear();
    if (n == 0 || n > kMaxSoundSamples) return false;
    out.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // Low byte first. The bytes 0x00 0x80 give -32768, which the next line scales to exactly
        // -1.0, while 32767 gives about 0.99997.
        int16_t s = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        out[i] = float(s) / 32768.0f;
    }
    return true;
}

// The taps are updated all at once or not at all: work happens on a copy, which is stored only
// after every delay has passed its check.
bool apply_pipe(PipeTaps& taps, float length, float second, float g, int a, int b) {
    if (!std::isfinite(length) || !std::isfinite(second) || !std::isfinite(g)) return false;
    // Feedback at or above unity would ring up to the clamp and stay there.
    if (std::fabs(g) >= 1.0f) return false;
    // b is clamped with a as its lower bound, so a reversed range such as a 9, b 3 becomes the
    // single tap 9.
    a = std::clamp(a, 0, kPipeTaps - 1);
    b = std::clamp(b, a, kPipeTaps - 1);
    int n = b - a + 1;
    double m = std::min(length, second);
    PipeTaps next = taps;
    for (int i = a; i <= b; ++i) {
        double d = i - a;
        // Offsets grow from 0 at tap a to m at tap b, curved by the squared term. For taps 0..15
        // and m 0.918, the last offset is (1 + 15) * 0.918 / 16 = 0.918.
        double o = n == 1 ? 0.0 : (d * d / double((n - 1) * (n - 1)) + d) * m / n;
        // This is a round trip over the shortened length in samples. With length 5 ft, tap 0 gives
        // 88200 * 5 / 1140.63, about 386.6, stored as 386; tap 15 gives about 315.6.
        double delay = 2.0 * kEngineSoundRate * (length - o) / kSpeedOfSound;
        if (!(delay >= 1.0 && delay < double(kSoundRingLength))) return false;
        next.delay[i] = int(delay);
        // The feedback is shared equally among the taps, so -0.85 over 16 taps is -0.053125 on
        // each, and the total stays below unity.
        next.gain[i] = g / float(n);
    }
    taps = next;
    return true;
}

EngineSoundParams builtin_engine_sound(const char* bike_class) {
    std::string cls = bike_class ? bike_class : "";
    EngineSoundParams p;
    // Only the last character matters, so any class ending in 'f' gets the four-stroke set, and a
    // null or empty class gets the two-stroke set.
    if (!cls.empty() && cls.back() == 'f') {
        p.table = kFourStrokeTable;
        p.firings_per_rev = 0.5f;
        p.low_torque = -2.5f;
        p.high_torque = 2.5f;
        // With these values the delays run from about 386 down to about 315 samples, so the return
        // value can be ignored.
        apply_pipe(p.pipe, 5.0f, 0.918f, -0.85f, 0, 15);
    } else {
        p.table = kTwoStrokeTable;
        p.firings_per_rev = 1.0f;
        p.low_torque = -3.5f;
        // Only the exact class "50" gets the lower torque ceiling. Every other non-'f' class keeps
        // 3.5.
        p.high_torque = cls == "50" ? 1.5f : 3.5f;
        // Tap 0 gets about 135 samples (88200 * 1.75 / 1140.63), well inside the ring.
        apply_pipe(p.pipe, 1.75f, 0.3f, -0.75f, 0, 15);
    }
    return p;
}

namespace {

// The numbers after a keyword, up to the first word that is not one.
// `finite` says whether every number read was finite.
std::vector<double> numbers_after(const char* rest, bool& finite) {
    std::vector<double> v;
    finite = true;
    const char* p = rest;
    for (;;) {
        char* end = nullptr;
        // strtod skips leading white space itself. "pipe 4 x 3" therefore gives {4}: reading stops
        // at "x" and never reaches the 3.
        double d = std::strtod(p, &end);
        if (end == p) break;
        // A non-finite value is still appended, so the count of values stays right while the
        // caller decides whether to reject the line.
        if (!std::isfinite(d)) finite = false;
        v.push_back(d);
        p = end;
    }
    return v;
}

// The keyword at the start of the line, when it is followed by white space
// or the end: gives the rest of the line.
const char* after_keyword(const char* line, const char* key) {
    size_t n = std::strlen(key);
    if (std::strncmp(line, key, n) != 0) return nullptr;
    char c = line[n];
    // Requiring a following space or the end of the line stops "pipe" from matching a longer word
    // such as "pipes".
    if (c != '\0' && !std::isspace(uint8_t(c))) return nullptr;
    return line + n;
}

}  // namespace

void parse_braap(std::span<const uint8_t> bytes, const std::string& name, EngineSoundParams& params,
                 std::vector<std::string>& warnings) {
    auto warn = [&](int line, const char* what) {
        // The file name is capped at 512 characters by "%.512s", which leaves room for the line
        // number and the message in 640 bytes.
        char buf[640];
        std::snprintf(buf, sizeof buf, "%.512s:%d: %s, line ignored", name.c_str(), line, what);
        warnings.emplace_back(buf);
    };
    size_t at = 0;
    int line_number = 0;
    while (at < bytes.size()) {
        // Lines of at most 1023 characters, as a 1024-byte line buffer reads
        // them; a longer line goes on as the next one.
        std::string line;
        // A line of exactly 1023 characters stops here before its newline is read. That newline
        // then becomes an empty line of its own and still advances line_number.
        while (at < bytes.size() && line.size() < 1023) {
            char c = char(bytes[at++]);
            if (c == '\n') break;
            line.push_back(c);
        }
        ++line_number;
        // Copying through c_str() cuts the string at its first NUL byte.
        line = line.c_str();  // a NUL byte ends the line
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        size_t start = line.find_first_not_of(" \t\r\f\v");
        if (start == std::string::npos) continue;
        const char* text = line.c_str() + start;
        bool finite = true;
        const char* rest;
        if ((rest = after_keyword(text, "pipe"))) {
            std::vector<double> v = numbers_after(rest, finite);
            // Numbers missing from a pipe line take the built-in four-stroke pipe values, not the
            // current taps. "pipe 3" means length 3, second 0.918, gain -0.85, taps 0..15.
            double def[5] = {5.0, 0.918, -0.85, 0, 15};
            for (size_t i = 0; i < v.size() && i < 5; ++i) def[i] = v[i];
            if (!finite) {
                warn(line_number, "pipe value not finite");
            } else if (std::fabs(def[3]) > 1e6 || std::fabs(def[4]) > 1e6) {
                warn(line_number, "pipe tap out of range");
            } else if (!apply_pipe(params.pipe, float(def[0]), float(def[1]), float(def[2]),
                                   int(def[3]), int(def[4]))) {
                warn(line_number, "pipe gives delays outside 1..32767 or a gain of 1 or more");
            }
        } else if ((rest = after_keyword(text, "minrpm")) || (rest = after_keyword(text, "lowtorque")) ||
                   (rest = after_keyword(text, "hightorque"))) {
            std::vector<double> v = numbers_after(rest, finite);
            // With no number, "minrpm" or a torque keyword is skipped without a warning, like an
            // unknown line.
            if (v.empty()) continue;  // no number: the line matches nothing
            float x = float(v[0]);
            if (!std::isfinite(x)) {
                warn(line_number, "value not finite");
            } else if (text[0] == 'm') {
                params.min_rpm = x;
            } else if (text[0] == 'l') {
                // Each value is checked against the other's current value, so line order matters.
                // From -3.5/3.5, "lowtorque 5" is refused unless "hightorque" has already been
                // raised above 5.
                if (x < params.high_torque)
                    params.low_torque = x;
                else
                    warn(line_number, "low torque not below high torque");
            } else {
                if (x > params.low_torque)
                    params.high_torque = x;
                else
                    warn(line_number, "high torque not above low torque");
            }
        } else if ((rest = after_keyword(text, "bias")) || (rest = after_keyword(text, "scale"))) {
            std::vector<double> v = numbers_after(rest, finite);
            if (!finite) {
                warn(line_number, "value not finite");
                continue;
            }
            std::vector<float>& list = text[0] == 'b' ? params.bias : params.scale;
            list.clear();
            // Any values past kMaxBiasValues are dropped. A line with no numbers leaves the list
            // empty, and the end of the function then refills it.
            for (size_t i = 0; i < v.size() && i < size_t(kMaxBiasValues); ++i) list.push_back(float(v[i]));
        } else if ((rest = after_keyword(text, "soundtable"))) {
            std::string t = rest;
            size_t b = t.find_first_not_of(" \t\r\f\v");
            size_t e = t.find_last_not_of(" \t\r\f\v");
            // A "soundtable" line with nothing after it leaves the current table name unchanged.
            if (b != std::string::npos) params.table = t.substr(b, e - b + 1);
        }
    }
    // Both lists always end with at least one entry, so later code that cycles through them per
    // firing can rely on them being non-empty.
    if (params.bias.empty()) params.bias.push_back(0.0f);
    if (params.scale.empty()) params.scale.push_back(1.0f);
}

std::vector<std::string> braap_candidates(const std::string& appearance_name) {
    std::vector<std::string> out;
    if (appearance_name.empty()) return out;
    size_t slash = appearance_name.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = appearance_name.rfind('.');
    std::string stem =
        dot != std::string::npos && dot >= base ? appearance_name.substr(0, dot) : appearance_name;
    out.push_back(stem + ".braap");
    size_t dash = appearance_name.rfind('-');
    // For "bikes/cr-blue.tga" the candidates are "bikes/cr-blue.braap" and then "bikes/cr.braap".
    if (dash != std::string::npos && dash >= base) out.push_back(appearance_name.substr(0, dash) + ".braap");
    return out;
}
