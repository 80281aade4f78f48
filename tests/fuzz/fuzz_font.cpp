// Fuzzes the generated font's metrics reader: any bytes give either no font
// or one whose cell, size, baseline and advances stay in their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FontMetrics f;
    if (!parse_font_metrics(std::string_view(reinterpret_cast<const char*>(data), size), f)) return 0;
    if (f.cell < 1 || f.cell > 256 || f.size < 1 || f.size > f.cell || f.baseline < 0 || f.baseline > f.cell)
        std::abort();
    for (float a : f.advance)
        if (a < 0 || a > float(f.cell)) std::abort();
    return 0;
}
