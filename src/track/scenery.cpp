/*
 * Reads and writes a track folder's scenery (billboards, statues, lighting, cameras and flaggers)
 * and updates the flagger billboards during a race. The placement readers check each record
 * against the ground through RecordCheck and placement_problem, report refused ones as warnings,
 * and store heights made absolute by adding the terrain height; the writers subtract it again.
 * read_flaggers fills f.billboards in a fixed order: start flagger, lap board, then warning
 * flaggers. update_flaggers walks the same order to swap textures and move the start flagger.
 */
#include "track/scenery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "track/record_scan.h"

const char* const kDefaultSkyTextures[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                            "@sky-u.ppm"};

namespace {

// Equals 1/128; start_second multiplies a tick count by it.
constexpr double kStep = 0.0078125;

// The text as a C string (a NUL inside ends it, as it would end a stream read
// by the scanf patterns these files are written for).
std::string c_text(std::string_view text) {
    // find gives npos when there is no NUL, and the min then keeps the whole text.
    return std::string(text.substr(0, std::min(text.size(), text.find('\0'))));
}

// Splits on line feeds only: a trailing line feed adds no empty last line, empty lines inside are
// kept, and carriage returns stay in the lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

std::string from_file_name(const char* name) {
    // The word null marks no file in these formats; to_file_name writes it back for an empty name,
    // so the two match up.
    return std::strcmp(name, "null") == 0 ? std::string() : std::string(name);
}

const char* to_file_name(const std::string& name) {
    return name.empty() ? "null" : name.c_str();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool finite3(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// y is read as a height above the ground and made absolute here; the writers subtract the ground
// height again.
Vec3 on_ground(const Terrain& ground, float x, float y, float z) {
    return {x, terrain_height_at(ground, x, z) + y, z};
}

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n' || s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

// Sizes, heights above the ground and the like: finite and no larger than
// the highest ground may be.
constexpr float kMaxSceneryNumber = kMaxTerrainHeight;

// Why a record read from `file` is left out, as the message shown; empty when
// every value is fine. `what` names the record ("billboard", "statue").
struct RecordCheck {
    const Terrain& ground;
    const char* file;
    const char* what;
    int line;
    // Holds the first problem only: place and number return early once it is set, so the message
    // names the first bad value.
    std::string problem;

    void place(float x, float y, float z) {
        if (problem.empty()) problem = placement_problem(ground, {x, y, z});
    }
    void number(const char* name, float v) {
        // A NaN fails fabs(v) <= the limit and so is reported as well.
        if (!problem.empty() || std::fabs(v) <= kMaxSceneryNumber) return;
        char msg[120];
        std::snprintf(msg, sizeof msg, "%s %g is outside -%g..%g", name, double(v),
                      double(kMaxSceneryNumber), double(kMaxSceneryNumber));
        problem = msg;
    }
    // True when the record may be kept; otherwise the message goes to warnings.
    bool keep(std::vector<std::string>* warnings) const {
        if (problem.empty()) return true;
        if (warnings) {
            char msg[300];
            std::snprintf(msg, sizeof msg, "'%s' line %d: %s; the %s is left out\n", file, line,
                          problem.c_str(), what);
            warnings->push_back(msg);
        }
        return false;
    }
};

bool read_vec3(const char* text, Vec3& v) {
    // The pattern's spaces let brackets and numbers sit with or without blanks between them, as in
    // [1 2 3] or [ 1 2 3 ].
    return std::sscanf(text, " [ %f %f %f ]", &v.x, &v.y, &v.z) == 3 && finite3(v);
}

}  // namespace

std::string placement_problem(const Terrain& ground, Vec3 p) {
    // With extent 100, x and z may run from -100 to 200; the negated comparisons reject NaN too.
    float lo = -ground.extent, hi = 2.0f * ground.extent;
    const char* names[2] = {"x", "z"};
    float v[2] = {p.x, p.z};
    char msg[120];
    for (int i = 0; i < 2; ++i) {
        if (!(v[i] >= lo && v[i] <= hi)) {
            std::snprintf(msg, sizeof msg, "%s %g is outside the ground (%g..%g)", names[i],
                          double(v[i]), double(lo), double(hi));
            return msg;
        }
    }
    // Written negated so that a NaN height is refused.
    if (!(std::fabs(p.y) <= kMaxSceneryNumber)) {
        std::snprintf(msg, sizeof msg, "height %g is outside -%g..%g", double(p.y),
                      double(kMaxSceneryNumber), double(kMaxSceneryNumber));
        return msg;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Records

int add_billboard(Scenery& s, Vec3 position, float size_a, float size_b,
                  const std::string& texture) {
    Billboard b;
    b.position = position;
    b.size_a = size_a;
    b.size_b = size_b;
    b.texture = texture;
    s.billboards.push_back(std::move(b));
    // The returned index lets read_billboards set the tint after the push.
    return static_cast<int>(s.billboards.size()) - 1;
}

int add_statue(Scenery& s, Vec3 position, float heading, const std::string& model,
               const std::string& texture, const std::string& shape) {
    Statue st;
    st.position = position;
    st.heading = heading;
    st.model = model;
    st.texture = texture;
    st.shape = shape;
    s.statues.push_back(std::move(st));
    return static_cast<int>(s.statues.size()) - 1;
}

std::vector<std::string> statue_map_candidates(const std::string& texture, const std::string& model,
                                               const char* suffix) {
    std::vector<std::string> out;
    // An empty texture or model gives no candidates; otherwise texture-based names come first,
    // then model-based ones.
    if (texture.empty() || model.empty()) return out;
    static const char* exts[3] = {".seq", ".png", ".ppm"};
    static const char* repeats[3] = {"-repeat.png", "-repeat.ppm", "-repeat.seq"};
    bool repeat = false;
    for (const char* r : repeats) {
        size_t n = std::strlen(r);
        // Example: texture rock-repeat.png with suffix -n gives rock-n-repeat.seq,
        // rock-n-repeat.png and rock-n-repeat.ppm. A texture that is only the ending itself does
        // not match.
        if (texture.size() > n && texture.compare(texture.size() - n, n, r) == 0) {
            std::string base = texture.substr(0, texture.size() - n);
            for (const char* e : exts) out.push_back(base + suffix + "-repeat" + e);
            repeat = true;
            break;
        }
    }
    if (!repeat) {
        size_t dot = texture.find_last_of('.');
        size_t slash = texture.find_last_of('/');
        // A dot before the last slash belongs to a folder, so the whole name is the base: a.b/tex
        // stays whole, while dir/tex.ppm becomes dir/tex.
        std::string base = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                               ? texture
                               : texture.substr(0, dot);
        for (const char* e : exts) out.push_back(base + suffix + e);
    }
    size_t dot = model.find_last_of('.');
    size_t slash = model.find_last_of('/');
    std::string mbase = (dot == std::string::npos || (slash != std::string::npos && dot < slash))
                            ? model
                            : model.substr(0, dot);
    // Example: model tree.obj with suffix -n adds tree-n.seq, tree-n.png and tree-n.ppm.
    for (const char* e : exts) out.push_back(mbase + suffix + e);
    return out;
}

// ---------------------------------------------------------------------------
// Readers

void read_billboards(std::string_view text, const Terrain& ground, Scenery& s,
                     std::vector<std::string>* warnings) {
    RecordScanner scan(text);
    std::vector<char> name(1024);
    for (;;) {
        float x, y, z, a, b;
        // The line is taken before the scan, so it names where this record begins after blank
        // space.
        RecordCheck check{ground, "billboards", "billboard", record_line(scan), {}};
        // The first record that does not fully match ends the file; %1023s keeps each name within
        // the 1024-byte buffer.
        if (scan_record(scan, " [ %f %f %f ] %f %f %1023s ", &x, &y, &z, &a, &b, name.data()) != 6)
            break;
        check.place(x, y, z);
        check.number("size", a);
        check.number("size", b);
        // A refused record is skipped, and reading goes on with the next one.
        if (!check.keep(warnings)) continue;
        std::string tex = name.data();
        uint8_t tint[4] = {255, 255, 255, 255};
        // A name of the form #rrggbb#name carries a tint: #ff8000#flag.ppm gives 255, 128, 0 with
        // alpha left at 255, and texture flag.ppm. If any of the six characters is not hex, the
        // whole text stays the texture.
        if (tex.size() >= 8 && tex[0] == '#' && tex[7] == '#') {
            bool hex = true;
            for (int i = 1; i < 7; ++i) hex = hex && hex_digit(tex[i]) >= 0;
            if (hex) {
                for (int c = 0; c < 3; ++c)
                    tint[c] = static_cast<uint8_t>(hex_digit(tex[1 + 2 * c]) * 16 +
                                                   hex_digit(tex[2 + 2 * c]));
                tex = tex.substr(8);
            }
        }
        int i = add_billboard(s, on_ground(ground, x, y, z), a, b, tex);
        // add_billboard takes no tint, so it is copied in by the returned index.
        std::memcpy(s.billboards[i].tint, tint, 4);
    }
}

void read_statues(std::string_view text, const Terrain& ground, Scenery& s,
                  std::vector<std::string>* warnings) {
    RecordScanner scan(text);
    std::vector<char> model(1024), texture(1024), shape(1024);
    for (;;) {
        float x, y, z, heading;
        RecordCheck check{ground, "statues", "statue", record_line(scan), {}};
        if (scan_record(scan, " [ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y, &z, &heading,
                        model.data(), texture.data(), shape.data()) != 7)
            break;
        check.place(x, y, z);
        // A heading that is not a number would carry into every contact
        // with the statue's shape.
        if (!std::isfinite(heading) && check.problem.empty())
            check.problem = "heading " + std::to_string(heading) + " is not a number";
        if (!check.keep(warnings)) continue;
        // from_file_name turns null into an empty name for each of the three files.
        add_statue(s, on_ground(ground, x, y, z), heading, from_file_name(model.data()),
                   from_file_name(texture.data()), from_file_name(shape.data()));
    }
}

Lighting read_lighting(std::string_view text, std::vector<std::string>& warnings) {
    Lighting L;
    Flare building;
    std::vector<char> name(1024);
    // Each line is a key followed by a value; scanf patterns skip the value's leading blanks, and
    // the sky keys and sky_env strip them.
    for (const std::string& raw : lines_of(text)) {
        std::string line = c_text(raw);
        size_t k = 0;
        while (k < line.size() && std::isspace(static_cast<unsigned char>(line[k]))) ++k;
        if (k >= line.size()) continue;
        size_t e = k;
        while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e]))) ++e;
        std::string key = line.substr(k, e - k);
        // Trailing blanks are removed, including the carriage return of a CRLF line.
        std::string value = trim_right(line.substr(e));
        const char* v = value.c_str();

        static const char* sky_keys[5] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
        bool sky = false;
        // A sky key with an empty value leaves the name empty, and it falls back to the default
        // after the loop.
        for (int i = 0; i < 5; ++i) {
            if (key == sky_keys[i]) {
                size_t start = value.find_first_not_of(" \t");
                L.sky[i] = start == std::string::npos ? std::string() : value.substr(start);
                sky = true;
            }
        }
        if (sky) continue;

        Vec3 vec;
        if (key == "sun_vector") {
            if (read_vec3(v, vec)) L.sun_vector = vec;
        } else if (key == "sun_color") {
            if (read_vec3(v, vec)) L.sun_color = vec;
        } else if (key == "ambient") {
            if (read_vec3(v, vec)) L.ambient = vec;
        } else if (key == "global_ambient") {
            if (read_vec3(v, vec)) L.global_ambient = vec;
        } else if (key == "sky_env") {
            size_t start = value.find_first_not_of(" \t");
            if (start != std::string::npos) L.sky_env = value.substr(start);
        } else if (key == "flare_element") {
            // Elements accumulate in the flare being built until a flare_point or flare_vector
            // line closes it; elements beyond kMaxFlareElements are dropped.
            FlareElement fe;
            if (std::sscanf(v, " [ %f %f ] [ %f %f %f ] %f %1023s", &fe.position, &fe.size,
                            &fe.color[0], &fe.color[1], &fe.color[2], &fe.alpha,
                            name.data()) == 7 &&
                building.elements.size() < size_t(kMaxFlareElements)) {
                fe.texture = name.data();
                building.elements.push_back(fe);
            }
        } else if (key == "flare_point" || key == "flare_vector") {
            if (read_vec3(v, vec)) {
                // Both keys store vec as where and differ only in fixed_point; then a fresh empty
                // flare starts.
                building.fixed_point = key == "flare_point";
                building.where = vec;
                L.flares.push_back(std::move(building));
                building = Flare{};
            }
        } else if (key == "fog") {
            float d;
            if (std::sscanf(v, " [ %f %f %f ] %f", &vec.x, &vec.y, &vec.z, &d) == 4 &&
                finite3(vec) && std::isfinite(d)) {
                L.fog = true;
                L.fog_color = vec;
                L.fog_density = d;
            }
        } else if (key == "dynamic_lighting") {
            int n;
            // Any positive number turns it on; zero or a negative number turns it off.
            if (std::sscanf(v, "%d", &n) == 1) L.dynamic_lighting = n > 0 ? 1 : 0;
        } else if (key == "near_plane") {
            float f;
            if (std::sscanf(v, "%f", &f) == 1 && std::isfinite(f)) L.near_plane = f;
        } else if (key == "far_plane") {
            float f;
            if (std::sscanf(v, "%f", &f) == 1 && std::isfinite(f)) L.far_plane = f;
        } else {
            char msg[1024];
            std::snprintf(msg, sizeof msg, "Error reading lighting: Unknown identifier '%.950s'\n",
                          key.c_str());
            warnings.push_back(msg);
            // An unknown key ends the reading: later lines are ignored, but the values read so far
            // are kept and the clamps below still apply.
            break;
        }
    }
    // Example: a far plane of 0.5 with near 0.875 ends up at 0.875, since far is kept no nearer
    // than near.
    L.near_plane = std::clamp(L.near_plane, 1.0f / 1024.0f, 0.875f);
    if (L.far_plane > 1048576.0f) L.far_plane = 1048576.0f;
    if (L.far_plane < L.near_plane) L.far_plane = L.near_plane;
    Vec3 sun = normalize(L.sun_vector);
    // When normalising leaves no length, as for a zero vector, the sun points along the normalised
    // (1, 1, 1).
    L.sun_vector = length(sun) > 0 ? sun : normalize(Vec3{1, 1, 1});
    for (int i = 0; i < 5; ++i)
        if (L.sky[i].empty()) L.sky[i] = kDefaultSkyTextures[i];
    return L;
}

