/*
 * Checks the digest functions against fixed reference vectors, both in one call and through the
 * start, feed and finish sequence, and checks that hex text converts back to the same digest while
 * malformed text is refused.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Vector {
    const char* text;
    const char* hex;
};

// Published RIPEMD-160 reference vectors.
const Vector kVectors[] = {
    {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
};

TEST(Digest, MatchesReferenceVectorsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        std::string text = v.text;
        EXPECT_EQ(digest_hex(digest_of(text.data(), text.size())), v.hex) << text;

        // Fed one byte at a time the result must not change.
        DigestHasher h;
        digest_start(h);
        // Feeding single bytes tests how the hasher buffers partial blocks between calls.
        for (char c : text) digest_feed(h, &c, 1);
        EXPECT_EQ(digest_hex(digest_finish(h)), v.hex) << text;
    }
}

TEST(Digest, HexRoundTripAndRejects) {
    Digest160 d = digest_of("abc", 3);
    Digest160 back{};
    // The accepted text is uppercase, so parsing ignores the case of hex digits.
    ASSERT_TRUE(digest_from_hex("8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", back));
    EXPECT_TRUE(back == d);
    // Rejected in turn: empty text, too short, one non-hex character, and one character too long.
    for (const char* bad : {"", "8eb2", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfg",
                            "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc0"})
        EXPECT_FALSE(digest_from_hex(bad, back)) << bad;
}

}  // namespace
