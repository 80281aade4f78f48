/*
 * Keeps the racing-line table: reading and writing its text file, the running statistics of each
 * piece, and the analysis that picks cheapest chains of pieces. load_lines resets a table for F +
 * M splits and fills it through read_lines. During races offer_piece stores recordings, while
 * credit_success and credit_failure update a piece found by its id. At race setup analyse_lines
 * prunes each split and fills best_path through split_costs and trace_chain, and save_lines writes
 * the table back through write_lines. Ids come from one counter shared by the whole run and are
 * never written to the file, so every piece read or stored gets a fresh one.
 */
#include "ai/lines.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "data/datafile.h"

namespace {

// The run's piece numbering: every piece made or read gets the next one.
struct LineIds {
    // Starts at 1 because find_piece treats id 0 as no piece.
    int32_t next = 1;
};
// A function-local static: made on first use and shared by every table in the run.
LineIds& line_ids() {
    static LineIds ids;
    return ids;
}

// Tolerance within which two samples count as the same, both for the 3D distance between positions
// and for the difference in speed.
constexpr float kDuplicateReach = 0.0625f;

// A cursor over hostile text: numbers as scanf reads them, white space
// skipped before each item.
struct Cursor {
    const char* p;
    const char* end;
    void skip() {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f'))
            ++p;
    }
    bool literal(const char* s) {
        skip();
        size_t n = std::strlen(s);
        // The length check comes before memcmp so the comparison never reads past the end of the
        // text.
        if (size_t(end - p) < n || std::memcmp(p, s, n) != 0) return false;
        p += n;
        return true;
    }
    bool character(char c) {
        skip();
        if (p >= end || *p != c) return false;
        ++p;
        return true;
    }
    // The longest run of characters a number may hold, copied so strtod
    // never reads past the text.
    bool token(char* buf, size_t size) {
        // Letters are accepted so that forms such as "1e5", "inf" or "nan" reach strtoll or
        // strtof, which decide how much is a number. The cursor advances only by what they
        // consumed: for "12abc" the token is "12abc", strtoll stops after "12", and the cursor
        // moves 2 characters.
        skip();
        size_t n = 0;
        while (p + n < end && n + 1 < size &&
               (std::isalnum(static_cast<unsigned char>(p[n])) || p[n] == '-' || p[n] == '+' || p[n] == '.'))
            ++n;
        if (n == 0) return false;
        std::memcpy(buf, p, n);
        buf[n] = 0;
        return true;
    }
    bool integer(int32_t& out) {
        char buf[64];
        if (!token(buf, sizeof buf)) return false;
        char* e = nullptr;
        errno = 0;
        long long v = std::strtoll(buf, &e, 10);
        // No digits: the item fails and the cursor stays where it was.
        if (e == buf) return false;
        p += e - buf;
        // Saturate: the caps below bring any statistic back into range.
        out = int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
        return true;
    }
    bool number(float& out) {
        char buf[64];
        if (!token(buf, sizeof buf)) return false;
        char* e = nullptr;
        // strtof also accepts "nan" and "inf"; finite_sample later marks such samples so their
        // piece is dropped.
        out = std::strtof(buf, &e);
        if (e == buf) return false;
        p += e - buf;
        return true;
    }
};

// Halves, then caps, a piece's statistics so that running sums can never
// overflow while more riders are credited.
void bring_into_range(LinePiece& p) {
    // Each round halves successes and rescales both sums by the integer mean per success, so the
    // mean is kept up to truncation, and halves failures. With successes 70000 and pair_sum
    // 7000000: h = 35000 and pair_sum = 35000 * 100 = 3500000. With 0 or 1 successes h is 0, the
    // sums stay and only failures halve. After at most 16 rounds the hard caps below apply.
    for (int round = 0; round < 16 && (p.pair_sum > kSumCap || p.successes > kCountCap || p.failures > kCountCap);
         ++round) {
        int32_t h = p.successes / 2;
        if (h > 0) {
            p.own_sum = h * (p.own_sum / p.successes);
            p.pair_sum = h * (p.pair_sum / p.successes);
            p.successes = h;
        }
        p.failures /= 2;
    }
    p.own_sum = std::min(p.own_sum, kSumCap);
    p.pair_sum = std::min(p.pair_sum, kSumCap);
    p.successes = std::min(p.successes, kCountCap);
    p.failures = std::min(p.failures, kCountCap);
}

bool finite_sample(const LineSample& s) {
    return std::isfinite(s.position.x) && std::isfinite(s.position.y) && std::isfinite(s.position.z) &&
           std::isfinite(s.speed) && std::isfinite(s.lean);
}

// Duplicates need the same sample count and every pair of samples within reach. With a reach of
// 1/16, two positions 0.1 apart differ (0.01 > 0.0039).
bool same_samples(const std::vector<LineSample>& a, const std::vector<LineSample>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        Vec3 d = a[i].position - b[i].position;
        if (dot(d, d) > kDuplicateReach * kDuplicateReach) return false;
        if (std::fabs(a[i].speed - b[i].speed) > kDuplicateReach) return false;
    }
    return true;
}

