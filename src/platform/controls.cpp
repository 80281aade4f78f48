/*
 * Keeps the process's input devices and converts between control names and numeric control codes.
 * A key's code is kKeyCodeBase plus its set-1 scan code, reached from SDL scancodes through one
 * table; a device button's code is the device id in bits 16..30 with the button number in the low
 * byte. Names are matched against special names, SDL scancode names and a fixed list, first
 * case-exact and then ignoring case, and last as hex codes or "Device button N". Devices are
 * registered with add_input_device, which keeps names and ids unique; button changes go to the
 * game event queue with time stamps held to our clock, and axes are read through handles between
 * open_axis and close_axis.
 */
#include "platform/controls.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/events.h"

namespace {

struct ScanMap {
    SDL_Scancode sdl;
    int scan;
};

// SDL speaks USB usages; bindings speak PC set-1 codes (0x100 + code for the
// keys that send an 0xE0 prefix).
const ScanMap kScanMap[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_KP_EQUALS, 0x59},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},
    // Extended keys.
    {SDL_SCANCODE_KP_ENTER, 0x11C},
    {SDL_SCANCODE_RCTRL, 0x11D},
    {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_VOLUMEDOWN, 0x12E},
    {SDL_SCANCODE_VOLUMEUP, 0x130},
    {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_PRINTSCREEN, 0x137},
    {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145},
    {SDL_SCANCODE_HOME, 0x147},
    {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_LEFT, 0x14B},
    {SDL_SCANCODE_RIGHT, 0x14D},
    {SDL_SCANCODE_END, 0x14F},
    {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152},
    {SDL_SCANCODE_DELETE, 0x153},
    {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_APPLICATION, 0x15D},
};

// "Space" and " " both give 57, and fixed_key_name returns the first listed, "Space"; extended
// keys use 0x100 plus the code, as "Right Ctrl" 285 is 0x11D in kScanMap.
struct FixedKey {
    const char* name;
    int scan;
};

const FixedKey kFixedKeys[] = {
    {"Esc", 1},         {"0", 11},
    {"1", 2},           {"2", 3},
    {"3", 4},           {"4", 5},
    {"5", 6},           {"6", 7},
    {"7", 8},           {"8", 9},
    {"9", 10},          {"A", 30},
    {"B", 48},          {"C", 46},
    {"D", 32},          {"E", 18},
    {"F", 33},          {"G", 34},
    {"H", 35},          {"I", 23},
    {"J", 36},          {"K", 37},
    {"L", 38},          {"M", 50},
    {"N", 49},          {"O", 24},
    {"P", 25},          {"Q", 16},
    {"R", 19},          {"S", 31},
    {"T", 20},          {"U", 22},
    {"V", 47},          {"W", 17},
    {"X", 45},          {"Y", 21},
    {"Z", 44},          {"-", 12},
    {"=", 13},          {"[", 26},
    {"]", 27},          {";", 39},
    {"'", 40},          {"`", 41},
    {"\\", 43},         {",", 51},
    {".", 52},          {"/", 53},
    {"Backspace", 14},  {"Tab", 15},
    {"Enter", 28},      {"Left Ctrl", 29},
    {"Left Shift", 42}, {"Right Shift", 54},
    {"Space", 57},      {" ", 57},
    {"Caps Lock", 58},  {"Right Ctrl", 285},
    {"Insert", 338},    {"Delete", 339},
    {"Home", 327},      {"End", 335},
    {"Page Up", 329},   {"Page Down", 337},
    {"Up", 328},        {"Down", 336},
    {"Left", 331},      {"Right", 333},
    {"F1", 59},         {"F2", 60},
    {"F3", 61},         {"F4", 62},
    {"F5", 63},         {"F6", 64},
    {"F7", 65},         {"F8", 66},
    {"F9", 67},         {"F10", 68},
    {"F11", 87},        {"F12", 88},
    {"Pause", 69},      {"Num Lock", 325},
    {"Keypad /", 309},  {"Keypad *", 55},
    {"Keypad -", 74},   {"Keypad 7", 71},
    {"Keypad 8", 72},   {"Keypad 9", 73},
    {"Keypad +", 78},   {"Keypad 4", 75},
    {"Keypad 5", 76},   {"Keypad 6", 77},
    {"Keypad 1", 79},   {"Keypad 2", 80},
    {"Keypad 3", 81},   {"Keypad Enter", 284},
    {"Keypad 0", 82},   {"Keypad .", 83},
};
// Pins the entry count, so an entry added or lost by mistake stops the build.
static_assert(sizeof kFixedKeys / sizeof kFixedKeys[0] == 98);

