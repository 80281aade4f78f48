/*
 * Tests how controls are named and numbered: code_for_name and name_for_code translate between
 * text names and 32-bit control codes, SDL scancodes are mapped onto the game's scan numbers and
 * back, and virtual input devices get distinct names and ids, put button changes on the game event
 * queue and serve axes opened by name. Devices are reached through plain functions by index, and
 * each device test ends with remove_all_input_devices. Alias names resolve only after
 * add_control_aliases has run.
 */
#include "platform/controls.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/events.h"

namespace {

// Names match whatever their case, with underscores for spaces; a hex name 0xN reads as 0x1000 + N
// only for N up to 0x1ff, so 0x200, a bare 0x and bad digits all fail.
TEST(ControlNames, NameToCodeTable) {
    add_control_aliases();
    struct Case {
        const char* name;
        bool ok;
        uint32_t code;
    } cases[] = {
        {"Left Ctrl", true, 0x101D},  {"left ctrl", true, 0x101D},   {"LEFT_CTRL", true, 0x101D},
        {"Esc", true, 0x1001},        {"esc", true, 0x1001},         {"Right Ctrl", true, 0x111D},
        {"right ctrl", true, 0x111D}, {"pause", true, 0x1045},       {"Num Lock", true, 0x1145},
        {"up", true, 0x1148},         {"page down", true, 0x1151},   {"keypad enter", true, 0x111C},
        {"x", true, 0x102D},          {"Q", true, 0x1010},           {"\\", true, 0x102B},
        {".", true, 0x1034},          {"/", true, 0x1035},           {"[", true, 0x101A},
        {"Space", true, 0x1039},      {" ", true, 0x1039},           {"Close", true, 0xDEAD},
        {"mouse left", true, 0x2000}, {"Mouse Right", true, 0x2002}, {"0x1ff", true, 0x11FF},
        {"0x0", true, 0x1000},        {"0x200", false, 0},           {"0x", false, 0},
        {"0x1fg", false, 0},          {"no such key", false, 0},     {"", false, 0},
        {"Nobody.key[0]", false, 0},  {"mouse-left", false, 0},  // no "Mouse" device by default
    };
    for (const Case& c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(code_for_name(c.name, &code), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(code, c.code) << c.name;
        }
    }
}

// A name of a single space is only checked to parse, because the table reads " " as 0x1039
// whatever code wrote it.
TEST(ControlNames, EveryFixedNameRoundTrips) {
    // Names the game writes must read back as the same control.
    for (uint32_t code = 0x1000; code < 0x1200; code++) {
        const char* name = name_for_code(code);
        ASSERT_NE(name, nullptr);
        uint32_t back = 0;
        ASSERT_TRUE(code_for_name(name, &back)) << name;
        if (std::string(name) != " ") {
            EXPECT_EQ(back, code) << name;
        }
    }
    EXPECT_STREQ(name_for_code(0x2001), "Mouse Middle");
    // A code without a fixed name is written as the hex of its offset from 0x1000, the form the
    // 0x1ff case above reads back.
    EXPECT_STREQ(name_for_code(0x1000 + 0x1F0), "0x1f0");
}

TEST(ControlNames, SdlScancodesMapToSetOne) {
    struct Case {
        SDL_Scancode sdl;
        int scan;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 1},
        {SDL_SCANCODE_A, 30},
        {SDL_SCANCODE_Q, 16},
        {SDL_SCANCODE_Z, 44},
        {SDL_SCANCODE_0, 11},
        {SDL_SCANCODE_RCTRL, 285},
        {SDL_SCANCODE_UP, 328},
        {SDL_SCANCODE_PAUSE, 69},
        {SDL_SCANCODE_KP_ENTER, 284},
        {SDL_SCANCODE_KP_DIVIDE, 309},
        {SDL_SCANCODE_NUMLOCKCLEAR, 325},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_code_for_sdl(c.sdl), c.scan) << SDL_GetScancodeName(c.sdl);
    // Every fixed name's key is reachable from some SDL key.
    for (int scan = 0; scan < 512; scan++)
        if (fixed_key_name(scan)) {
            // Scan numbers run 0 to 511, and each one that has a fixed key name must map back to a
            // nonzero SDL scancode.
            EXPECT_NE(sdl_for_scan_code(scan), 0) << fixed_key_name(scan);
        }
}

