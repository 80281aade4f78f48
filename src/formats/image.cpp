// Image codecs: PNG through libpng, our predictive-coded K6/K7, PPM and PGM.
// Every decoder treats its input as hostile: sizes are checked against the
// caps in image.h before anything is allocated, and every read is bounded.
#include "formats/image.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/log.h"

namespace {

// ---------------------------------------------------------------------------
// Header tokens shared by K6/K7, PPM and PGM: whitespace-separated, with "#"
// comments running to the end of the line allowed before each token.

struct Cursor {
    // A read position over a byte span; pos may start past the beginning, as decode_kimage_at does
    // for images that follow one another.
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    bool at_end() const { return pos >= bytes.size(); }
    // -1 at the end passes no test for space, sign or digit, so every reader stops there.
    int peek() const { return at_end() ? -1 : bytes[pos]; }
};

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The newline that ends a comment is left for the next pass, which takes it as space.
void skip_space_and_comments(Cursor& c) {
    for (;;) {
        int ch = c.peek();
        if (is_space(ch)) {
            ++c.pos;
        } else if (ch == '#') {
            while (!c.at_end() && c.bytes[c.pos] != '\n') ++c.pos;
        } else {
            return;
        }
    }
}

// Reads a token of non-space bytes (at most max_len of them are kept).
std::string read_token(Cursor& c, size_t max_len) {
    // Bytes past max_len are still consumed, so a long token is skipped in one piece and leaves no
    // tail for the next read.
    skip_space_and_comments(c);
    std::string token;
    while (!c.at_end() && !is_space(c.bytes[c.pos])) {
        if (token.size() < max_len) token.push_back(char(c.bytes[c.pos]));
        ++c.pos;
    }
    return token;
}

// Reads a signed decimal number; values beyond the int range saturate so a
// huge claim is refused by the size checks rather than wrapping around.
bool read_number(Cursor& c, int64_t& value) {
    // Spaces and comments are skipped only before the sign: "- 5" fails because no digit follows
    // the sign, which has already been consumed.
    skip_space_and_comments(c);
    bool negative = false;
    if (c.peek() == '-' || c.peek() == '+') {
        negative = c.peek() == '-';
        ++c.pos;
    }
    if (c.peek() < '0' || c.peek() > '9') return false;
    int64_t v = 0;
    while (c.peek() >= '0' && c.peek() <= '9') {
        // Capping at 2^40 at each step keeps v * 10 + 9 well inside int64, so a 30-digit number
        // reads as 1099511627776 and is left for the callers' range checks.
        v = std::min<int64_t>(v * 10 + (c.bytes[c.pos] - '0'), int64_t(1) << 40);
        ++c.pos;
    }
    value = negative ? -v : v;
    return true;
}

bool size_allowed(int64_t width, int64_t height) {
    // && evaluates left to right, so width * height is formed only once both sides are positive
    // and at most kMaxImageSide.
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height <= kMaxImagePixels;
}

// ---------------------------------------------------------------------------
// PPM and PGM share one reader: `channels` is 3 for PPM and 1 for PGM.

struct NetpbmNames {
    // Magic tokens and error texts for one format; kPpm and kPgm are the two instances.
    const char* binary_magic;
    const char* text_magic;
    const char* parse_error;
    const char* size_error;
};

const NetpbmNames kPpm = {"P6", "P3", "Can't parse PPM header", "Can't get PPM dimensions"};
const NetpbmNames kPgm = {"P5", "P2", "Can't parse PGM header", "Can't get PGM dimensions"};

// Samples with maximum 255 pass through; others are rescaled by integer division, e.g. 32768 of
// 65535 gives 127 and 15 of 15 gives 255. Values below 0 or above the maximum clamp to 0 or 255.
uint8_t scale_sample(int64_t value, int64_t maximum) {
    int64_t v = maximum == 255 ? value : value * 255 / maximum;
    return uint8_t(std::clamp<int64_t>(v, 0, 255));
}

bool decode_netpbm(std::span<const uint8_t> bytes, int channels, const NetpbmNames& names,
                   Image& out, std::string& error) {
    // The magic is read as a token, so whitespace or comments before it are accepted.
    Cursor c{bytes};
    std::string magic = read_token(c, 15);
    bool binary = magic == names.binary_magic;
    if (!binary && magic != names.text_magic) {
        error = names.parse_error;
        return false;
    }
    int64_t width = 0, height = 0, maximum = 0;
    if (!read_number(c, width) || !read_number(c, height) || !read_number(c, maximum)) {
        error = names.parse_error;
        return false;
    }
    // A maximum of 0 would divide by zero when scaling; such a file has no
    // meaningful samples, so it is refused with the dimensions.
    if (width < 0 || height < 0 || maximum <= 0 || maximum > 65535) {
        error = names.size_error;
        return false;
    }
    if (!size_allowed(width, height)) {
        error = std::string(names.size_error) + " (" + std::to_string(width) + " x " +
                std::to_string(height) + " is too large or empty)";
        return false;
    }
    // size_allowed has bounded both sides, so this product cannot overflow.
    size_t count = size_t(width * height * channels);
    if (binary) {
        if (!is_space(c.peek())) {
            error = names.parse_error;
            return false;
        }
        ++c.pos;  // exactly one whitespace byte before the samples
        // Maxima above 255 mean two bytes per sample, most significant byte first.
        size_t sample_bytes = maximum > 255 ? 2 : 1;
        // c.pos is at most bytes.size() here, since the byte just skipped existed, so the
        // subtraction cannot wrap.
        if (bytes.size() - c.pos < count * sample_bytes) {
            error = "Image data runs short";
            return false;
        }
        out.pixels.resize(count);
        const uint8_t* p = bytes.data() + c.pos;
        for (size_t i = 0; i < count; ++i) {
            int64_t v = sample_bytes == 2 ? (int64_t(p[2 * i]) << 8 | p[2 * i + 1]) : p[i];
            out.pixels[i] = scale_sample(v, maximum);
        }
    } else {
        // Every text sample takes at least one byte; a file claiming more
        // samples than it has bytes is not a picture with a few missing.
        if (count > bytes.size()) {
            error = "Image data runs short";
            return false;
        }
        out.pixels.resize(count);
        for (size_t i = 0; i < count; ++i) {
            int64_t v = -1;  // a missing sample reads as -1 (and clamps to black)
            if (!read_number(c, v)) v = -1;
            out.pixels[i] = scale_sample(v, maximum);
        }
    }
    // The size fields are set only after every failure path.
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    out.levels = 1;
    return true;
}

void append(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// One sample of the picture in the requested channel layout (grey from the
// channel mean, RGB by dropping alpha or repeating grey).
uint8_t sample_as(const Image& image, size_t pixel, int want_channels, int channel) {
    // pixel and channel must lie inside the image; encode_netpbm checks base_level_present before
    // calling.
    const uint8_t* p = image.pixels.data() + pixel * image.channels;
    if (want_channels == 1) {
        if (image.channels == 1) return p[0];
        // Grey from colour is the plain mean of the first three channels, e.g. (30, 60, 90) gives
        // 60; alpha is ignored.
        return uint8_t((int(p[0]) + p[1] + p[2]) / 3);
    }
    // Grey is repeated into each of the three RGB channels.
    if (image.channels == 1) return p[0];
    return p[channel];
}

// Only 1, 3 or 4 channels are accepted, and at least width * height * channels bytes must be
// present; bytes beyond them are ignored by the encoders.
bool base_level_present(const Image& image) {
    if (image.width <= 0 || image.height <= 0) return false;
    if (image.channels != 1 && image.channels != 3 && image.channels != 4) return false;
    return image.pixels.size() >= size_t(image.width) * image.height * image.channels;
}

void encode_netpbm(const Image& image, int channels, bool text, std::vector<uint8_t>& out) {
    out.clear();
    if (!base_level_present(image)) return;
    // A binary and a text magic for each channel count; the header always declares maximum 255.
    const char* magic = channels == 3 ? (text ? "P3" : "P6") : (text ? "P2" : "P5");
    append(out, std::string(magic) + "\n" + std::to_string(image.width) + " " +
                    std::to_string(image.height) + "\n255\n");
    size_t pixels = size_t(image.width) * image.height;
    for (size_t i = 0; i < pixels; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            uint8_t v = sample_as(image, i, channels, ch);
            if (!text) {
                out.push_back(v);
            } else {
                append(out, std::to_string(v));
                // Text samples are separated by spaces and each row of pixels ends in a newline: a
                // 2 x 1 grey image gives "P2\n2 1\n255\n" and then "10 20\n".
                out.push_back(ch + 1 == channels && (i + 1) % image.width == 0 ? '\n' : ' ');
            }
        }
    }
}

// ---------------------------------------------------------------------------
// PNG through libpng. libpng reports errors by longjmp, so the functions that
// call it keep only plain locals and objects made before setjmp.

struct PngSource {
    // Read position for png_read_bytes over the caller's bytes.
    std::span<const uint8_t> bytes;
    size_t pos = 0;
};

struct PngErrorSink {
    // Filled by png_on_error just before its jump; the function whose setjmp catches the jump
    // copies it into error.
    std::string message;
};

void png_read_bytes(png_structp png, png_bytep data, size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    // A short read raises a libpng error, which jumps away before any copy; pos never passes the
    // end, so the subtraction cannot wrap.
    if (src->bytes.size() - src->pos < length) png_error(png, "PNG data runs short");
    std::memcpy(data, src->bytes.data() + src->pos, length);
    src->pos += length;
}

void png_on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
    // png_longjmp does not return, so control resumes at the active setjmp with this message
    // stored.
    sink->message = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Warnings are logged and decoding goes on.
void png_on_warning(png_structp, png_const_charp message) {
    log_printf("libpng warning: %s\n", message ? message : "");
}

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorSink sink;
    PngSource source;