// Matched before every other name in each pass of code_for_name, and first in name_for_code.
struct SpecialName {
    const char* name;
    uint32_t code;
};
const SpecialName kSpecialNames[] = {
    {"Close", kCloseCode},
    {"Mouse Left", kMouseLeftCode},
    {"Mouse Middle", kMouseMiddleCode},
    {"Mouse Right", kMouseRightCode},
};

// A slot handed out by open_axis; open false marks it free for reuse.
struct AxisHandle {
    int device = -1;
    int axis = 0;
    bool open = false;
};

// Every input device, the open axis handles and the system key names.
struct InputState {
    // Indices into this vector are the device numbers the other functions take; entries are only
    // ever appended or cleared all together, so an index stays valid until
    // remove_all_input_devices.
    std::vector<InputDevice> devices;
    std::vector<AxisHandle> axes;
    bool system_names_read = false;
    // Indexed by set-1 code including the extended 0x100 range; empty where no SDL scancode maps
    // to the code.
    std::string system_names[512];
    // When set, every Cursor-kind device is read through it instead of its stored axis values.
    void (*cursor_reader)(float*, float*) = nullptr;
};

InputState& input_state() {
    static InputState state;
    return state;
}

// Runs once per process; later calls return at once.
void read_system_names() {
    InputState& st = input_state();
    if (st.system_names_read) return;
    st.system_names_read = true;
    for (int scan = 0; scan < 512; scan++) {
        int sdl = sdl_for_scan_code(scan);
        // Scancode names do not follow the keyboard layout, so a settings
        // file means the same keys on every machine.
        if (sdl) st.system_names[scan] = SDL_GetScancodeName(static_cast<SDL_Scancode>(sdl));
    }
}

bool names_equal(const char* a, const char* b, bool ignore_case) {
    return ignore_case ? compare_names(a, b) == 0 : std::strcmp(a, b) == 0;
}

// Needs "0x" or "0X", at least one hex digit and nothing after, up to 0x1FF so the result stays
// within the 512 key codes: "0x1c" gives kKeyCodeBase + 28, while "0x200" and "0x1cz" are refused.
bool parse_hex_code(const char* name, uint32_t* code) {
    if (name[0] != '0' || (name[1] != 'x' && name[1] != 'X') ||
        !std::isxdigit(static_cast<unsigned char>(name[2])))
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(name + 2, &end, 16);
    if (*end != 0 || v > 0x1FF) return false;
    *code = kKeyCodeBase + static_cast<uint32_t>(v);
    return true;
}

// "Device.key[3]" or "Device button 3"; "Device.axis[1]" or "Device axis 1".
bool parse_device_part(const char* name, const char* dotted, const char* spaced,
                       std::string* device, int* index) {
    char dev[64];
    int n = -1;
    char tail;
    char fmt1[32], fmt2[32];
    // The formats are built per call, e.g. "%63[^.].key[%d]%c" for "key", so "Joystick1.key[0]"
    // yields device "Joystick1" and index 0, and "Mouse button 2" yields "Mouse" and 2.
    std::snprintf(fmt1, sizeof fmt1, "%%63[^.].%s[%%d]%%c", dotted);
    std::snprintf(fmt2, sizeof fmt2, "%%63s %s %%d%%c", spaced);
    // The dotted form needs only the device and index to match; the spaced form must match exactly
    // two items, so any character after the number, caught by %c, refuses it.
    if (std::sscanf(name, fmt1, dev, &n, &tail) >= 2 ||
        std::sscanf(name, fmt2, dev, &n, &tail) == 2) {
        *device = dev;
        *index = n;
        return true;
    }
    return false;
}

}  // namespace

