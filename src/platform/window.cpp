/*
 * Joins the window system to the game: it opens one window with an OpenGL context, builds the
 * fullscreen mode list, and turns SDL events into control-code events on the game queue and into
 * input-device axis and button changes. All state lives in one function-local WindowState.
 * open_window must come before any pumping, and close_window undoes it: it removes every input
 * device and drops the mode list, so the next open rebuilds both. next_event pumps pending SDL
 * events before taking from the queue, so window events reach the queue on the calling thread.
 * Event timestamps move onto the game clock through the tick offset recorded at open.
 */
#include "platform/window.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/controls.h"

namespace {

struct WindowState {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool closed = false;  // the player asked the window to go; it stays until close_window
    bool fullscreen = false;
    // Set while switch_to_fullscreen or switch_to_window runs; begin_frame refuses to start a
    // frame meanwhile.
    bool mode_change = false;
    // Drawable size in pixels, refreshed by begin_frame; a size-change event also writes it, in
    // SDL's window units.
    int width = 0;
    int height = 0;
    // False until display_modes has filled modes and desktop; close_window clears it so the next
    // display_modes call rebuilds the list.
    bool modes_built = false;
    std::vector<DisplayMode> modes;
    DisplayMode desktop;
    int64_t sdl_ticks_offset_ms = 0;         // game clock ms = SDL ticks + offset
    std::map<int, SDL_Joystick*> joysticks;  // by instance id
    // Indexes from add_input_device, -1 when there is none; mouse_device stays -1 unless
    // open_window itself added the Mouse device.
    int cursor_device = -1;
    int mouse_device = -1;
};

WindowState& window_state() {
    static WindowState state;
    return state;
}

// Whole milliseconds on the game clock with the micros truncated, e.g. 3 s and 456789 us give
// 3456.
int64_t clock_ms(ClockTime t) {
    return static_cast<int64_t>(t.seconds) * 1000 + t.micros / 1000;
}

// Maps an SDL timestamp onto the game clock through the offset recorded at open. A result later
// than now, or below zero, is replaced by now, so no event is stamped in the future; otherwise t =
// 3456 gives 3 s and 456000 us.
ClockTime event_time(uint32_t sdl_timestamp) {
    ClockTime now = clock_now();
    int64_t t = static_cast<int64_t>(sdl_timestamp) + window_state().sdl_ticks_offset_ms;
    int64_t now_ms = clock_ms(now);
    if (t > now_ms || t < 0) return now;
    ClockTime out;
    out.seconds = static_cast<int32_t>(t / 1000);
    out.micros = static_cast<int32_t>((t % 1000) * 1000);
    return out;
}

// Converts the SDL timestamp before queueing, so the queue orders window events by game-clock time
// among events from other sources.
void push(uint32_t code, bool pressed, uint32_t sdl_timestamp) {
    InputEvent e;
    e.code = code;
    e.pressed = pressed;
    e.time = event_time(sdl_timestamp);
    queue_event(game_event_queue(), e);
}

// Installed as the cursor reader by open_window; reports the pointer position in window
// coordinates, as floats.
void read_cursor(float* x, float* y) {
    int ix = 0, iy = 0;
    SDL_GetMouseState(&ix, &iy);
    *x = static_cast<float>(ix);
    *y = static_cast<float>(iy);
}

// device_index is SDL's enumeration index, not the instance id this file keys joysticks by. A
// joystick whose instance is already tracked returns early; a reconnected controller reuses its
// disconnected record so its bindings survive, and a controller that gets no device is closed
// again.
void open_joystick(int device_index) {
    WindowState& st = window_state();
    SDL_Joystick* js = SDL_JoystickOpen(device_index);
    if (!js) {
        log_printf("Can't create \"%s\"\n", SDL_JoystickNameForIndex(device_index)
                                                ? SDL_JoystickNameForIndex(device_index)
                                                : "?");
        return;
    }
    int instance = SDL_JoystickInstanceID(js);
    if (st.joysticks.count(instance)) return;
    const char* raw = SDL_JoystickName(js);
    // An empty or missing SDL name becomes Joystick.
    std::string instance_name = raw && *raw ? raw : "Joystick";
    int axes = SDL_JoystickNumAxes(js);
    int hats = SDL_JoystickNumHats(js);
    // Each hat adds four buttons (up, right, down, left) after the real ones.
    int buttons = SDL_JoystickNumButtons(js) + 4 * (hats > 0 ? hats : 0);
    // With 10 real buttons and one hat the device gets 14, the hat's directions being buttons
    // 10..13, the same layout SDL_JOYHATMOTION uses below.
    int index = reclaim_input_device(instance_name, DeviceKind::Joystick);
    if (index < 0)
        index = add_input_device(instance_name, DeviceKind::Joystick, axes, false, buttons);
    // No device was made: either no id was free, or the joystick has no axes and no buttons. It is
    // closed and not tracked.
    if (index < 0) {
        SDL_JoystickClose(js);
        return;
    }
    InputDevice* dev = input_device(index);
    // A reclaimed record was marked disconnected; system_index lets the event handlers find the
    // device by SDL instance id.
    dev->connected = true;
    dev->system_index = instance;
    st.joysticks[instance] = js;
    log_printf("Opened controller \"%s\" (%d axes, %d buttons)\n", dev->name.c_str(),
               dev->axis_count, dev->button_count);
    for (int a = 0; a < dev->axis_count; a++)
        log_printf("Adding axis \"%.200s axis %d\"\n", dev->name.c_str(), a);
}

// instance is the SDL instance id from the removal event. The input device is only marked
// disconnected, so its record and bindings wait for reclaim_input_device.
void close_joystick(int instance) {
    WindowState& st = window_state();
    auto it = st.joysticks.find(instance);
    if (it == st.joysticks.end()) return;
    int index = find_input_device(DeviceKind::Joystick, instance);
    if (index >= 0) {
        log_printf("Controller \"%s\" unplugged\n", input_device(index)->name.c_str());
        set_device_connected(index, false);
    }
    SDL_JoystickClose(it->second);
    st.joysticks.erase(it);
}

// Keeps every library loaded so far (the GL driver among them) for the rest
// of the run: a driver unloaded at context teardown leaves its allocations
// unreachable, which the memory checker reports as leaks of ours.
void pin_loaded_libraries() {
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void*) -> int {
            // The entry with an empty name (the main program) is skipped. RTLD_NOLOAD only takes
            // another reference to a library already loaded, and RTLD_NODELETE keeps it from ever
            // being unloaded.
            if (info->dlpi_name && info->dlpi_name[0])
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero continues the walk over every loaded object.
            return 0;
        },
        nullptr);
}

