#include "platform/message_box.h"

#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "core/log.h"
#include "platform/clock.h"

namespace {

// A box left open on a display nobody watches must not hold the process for
// ever: give up waiting after this long and let the caller exit.
constexpr auto kBoxPatience = std::chrono::seconds(60);

bool env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void show_box_with_patience(const char* caption, const char* text) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    // Shared state outlives a timed-out wait: the thread keeps its own reference.
    auto* shared = new (std::nothrow) Shared;
    if (!shared) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
        return;
    }
    try {
        std::thread box([shared, caption, text] {
            SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->done = true;
            shared->done_cv.notify_all();
        });
        box.detach();
    } catch (...) {
        delete shared;
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
        return;
    }
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->done_cv.wait_for(lock, kBoxPatience, [shared] { return shared->done; });
    // The process is about to exit; the shared block is left to it.
}

}  // namespace

bool message_box_allowed() {
    if (env_set("RUTLINE_NO_MESSAGE_BOX")) return false;
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver &&
        (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0))
        return false;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

void show_fatal_message(const char* caption, const char* fmt, ...) {
    // Fixed buffer: this runs on the out-of-memory path too.
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    show_fatal_text(caption, text, true);
}

void show_fatal_text(const char* caption, const char* text, bool may_allocate) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    log_printf("%s: %s\n", caption, text);
    if (!message_box_allowed()) return;
    if (may_allocate)
        show_box_with_patience(caption, text);
    else
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr);
}

void connect_log_to_platform() {
    LogPlatform p;
    p.read_clock = [](int& seconds, int& micros) {
        ClockTime now = clock_now();
        seconds = now.seconds;
        micros = now.micros;
    };
    p.show_fatal_text = show_fatal_text;
    set_log_platform(p);
}