int scan_code_for_sdl(int sdl_scancode) {
    for (const ScanMap& m : kScanMap)
        if (m.sdl == sdl_scancode) return m.scan;
    return 0;
}

// A set-1 code with two SDL scancodes, such as 0x2B, gives the first listed, backslash; 0 when
// none.
int sdl_for_scan_code(int scan_code) {
    for (const ScanMap& m : kScanMap)
        if (m.scan == scan_code) return m.sdl;
    return 0;
}

const char* fixed_key_name(int scan_code) {
    for (const FixedKey& k : kFixedKeys)
        if (k.scan == scan_code) return k.name;
    return nullptr;
}

// Returns -1, which is no scan code, when no name matches; with ignore_case the comparison is
// compare_names.
int fixed_key_code(const char* name, bool ignore_case) {
    for (const FixedKey& k : kFixedKeys)
        if (names_equal(k.name, name, ignore_case)) return k.scan;
    return -1;
}

const char* system_key_name(int scan_code) {
    // Returns an empty string, never null, when out of range or when SDL gave no name, so callers
    // test the first character.
    if (scan_code < 0 || scan_code >= 512) return "";
    read_system_names();
    return input_state().system_names[scan_code].c_str();
}

void add_control_aliases() {
    static const char* const kAliases[][2] = {
        {"cursor-x", "cursor.axis[0]"},        {"cursor-y", "cursor.axis[1]"},
        {"mouse-x", "Mouse.axis[0]"},          {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},        {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},      {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"},  {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
        // The pointer's buttons, as the menus name them.
        {"cursor-left", "Mouse Left"},         {"cursor-right", "Mouse Right"},
    };
    // Each default is added only when the name does not already resolve to exactly that target.
    for (const auto& a : kAliases)
        if (std::strcmp(resolve_alias(a[0]), a[1]) != 0) add_alias(a[0], a[1]);
}

bool code_for_name(const char* raw_name, uint32_t* code) {
    if (!raw_name) return false;
    const char* name = resolve_alias(raw_name);
    read_system_names();
    InputState& st = input_state();
    // Pass 0 compares exactly and pass 1 ignores case, so an exact match anywhere beats a
    // case-blind one; within a pass special names come first, then SDL names, then fixed names.
    for (int pass = 0; pass < 2; pass++) {
        bool blind = pass == 1;
        for (const SpecialName& s : kSpecialNames) {
            if (names_equal(s.name, name, blind)) {
                *code = s.code;
                return true;
            }
        }
        for (int scan = 0; scan < 512; scan++) {
            const std::string& sys = st.system_names[scan];
            if (!sys.empty() && names_equal(sys.c_str(), name, blind)) {
                *code = kKeyCodeBase + static_cast<uint32_t>(scan);
                return true;
            }
        }
        int fixed = fixed_key_code(name, blind);
        if (fixed >= 0) {
            *code = kKeyCodeBase + static_cast<uint32_t>(fixed);
            return true;
        }
    }
    // Hex codes are tried only after every name has failed, so a key whose name looks like hex
    // keeps its name meaning.
    if (parse_hex_code(name, code)) return true;
    std::string device;
    int n = -1;
    if (parse_device_part(name, "key", "button", &device, &n)) {
        int d = find_device_by_name(device);
        // The button must exist on the device and fit the low byte (0..255); button 3 on a device
        // with id 0x42410000 gives 0x42410003.
        if (d >= 0 && n >= 0 && n <= 255 && n < st.devices[d].button_count) {
            *code = st.devices[d].id | static_cast<uint32_t>(n);
            return true;
        }
    }
    return false;
}

const char* name_for_code(uint32_t code) {
    for (const SpecialName& s : kSpecialNames)
        if (s.code == code) return s.name;
    if (code >= kKeyCodeBase && code < kKeyCodeBase + 0x200) {
        int scan = static_cast<int>(code - kKeyCodeBase);
        const char* sys = system_key_name(scan);
        if (*sys) return sys;
        if (const char* fixed = fixed_key_name(scan)) return fixed;
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", scan);
        // The text is in a local buffer, so what store_name returns for it is given back, not buf.
        return store_name(buf);
    }
    uint32_t id = code & 0x7FFF0000u;
    // Bits 16..30 hold the device id; a code with none there belongs to no device.
    if (id == 0) return nullptr;
    for (const InputDevice& d : input_state().devices) {
        if (d.id == id) {
            // The device name is cut at 1000 characters so the whole line fits the buffer.
            char buf[1100];
            std::snprintf(buf, sizeof buf, "%.1000s button %d", d.name.c_str(),
                          static_cast<int>(code & 0xFF));
            return store_name(buf);
        }
    }
    return nullptr;
}

// Drops spaces, dots and other whitespace because the binding forms split on them: "%63[^.]" ends
// at a dot and "%63s" at whitespace. A taken name gets "#2", "#3" and on: with "Pad" and "Pad#2"
// taken, "Pad" becomes "Pad#3".
std::string device_name_for(const std::string& instance_name,
                            const std::vector<std::string>& taken) {
    std::string base;
    for (char c : instance_name)
        if (c != ' ' && c != '.' && !std::isspace(static_cast<unsigned char>(c))) base += c;
    // Longer names could never be read back from a binding.
    if (base.size() > 55) base.resize(55);
    // A name made only of dropped characters falls back to "Device".
    if (base.empty()) base = "Device";
    auto is_taken = [&](const std::string& n) {
        return std::find(taken.begin(), taken.end(), n) != taken.end();
    };
    if (!is_taken(base)) return base;
    for (int i = 2;; i++) {
        std::string candidate = base + "#" + std::to_string(i);
        if (!is_taken(candidate)) return candidate;
    }
}

// Even-position bytes are summed into 16 bits and odd ones into 8, combined, masked to 15 bits and
// shifted to bits 16..30: for "AB", s is 65 and t 66, (65 + 256*66) & 0x7FFF is 0x4241, so the id
// is 0x42410000.
uint32_t device_id_for(const std::string& name, const std::vector<uint32_t>& taken) {
    uint16_t s = 0;
    uint8_t t = 0;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i % 2 == 0)
            s = static_cast<uint16_t>(s + c);
        else
            t = static_cast<uint8_t>(t + c);
    }
    uint32_t id = ((static_cast<uint32_t>(s) + 256u * t) & 0x7FFFu) << 16;
    // On a clash, or an id of 0, which name_for_code reads as no device, the next id up is tried,
    // wrapping within the 15 bits; a returned 0 means no free id was found.
    for (int tries = 0; tries < 65535; tries++) {
        bool clash = id == 0 || std::find(taken.begin(), taken.end(), id) != taken.end();
        if (!clash) return id;
        id = (id + 0x10000u) & 0x7FFF0000u;
    }
    return 0;
}

