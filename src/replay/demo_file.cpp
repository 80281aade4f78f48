// Demo file bytes: header text, blocks, entries.
#include "replay/demo_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Little-endian: bytes 01 02 03 04 read as 0x04030201. The caller must already have checked that
// four bytes are readable at p.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Low byte first, the counterpart of get32, so a value written here reads back unchanged.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A name as it may stand in a rider entry: no field separator, no line break.
std::string clean(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c == '|') c = '/';
        if (c == '\n' || c == '\r') c = ' ';
    }
    return out;
}

// Reads one header line; false when no newline comes within kDemoMaxLine
// characters (or before the end).
bool next_line(const uint8_t* bytes, size_t len, size_t& pos, std::string& line) {
    // The line may hold at most kDemoMaxLine characters before its newline. The newline is
    // consumed but not kept, so pos ends on the next line's first byte. A '\r' before the newline
    // stays in the line.
    size_t end = pos;
    while (end < len && bytes[end] != '\n') {
        if (end - pos >= size_t(kDemoMaxLine)) return false;
        ++end;
    }
    // A last line with no newline is refused, so a header cut off mid-line fails instead of
    // yielding a partial name.
    if (end >= len) return false;
    line.assign(reinterpret_cast<const char*>(bytes + pos), end - pos);
    pos = end + 1;
    return true;
}

}  // namespace

std::string write_demo_header(const DemoHeader& h) {
    std::string out;
    char buf[96];
    // The version written is always kDemoVersion as two digits; h.version is not consulted.
    std::snprintf(buf, sizeof buf, "QZ%02d %d %d %d %d\n", kDemoVersion, int(h.riders.size()),
                  h.duration, h.laps, h.start_tick);
    out += buf;
    out += clean(h.track) + "\n";
    for (const DemoRider& r : h.riders) {
        out += clean(r.bike) + "|" + clean(r.body) + "|" + clean(r.graphics) + "|" +
               clean(r.wheels) + "|" + clean(r.head) + "\n";
        out += clean(r.number) + "\n";
        // The blank line after the name ends the entry; a version 6 reader skips lines up to it.
        out += clean(r.name) + "\n\n";
    }
    return out;
}

DemoHeaderRead read_demo_header(const uint8_t* bytes, size_t len) {
    DemoHeaderRead res;
    size_t pos = 0;
    std::string line;
    auto fail = [&](const char* why) {
        res.ok = false;
        res.reason = why;
        res.header.riders.clear();  // names read so far go with the failure
        return res;
    };
    if (!next_line(bytes, len, pos, line)) return fail("bad header line");
    // start is preset so that a shorter first line keeps the default start tick.
    int version = 0, riders = 0, duration = 0, laps = 0, start = kDemoDefaultStartTick;
    // sscanf returns the number of fields matched. "QZ05 3 0" gives 3, so laps becomes 0 and start
    // the default. Fewer than three matches (no rider count or no duration) is refused.
    int n =
        std::sscanf(line.c_str(), "QZ%d %d %d %d %d", &version, &riders, &duration, &laps, &start);
    if (n < 3) return fail("bad header");
    if (n < 5) start = kDemoDefaultStartTick;
    if (n < 4) laps = 0;
    if (version == 4) return fail("version 4 demos are not supported");
    if (version != 5 && version != 6) return fail("unknown version");
    if (riders < 0 || riders > kDemoMaxRiders) return fail("bad number of riders");
    DemoHeader& h = res.header;
    h.version = version;
    // Negative duration and laps are stored as 0; start_tick is kept as read.
    h.duration = duration < 0 ? 0 : duration;
    h.laps = laps < 0 ? 0 : laps;
    h.start_tick = start;
    if (!next_line(bytes, len, pos, h.track)) return fail("bad track line");
    if (h.track.empty()) return fail("no track");
    for (int i = 0; i < riders; ++i) {
        DemoRider r;
        if (!next_line(bytes, len, pos, line)) return fail("missing rider entries");
        std::string field[5];
        size_t start_at = 0;
        for (int f = 0; f < 5; ++f) {
            // The first four fields end at a '|'; the fifth takes the rest of the line, bars
            // included. Fewer bars leave the later fields empty: "yz|gear" gives bike "yz", body
            // "gear" and empty graphics, wheels and head.
            size_t bar = f < 4 ? line.find('|', start_at) : std::string::npos;
            field[f] = line.substr(start_at,
                                   bar == std::string::npos ? std::string::npos : bar - start_at);
            if (bar == std::string::npos) break;
            start_at = bar + 1;
        }
        r.bike = field[0];
        r.body = field[1];
        r.graphics = field[2];
        r.wheels = field[3];
        r.head = field[4];
        if (!next_line(bytes, len, pos, line)) return fail("missing rider entries");
        // Only the first three characters of the number line are kept; a shorter line is kept
        // whole.
        r.number = line.substr(0, 3);
        // A version 5 entry ends after its number line. Version 6 adds the name line and then
        // skips every line up to the blank one that closes the entry.
        if (version == 6) {
            if (!next_line(bytes, len, pos, r.name)) return fail("missing rider entries");
            do {
                if (!next_line(bytes, len, pos, line)) return fail("missing rider entries");
            } while (!line.empty());
        }
        h.riders.push_back(std::move(r));
    }
    res.ok = true;
    // pos now stands just past the header: the first block or frame starts here.
    res.length = pos;
    return res;
}