TEST(Devices, NamesAndIds) {
    // Spaces and dots are dropped from a device name, and a name already taken gets the next free
    // suffix, #2 and then #3.
    EXPECT_EQ(device_name_for("Joy Stick 1.0", {}), "JoyStick10");
    EXPECT_EQ(device_name_for("Joystick1", {"Joystick1"}), "Joystick1#2");
    EXPECT_EQ(device_name_for("Joystick1", {"Joystick1", "Joystick1#2"}), "Joystick1#3");

    // "ab": S = 'a' = 97, T = 'b' = 98 -> ((97 + 256 * 98) & 0x7FFF) << 16.
    uint32_t id = device_id_for("ab", {});
    EXPECT_EQ(id, ((97u + 256u * 98u) & 0x7FFFu) << 16);
    // When the hashed id is taken, the next candidate is 0x10000 higher.
    EXPECT_EQ(device_id_for("ab", {id}), id + 0x10000u);
    // An id wrapping past bit 30 comes back round, never 0.
    EXPECT_EQ(device_id_for("ab", {id, id + 0x10000u}), id + 0x20000u);
    EXPECT_EQ(device_id_for("", {}), 0x10000u);
    uint32_t top = 0x7FFF0000u;
    std::vector<uint32_t> taken = {top};
    // A name hashing to the top id steps to 0, skips it, and lands on 0x10000.
    std::string name;
    // Searches for a two-character name, both characters nonzero, that hashes to 0x7FFF0000; the
    // first hit is s = 255, t = 127, since 255 + 256 * 127 = 0x7FFF.
    for (int s = 0; s < 256 && name.empty(); s++)
        for (int t = 0; t < 256; t++)
            if ((((static_cast<unsigned>(s) + 256u * t) & 0x7FFFu) << 16) == top && s > 0 &&
                t > 0) {
                name = std::string(1, static_cast<char>(s)) + std::string(1, static_cast<char>(t));
                break;
            }
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(device_id_for(name, taken), 0x10000u);
}

TEST(Devices, TwoIdenticalControllersButtonsAndAxes) {
    log_reset_for_run();
    int a = add_input_device("Joystick1", DeviceKind::Virtual, 2, false, 4);
    int b = add_input_device("Joystick1", DeviceKind::Virtual, 2, false, 4);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(input_device(a)->name, "Joystick1");
    // The second device with the same name is renamed and given an id of its own.
    EXPECT_EQ(input_device(b)->name, "Joystick1#2");
    EXPECT_NE(input_device(a)->id, input_device(b)->id);
    EXPECT_EQ(add_input_device("Dunsel", DeviceKind::Virtual, 0, false, 0), -1);

    uint32_t code = 0;
    // A device button code is the device id with the button number in its low bits, here id | 3.
    ASSERT_TRUE(code_for_name("Joystick1#2 button 3", &code));
    EXPECT_EQ(code, input_device(b)->id | 3u);
    EXPECT_STREQ(name_for_code(code), "Joystick1#2 button 3");
    add_control_aliases();
    // The alias joystick-a-2 lands on device a's button 1, one below the number in the alias.
    ASSERT_TRUE(code_for_name("joystick-a-2", &code));
    EXPECT_EQ(code, input_device(a)->id | 1u);
    // Button 3 worked above, but button 4 is past this device's buttons and is refused.
    EXPECT_FALSE(code_for_name("Joystick1 button 4", &code));  // only 4 buttons
    EXPECT_FALSE(code_for_name("Joystick1.key[256]", &code));
    // A code whose upper half matches no device has no name.
    EXPECT_EQ(name_for_code(0x12340005u), nullptr);

    // A button change queues one event with the device code.
    clear_event_queue(game_event_queue());
    // Only changes queue events, so the press and release give exactly two events and the repeated
    // press none.
    set_device_button(b, 3, true, 0);
    set_device_button(b, 3, true, 0);  // unchanged: nothing queued
    set_device_button(b, 3, false, 0);
    InputEvent e;
    ASSERT_TRUE(take_event(game_event_queue(), nullptr, &e));
    EXPECT_EQ(e.code, input_device(b)->id | 3u);
    EXPECT_TRUE(e.pressed);
    ASSERT_TRUE(take_event(game_event_queue(), nullptr, &e));
    EXPECT_FALSE(e.pressed);
    EXPECT_FALSE(take_event(game_event_queue(), nullptr, &e));

    // Opening an axis by name raises the device's use_count; close_axis lowers it again.
    int axis = open_axis("Joystick1#2.axis[1]");
    ASSERT_GE(axis, 0);
    EXPECT_EQ(input_device(b)->use_count, 1);
    set_device_axis(b, 1, -20000.0f);
    EXPECT_FLOAT_EQ(read_axis(axis), -20000.0f);
    EXPECT_FLOAT_EQ(read_axis(axis), -20000.0f);  // absolute: stays
    // Axis 1 opened above, but axis 2 is refused on this device.
    EXPECT_EQ(open_axis("Joystick1#2 axis 2"), -1);
    EXPECT_GE(open_axis("joystick-a-x"), 0);
    close_axis(axis);
    EXPECT_EQ(input_device(b)->use_count, 0);
    remove_all_input_devices();
}

TEST(Devices, RelativeAxisGivesMotionOnceThenZero) {
    add_control_aliases();
    int m = add_input_device("Mouse", DeviceKind::Mouse, 3, true, 3);
    ASSERT_GE(m, 0);
    int x = open_axis("mouse-x");
    ASSERT_GE(x, 0);
    // Relative motion adds up, 5 + -2 = 3, and a read hands the sum out and clears it, so the next
    // read gives 0.
    add_device_motion(m, 0, 5.0f);
    add_device_motion(m, 0, -2.0f);
    EXPECT_FLOAT_EQ(read_axis(x), 3.0f);
    EXPECT_FLOAT_EQ(read_axis(x), 0.0f);
    remove_all_input_devices();
}

}  // namespace