int add_input_device(const std::string& instance_name, DeviceKind kind, int axis_count,
                     bool relative_axes, int button_count) {
    InputState& st = input_state();
    // A device with neither axes nor buttons is not registered.
    if (axis_count <= 0 && button_count <= 0) {
        log_printf("Ignoring Dunsel device\n");
        return -1;
    }
    // Counts above the limits are cut to them, with a log line naming the first ignored one.
    if (axis_count > kMaxDeviceAxes) {
        log_printf(
            "Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s axis %d\"\n",
            instance_name.c_str(), kMaxDeviceAxes);
        axis_count = kMaxDeviceAxes;
    }
    if (button_count > kMaxDeviceButtons) {
        log_printf(
            "Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s button "
            "%d\"\n",
            instance_name.c_str(), kMaxDeviceButtons);
        button_count = kMaxDeviceButtons;
    }
    // Names and ids of every device, connected or not, count as taken, so a disconnected device
    // keeps them for reclaim_input_device.
    std::vector<std::string> names;
    std::vector<uint32_t> ids;
    for (const InputDevice& d : st.devices) {
        names.push_back(d.name);
        ids.push_back(d.id);
    }
    InputDevice dev;
    dev.name = device_name_for(instance_name, names);
    dev.id = device_id_for(dev.name, ids);
    // 0 from device_id_for means no free id, and nothing is added.
    if (dev.id == 0) {
        log_printf("Can't create \"%s\"\n", dev.name.c_str());
        return -1;
    }
    dev.kind = kind;
    dev.axis_count = axis_count > 0 ? axis_count : 0;
    dev.relative_axes = relative_axes;
    dev.button_count = button_count > 0 ? button_count : 0;
    // Axes start at 0 and buttons released; the new device's index is returned.
    dev.axis_values.assign(static_cast<size_t>(dev.axis_count), 0.0f);
    dev.buttons.assign(static_cast<size_t>(dev.button_count), 0);
    st.devices.push_back(std::move(dev));
    return static_cast<int>(st.devices.size()) - 1;
}

