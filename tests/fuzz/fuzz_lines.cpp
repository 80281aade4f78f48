// Fuzzes the lines file reader: the first byte picks the track's first-lap
// and normal-lap split counts, the rest is the file. Whatever is read must
// analyse, and must write back as a file that reads as the same table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int first = data[0] & 7, normal = (data[0] >> 3) & 15;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    LineTable table;
    if (!read_lines(text, first, normal, table)) return 0;
    for (const LineSplit& s : table.splits)
        for (const LinePiece& p : s)
            if (!p.empty() && (p.successes > kCountCap || p.failures > kCountCap || p.pair_sum > kSumCap ||
                               p.own_sum > kSumCap || p.successes < 0))
                __builtin_trap();  // the caps hold for everything read
    analyse_lines(table);
    std::string once = write_lines(table);
    LineTable back;
    if (!read_lines(once, first, normal, back)) __builtin_trap();
    if (write_lines(back) != once) __builtin_trap();  // written once, it reads back as itself
    return 0;
}