// Turns the requested bit counts into SDL attributes. 32 colour bits mean 8 per channel (alpha is
// asked for separately), 16 gives 5/6/5, fewer gives 5/5/5, and accumulation bits are split
// evenly, so 64 gives 16 per channel.
void set_gl_attributes(const WindowRequest& r) {
    int colour = r.colour_bits == 32 ? 24 : r.colour_bits;
    int red = 8, green = 8, blue = 8;
    if (colour <= 16) {
        red = 5;
        green = colour == 16 ? 6 : 5;
        blue = 5;
    }
    // The compatibility profile keeps the fixed-function GL calls available.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, r.alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, r.depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, r.stencil_bits);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, r.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, r.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, r.accum_bits / 4);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, r.accum_bits / 4);
}

// Judges only the environment; SDL may still fail to start video afterwards.
bool display_available() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && *driver) return true;  // the player chose one (offscreen for headless runs)
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Registered with add_fatal_close while the window is open, so the fatal path can drop the context
// and window; unlike close_window it leaves SDL, the joysticks and the input devices alone.
void close_window_for_fatal() {
    WindowState& st = window_state();
    if (st.context) SDL_GL_DeleteContext(st.context);
    if (st.window) SDL_DestroyWindow(st.window);
    st.context = nullptr;
    st.window = nullptr;
}