    // The longjmp lands inside decode_png_rows or decode_png_grey16_rows, which then return
    // normally, so this destructor still runs in the caller and frees libpng's structures on every
    // path.
    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

bool start_png_read(PngReader& r, std::span<const uint8_t> bytes, std::string& error) {
    // The eight-byte signature is checked before libpng is set up, so non-PNG data gets a plain
    // message.
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
        error = "Not a PNG file";
        return false;
    }
    r.source.bytes = bytes;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.sink, png_on_error, png_on_warning);
    if (!r.png) {
        error = "Can't start PNG reader";
        return false;
    }
    r.info = png_create_info_struct(r.png);
    if (!r.info) {
        error = "Can't start PNG reader";
        return false;
    }
    png_set_read_fn(r.png, &r.source, png_read_bytes);
    // libpng itself refuses images wider or taller than kMaxImageSide, and no chunk may make it
    // allocate more than 64 MiB.
    png_set_user_limits(r.png, kMaxImageSide, kMaxImageSide);
    png_set_chunk_malloc_max(r.png, 64u << 20);
    return true;
}

// Reads the header and sets the transforms; the caller reads the rows.
// Returns false through error on a broken file (the caller's setjmp).
bool decode_png_rows(PngReader& r, Image& out, std::vector<png_bytep>& rows, std::string& error) {
    // Any png_error from here on, including the size and layout checks below, resumes at this
    // point with its message in the sink.
    if (setjmp(png_jmpbuf(r.png))) {
        error = r.sink.message;
        return false;
    }
    png_read_info(r.png, r.info);
    png_uint_32 width = png_get_image_width(r.png, r.info);
    png_uint_32 height = png_get_image_height(r.png, r.info);
    if (!size_allowed(width, height)) png_error(r.png, "PNG image too large");
    int colour = png_get_color_type(r.png, r.info);
    // Expansion turns palettes, grey below 8 bits and tRNS transparency into 8-bit samples, adding
    // alpha where present; strip_16 takes 16-bit samples to 8; grey becomes RGB. The checks below
    // enforce the resulting 3 or 4 channels.
    png_set_expand(r.png);
    png_set_strip_16(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r.png);
    // Lets png_read_image assemble interlaced images from their passes.
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    int channels = png_get_channels(r.png, r.info);
    if (channels != 3 && channels != 4) png_error(r.png, "Unsupported PNG layout");
    size_t row_bytes = png_get_rowbytes(r.png, r.info);
    // Rows must be tightly packed at width * channels bytes, the stride on which the pixel buffer
    // is sliced.
    if (row_bytes != size_t(width) * channels) png_error(r.png, "Unsupported PNG layout");
    out.width = int(width);
    out.height = int(height);
    out.channels = channels;
    out.levels = 1;
    // Row pointers point into the Image's own buffer, so the picture is decoded in place.
    out.pixels.assign(row_bytes * height, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.pixels.data() + y * row_bytes;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);
    return true;
}

