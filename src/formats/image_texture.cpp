// Texture preparation on the processor: names, sidecars, mip chains, animated
// sequences and links, and the loader that ties them to the data files.
#include "formats/image_texture.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "data/datafile.h"
#include "core/log.h"

namespace {

// Animated sequences hold at most this many entries and images, and this
// many bytes of pixels in all, whatever their header claims.
constexpr int64_t kMaxAnimFrames = 1 << 16;
constexpr int64_t kMaxAnimImages = 4096;
constexpr size_t kMaxAnimBytes = size_t(256) << 20;
// Links lead to links at most this deep (a loop is refused before that).
constexpr int kMaxLinkDepth = 8;

// Matches exactly the six ASCII blanks, so bytes of 128 and above and the -1 that peek returns at
// the end never count as space.
bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A read cursor over a byte span where every access checks pos against bytes.size(). Callers may
// also set pos directly, as decode_anim does to resume after pixel data that another decoder
// consumed.
struct Text {
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    // Returning -1 past the end makes the digit and sign tests in number() fail there without a
    // separate bounds check.
    int peek() const { return pos < bytes.size() ? bytes[pos] : -1; }
    void skip_space() {
        while (pos < bytes.size() && is_space(bytes[pos])) ++pos;
    }
    // Consumes the whole run of non-blank bytes but keeps only the first max_len. An overlong word
    // such as "ANIM1xxxxxxxxxxxx" therefore still fails to equal "ANIM1" while the cursor lands
    // after it. At the end of input it returns an empty string.
    std::string token(size_t max_len) {
        skip_space();
        std::string t;
        while (pos < bytes.size() && !is_space(bytes[pos])) {
            if (t.size() < max_len) t.push_back(char(bytes[pos]));
            ++pos;
        }
        return t;
    }
    // "%d": optional sign and digits; saturates instead of overflowing.
    bool number(int64_t& value) {
        skip_space();
        size_t start = pos;
        bool negative = false;
        // The sign is consumed before the digit test. If no digit follows, pos goes back to start,
        // so a lone "-" is not swallowed, though the blanks before it stay skipped.
        if (peek() == '-' || peek() == '+') negative = bytes[pos++] == '-';
        if (peek() < '0' || peek() > '9') {
            pos = start;
            return false;
        }
        int64_t v = 0;
        while (peek() >= '0' && peek() <= '9')
            v = std::min<int64_t>(v * 10 + (bytes[pos++] - '0'), int64_t(1) << 40);
        value = negative ? -v : v;
        return true;
    }
    // The rest of the current line (without its end), moving past the end.
    std::string line() {
        std::string l;
        while (pos < bytes.size() && bytes[pos] != '\n') l.push_back(char(bytes[pos++]));
        if (pos < bytes.size()) ++pos;
        return l;
    }
    bool at_end() const { return pos >= bytes.size(); }
};

// The unsigned char cast keeps bytes above 127 from turning into negative ints before the blank
// test.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space((unsigned char)s[b])) ++b;
    while (e > b && is_space((unsigned char)s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The size_t cast on the first operand makes the whole product size_t, so a large level does not
// overflow int.
size_t level_bytes(int w, int h, int channels) {
    return size_t(w) * h * channels;
}

// One destination pixel from up to four source pixels (`count` of 2 or 4).
void reduce_pixels(const uint8_t* const* src, int count, int channels, bool max_alpha,
                   uint8_t* dst) {
    if (channels == 4) {
        int alpha_sum = 0, alpha_max = 0;
        for (int i = 0; i < count; ++i) {
            alpha_sum += src[i][3];
            alpha_max = std::max<int>(alpha_max, src[i][3]);
        }
        bool weighted = alpha_sum != 0 && alpha_sum != 255 * count;
        for (int ch = 0; ch < 3; ++ch) {
            int sum = 0;
            for (int i = 0; i < count; ++i) sum += weighted ? src[i][ch] * src[i][3] : src[i][ch];
            dst[ch] = uint8_t(weighted ? sum / alpha_sum : sum / count);
        }
        dst[3] = uint8_t(max_alpha ? alpha_max : alpha_sum / count);
        return;
    }
    for (int ch = 0; ch < channels; ++ch) {
        int sum = 0;
        for (int i = 0; i < count; ++i) sum += src[i][ch];
        dst[ch] = uint8_t(sum / count);
    }
}

// Each side halves with truncation and a floor of 1, so an odd last row or column is dropped. For
// example, 5x3 becomes 2x1 built from columns 0 to 3 and rows 0 to 1. Once one side is 1, pairs
// run along the other side only. dst must hold dw*dh*channels bytes.
void reduce_level(const uint8_t* src, int sw, int sh, int channels, bool max_alpha, uint8_t* dst) {
    int dw = std::max(1, sw / 2), dh = std::max(1, sh / 2);
    auto at = [&](int x, int y) { return src + (size_t(y) * sw + x) * channels; };
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            const uint8_t* four[4];
            int count = 0;
            if (sw > 1 && sh > 1) {
                four[0] = at(2 * x, 2 * y);
                four[1] = at(2 * x + 1, 2 * y);
                four[2] = at(2 * x, 2 * y + 1);
                four[3] = at(2 * x + 1, 2 * y + 1);
                count = 4;
            } else if (sw > 1) {
                four[0] = at(2 * x, 0);
                four[1] = at(2 * x + 1, 0);
                count = 2;
            } else if (sh > 1) {
                four[0] = at(0, 2 * y);
                four[1] = at(0, 2 * y + 1);
                count = 2;
            } else {
                four[0] = at(0, 0);
                count = 1;
            }
            reduce_pixels(four, count, channels, max_alpha, dst + (size_t(y) * dw + x) * channels);
        }
}

// Cuts pixels to the base-level size, dropping any mip levels after it. A shorter buffer would be
// zero-filled to that size by resize.
void keep_base_level(Image& image) {
    image.pixels.resize(level_bytes(image.width, image.height, image.channels));
    image.levels = 1;
}

FileReader default_reader() {
    return [](const std::string& name, std::vector<uint8_t>& bytes) {
        return data_read_all(name.c_str(), bytes);
    };
}

// Each warning goes both to the log and to out.warnings, so callers see what the log saw.
void warn(TextureImage& out, std::string text) {
    log_printf("%s\n", text.c_str());
    out.warnings.push_back(std::move(text));
}

// Reads at most 15 characters of the first blank-delimited word; the loader uses this to tell
// links and formats apart.
std::string first_token(std::span<const uint8_t> bytes) {
    Text t{bytes};
    return t.token(15);
}

}  // namespace

// ---------------------------------------------------------------------------

int mip_level_count(int width, int height) {
    // Counts levels until both sides reach 1. For 8x2 the sizes are 8x2, 4x1, 2x1, 1x1, giving 4.
    // Zero or negative sizes give 1.
    int levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
        ++levels;
    }
    return levels;
}

