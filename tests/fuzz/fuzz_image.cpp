// Fuzzes the image decoders and what runs on their output: the first byte
// picks the decoder, the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/image.h"
#include "formats/image_texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::span<const uint8_t> bytes(data + 1, size - 1);
    Image image;
    std::string error;
    bool ok = false;
    // data[0] % 5 picks the decoder, so any first byte reaches one of the five branches.
    switch (data[0] % 5) {
        case 0:
            ok = decode_png(bytes, image, error);
            break;
        case 1:
            ok = decode_kimage(bytes, image, error);
            break;
        case 2:
            ok = decode_ppm(bytes, image, error);
            break;
        case 3:
            ok = decode_pgm(bytes, image, error);
            break;
        case 4: {
            GreyImage16 grey;
            decode_png_grey16(bytes, grey, error);
            // The 16-bit grey output has no later stage here, so the run ends.
            return 0;
        }
    }
    // Only decoded images of at most 65536 pixels go on to the mip stages.
    if (!ok || int64_t(image.width) * image.height > 1 << 16) return 0;
    // extract_custom_mips works on a copy, so build_mip_chain still gets the image as decoded.
    Image custom = image;
    std::string warning;
    extract_custom_mips(custom, "@fuzz.png", warning);
    // The top bit of the first byte picks build_mip_chain's second argument.
    build_mip_chain(image, data[0] & 0x80);
    return 0;
}
