/*
 * Checks the window layer in two parts. First, two pure functions choose a fullscreen mode and
 * tidy the offered mode list. Then a real GL window is opened on SDL's offscreen driver. A virtual
 * controller plugged in at run time must show up as a connected joystick device. Its button press
 * must reach the game event queue and its axis must be readable. Unplugging it must leave the
 * device marked disconnected. The last test clears every display variable so that opening fails
 * with a readable message.
 */
#include "platform/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "platform/controls.h"

namespace {

// For a 1000x700 request, 1024x768 exceeds by 24 + 68 = 92 and 1280x720 by 280 + 20 = 300. 800x600
// is too small to count, so 1024x768 is chosen.
TEST(DisplayModes, FullscreenChoiceTakesSmallestExcess) {
    std::vector<DisplayMode> modes = {{1024, 768, 32, 60}, {1280, 720, 32, 60}, {800, 600, 32, 60}};
    DisplayMode desktop{1920, 1080, 32, 60};
    DisplayMode m = choose_fullscreen_mode(modes, 1000, 700, &desktop);
    EXPECT_EQ(m.width, 1024);  // excess 92 against 300
    EXPECT_EQ(m.height, 768);
    m = choose_fullscreen_mode(modes, 800, 600, &desktop);
    EXPECT_EQ(m.width, 800);
    m = choose_fullscreen_mode(modes, 2000, 1000, &desktop);  // none big enough
    EXPECT_EQ(m.width, 1920);
    // With no offered mode big enough and no desktop mode to fall back on, the answer is 640x480.
    m = choose_fullscreen_mode(modes, 2000, 1000, nullptr);
    EXPECT_EQ(m.width, 640);
    EXPECT_EQ(m.height, 480);
    // Both exceed 1000x700 by 100 (100 + 0 and 0 + 100), so the tie goes to the earlier entry.
    std::vector<DisplayMode> tie = {{1100, 700, 32, 60}, {1000, 800, 32, 60}};
    EXPECT_EQ(choose_fullscreen_mode(tie, 1000, 700, &desktop).width, 1100);  // first wins a tie
}

TEST(DisplayModes, ListPutsDesktopFirstAndDropsDuplicatesAndOddDepths) {
    DisplayMode desktop{1920, 1080, 24, 60};
    std::vector<DisplayMode> offered = {{1920, 1080, 24, 75},
                                        {1024, 768, 24, 60},
                                        {1024, 768, 12, 60},
                                        {1024, 768, 24, 75},
                                        {800, 600, 16, 60}};
    // The 75 Hz copies of 1920x1080x24 and 1024x768x24 are dropped as duplicates, and the 12-bit
    // mode is rejected. That leaves the desktop, 1024 and the 16-bit 800.
    auto list = build_display_mode_list(desktop, offered);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].width, 1920);
    EXPECT_EQ(list[1].width, 1024);
    EXPECT_EQ(list[2].width, 800);
    // A 12-bit desktop is rejected like any other 12-bit mode, so the offered 1920x1080x24 leads
    // the list instead.
    DisplayMode odd{1920, 1080, 12, 60};
    EXPECT_EQ(build_display_mode_list(odd, offered)[0].width,
              1920);  // desktop ignored, offered 1920 kept
}

// A real window and GL context on SDL's offscreen driver: no X server needed.
TEST(Window, OpensOffscreenContextAndSeesAVirtualController) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The offscreen window never has focus; controllers must still report.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    WindowRequest r;
    r.width = 320;
    r.height = 200;
    // Skipped rather than failed where the offscreen driver cannot give a GL context.
    if (!open_window(r)) GTEST_SKIP() << "no offscreen GL here: " << last_error();
    int w = 0, h = 0;
    ASSERT_TRUE(begin_frame(&w, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_TRUE(swap_buffers());
    EXPECT_GE(find_device_by_name("cursor"), 0);
    EXPECT_GE(open_axis("cursor-x"), 0);

    // Plugging a controller in while the game runs adds a device.
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 3, 0);
    ASSERT_GE(index, 0) << SDL_GetError();
    // Pumping events is what lets the attach be seen and a device added to the list.
    pump_window_events();
    int dev = -1;
    for (int i = 0; i < input_device_count(); i++)
        if (input_device(i)->kind == DeviceKind::Joystick && input_device(i)->connected) dev = i;
    ASSERT_GE(dev, 0);
    EXPECT_EQ(input_device(dev)->button_count, 3);
    SDL_Joystick* js = SDL_JoystickOpen(index);
    ASSERT_NE(js, nullptr);
    // Emptied first so the loop below sees only events caused by this press.
    clear_event_queue(game_event_queue());
    SDL_JoystickSetVirtualButton(js, 1, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(js, 0, 16000);
    SDL_JoystickUpdate();
    InputEvent e;
    bool seen = false;
    // The virtual press may need several updates to come through, so the queue is drained up to
    // ten times with a 1 ms pause.
    for (int tries = 0; tries < 10 && !seen; tries++) {
        while (next_event(&e, nullptr))
            if (e.code == (input_device(dev)->id | 1u) && e.pressed) seen = true;
        SDL_Delay(1);
        SDL_JoystickUpdate();
    }
    EXPECT_TRUE(seen);
    // The axis is looked up by the device name plus ".axis[0]"; the raw value 16000 reads back
    // unscaled.
    int axis = open_axis((input_device(dev)->name + ".axis[0]").c_str());
    ASSERT_GE(axis, 0);
    EXPECT_FLOAT_EQ(read_axis(axis), 16000.0f);
    SDL_JoystickClose(js);
    SDL_JoystickDetachVirtual(index);
    pump_window_events();
    // After detaching, the same index still names the device, now marked as not connected.
    EXPECT_FALSE(input_device(dev)->connected);
    close_window();
    EXPECT_FALSE(window_is_open());
}

TEST(Window, MissingDisplayIsAClearError) {
    // With no driver, X or Wayland display named, SDL has nothing to open on.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    WindowRequest r;
    EXPECT_FALSE(open_window(r));
    EXPECT_NE(std::string(last_error()).find("No display"), std::string::npos);
}

}  // namespace