// Only connected devices match, and disconnecting also sets system_index to -1.
int find_input_device(DeviceKind kind, int system_index) {
    const auto& devs = input_state().devices;
    for (size_t i = 0; i < devs.size(); i++)
        if (devs[i].kind == kind && devs[i].connected && devs[i].system_index == system_index)
            return static_cast<int>(i);
    return -1;
}

int find_device_by_name(const std::string& name) {
    const auto& devs = input_state().devices;
    for (size_t i = 0; i < devs.size(); i++)
        if (devs[i].name == name) return static_cast<int>(i);
    return -1;
}

InputDevice* input_device(int index) {
    auto& devs = input_state().devices;
    if (index < 0 || index >= static_cast<int>(devs.size())) return nullptr;
    return &devs[static_cast<size_t>(index)];
}

int input_device_count() {
    return static_cast<int>(input_state().devices.size());
}

// Disconnecting zeroes every axis and button so nothing stays held down.
void set_device_connected(int index, bool connected) {
    if (InputDevice* d = input_device(index)) {
        d->connected = connected;
        if (!connected) {
            std::fill(d->axis_values.begin(), d->axis_values.end(), 0.0f);
            std::fill(d->buttons.begin(), d->buttons.end(), 0);
            d->system_index = -1;
        }
    }
}

