#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/image.h"

namespace {

std::span<const uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Image make_image(int w, int h, int channels) {
    Image im;
    im.width = w;
    im.height = h;
    im.channels = channels;
    for (int i = 0; i < w * h * channels; ++i) im.pixels.push_back(uint8_t(i * 37 + (i >> 3) * 11));
    return im;
}

TEST(ImageCodec, PngRoundTripsRgbAndRgba) {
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

TEST(ImageCodec, NetpbmCommentsAndMaximumScaling) {
    std::string ppm = "P3 # a comment\n2 # width\n1\n15\n15 0 7  0 15 -3\n";
    Image out;
    std::string error;
    ASSERT_TRUE(decode_ppm(bytes_of(ppm), out, error)) << error;
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{255, 0, 119, 0, 255, 0}));

    std::string pgm =
        std::string("P5\n2 1\n1023\n") + char(0x03) + char(0xff) + char(0x00) + char(0x00);
    ASSERT_TRUE(decode_pgm(bytes_of(pgm), out, error)) << error;
    EXPECT_EQ(out.pixels, (std::vector<uint8_t>{255, 0}));
}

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

    std::string k6 = "K6 # gradient\n3 2\n" + std::string(18, '\0');
    ASSERT_TRUE(decode_kimage(bytes_of(k6), out, error)) << error;
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.pixels, std::vector<uint8_t>(18, 0));

    for (int channels : {3, 4}) {
        Image in = make_image(7, 5, channels);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(encode_kimage(in, bytes));
        ASSERT_TRUE(decode_kimage(bytes, out, error)) << error;
        EXPECT_EQ(out.pixels, in.pixels);
    }
}

}  // namespace