// Resets every field, including id to 0 and last_picked to kNeverPicked, so find_piece stops
// matching the old id.
void clear_piece(LinePiece& p) {
    p = LinePiece{};
}

// Works in the horizontal x,z plane, using cross products in double. Strict sign tests mean that
// touching or collinear segments do not count as crossing.
bool segments_cross(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    auto side = [](Vec3 p, Vec3 q, Vec3 r) {
        return double(q.x - p.x) * double(r.z - p.z) - double(q.z - p.z) * double(r.x - p.x);
    };
    double d1 = side(c, d, a), d2 = side(c, d, b), d3 = side(a, b, c), d4 = side(a, b, d);
    return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Compares every segment between consecutive samples of a with every segment of b.
bool paths_cross(const LinePiece& a, const LinePiece& b) {
    for (size_t i = 1; i < a.samples.size(); ++i)
        for (size_t j = 1; j < b.samples.size(); ++j)
            if (segments_cross(a.samples[i - 1].position, a.samples[i].position, b.samples[j - 1].position,
                               b.samples[j].position))
                return true;
    return false;
}

// Falls back to the recording's own pair time when no computer rider has completed the piece.
double mean_pair(const LinePiece& p) {
    return p.successes > 0 ? double(p.pair_sum) / p.successes : double(p.pair_time);
}

int count_pieces(const LineSplit& split) {
    int n = 0;
    for (const LinePiece& p : split) n += !p.empty();
    return n;
}

}  // namespace

// Negative counts clamp to 0, and each rule's best_path gets one entry per split, all 0.
void reset_line_table(LineTable& table, int first, int normal) {
    table.first = std::max(first, 0);
    table.normal = std::max(normal, 0);
    table.splits.assign(size_t(table.first + table.normal), LineSplit{});
    for (auto& b : table.best_path) b.assign(table.splits.size(), 0);
    table.first_lap_cost = table.normal_lap_cost = 0;
}

// Example with F = 2 and M = 3: s = 0..4 maps to 0..4, s = 5 maps to 2 + 3 % 3 = 2, and s = 6 maps
// to 3. With M = 0, any s of at least F gives -1.
int line_split_index(const LineTable& table, int s) {
    if (s < 0) return -1;
    if (s < table.first) return s;
    if (table.normal <= 0) return -1;
    return table.first + (s - table.first) % table.normal;
}

int32_t next_line_piece_id() {
    LineIds& ids = line_ids();
    int32_t id = ids.next;
    // Wraps from INT32_MAX back to 1, so ids stay positive and never 0.
    ids.next = ids.next == INT32_MAX ? 1 : ids.next + 1;
    return id;
}

// ---- the lines file ----

const char* lines_file_name(int skill) {
    static const char* const kNames[] = {"lines_novice", "lines_amateur", "lines_expert"};
    // The clamp makes any out-of-range skill read the novice or expert file.
    return kNames[std::clamp(skill, 0, 2)];
}

