// Fuzzes bike-setup files and the number-plate sidecar text, and reads back
// what the setup writer makes of what was taken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BikeSetup setup;
    read_setup_text(setup, reinterpret_cast<const char*>(data), size);
    // Numbers are read in single precision, so the first rewrite may move a
    // value derived in double precision by one step; after that a written
    // setup reads back the same.
    std::string first = format_setup(setup);
    BikeSetup once;
    read_setup_text(once, first.data(), first.size());
    std::string text = format_setup(once);
    BikeSetup back;
    read_setup_text(back, text.data(), text.size());
    if (format_setup(back) != text) __builtin_trap();
    std::string sidecar(reinterpret_cast<const char*>(data), size);
    number_plate_colours(sidecar.c_str());
    return 0;
}
