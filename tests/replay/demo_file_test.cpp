/*
 * Checks the demo format at the byte level. write_demo_header produces a text header that
 * read_demo_header parses back, and the reader reports how many bytes it consumed so the binary
 * blocks can follow. encode_demo_block frames payloads into a chain in which each block carries
 * the previous block's payload length. scan_demo_blocks walks that chain forwards and
 * previous_demo_block walks it backwards. Inside a payload, append_demo_entry and
 * read_demo_entries pack per-rider states, and BlockFile builds block chains after a minimal
 * header.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay/demo_file.h"

namespace {

// Copies the characters unchanged, so test text can stand for raw file bytes, including the
// non-text bytes appended after a header.
std::vector<uint8_t> bytes_of(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Keeps the byte copy alive for as long as the header read runs.
DemoHeaderRead read_text(const std::string& s) {
    std::vector<uint8_t> b = bytes_of(s);
    return read_demo_header(b.data(), b.size());
}

// Rider a gives every name field a distinct value, so a swapped field order would show. Rider b
// checks that empty fields still produce their separators and lines.
DemoHeader two_riders() {
    DemoHeader h;
    h.duration = 7680;
    h.laps = 2;
    h.start_tick = 1900;
    h.track = "motocross";
    DemoRider a;
    a.bike = "crf450(2013)";
    a.body = "gear";
    a.head = "helmet";
    a.graphics = "graphics";
    a.wheels = "wheels";
    a.number = "12";
    a.name = "Ann";
    DemoRider b;  // every name empty but the bike
    b.bike = "kx125";
    h.riders = {a, b};
    return h;
}

TEST(DemoHeader, WrittenAsTypedAndReadBack) {
    DemoHeader h = two_riders();
    // The first line holds version, rider count, duration, laps and start tick. Each rider then
    // takes one separated line in the order bike, body, graphics, wheels, head, followed by a
    // number line, a name line and an empty closing line.
    const std::string want =
        "QZ06 2 7680 2 1900\n"
        "motocross\n"
        "crf450(2013)|gear|graphics|wheels|helmet\n12\nAnn\n\n"
        "kx125||||\n\n\n\n";
    std::string text = write_demo_header(h);
    EXPECT_EQ(text, want);
    // Two bytes after the header stand for block data, and length must stop at the header's end
    // without consuming them.
    DemoHeaderRead r = read_text(text + "\x01\x02");
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.length, text.size());
    EXPECT_EQ(r.header.version, 6);
    EXPECT_EQ(r.header.duration, 7680);
    EXPECT_EQ(r.header.laps, 2);
    EXPECT_EQ(r.header.start_tick, 1900);
    EXPECT_EQ(r.header.track, "motocross");
    ASSERT_EQ(r.header.riders.size(), 2u);
    const DemoRider& a = r.header.riders[0];
    EXPECT_EQ(a.bike, "crf450(2013)");
    EXPECT_EQ(a.body, "gear");
    EXPECT_EQ(a.head, "helmet");
    EXPECT_EQ(a.graphics, "graphics");
    EXPECT_EQ(a.wheels, "wheels");
    EXPECT_EQ(a.number, "12");
    EXPECT_EQ(a.name, "Ann");
    const DemoRider& b = r.header.riders[1];
    EXPECT_EQ(b.bike, "kx125");
    // Concatenating the six fields checks in one step that none of them picked up text.
    EXPECT_EQ(b.body + b.head + b.graphics + b.wheels + b.number + b.name, "");
}

TEST(DemoHeader, SeparatorsAndLineBreaksInNamesAreReplaced) {
    DemoHeader h = two_riders();
    // Separators become '/' and line breaks become a space, so a name cannot split its entry into
    // extra fields or lines.
    h.riders[0].name = "A|n\nn";
    h.riders[0].body = "x|y";
    DemoHeaderRead r = read_text(write_demo_header(h));
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_EQ(r.header.riders.size(), 2u);
    EXPECT_EQ(r.header.riders[0].name, "A/n n");
    EXPECT_EQ(r.header.riders[0].body, "x/y");
    EXPECT_EQ(r.header.riders[0].graphics, "graphics");
    EXPECT_EQ(r.header.riders[1].bike, "kx125");
}

TEST(DemoHeader, ReadingRules) {
    // Older versions: no name line; a short first line takes defaults; the
    // number keeps 3 characters; fewer than five fields leave the rest empty.
    DemoHeaderRead r = read_text("QZ5 1 0\nstadium\nyz250f|a\n12345\nnext");
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.header.version, 5);
    // The first line has only three values, so start tick 1792 and laps 0 come from defaults.
    EXPECT_EQ(r.header.start_tick, 1792);
    EXPECT_EQ(r.header.laps, 0);
    EXPECT_EQ(r.header.riders[0].bike, "yz250f");
    EXPECT_EQ(r.header.riders[0].body, "a");
    EXPECT_EQ(r.header.riders[0].head, "");
    EXPECT_EQ(r.header.riders[0].number, "123");
    // The header ends after the number line because version 5 has no name line, which leaves
    // "next" for the blocks.
    EXPECT_EQ(r.length, std::string("QZ5 1 0\nstadium\nyz250f|a\n12345\n").size());
    // Version 6 skips extra lines up to the first empty one.
    r = read_text("QZ06 1 0 3 10\ntrack\nb||||\n7\nName\nextra\nmore\n\nBLOCKS");
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.header.riders[0].name, "Name");
    EXPECT_EQ(r.header.start_tick, 10);
    // Adding length to the literal's pointer lands just past the empty line, which shows that the
    // extra lines and the empty line itself were consumed.
    EXPECT_EQ(std::string(r.length + "QZ06 1 0 3 10\ntrack\nb||||\n7\nName\nextra\nmore\n\nBLOCKS"),
              "BLOCKS");

    const std::string long_line(1024, 'x');
    // Each string fails at a different stage: magic, version, rider count, value count, entry
    // count or line endings. An empty buffer fails as well.
    const char* bad[] = {
        "QZ04 1 0 0 0\nt\nb||||\n1\n",  // version 4 refused
        "QZ07 0 0\nt\n",                // unknown version
        "QZ06 161 0\nt\n",              // too many riders
        "QZ06 -1 0\nt\n",
        "QZ06 1\nt\n",  // fewer than three values
        "XX06 0 0\nt\n",
        "QZ06 2 0\nt\nb||||\n1\nn\n\n",  // an entry missing
        "QZ06 1 0\nt\nb||||\n1\nn\n",    // the end comes before the empty line
        "QZ06 0 0\nt",                   // no newline
        "QZ06 0 0\n\n",                  // no track
        "",
    };
    for (const char* text : bad) EXPECT_FALSE(read_text(text).ok) << text;
    // The overlong line is the first rider's bike line, reached only after the first line and the
    // track line have been accepted.
    r = read_text("QZ06 1 0\nt\n" + long_line + "\n1\nn\n\n");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.header.riders.empty());  // names read so far are dropped
    // 1023 characters and the newline are still a line.
    EXPECT_TRUE(read_text("QZ06 1 0\nt\n" + long_line.substr(1) + "\n1\nn\n\n").ok);
}

// A file of blocks after a short header.
struct BlockFile {
    // A header for zero riders, so blocks start right after the track line.
    std::vector<uint8_t> bytes = bytes_of("QZ06 0 0 0 0\nt\n");
    // Offset of the first block, passed to the scan and to the backward walk as the start of the
    // chain.
    size_t first = bytes.size();
    // Payload length of the last added block. The next block stores it so the chain can be walked
    // back; the first block stores 0.
    uint32_t previous = 0;
    std::vector<size_t> offsets;
    // Records where each block starts before appending it, so tests can compare these offsets with
    // the scan's.
    void add(int32_t tick, uint8_t type, size_t len, uint8_t fill = 0x5A) {
        std::vector<uint8_t> payload(len, fill);
        std::vector<uint8_t> b =
            encode_demo_block(previous, tick, type, payload.data(), payload.size());
        offsets.push_back(bytes.size());
        bytes.insert(bytes.end(), b.begin(), b.end());
        previous = uint32_t(len);
    }
};

TEST(DemoBlocks, BlockBytesAsTyped) {
    const uint8_t payload[] = {'h', 'i'};
    // The expected bytes fix the layout: a four-byte word, then the tick -5 as little-endian two's
    // complement 0xFB 0xFF 0xFF 0xFF, then one more byte, then the payload unchanged.
    std::vector<uint8_t> b = encode_demo_block(0x2C, -5, kBlockMessage, payload, 2);
    const std::vector<uint8_t> want = {0x2E, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 2, 'h', 'i'};
    EXPECT_EQ(b, want);
}

TEST(DemoBlocks, ChainWalksBothWaysThroughTheSameOffsets) {
    BlockFile f;
    f.add(16, kBlockStates, 88);
    // A zero-length payload, and below it an unknown type, must still advance the scan to the next
    // block.
    f.add(20, kBlockMessage, 0);
    f.add(32, kBlockStates, 132);
    f.add(40, 5, 7);  // unknown type: skipped by its length
    f.add(48, kBlockStates, 44);
    DemoScan s = scan_demo_blocks(f.bytes.data(), f.bytes.size(), f.first);
    EXPECT_FALSE(s.truncated);
    ASSERT_EQ(s.blocks.size(), 5u);
    // payload points just past each block's header, so subtracting the header size must give the
    // block's start.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.blocks[i].payload - kDemoBlockHeader, f.offsets[i]);
    EXPECT_EQ(s.blocks[3].type, 5);
    EXPECT_EQ(s.blocks[4].tick, 48);
    // Back from the last block.
    size_t at = f.offsets[4];
    // The walk starts from the last block, with that block's own payload length of 44.
    uint32_t len = 44;
    std::vector<size_t> back = {at};
    size_t prev;
    uint32_t prev_len;
    // Each call gives the start and payload length of the block before at. It returns false once
    // at is the first block, which leaves len at that block's 88.
    while (previous_demo_block(f.bytes.data(), f.bytes.size(), f.first, at, len, prev, prev_len)) {
        back.push_back(prev);
        at = prev;
        len = prev_len;
    }
    ASSERT_EQ(back.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(back[i], f.offsets[4 - i]);
    EXPECT_EQ(len, 88u);
}

TEST(DemoBlocks, TruncatedAndOversizedBlocksStopTheScan) {
    BlockFile f;
    f.add(16, kBlockStates, 88);
    f.add(32, kBlockStates, 88);
    // Cut inside the second payload.
    DemoScan s = scan_demo_blocks(f.bytes.data(), f.bytes.size() - 1, f.first);
    // Only the complete first block is returned, and stopped_at is the start of the torn block.
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.blocks.size(), 1u);
    EXPECT_EQ(s.stopped_at, f.offsets[1]);
    // Cut inside a block header.
    s = scan_demo_blocks(f.bytes.data(), f.offsets[1] + 5, f.first);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.blocks.size(), 1u);
    // A length above any honest block is refused even when the bytes are there.
    BlockFile g;
    // This is one byte over kDemoMaxPayload. Since g still holds just the header, this oversized
    // block is the first block.
    std::vector<uint8_t> big(kDemoMaxPayload + 1, 0);
    std::vector<uint8_t> b = encode_demo_block(0, 16, kBlockStates, big.data(), big.size());
    g.bytes.insert(g.bytes.end(), b.begin(), b.end());
    s = scan_demo_blocks(g.bytes.data(), g.bytes.size(), g.first);
    EXPECT_TRUE(s.truncated);
    EXPECT_TRUE(s.blocks.empty());
}

TEST(DemoBlocks, EntriesAndAShortTail) {
    std::vector<uint8_t> payload;
    StateRecord a{}, b{};
    a[0] = 1;
    b[38] = 0xEE;
    append_demo_entry(payload, 0, 64, a);
    append_demo_entry(payload, 3, -2, b);
    // Two entries take 88 bytes, 44 each. The second entry starts at byte 44 with its ordinal 3,
    // followed by 0xFE, the low byte of tick -2 in two's complement.
    ASSERT_EQ(payload.size(), 88u);
    EXPECT_EQ(payload[44], 3);
    EXPECT_EQ(payload[45], 0xFE);
    payload.push_back(9);  // a tail under one entry
    // The trailing byte is shorter than an entry, so it is dropped rather than read as a partial
    // entry.
    std::vector<DemoStateEntry> e = read_demo_entries(payload.data(), payload.size());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].ordinal, 0);
    EXPECT_EQ(e[0].tick, 64);
    EXPECT_EQ(e[0].record, a);
    EXPECT_EQ(e[1].ordinal, 3);
    EXPECT_EQ(e[1].tick, -2);
    EXPECT_EQ(e[1].record, b);
}

}  // namespace