BlockRead read_demo_block(const uint8_t* bytes, size_t len, size_t pos, uint32_t previous_length,
                          DemoBlock& out) {
    // Standing exactly at the end is a clean end. Fewer than kDemoBlockHeader bytes left means a
    // block cut off.
    if (pos >= len) return BlockRead::end;
    if (len - pos < kDemoBlockHeader) return BlockRead::truncated;
    // The stored word is the length XORed with the previous block's length. Lengths 44 then 88 are
    // stored as 44 and 44 ^ 88 = 116.
    out.length = get32(bytes + pos) ^ previous_length;
    out.tick = int32_t(get32(bytes + pos + 4));
    out.type = bytes[pos + 8];
    out.payload = pos + kDemoBlockHeader;
    // Comparing with len - out.payload avoids an overflowing sum. At least kDemoBlockHeader bytes
    // remain, so out.payload <= len.
    if (out.length > kDemoMaxPayload || out.length > len - out.payload) return BlockRead::truncated;
    return BlockRead::ok;
}

std::vector<uint8_t> encode_demo_block(uint32_t previous_length, int32_t tick, uint8_t type,
                                       const uint8_t* payload, size_t len) {
    std::vector<uint8_t> out;
    out.reserve(kDemoBlockHeader + len);
    put32(out, uint32_t(len) ^ previous_length);
    put32(out, uint32_t(tick));
    out.push_back(type);
    // A zero length leaves the payload pointer unused, so it may be null.
    if (len) out.insert(out.end(), payload, payload + len);
    return out;
}

void append_demo_entry(std::vector<uint8_t>& payload, int ordinal, int32_t tick,
                       const StateRecord& r) {
    // Only the ordinal's low byte is stored. An entry is 1 + 4 + the record's bytes, which makes
    // kDemoEntrySize with a 39-byte record.
    payload.push_back(uint8_t(ordinal));
    put32(payload, uint32_t(tick));
    payload.insert(payload.end(), r.begin(), r.end());
}

std::vector<DemoStateEntry> read_demo_entries(const uint8_t* payload, size_t len) {
    std::vector<DemoStateEntry> out;
    out.reserve(len / kDemoEntrySize);
    // The loop test drops a partial tail: a 100-byte payload yields two entries and ignores the
    // last 12 bytes.
    for (size_t at = 0; at + kDemoEntrySize <= len; at += kDemoEntrySize) {
        DemoStateEntry e;
        e.ordinal = payload[at];
        e.tick = int32_t(get32(payload + at + 1));
        std::memcpy(e.record.data(), payload + at + 5, kRecordSize);
        out.push_back(e);
    }
    return out;
}

DemoScan scan_demo_blocks(const uint8_t* bytes, size_t len, size_t first) {
    DemoScan s;
    size_t pos = first;
    // The first block's length is XORed with 0, matching the writer.
    uint32_t previous = 0;
    for (;;) {
        DemoBlock b;
        BlockRead r = read_demo_block(bytes, len, pos, previous, b);
        if (r != BlockRead::ok) {
            // A clean end leaves truncated false. stopped_at is either the offset of the block
            // that failed or len.
            s.truncated = r == BlockRead::truncated;
            s.stopped_at = pos;
            return s;
        }
        s.blocks.push_back(b);
        previous = b.length;
        pos = b.payload + b.length;
    }
}

bool previous_demo_block(const uint8_t* bytes, size_t len, size_t first, size_t pos,
                         uint32_t length, size_t& out_pos, uint32_t& out_length) {
    if (pos <= first || pos + 4 > len) return false;
    // XORing the stored word with this block's length recovers the previous block's length. A
    // block of length 88 with word 116 gives 44, so the previous block starts 9 + 44 = 53 bytes
    // before pos.
    uint32_t prev = get32(bytes + pos) ^ length;
    // The previous block, header and payload, must fit between first and pos. A recovered length
    // too large for that means the chain does not hold there.
    if (prev > kDemoMaxPayload || pos - first < kDemoBlockHeader + size_t(prev)) return false;
    out_pos = pos - kDemoBlockHeader - prev;
    out_length = prev;
    return true;
}

std::string demo_bike_alias(const std::string& bike) {
    static const char* const kAliases[][2] = {{"crf250", "crf250(2008)"},
                                              {"kx250f", "kx250f(2008)"},
                                              {"rmz250", "rmz250(2008)"},
                                              {"yz250f", "yz250f(2008)"}};
    // Only an exact match is translated; any other name is returned unchanged.
    for (const auto& a : kAliases)
        if (bike == a[0]) return a[1];
    return bike;
}
