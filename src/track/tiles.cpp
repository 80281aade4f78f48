/*
 * Reads the two tile-table formats into a TileTable: `tileinfo` keyword blocks and
 * one-type-per-line `texturelist`. It also writes `tileinfo` back, and evaluates a type's friction
 * and rolling-resistance curves at a speed. read_tileinfo collects keyword lines into a
 * TileInProgress until "addtile" hands it to finish_tile, which sorts the given curve points and
 * appends the type; every number passes through within_limits against kTileLimits. Both readers
 * end with compute_transition_codes, which finds other types by texture name, so it runs only once
 * the whole table is read. transition_corners unpacks those codes into four corner types.
 */
#include "track/tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The value is 1/128: to_fade_byte multiplies by it to turn a per-second fade into a per-tick
// step, and write_tileinfo multiplies by 128 to turn it back.
constexpr float kStep = 0.0078125f;  // one simulation tick
constexpr size_t kMaxLine = 1023;

// Splits text into lines (without their line feed), each cut to the reader's
// 1023-character line buffer.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // A final line feed adds no empty last line, because the loop ends when pos reaches the size.
    // An empty text gives no lines, but a blank line between two others is kept, so "a\n\nb" gives
    // "a", "", "b".
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Characters past the limit are dropped, not carried over to another line.
        if (line.size() > kMaxLine) line = line.substr(0, kMaxLine);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Parses a float at the start of `s` (after leading white space); false when
// `s` does not start with a number.
bool parse_float(const std::string& s, float& out) {
    // strtof skips leading white space and ignores what follows the number, so "2.5abc" gives 2.5.
    // "inf", "nan" and out-of-range values parse as non-finite and are refused.
    const char* p = s.c_str();
    char* end = nullptr;
    float v = std::strtof(p, &end);
    if (end == p) return false;
    if (!std::isfinite(v)) return false;
    out = v;
    return true;
}

// Reads `count` whitespace-separated numbers; false unless all are present.
bool parse_floats(const std::string& arg, float* out, int count) {
    // Each number is read where the previous one ended; numbers beyond `count` are ignored. On
    // failure the earlier slots of `out` may already be written.
    const char* p = arg.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        float v = std::strtof(p, &end);
        if (end == p || !std::isfinite(v)) return false;
        out[i] = v;
        p = end;
    }
    return true;
}

// What the ride can take from a tile type. Every number is clamped into its
// range with a warning naming the line and the value, never refused: the tile
// still rides, only less absurdly. Grip and rolling resistance act on the
// wheels every tick (a resistance far above the heaviest mud throws the bike
// across the map); dig and the erosion numbers reshape the ground under the
// wheels; the roost numbers drive particles only, so their bounds are loose.
struct TileLimit {
    const char* name;
    float lo, hi;
};
constexpr float kMaxCurveSpeed = 10000.0f;  // ft/s, far beyond any bike
constexpr TileLimit kTileLimits[] = {
    {"friction", 0.0f, 5.0f},
    {"friction speed", 0.0f, kMaxCurveSpeed},
    {"roll_resist", 0.0f, 100.0f},
    {"roll_resist speed", 0.0f, kMaxCurveSpeed},
    {"count", 0.0f, 100.0f},
    {"dig", 0.0f, 16.0f},
    {"slip_threshold", 0.0f, kMaxCurveSpeed},
    {"slow_angle", -6.2831855f, 6.2831855f},
    {"fast_angle", -6.2831855f, 6.2831855f},
    {"slow_speed", 0.0f, kMaxCurveSpeed},
    {"fast_speed", 0.0f, kMaxCurveSpeed},
    {"size", 0.0f, 64.0f},
    {"grow", -64.0f, 64.0f},
    {"drag", 0.0f, 64.0f},
    {"vscale", -64.0f, 64.0f},
    {"randomize", 0.0f, kMaxCurveSpeed},
    {"erode_depth", 0.0f, 16.0f},
    {"erode_lower", 0.0f, 100000.0f},
    {"erode_upper", 0.0f, 100000.0f},
    {"erode_displacement", 0.0f, 64.0f},
    {"erode_radius", 0.0f, 64.0f},
    {"erode_max_slope", 0.0f, 64.0f},
    {"erode_off_speed", 0.0f, kMaxCurveSpeed},
    {"erode_on_speed", 0.0f, kMaxCurveSpeed},
};