bool read_lines(std::string_view text, int first, int normal, LineTable& out, std::vector<int>* counts) {
    // Resetting first means that a false return leaves an empty table.
    reset_line_table(out, first, normal);
    if (counts) counts->assign(out.splits.size(), 0);
    Cursor c{text.data(), text.data() + text.size()};
    int32_t n = 0;
    // The header count must equal first + normal exactly; any other value gives false.
    if (!c.literal("ct03") || !c.integer(n) || n != first + normal) return false;
    for (size_t s = 0; s < out.splits.size(); ++s) {
        int32_t count = 0;
        // A missing or negative piece count ends reading but still returns true, keeping the
        // splits already read.
        if (!c.integer(count) || count < 0) return true;
        int kept = 0;
        for (int32_t k = 0; k < count; ++k) {
            // f[0] is the sample count and f[1..8] are the statistics, in the order write_lines
            // prints them.
            int32_t f[9];
            for (int32_t& v : f)
                if (!c.integer(v)) return true;
            LinePiece p;
            int32_t samples = f[0];
            if (samples < 0) return true;
            bool sane = true;
            // Samples are read one by one: a count beyond what the text
            // holds ends at the text's end, not in a huge allocation.
            for (int32_t i = 0; i < samples; ++i) {
                LineSample q;
                if (!c.character('[') || !c.number(q.position.x) || !c.number(q.position.y) ||
                    !c.number(q.position.z) || !c.character(']') || !c.number(q.speed) || !c.number(q.lean))
                    return true;  // cut short: the piece is dropped, reading ends
                // Reading goes on after a non-finite sample so that the cursor passes the whole
                // piece.
                sane = sane && finite_sample(q);
                p.samples.push_back(q);
            }
            p.own_time = f[1];
            p.pair_time = f[2];
            p.successes = f[3];
            p.best_own = f[4];
            p.best_pair = f[5];
            p.own_sum = f[6];
            p.pair_sum = f[7];
            p.failures = f[8];
            for (int i = 1; i < 9; ++i) sane = sane && f[i] >= 0;
            sane = sane && p.own_time > 0 && p.pair_time > 0 && !p.samples.empty();
            // Dropped and surplus pieces have still been consumed, so the cursor stays on record
            // boundaries. Kept pieces are packed into slots 0, 1, … in file order.
            if (!sane || kept >= kPiecesPerSplit) continue;
            // Ids are not stored in the file, so each kept piece gets a fresh one from the run's
            // counter.
            p.id = next_line_piece_id();
            bring_into_range(p);
            out.splits[s][size_t(kept++)] = std::move(p);
            if (counts) (*counts)[s] = kept;
        }
    }
    return true;
}

std::string write_lines(const LineTable& table) {
    std::string out;
    char buf[256];
    // After reset_line_table this count equals F + M, which read_lines checks.
    std::snprintf(buf, sizeof buf, "ct03 %d\n", int(table.splits.size()));
    out += buf;
    for (const LineSplit& split : table.splits) {
        // Only non-empty slots are counted and written, so empty slots vanish and the pieces come
        // back packed into the first slots. "%f" prints each number with six decimals.
        std::snprintf(buf, sizeof buf, "%d\n", count_pieces(split));
        out += buf;
        for (const LinePiece& p : split) {
            if (p.empty()) continue;
            std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d %d %d\n", int(p.samples.size()), p.own_time,
                          p.pair_time, p.successes, p.best_own, p.best_pair, p.own_sum, p.pair_sum, p.failures);
            out += buf;
            for (const LineSample& q : p.samples) {
                std::snprintf(buf, sizeof buf, "[%f %f %f] %f %f\n", double(q.position.x), double(q.position.y),
                              double(q.position.z), double(q.speed), double(q.lean));
                out += buf;
            }
        }
    }
    return out;
}

