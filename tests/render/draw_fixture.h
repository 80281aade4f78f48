// A hidden OpenGL window for drawing tests: SDL's offscreen driver gives a
// compatibility context on the software rasteriser with no display at all.
// The platform's window keeps the GL driver loaded to the end of the run, so
// the driver's own allocations are not reported as leaks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "data/datafile.h"
#include "core/log.h"
#include "platform/window.h"
#include "render/gl.h"

// A home folder of the test's own (screenshots, fixture tracks), removed
// afterwards, so nothing written here is seen by other tests.
class PrivateHome {
   public:
    PrivateHome() {
        std::string base = std::filesystem::temp_directory_path() / "rutline-test-XXXXXX";
        std::vector<char> templ(base.begin(), base.end());
        templ.push_back(0);
        if (mkdtemp(templ.data())) folder_ = templ.data();
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, had_old_ = true;
        if (!folder_.empty()) setenv("XDG_DATA_HOME", folder_.c_str(), 1);
        data_reset();
    }
    ~PrivateHome() {
        if (had_old_)
            setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        data_reset();
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

   private:
    std::string folder_, old_;
    bool had_old_ = false;
};

class GlTest : public ::testing::Test {
   public:
    static constexpr int kWidth = 320, kHeight = 240;

   protected:
    PrivateHome home;

    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        WindowRequest r;
        r.width = kWidth;
        r.height = kHeight;
        r.colour_bits = 32;
        r.depth_bits = 24;
        if (!open_window(r)) GTEST_SKIP() << "no offscreen GL here: " << last_error();
    }

    void TearDown() override { close_window(); }

    // The back buffer, RGB, bottom row first.
    std::vector<unsigned char> read_pixels() {
        std::vector<unsigned char> px(kWidth * kHeight * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }

    // Mean colour of a block of rows (0 = bottom) over the full width.
    static void mean_colour(const std::vector<unsigned char>& px, int row0, int row1,
                            double out[3]) {
        double s[3] = {0, 0, 0};
        int n = 0;
        for (int y = row0; y < row1; ++y)
            for (int x = 0; x < kWidth; ++x, ++n)
                for (int k = 0; k < 3; ++k) s[k] += px[(y * kWidth + x) * 3 + k];
        for (int k = 0; k < 3; ++k) out[k] = n ? s[k] / n : 0;
    }
};
