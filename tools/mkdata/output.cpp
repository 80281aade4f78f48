// Output helpers and the small numeric tools every generator shares.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mkdata.h"

namespace {

// Creates every missing parent folder of path (each prefix ending before "/").
bool make_parents(const std::string& path) {
    // Starting at index 1 skips a leading "/", so an absolute path never asks for an empty folder
    // name. For "out/a/b.png" it makes "out" and then "out/a"; the last part is never made,
    // because no "/" follows it. A folder that already exists counts as success.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

// Formats into a 512-byte stack buffer first. Since vsnprintf returns the full length needed, a
// longer result is formatted again into n + 1 chars and trimmed to n. ap2 is a copy because the
// first call uses up ap. For example, a 600-char result gives n = 600, a resize to 601, then 600.
// An encoding error (n < 0) yields an empty string.
std::string strprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string s;
    if (n < 0) {
        va_end(ap2);
        return s;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        s.assign(small, static_cast<size_t>(n));
    } else {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), fmt, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

bool prepare_output(Output& out) {
    // The trailing "/" makes make_parents create the root itself: "data/out" becomes "data/out/",
    // which makes "data" and then "data/out".
    std::string probe = out.root + "/";
    if (!make_parents(probe)) {
        std::fprintf(stderr, "rutline-mkdata: can't create '%s': %s\n", out.root.c_str(), std::strerror(errno));
        return false;
    }
    // A marker left by an earlier run must not vouch for this one until it ends.
    std::remove((out.root + "/gamedata").c_str());
    return true;
}

void write_data(Output& out, const std::string& name, const void* bytes, size_t len) {
    std::string path = out.root + "/" + name;
    if (!make_parents(path)) {
        std::fprintf(stderr, "rutline-mkdata: can't create the folders of '%s': %s\n", path.c_str(),
                     std::strerror(errno));
        out.failed = true;
        return;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "rutline-mkdata: can't open '%s': %s\n", path.c_str(), std::strerror(errno));
        out.failed = true;
        return;
    }
    // An empty write skips fwrite. fclose always runs and is checked too, because buffered bytes
    // may fail only when the file is closed.
    bool ok = len == 0 || std::fwrite(bytes, 1, len, f) == len;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "rutline-mkdata: can't write '%s'\n", path.c_str());
        out.failed = true;
        return;
    }
    // Only files written whole are listed.
    out.written.push_back(name);
}

void write_text(Output& out, const std::string& name, const std::string& text) {
    write_data(out, name, text.data(), text.size());
}

void write_png(Output& out, const std::string& name, const Image& image) {
    std::vector<uint8_t> bytes;
    if (!encode_png(image, bytes)) {
        std::fprintf(stderr, "rutline-mkdata: can't encode '%s'\n", name.c_str());
        out.failed = true;
        return;
    }
    write_data(out, name, bytes.data(), bytes.size());
}

void write_ppm(Output& out, const std::string& name, const Image& image) {
    std::vector<uint8_t> bytes;
    encode_ppm(image, bytes);
    write_data(out, name, bytes.data(), bytes.size());
}

void write_preview_png(Output& out, const std::string& name, const Image& image) {
    // Preview pictures are optional: with no preview folder nothing happens, and nothing here sets
    // out.failed or adds to out.written.
    if (out.preview.empty()) return;
    std::vector<uint8_t> bytes;
    if (!encode_png(image, bytes)) return;
    std::string path = out.preview + "/" + name;
    make_parents(path);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

Image make_image(int w, int h, int channels) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    im.levels = 1;
    // Zero-filled with a single level; the byte count is computed in size_t.
    im.pixels.assign(static_cast<size_t>(w) * h * channels, 0);
    return im;
}

ValueNoise make_noise(uint32_t seed, int cells) {
    ValueNoise n;
    n.cells = cells;
    std::mt19937 rng(seed);
    n.values.resize(static_cast<size_t>(cells) * cells);
    // Each value lies in [-1, 1).
    for (float& v : n.values) v = static_cast<float>(uniform01(rng) * 2.0 - 1.0);
    return n;
}

double smoothstep01(double t) {
    t = clamp01(t);
    // 3t² - 2t³ is 0 at 0 and 1 at 1, with zero slope at both ends.
    return t * t * (3.0 - 2.0 * t);
}

double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }

double sample_noise(const ValueNoise& n, double u, double v) {
    // cells must be positive. The lattice cell wraps with a non-negative modulo, and both
    // fractions are eased by smoothstep before bilinear blending. For example, with cells 8 and u
    // = -0.25: fu = -1, i0 = 7, i1 = 0, and tu = smoothstep(0.75) = 0.84375.
    double fu = std::floor(u), fv = std::floor(v);
    int c = n.cells;
    int i0 = static_cast<int>(fu) % c, j0 = static_cast<int>(fv) % c;
    if (i0 < 0) i0 += c;
    if (j0 < 0) j0 += c;
    int i1 = (i0 + 1) % c, j1 = (j0 + 1) % c;
    double tu = smoothstep01(u - fu), tv = smoothstep01(v - fv);
    auto at = [&](int i, int j) { return static_cast<double>(n.values[static_cast<size_t>(j) * c + i]); };
    double a = at(i0, j0) + (at(i1, j0) - at(i0, j0)) * tu;
    double b = at(i0, j1) + (at(i1, j1) - at(i0, j1)) * tu;
    return a + (b - a) * tv;
}
