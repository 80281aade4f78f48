// Fuzzes `tileinfo` (first byte even) and `texturelist` (odd), then asks the
// table what the simulation asks of it and writes back what `tileinfo` took.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "track/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    TileTable table;
    std::vector<std::string> warnings;
    bool ok = data[0] % 2 ? read_texturelist(text, table) : read_tileinfo(text, table, warnings);
    if (!ok) return 0;
    for (const TileType& t : table.types) {
        int corners[4];
        transition_corners(t.transition, corners);
        for (float v : {0.0f, 3.0f, 40.0f, 1e6f}) {
            tile_friction(t, v);
            tile_roll_resist(t, v, 0.5f);
        }
    }
    if (data[0] % 2 == 0) {
        std::string again = write_tileinfo(table);
        TileTable back;
        if (!read_tileinfo(again, back, warnings) || back.types.size() != table.types.size())
            __builtin_trap();  // whatever we write must read back
    }
    return 0;
}
