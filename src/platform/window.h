// The one game window with its OpenGL compatibility context, the display
// modes, and the pumping of window and controller input into the event queue.
#pragma once

#include <vector>

#include "platform/events.h"

struct DisplayMode {
    int width = 0;
    int height = 0;
    int bits = 0;
    int refresh = 0;
};

struct WindowRequest {
    const char* title = "Rutline";
    int width = 640;  // 0: the desktop size
    int height = 480;
    int colour_bits = 16;
    int alpha_bits = 0;
    int depth_bits = 16;
    int stencil_bits = 0;
    int accum_bits = 0;
    bool fullscreen = false;
};

// Opens the window and makes its context current. False (with the reason
// reported through report_error) when there is no display or no context.
bool open_window(const WindowRequest& request);
void close_window();
bool window_is_open();

// The drawable size, or false while the window cannot be drawn (hidden,
// minimised, changing mode): the game skips drawing then.
bool begin_frame(int* width, int* height);
// Presents the frame; false once the window has gone.
bool swap_buffers();
bool switch_to_fullscreen(int width, int height);
bool switch_to_window();

// The display modes: the desktop's first, then every other distinct mode.
const std::vector<DisplayMode>& display_modes();
// Among modes at least W x H the one with the smallest excess (first wins a
// tie); else the desktop mode, or 640 x 480 when that is unknown.
DisplayMode choose_fullscreen_mode(const std::vector<DisplayMode>& modes, int width, int height,
                                   const DisplayMode* desktop);
// The list-building rule on raw modes (first = the desktop's). Pure.
std::vector<DisplayMode> build_display_mode_list(const DisplayMode& desktop,
                                                 const std::vector<DisplayMode>& offered);

// Pumps window messages and controllers into the event queue, then takes the
// head event (with a limit, a later event stays queued).
bool next_event(InputEvent* out, const ClockTime* limit);
// Only pumps (the main loop pumps once per pass before its ticks).
void pump_window_events();