// Losing focus in fullscreen minimizes the window, and begin_frame then skips frames until it is
// restored.
void handle_window_event(const SDL_WindowEvent& w) {
    WindowState& st = window_state();
    switch (w.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            st.width = w.data1;
            st.height = w.data2;
            log_printf("WM_SIZE message %dx%d\n", w.data1, w.data2);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            push(kCloseCode, true, w.timestamp);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (st.fullscreen) SDL_MinimizeWindow(st.window);
            break;
        default:
            break;
    }
}

// Decodes UTF-8 by hand: one- and two-byte sequences give code points, anything longer is skipped
// whole, and only codes below 256 are queued, as pressed character events. Example: C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9 and is queued; the three bytes E2 82 AC take the else branch and are
// dropped.
void push_text(const char* utf8, uint32_t timestamp) {
    // Only Latin-1 characters fit a character code.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        uint32_t cp;
        int len;
        if (*p < 0x80) {
            cp = *p;
            len = 1;
        } else if ((*p & 0xE0) == 0xC0 && p[1]) {
            cp = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            len = 2;
        } else {
            // 0x100 marks a character that is not queued; the loop then steps over the
            // continuation bytes after the lead byte.
            cp = 0x100;
            len = 1;
            while (p[len] && (p[len] & 0xC0) == 0x80) len++;
        }
        if (cp < 256) push(cp, true, timestamp);
        p += len;
    }
}