// Finds a disconnected device of the same kind named with the cleaned name or that name plus "#N",
// so a returning device takes its old entry, name and id; -1 when none. With "Pad#2" disconnected,
// "Pad" reclaims it even while a device named "Pad" is connected.
int reclaim_input_device(const std::string& instance_name, DeviceKind kind) {
    std::string base = device_name_for(instance_name, {});
    auto& devs = input_state().devices;
    for (size_t i = 0; i < devs.size(); i++) {
        const InputDevice& d = devs[i];
        if (d.connected || d.kind != kind) continue;
        if (d.name == base || d.name.rfind(base + "#", 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Cursor devices are not logged but are removed with the rest; all axis handles go too, so old
// handles read 0 and closing them does nothing.
void remove_all_input_devices() {
    InputState& st = input_state();
    for (const InputDevice& d : st.devices) {
        if (d.kind == DeviceKind::Cursor) continue;
        log_printf("Killing %s\n", d.name.c_str());
        if (d.time_adjust_ms) log_printf("Timestamp adjustment was %d\n", d.time_adjust_ms);
    }
    st.devices.clear();
    st.axes.clear();
}

void set_device_axis(int index, int axis, float value) {
    InputDevice* d = input_device(index);
    if (d && axis >= 0 && axis < d->axis_count) d->axis_values[static_cast<size_t>(axis)] = value;
}

// Relative devices gather motion here until read_axis takes and clears it.
void add_device_motion(int index, int axis, float delta) {
    InputDevice* d = input_device(index);
    if (d && axis >= 0 && axis < d->axis_count) d->axis_values[static_cast<size_t>(axis)] += delta;
}

void set_device_button(int index, int button, bool down, int64_t time_ms) {
    InputDevice* d = input_device(index);
    if (!d || button < 0 || button >= d->button_count) return;
    // Buttons are stored as 0x80 down and 0 up; a report that does not change the state queues no
    // event.
    uint8_t byte = down ? 0x80 : 0;
    if (d->buttons[static_cast<size_t>(button)] == byte) return;
    d->buttons[static_cast<size_t>(button)] = byte;
    if (button > 255) return;  // beyond what a control code can carry
    // A device clock running ahead of ours would put presses in the future;
    // remember the lead and take it off later entries.
    ClockTime now = clock_now();
    int64_t now_ms = static_cast<int64_t>(now.seconds) * 1000 + now.micros / 1000;
    // A device stamp of 5000 ms with our clock at 4800 raises the adjustment by 200 and queues the
    // event at 4800; a later stamp of 5100 then becomes 4900.
    int64_t t = time_ms - d->time_adjust_ms;
    if (t > now_ms) {
        d->time_adjust_ms += static_cast<int>(t - now_ms);
        t = now_ms;
    }
    // Stamps before our clock began are clamped to 0.
    if (t < 0) t = 0;
    InputEvent e;
    // Device id with the button in the low byte, the same code code_for_name builds for "Device
    // button N".
    e.code = d->id | static_cast<uint32_t>(button);
    e.pressed = down;
    e.time.seconds = static_cast<int32_t>(t / 1000);
    e.time.micros = static_cast<int32_t>((t % 1000) * 1000);
    queue_event(game_event_queue(), e);
}

void set_cursor_reader(void (*reader)(float* x, float* y)) {
    input_state().cursor_reader = reader;
}

// Takes "Device.axis[N]" or "Device axis N" after aliases, for an axis the device has; counts a
// use on the device and reuses the first closed slot before growing the list; -1 on any failure.
int open_axis(const char* raw_name) {
    if (!raw_name) return -1;
    const char* name = resolve_alias(raw_name);
    std::string device;
    int n = -1;
    if (!parse_device_part(name, "axis", "axis", &device, &n)) return -1;
    int d = find_device_by_name(device);
    if (d < 0) return -1;
    InputState& st = input_state();
    InputDevice& dev = st.devices[static_cast<size_t>(d)];
    if (n < 0 || n >= dev.axis_count) return -1;
    dev.use_count++;
    AxisHandle h{d, n, true};
    for (size_t i = 0; i < st.axes.size(); i++) {
        if (!st.axes[i].open) {
            st.axes[i] = h;
            return static_cast<int>(i);
        }
    }
    st.axes.push_back(h);
    return static_cast<int>(st.axes.size()) - 1;
}

float read_axis(int handle) {
    InputState& st = input_state();
    if (handle < 0 || handle >= static_cast<int>(st.axes.size()) ||
        !st.axes[static_cast<size_t>(handle)].open)
        return 0.0f;
    const AxisHandle& h = st.axes[static_cast<size_t>(handle)];
    InputDevice& dev = st.devices[static_cast<size_t>(h.device)];
    // A Cursor device with a reader set gives x for axis 0, y for axis 1 and 0 beyond.
    if (dev.kind == DeviceKind::Cursor && st.cursor_reader) {
        float xy[2] = {0, 0};
        st.cursor_reader(&xy[0], &xy[1]);
        return h.axis < 2 ? xy[h.axis] : 0.0f;
    }
    float& value = dev.axis_values[static_cast<size_t>(h.axis)];
    // Absolute axes return the stored value; relative ones return the motion gathered since the
    // last read and reset it, so of two handles on one relative axis the first read takes all the
    // motion.
    if (!dev.relative_axes) return value;
    float motion = value;
    value = 0.0f;
    return motion;
}

void close_axis(int handle) {
    InputState& st = input_state();
    if (handle < 0 || handle >= static_cast<int>(st.axes.size())) return;
    AxisHandle& h = st.axes[static_cast<size_t>(handle)];
    if (!h.open) return;
    InputDevice& dev = st.devices[static_cast<size_t>(h.device)];
    // The use count never drops below 0; the slot is only marked closed, so its index can be
    // handed out again.
    if (dev.use_count > 0) dev.use_count--;
    h.open = false;
}

void close_all_axes() {
    InputState& st = input_state();
    // Slots already closed are skipped inside close_axis.
    for (size_t i = 0; i < st.axes.size(); i++) close_axis(static_cast<int>(i));
}
