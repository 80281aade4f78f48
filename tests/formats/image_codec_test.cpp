/*
 * Checks the image codecs against known bytes and against themselves. PNG decoding is tested on
 * files assembled here from raw chunks, and the PNG, 16-bit grey, Netpbm and K6/K7 predictive
 * encoders are round-tripped through their decoders. Error paths are table-driven: each bad input
 * is paired with a decoder and a fragment that its error text must contain. make_image fills a
 * buffer with a byte pattern that differs between neighbours, so swapped channels or rows change
 * the comparison. Each test builds its own inputs and shares no state with the others.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "formats/image.h"

namespace {

// Views the string's bytes without copying, so the string must outlive the returned span.
std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Image make_image(int w, int h, int channels) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    // The pattern i*37 + (i>>3)*11, cut to a byte, gives 0, 37, 74 and so on for the first eight
    // samples. At i = 8 it gives 51, which is 296 + 11 = 307 less 256.
    for (int i = 0; i < w * h * channels; ++i) im.pixels.push_back(uint8_t(i * 37 + (i >> 3) * 11));
    return im;
}

// A PNG put together here from its chunks (zlib for the image data and the
// checksums), so the decoder is checked against the file format itself and
// not only against the game's own encoder. `rows` are the raw samples, top
// row first, without the filter byte.
std::vector<uint8_t> make_png(int width, int height, int bit_depth, int colour_type,
                              const std::vector<std::vector<uint8_t>>& rows) {
    // The fixed eight-byte signature that every PNG file starts with.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends x most significant byte first, which is how PNG stores its integers; 13 becomes 00
    // 00 00 0d.
    auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
    };
    // A chunk is its data length, the four-letter type, the data, then a CRC-32 taken over type
    // and data only. That is why type and data are gathered in body before the checksum is
    // computed.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        be32(png, uint32_t(data.size()));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        png.insert(png.end(), body.begin(), body.end());
        be32(png, uint32_t(crc32(0, body.data(), uInt(body.size()))));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, uint32_t(width));
    be32(ihdr, uint32_t(height));
    // Bit depth and colour type come first, then compression, filter and interlace methods all set
    // to 0. That gives the 13-byte IHDR with deflate, adaptive filtering and no interlacing.
    ihdr.insert(ihdr.end(), {uint8_t(bit_depth), uint8_t(colour_type), 0, 0, 0});
    chunk("IHDR", ihdr);
    std::vector<uint8_t> raw;
    for (const auto& row : rows) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), row.begin(), row.end());
    }
    // compressBound gives the worst-case output size. compress writes a zlib stream, the form IDAT
    // expects, and shrinks packed_size to the bytes actually used.
    std::vector<uint8_t> packed(compressBound(uLong(raw.size())));
    uLongf packed_size = packed.size();
    compress(packed.data(), &packed_size, raw.data(), uLong(raw.size()));
    packed.resize(packed_size);
    // All image data goes into one IDAT, followed by an empty IEND that closes the file.
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

// Colour types 2, 6 and 0 are PNG's RGB, RGBA and grey. The grey case expects three channels, with
// each grey value copied into red, green and blue.
TEST(ImageCodec, PngFromTheFormatDecodesToKnownPixels) {
    struct Case {
        const char* what;
        int width, height, bit_depth, colour_type;
        std::vector<std::vector<uint8_t>> rows;
        int channels;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"rgb 3 x 2",
         3,
         2,
         8,
         2,
         {{255, 0, 0, 0, 255, 0, 0, 0, 255}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
         3,
         {255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"rgba 1 x 2",
         1,
         2,
         8,
         6,
         {{10, 20, 30, 40}, {50, 60, 70, 255}},
         4,
         {10, 20, 30, 40, 50, 60, 70, 255}},
        {"grey 2 x 1", 2, 1, 8, 0, {{7, 200}}, 3, {7, 7, 7, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        Image out;
        std::string error;
        ASSERT_TRUE(
            decode_png(make_png(c.width, c.height, c.bit_depth, c.colour_type, c.rows), out, error))
            << c.what << ": " << error;
        EXPECT_EQ(out.width, c.width) << c.what;
        EXPECT_EQ(out.height, c.height) << c.what;
        EXPECT_EQ(out.channels, c.channels) << c.what;
        EXPECT_EQ(out.pixels, c.pixels) << c.what;
    }

    // 16-bit grey samples are stored most significant byte first.
    GreyImage16 grey;
    std::string error;
    // The six bytes give three 16-bit samples: 01 02, ff 00 and 00 ff.
    ASSERT_TRUE(decode_png_grey16(make_png(3, 1, 16, 0, {{0x01, 0x02, 0xff, 0x00, 0x00, 0xff}}),
                                  grey, error))
        << error;
    EXPECT_EQ(grey.samples, (std::vector<uint16_t>{0x0102, 0xff00, 0x00ff}));
}

TEST(ImageCodec, PngRoundTripsRgbAndRgba) {
    // The image is 5 x 3 with both 3 and 4 channels, so rows are 15 and 20 bytes long.
    for (int channels : {3, 4}) {
        Image in = make_image(5, 3, channels);
        std::vector<uint8_t> png;
        ASSERT_TRUE(encode_png(in, png));
        Image out;
        std::string error;
        ASSERT_TRUE(decode_png(png, out, error)) << error;
        EXPECT_EQ(out.width, 5);
        EXPECT_EQ(out.height, 3);
        EXPECT_EQ(out.channels, channels);
        EXPECT_EQ(out.pixels, in.pixels);
    }
}

// A one-channel image comes back as RGB. The loop checks that the red and blue of each triple
// carry the grey value.
TEST(ImageCodec, PngGreyReadsAsRgb) {
    Image grey = make_image(4, 2, 1);
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(grey, png));
    Image out;
    std::string error;
    ASSERT_TRUE(decode_png(png, out, error)) << error;
    ASSERT_EQ(out.channels, 3);
    for (size_t i = 0; i < grey.pixels.size(); ++i) {
        EXPECT_EQ(out.pixels[3 * i], grey.pixels[i]);
        EXPECT_EQ(out.pixels[3 * i + 2], grey.pixels[i]);
    }
}

// The samples straddle the 255/256 byte boundary and reach 65535, so losing either the high or the
// low byte shows up.
TEST(ImageCodec, Grey16RoundTripKeepsFullRange) {
    GreyImage16 in{3, 2, {0, 1, 255, 256, 40000, 65535}};
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png_grey16(in, png));
    GreyImage16 out;
    std::string error;
    ASSERT_TRUE(decode_png_grey16(png, out, error)) << error;
    EXPECT_EQ(out.width, 3);
    EXPECT_EQ(out.height, 2);
    EXPECT_EQ(out.samples, in.samples);
}

// Each row pairs an encoder with a decoder through function pointers. The binary and text encoders
// of a format both read back through the same decoder.
TEST(ImageCodec, NetpbmRoundTripsBinaryAndText) {
    Image rgb = make_image(3, 4, 3);
    Image grey = make_image(3, 4, 1);
    struct Case {
        void (*encode)(const Image&, std::vector<uint8_t>&);
        bool (*decode)(std::span<const uint8_t>, Image&, std::string&);
        const Image* image;
    } cases[] = {{encode_ppm, decode_ppm, &rgb},
                 {encode_ppm_text, decode_ppm, &rgb},
                 {encode_pgm, decode_pgm, &grey},
                 {encode_pgm_text, decode_pgm, &grey}};
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes;
        c.encode(*c.image, bytes);
        Image out;
        std::string error;
        ASSERT_TRUE(c.decode(bytes, out, error)) << error;
        EXPECT_EQ(out.channels, c.image->channels);
        EXPECT_EQ(out.pixels, c.image->pixels);
    }
}

// With a maximum of 15, each sample is scaled to 0..255. 15 becomes 255, 7 becomes 7 * 255 / 15 =
// 119, and -3 comes out as 0. Comments may follow the magic and may sit between fields.
TEST(ImageCodec, NetpbmCommentsAndMaximumScaling) {
    std::string ppm = "P3 # a comment\n2 # width\n1\n15\n15 0 7  0 15 -3\n";
    Image out;
    std::string error;
    ASSERT_TRUE(decode_ppm(bytes_of(ppm), out, error)) << error;
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{255, 0, 119, 0, 255, 0}));

    // A maximum above 255 means two bytes per sample, high byte first. 03 ff is 1023, which scales
    // to 255, and 00 00 stays 0.
    std::string pgm =
        std::string("P5\n2 1\n1023\n") + char(0x03) + char(0xff) + char(0x00) + char(0x00);
    ASSERT_TRUE(decode_pgm(bytes_of(pgm), out, error)) << error;
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{255, 0}));
}

// Each short-data case is one byte below what is needed: 2 x 2 x 3 = 12 bytes for the P6 and 2 x 2
// x 4 = 16 for the K7.
TEST(ImageCodec, DecodersRejectBadInput) {
    struct Case {
        const char* what;
        bool (*decode)(std::span<const uint8_t>, Image&, std::string&);
        std::string bytes;
        const char* message;
    } cases[] = {
        {"wrong magic", decode_ppm, "P7 1 1 255\n...", "Can't parse PPM header"},
        {"negative width", decode_ppm, "P6 -1 1 255\nabc", "Can't get PPM dimensions"},
        {"huge claim", decode_ppm, "P6 100000 100000 255\nabc", "Can't get PPM dimensions"},
        {"zero maximum", decode_pgm, "P5 1 1 0\nx", "Can't get PGM dimensions"},
        {"short binary data", decode_ppm, "P6 2 2 255\nabcdefghijk", "runs short"},
        {"pgm magic in ppm", decode_ppm, "P5 1 1 255\nx", "Can't parse PPM header"},
        {"k7 short data", decode_kimage, "K7 2 2\n0123456789abcde", "runs short"},
        {"k6 no dimensions", decode_kimage, "K6 # only a comment", "header"},
        {"png broken", decode_png, "\x89PNG\r\n\x1a\n\0\0\0\rIHDR", ""},
    };
    for (const Case& c : cases) {
        Image out;
        std::string error;
        EXPECT_FALSE(c.decode(bytes_of(c.bytes), out, error)) << c.what;
        // An empty fragment is found at position 0, so for the PNG row only the non-empty check
        // below has any force.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(ImageCodec, PngWithCorruptChunkFails) {
    std::vector<uint8_t> png;
    ASSERT_TRUE(encode_png(make_image(8, 8, 4), png));
    png[png.size() / 2] ^= 0x5a;  // inside the compressed data: the CRC no longer matches
    Image out;
    std::string error;
    EXPECT_FALSE(decode_png(png, out, error));
    EXPECT_FALSE(error.empty());
}

TEST(ImageCodec, PredictiveCodedImages) {
    // A 1 x 1 K7 holds its bytes unchanged; an all-zero K6 decodes black.
    std::string k7 = std::string("K7 1 1\n") + "\x12\x34\x56\x78";
    Image out;
    std::string error;
    ASSERT_TRUE(decode_kimage(bytes_of(k7), out, error)) << error;
    EXPECT_EQ(out.channels, 4);
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));

    // The comment after K6 must be skipped before 3 and 2 are read. The 18 bytes are 3 x 2 x 3
    // zero residuals, and added to zero predictions they stay zero everywhere.
    std::string k6 = "K6 # gradient\n3 2\n" + std::string(18, '\0');
    ASSERT_TRUE(decode_kimage(bytes_of(k6), out, error)) << error;
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(18, 0));

    // Encoding then decoding must give back every byte for both channel counts. The 7 x 5 image
    // has interior pixels, so the three-way prediction is used.
    for (int channels : {3, 4}) {
        Image in = make_image(7, 5, channels);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encode_kimage(in, bytes));
        ASSERT_TRUE(decode_kimage(bytes, out, error)) << error;
        EXPECT_EQ(out.pixels, in.pixels);
    }
}

// Each byte is added, modulo 256, to a prediction: 0 for the first pixel,
// the left one along the first row, the one above down the first column,
// else left + above - above-left held to 0..255. Worked by hand, channel by
// channel, with sums that wrap and predictions that are held at both ends.
TEST(ImageCodec, PredictiveCodedImagesDecodeToKnownPixels) {
    struct Case {
        const char* what;
        std::string header;
        std::vector<uint8_t> bytes;
        int width, height, channels;
        std::vector<uint8_t> pixels;
    } cases[] = {
        // Red: 200 100 30 / 10 250 7. Green: 5 250 3 / 60 0 0 (255 + 65 - 5
        // is held at 255). Blue: 200 56 0 / 56 9 3 (0 + 0 - 200 is held at 0).
        {"K6 3 x 2",
         "K6 # three by two\n3 2\n",
         {200, 5, 200, 100, 250, 56, 30, 3, 0, 10, 60, 56, 250, 0, 9, 7, 0, 3},
         3,
         2,
         3,
         {200, 5, 200, 44, 255, 0, 74, 2, 0, 210, 65, 0, 48, 255, 9, 85, 2, 12}},
        // The first data byte is a line feed: exactly one white-space byte
        // ends the header, the rest is picture.
        {"K7 2 x 2",
         "K7 2 2\n",
         {10, 100, 0, 255, 20, 200, 255, 1, 30, 0, 255, 0, 40, 0, 255, 128},
         2,
         2,
         4,
         {10, 100, 0, 255, 30, 44, 255, 0, 40, 100, 255, 255, 100, 44, 254, 128}},
    };
    // In the K7 case the third channel shows a held prediction and a wrap at once. The residuals
    // 0, 255, 255, 255 decode to 0, then 0 + 255 = 255 along the row and 255 down the column. For
    // the last pixel, 255 + 255 - 0 is held at 255, and adding 255 gives 510, which wraps to 254.
    for (const Case& c : cases) {
        // The header text and the residual bytes are joined into one file. The residuals run pixel
        // by pixel with the channels interleaved.
        std::string file = c.header + std::string(c.bytes.begin(), c.bytes.end());
        Image out;
        std::string error;
        ASSERT_TRUE(decode_kimage(bytes_of(file), out, error)) << c.what << ": " << error;
        EXPECT_EQ(out.width, c.width) << c.what;
        EXPECT_EQ(out.height, c.height) << c.what;
        EXPECT_EQ(out.channels, c.channels) << c.what;
        EXPECT_EQ(out.pixels, c.pixels) << c.what;

        // The encoder writes the same bytes for those pixels.
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(encode_kimage(out, encoded)) << c.what;
        ASSERT_GE(encoded.size(), c.bytes.size());
        // Only the last c.bytes.size() bytes are compared, since the encoder's header text need
        // not match the hand-written one. The ASSERT_GE above keeps the subtraction inside the
        // buffer.
        EXPECT_EQ(std::vector<uint8_t>(encoded.end() - long(c.bytes.size()), encoded.end()),
                  c.bytes)
            << c.what;
    }
}

}  // namespace
