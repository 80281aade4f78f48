/*
 * Turns collision-shape text into spheres and keeps one Shape per name for the whole process.
 * load_shape checks the cache first, then reads the named file through the data-file layer. Only
 * when that read fails does it fall back to the built-in generic text. Every outcome is stored
 * under the name, including null for a missing or refused shape, so each name is read and reported
 * at most once until clear_shape_cache. parse_shape fills a local Shape and hands it to `out` only
 * after every sphere has passed its checks.
 */
#include "sim/shape.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "data/datafile.h"
#include "core/log.h"

namespace {

// Sphere counts beyond this are not a bike part; refuse instead of allocating.
constexpr long kMaxSpheres = 4096;
// Checked per sphere in parse_shape: a radius of 64.5 or a centre x of 1000.5 refuses the whole
// file.
constexpr float kMaxRadius = 64.0f;    // ft
constexpr float kMaxOffset = 1000.0f;  // ft from the part's origin

struct ShapeCache {
    // The map owns every loaded Shape, so pointers handed out by load_shape stay valid until
    // clear_shape_cache empties it.
    std::map<std::string, std::unique_ptr<Shape>> shapes;  // null: refused or missing
};

ShapeCache& shape_cache() {
    static ShapeCache cache;
    return cache;
}

struct Reader {
    std::string_view text;
    size_t pos = 0;

    // Skips leading white space, then takes the next run of non-space characters; false once only
    // white space is left.
    bool token(std::string& out) {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        size_t start = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
        out.assign(text.substr(start, pos - start));
        return !out.empty();
    }
    // The whole token must be a number: "1.5x" fails the end check, and "inf" or "nan" fail
    // isfinite. Magnitudes above 1e30 are refused before the narrowing to float.
    bool number(float& out) {
        std::string t;
        if (!token(t)) return false;
        char* end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || *end != '\0' || !std::isfinite(v) || std::fabs(v) > 1e30) return false;
        out = float(v);
        return true;
    }
};

// Centres in each part's body coordinates (x lateral, y up, z backwards);
// radius, friction, spring, damping.
struct BuiltinShape {
    const char* name;
    const char* text;
};

const BuiltinShape kBuiltinShapes[] = {
    {"@generic_frame.shp",
     "7\n"
     "0 0 0 0.45 0.6 2500 250\n"           // frame rails and airbox
     "0 -0.5 -0.55 0.42 0.6 2500 250\n"    // engine cases
     "0 0.45 -0.95 0.38 0.6 2500 250\n"    // tank and radiators
     "0 0.35 1.1 0.32 0.6 2500 250\n"      // seat
     "0 0.35 2.2 0.28 0.6 2500 250\n"      // rear fender
     "0.55 -0.55 0.2 0.18 0.6 2500 250\n"  // foot pegs
     "-0.55 -0.55 0.2 0.18 0.6 2500 250\n"},
    {"@generic_fork_upper.shp",
     "3\n"
     "0 0 0 0.3 0.6 2500 250\n"
     "1.25 0.3 0.25 0.18 0.6 2500 250\n"   // bar ends
     "-1.25 0.3 0.25 0.18 0.6 2500 250\n"},
    {"@generic_fork_lower.shp", "1\n0 0 0 0.25 0.6 2500 250\n"},
    {"@generic_swingarm.shp", "1\n0 0 0 0.25 0.6 2500 250\n"},
    {"@generic_rider.shp",
     "3\n"
     "0 0.1 0 0.55 0.8 2500 250\n"         // torso
     "0 1.15 -0.3 0.42 0.8 2500 250\n"     // helmet
     "0 -0.75 0.15 0.45 0.8 2500 250\n"},  // hips
};

}  // namespace

// Exact name match by linear search over the table.
const char* builtin_shape_text(const char* name) {
    for (const BuiltinShape& b : kBuiltinShapes)
        if (!std::strcmp(b.name, name)) return b.text;
    return nullptr;
}

bool parse_shape(std::string_view text, Shape& out, std::string& error) {
    Reader r{text};
    std::string t;
    if (!r.token(t)) {
        error = "no sphere count";
        return false;
    }
    char* end = nullptr;
    // The whole token must be a base-10 integer: "7.0" stops at '.' and is refused. The
    // 0..kMaxSpheres bound runs before the resize, so no huge allocation happens.
    long n = std::strtol(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || n < 0 || n > kMaxSpheres) {
        error = "bad sphere count '" + t.substr(0, 40) + "'";
        return false;
    }
    Shape shape;
    shape.spheres.resize(size_t(n));
    for (long i = 0; i < n; ++i) {
        ShapeSphere& s = shape.spheres[size_t(i)];
        float* fields[7] = {&s.centre.x, &s.centre.y, &s.centre.z, &s.radius, &s.friction, &s.spring, &s.damping};
        for (float* f : fields) {
            if (!r.number(*f)) {
                error = "sphere " + std::to_string(i + 1) + " of " + std::to_string(n) + " is incomplete";
                return false;
            }
        }
        // The radius must be positive, but zero friction, spring or damping is accepted.
        if (s.radius <= 0 || s.friction < 0 || s.spring < 0 || s.damping < 0) {
            error = "sphere " + std::to_string(i + 1) + " has a negative or zero size or constant";
            return false;
        }
        // Parts of bikes, riders and track objects: nothing larger is real.
        if (s.radius > kMaxRadius || std::fabs(s.centre.x) > kMaxOffset || std::fabs(s.centre.y) > kMaxOffset ||
            std::fabs(s.centre.z) > kMaxOffset) {
            error = "sphere " + std::to_string(i + 1) + " is too large or too far from its part";
            return false;
        }
    }
    out = std::move(shape);
    return true;
}

const Shape* load_shape(const char* name) {
    if (!name) return nullptr;
    ShapeCache& cache = shape_cache();
    auto it = cache.shapes.find(name);
    if (it != cache.shapes.end()) return it->second.get();
    std::unique_ptr<Shape> shape;
    std::vector<uint8_t> bytes;
    // A file that reads but fails to parse gets a message and a null entry; the built-in text is
    // used only when the read itself fails.
    if (data_read_all(name, bytes)) {
        Shape s;
        std::string error;
        if (parse_shape(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), s, error))
            shape = std::make_unique<Shape>(std::move(s));
        else
            show_message("Error reading shape '%.200s': %.200s", name, error.c_str());
    } else if (const char* text = builtin_shape_text(name)) {
        Shape s;
        std::string error;
        // A built-in text that fails to parse leaves a null entry without a message.
        if (parse_shape(text, s, error)) shape = std::make_unique<Shape>(std::move(s));
    }
    const Shape* result = shape.get();
    // The entry is stored even when the shape is null, so later calls return null at once.
    cache.shapes.emplace(name, std::move(shape));
    return result;
}

void clear_shape_cache() { shape_cache().shapes.clear(); }
