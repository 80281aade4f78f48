// Fuzzes the track list: the first part is the data-file name list (one name
// a line), the second every folder's description.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sections.h"
#include "track/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = fuzz::sections(data, size, 2);
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos <= parts[0].size() && names.size() < 4096) {
        size_t end = parts[0].find('\n', pos);
        if (end == std::string::npos) end = parts[0].size();
        names.push_back(parts[0].substr(pos, end - pos));
        pos = end + 1;
    }
    const std::string& desc = parts[1];
    build_track_list(names, [&](const std::string&) { return desc; });
    return 0;
}