// v clamped into the named range; a warning when it had to move.
float within_limits(float v, const char* name, const char* file, int line,
                    std::vector<std::string>* warnings) {
    // A linear search by name. A name not in the table returns v unchanged and gives no warning.
    // Example: friction 7 becomes 5, with "line N: friction 7 is outside 0..5, 5 used".
    for (const TileLimit& l : kTileLimits) {
        if (std::strcmp(l.name, name) != 0) continue;
        float c = std::clamp(v, l.lo, l.hi);
        // `warnings` may be null (read_texturelist passes its optional pointer through); then the
        // value is still clamped, only silently.
        if (c != v && warnings) {
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "%s warning: line %d: %s %g is outside %g..%g, %g used\n", file, line,
                          name, double(v), double(l.lo), double(l.hi), double(c));
            warnings->push_back(msg);
        }
        return c;
    }
    return v;
}

uint8_t to_colour_byte(float v) {
    // The first clamp keeps the float inside long's range before the cast, which truncates towards
    // zero. So 12.9 gives 12, -3 gives 0 and 300 gives 255.
    long n = static_cast<long>(std::clamp(v, -1.0e6f, 1.0e6f));
    return static_cast<uint8_t>(std::clamp(n, 0L, 255L));
}

int8_t to_fade_byte(float per_second) {
    // Example: 640 per second times 1/128 is 5 per tick. 100 per second is 0.78 and truncates to
    // 0. -20000 gives -156, clamped to -128.
    float per_step = std::clamp(per_second, -1.0e6f, 1.0e6f) * kStep;
    long n = static_cast<long>(per_step);  // truncates towards zero
    return static_cast<int8_t>(std::clamp(n, -128L, 127L));
}

// Splits a `roost` argument into tokens; text inside double quotes is kept
// unchanged without the quotes.
std::vector<std::string> roost_tokens(std::string_view arg) {
    // Separators include form feed and backspace but not vertical tab. A quoted run can sit inside
    // a token, so texture="a b.png" is one token, texture=a b.png. An unclosed quote runs to the
    // end of the argument.
    std::vector<std::string> tokens;
    auto separator = [](char c) {
        return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b';
    };
    size_t i = 0;
    while (i < arg.size()) {
        while (i < arg.size() && separator(arg[i])) ++i;
        if (i >= arg.size()) break;
        std::string tok;
        while (i < arg.size() && !separator(arg[i])) {
            if (arg[i] == '"') {
                ++i;
                while (i < arg.size() && arg[i] != '"') tok += arg[i++];
                if (i < arg.size()) ++i;  // closing quote
            } else {
                tok += arg[i++];
            }
        }
        // A token of just "" is kept as an empty string.
        tokens.push_back(tok);
    }
    return tokens;
}

