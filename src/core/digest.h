// RIPEMD-160 fingerprints: the track digest compared with the race server and
// the check of the physics shapes both use this one helper (nettle underneath).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nettle/ripemd160.h>

struct Digest160 {
    uint8_t bytes[20];
};

inline bool operator==(const Digest160& a, const Digest160& b) {
    for (int i = 0; i < 20; ++i)
        if (a.bytes[i] != b.bytes[i]) return false;
    return true;
}

// Incremental hasher: start, feed any number of byte runs, finish once.
struct DigestHasher {
    ripemd160_ctx ctx;
};

void digest_start(DigestHasher& h);
void digest_feed(DigestHasher& h, const void* bytes, size_t len);
// Gives the digest and starts the hasher afresh.
Digest160 digest_finish(DigestHasher& h);

// One-shot digest of a byte run.
Digest160 digest_of(const void* bytes, size_t len);

// Forty lower-case hexadecimal digits.
std::string digest_hex(const Digest160& d);
// Parses forty hexadecimal digits (either case); false on anything else.
bool digest_from_hex(const char* text, Digest160& out);
