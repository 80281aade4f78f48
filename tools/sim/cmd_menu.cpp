// rutline-sim menu: the game's menus with no window, on the home folder's
// settings. Keys are given by name; after each one the page is printed with
// its items, their values and the highlight, and what a start asks of the
// race setup.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "core/log.h"
#include "data/datafile.h"
#include "data/settings.h"
#include "game/app.h"
#include "platform/controls.h"
#include "platform/window.h"
#include "race/series.h"
#include "sim/setup.h"
#include "ui/menu.h"

namespace {

// Printed whole for --help or -h, and appended after the message for an unknown option. The key
// words it lists are the ones the loop in cmd_menu maps by hand; any other word longer than one
// character goes to code_for_name, and an unknown one ends the run with status 2.
const char* kHelp =
    "usage: rutline-sim menu [--keys \"KEY KEY ...\"] [options]\n"
    "\n"
    "Runs the menus headless on the home folder's settings, starting on the\n"
    "main menu, and prints the page after each key.\n"
    "\n"
    "keys: up down left right enter keypad-enter space esc backspace star,\n"
    "      click:X,Y (the pointer button at X,Y in a 640x480 frame),\n"
    "      move:X,Y (the pointer moves there), type:TEXT (typed characters),\n"
    "      or a single character. After an item asks for a binding the next\n"
    "      key name is the control it takes. esc with no page open opens the\n"
    "      main menu, as in the game.\n"
    "\n"
    "options:\n"
    "  --rotate-lineup N   the start-line rotation\n"
    "  --connected         as if joined to a server\n"
    "  --network           as if the network client were there\n"
    "  --time S            the game clock the menus see (the notice fades by it)\n"
    "  --write             write the settings file at the end, as the game does\n"
    "  --quiet             print only actions and the final page\n";

// The page is rebuilt from the menu state on every call, so values changed by the previous key,
// such as a setting just toggled, show at once. A closed menu prints only "page -1".
void print_page(MenuState& m) {
    if (!menu_open(m)) {
        std::printf("page -1 (closed)\n");
        return;
    }
    MenuPage p = build_menu_page(m, m.page);
    std::printf("page %d (%s) title \"%s\" highlight %d\n", m.page, menu_page_name(m.page),
                p.title.c_str(), m.highlight[m.page]);
    // The ">" marks the item whose index equals the highlight stored for the current page. " = "
    // and the value appear only when the value text is non-empty.
    for (size_t i = 0; i < p.items.size(); ++i)
        std::printf("  %s %zu %s%s%s\n", int(i) == m.highlight[m.page] ? ">" : " ", i,
                    p.items[i].label.c_str(), p.items[i].value.empty() ? "" : " = ",
                    p.items[i].value.c_str());
    for (const std::string& line : p.lines) std::printf("  | %s\n", line.c_str());
    // The notice shows only on the main page, and only while its strength, computed from
    // total_time, is above zero. That is why --time can make it fade or vanish.
    if (m.page == kMenuMain && menu_notice_strength(m.total_time) > 0)
        std::printf("  | notice %.2f: %s %s\n", menu_notice_strength(m.total_time), kMenuNotice[0],
                    kMenuNotice[1]);
}

// Only these five modes have names. A value outside them prints "?".
const char* mode_name(MenuStartMode mode) {
    switch (mode) {
        case MenuStartMode::race:
            return "race";
        case MenuStartMode::time_trial:
            return "time_trial";
        case MenuStartMode::demo:
            return "demo";
        case MenuStartMode::series:
            return "series";
        case MenuStartMode::series_practice:
            return "series_practice";
    }
    return "?";
}

// A none action prints nothing, so a key that starts, connects or quits nothing leaves only the
// page output.
void print_action(const MenuAction& a) {
    switch (a.kind) {
        case MenuActionKind::none:
            return;
        case MenuActionKind::start: {
            const MenuStart& s = a.start;
            std::printf(
                "action start mode=%s track=%s demo=%s record=%d time_limit_ticks=%d laps=%d "
                "skill=%d series=%d\n",
                mode_name(s.mode), s.track.c_str(), s.demo.c_str(), s.record ? 1 : 0,
                s.time_limit_ticks, s.laps, s.skill, s.series);
            std::printf("  kinds");
            // An empty kinds list is shown as a time trial. Otherwise only slots with a non-zero
            // kind are listed, as "slot:kind".
            if (s.kinds.empty()) std::printf(" (time trial)");
            for (size_t i = 0; i < s.kinds.size(); ++i)
                if (s.kinds[i] != 0) std::printf(" %zu:%d", i, s.kinds[i]);
            std::printf("\n");
            return;
        }
        case MenuActionKind::quit:
            std::printf("action quit\n");
            return;
        case MenuActionKind::connect:
            std::printf("action connect server=%s\n", a.server.c_str());
            return;
        case MenuActionKind::disconnect:
            std::printf("action disconnect\n");
            return;
        case MenuActionKind::request_restart:
            std::printf("action request_restart\n");
            return;
        case MenuActionKind::capture_binding:
            std::printf("action capture_binding %d (%s)\n", a.binding, binding_key(a.binding));
            return;
        case MenuActionKind::switch_video_mode:
            // The mode is read back from the settings, so it is the one in force after the switch.
            std::printf("action switch_video_mode %s\n", settings().video_mode.text());
            return;
    }
}

// Both numbers must parse. A word such as "click:10" fails here and falls through to the later
// branches of the key loop.
bool parse_xy(const char* text, float& x, float& y) {
    return std::sscanf(text, "%f,%f", &x, &y) == 2;
}

}  // namespace