void apply_roost(RoostKind& r, const std::vector<std::string>& tokens, int line,
                 std::vector<std::string>& warnings) {
    // Each roost line starts as dirt, and only a splash value other than zero switches it. Keys
    // the line leaves out keep whatever the slot already held.
    r.kind = kRoostDirt;
    struct FloatKey {
        const char* key;
        float RoostKind::*field;
    };
    static const FloatKey float_keys[] = {
        {"count", &RoostKind::count},
        {"dig", &RoostKind::dig},
        {"slip_threshold", &RoostKind::slip_threshold},
        {"slow_angle", &RoostKind::slow_angle},
        {"fast_angle", &RoostKind::fast_angle},
        {"slow_speed", &RoostKind::slow_speed},
        {"fast_speed", &RoostKind::fast_speed},
        {"size", &RoostKind::size},
        {"grow", &RoostKind::grow},
        {"drag", &RoostKind::drag},
        {"vscale", &RoostKind::vscale},
        {"randomize", &RoostKind::randomize},
    };
    static const char* colour_keys[] = {"r", "g", "b", "a"};
    static const char* fade_keys[] = {"fade_r", "fade_g", "fade_b", "fade_a"};

    for (const std::string& tok : tokens) {
        size_t eq = tok.find('=');
        std::string key = eq == std::string::npos ? tok : tok.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : tok.substr(eq + 1);
        // A token without "=" skips every key check and gets the unknown-parameter warning.
        bool known = eq != std::string::npos;
        float v = 0.0f;
        bool ok = known && parse_float(value, v);
        // An unparsable value is warned about and then still applied as 0, so "size=x" sets size
        // to 0.
        auto bad = [&](const std::string& name) {
            warnings.push_back("tileinfo warning: bad " + name + "\n");
            v = 0.0f;
        };
        if (!known) {
            // fall through to the unknown message below
        } else if (key == "texture") {
            // The texture value is taken verbatim, even when empty.
            r.texture = value;
            continue;
        } else if (key == "splash") {
            if (!ok) bad(key);
            if (v != 0.0f) r.kind = kRoostSplash;
            continue;
        } else {
            bool matched = false;
            for (const FloatKey& fk : float_keys) {
                if (key == fk.key) {
                    if (!ok) bad(key);
                    // The float keys share their names with kTileLimits rows, which is how
                    // within_limits finds each one's range.
                    r.*fk.field = within_limits(v, fk.key, "tileinfo", line, &warnings);
                    matched = true;
                    break;
                }
            }
            // Colour keys store a clamped byte as given; fade keys store the per-tick step from
            // to_fade_byte.
            for (int c = 0; c < 4 && !matched; ++c) {
                if (key == colour_keys[c]) {
                    if (!ok) bad(key);
                    r.color[c] = to_colour_byte(v);
                    matched = true;
                } else if (key == fade_keys[c]) {
                    if (!ok) bad(key);
                    r.fade[c] = to_fade_byte(v);
                    matched = true;
                }
            }
            if (matched) continue;
        }
        // "%.40s" keeps a long token within the 96-byte buffer.
        char msg[96];
        std::snprintf(msg, sizeof msg, "tileinfo warning: unknown roost parameter '%.40s'\n",
                      tok.c_str());
        warnings.push_back(msg);
    }
}

// The counts say how many friction, roll_resist and roost entries the current block has given.
// Each count indexes where the next entry goes and bounds what finish_tile sorts.
struct TileInProgress {
    TileType tile = default_tile_type();
    int friction_given = 0;
    int roll_given = 0;
    int roost_given = 0;
};

// Only the given points are sorted by speed; the sort is stable, so equal speeds keep file order,
// and default points beyond them stay in place. An "addtile" with nothing before it still appends
// a default type. read_tileinfo does not call this at the end, so lines after the last "addtile"
// never reach the table.
void finish_tile(TileInProgress& cur, TileTable& out) {
    TileType& t = cur.tile;
    std::stable_sort(
        t.friction, t.friction + cur.friction_given,
        [](const FrictionPoint& a, const FrictionPoint& b) { return a.speed < b.speed; });
    std::stable_sort(
        t.roll_resist, t.roll_resist + cur.roll_given,
        [](const RollResistPoint& a, const RollResistPoint& b) { return a.speed < b.speed; });
    out.types.push_back(std::move(t));
    cur = TileInProgress{};
}

// "textures/dirt.png" gives "dirt.png"; a name without a slash is returned whole.
std::string after_last_slash(const std::string& name) {
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The first match wins, so duplicate names resolve to the lowest index; returns -1 when no type
// matches.
int find_type_named(const TileTable& table, const std::string& name) {
    for (size_t i = 0; i < table.types.size(); ++i)
        if (table.types[i].texture_name == name) return static_cast<int>(i);
    return -1;
}

// Packs a into bits 16 and up, b into bits 8-15 and mask into bits 0-7, so a=2, b=5, mask=6 gives
// 0x020506. A negative a or b sets the high bits and makes the code negative.
int32_t make_code(int a, int b, int mask) {
    uint32_t code = (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) << 8) |
                    static_cast<uint32_t>(mask);
    return static_cast<int32_t>(code);
}