bool decode_png_grey16_rows(PngReader& r, GreyImage16& out, std::vector<uint8_t>& raw,
                            std::vector<png_bytep>& rows, int& bytes_per_sample,
                            std::string& error) {
    if (setjmp(png_jmpbuf(r.png))) {
        error = r.sink.message;
        return false;
    }
    png_read_info(r.png, r.info);
    png_uint_32 width = png_get_image_width(r.png, r.info);
    png_uint_32 height = png_get_image_height(r.png, r.info);
    if (!size_allowed(width, height)) png_error(r.png, "PNG image too large");
    int colour = png_get_color_type(r.png, r.info);
    // Every colour layout is brought to one grey channel: palette to RGB first, low-bit grey to 8
    // bits, alpha dropped, colour mixed to grey; 16-bit depth is kept.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(r.png);
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(r.png);
    // Error action 1 converts without complaint; the -1 weights ask for libpng's default
    // coefficients.
    if (colour & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(r.png, 1, -1, -1);
    png_set_swap(r.png);  // 16-bit samples in host (little-endian) order
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    if (png_get_channels(r.png, r.info) != 1) png_error(r.png, "Unsupported PNG layout");
    // After the transforms the depth is 8 or 16, and 16 only for files that store 16-bit samples.
    bytes_per_sample = png_get_bit_depth(r.png, r.info) == 16 ? 2 : 1;
    size_t row_bytes = png_get_rowbytes(r.png, r.info);
    if (row_bytes != size_t(width) * bytes_per_sample) png_error(r.png, "Unsupported PNG layout");
    // Raw bytes are kept apart; decode_png_grey16 turns them into 16-bit samples afterwards.
    raw.assign(row_bytes * height, 0);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + y * row_bytes;
    png_read_image(r.png, rows.data());
    png_read_end(r.png, nullptr);
    out.width = int(width);
    out.height = int(height);
    return true;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngErrorSink sink;

    ~PngWriter() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// Appends the encoded bytes to the caller's vector; png_flush_nothing does nothing because the
// output is in memory.
void png_write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void png_flush_nothing(png_structp) {}

bool write_png_rows(PngWriter& w, std::vector<uint8_t>& out, int width, int height, int bit_depth,
                    int colour, std::vector<png_bytep>& rows, bool swap16) {
    // On any libpng error this returns false, and encode_png_buffer clears the partial output.
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &out, png_write_bytes, png_flush_nothing);
    png_set_IHDR(w.png, w.info, png_uint_32(width), png_uint_32(height), bit_depth, colour,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    // With swap, 16-bit samples supplied in little-endian order are byte-swapped as rows are
    // written, since PNG stores the high byte first.
    if (swap16) png_set_swap(w.png);
    png_write_image(w.png, rows.data());
    png_write_end(w.png, nullptr);
    return true;
}

bool encode_png_buffer(const uint8_t* pixels, int width, int height, int channels, int bit_depth,
                       std::vector<uint8_t>& out) {
    out.clear();
    // The channel count picks the colour type; any count other than 1, 2 or 3 is written as RGBA.
    int colour = channels == 1   ? PNG_COLOR_TYPE_GRAY
                 : channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                 : channels == 3 ? PNG_COLOR_TYPE_RGB
                                 : PNG_COLOR_TYPE_RGB_ALPHA;
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.sink, png_on_error, png_on_warning);
    if (!w.png) return false;
    w.info = png_create_info_struct(w.png);
    if (!w.info) return false;
    // Rows are tightly packed: a 640-pixel grey row at 16 bits takes 640 * 1 * 2 = 1280 bytes.
    size_t row_bytes = size_t(width) * channels * (bit_depth / 8);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // libpng's row pointer type is non-const, hence the cast.
    for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(pixels) + y * row_bytes;
    if (!write_png_rows(w, out, width, height, bit_depth, colour, rows, bit_depth == 16)) {
        out.clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// K6 / K7: each stored byte is the difference from a prediction.

uint8_t predict(const uint8_t* pixels, int width, int channels, int x, int y, int ch) {
    // Each prediction reads only the left, upper and upper-left samples of the same channel, all
    // earlier in raster order, so the decoder can form it from what it has already rebuilt.
    auto at = [&](int px, int py) {
        return int(pixels[(size_t(py) * width + px) * channels + ch]);
    };
    // The first sample predicts 0, the rest of the first row its left neighbour, the first column
    // its upper neighbour.
    if (x == 0 && y == 0) return 0;
    if (y == 0) return uint8_t(at(x - 1, 0));
    if (x == 0) return uint8_t(at(0, y - 1));
    // Elsewhere left + up - upper-left, clamped: left 100, up 120, upper-left 90 predicts 130;
    // left 250, up 250, upper-left 10 gives 490, clamped to 255.
    return uint8_t(std::clamp(at(x - 1, y) + at(x, y - 1) - at(x - 1, y - 1), 0, 255));
}

}  // namespace

// ---------------------------------------------------------------------------

bool decode_png(std::span<const uint8_t> bytes, Image& out, std::string& error) {
    // The picture is built in a local Image and moved to out only on success, so a failed decode
    // leaves out as it was.
    PngReader r;
    if (!start_png_read(r, bytes, error)) return false;
    std::vector<png_bytep> rows;
    Image image;
    if (!decode_png_rows(r, image, rows, error)) return false;
    out = std::move(image);
    return true;
}

bool decode_png_grey16(std::span<const uint8_t> bytes, GreyImage16& out, std::string& error) {
    PngReader r;
    if (!start_png_read(r, bytes, error)) return false;
    std::vector<uint8_t> raw;
    std::vector<png_bytep> rows;
    GreyImage16 image;
    int bytes_per_sample = 1;
    if (!decode_png_grey16_rows(r, image, raw, rows, bytes_per_sample, error)) return false;
    // The row decoder's size check has bounded count.
    size_t count = size_t(image.width) * image.height;
    image.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        if (bytes_per_sample == 2) {
            uint16_t v;
            // memcpy reads the two host-order bytes without needing an aligned load.
            std::memcpy(&v, raw.data() + 2 * i, 2);
            image.samples[i] = v;
        } else {
            image.samples[i] = uint16_t(raw[i] * 257);  // 8-bit grey spans the full range
        }
    }
    out = std::move(image);
    return true;
}

bool decode_ppm(std::span<const uint8_t> bytes, Image& out, std::string& error) {
    // As with PNG, out changes only on success.
    Image image;
    if (!decode_netpbm(bytes, 3, kPpm, image, error)) return false;
    out = std::move(image);
    return true;
}

bool decode_pgm(std::span<const uint8_t> bytes, Image& out, std::string& error) {
    Image image;
    if (!decode_netpbm(bytes, 1, kPgm, image, error)) return false;
    out = std::move(image);
    return true;
}

bool encode_png(const Image& image, std::vector<uint8_t>& out) {
    out.clear();
    // Both the layout and the size caps must hold; 1, 3 or 4 channels are written at 8 bits.
    if (!base_level_present(image) || !size_allowed(image.width, image.height)) return false;
    return encode_png_buffer(image.pixels.data(), image.width, image.height, image.channels, 8,
                             out);
}

bool encode_png_grey16(const GreyImage16& image, std::vector<uint8_t>& out) {
    out.clear();
    // samples must hold at least width * height values; the buffer goes to the writer as bytes
    // with the 16-bit swap on.
    if (!size_allowed(image.width, image.height) ||
        image.samples.size() < size_t(image.width) * image.height)
        return false;
    return encode_png_buffer(reinterpret_cast<const uint8_t*>(image.samples.data()), image.width,
                             image.height, 1, 16, out);
}

// The binary and text encoders all share encode_netpbm; an image that fails base_level_present
// gives an empty buffer.
void encode_ppm(const Image& image, std::vector<uint8_t>& out) {
    encode_netpbm(image, 3, false, out);
}
void encode_pgm(const Image& image, std::vector<uint8_t>& out) {
    encode_netpbm(image, 1, false, out);
}
void encode_ppm_text(const Image& image, std::vector<uint8_t>& out) {
    encode_netpbm(image, 3, true, out);
}
void encode_pgm_text(const Image& image, std::vector<uint8_t>& out) {
    encode_netpbm(image, 1, true, out);
}

bool decode_kimage_at(std::span<const uint8_t> bytes, size_t& pos, Image& out, std::string& error) {
    // Reading starts at pos, so several images can follow one another in one buffer; pos is
    // written only on success.
    Cursor c{bytes, pos};
    std::string magic = read_token(c, 15);
    // K7 means four channels, K6 three; any other magic is refused.
    int channels = magic == "K7" ? 4 : magic == "K6" ? 3 : 0;
    if (!channels) {
        error = "Not a K6/K7 image";
        return false;
    }
    int64_t width = 0, height = 0;
    if (!read_number(c, width) || !read_number(c, height)) {
        error = "Can't read " + magic + " header";
        return false;
    }
    if (!size_allowed(width, height)) {
        error = "Bad " + magic + " dimensions " + std::to_string(width) + " x " +
                std::to_string(height);
        return false;
    }
    if (!is_space(c.peek())) {
        error = "Can't read " + magic + " header";
        return false;
    }
    ++c.pos;  // exactly one whitespace byte follows the height
    size_t count = size_t(width * height * channels);
    // One stored byte per sample, so the data takes exactly count bytes after the header; any
    // bytes beyond are left for whatever follows.
    if (bytes.size() - c.pos < count) {
        error = magic + " image data runs short";
        return false;
    }
    Image image;
    image.width = int(width);
    image.height = int(height);
    image.channels = channels;
    image.pixels.resize(count);
    const uint8_t* src = bytes.data() + c.pos;
    uint8_t* dst = image.pixels.data();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int ch = 0; ch < channels; ++ch) {
                size_t i = (size_t(y) * image.width + x) * channels + ch;
                // Predictions come from the decoded image in raster order, and the sum wraps
                // modulo 256: prediction 130 with stored 5 gives 135, with stored 250 gives 124.
                dst[i] = uint8_t(src[i] + predict(dst, image.width, channels, x, y, ch));
            }
    // pos now points just past this image's last byte.
    pos = c.pos + count;
    out = std::move(image);
    return true;
}

bool decode_kimage(std::span<const uint8_t> bytes, Image& out, std::string& error) {
    size_t pos = 0;
    return decode_kimage_at(bytes, pos, out, error);
}

bool encode_kimage(const Image& image, std::vector<uint8_t>& out) {
    out.clear();
    // Only 3- and 4-channel images can be stored; grey is refused.
    if (!base_level_present(image) || (image.channels != 3 && image.channels != 4)) return false;
    append(out, std::string(image.channels == 4 ? "K7" : "K6") + "\n" +
                    std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    const uint8_t* src = image.pixels.data();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int ch = 0; ch < image.channels; ++ch) {
                size_t i = (size_t(y) * image.width + x) * image.channels + ch;
                // The encoder predicts from the source itself; decoding rebuilds exactly these
                // values in the same order, so the round trip loses nothing. The difference wraps
                // modulo 256: a sample of 124 predicted as 130 is stored as 250.
                out.push_back(
                    uint8_t(src[i] - predict(src, image.width, image.channels, x, y, ch)));
            }
    return true;
}
