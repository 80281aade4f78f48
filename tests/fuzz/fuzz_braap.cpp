// Fuzzes the ".braap" reader over each class's built-in set.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/soundtable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* cls : {"450f", "50"}) {
        EngineSoundParams p = builtin_engine_sound(cls);
        std::vector<std::string> warnings;
        parse_braap({data, size}, "@fuzz.braap", p, warnings);
        // What the synthesis relies on: taps inside the ring, lists never
        // empty nor longer than 100, a torque range that divides.
        for (int i = 0; i < kPipeTaps; ++i)
            if (p.pipe.delay[i] < 1 || p.pipe.delay[i] >= kSoundRingLength || !std::isfinite(p.pipe.gain[i]))
                __builtin_trap();
        if (p.bias.empty() || p.scale.empty() || p.bias.size() > 100 || p.scale.size() > 100) __builtin_trap();
        if (!(p.high_torque > p.low_torque) || !std::isfinite(p.min_rpm)) __builtin_trap();
    }
    return 0;
}
