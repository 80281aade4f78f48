// The menus: full-screen pages over the game, driven by the keyboard and the
// pointer. Every page is a table of items built afresh from the settings and
// the bike setup each time it is shown or a key acts on it, so a page always
// shows the values as they are. No GL here: render_menu (menu_draw.h) draws
// a page from the same table and the same layout the pointer is tested
// against.
//
// The menus change the settings and the bike setup themselves. What reaches
// further (starting a race, leaving the server, capturing a binding, quitting)
// comes back from menu_key as a MenuAction for the game to carry out, so the
// same menus run headless in rutline-sim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "race/series.h"
#include "track/track.h"

struct BikeState;
struct ChoiceSetting;
struct NumberSetting;
struct SetupChoice;
struct SetupNumber;
struct Settings;

enum MenuPageId : int {
    kMenuNone = -1,
    kMenuMain = 0,
    kMenuNewRace = 1,
    kMenuChooser = 2,
    kMenuPlayback = 3,
    kMenuSeriesList = 4,
    kMenuSeriesTable = 5,
    kMenuTimeTrial = 6,
    kMenuBikeSetup = 7,
    kMenuSuspension = 8,
    kMenuStability = 9,
    kMenuControls = 10,
    kMenuGraphics = 11,
    kMenuAdvancedGraphics = 12,
    kMenuMultiplayer = 13,
    kMenuChat = 16,
    kMenuQuit = 18,
};
constexpr int kMenuPageCount = 19;
// A page's name for the debug log ("Main Menu", "New Race", ...).
const char* menu_page_name(int page);

enum class MenuItemKind { button, choice, number, chooser, text, binding };

// What a button or a chooser item does.
enum MenuCommand : int {
    cmd_none,
    cmd_page,  // opens page `arg`
    cmd_start_race,
    cmd_start_time_trial,
    cmd_play_demo,  // demo `arg` of the demo list
    cmd_demo_prev,
    cmd_demo_next,
    cmd_chooser_pick,  // entry `arg` of the chooser's list
    cmd_chooser_prev,
    cmd_chooser_next,
    cmd_chooser_cancel,
    cmd_open_chooser,  // chooser list `arg` (ChooserList)
    cmd_series_open,   // series `arg`
    cmd_series_enter,
    cmd_series_practice,
    cmd_series_reset,
    cmd_preset,  // graphics preset column `arg`
    cmd_switch_video_mode,
    cmd_connect,  // or disconnect, by the connection state
    cmd_request_restart,
    cmd_server_pick,  // server history entry `arg` becomes the server name
};

// The lists a chooser pages through.
enum ChooserList : int {
    chooser_track,
    chooser_bike,
    chooser_rider,
    chooser_helmet,
    chooser_bike_graphics,
    chooser_wheels,
    chooser_list_count
};

struct MenuItem {
    MenuItemKind kind = MenuItemKind::button;
    std::string label;
    std::string value;  // shown after the label ("" for plain buttons)
    int command = cmd_none;
    int arg = 0;
    ChoiceSetting* choice = nullptr;
    NumberSetting* number = nullptr;
    SetupChoice* setup_choice = nullptr;
    SetupNumber* setup_number = nullptr;
    std::string* text = nullptr;  // text items
    size_t text_cap = 0;          // characters a text item keeps
    int binding = -1;             // binding items
};

// One page as drawn: a title, the items, and lines of text under them.
struct MenuPage {
    std::string title;
    std::vector<MenuItem> items;
    std::vector<std::string> lines;
    // A standings table drawn under the lines (the series page).
    bool has_table = false;
    SeriesTable table;
    std::vector<std::string> table_names;
};

// The fixed menu keys as control codes (0 when a name did not resolve).
struct MenuKeys {
    uint32_t up = 0, down = 0, left = 0, right = 0, enter = 0, keypad_enter = 0, esc = 0,
             cursor_left = 0, page_up = 0, page_down = 0;
};
// Through the platform's control names.
MenuKeys resolve_menu_keys();

// Typed characters are codes 0..255; a pointer drag reaches the menus as 16.
constexpr uint32_t kMenuDragCode = 16;
constexpr int kChooserPageSize = 20;
constexpr int kDemoPageSize = 20;

// The Multiplayer page's rider table.
struct MenuRiderRow {
    int slot = 0;
    int ping = 0;
    std::string bike, name;
};

