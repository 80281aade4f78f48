// The demo file (".qzdemo"), as bytes: a text header, then binary blocks.
// Pure functions from bytes to records and back; every byte read is taken as
// hostile. The recorder and the player (replay/demo.h) stream files through
// them.
//
// Version 6 (written):
//   "QZ06 %d %d %d %d\n"      riders, race length in ticks (0: laps only),
//                             extra laps, race start tick
//   "%s\n"                    track folder
//   per rider, in slot order: "%s|%s|%s|%s|%s\n%s\n%s\n\n"
//                             bike, skins A C D B, number, name
//   blocks to the end of the file:
//     u32 length XOR the previous block's length (0 before the first)
//     i32 tick the block was written at
//     u8  type: 1 rider states, 2 message text, others skipped
//     payload: type 1 is 44-byte entries (u8 rider ordinal, i32 tick,
//              39-byte state record), type 2 the text without terminator
// The XOR chain lets a reader that knows one block's length step to either
// neighbour: a seek back walks it without an index.
//
// Versions 4 and 5 have no name line in a rider entry; their binary part is
// one frame per tick of one record per rider. Version 5 records are the
// 39-byte ones (a record without its "present" bit hides its rider); version
// 4 files are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "replay/record.h"

constexpr int kDemoVersion = 6;
constexpr int kDemoDefaultStartTick = 1792;  // 14 s
constexpr int kDemoMaxRiders = 160;
constexpr int kDemoMaxLine = 1023;
constexpr size_t kDemoEntrySize = 44;
constexpr size_t kDemoBlockHeader = 9;
// No honest block is longer: every rider's whole ring in one block.
constexpr uint32_t kDemoMaxPayload = 160u * 128u * 44u;
enum DemoBlockType : uint8_t { kBlockStates = 1, kBlockMessage = 2 };

struct DemoRider {
    std::string bike;
    // Skins in the order the bike is dressed: riding gear, helmet, bike
    // graphics, wheels (written gear, bike, wheels, helmet).
    std::string body, head, graphics, wheels;
    std::string number;  // at most 3 characters are kept on reading
    std::string name;
};

struct DemoHeader {
    int version = kDemoVersion;
    int duration = 0;  // race length in ticks, 0 for laps only
    int laps = 0;
    int start_tick = kDemoDefaultStartTick;
    std::string track;
    std::vector<DemoRider> riders;
};

// Header text as written (version 6). "|" and line breaks in names would
// break the entry: they are written as "/" and " ".
std::string write_demo_header(const DemoHeader& h);

struct DemoHeaderRead {
    bool ok = false;
    std::string reason;  // why not, for "Can't play demo '%s': reason"
    DemoHeader header;
    size_t length = 0;  // bytes of header: the blocks or frames start here
};
DemoHeaderRead read_demo_header(const uint8_t* bytes, size_t len);

// One block: its header and where its payload lies.
struct DemoBlock {
    uint32_t length = 0;
    int32_t tick = 0;
    uint8_t type = 0;
    size_t payload = 0;  // offset of the payload in the file
};
enum class BlockRead { ok, end, truncated };
// Reads the block at pos given the previous block's payload length. A
// length past the end of the bytes or above kDemoMaxPayload is truncated.
BlockRead read_demo_block(const uint8_t* bytes, size_t len, size_t pos, uint32_t previous_length,
                          DemoBlock& out);
// The block bytes for a payload.
std::vector<uint8_t> encode_demo_block(uint32_t previous_length, int32_t tick, uint8_t type,
                                       const uint8_t* payload, size_t len);

struct DemoStateEntry {
    int ordinal = 0;
    int32_t tick = 0;
    StateRecord record{};
};
void append_demo_entry(std::vector<uint8_t>& payload, int ordinal, int32_t tick,
                       const StateRecord& r);
// Whole entries of a type-1 payload; a tail shorter than an entry is ignored.
std::vector<DemoStateEntry> read_demo_entries(const uint8_t* payload, size_t len);

// Walks the whole chain of a version 6 file: every block in order, and
// where and why it stopped (for "demo info" and the tests).
struct DemoScan {
    std::vector<DemoBlock> blocks;
    bool truncated = false;
    size_t stopped_at = 0;
};
DemoScan scan_demo_blocks(const uint8_t* bytes, size_t len, size_t first);
// One block back along the chain: the block before the one at pos, whose
// payload length is `length` and whose stored word is `word`. False at the
// first block or when the chain does not hold.
bool previous_demo_block(const uint8_t* bytes, size_t len, size_t first, size_t pos,
                         uint32_t length, size_t& out_pos, uint32_t& out_length);

// The bike identifiers of four older models, as the catalogue knows them now.
std::string demo_bike_alias(const std::string& bike);