// Example: "grass-dirt-0011.png" has stem "grass-dirt-0011" and mask 3. The first split tried is
// "grass.png" and "dirt.png"; if both are known, the code is make_code(grass, dirt, 3).
int32_t transition_code_for(const TileTable& table, int n) {
    const std::string& name = table.types[n].texture_name;
    size_t dot = name.find_last_of('.');
    int own = make_code(n, n, 0);
    // No extension, or a name that starts with its dot: the type's own code, n in both slots with
    // mask 0.
    if (dot == std::string::npos || dot == 0) return own;
    std::string stem = name.substr(0, dot);
    std::string ext = name.substr(dot);

    // BASE-altD...: another look of BASE.
    for (size_t p = stem.find("-alt"); p != std::string::npos; p = stem.find("-alt", p + 1)) {
        // "-alt" must be followed by a digit and must not start the stem. "rock-alt2.png" takes
        // the plain code of "rock.png", so alternates blend as their base does; a missing base
        // falls back to the type's own code.
        if (p + 4 < stem.size() && stem[p + 4] >= '0' && stem[p + 4] <= '9' && p > 0) {
            int a = find_type_named(table, stem.substr(0, p) + ext);
            return a < 0 ? own : make_code(a, a, 0);
        }
    }

    // BASE-OTHER-MMMM: a transition with corner mask MMMM.
    size_t last = stem.find_last_of('-');
    // The last "-" must be followed by exactly four characters and must not be the stem's first
    // character.
    if (last != std::string::npos && stem.size() - last - 1 == 4 && last > 0) {
        std::string mask_text = stem.substr(last + 1);
        std::string pair = stem.substr(0, last);
        int mask = 0;
        for (char c : mask_text) {
            // Any character other than 0 or 1 makes the mask 0, but the name is still split, so
            // "a-b-00x1" is treated as mask 0.
            if (c != '0' && c != '1') {
                mask = 0;
                break;
            }
            mask = mask * 2 + (c - '0');
        }
        // BASE may itself hold "-": take the first split whose BASE is known.
        for (size_t d = pair.find('-'); d != std::string::npos; d = pair.find('-', d + 1)) {
            if (d == 0) continue;
            int a = find_type_named(table, pair.substr(0, d) + ext);
            if (a < 0) continue;
            int b = find_type_named(table, pair.substr(d + 1) + ext);
            return make_code(a, b, mask);  // b = -1 gives a negative code
        }
        // If the pair holds a "-" but no split names a known base, the type's own code is used. A
        // pair without one, as in "grass-0011", falls through to the name lookup.
        if (pair.find('-') != std::string::npos) return own;
    }

    // Resolves to the first type with this texture name, so a type whose texture repeats an
    // earlier one takes that earlier type's index.
    int a = find_type_named(table, name);
    return make_code(a < 0 ? n : a, a < 0 ? n : a, 0);
}

}  // namespace

// Only the first point has a speed (1); the zero speeds after it end each curve in tile_friction,
// tile_roll_resist and write_tileinfo.
TileType default_tile_type() {
    TileType t;
    for (int i = 0; i < kCurvePoints; ++i) {
        t.friction[i] = FrictionPoint{1.0f, i == 0 ? 1.0f : 0.0f};
        t.roll_resist[i] = RollResistPoint{5.0f, 15.0f, i == 0 ? 1.0f : 0.0f};
    }
    return t;
}

