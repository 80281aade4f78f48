// Fuzzes the `timing_gates` reader and writes back what it accepted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "track/timing_gates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TimingTables t;
    read_timing_gates({reinterpret_cast<const char*>(data), size}, t);
    std::string text = write_timing_gates(t);
    TimingTables back;
    read_timing_gates(text, back);
    if (back.gates.size() != t.gates.size() || back.checkpoints.size() != t.checkpoints.size())
        __builtin_trap();  // whatever we write must read back
    return 0;
}