// Everything the menus keep, and what the game tells them before each call.
struct MenuState {
    int page = kMenuNone;
    int highlight[kMenuPageCount] = {};
    MenuKeys keys;

    // The game's lists: tracks (the chosen one is the "Track" choice) and
    // demos ("demos/<name>.qzdemo" data names with their display names).
    std::vector<TrackListEntry> tracks;
    int chosen_track = -1;
    std::vector<std::string> demo_names, demo_labels;
    int demo_page = 0;

    // The chooser: its list, page, title, and the page that opened it.
    int chooser_list = chooser_track;
    int chooser_page = 0;
    int chooser_caller = kMenuMain;
    std::string chooser_title;

    int series = 0;         // the series page 5 shows
    int rotate_lineup = 0;  // "--rotate-lineup"

    // Told by the game.
    double total_time = 0;  // the game clock (the notice fades by it)
    bool network_available = false;
    bool connected = false;
    std::vector<MenuRiderRow> riders;
    std::string gl_vendor, gl_renderer;
    BikeState* live_bike = nullptr;  // the viewed bike when ridden here, else null
    bool capturing = false;          // a binding capture is waiting for a control
    int width = 640, height = 480;   // the drawable, for layout and the pointer
    float pointer_x = -1, pointer_y = -1;
};

// The game's menus.
MenuState& menu_state();

// What the game must do after a key.
enum class MenuActionKind {
    none,
    start,  // a race (see MenuStart)
    quit,
    connect,
    disconnect,
    request_restart,
    capture_binding,
    switch_video_mode,
};

// A race start as the menus ask for it.
enum class MenuStartMode { race, time_trial, demo, series, series_practice };
struct MenuStart {
    MenuStartMode mode = MenuStartMode::race;
    std::vector<int> kinds;  // 160 slot kinds; empty for a time trial
    bool record = false;
    int time_limit_ticks = 0;
    int laps = 1000;
    int skill = 0;
    std::string track;  // folder name
    std::string demo;   // data-file name of the demo to play
    int series = -1;
};

struct MenuAction {
    MenuActionKind kind = MenuActionKind::none;
    MenuStart start;
    int binding = -1;
    std::string server;  // connect: the server name
};

void open_menu(MenuState& m, int page);  // the page with its highlight at 0
void close_menu(MenuState& m);
bool menu_open(const MenuState& m);

// One key press on the open page.
MenuAction menu_key(MenuState& m, uint32_t code);
// The pointer moved to (x, y) pixels: the item under it is highlighted; with
// the button held a number item under it follows (code 16).
MenuAction menu_pointer(MenuState& m, float x, float y, bool button_held);

// The current table of a page.
MenuPage build_menu_page(MenuState& m, int page);

// Where things go on a page of `items` items and `lines` lines in a frame of
// width x height pixels: the same numbers draw the page and test the pointer.
struct MenuRect {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};
struct MenuLayout {
    float scale = 1;  // font dots to pixels
    MenuRect title;
    std::vector<MenuRect> items;
    std::vector<MenuRect> lines;
    float value_x = 0;  // where item values begin
    // Number items: the bar a click or drag sets the value along.
    float bar_x = 0, bar_w = 0;
    int first = 0, visible = 0;  // the window of items a long page shows
    MenuRect table;              // the page's standings table (empty without one)
};
// Items scrolled out of view get an empty rectangle.
MenuLayout layout_menu(const MenuPage& page, int width, int height, int highlight);
// The item under the pointer, or -1.
int menu_item_at(const MenuLayout& layout, float x, float y);

// The main menu's notice: full strength for the first nine seconds of the
// run, fading out during the tenth.
float menu_notice_strength(double total_time);
extern const char* const kMenuNotice[2];

// ---- the game modes, as pure steps ----

// The New Race slot kinds: the forty gate settings, then 120 empty slots.
std::vector<int> new_race_kinds(const Settings& s);
// Turns the line-up for the next race: gate i's kind goes to gate
// (i + rotation) mod 40, any rotation, so nobody leaves the gates.
void rotate_gate_settings(Settings& s, int rotation);
// "Race Against": the first gate set to "Human", else gate 1 (slot 0).
int race_against_slot(const Settings& s);
// The server history after joining `name`: it first, no duplicates, 16 kept.
void remember_server(std::string history[], int count, const std::string& name);
// A text item's typed character: codes 32..255 kept up to the cap, 8 deletes.
bool edit_menu_text(std::string& text, size_t cap, uint32_t code);