// Order matters. Options are read first, then the game data is started and the settings are
// prepared and read. The menu state is filled in next, then the keys are replayed one by one. The
// settings are written only at the end, and only when asked.
int cmd_menu(int argc, char** argv) {
    std::string keys;
    int rotate = 0;
    bool connected = false, network = false, write = false, quiet = false;
    double time = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // This consumes the next argument as the option's value by moving i past it. When the
        // option is the last argument it reports the gap and returns null, and the caller exits
        // with 2.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "rutline-sim menu: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (a == "--keys") {
            const char* v = value("--keys");
            if (!v) return 2;
            keys = v;
        } else if (a == "--rotate-lineup") {
            const char* v = value("--rotate-lineup");
            if (!v) return 2;
            rotate = std::atoi(v);
        } else if (a == "--time") {
            const char* v = value("--time");
            if (!v) return 2;
            time = std::atof(v);
        } else if (a == "--connected") {
            connected = true;
        } else if (a == "--network") {
            network = true;
        } else if (a == "--write") {
            write = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "rutline-sim menu: unknown option '%s'\n%s", a.c_str(), kHelp);
            return 2;
        }
    }

    // Without the game data nothing below can load, so the run stops with status 1 before any
    // settings are touched.
    if (!datafile_startup()) {
        std::fprintf(stderr, "rutline-sim menu: no game data\n");
        return 1;
    }
    add_control_aliases();
    // The game's start-up order: assists from the stability level, skin
    // lists, the graphics preset, then the settings file.
    BikeSetup& player = bike_setup_globals().player;
    apply_stability_preset(player, player.stability.value);
    rebuild_skin_lists(player);
    install_bike_settings_hook();
    build_video_mode_list(settings(), {});
    apply_graphics_preset(settings(), preset_compatibility);
    // The settings file is read after the presets, so any value the file holds replaces the one a
    // preset set.
    settings_read();

    MenuState& m = menu_state();
    m.keys = resolve_menu_keys();
    m.tracks = game_track_list();
    // The folder names of the listed tracks are what load_all_series is given to find series.
    std::vector<std::string> folders;
    for (const TrackListEntry& t : m.tracks) folders.push_back(t.folder);
    m.chosen_track = choose_start_track(m.tracks, "", settings().track);
    for (const DemoEntry& d : build_demo_list(data_name_list())) {
        m.demo_names.push_back(d.name);
        m.demo_labels.push_back(d.display);
    }
    series_book().list = load_all_series(folders);
    m.rotate_lineup = rotate;
    m.connected = connected;
    // Being connected also counts as having the network client.
    m.network_available = network || connected;
    m.total_time = time;
    // A fixed label stands in for the graphics driver name, since no window or GL context exists.
    m.gl_vendor = "(no window)";
    open_menu(m, kMenuMain);
    if (!quiet) print_page(m);

    // Keys are split on whitespace, so a type:TEXT word cannot carry a space; the separate "space"
    // key supplies one.
    std::istringstream in(keys);
    std::string key;
    // -1 means no binding is waiting. It is set from a capture_binding action and read by the next
    // key word.
    int capture = -1;
    while (in >> key) {
        if (!quiet) std::printf("key %s\n", key.c_str());
        // The whole next word is taken as the control for the waiting binding, not as a menu key.
        // Both cancel and success clear the wait and the menu's capturing flag.
        if (capture >= 0) {
            // The control pressed while a binding waits.
            uint32_t code = 0;
            if (key == "esc" || !code_for_name(key.c_str(), &code)) {
                std::printf("capture cancelled\n");
            } else {
                Binding& b = settings().bindings[capture];
                // The binding keeps the interned name of the code, and its axis is cleared, so it
                // becomes a key-only binding.
                b.key_name = intern_string(name_for_code(code));
                b.axis_name = nullptr;
                std::printf("binding %s = %s\n", binding_key(capture), b.key_name);
            }
            capture = -1;
            m.capturing = false;
            if (!quiet) print_page(m);
            continue;
        }
        std::vector<uint32_t> codes;
        float x, y;
        if (key == "keypad-enter") {
            codes.push_back(m.keys.keypad_enter);
        } else if (key == "space") {
            codes.push_back(' ');
        } else if (key == "backspace") {
            // Backspace is sent as character code 8 and space as ' ', not through code_for_name.
            codes.push_back(8);
        } else if (key == "star") {
            codes.push_back('*');
        } else if (key.rfind("type:", 0) == 0) {
            // Each byte of TEXT becomes one code, in order. "type:" with nothing after it sends no
            // codes, but the page is still printed.
            for (char ch : key.substr(5)) codes.push_back(static_cast<unsigned char>(ch));
        } else if (key.rfind("click:", 0) == 0 && parse_xy(key.c_str() + 6, x, y)) {
            // The pointer is placed first, without the button flag, and the press itself is
            // delivered as the cursor_left code.
            menu_pointer(m, x, y, false);
            codes.push_back(m.keys.cursor_left);
        } else if (key.rfind("move:", 0) == 0 && parse_xy(key.c_str() + 5, x, y)) {
            menu_pointer(m, x, y, false);
        } else if (key.size() == 1) {
            codes.push_back(static_cast<unsigned char>(key[0]));
        } else {
            uint32_t code = 0;
            // An unknown key name stops the replay at once with status 2. The settings are not
            // written and the log is not closed.
            if (!code_for_name(key.c_str(), &code)) {
                std::fprintf(stderr, "rutline-sim menu: unknown key '%s'\n", key.c_str());
                return 2;
            }
            codes.push_back(code);
        }
        for (uint32_t code : codes) {
            // esc opens the main menu when none is open and closes any page.
            if (code == m.keys.esc) {
                if (menu_open(m))
                    close_menu(m);
                else
                    open_menu(m, kMenuMain);
                continue;
            }
            MenuAction a = menu_key(m, code);
            print_action(a);
            // Once an item asks for a binding, the next key word is routed to the capture branch
            // above. Any codes left in the same word still go to menu_key.
            if (a.kind == MenuActionKind::capture_binding) {
                capture = a.binding;
                m.capturing = true;
            }
        }
        if (!quiet) print_page(m);
    }
    // With --quiet, actions and capture results still print as they happen; only the final page is
    // added here.
    if (quiet) print_page(m);
    // The settings file is written only with --write, and a failed write gives status 1.
    if (write && !settings_write()) {
        std::fprintf(stderr, "rutline-sim menu: can't write the settings file\n");
        return 1;
    }
    log_close();
    return 0;
}
