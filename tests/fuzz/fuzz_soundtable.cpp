// Fuzzes the engine sound table reader and the raw sample decoder.
#include <cstddef>
#include <cstdint>

#include "formats/soundtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundTableFile table;
    SoundTableProblem problem;
    // A table accepted here must have every cell filled, so rows times columns equals the cell
    // count.
    if (parse_sound_table({data, size}, table, problem)) {
        // What the synthesis relies on.
        if (table.rows < 1 || table.rows > kMaxSoundTableSide || table.columns < 1 ||
            table.columns > kMaxSoundTableSide ||
            table.cells.size() != size_t(table.rows) * size_t(table.columns))
            __builtin_trap();
        for (const SoundTableCell& cell : table.cells) {
            if (cell.cycles < 1) __builtin_trap();
            // Each remap entry must name one of the cell's own cycles, from 0 to cycles - 1.
            for (int e : cell.remap)
                if (e < 0 || e >= cell.cycles) __builtin_trap();
        }
    }
    std::vector<float> samples;
    // Runs on every input, whether or not the table parsed. A decode that succeeds yields one
    // sample per two bytes, so a 7-byte input gives 3.
    if (decode_sound_samples({data, size}, samples) && samples.size() != size / 2) __builtin_trap();
    return 0;
}