bool load_lines(LineTable& table, const std::string& track, int skill, int first, int normal) {
    // The reset comes before the read so that a missing file also leaves an empty table of the
    // right size.
    reset_line_table(table, first, normal);
    std::string name = "@" + track + "/" + lines_file_name(skill);
    std::vector<uint8_t> bytes;
    if (!data_read_all(name.c_str(), bytes)) return false;
    std::vector<int> counts;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // read_lines returns false only on a header mismatch, hence the message about timing gates.
    if (!read_lines(text, first, normal, table, &counts)) {
        log_printf("Ignoring '%s': it was made for other timing gates\n", name.c_str());
        return false;
    }
    for (size_t s = 0; s < counts.size(); ++s) log_debug(1, "%d: %d\n", int(s), counts[s]);
    return true;
}

bool save_lines(const LineTable& table, const std::string& track, int skill) {
    std::string name = "@" + track + "/" + lines_file_name(skill);
    std::string text = write_lines(table);
    if (!data_write_all(name.c_str(), text.data(), text.size())) {
        show_message("Can't write '%s'\n", name.c_str());
        return false;
    }
    return true;
}

// ---- statistics ----

int64_t expected_piece_ticks(const LinePiece& p) {
    // The sums are widened to int64 before multiplying. Examples: pair_time 1280, no successes, 1
    // failure gives 1600 + 640 = 2240. pair_sum 3000 over 3 successes with 1 failure gives 1000 +
    // 640 / 4 = 1160.
    if (p.successes <= 0) return int64_t(p.pair_time) * 5 / 4 + (p.failures > 0 ? kLinePenaltyTicks : 0);
    return int64_t(p.pair_sum) / p.successes +
           int64_t(kLinePenaltyTicks) * p.failures / (int64_t(p.successes) + p.failures);
}

int eviction_victim(const LineSplit& split) {
    int good = 0;
    // A good piece has fewer failures than successes.
    for (const LinePiece& p : split) good += !p.empty() && p.failures < p.successes;
    int victim = -1;
    int64_t worst = 0;
    for (int i = 0; i < kPiecesPerSplit; ++i) {
        const LinePiece& p = split[size_t(i)];
        if (p.empty()) continue;
        // While the split has fewer than 23 good pieces, good pieces are never candidates. If
        // every non-empty piece is skipped, the result is -1.
        if (good < 23 && p.failures < p.successes) continue;
        int64_t e = expected_piece_ticks(p);
        // A piece with no other starting near it is the only way into
        // its part of the track: it is dearer to lose.
        bool unique = true;
        for (int j = 0; j < kPiecesPerSplit && unique; ++j) {
            if (j == i || split[size_t(j)].empty()) continue;
            Vec3 d = split[size_t(j)].samples[0].position - p.samples[0].position;
            // A squared distance of 4 means any other piece starting within 2 units makes this one
            // not unique. A unique piece with expected time 1200 counts as 900.
            if (dot(d, d) < 4.0f) unique = false;
        }
        if (unique) e = e * 3 / 4;
        // Only a strictly greater cost replaces the victim, so the first slot wins ties.
        if (victim < 0 || e > worst) victim = i, worst = e;
    }
    return victim;
}