bool read_tileinfo(std::string_view text, TileTable& out, std::vector<std::string>& warnings) {
    out.types.clear();
    TileInProgress cur;
    int number = 0;
    for (std::string_view line : split_lines(text)) {
        ++number;
        // Checked before every line, so once the table is full the remaining lines, including a
        // block in progress, are skipped.
        if (out.types.size() >= static_cast<size_t>(kMaxTileTypes)) break;
        size_t i = 0;
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) continue;
        size_t k = i;
        while (k < line.size() && !is_space(line[k])) ++k;
        std::string keyword(line.substr(i, k - i));
        while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
        size_t e = k;
        while (e < line.size() && line[e] != '\r' && line[e] != '\n') ++e;
        std::string arg(line.substr(k, e - k));

        TileType& t = cur.tile;
        if (keyword == "addtile") {
            finish_tile(cur, out);
        } else if (keyword == "texture") {
            while (!arg.empty() && (arg.back() == ' ' || arg.back() == '\t')) arg.pop_back();
            t.texture = arg;
            t.texture_name = after_last_slash(arg);
        } else if (keyword == "friction") {
            float v[2];
            if (!parse_floats(arg, v, 2)) {
                warnings.push_back("tileinfo warning: bad friction parameters\n");
            } else if (cur.friction_given >= kCurvePoints) {
                warnings.push_back("tileinfo warning: too many friction points\n");
            } else {
                // Speeds are raised to at least kMinCurveSpeed so that a given point never has
                // speed 0, which would end the curve at that point.
                t.friction[cur.friction_given++] = FrictionPoint{
                    within_limits(v[0], "friction", "tileinfo", number, &warnings),
                    std::max(within_limits(v[1], "friction speed", "tileinfo", number, &warnings),
                             kMinCurveSpeed)};
            }
        } else if (keyword == "roll_resist") {
            float v[3];
            if (!parse_floats(arg, v, 3)) {
                warnings.push_back("tileinfo warning: bad roll_resist parameters\n");
            } else if (cur.roll_given >= kCurvePoints) {
                warnings.push_back("tileinfo warning: too many roll_resist points\n");
            } else {
                // low and high are both clamped against the "roll_resist" range.
                t.roll_resist[cur.roll_given++] = RollResistPoint{
                    within_limits(v[0], "roll_resist", "tileinfo", number, &warnings),
                    within_limits(v[1], "roll_resist", "tileinfo", number, &warnings),
                    std::max(within_limits(v[2], "roll_resist speed", "tileinfo", number, &warnings),
                             kMinCurveSpeed)};
            }
        } else if (keyword == "roost") {
            if (cur.roost_given >= kRoostKinds) {
                warnings.push_back("tileinfo warning: too many roost types\n");
            } else {
                apply_roost(t.roost[cur.roost_given++], roost_tokens(arg), number, warnings);
            }
        } else if (keyword.rfind("erode_", 0) == 0) {
            struct ErodeKey {
                const char* key;
                float Erosion::*field;
            };
            static const ErodeKey keys[] = {
                {"erode_depth", &Erosion::depth},
                {"erode_lower", &Erosion::lower},
                {"erode_upper", &Erosion::upper},
                {"erode_displacement", &Erosion::displacement},
                {"erode_radius", &Erosion::radius},
                {"erode_max_slope", &Erosion::max_slope},
                {"erode_off_speed", &Erosion::off_speed},
                {"erode_on_speed", &Erosion::on_speed},
            };
            bool matched = false;
            for (const ErodeKey& ek : keys) {
                if (keyword != ek.key) continue;
                matched = true;
                float v;
                // An unparsable value warns and leaves the erosion field as it was.
                if (parse_float(arg, v))
                    t.erosion.*ek.field = within_limits(v, ek.key, "tileinfo", number, &warnings);
                else
                    warnings.push_back("tileinfo warning: bad " + keyword + "\n");
            }
            if (!matched) {
                char msg[1024];
                std::snprintf(msg, sizeof msg, "tileinfo warning: Unknown identifier '%.950s'\n",
                              keyword.c_str());
                warnings.push_back(msg);
            }
        } else {
            char msg[1024];
            std::snprintf(msg, sizeof msg, "tileinfo warning: Unknown identifier '%.950s'\n",
                          keyword.c_str());
            warnings.push_back(msg);
        }
    }
    // This runs after every type is read, because a type's code depends on the names of later
    // types too.
    compute_transition_codes(out);
    return !out.types.empty();
}

