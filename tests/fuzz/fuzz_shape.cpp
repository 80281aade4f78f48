// Fuzzes the collision-shape reader.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Shape shape;
    std::string error;
    if (!parse_shape({reinterpret_cast<const char*>(data), size}, shape, error)) return 0;
    for (const ShapeSphere& s : shape.spheres)
        if (!std::isfinite(s.radius) || !std::isfinite(s.centre.x) || !std::isfinite(s.spring))
            __builtin_trap();  // an accepted shape reaches the solver as it is
    return 0;
}