OfferResult offer_piece(LineTable& table, int split, const std::vector<LineSample>& samples, bool crashed,
                        int32_t own_time, int32_t pair_time, int* slot_out) {
    // An out-of-range split is canceled without a log line.
    if (split < 0 || split >= int(table.splits.size())) return OfferResult::canceled;
    if (samples.empty() || crashed) {
        log_printf("auto pilot: %d canceled\n", split);
        return OfferResult::canceled;
    }
    LineSplit& s = table.splits[size_t(split)];
    for (const LinePiece& p : s)
        if (!p.empty() && same_samples(p.samples, samples)) {
            log_printf("auto pilot: %d rejected (duplicate)\n", split);
            return OfferResult::duplicate;
        }
    // Every piece is checked for duplicates before a slot is chosen. The first empty slot is
    // preferred, and eviction is used only when the split is full.
    int slot = -1;
    for (int i = 0; i < kPiecesPerSplit && slot < 0; ++i)
        if (s[size_t(i)].empty()) slot = i;
    if (slot < 0) slot = eviction_victim(s);
    if (slot < 0) {
        log_printf("auto pilot: %d rejected (too slow)\n", split);
        return OfferResult::too_slow;
    }
    LinePiece& old = s[size_t(slot)];
    // A stored piece's expected time starts at pair_time * 5/4, so the newcomer must not look
    // slower than what it replaces. With old at 1160, a pair_time of 1000 (1250) is too slow,
    // while 900 (1125) is stored. An empty slot expects kNoTime * 5/4, so almost any time passes.
    if (expected_piece_ticks(old) < int64_t(pair_time) * 5 / 4) {
        log_printf("auto pilot: %d rejected (too slow)\n", split);
        return OfferResult::too_slow;
    }
    if (!old.empty()) {
        log_debug(1, "auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", split,
                  old.own_time / 128.0, old.pair_time / 128.0, old.successes, old.failures,
                  old.successes > 0 ? old.own_sum / 128.0 / old.successes : 0.0,
                  old.successes > 0 ? old.pair_sum / 128.0 / old.successes : 0.0, own_time / 128.0,
                  pair_time / 128.0);
    }
    // Clearing before filling starts the statistics from zero. The new id means later credits made
    // under the old id find nothing.
    clear_piece(old);
    old.samples = samples;
    old.own_time = own_time;
    old.pair_time = pair_time;
    old.id = next_line_piece_id();
    if (slot_out) *slot_out = slot;
    return OfferResult::stored;
}

LinePiece* find_piece(LineTable& table, int split, int32_t id) {
    if (split < 0 || split >= int(table.splits.size()) || id == 0) return nullptr;
    for (LinePiece& p : table.splits[size_t(split)])
        if (!p.empty() && p.id == id) return &p;
    return nullptr;
}

void credit_success(LineTable& table, int split, int32_t id, int32_t own_time, int32_t pair_time) {
    LinePiece* p = find_piece(table, split, id);
    // Negative times are ignored. best_own and best_pair start at kNoTime, so the first credit
    // sets them.
    if (!p || own_time < 0 || pair_time < 0) return;
    p->successes = std::min(p->successes + 1, kCountCap);
    p->best_own = std::min(p->best_own, own_time);
    p->best_pair = std::min(p->best_pair, pair_time);
    // The sum is taken in int64 and saturates at kSumCap instead of overflowing.
    p->own_sum = int32_t(std::min<int64_t>(int64_t(p->own_sum) + own_time, kSumCap));
    p->pair_sum = int32_t(std::min<int64_t>(int64_t(p->pair_sum) + pair_time, kSumCap));
}

void credit_failure(LineTable& table, int split, int32_t id) {
    LinePiece* p = find_piece(table, split, id);
    if (p) p->failures = std::min(p->failures + 1, kCountCap);
}

// ---- costs and chains ----

double piece_cost(const LinePiece& p, int rule) {
    // A lower cost is better. Example with own_sum 5000 over 5 successes and 1 failure, so r =
    // 1/6: rule 0 gives 1000 + 106.7, rule 1 gives 1000 + 121.9, and rule 2 gives 1000 + 426.7.
    const double P = kLinePenaltyTicks;
    int64_t tried = int64_t(p.successes) + p.failures;
    double r = tried > 0 ? std::clamp(double(p.failures) / double(tried), 0.0, 1.0) : 0.0;
    double mean = p.successes > 0 ? double(p.own_sum) / p.successes : 0.0;
    switch (rule) {
    case 0:
        return p.successes >= 5 ? mean + r * P : 1000000.0;
    case 1:
        return p.successes >= 5 ? mean + std::min(1.0, r * 8 / 7) * P : 1000000.0;
    case 2:
        return p.successes >= 1 ? mean + std::min(1.0, 4 * r) * P : 1000000.0;
    default: {
        // Rule 3 explores. A piece tried more than 5 times with over four failures per success
        // costs 100000. Otherwise the cost is 1000 * (bits of successes + 4 * failures, plus 4),
        // and 0 when untried. For example, 3 successes and 1 failure give v = 7, 3 bits, cost
        // 7000, so untried pieces come first.
        if (tried > 5 && 4 * int64_t(p.successes) < p.failures) return 100000.0;
        uint64_t v = uint64_t(p.successes) + 4 * uint64_t(p.failures);
        int b = 0;
        while (v) ++b, v >>= 1;
        return 1000.0 * (b >= 1 ? b + 4 : 0);
    }
    }
}

