// Screenshots: "@screenshot%03d.png" in the home folder, numbered on from the
// highest screenshot already there, so a new run never overwrites an old one.
#pragma once

#include <string>
#include <vector>

#include "formats/image.h"

struct ScreenshotCounter {
    bool started = false;
    unsigned next = 0;
};

// The number the next screenshot takes. On the first call every data-file
// name is read as "screenshot%u": the highest number found (0 if none) plus 1
// is this one, and the counter then stands one further on; later calls take
// the counter and advance it by one.
unsigned take_screenshot_number(ScreenshotCounter& counter, const std::vector<std::string>& names);

// Turns the bottom-up rows that glReadPixels gives into a top-down image.
Image flip_rows(const unsigned char* bottom_up_rgb, int width, int height);

// Reads the back buffer (width x height, RGB), writes it and shows "Saved
// \"screenshot%03d.png\"". Returns false (with a message) when it could not.
bool save_screenshot(int width, int height);
