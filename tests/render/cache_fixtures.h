// Shared helpers for the texture and model cache tests: files held in
// memory, the log captured to a file, and an offscreen GL context.
#pragma once

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "formats/image_texture.h"

struct MemoryFiles {
    std::map<std::string, std::vector<uint8_t>> files;

    void put(const std::string& name, const std::string& text) {
        files[name] = {text.begin(), text.end()};
    }
    FileReader reader() {
        return [this](const std::string& name, std::vector<uint8_t>& bytes) {
            auto it = files.find(name);
            if (it == files.end()) return false;
            bytes = it->second;
            return true;
        };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.first);
        return out;
    }
};

// Sends the log to a file of its own for the life of the object.
struct LogCapture {
    std::string path;
    LogCapture() {
        path = ::testing::TempDir() + "rutline_render_log_" + std::to_string(::getpid()) + ".txt";
        setenv("VEKT_LOGFILE", path.c_str(), 1);
        log_reset_for_run();
        log_printf(
            "\x13"
            "FLUSH");  // every line reaches the file at once
    }
    ~LogCapture() {
        log_reset_for_run();
        unsetenv("VEKT_LOGFILE");
        std::remove(path.c_str());
    }
    std::string text() const {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    int count(const std::string& needle) const {
        std::string t = text();
        int n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
        return n;
    }
};

// A hidden window with a GL context on SDL's offscreen driver; `ok` is false
// when this machine cannot make one.
struct OffscreenGl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool ok = false;
    OffscreenGl() {
        // The GL driver keeps a few allocations for the life of the process;
        // holding its libraries loaded lets the leak checker name (and skip)
        // them instead of reporting frames of an unloaded library.
        for (const char* lib : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libEGL.so.1", "libGL.so.1",
                                "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"})
            dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window =
            SDL_CreateWindow("rutline test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return;
        context = SDL_GL_CreateContext(window);
        ok = context && SDL_GL_MakeCurrent(window, context) == 0;
    }
    ~OffscreenGl() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};