// Handles one SDL event on the pumping thread. Keys, typed characters, mouse buttons and close
// requests become queued control codes; mouse and joystick input also updates the matching input
// device, whose button changes queue events of their own.
void handle_sdl_event(const SDL_Event& ev) {
    WindowState& st = window_state();
    switch (ev.type) {
        case SDL_QUIT:
            push(kCloseCode, true, ev.quit.timestamp);
            break;
        case SDL_WINDOWEVENT:
            handle_window_event(ev.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool down = ev.type == SDL_KEYDOWN;
            int scan = scan_code_for_sdl(ev.key.keysym.scancode);
            // A key with no set-1 code queues no key event, though it may still type a character
            // below.
            if (scan) push(kKeyCodeBase | static_cast<uint32_t>(scan), down, ev.key.timestamp);
            // Keys that type a control character (text input gives none for them).
            if (down) {
                switch (ev.key.keysym.scancode) {
                    case SDL_SCANCODE_TAB:
                        push(9, true, ev.key.timestamp);
                        break;
                    case SDL_SCANCODE_RETURN:
                    case SDL_SCANCODE_KP_ENTER:
                        push(13, true, ev.key.timestamp);
                        break;
                    case SDL_SCANCODE_BACKSPACE:
                        push(8, true, ev.key.timestamp);
                        break;
                    case SDL_SCANCODE_ESCAPE:
                        push(27, true, ev.key.timestamp);
                        break;
                    default:
                        break;
                }
            }
            break;
        }
        case SDL_TEXTINPUT:
            push_text(ev.text.text, ev.text.timestamp);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            bool down = ev.type == SDL_MOUSEBUTTONDOWN;
            int b = ev.button.button;
            // Left, middle and right queue their fixed mouse codes whether or not a Mouse device
            // exists.
            if (b == SDL_BUTTON_LEFT) push(kMouseLeftCode, down, ev.button.timestamp);
            if (b == SDL_BUTTON_MIDDLE) push(kMouseMiddleCode, down, ev.button.timestamp);
            if (b == SDL_BUTTON_RIGHT) push(kMouseRightCode, down, ev.button.timestamp);
            if (st.mouse_device >= 0) {
                // Mouse.key[0] left, [1] right, [2] middle.
                int index = b == SDL_BUTTON_LEFT     ? 0
                            : b == SDL_BUTTON_RIGHT  ? 1
                            : b == SDL_BUTTON_MIDDLE ? 2
                                                     : b - 1;
                // Device times are game-clock ms (SDL ticks plus offset), as set_device_button
                // expects; any other SDL button b passes index b - 1, so button 4 gives 3.
                set_device_button(
                    st.mouse_device, index, down,
                    static_cast<int64_t>(ev.button.timestamp) + st.sdl_ticks_offset_ms);
            }
            break;
        }
        case SDL_MOUSEMOTION:
            if (st.mouse_device >= 0) {
                // Motion adds to axes 0 and 1 and the wheel to axis 2; since the Mouse device has
                // relative axes, read_axis gives the sum since its last read.
                add_device_motion(st.mouse_device, 0, static_cast<float>(ev.motion.xrel));
                add_device_motion(st.mouse_device, 1, static_cast<float>(ev.motion.yrel));
            }
            break;
        case SDL_MOUSEWHEEL:
            if (st.mouse_device >= 0)
                add_device_motion(st.mouse_device, 2, static_cast<float>(ev.wheel.y));
            break;
        case SDL_JOYAXISMOTION: {
            int index = find_input_device(DeviceKind::Joystick, ev.jaxis.which);
            // Folds -32768 into -32767 so the range is symmetric, -32767..32767.
            int v = ev.jaxis.value < -32767 ? -32767 : ev.jaxis.value;
            set_device_axis(index, ev.jaxis.axis, static_cast<float>(v));
            break;
        }
        case SDL_JOYBUTTONDOWN:
        case SDL_JOYBUTTONUP: {
            int index = find_input_device(DeviceKind::Joystick, ev.jbutton.which);
            set_device_button(index, ev.jbutton.button, ev.type == SDL_JOYBUTTONDOWN,
                              static_cast<int64_t>(ev.jbutton.timestamp) + st.sdl_ticks_offset_ms);
            break;
        }
        case SDL_JOYHATMOTION: {
            int index = find_input_device(DeviceKind::Joystick, ev.jhat.which);
            auto it = st.joysticks.find(ev.jhat.which);
            if (index < 0 || it == st.joysticks.end()) break;
            // Hat buttons follow the real buttons, four per hat in the order up, right, down,
            // left: hat 1 on a 10-button stick covers 14..17. All four are set on every hat event,
            // so a diagonal holds two down and centring releases all.
            int first = SDL_JoystickNumButtons(it->second) + 4 * ev.jhat.hat;
            const Uint8 dirs[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
            for (int i = 0; i < 4; i++)
                set_device_button(index, first + i, (ev.jhat.value & dirs[i]) != 0,
                                  static_cast<int64_t>(ev.jhat.timestamp) + st.sdl_ticks_offset_ms);
            break;
        }
        case SDL_JOYDEVICEADDED:
            // which is an enumeration index for an added device but an instance id for a removed
            // one.
            open_joystick(ev.jdevice.which);
            break;
        case SDL_JOYDEVICEREMOVED:
            close_joystick(ev.jdevice.which);
            break;
        default:
            break;
    }
}

}  // namespace