// Applies the same halving as mip_level_count, level times. For 8x2 at level 2 this gives 2x1.
void mip_level_size(int width, int height, int level, int& level_width, int& level_height) {
    for (int i = 0; i < level; ++i) {
        width = std::max(1, width / 2);
        height = std::max(1, height / 2);
    }
    level_width = width;
    level_height = height;
}

// Sums the sizes of all levels before `level`, so passing the level count gives the whole chain's
// size. For 4x4 RGBA, level 1 starts at 64, level 2 at 80, and the total is 84.
size_t mip_level_offset(const Image& image, int level) {
    size_t offset = 0;
    int w = image.width, h = image.height;
    for (int i = 0; i < level; ++i) {
        offset += level_bytes(w, h, image.channels);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    return offset;
}

// Any levels already present are thrown away and rebuilt from the base. Each level is reduced from
// the one just written in the same buffer, so the levels must be produced in order.
void build_mip_chain(Image& image, bool max_alpha) {
    if (image.width <= 0 || image.height <= 0) return;
    int levels = mip_level_count(image.width, image.height);
    keep_base_level(image);
    // The buffer is grown to its final size before any pointer into it is taken, so the pointers
    // passed to reduce_level stay valid for the whole loop.
    image.pixels.resize(mip_level_offset(image, levels));
    int w = image.width, h = image.height;
    size_t offset = 0;
    for (int level = 1; level < levels; ++level) {
        size_t next = offset + level_bytes(w, h, image.channels);
        reduce_level(image.pixels.data() + offset, w, h, image.channels, max_alpha,
                     image.pixels.data() + next);
        offset = next;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    image.levels = levels;
}

// The picture is expected to be 1.5 times as tall as its base level, with the smaller levels
// packed below the base. On any failure the image is left untouched and the reason goes to
// `warning`.
bool extract_custom_mips(Image& image, const std::string& name, std::string& warning) {
    int full_height = image.height;
    // Because 2 and 3 share no factor, this accepts exactly heights that are multiples of 3. For
    // example, 96 passes with a base height of 64, and 100 is refused.
    if ((2 * full_height) % 3 != 0 || full_height < 3) {
        warning = "Warning: Invalid height for custom MIP map in '" + name.substr(0, 950) + "'";
        return false;
    }
    int base_w = image.width, base_h = 2 * full_height / 3;
    int levels = mip_level_count(base_w, base_h);
    Image out;
    out.width = base_w;
    out.height = base_h;
    out.channels = image.channels;
    out.levels = levels;
    out.pixels.resize(mip_level_offset(out, levels));
    const int ch = image.channels;
    // Copies w*ch bytes per row from the source, whose stride is the full picture width, into a
    // tightly packed destination level.
    auto copy_block = [&](int sx, int sy, int w, int h, size_t dst_offset) {
        for (int y = 0; y < h; ++y)
            std::memcpy(out.pixels.data() + dst_offset + size_t(y) * w * ch,
                        image.pixels.data() + (size_t(sy + y) * image.width + sx) * ch,
                        size_t(w) * ch);
    };
    copy_block(0, 0, base_w, base_h, 0);
    // Each smaller level sits below the one before; a level that would run
    // past the bottom edge starts a new column one level-width to the right.
    int x = 0, y = base_h, prev_w = 0;
    for (int level = 1; level < levels; ++level) {
        int w, h;
        mip_level_size(base_w, base_h, level, w, h);
        // Level 1 always goes directly under the base. Example with 64x96: 32x32 goes to (0,64).
        // Then 16x16 would reach y 112, past 96, so it moves to (32,64). After it come 8x8 at
        // (32,80), 4x4 at (32,88), 2x2 at (32,92) and 1x1 at (32,94).
        if (level > 1 && y + h > full_height) {
            x += prev_w;
            y = base_h;
        }
        // Checks both the right and bottom edges, since a new column can still run past either.
        if (x + w > image.width || y + h > full_height) {
            warning = "Warning: Custom MIP map levels do not fit in '" + name.substr(0, 900) + "'";
            return false;
        }
        copy_block(x, y, w, h, mip_level_offset(out, level));
        y += h;
        prev_w = w;
    }
    image = std::move(out);
    return true;
}

// A leading '!' is removed and turns mipmapping off. Wrap flags come from plain substring matches:
// "wall-repeat.png" sets both, "-hrepeat." only s and "-vrepeat." only t. Because of the 'h' or
// 'v', those two never match "-repeat.".
TextureName parse_texture_name(const std::string& requested) {
    TextureName n;
    n.name = requested;
    if (!n.name.empty() && n.name[0] == '!') {
        n.name.erase(0, 1);
        n.mipmap = false;
    }
    if (n.name.find("-repeat.") != std::string::npos) n.wrap_s = n.wrap_t = true;
    if (n.name.find("-hrepeat.") != std::string::npos) n.wrap_s = true;
    if (n.name.find("-vrepeat.") != std::string::npos) n.wrap_t = true;
    return n;
}

// A dot counts as an extension only when it follows the last slash of either kind. "wall.png"
// becomes "wall.info", and "tex/a.b/c" becomes "tex/a.b/c.info".
std::string sidecar_name(const std::string& image_name) {
    size_t slash = image_name.find_last_of("/\\");
    size_t dot = image_name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return image_name + ".info";
    return image_name.substr(0, dot) + ".info";
}

bool sidecar_has(const std::string& sidecar, const char* marker) {
    return sidecar.find(marker) != std::string::npos;
}

// A setting of 2 or more always compresses, 1 compresses only when the sidecar contains
// "[compress]", and 0 or less never does.
bool texture_wants_compression(int setting, const std::string& sidecar) {
    return setting >= 2 || (setting == 1 && sidecar_has(sidecar, "[compress]"));
}

// For base "rock", a normal map and repeating this gives "rock_norm-repeat" followed by ".seq",
// ".png" and ".ppm", in that order.
std::vector<std::string> companion_names(const std::string& base, CompanionKind kind,
                                         bool repeating) {
    std::string suffix = kind == CompanionKind::normal ? "_norm" : "_spec";
    if (repeating) suffix += "-repeat";
    std::vector<std::string> names;
    for (const char* ext : {".seq", ".png", ".ppm"}) names.push_back(base + suffix + ext);
    return names;
}

std::vector<std::string> terrain_companion_names(const std::string& base, CompanionKind kind) {
    std::string suffix = kind == CompanionKind::normal ? "_tnorm" : "_tspec";
    return {base + suffix + ".png", base + suffix + ".ppm"};
}

// n & (n-1) clears the lowest set bit, so only a single-bit value gives zero. Zero and negative
// numbers are refused first.
bool is_power_of_two(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// The layout is "ANIM1 f n t1 t2", then f image indices, then n images. Each image is either an
// inline K7 or "PNG" followed by a file name fetched through `read`. All images must match the
// first one's size and channels. `out` changes only on success.
bool decode_anim(std::span<const uint8_t> bytes, const FileReader& read, AnimSequence& out,
                 std::string& error) {
    Text t{bytes};
    if (t.token(15) != "ANIM1") {
        error = "Not an ANIM1 sequence";
        return false;
    }
    int64_t f = 0, n = 0, t1 = 0, t2 = 0;
    if (!t.number(f) || !t.number(n) || !t.number(t1) || !t.number(t2)) {
        error = "EOF while reading .seq";
        return false;
    }
    if (f <= 0 || n <= 0 || f > kMaxAnimFrames || n > kMaxAnimImages) {
        error = "Bad frame or image count in .seq";
        return false;
    }
    AnimSequence anim;
    anim.frame_count = int(f);
    anim.image_count = int(n);
    // number() can return up to ±2^40, so the timings are clamped into int range before narrowing.
    anim.timing[0] = int(std::clamp<int64_t>(t1, INT32_MIN, INT32_MAX));
    anim.timing[1] = int(std::clamp<int64_t>(t2, INT32_MIN, INT32_MAX));
    for (int64_t i = 0; i < f; ++i) {
        int64_t index = 0;
        if (!t.number(index)) {
            error = "EOF while reading .seq";
            return false;
        }
        // An entry naming an image the file does not hold would show memory
        // that is not a picture; the sequence is refused instead.
        if (index < 0 || index >= n) {
            error = "Bad image index " + std::to_string(index) + " in .seq";
            return false;
        }
        anim.frames.push_back(int(index));
    }
    size_t total_bytes = 0;
    for (int64_t i = 0; i < n; ++i) {
        t.skip_space();
        if (t.at_end()) {
            error = "EOF while reading .seq";
            return false;
        }
        // decode_kimage_at wants pos at the magic itself, so the token's start is kept and the
        // cursor is set past the pixel data afterwards. Only K7 is accepted inline.
        size_t token_start = t.pos;
        std::string kind = t.token(15);
        Image image;
        std::string why;
        if (kind == "K7") {
            size_t pos = token_start;
            if (!decode_kimage_at(bytes, pos, image, why)) {
                error = "Error reading .seq frame " + std::to_string(i) + " (" + why + ")";
                return false;
            }
            t.pos = pos;
        } else if (kind == "PNG") {
            // The name is the rest of the "PNG" line. If that is blank, the name is taken from the
            // next line.
            std::string name = trim(t.line());
            if (name.empty()) {
                if (t.at_end()) {
                    error = "EOF while reading .seq";
                    return false;
                }
                name = trim(t.line());
            }
            std::vector<uint8_t> png;
            // A missing reader, an unreadable file and a failed decode all give the same message.
            if (name.empty() || !read || !read(name, png) || !decode_png(png, image, why)) {
                error = "Can't read " + name.substr(0, 900);
                return false;
            }
        } else {
            error = "Error reading .seq frame " + std::to_string(i);
            return false;
        }
        if (!anim.images.empty()) {
            const Image& first = anim.images.front();
            if (image.width != first.width || image.height != first.height) {
                error = "Width/height mismatch reading .seq";
                return false;
            }
            if (image.channels != first.channels) {
                error = "Depth mismatch reading .seq";
                return false;
            }
        }
        // The total runs over all images and is checked after each one, so the sequence fails as
        // soon as it passes 256 MiB.
        total_bytes += image.pixels.size();
        if (total_bytes > kMaxAnimBytes) {
            error = "Sequence too large";
            return false;
        }
        anim.images.push_back(std::move(image));
    }
    out = std::move(anim);
    return true;
}

bool parse_link(std::span<const uint8_t> bytes, std::string& target) {
    Text t{bytes};
    if (t.token(15) != "LINK") return false;
    // t.pos never exceeds bytes.size(), so the subtraction cannot wrap. Everything after "LINK",
    // up to 1023 bytes and across lines, is trimmed into the target.
    size_t n = std::min<size_t>(bytes.size() - t.pos, 1023);
    target = trim(std::string(reinterpret_cast<const char*>(bytes.data()) + t.pos, n));
    return !target.empty();
}

bool load_texture_image(const std::string& requested, const TextureLoadOptions& options,
                        TextureImage& out, std::string& error) {
    out = TextureImage{};
    out.name = parse_texture_name(requested);
    const FileReader read = options.read ? options.read : default_reader();
    const bool mipmap = options.mipmapping && out.name.mipmap;

    std::string name = out.name.name;
    std::vector<uint8_t> bytes;
    // Every name read is recorded, so a target seen before is refused as a loop. With a depth
    // limit of 8, at most seven links are followed, and the file read at depth 7 may not itself be
    // a link.
    std::set<std::string> visited;
    for (int depth = 0;; ++depth) {
        visited.insert(name);
        bytes.clear();
        if (!read(name, bytes)) {
            if (log_level() >= 1) log_printf("Can't open texture \"%.900s\"\n", name.c_str());
            error = "Can't open texture \"" + name.substr(0, 900) + "\"";
            return false;
        }
        if (first_token(bytes) != "LINK") break;
        std::string target;
        if (!parse_link(bytes, target)) {
            error = "Empty link in '" + name.substr(0, 900) + "'";
            return false;
        }
        // target is non-empty here because parse_link returned true only in that case.
        if (target[0] != '@') target = "@" + target;  // link targets are data-folder names
        // The link is recorded before the loop and depth checks, so a failing chain still lists
        // its last step.
        out.links.emplace_back(name, target);
        if (visited.count(target)) {
            error = "Link loop at '" + target.substr(0, 900) + "'";
            return false;
        }
        if (depth + 1 >= kMaxLinkDepth) {
            error = "Links deeper than " + std::to_string(kMaxLinkDepth) + " at '" +
                    target.substr(0, 900) + "'";
            return false;
        }
        name = target;
    }
    out.source = name;

    // Anything other than K6, K7, P6, P3 or ANIM1 goes to decode_png, which reports its own error
    // for unknown data.
    std::string magic = first_token(bytes);
    Image& image = out.image;
    bool max_alpha = false;
    if (magic == "K7" || magic == "K6") {
        if (!decode_kimage(bytes, image, error)) return false;
    } else if (magic == "P6" || magic == "P3") {
        if (!decode_ppm(bytes, image, error)) return false;
    } else if (magic == "ANIM1") {
        if (!decode_anim(bytes, read, out.anim, error)) return false;
        out.animated = true;
        // The still image is a copy of the first frame's picture. frames[0] exists and is in range
        // because decode_anim refuses a zero frame count and any bad index.
        image = out.anim.images[out.anim.frames[0]];
    } else {
        if (!decode_png(bytes, image, error)) return false;
        std::vector<uint8_t> sidecar;
        if (read(sidecar_name(name), sidecar)) {
            out.has_sidecar = true;
            out.sidecar.assign(sidecar.begin(), sidecar.end());
        }
        // out was reset at the start, so without a sidecar the sidecar text is empty and both
        // markers read as absent. Only the PNG path reads a sidecar.
        max_alpha = sidecar_has(out.sidecar, "[mip_max_alpha]");
        if (sidecar_has(out.sidecar, "[mip_custom]")) {
            std::string warning;
            // A bad custom layout is only a warning; the whole picture stays as the base and gets
            // a built chain below.
            if (!extract_custom_mips(image, name, warning)) warn(out, warning);
        }
    }
    if (!is_power_of_two(image.width) || !is_power_of_two(image.height))
        warn(out, "Warning: Non power of 2 texture '" + name.substr(0, 950) + "'");

    // With mipmapping off, any levels are dropped, including custom ones. A single-level image
    // gets a built chain. Custom levels already extracted are kept as they are.
    if (!mipmap) {
        keep_base_level(image);
    } else if (image.levels == 1) {
        build_mip_chain(image, max_alpha);
    }
    // Each frame of a sequence gets its own chain, separate from the copy held in image.
    if (out.animated && mipmap)
        for (Image& frame : out.anim.images) build_mip_chain(frame, max_alpha);
    return true;
}
