// rutline-sim image NAME OUT.png: decodes a texture exactly as the game
// would (PNG, K6/K7, PPM, the first frame of an ANIM1 sequence, a LINK's
// target), writes its base level as PNG and prints what the loader found.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "data/datafile.h"
#include "formats/image.h"
#include "formats/image_texture.h"

int cmd_image(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rutline-sim image NAME OUT.png\n");
        return 1;
    }
    TextureImage texture;
    std::string error;
    if (!load_texture_image(argv[1], TextureLoadOptions{}, texture, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Image base = texture.image;
    base.pixels.resize(size_t(base.width) * base.height * base.channels);
    base.levels = 1;
    std::vector<uint8_t> png;
    if (!encode_png(base, png) || !data_write_all(argv[2], png.data(), png.size())) {
        std::fprintf(stderr, "Can't write '%s'\n", argv[2]);
        return 1;
    }
    std::printf("source %s\n", texture.source.c_str());
    std::printf("width %d\nheight %d\nchannels %d\nlevels %d\n", base.width, base.height,
                base.channels, texture.image.levels);
    std::string markers;
    for (const char* m : {"[mip_max_alpha]", "[mip_custom]", "[compress]"})
        if (sidecar_has(texture.sidecar, m)) markers += std::string(markers.empty() ? "" : " ") + m;
    std::printf("markers %s\n", markers.empty() ? "none" : markers.c_str());
    if (texture.animated)
        std::printf("animation %d frames %d images\n", texture.anim.frame_count,
                    texture.anim.image_count);
    for (const std::string& w : texture.warnings) std::printf("%s\n", w.c_str());
    return 0;
}