// Keeps depths 8, 15, 16, 24 and 32 only. The desktop mode comes first when usable, then each
// offered mode whose width, height and depth are not listed yet; refresh is not compared, so
// 1920x1080x32 at 60 Hz then at 144 Hz keeps only the 60 Hz entry.
std::vector<DisplayMode> build_display_mode_list(const DisplayMode& desktop,
                                                 const std::vector<DisplayMode>& offered) {
    auto usable = [](int bits) {
        return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    };
    std::vector<DisplayMode> list;
    if (usable(desktop.bits)) {
        list.push_back(desktop);
        log_printf("Registry mode is %dx%dx%d@%dhz\n", desktop.width, desktop.height, desktop.bits,
                   desktop.refresh);
    } else {
        log_printf("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop.width, desktop.height,
                   desktop.bits, desktop.refresh);
    }
    for (const DisplayMode& m : offered) {
        if (!usable(m.bits)) {
            log_printf("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits,
                       m.refresh);
            continue;
        }
        bool seen = false;
        for (const DisplayMode& l : list)
            if (l.width == m.width && l.height == m.height && l.bits == m.bits) seen = true;
        if (seen) continue;
        log_printf("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits, m.refresh);
        list.push_back(m);
    }
    return list;
}

// Picks the fitting mode with the least width plus height to spare; on a tie the earlier mode
// stays. For 800x600, 1024x768 spares 392 and 1280x720 spares 600, so 1024x768 wins. With nothing
// fitting, the desktop mode if it has a size, else 640x480.
DisplayMode choose_fullscreen_mode(const std::vector<DisplayMode>& modes, int width, int height,
                                   const DisplayMode* desktop) {
    const DisplayMode* best = nullptr;
    long best_excess = 0;
    for (const DisplayMode& m : modes) {
        if (m.width == 0 && m.height == 0) break;  // the end of a terminated list
        if (m.width < width || m.height < height) continue;
        long excess = static_cast<long>(m.width) + m.height - width - height;
        if (!best || excess < best_excess) {
            best = &m;
            best_excess = excess;
        }
    }
    if (best) return *best;
    if (desktop && desktop->width > 0 && desktop->height > 0) return *desktop;
    DisplayMode fallback;
    fallback.width = 640;
    fallback.height = 480;
    return fallback;
}

// Reads display 0 only, once. Before the window opens it may start SDL video itself so the
// settings can list modes; with no display, or when SDL fails to start, the list stays empty and
// the next call tries again.
const std::vector<DisplayMode>& display_modes() {
    WindowState& st = window_state();
    // The settings' video-mode list is built before the window opens.
    if (!st.modes_built && !SDL_WasInit(SDL_INIT_VIDEO) && display_available()) {
        // Set before SDL starts video, as in open_window, so SDL installs no SIGINT or SIGTERM
        // handlers of its own.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) log_printf("SDL: %s\n", SDL_GetError());
    }
    if (!st.modes_built && SDL_WasInit(SDL_INIT_VIDEO)) {
        st.modes_built = true;
        SDL_DisplayMode dm;
        if (SDL_GetDesktopDisplayMode(0, &dm) == 0)
            st.desktop = {dm.w, dm.h, static_cast<int>(SDL_BITSPERPIXEL(dm.format)),
                          dm.refresh_rate};
        std::vector<DisplayMode> offered;
        int n = SDL_GetNumDisplayModes(0);
        for (int i = 0; i < n; i++) {
            if (SDL_GetDisplayMode(0, i, &dm) == 0)
                offered.push_back(
                    {dm.w, dm.h, static_cast<int>(SDL_BITSPERPIXEL(dm.format)), dm.refresh_rate});
        }
        st.modes = build_display_mode_list(st.desktop, offered);
    }
    return st.modes;
}

// A call while a window is open returns true at once. When the window or context fails, video and
// joystick are quit again and false is returned; on success the input devices and controllers are
// set up as well.
bool open_window(const WindowRequest& r) {
    WindowState& st = window_state();
    if (st.window) return true;
    int threaded = option_flag("threaded", 0);
    log_printf("Options:\n");
    log_printf("%10s [%s]\n", "threaded:", threaded ? "on" : "off");
    if (threaded)
        log_printf(
            "Window messages are pumped on the main thread: the window system allows no other\n");
    if (!display_available()) {
        report_error(
            "No display to open the window on (DISPLAY is not set; SDL_VIDEODRIVER=offscreen runs "
            "without one)");
        return false;
    }
    // Our own SIGINT/SIGTERM handlers ask for an orderly quit; SDL's must not replace them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
        log_printf("SDL: %s\n", SDL_GetError());
        report_error("Can't create window!");
        return false;
    }
    // With the game clock at 5000 ms and SDL at tick 200 the offset is 4800, so an event at tick
    // 350 is stamped 5150 ms.
    st.sdl_ticks_offset_ms = clock_ms(clock_now()) - static_cast<int64_t>(SDL_GetTicks());
    log_printf("Video driver: %s\n", SDL_GetCurrentVideoDriver());
    // Called for its side effect: desktop and modes must be filled before the size fallback and
    // the fullscreen choice below read them.
    display_modes();

    int width = r.width, height = r.height;
    bool fullscreen = r.fullscreen || option_flag("fullscreen", 0);
    // A zero or negative size asks for the desktop size, or 640x480 when that is unknown.
    if (width <= 0 || height <= 0) {
        width = st.desktop.width > 0 ? st.desktop.width : 640;
        height = st.desktop.height > 0 ? st.desktop.height : 480;
    }
    log_printf("Choosing pixel format\n");
    set_gl_attributes(r);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    DisplayMode chosen{};
    if (fullscreen) {
        // The window takes the chosen mode's size, which can be larger than the one asked for.
        chosen = choose_fullscreen_mode(st.modes, width, height, &st.desktop);
        width = chosen.width;
        height = chosen.height;
        flags |= SDL_WINDOW_FULLSCREEN;
    }
    st.window = SDL_CreateWindow(r.title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                 height, flags);
    if (!st.window) {
        log_printf("SDL: %s\n", SDL_GetError());
        // Fewer bits may still give a context on a modest driver.
        log_printf("No suitable pixel formats found\n");
        report_error("Can't create window!");
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
        return false;
    }
    log_printf("Creating OpenGL context\n");
    st.context = SDL_GL_CreateContext(st.window);
    if (!st.context) {
        log_printf("SDL: %s\n", SDL_GetError());
        report_error("Couldn't create OpenGL context");
        SDL_DestroyWindow(st.window);
        st.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
        return false;
    }
    SDL_GL_MakeCurrent(st.window, st.context);
    // Runs after the context exists, so the GL driver is among the libraries pinned.
    pin_loaded_libraries();
    // Interval 1 asks SDL to wait for vertical sync on each swap.
    if (SDL_GL_SetSwapInterval(1) != 0)
        log_printf("No swap interval: frames are paced by the game clock\n");
    st.fullscreen = fullscreen;
    st.closed = false;
    // The drawable size in pixels, which begin_frame reports to the game.
    SDL_GL_GetDrawableSize(st.window, &st.width, &st.height);
    add_fatal_close(close_window_for_fatal);

    // Input devices: the pointer, the mouse as a device, then the controllers.
    add_control_aliases();
    set_cursor_reader(read_cursor);
    // Looked up first so a second open does not add another device of that name.
    st.cursor_device = find_device_by_name("cursor");
    if (st.cursor_device < 0)
        st.cursor_device = add_input_device("cursor", DeviceKind::Cursor, 2, false, 0);
    // dinputsticksonly defaults to on, so by default no Mouse device is added and mouse buttons
    // queue only the fixed mouse codes.
    if (!option_flag("dinputsticksonly", 1) && find_device_by_name("Mouse") < 0)
        st.mouse_device = add_input_device("Mouse", DeviceKind::Mouse, 3, true, 3);
    if (option_flag("dinput", 1)) {
        log_printf("Controller roll call...\n");
        // Controllers present now are opened by index; later ones arrive as SDL_JOYDEVICEADDED
        // events.
        for (int i = 0; i < SDL_NumJoysticks(); i++) open_joystick(i);
        log_printf("End of controller roll call\n");
        SDL_JoystickEventState(SDL_ENABLE);
    } else {
        log_printf("Controllers disabled\n");
        SDL_JoystickEventState(SDL_IGNORE);
    }
    // Makes SDL send SDL_TEXTINPUT events, which push_text turns into character codes.
    SDL_StartTextInput();
    return true;
}

