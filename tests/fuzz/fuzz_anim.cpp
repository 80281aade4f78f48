// Fuzzes ANIM1 sequences and LINK files; every PNG frame a sequence names
// is served as the same small picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/image_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> frame = [] {
        Image im{2, 2, 4, 1, std::vector<uint8_t>(16, 200)};
        std::vector<uint8_t> png;
        encode_png(im, png);
        return png;
    }();
    FileReader read = [](const std::string& name, std::vector<uint8_t>& bytes) {
        if (name.empty() || name[0] == 'x') return false;
        bytes = frame;
        return true;
    };
    AnimSequence anim;
    std::string error;
    decode_anim({data, size}, read, anim, error);
    std::string target;
    parse_link({data, size}, target);
    return 0;
}