bool read_texturelist(std::string_view text, TileTable& out, std::vector<std::string>* warnings) {
    out.types.clear();
    int number = 0;
    for (std::string_view raw : split_lines(text)) {
        ++number;
        if (out.types.size() >= static_cast<size_t>(kMaxTileTypes)) break;
        std::string line(raw);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        size_t start = 0;
        while (start < line.size() && is_space(line[start])) ++start;
        if (start >= line.size()) continue;
        float c = 1.0f, l = 5.0f, h = 15.0f;
        int used = 0;
        std::string name;
        // "%n" records where the three numbers and the blanks after them end. Example: "0.8 4 12
        // textures/mud.png" gives 0.8, 4, 12 and the name "textures/mud.png". A line not starting
        // with three finite numbers becomes a name with defaults 1, 5 and 15.
        if (std::sscanf(line.c_str() + start, "%f %f %f %n", &c, &l, &h, &used) == 3 && used > 0 &&
            std::isfinite(c) && std::isfinite(l) && std::isfinite(h)) {
            name = line.substr(start + used);
        } else {
            // sscanf may have stored one or two numbers before failing, so the defaults are
            // restored.
            c = 1.0f, l = 5.0f, h = 15.0f;
            name = line.substr(start);
        }
        c = within_limits(c, "friction", "texturelist", number, warnings);
        l = within_limits(l, "roll_resist", "texturelist", number, warnings);
        h = within_limits(h, "roll_resist", "texturelist", number, warnings);
        TileType t = default_tile_type();
        // Each curve has a single point at speed 1.
        for (int i = 0; i < kCurvePoints; ++i) {
            t.friction[i] = FrictionPoint{c, i == 0 ? 1.0f : 0.0f};
            t.roll_resist[i] = RollResistPoint{l, h, i == 0 ? 1.0f : 0.0f};
        }
        // Every texturelist type gets one dirt roost and keeps the default roost numbers.
        t.roost[0].kind = kRoostDirt;
        t.texture = name;
        t.texture_name = after_last_slash(name);
        out.types.push_back(std::move(t));
    }
    compute_transition_codes(out);
    return !out.types.empty();
}

void compute_transition_codes(TileTable& table) {
    for (size_t n = 0; n < table.types.size(); ++n)
        table.types[n].transition = transition_code_for(table, static_cast<int>(n));
}

// Squared speeds are compared, so -v gives the same result as v, and the blend between two points
// is linear in v². Example: points (1.0, 10) and (0.5, 20) at v=15: t = (225-100)/(400-100) ≈
// 0.417, result ≈ 0.79. Below the first speed it returns the first coefficient; past the last
// given point, the last.
float tile_friction(const TileType& type, float v) {
    const FrictionPoint* p = type.friction;
    float v2 = v * v;
    int i = 0;
    while (i < kCurvePoints && p[i].speed != 0.0f && v2 >= p[i].speed * p[i].speed) ++i;
    if (i == 0) return p[0].coefficient;
    if (i < kCurvePoints && p[i].speed != 0.0f) {
        float s0 = p[i - 1].speed * p[i - 1].speed;
        float s1 = p[i].speed * p[i].speed;
        // Two points with the same speed switch straight to the later one.
        float t = s1 > s0 ? std::clamp((v2 - s0) / (s1 - s0), 0.0f, 1.0f) : 1.0f;
        return p[i - 1].coefficient + t * (p[i].coefficient - p[i - 1].coefficient);
    }
    return p[i - 1].coefficient;
}

// The same walk as tile_friction, but linear in v itself, and a negative v stays at the first
// point. w blends low (w=0) to high (w=1) and is not clamped. Example: the default point with
// w=0.5 gives 5 + 10 * 0.5 = 10.
float tile_roll_resist(const TileType& type, float v, float w) {
    const RollResistPoint* p = type.roll_resist;
    int j = 0;
    while (j < kCurvePoints && p[j].speed != 0.0f && v >= p[j].speed) ++j;
    float low, high;
    if (j == 0) {
        low = p[0].low;
        high = p[0].high;
    } else if (j < kCurvePoints && p[j].speed != 0.0f) {
        float span = p[j].speed - p[j - 1].speed;
        float t = span > 0 ? std::clamp((v - p[j - 1].speed) / span, 0.0f, 1.0f) : 1.0f;
        low = p[j - 1].low + t * (p[j].low - p[j - 1].low);
        high = p[j - 1].high + t * (p[j].high - p[j - 1].high);
    } else {
        low = p[j - 1].low;
        high = p[j - 1].high;
    }
    return low + (high - low) * w;
}