// The fatal close is removed before the window goes, so the fatal path never touches a destroyed
// window; fullscreen is left before the window is destroyed.
void close_window() {
    WindowState& st = window_state();
    if (!st.window) return;
    remove_fatal_close(close_window_for_fatal);
    if (st.fullscreen) SDL_SetWindowFullscreen(st.window, 0);
    log_printf("Deleting OpenGL context\n");
    SDL_GL_DeleteContext(st.context);
    st.context = nullptr;
    log_printf("Destroying window\n");
    SDL_DestroyWindow(st.window);
    st.window = nullptr;
    log_printf("Closing input devices\n");
    for (auto& [instance, js] : st.joysticks) SDL_JoystickClose(js);
    st.joysticks.clear();
    close_all_axes();
    remove_all_input_devices();
    set_cursor_reader(nullptr);
    st.cursor_device = -1;
    st.mouse_device = -1;
    // The mode list is dropped so display_modes rebuilds it for the next open.
    st.modes_built = false;
    st.modes.clear();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);
    // The last subsystem out also releases SDL's desktop-bus connection.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    log_printf("Window shutdown complete\n");
}

bool window_is_open() {
    return window_state().window != nullptr;
}

// Returns false, writing no size, when no frame should be drawn: no window, a mode switch under
// way, a hidden or minimized window, or an empty drawable. Otherwise it refreshes the drawable
// size and reports it.
bool begin_frame(int* width, int* height) {
    WindowState& st = window_state();
    if (!st.window || st.mode_change) return false;
    Uint32 flags = SDL_GetWindowFlags(st.window);
    if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return false;
    SDL_GL_GetDrawableSize(st.window, &st.width, &st.height);
    if (st.width <= 0 || st.height <= 0) return false;
    *width = st.width;
    *height = st.height;
    return true;
}