// Only x and z count; y is ignored.
double horizontal_distance(Vec3 a, Vec3 b) {
    double dx = double(a.x) - b.x, dz = double(a.z) - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

namespace {
// Distances from a far centre lose everything in single precision: the
// centre is kept in double here.
struct Circle {
    double x, z, r;
};
Circle circle_through(Vec3 a, Vec3 b, Vec3 c) {
    double ax = a.x, az = a.z, bx = b.x, bz = b.z, cx = c.x, cz = c.z;
    // d is zero for collinear points. Points count as nearly in line when |d| is below 1e-3 * |ab|
    // * |bc|, with the product floored so that coincident points still compare.
    double d = 2 * (ax * (bz - cz) + bx * (cz - az) + cx * (az - bz));
    double span = std::max(horizontal_distance(a, b) * horizontal_distance(b, c), 1e-9);
    Circle k;
    if (std::fabs(d) < 1e-3 * span) {
        // For nearly collinear points the centre is put 1000000 out, to the left of a→c at c. For
        // a = (0,0), b = (1,0), c = (2,0) the centre is (2, 1000000) and r = 1000000. When a
        // equals c, the direction defaults to +x.
        double tx = cx - ax, tz = cz - az, l = std::sqrt(tx * tx + tz * tz);
        if (l < 1e-9) tx = 1, tz = 0, l = 1;
        k.x = cx - tz / l * 1000000.0;
        k.z = cz + tx / l * 1000000.0;
    } else {
        double a2 = ax * ax + az * az, b2 = bx * bx + bz * bz, c2 = cx * cx + cz * cz;
        k.x = (a2 * (bz - cz) + b2 * (cz - az) + c2 * (az - bz)) / d;
        k.z = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    }
    // The radius is measured to c, the last point.
    k.r = std::hypot(cx - k.x, cz - k.z);
    return k;
}
double from(const Circle& k, Vec3 p) {
    return std::hypot(double(p.x) - k.x, double(p.z) - k.z);
}
}  // namespace

Vec3 circle_centre(Vec3 a, Vec3 b, Vec3 c) {
    Circle k = circle_through(a, b, c);
    // The height is taken from c, and the centre is rounded to float.
    return {float(k.x), c.y, float(k.z)};
}

bool pieces_connect(const LinePiece& i, const LinePiece& j) {
    size_t n = i.samples.size();
    if (n < 3 || j.samples.size() < 2) return false;
    // Speeds are compared as magnitudes because airborne samples are negative. The end of i may be
    // at most 15 faster than the start of j.
    if (std::fabs(i.samples[n - 1].speed) > std::fabs(j.samples[0].speed) + 15) return false;
    Circle k = circle_through(i.samples[n - 3].position, i.samples[n - 2].position, i.samples[n - 1].position);
    double d1 = from(k, j.samples[0].position), d2 = from(k, j.samples[1].position);
    // j's first sample must lie within 2.5 of the circle through i's last three samples. Its
    // second sample's distance from the centre may differ from the first's by at most 2, so j
    // carries on along the curve instead of cutting in or out. On a straight i, a j starting 1
    // unit to the side connects.
    return d1 >= std::max(0.0, k.r - 2.5) && d1 <= k.r + 2.5 && std::fabs(d2 - d1) <= 2;
}

int split_after(const LineTable& table, int first, int k) {
    // Wraps through line_split_index: with F = 2, M = 3 and first = 2, k = 3 gives index 2 again.
    // With first = 0 and k = F it gives the first normal split F.
    return line_split_index(table, first + k);
}

SplitCosts split_costs(const LineTable& table, int first, int count, int rule) {
    constexpr int N = kPiecesPerSplit;
    SplitCosts c;
    c.first = first;
    c.count = count;
    // Starts every entry at kNoChain. Unproven pieces cost 1000000, which is below kNoChain, so
    // chains through them remain possible but dear.
    c.cost.assign(size_t(N * N), double(kNoChain));
    if (count < 1 || table.splits.empty()) return c;
    const LineSplit& a = table.splits[size_t(split_after(table, first, 0))];
    const LineSplit& b = table.splits[size_t(split_after(table, first, 1))];
    // Base step: from piece x to piece y of the next split costs x's own cost when x connects to
    // y.
    for (int x = 0; x < N; ++x) {
        if (a[size_t(x)].empty()) continue;
        double cx = piece_cost(a[size_t(x)], rule);
        for (int y = 0; y < N; ++y)
            if (!b[size_t(y)].empty() && pieces_connect(a[size_t(x)], b[size_t(y)]))
                c.cost[size_t(x * N + y)] = cx;
    }
    std::vector<double> next(size_t(N * N));
    // Each round extends the chains one split: next[x,y] is the minimum over middle pieces j of
    // cost[x,j] + cost(j), taken where j connects to y. The winning j is kept in via, so y's own
    // cost is never added. With count = 1, via stays empty.
    for (int k = 1; k < count; ++k) {
        const LineSplit& mid = table.splits[size_t(split_after(table, first, k))];
        const LineSplit& end = table.splits[size_t(split_after(table, first, k + 1))];
        // Which middle pieces connect to each end piece, and their costs.
        std::vector<double> mid_cost(N, 0);
        std::vector<std::array<bool, N>> link(N);
        for (int j = 0; j < N; ++j) {
            if (mid[size_t(j)].empty()) continue;
            mid_cost[size_t(j)] = piece_cost(mid[size_t(j)], rule);
            for (int y = 0; y < N; ++y)
                link[size_t(j)][size_t(y)] = !end[size_t(y)].empty() && pieces_connect(mid[size_t(j)], end[size_t(y)]);
        }
        std::vector<int8_t> via(size_t(N * N), -1);
        std::fill(next.begin(), next.end(), double(kNoChain));
        for (int x = 0; x < N; ++x) {
            if (a[size_t(x)].empty()) continue;
            for (int j = 0; j < N; ++j) {
                double cxj = c.cost[size_t(x * N + j)];
                if (mid[size_t(j)].empty() || cxj >= double(kNoChain)) continue;
                double through = cxj + mid_cost[size_t(j)];
                for (int y = 0; y < N; ++y)
                    if (link[size_t(j)][size_t(y)] && through < next[size_t(x * N + y)]) {
                        next[size_t(x * N + y)] = through;
                        via[size_t(x * N + y)] = int8_t(j);
                    }
            }
        }
        // The swap reuses the old buffer as the next round's scratch space, which is refilled
        // before use.
        c.cost.swap(next);
        c.via.push_back(std::move(via));
    }
    return c;
}

std::vector<int> trace_chain(const SplitCosts& c, int x, int y) {
    std::vector<int> chain(size_t(c.count + 1), -1);
    chain[0] = x;
    chain[size_t(c.count)] = y;
    // Walks back from y. via[k - 1] belongs to middle split k. The walk stops at a -1, which marks
    // an unreachable entry.
    for (int k = c.count - 1; k >= 1; --k) {
        int next = chain[size_t(k + 1)];
        if (next < 0) break;
        chain[size_t(k)] = c.via[size_t(k - 1)][size_t(x * kPiecesPerSplit + next)];
    }
    return chain;
}

int piece_crossings(const LineSplit& split, int slot) {
    const LinePiece& p = split[size_t(slot)];
    if (p.empty()) return 0;
    int n = 0;
    for (int j = 0; j < kPiecesPerSplit; ++j)
        if (j != slot && !split[size_t(j)].empty() && paths_cross(p, split[size_t(j)])) ++n;
    return n;
}

void analyse_lines(LineTable& table) {
    for (LineSplit& split : table.splits) {
        // Each round clears the piece crossing the most others (ties: the higher mean pair time)
        // and then, if still above 43, the eviction victim. The first candidate always takes worst
        // because most starts at -1, so mean_pair never sees -1. A full split of 45 reaches 43 in
        // one round.
        while (count_pieces(split) > kPrunedPieces) {
            int worst = -1, most = -1;
            for (int i = 0; i < kPiecesPerSplit; ++i) {
                if (split[size_t(i)].empty()) continue;
                int n = piece_crossings(split, i);
                if (n > most || (n == most && mean_pair(split[size_t(i)]) > mean_pair(split[size_t(worst)])))
                    worst = i, most = n;
            }
            clear_piece(split[size_t(worst)]);
            if (count_pieces(split) <= kPrunedPieces) break;
            int v = eviction_victim(split);
            if (v < 0) break;
            clear_piece(split[size_t(v)]);
        }
    }
    for (auto& b : table.best_path) b.assign(table.splits.size(), 0);
    // Without a normal lap there are no chains: every best path stays 0.
    if (table.normal <= 0) return;
    // Rule 3 only explores, so it gets no best path.
    for (int rule = 0; rule < 3; ++rule) {
        SplitCosts normal = split_costs(table, table.first, table.normal, rule);
        int b = -1;
        // at(b,b) is a closed lap from piece b through M splits back to b. Because the last
        // piece's cost is left out, b is counted once.
        for (int x = 0; x < kPiecesPerSplit; ++x)
            if (b < 0 || normal.at(x, x) < normal.at(b, b)) b = x;
        double normal_cost = normal.at(b, b);
        if (normal_cost < double(kNoChain)) {
            std::vector<int> chain = trace_chain(normal, b, b);
            for (int k = 0; k < table.normal; ++k) {
                int s = split_after(table, table.first, k);
                int slot = chain[size_t(k)];
                const LinePiece* p = slot >= 0 ? &table.splits[size_t(s)][size_t(slot)] : nullptr;
                // Only pieces with at least 5 successes are named; the others leave 0.
                table.best_path[size_t(rule)][size_t(s)] = p && p->successes >= 5 ? p->id : 0;
            }
        }
        double first_cost = 0;
        // The first-lap chain runs from any piece in split 0 through F splits and ends on b in
        // split F, where the normal lap's chain starts. b's cost is left out, as it already counts
        // in the normal lap.
        if (table.first > 0 && normal_cost < double(kNoChain)) {
            SplitCosts firsts = split_costs(table, 0, table.first, rule);
            int m = -1;
            for (int x = 0; x < kPiecesPerSplit; ++x)
                if (m < 0 || firsts.at(x, b) < firsts.at(m, b)) m = x;
            first_cost = firsts.at(m, b);
            if (first_cost < double(kNoChain)) {
                std::vector<int> chain = trace_chain(firsts, m, b);
                for (int k = 0; k < table.first; ++k) {
                    int slot = chain[size_t(k)];
                    const LinePiece* p = slot >= 0 ? &table.splits[size_t(k)][size_t(slot)] : nullptr;
                    table.best_path[size_t(rule)][size_t(k)] = p && p->successes >= 5 ? p->id : 0;
                }
            }
        }
        // Only rule 0's costs are kept on the table.
        if (rule == 0) {
            table.first_lap_cost = first_cost;
            table.normal_lap_cost = normal_cost;
            log_debug(1, "First lap: %f\n", first_cost / 128.0);
            log_debug(1, "Normal lap: %f\n", normal_cost / 128.0);
        }
    }
}