// A negative code gives -1 at all four corners. The mask's highest bit, which is the first digit
// of MMMM in the file name, is the -x-z corner. Example: a=2, b=5, mask 0110 gives corners 2, 5,
// 5, 2.
void transition_corners(int32_t code, int corners[4]) {
    if (code < 0) {
        for (int c = 0; c < 4; ++c) corners[c] = -1;
        return;
    }
    int a = (code >> 16) & 0xff;
    int b = (code >> 8) & 0xff;
    int mask = code & 0xff;
    static const int bits[4] = {8, 4, 2, 1};  // -x-z, +x-z, -x+z, +x+z
    for (int c = 0; c < 4; ++c) corners[c] = (mask & bits[c]) ? b : a;
}

// Writes each type as a block ended by "addtile", which read_tileinfo turns back into one type.
// "%.9g" carries each float at full precision. Curve points are written until the first zero
// speed, and erosion is always written.
std::string write_tileinfo(const TileTable& table) {
    std::string out;
    char line[1200];
    auto add = [&](const char* fmt, auto... args) {
        std::snprintf(line, sizeof line, fmt, args...);
        out += line;
    };
    for (const TileType& t : table.types) {
        // The texture is cut to 1000 characters so the line fits the 1200-byte buffer and stays
        // under the reader's 1023-character limit.
        if (!t.texture.empty()) add("texture %s\n", t.texture.substr(0, 1000).c_str());
        for (int i = 0; i < kCurvePoints && t.friction[i].speed != 0.0f; ++i)
            add("friction %.9g %.9g\n", t.friction[i].coefficient, t.friction[i].speed);
        for (int i = 0; i < kCurvePoints && t.roll_resist[i].speed != 0.0f; ++i)
            add("roll_resist %.9g %.9g %.9g\n", t.roll_resist[i].low, t.roll_resist[i].high,
                t.roll_resist[i].speed);
        // Roost slots are written in order until the first one that is off.
        for (int k = 0; k < kRoostKinds && t.roost[k].kind != kRoostOff; ++k) {
            const RoostKind& r = t.roost[k];
            // The texture is quoted so that spaces survive roost_tokens. Fades are multiplied by
            // 128 to get back the per-second values to_fade_byte expects, so a stored 5 is written
            // as 640.
            add("roost texture=\"%s\" splash=%d count=%.9g dig=%.9g slip_threshold=%.9g "
                "slow_angle=%.9g "
                "fast_angle=%.9g slow_speed=%.9g fast_speed=%.9g size=%.9g grow=%.9g drag=%.9g "
                "vscale=%.9g "
                "randomize=%.9g r=%d g=%d b=%d a=%d fade_r=%d fade_g=%d fade_b=%d fade_a=%d\n",
                r.texture.substr(0, 200).c_str(), r.kind == kRoostSplash ? 1 : 0, r.count, r.dig,
                r.slip_threshold, r.slow_angle, r.fast_angle, r.slow_speed, r.fast_speed, r.size,
                r.grow, r.drag, r.vscale, r.randomize, r.color[0], r.color[1], r.color[2],
                r.color[3], r.fade[0] * 128, r.fade[1] * 128, r.fade[2] * 128, r.fade[3] * 128);
        }
        const Erosion& e = t.erosion;
        add("erode_depth %.9g\nerode_lower %.9g\nerode_upper %.9g\nerode_displacement %.9g\n",
            e.depth, e.lower, e.upper, e.displacement);
        add("erode_radius %.9g\nerode_max_slope %.9g\nerode_off_speed %.9g\nerode_on_speed %.9g\n",
            e.radius, e.max_slope, e.off_speed, e.on_speed);
        out += "addtile\n";
    }
    return out;
}