bool swap_buffers() {
    WindowState& st = window_state();
    if (!st.window) return false;
    SDL_GL_SwapWindow(st.window);
    return true;
}

// Only the chosen size is matched to SDL's closest display mode, and when none is close the window
// keeps its present fullscreen mode. fullscreen records whether the switch took.
bool switch_to_fullscreen(int width, int height) {
    WindowState& st = window_state();
    if (!st.window) return false;
    st.mode_change = true;
    DisplayMode m = choose_fullscreen_mode(display_modes(), width, height, &st.desktop);
    SDL_DisplayMode want{};
    want.w = m.width;
    want.h = m.height;
    SDL_DisplayMode got{};
    bool ok = true;
    // The depth stays the desktop's: only the size is asked for.
    if (SDL_GetClosestDisplayMode(0, &want, &got)) SDL_SetWindowDisplayMode(st.window, &got);
    if (SDL_SetWindowFullscreen(st.window, SDL_WINDOW_FULLSCREEN) != 0) {
        log_printf("Can't switch to fullscreen: %s\n", SDL_GetError());
        ok = false;
    }
    st.fullscreen = ok;
    st.mode_change = false;
    return ok;
}

// fullscreen is cleared even when SDL refuses; the return value reports that.
bool switch_to_window() {
    WindowState& st = window_state();
    if (!st.window) return false;
    st.mode_change = true;
    bool ok = SDL_SetWindowFullscreen(st.window, 0) == 0;
    st.fullscreen = false;
    st.mode_change = false;
    return ok;
}

// Drains every pending SDL event; before open_window or after close_window it does nothing.
void pump_window_events() {
    if (!window_state().window) return;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle_sdl_event(ev);
}

// Pumping first lets events raised since the last call take their time-ordered places before the
// head is taken.
bool next_event(InputEvent* out, const ClockTime* limit) {
    pump_window_events();
    return take_event(game_event_queue(), limit, out);
}

#if defined(__SANITIZE_ADDRESS__)
// The desktop bus library that SDL's X11 input-method support loads keeps a
// buffer for the life of the process; that is the system's, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    // Suppresses leak reports whose stack passes through that library.
    return "leak:libdbus-1.so\n";
}
// Keeps the list of matched suppressions out of the sanitizer's report.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
#endif
