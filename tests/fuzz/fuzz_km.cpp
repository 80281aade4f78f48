// Fuzzes the ".km" model parser and writes back what it accepted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/km.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KmModel model;
    std::string error;
    if (!parse_km({data, size}, "@fuzz.km", model, error)) return 0;
    std::string text;
    encode_km(model, text);
    KmModel again;
    if (!parse_km({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, "@again.km", again,
                  error))
        __builtin_trap();  // whatever we write must read back
    return 0;
}