CameraSet read_cameras(std::string_view text, const Terrain& ground) {
    CameraSet set;
    // fov and autofovsize apply to the next addcamera only; each camera added resets them to 90
    // and 0.
    float fov = 90.0f, auto_size = 0.0f;
    for (const std::string& raw : lines_of(text)) {
        std::string line = c_text(raw);
        float x, y, z, f;
        if (std::sscanf(line.c_str(), " addcamera %f %f %f", &x, &y, &z) == 3) {
            // A camera off the ground is dropped without a warning, and the pending fov and size
            // carry over to the next camera.
            if (!placement_problem(ground, {x, y, z}).empty()) continue;
            Camera c;
            c.position = on_ground(ground, x, y, z);
            c.fov = fov;
            c.auto_fov_size = auto_size;
            set.cameras.push_back(c);
            fov = 90.0f;
            auto_size = 0.0f;
        } else if (std::sscanf(line.c_str(), " fov %f", &f) == 1) {
            // A negative fov is taken as positive and capped at 179.
            if (std::isfinite(f)) fov = std::min(std::fabs(f), 179.0f);
        } else if (std::sscanf(line.c_str(), " autofovsize %f", &f) == 1) {
            if (std::isfinite(f)) auto_size = std::min(std::fabs(f), kMaxSceneryNumber);
        } else {
            const char* p = line.c_str();
            while (*p == ' ' || *p == '\t') ++p;
            // Needs gate followed by a blank or the line's end, so gates is not taken. Each number
            // then maps that gate to cameras.size(), the index the next camera will get: gate 3 4
            // sets entries 3 and 4.
            if (std::strncmp(p, "gate", 4) != 0 ||
                (p[4] && !std::isspace(static_cast<unsigned char>(p[4]))))
                continue;
            p += 4;
            for (;;) {
                char* end = nullptr;
                long n = std::strtol(p, &end, 10);
                // strtol skips leading blanks; a non-number or a value outside 0..255 ends the
                // list.
                if (end == p || n < 0 || n > 255) break;
                set.gate_camera[n] = static_cast<int>(set.cameras.size());
                p = end;
            }
        }
    }
    if (log_level() >= 1) log_printf("%d cameras found\n", static_cast<int>(set.cameras.size()));
    return set;
}

