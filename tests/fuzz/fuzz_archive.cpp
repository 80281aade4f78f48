// Fuzzes the ".saf" archive header reader, both as a whole file and as the
// start of a longer one.
#include <cstddef>
#include <cstdint>

#include "data/datafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ArchiveHeader whole = parse_archive_header(data, size, true);
    if (whole.status == ArchiveStatus::complete) {
        if (whole.header_length > size) __builtin_trap();
        for (const ArchiveMember& m : whole.members)
            if (m.offset < 0 || m.size < 0) __builtin_trap();
    }
    parse_archive_header(data, size, false);
    return 0;
}
