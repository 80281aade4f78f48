// Fuzzes the settings file (with the bike setup's keys installed, as in the
// game): the input is stored as a scratch file and read like "@config".
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/settings.h"
#include "sections.h"
#include "sim/setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooked = (install_bike_settings_hook(), true);
    (void)hooked;
    const std::string path = fuzz::scratch_folder() + "/config";
    fuzz::write_file(path, {reinterpret_cast<const char*>(data), size});
    Settings s;
    read_settings_file(s, path.c_str());
    resolve_bindings(s);
    return 0;
}
