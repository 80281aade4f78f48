// Fuzzes the gzip header reader and the inflating read stream: the input is
// stored as "<scratch>/member.gz" and read back through the data-file layer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t header = parse_gzip_header(data, size);
    if (header > size) __builtin_trap();
    const std::string base = fuzz::scratch_folder() + "/member";
    fuzz::write_file(base + ".gz", {reinterpret_cast<const char*>(data), size});
    std::vector<uint8_t> out;
    data_read_all(base.c_str(), out);
    return 0;
}
