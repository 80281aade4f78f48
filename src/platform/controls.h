// Control codes and their names, input devices and axes.
//
// Every input the game can bind has a control code:
//   0..255            a typed character (pressed events only)
//   0x1000 + scan     a keyboard key; scan is the 9-bit PC set-1 scan code,
//                     0x100 added for extended (0xE0-prefixed) keys
//   0x2000..0x2002    "Mouse Left", "Mouse Middle", "Mouse Right"
//   0xDEAD            "Close": the window's close button
//   id | button       a device button: device id in bits 16..30, button 0..255
// Names are what the settings file stores for key and axis bindings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kKeyCodeBase = 0x1000;
constexpr uint32_t kMouseLeftCode = 0x2000;
constexpr uint32_t kMouseMiddleCode = 0x2001;
constexpr uint32_t kMouseRightCode = 0x2002;
constexpr uint32_t kCloseCode = 0xDEAD;
constexpr int kMaxDeviceAxes = 100;
constexpr int kMaxDeviceButtons = 500;

// The PC set-1 scan code (0x100 + code for extended keys) of an SDL scancode;
// 0 when the key has none.
int scan_code_for_sdl(int sdl_scancode);
// The reverse: an SDL scancode for a set-1 code, 0 when none.
int sdl_for_scan_code(int scan_code);

// The fixed key-name table: name for a scan code (null if none), and back.
const char* fixed_key_name(int scan_code);
int fixed_key_code(const char* name, bool ignore_case);  // -1 if none
// The system's display name of a scan code ("" when the system has none).
const char* system_key_name(int scan_code);

// Registers the layer's own aliases (cursor-x, mouse-left, joystick-a-x, ...).
void add_control_aliases();

// Name to control code (aliases, exact, case-blind, "0x1ff", device buttons).
bool code_for_name(const char* name, uint32_t* code);
// Control code to name; null for a device button of no known device.
const char* name_for_code(uint32_t code);

// --- Devices ---------------------------------------------------------------

enum class DeviceKind { Cursor, Mouse, Joystick, Virtual };

struct InputDevice {
    std::string name;
    uint32_t id = 0;
    DeviceKind kind = DeviceKind::Virtual;
    int axis_count = 0;
    bool relative_axes = false;  // the kind of axis 0 decides for the device
    int button_count = 0;
    std::vector<float> axis_values;
    std::vector<uint8_t> buttons;
    int use_count = 0;
    int time_adjust_ms = 0;
    bool connected = true;
    int system_index = -1;  // the window layer's handle for the device (joystick instance id)
};

// The name a device gets: spaces and dots removed, cut to 63 characters, and
// "#2", "#3", ... when another device has it already.
std::string device_name_for(const std::string& instance_name,
                            const std::vector<std::string>& taken);
// The 15-bit id in bits 16..30 hashed from the name, stepped past ids taken;
// 0 when none is free.
uint32_t device_id_for(const std::string& name, const std::vector<uint32_t>& taken);

// Adds a device and gives its index, or -1 when no id was free or it has no
// axes and no buttons.
int add_input_device(const std::string& instance_name, DeviceKind kind, int axis_count,
                     bool relative_axes, int button_count);
// A device of this kind and system index, or -1.
int find_input_device(DeviceKind kind, int system_index);
int find_device_by_name(const std::string& name);
InputDevice* input_device(int index);
int input_device_count();
// A disconnected device keeps its record (and so its bindings) until a device
// of the same name comes back.
void set_device_connected(int index, bool connected);
// Reuses a disconnected device of that instance name, if any; -1 otherwise.
int reclaim_input_device(const std::string& instance_name, DeviceKind kind);
void remove_all_input_devices();

// Device input from the window layer. A button change queues an event stamped
// at time_ms (the game clock in ms), never later than now.
void set_device_axis(int index, int axis, float value);
void add_device_motion(int index, int axis, float delta);
void set_device_button(int index, int button, bool down, int64_t time_ms);

// Reads the pointer position for the "cursor" device.
void set_cursor_reader(void (*reader)(float* x, float* y));

// --- Axes --------------------------------------------------------------------

// An axis handle, or -1 when the name names no axis.
int open_axis(const char* name);
// Absolute axes: the last value; relative: the motion since the last read.
float read_axis(int handle);
void close_axis(int handle);
void close_all_axes();
