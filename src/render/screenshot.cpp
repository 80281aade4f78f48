/*
 * Reads the back buffer, flips it top-down, encodes it as PNG and writes it under a number one
 * past the highest screenshot already among the data files. The counter is set from that listing
 * on the first save and only advanced in memory after it.
 */
#include "render/screenshot.h"

#include <cstdio>
#include <cstring>

#include "data/datafile.h"
#include "core/log.h"
#include "render/gl.h"

namespace {

struct ScreenshotState {
    ScreenshotCounter counter;
};
ScreenshotState screenshot_state;

}  // namespace

// Example: "@screenshot004.png" and "@screenshot007.png" give highest 7, so this returns 8 and
// leaves next at 9. sscanf counts a name as soon as the number converts.
unsigned take_screenshot_number(ScreenshotCounter& counter, const std::vector<std::string>& names) {
    if (!counter.started) {
        unsigned highest = 0;
        for (const std::string& full : names) {
            const char* name = full.c_str();
            if (*name == '@') ++name;
            unsigned n = 0;
            if (std::sscanf(name, "screenshot%u.ppm", &n) == 1 && n > highest) highest = n;
        }
        counter.started = true;
        counter.next = highest + 2;
        return highest + 1;
    }
    return counter.next++;
}

Image flip_rows(const unsigned char* bottom_up_rgb, int width, int height) {
    Image img;
    img.width = width;
    img.height = height;
    img.channels = 3;
    size_t row = static_cast<size_t>(width) * 3;
    img.pixels.resize(row * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&img.pixels[static_cast<size_t>(y) * row],
                    bottom_up_rgb + static_cast<size_t>(height - 1 - y) * row, row);
    return img;
}

bool save_screenshot(int width, int height) {
    if (width <= 0 || height <= 0) return false;
    std::vector<unsigned char> raw(static_cast<size_t>(width) * height * 3);
    // An alignment of 1 keeps each row at exactly width*3 bytes, the stride flip_rows assumes. At
    // width 641 the default of 4 would pad rows to 1924 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, raw.data());
    Image img = flip_rows(raw.data(), width, height);
    std::vector<uint8_t> png;
    if (!encode_png(img, png)) {
        show_message("Can't encode screenshot");
        return false;
    }
    // The number is taken only after encoding works, so a failed encode uses none. name + 1 drops
    // the '@' in the messages.
    unsigned number = take_screenshot_number(screenshot_state.counter, data_name_list());
    char name[64];
    std::snprintf(name, sizeof name, "@screenshot%03u.png", number);
    if (!data_write_all(name, png.data(), png.size())) {
        show_message("Can't write '%s'", name + 1);
        return false;
    }
    show_message("Saved \"%s\"", name + 1);
    return true;
}
