/*
 * Wraps nettle's RIPEMD-160 in a small hasher and converts 20-byte digests to and from 40
 * hexadecimal digits. digest_start must come before any digest_feed, and digest_finish writes the
 * result straight into a Digest160. digest_of chains all three steps for one buffer.
 */
#include "core/digest.h"

#include <cstring>

// digest_finish writes nettle's output straight into d.bytes, so both sizes must be 20.
static_assert(RIPEMD160_DIGEST_SIZE == sizeof(Digest160::bytes), "digest size");

namespace {

// Maps a hex digit of either case to 0..15; any other character gives -1, which digest_from_hex
// treats as failure.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void digest_start(DigestHasher& h) {
    ripemd160_init(&h.ctx);
}

void digest_feed(DigestHasher& h, const void* bytes, size_t len) {
    // A zero-length run adds nothing, so the nettle call is skipped.
    if (len == 0) return;
    ripemd160_update(&h.ctx, len, static_cast<const uint8_t*>(bytes));
}

Digest160 digest_finish(DigestHasher& h) {
    Digest160 d{};
    ripemd160_digest(&h.ctx, sizeof d.bytes, d.bytes);
    return d;
}

Digest160 digest_of(const void* bytes, size_t len) {
    DigestHasher h;
    digest_start(h);
    digest_feed(h, bytes, len);
    return digest_finish(h);
}

std::string digest_hex(const Digest160& d) {
    static const char digits[] = "0123456789abcdef";
    std::string s(40, '0');
    for (int i = 0; i < 20; ++i) {
        // Each byte becomes two digits, high nibble first: 0xA7 gives "a7".
        s[2 * i] = digits[d.bytes[i] >> 4];
        s[2 * i + 1] = digits[d.bytes[i] & 15];
    }
    return s;
}

bool digest_from_hex(const char* text, Digest160& out) {
    // The length is checked first, so the loop never reads past the terminator, and out changes
    // only when all 40 digits parse.
    if (!text || std::strlen(text) != 40) return false;
    Digest160 d{};
    for (int i = 0; i < 20; ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        d.bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    out = d;
    return true;
}