Flaggers read_flaggers(std::string_view text, const Terrain& ground, int checkpoint_count,
                       std::vector<std::string>* warnings) {
    Flaggers f;
    std::string buf = c_text(text);
    const char* p = buf.c_str();
    std::vector<char> n[5];
    for (auto& v : n) v.resize(1024);
    int used = 0;
    // Counts line feeds from the start of buf to q, giving the line of a pointer into buf, from 1.
    auto line_at = [&](const char* q) {
        return 1 + static_cast<int>(std::count(buf.c_str(), q, '\n'));
    };

    // Start flagger: two points, the sizes, the move time, five textures.
    StartFlagger& s = f.start;
    // %n stores the characters consumed, so that p can move past the record; it is not a
    // conversion, hence 8. No readable start flagger gives empty Flaggers and nothing after it is
    // read.
    if (std::sscanf(p, " [ %f %f %f ] [ %f %f %f ] %f %f%n", &s.a.x, &s.a.y, &s.a.z, &s.b.x, &s.b.y,
                    &s.b.z, &s.size_a, &s.size_b, &used) != 8 ||
        !finite3(s.a) || !finite3(s.b))
        return f;
    RecordCheck start{ground, "flaggers", "start flagger and all after it", line_at(p), {}};
    start.place(s.a.x, s.a.y, s.a.z);
    start.place(s.b.x, s.b.y, s.b.z);
    start.number("size", s.size_a);
    start.number("size", s.size_b);
    p += used;
    float d;
    // The move time is optional: without a number, move_time keeps its default and p stays put.
    if (std::sscanf(p, " %f%n", &d, &used) == 1) {
        s.move_time = d;
        start.number("move time", d);
        p += used;
    }
    // A refused start flagger discards everything, so nothing after it is read.
    if (!start.keep(warnings)) return Flaggers{};
    if (std::sscanf(p, " %1023s %1023s %1023s %1023s %1023s%n", n[0].data(), n[1].data(),
                    n[2].data(), n[3].data(), n[4].data(), &used) != 5)
        return f;
    p += used;
    for (int i = 0; i < 5; ++i) s.textures[i] = n[i].data();
    f.has_start = true;
    Billboard sb;
    sb.position = on_ground(ground, s.a.x, s.a.y, s.a.z);
    sb.size_a = s.size_a;
    sb.size_b = s.size_b;
    // The first texture is the initial look; update_flaggers swaps it later.
    sb.texture = s.textures[0];
    f.billboards.push_back(sb);

    // Lap board: position, sizes, four textures.
    LapBoard& lb = f.lap_board;
    float x, y, z;
    if (std::sscanf(p, " [ %f %f %f ] %f %f %1023s %1023s %1023s %1023s%n", &x, &y, &z, &lb.size_a,
                    &lb.size_b, n[0].data(), n[1].data(), n[2].data(), n[3].data(), &used) != 9 ||
        !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return f;
    RecordCheck board{ground, "flaggers", "lap board and all after it", line_at(p), {}};
    board.place(x, y, z);
    board.number("size", lb.size_a);
    board.number("size", lb.size_b);
    // A refused lap board is cleared, but the start flagger already read is kept.
    if (!board.keep(warnings)) {
        f.lap_board = LapBoard{};
        return f;
    }
    p += used;
    lb.position = on_ground(ground, x, y, z);
    for (int i = 0; i < 4; ++i) lb.textures[i] = n[i].data();
    f.has_lap_board = true;
    Billboard bb;
    bb.position = lb.position;
    bb.size_a = lb.size_a;
    bb.size_b = lb.size_b;
    bb.texture = lb.textures[0];
    f.billboards.push_back(bb);

    // Warning flaggers, until a record does not match: one pass over the rest.
    RecordScanner scan{std::string_view(p)};
    // The scanner reads the rest of buf, which c_text ended at its NUL. Setting lines to p's line
    // minus one makes record_line, which adds one, report lines of the whole file.
    scan.lines = line_at(p) - 1;
    int last = checkpoint_count - 1;
    for (;;) {
        WarningFlagger w;
        int c[4];
        RecordCheck check{ground, "flaggers", "warning flagger", record_line(scan), {}};
        if (scan_record(scan, " [ %f %f %f ] %f %f %d %d %d %d %1023s %1023s", &x, &y, &z,
                        &w.size_a, &w.size_b, &c[0], &c[1], &c[2], &c[3], n[0].data(),
                        n[1].data()) != 11 ||
            !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
            break;
        check.place(x, y, z);
        check.number("size", w.size_a);
        check.number("size", w.size_b);
        if (!check.keep(warnings)) continue;
        w.position = on_ground(ground, x, y, z);
        // Each checkpoint is clamped to -1..last, and -1 never warns; with checkpoint_count 0,
        // last is -1 and every entry becomes -1.
        for (int i = 0; i < 4; ++i)
            w.checkpoints[i] = std::min(std::max(c[i], -1), std::max(last, -1));
        w.normal = n[0].data();
        w.warning = n[1].data();
        Billboard wb;
        wb.position = w.position;
        wb.size_a = w.size_a;
        wb.size_b = w.size_b;
        wb.texture = w.normal;
        f.billboards.push_back(wb);
        f.warnings.push_back(std::move(w));
    }
    return f;
}

// ---------------------------------------------------------------------------
// Writers

std::string write_billboards(const std::vector<Billboard>& billboards, const Terrain& ground) {
    std::string out;
    char line[1400];
    for (const Billboard& b : billboards) {
        // Heights go out relative to the ground, the reverse of on_ground in the readers.
        float y = b.position.y - terrain_height_at(ground, b.position.x, b.position.z);
        int n = std::snprintf(line, sizeof line, "[%f %f %f] %f %f ", b.position.x, y, b.position.z,
                              b.size_a, b.size_b);
        // snprintf returns the length it wanted, so the min keeps the append within what was
        // written.
        out.append(line, std::min<size_t>(n, sizeof line - 1));
        // The texture is cut to 1000 characters, under the line buffer and the readers' 1023; an
        // empty one is written as null.
        std::string tex = b.texture.empty() ? "null" : b.texture.substr(0, 1000);
        // A pure white tint is written as the bare name. Other tints get the #rrggbb# prefix that
        // read_billboards parses, without alpha.
        bool white = b.tint[0] == 255 && b.tint[1] == 255 && b.tint[2] == 255 && b.tint[3] == 255;
        if (!white)
            std::snprintf(line, sizeof line, "#%02x%02x%02x#%s\n", b.tint[0], b.tint[1], b.tint[2],
                          tex.c_str());
        else
            std::snprintf(line, sizeof line, "%s\n", tex.c_str());
        out += line;
    }
    return out;
}

std::string write_statues(const std::vector<Statue>& statues, const Terrain& ground) {
    std::string out;
    char line[3400];
    for (const Statue& s : statues) {
        float y = s.position.y - terrain_height_at(ground, s.position.x, s.position.z);
        // Each name is cut to 1023 characters, the most read_statues reads back.
        std::snprintf(line, sizeof line, "[%f %f %f] %f %s %s %s\n", s.position.x, y, s.position.z,
                      s.heading, to_file_name(s.model.substr(0, 1023)),
                      to_file_name(s.texture.substr(0, 1023)),
                      to_file_name(s.shape.substr(0, 1023)));
        out += line;
    }
    return out;
}

namespace {
bool save_text(const std::string& folder, const char* name, const std::string& text) {
    std::vector<TrackFile> files{{name, std::vector<uint8_t>(text.begin(), text.end())}};
    std::string failed;
    // On failure the user sees the file's name and false is returned.
    if (!write_track_files(folder, files, failed)) {
        show_message("Can't open '%s'\n", name);
        return false;
    }
    return true;
}
}  // namespace

bool save_billboards(const Scenery& s, const Terrain& ground, const std::string& folder) {
    return save_text(folder, "billboards", write_billboards(s.billboards, ground));
}

bool save_statues(const Scenery& s, const Terrain& ground, const std::string& folder) {
    return save_text(folder, "statues", write_statues(s.statues, ground));
}

// ---------------------------------------------------------------------------
// Flaggers as functions of the race

namespace {
double start_second(int start_tick) {
    // Example: start tick 300 gives 300 / 128 = 2.34, floored to second 2.
    return std::floor(double(start_tick) * kStep);
}
}  // namespace

int start_flagger_texture(const StartFlagger& f, double clock, int start_tick) {
    double s = start_second(start_tick);
    // Texture 0 until 0.1 past the start second, 1 until 0.4, 2 until 1.0, then 3 while moving and
    // 4 once move_time more has passed. With start second 2 and move_time 1.5, clock 3.2 gives 3
    // and clock 4.5 gives 4.
    if (clock < s + 0.1) return 0;
    if (clock < s + 0.4) return 1;
    if (clock < s + 1.0) return 2;
    if (clock >= s + 1.0 + f.move_time) return 4;
    return 3;
}

Vec3 start_flagger_position(const StartFlagger& f, double clock, int start_tick,
                            const Terrain& ground) {
    double s = start_second(start_tick);
    double t = clock - (s + 1.0);
    // The move starts one second after the start second and runs linearly from a to b; a zero or
    // negative move_time jumps to b at that moment. Example: t 0.75 of move_time 1.5 is halfway.
    float frac = f.move_time > 0 ? static_cast<float>(std::clamp(t / f.move_time, 0.0, 1.0))
                                 : (t >= 0 ? 1.0f : 0.0f);
    Vec3 p = f.a + frac * (f.b - f.a);
    return on_ground(ground, p.x, p.y, p.z);
}

int lap_board_texture(int leader_laps, int race_laps, int halfway_lap) {
    // Checked in order, so the finish texture wins over the last lap, which wins over halfway when
    // the two coincide.
    if (leader_laps >= race_laps) return 3;
    if (leader_laps == race_laps - 1) return 2;
    if (leader_laps == halfway_lap) return 1;
    return 0;
}

bool warning_flagger_warns(const WarningFlagger& f,
                           const std::vector<int>& crashed_rider_checkpoints) {
    // Entries below 0 are unset and never match a crashed rider's checkpoint.
    for (int c : crashed_rider_checkpoints)
        for (int k : f.checkpoints)
            if (k >= 0 && c == k) return true;
    return false;
}

void update_flaggers(Flaggers& f, const Terrain& ground, double clock, int start_tick,
                     int leader_laps, int race_laps, int halfway_lap,
                     const std::vector<int>& crashed_rider_checkpoints) {
    // b walks f.billboards in the order read_flaggers filled it; the size checks cover a list
    // shorter than the flags imply.
    size_t b = 0;
    if (f.has_start && b < f.billboards.size()) {
        f.billboards[b].texture =
            f.start.textures[start_flagger_texture(f.start, clock, start_tick)];
        f.billboards[b].position = start_flagger_position(f.start, clock, start_tick, ground);
        ++b;
    }
    if (f.has_lap_board && b < f.billboards.size()) {
        f.billboards[b].texture =
            f.lap_board.textures[lap_board_texture(leader_laps, race_laps, halfway_lap)];
        ++b;
    }
    for (const WarningFlagger& w : f.warnings) {
        // Warning flaggers beyond the end of the billboard list are left without an update.
        if (b >= f.billboards.size()) break;
        f.billboards[b++].texture =
            warning_flagger_warns(w, crashed_rider_checkpoints) ? w.warning : w.normal;
    }
}
