// Menu navigation, the page tables and what each item does.
#include "ui/menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "data/settings.h"
#include "platform/controls.h"
#include "race/rules.h"
#include "race/series.h"
#include "render/font.h"
#include "render/hud.h"
#include "render/render.h"
#include "sim/setup.h"

namespace {

// The length of every start action's slot-kind list; slots not set explicitly are 0.
constexpr int kSlotsInRace = 160;
// The kind play_demo gives the race-against slot.
constexpr int kSlotKindHuman = 1;

// Indexed by page number through menu_page_name; some pages have an empty name here.
const char* const kPageNames[kMenuPageCount] = {
    "Main Menu",       "New Race",          "Chooser",     "Playback Race",
    "Points Series",   "Series Standings",  "Time Trial",  "Bike Setup",
    "Suspension and Gearing", "Advanced Stability Setup", "Customize Controls",
    "Graphics/Sound Setup",   "Advanced Graphics Setup",  "Multiplayer",
    "",                "",                  "Chat",        "",
    "Quit"};

const char* const kPresetButtons[preset_count] = {
    "Use Compatibility Settings", "Use High FPS Settings", "Use Normal Settings",
    "Use High Detail Settings"};

// Indexed by the chooser list number, which run_command takes from the item's arg to title the
// chooser page.
const char* const kChooserTitles[chooser_list_count] = {
    "Choose Track",  "Choose Bike",          "Choose Riding Gear",
    "Choose Helmet", "Choose Bike Graphics", "Choose Wheel Graphics"};

// Whole values print with no decimals and others with %g (six significant digits): 3.0 gives "3"
// and 2.5 gives "2.5".
std::string number_text(double v) {
    char buf[64];
    if (std::fabs(v - std::round(v)) < 1e-9)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// run_command switches on command; arg is a page, list, index or preset depending on the command.
MenuItem button(const std::string& label, int command, int arg = 0) {
    MenuItem it;
    it.kind = MenuItemKind::button;
    it.label = label;
    it.command = command;
    it.arg = arg;
    return it;
}

MenuItem page_button(const std::string& label, int page) {
    return button(label, cmd_page, page);
}

// The value text is read when the page is built. The pointer lets step_choice change the setting
// itself, and the next rebuild shows the new text.
MenuItem choice_item(ChoiceSetting& c) {
    MenuItem it;
    it.kind = MenuItemKind::choice;
    it.label = c.label;
    it.value = c.text();
    it.choice = &c;
    return it;
}

MenuItem number_item(NumberSetting& n) {
    MenuItem it;
    it.kind = MenuItemKind::number;
    it.label = n.label;
    it.value = number_text(n.value);
    it.number = &n;
    return it;
}

// label, when given, replaces the setup choice's own label.
MenuItem setup_choice_item(SetupChoice& c, const char* label = nullptr) {
    MenuItem it;
    it.kind = MenuItemKind::choice;
    it.label = label ? label : c.label;
    it.value = c.text();
    it.setup_choice = &c;
    return it;
}

// A non-empty value replaces the number's plain text; the suspension page uses this to add a
// description.
MenuItem setup_number_item(SetupNumber& n, const std::string& value = "") {
    MenuItem it;
    it.kind = MenuItemKind::number;
    it.label = n.label;
    it.value = value.empty() ? number_text(n.value) : value;
    it.setup_number = &n;
    return it;
}

// The list number in arg serves both for opening the chooser and for left/right stepping in
// menu_key.
MenuItem chooser_item(const std::string& label, const std::string& value, int list) {
    MenuItem it;
    it.kind = MenuItemKind::chooser;
    it.label = label;
    it.value = value;
    it.command = cmd_open_chooser;
    it.arg = list;
    return it;
}

// The item edits the string in place; cap is the length limit edit_menu_text enforces.
MenuItem text_item(const std::string& label, std::string& text, size_t cap) {
    MenuItem it;
    it.kind = MenuItemKind::text;
    it.label = label;
    it.value = text;
    it.text = &text;
    it.text_cap = cap;
    return it;
}

BikeSetup& player_setup() {
    return bike_setup_globals().player;
}

// Maps a chooser list to the player's setup choice; the track list and unknown numbers give null.
SetupChoice* chooser_setup_choice(int list) {
    BikeSetup& p = player_setup();
    switch (list) {
        case chooser_bike:
            return &p.bike;
        case chooser_rider:
            return &p.rider_texture;
        case chooser_helmet:
            return &p.head_texture;
        case chooser_bike_graphics:
            return &p.bike_texture;
        case chooser_wheels:
            return &p.wheel_texture;
        default:
            return nullptr;
    }
}

// The names a chooser offers and the one chosen now.
std::vector<std::string> chooser_names(const MenuState& m, int list) {
    if (list == chooser_track) {
        std::vector<std::string> names;
        for (const TrackListEntry& t : m.tracks) names.push_back(t.description);
        return names;
    }
    SetupChoice* c = chooser_setup_choice(list);
    return c ? c->choices : std::vector<std::string>();
}

// Returns -1 when the list has no setup choice.
int chooser_current(const MenuState& m, int list) {
    if (list == chooser_track) return m.chosen_track;
    SetupChoice* c = chooser_setup_choice(list);
    return c ? c->index : -1;
}

// "(none)" when nothing is chosen or the index is out of range.
std::string chooser_value(const MenuState& m, int list) {
    std::vector<std::string> names = chooser_names(m, list);
    int i = chooser_current(m, list);
    return i >= 0 && i < int(names.size()) ? names[size_t(i)] : std::string("(none)");
}

int chooser_pages(size_t names) {
    // A ceiling division by kChooserPageSize, with at least one page even for an empty list.
    return std::max(1, int((names + kChooserPageSize - 1) / kChooserPageSize));
}

// Setting a chooser's list entry, with what follows from it.
void set_chooser_entry(MenuState& m, int list, int index) {
    // An out-of-range index is ignored. A track choice is also stored in the settings by folder
    // name.
    std::vector<std::string> names = chooser_names(m, list);
    if (index < 0 || index >= int(names.size())) return;
    if (list == chooser_track) {
        m.chosen_track = index;
        settings().track = m.tracks[size_t(index)].folder;
        return;
    }
    SetupChoice* c = chooser_setup_choice(list);
    if (!c) return;
    bool changed = c->index != index;
    c->index = index;
    // A new bike wears its own graphics: the list is the new model's and
    // the choice goes back to "default".
    if (list == chooser_bike && changed) rebuild_bike_skin_list(player_setup());
}

// Wraps around both ends: with 5 names, index 0 and step -1 give ((-1 % 5) + 5) % 5 = 4. A current
// index of -1 counts as 0.
void step_chooser_entry(MenuState& m, int list, int step) {
    std::vector<std::string> names = chooser_names(m, list);
    if (names.empty()) return;
    int n = int(names.size());
    int i = chooser_current(m, list);
    if (i < 0) i = 0;
    set_chooser_entry(m, list, ((i + step) % n + n) % n);
}

// An axis shows as "(low,high)name", for example "(-1,1)" followed by the axis name. Otherwise the
// key name is shown, or "(none)".
std::string binding_text(const Binding& b) {
    if (b.axis_name && *b.axis_name) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "(%g,%g)%s", double(b.low), double(b.high), b.axis_name);
        return buf;
    }
    if (b.key_name && *b.key_name) return b.key_name;
    return "(none)";
}

// The four numbers after "Stability" and Stability itself reach a bike
// being ridden at once.
bool applies_live(const BikeSetup& p, const SetupNumber* n) {
    return n == &p.stability || n == &p.auto_clutch_rpms || n == &p.brake_torque ||
           n == &p.rear_brake_torque || n == &p.max_dab_speed;
}

// Copies the camera and view settings into the renderer. hide_rider and rigid_camera are on only
// when their text is exactly "Yes". Every number and choice change calls this.
void sync_render_settings() {
    const Settings& s = settings();
    RenderSettings& rs = render_settings();
    rs.fov = float(s.fov.value);
    rs.first_person_height = float(s.first_person_height.value);
    rs.first_person_angle = float(s.first_person_angle.value);
    rs.third_person_height = float(s.third_person_height.value);
    rs.third_person_distance = float(s.third_person_distance.value);
    rs.hide_rider = std::string(s.hide_rider.text()) == "Yes";
    rs.rigid_camera = std::string(s.rigid_camera.text()) == "Yes";
}

// A number item after a change of its value: stability presets and the
// live bike.
void number_changed(MenuState& m, SetupNumber* n, double before) {
    if (!n) return;
    BikeSetup& p = player_setup();
    // The preset is reapplied only when the whole-number part changes: 2.4 to 2.9 keeps the
    // current values, 2.9 to 3.1 applies preset 3.
    if (n == &p.stability && std::floor(before) != std::floor(n->value))
        apply_stability_preset(p, n->value);
    if (applies_live(p, n) && m.live_bike) apply_setup(*m.live_bike, p, m.total_time);
}

// Clamps into the item's range. A setup number runs number_changed only if clamping left it
// different from before, so pushing past a limit does nothing more.
void set_number_value(MenuState& m, MenuItem& it, double v) {
    if (it.number) {
        NumberSetting& n = *it.number;
        n.value = std::clamp(v, n.minimum, n.maximum);
    } else if (it.setup_number) {
        SetupNumber& n = *it.setup_number;
        double before = n.value;
        n.value = std::clamp(v, n.min, n.max);
        if (n.value != before) number_changed(m, &n, before);
    }
    sync_render_settings();
}

// Moves one step in dir (-1 or 1); clamping happens in set_number_value.
void step_number(MenuState& m, MenuItem& it, int dir) {
    if (it.number)
        set_number_value(m, it, it.number->value + dir * it.number->step);
    else if (it.setup_number)
        set_number_value(m, it, it.setup_number->value + dir * it.setup_number->step);
}

// A click or drag at pointer x on a number item's bar: the value there, on
// a whole step.
void number_from_pointer(MenuState& m, MenuItem& it, const MenuLayout& layout, float x) {
    double lo, hi, step;
    if (it.number) {
        lo = it.number->minimum, hi = it.number->maximum, step = it.number->step;
    } else if (it.setup_number) {
        lo = it.setup_number->min, hi = it.setup_number->max, step = it.setup_number->step;
    } else {
        return;
    }
    // A bar of zero width gives no value to pick.
    if (layout.bar_w <= 0) return;
    double f = std::clamp((x - layout.bar_x) / layout.bar_w, 0.0f, 1.0f);
    double v = lo + f * (hi - lo);
    // Example: bar_x 100, bar_w 200, pointer at 150, range 0..10 with step 1. f is 0.25, so v is
    // 2.5, which std::round takes to 3.
    if (step > 0) v = lo + std::round((v - lo) / step) * step;
    set_number_value(m, it, v);
}

void step_choice(MenuItem& it, int dir) {
    // Wraps at both ends; a choice with no entries is held at 0.
    auto wrap = [dir](int index, int n) { return n > 0 ? ((index + dir) % n + n) % n : 0; };
    if (it.choice) it.choice->index = wrap(it.choice->index, int(it.choice->choices.size()));
    if (it.setup_choice)
        it.setup_choice->index = wrap(it.setup_choice->index, int(it.setup_choice->choices.size()));
    sync_render_settings();
}

int race_skill() {
    return settings().skill.index;
}

// The kinds are copied before rotate_gate_settings runs, so this race uses the current gate order
// and only later races see the rotated one.
MenuAction start_new_race(MenuState& m) {
    Settings& s = settings();
    MenuAction a;
    a.kind = MenuActionKind::start;
    a.start.mode = MenuStartMode::race;
    a.start.kinds = new_race_kinds(s);
    a.start.record = s.record.index == 1;
    a.start.time_limit_ticks = race_duration_ticks(s.minutes.value);
    a.start.laps = int(s.laps.value);
    a.start.skill = race_skill();
    if (m.chosen_track >= 0 && m.chosen_track < int(m.tracks.size()))
        a.start.track = m.tracks[size_t(m.chosen_track)].folder;
    rotate_gate_settings(s, m.rotate_lineup);
    return a;
}

// A time trial sets laps to 1000 and no slot kinds or time limit.
MenuAction start_time_trial(MenuState& m) {
    MenuAction a;
    a.kind = MenuActionKind::start;
    a.start.mode = MenuStartMode::time_trial;
    a.start.laps = 1000;
    a.start.skill = race_skill();
    if (m.chosen_track >= 0 && m.chosen_track < int(m.tracks.size()))
        a.start.track = m.tracks[size_t(m.chosen_track)].folder;
    return a;
}

// An index outside the demo list gives an action of kind none. In "Race Against" mode the first
// human gate slot (slot 0 if there is none) becomes the player. Recording is switched off when it
// would write over the default demo being played.
MenuAction play_demo(MenuState& m, int index) {
    MenuAction a;
    if (index < 0 || index >= int(m.demo_names.size())) return a;
    const Settings& s = settings();
    a.kind = MenuActionKind::start;
    a.start.mode = MenuStartMode::demo;
    a.start.demo = "@" + m.demo_names[size_t(index)];
    a.start.kinds.assign(kSlotsInRace, 0);
    a.start.laps = 10;
    a.start.skill = race_skill();
    if (std::string(s.playback_mode.text()) == "Race Against") {
        a.start.kinds[size_t(race_against_slot(s))] = kSlotKindHuman;
        a.start.record = s.record.index == 1;
        if (a.start.record && a.start.demo == "@demos/default.qzdemo") {
            show_message("Can't record and play from same file - recording disabled");
            a.start.record = false;
        }
    }
    return a;
}

// The next event is events[completed]. A finished series or an invalid series index gives no
// action; a finished series also shows a message.
MenuAction start_series(MenuState& m, bool practice) {
    MenuAction a;
    const SeriesBook& book = series_book();
    if (m.series < 0 || m.series >= int(book.list.size())) return a;
    const Series& s = book.list[size_t(m.series)];
    if (s.completed >= int(s.events.size())) {
        show_message("The series is over: reset the points to race it again");
        return a;
    }
    SeriesRace r = series_event_race(s, s.completed);
    a.kind = MenuActionKind::start;
    a.start.mode = practice ? MenuStartMode::series_practice : MenuStartMode::series;
    a.start.kinds = r.kinds;
    a.start.time_limit_ticks = r.duration;
    a.start.laps = r.laps;
    a.start.skill = r.skill;
    a.start.track = r.track;
    a.start.series = m.series;
    return a;
}

// Runs a button's (or chooser item's) command.
MenuAction run_command(MenuState& m, const MenuItem& it) {
    MenuAction none;
    switch (it.command) {
        case cmd_page:
            open_menu(m, it.arg);
            return none;
        case cmd_start_race:
            // The menu closes before the race action is built.
            close_menu(m);
            return start_new_race(m);
        case cmd_start_time_trial:
            close_menu(m);
            return start_time_trial(m);
        case cmd_play_demo: {
            MenuAction a = play_demo(m, it.arg);
            if (a.kind != MenuActionKind::none) close_menu(m);
            return a;
        }
        case cmd_demo_prev:
            m.demo_page = std::max(0, m.demo_page - 1);
            return none;
        case cmd_demo_next:
            // Moves forward only while a later demo exists: (page + 1) * kDemoPageSize must be
            // below the count.
            if ((m.demo_page + 1) * kDemoPageSize < int(m.demo_names.size())) m.demo_page++;
            return none;
        case cmd_open_chooser:
            m.chooser_list = it.arg;
            m.chooser_title = kChooserTitles[it.arg];
            // The calling page is remembered so that a pick or a cancel returns there.
            m.chooser_caller = m.page;
            m.chooser_page = 0;
            open_menu(m, kMenuChooser);
            return none;
        case cmd_chooser_pick:
            set_chooser_entry(m, m.chooser_list, it.arg);
            open_menu(m, m.chooser_caller);
            return none;
        case cmd_chooser_prev:
            m.chooser_page = std::max(0, m.chooser_page - 1);
            return none;
        case cmd_chooser_next:
            m.chooser_page = std::min(m.chooser_page + 1,
                                      chooser_pages(chooser_names(m, m.chooser_list).size()) - 1);
            return none;
        case cmd_chooser_cancel:
            open_menu(m, m.chooser_caller);
            return none;
        case cmd_series_open:
            m.series = it.arg;
            open_menu(m, kMenuSeriesTable);
            return none;
        case cmd_series_enter:
        case cmd_series_practice: {
            MenuAction a = start_series(m, it.command == cmd_series_practice);
            if (a.kind != MenuActionKind::none) close_menu(m);
            return a;
        }
        case cmd_series_reset: {
            SeriesBook& book = series_book();
            if (m.series >= 0 && m.series < int(book.list.size())) {
                reset_series_points(book.list[size_t(m.series)]);
                show_message("Points reset");
            }
            return none;
        }
        case cmd_preset:
            apply_graphics_preset(settings(), it.arg);
            sync_render_settings();
            return none;
        case cmd_switch_video_mode: {
            MenuAction a;
            a.kind = MenuActionKind::switch_video_mode;
            return a;
        }
        case cmd_connect: {
            MenuAction a;
            // When already connected the button disconnects. Before connecting, the name goes to
            // the front of the server history.
            if (m.connected) {
                a.kind = MenuActionKind::disconnect;
                return a;
            }
            if (!m.network_available) {
                show_message("Multiplayer is not available");
                return a;
            }
            Settings& s = settings();
            remember_server(s.server_name_hist, kServerHistory, s.server_name);
            a.kind = MenuActionKind::connect;
            a.server = s.server_name;
            return a;
        }
        case cmd_server_pick:
            // An empty history entry leaves the server name unchanged.
            if (it.arg >= 0 && it.arg < kServerHistory && !settings().server_name_hist[it.arg].empty())
                settings().server_name = settings().server_name_hist[it.arg];
            return none;
        case cmd_request_restart: {
            MenuAction a;
            if (m.connected) a.kind = MenuActionKind::request_restart;
            return a;
        }
        default:
            return none;
    }
}

// What enter, space or a click does. Buttons and choosers run their command, a choice steps
// forward, and a binding asks the caller to capture a new input for binding it.binding. Other
// kinds do nothing.
MenuAction activate(MenuState& m, MenuItem& it) {
    MenuAction none;
    switch (it.kind) {
        case MenuItemKind::button:
        case MenuItemKind::chooser:
            return run_command(m, it);
        case MenuItemKind::choice:
            step_choice(it, 1);
            return none;
        case MenuItemKind::binding: {
            MenuAction a;
            a.kind = MenuActionKind::capture_binding;
            a.binding = it.binding;
            return a;
        }
        default:
            return none;
    }
}

// An unbound key (code 0) never matches.
bool is_key(uint32_t code, uint32_t key) {
    return key != 0 && code == key;
}

// ---- the pages ----

void main_page(MenuPage& p) {
    p.title = "Main Menu";
    // The item order here is the highlight index order menu_key walks.
    p.items = {page_button("New Race", kMenuNewRace),
               page_button("Playback Race", kMenuPlayback),
               page_button("Points Series", kMenuSeriesList),
               page_button("Time Trial", kMenuTimeTrial),
               page_button("Multiplayer", kMenuMultiplayer),
               page_button("Bike Setup", kMenuBikeSetup),
               page_button("Graphics/Sound Setup", kMenuGraphics),
               page_button("Customize Controls", kMenuControls),
               page_button("Quit", kMenuQuit)};
}

void new_race_page(MenuState& m, MenuPage& p) {
    Settings& s = settings();
    p.title = "New Race";
    p.items = {page_button("Back to Main Menu", kMenuMain), button("Start", cmd_start_race),
               chooser_item("Track", chooser_value(m, chooser_track), chooser_track),
               choice_item(s.record), choice_item(s.skill), number_item(s.minutes),
               number_item(s.laps)};
    // One choice item per gate slot follows the fixed items.
    for (ChoiceSetting& slot : s.slots) p.items.push_back(choice_item(slot));
}

void chooser_page(MenuState& m, MenuPage& p) {
    p.title = m.chooser_title;
    std::vector<std::string> names = chooser_names(m, m.chooser_list);
    int pages = chooser_pages(names.size());
    // Clamping keeps the page in range when the list has shrunk. Pick buttons carry the absolute
    // index, not the index on the page.
    m.chooser_page = std::clamp(m.chooser_page, 0, pages - 1);
    p.items.push_back(button("Prev Page", cmd_chooser_prev));
    int first = m.chooser_page * kChooserPageSize;
    for (int i = first; i < first + kChooserPageSize && i < int(names.size()); ++i)
        p.items.push_back(button(names[size_t(i)], cmd_chooser_pick, i));
    p.items.push_back(button("Next Page", cmd_chooser_next));
    p.items.push_back(button("Cancel", cmd_chooser_cancel));
    char line[64];
    std::snprintf(line, sizeof line, "Page %d of %d", m.chooser_page + 1, pages);
    p.lines.push_back(line);
}

void playback_page(MenuState& m, MenuPage& p) {
    p.title = "Playback Race";
    int n = int(m.demo_names.size());
    // Same paging as the chooser. A demo without a label shows its file name.
    int pages = std::max(1, (n + kDemoPageSize - 1) / kDemoPageSize);
    m.demo_page = std::clamp(m.demo_page, 0, pages - 1);
    p.items = {page_button("Back to Main Menu", kMenuMain), choice_item(settings().playback_mode),
               button("Prev Page", cmd_demo_prev)};
    int first = m.demo_page * kDemoPageSize;
    for (int i = first; i < first + kDemoPageSize && i < n; ++i) {
        const std::string& label =
            i < int(m.demo_labels.size()) ? m.demo_labels[size_t(i)] : m.demo_names[size_t(i)];
        p.items.push_back(button(label, cmd_play_demo, i));
    }
    p.items.push_back(button("Next Page", cmd_demo_next));
    if (n == 0) p.lines.push_back("No demos recorded yet");
}

void series_list_page(MenuPage& p) {
    p.title = "Points Series";
    p.items = {page_button("Back to Main Menu", kMenuMain)};
    const SeriesBook& book = series_book();
    for (size_t i = 0; i < book.list.size(); ++i) {
        const Series& s = book.list[i];
        MenuItem it = button(s.title, cmd_series_open, int(i));
        // The value column shows progress, such as "2 of 6 raced".
        it.value = std::to_string(s.completed) + " of " + std::to_string(s.events.size()) + " raced";
        p.items.push_back(it);
    }
    if (book.list.empty()) p.lines.push_back("No points series found");
}

void series_table_page(MenuState& m, MenuPage& p) {
    // These buttons appear even when the series index is invalid; start_series and the reset then
    // do nothing.
    p.items = {page_button("Back to Points Series List", kMenuSeriesList),
               button("Enter Next Event", cmd_series_enter),
               button("Practice Next Event", cmd_series_practice),
               button("Reset Points", cmd_series_reset)};
    const SeriesBook& book = series_book();
    if (m.series < 0 || m.series >= int(book.list.size())) {
        p.title = "Points Series";
        return;
    }
    const Series& s = book.list[size_t(m.series)];
    p.title = s.title;
    if (s.completed < int(s.events.size())) {
        const SeriesEvent& e = s.events[size_t(s.completed)];
        // The minutes go in as ticks at 128 per second: 5 minutes gives 38400.
        p.lines.push_back("Next: " + e.name + " (" + race_length_label(e.minutes * 60 * 128, e.laps) +
                          ")");
    } else {
        p.lines.push_back("Series complete");
    }
    // The standings, drawn as a table under the buttons.
    p.has_table = true;
    p.table = series_table(s);
    p.table_names = series_rider_names(s);
}

void time_trial_page(MenuState& m, MenuPage& p) {
    Settings& s = settings();
    p.title = "Time Trial";
    p.items = {page_button("Back to Main Menu", kMenuMain), button("Start", cmd_start_time_trial),
               chooser_item("Track", chooser_value(m, chooser_track), chooser_track),
               number_item(s.ghost_fade_distance), choice_item(s.time_trial_abort)};
}

void bike_setup_page(MenuState& m, MenuPage& p) {
    BikeSetup& b = player_setup();
    p.title = "Bike Setup";
    // Stability is the first setup number here; menu_key finds it by address, not by position, for
    // the "*" shortcut.
    p.items = {page_button("Back to Main Menu", kMenuMain),
               page_button("Suspension and Gearing", kMenuSuspension),
               page_button("Advanced Stability Setup", kMenuStability),
               chooser_item("Bike", chooser_value(m, chooser_bike), chooser_bike),
               text_item("Name", b.name, kRiderNameCapacity),
               text_item("Number", b.number, kRiderNumberCapacity),
               chooser_item("Choose Riding Gear", chooser_value(m, chooser_rider), chooser_rider),
               chooser_item("Choose Helmet", chooser_value(m, chooser_helmet), chooser_helmet),
               chooser_item("Choose Bike Graphics", chooser_value(m, chooser_bike_graphics),
                            chooser_bike_graphics),
               chooser_item("Choose Wheel Graphics", chooser_value(m, chooser_wheels),
                            chooser_wheels),
               setup_number_item(b.stability),
               setup_number_item(b.auto_clutch_rpms),
               setup_number_item(b.brake_torque),
               setup_number_item(b.rear_brake_torque),
               setup_number_item(b.max_dab_speed),
               setup_choice_item(b.arcade),
               setup_choice_item(b.front_brake),
               setup_choice_item(b.rear_brake),
               setup_choice_item(b.stop_wheelies),
               setup_choice_item(b.auto_shift),
               setup_choice_item(b.auto_dab),
               setup_choice_item(b.sticky_dab),
               setup_choice_item(b.auto_align),
               setup_choice_item(b.reverse_steering),
               setup_choice_item(b.lean_indicator)};
    p.lines.push_back("Press * on Stability for the advanced stability setup");
}

void suspension_page(MenuPage& p) {
    BikeSetup& b = player_setup();
    p.title = "Suspension and Gearing";
    p.items.push_back(page_button("Back to Bike Setup Menu", kMenuBikeSetup));
    SetupNumber* items[] = {&b.front_sprocket_adjustment,    &b.rear_sprocket_adjustment,
                            &b.fork_compression_adjustment,  &b.fork_rebound_adjustment,
                            &b.fork_spring_rate_adjustment,  &b.fork_preload_adjustment,
                            &b.fork_oil_level_adjustment,    &b.shock_compression_adjustment,
                            &b.shock_rebound_adjustment,     &b.shock_spring_rate_adjustment,
                            &b.shock_preload_adjustment,     &b.rider_yspring,
                            &b.rider_ydamping,               &b.rider_zspring,
                            &b.rider_zdamping,               &b.rider_mass_distribution};
    for (SetupNumber* n : items) {
        // When describe_setup_item returns text, it follows the number in parentheses.
        std::string what = describe_setup_item(b, *n);
        std::string value = number_text(n->value);
        if (!what.empty()) value += "  (" + what + ")";
        p.items.push_back(setup_number_item(*n, value));
    }
}

void stability_page(MenuPage& p) {
    BikeSetup& b = player_setup();
    p.title = "Advanced Stability Setup";
    p.items.push_back(page_button("Back to Bike Setup Menu", kMenuBikeSetup));
    SetupNumber* items[] = {&b.leveling,           &b.roll_damping,         &b.roll_limit_angle,
                            &b.roll_limit_factor,  &b.steering_damping,     &b.steering_strength,
                            &b.max_steering_force, &b.direct_steering,      &b.slow_damping_speed,
                            &b.slow_damping_factor, &b.land_damping_falloff, &b.land_damping_factor,
                            &b.full_lock_speed,    &b.restricted_lock_speed, &b.restricted_lock};
    for (SetupNumber* n : items) p.items.push_back(setup_number_item(*n));
}

void controls_page(MenuState& m, MenuPage& p) {
    Settings& s = settings();
    p.title = "Customize Controls";
    p.items.push_back(page_button("Back to Main Menu", kMenuMain));
    // The binding's index goes into the item, so activate can name the binding to capture.
    for (int i = 0; i < binding_count; ++i) {
        MenuItem it;
        it.kind = MenuItemKind::binding;
        it.label = s.bindings[i].label;
        it.value = binding_text(s.bindings[i]);
        it.binding = i;
        p.items.push_back(it);
    }
    if (m.capturing)
        p.lines.push_back("Press a key or move a controller (esc cancels)");
    else
        p.lines.push_back("Choose a control, then press its new key");
}

void graphics_page(MenuState& m, MenuPage& p) {
    Settings& s = settings();
    p.title = "Graphics/Sound Setup";
    // The preset buttons run from high detail down to compatibility.
    p.items = {choice_item(s.video_mode),
               button("Switch To Selected Mode Now", cmd_switch_video_mode),
               number_item(s.ground_detail),
               number_item(s.ground_texture_detail),
               choice_item(s.ground_texture_dim),
               number_item(s.model_detail),
               number_item(s.model_texture_detail),
               number_item(s.fov),
               number_item(s.volume),
               number_item(s.comp_volume),
               button(kPresetButtons[preset_high_detail], cmd_preset, preset_high_detail),
               button(kPresetButtons[preset_normal], cmd_preset, preset_normal),
               button(kPresetButtons[preset_high_fps], cmd_preset, preset_high_fps),
               button(kPresetButtons[preset_compatibility], cmd_preset, preset_compatibility),
               page_button("Advanced Graphics Setup", kMenuAdvancedGraphics),
               page_button("Back to Main Menu", kMenuMain)};
    p.lines = {"Some settings will not take effect until next restart",
               graphics_preset_label(s), "Driver info:",
               m.gl_vendor.empty() ? std::string("(no driver)") : m.gl_vendor};
    if (!m.gl_renderer.empty()) p.lines.push_back(m.gl_renderer);
}

void advanced_graphics_page(MenuPage& p) {
    Settings& s = settings();
    p.title = "Advanced Graphics Setup";
    p.items = {choice_item(s.ground_mipmaps),       choice_item(s.texture_compress),
               choice_item(s.render_texture),       choice_item(s.use_shader),
               number_item(s.roost_density),        choice_item(s.lens_flare),
               choice_item(s.reflections),          choice_item(s.hide_rider),
               choice_item(s.rigid_camera),         number_item(s.first_person_height),
               number_item(s.first_person_angle),   number_item(s.third_person_height),
               number_item(s.third_person_distance),
               page_button("Back to Graphics/Sound Menu", kMenuGraphics)};
    p.lines = {"Some settings will not take effect until next restart",
               graphics_preset_label(s)};
}

void multiplayer_page(MenuState& m, MenuPage& p) {
    Settings& s = settings();
    p.title = "Multiplayer";
    p.items.push_back(text_item("Server", s.server_name, kServerNameMax));
    p.items.push_back(button(m.connected ? "Disconnect" : "Connect", cmd_connect));
    p.items.push_back(button("Request Restart", cmd_request_restart));
    p.items.push_back(page_button("Back to Main Menu", kMenuMain));
    // The servers joined before, newest first: choosing one fills the name.
    for (int i = 0; i < kServerHistory; ++i)
        if (!s.server_name_hist[i].empty()) {
            MenuItem it = button("Recent", cmd_server_pick, i);
            it.value = s.server_name_hist[i];
            p.items.push_back(it);
        }
    if (!m.connected) return;
    // Rider rows appear only while connected. The bike name is cut to 16 characters and the rider
    // name to 60.
    p.lines.push_back("Slot  Ping  Bike              Name");
    for (const MenuRiderRow& r : m.riders) {
        char line[160];
        std::snprintf(line, sizeof line, "%-4d  %-4d  %-16.16s  %.60s", r.slot, r.ping,
                      r.bike.c_str(), r.name.c_str());
        p.lines.push_back(line);
    }
}

}  // namespace

const char* const kMenuNotice[2] = {
    "Although this software depicts real objects and places, it is not",
    "endorsed by or affiliated with any of the subjects depicted."};

// Any page number outside the table gives "none".
const char* menu_page_name(int page) {
    if (page < 0 || page >= kMenuPageCount) return "none";
    return kPageNames[page];
}

// Each key is looked up by name; a name with no code gives 0, which is_key never matches.
MenuKeys resolve_menu_keys() {
    MenuKeys k;
    auto get = [](const char* name) {
        uint32_t code = 0;
        return code_for_name(name, &code) ? code : 0u;
    };
    k.up = get("up");
    k.down = get("down");
    k.left = get("left");
    k.right = get("right");
    k.enter = get("enter");
    k.keypad_enter = get("keypad enter");
    k.esc = get("esc");
    k.cursor_left = get("cursor-left");
    k.page_up = get("page up");
    k.page_down = get("page down");
    return k;
}

// One menu state for the whole program, created on first use.
MenuState& menu_state() {
    static MenuState state;
    return state;
}

// An out-of-range page closes the menu. Opening a page always puts the highlight back on its first
// item.
void open_menu(MenuState& m, int page) {
    if (page < 0 || page >= kMenuPageCount) {
        close_menu(m);
        return;
    }
    m.page = page;
    m.highlight[page] = 0;
    log_debug(1, "Menu page %d (%s)\n", page, menu_page_name(page));
}

void close_menu(MenuState& m) {
    m.page = kMenuNone;
}

bool menu_open(const MenuState& m) {
    return m.page != kMenuNone;
}

// The page is built afresh from the current settings on every call, so the values shown follow the
// last change. Any page without a case here, the chat page among them, comes out empty.
MenuPage build_menu_page(MenuState& m, int page) {
    MenuPage p;
    switch (page) {
        case kMenuMain:
            main_page(p);
            break;
        case kMenuNewRace:
            new_race_page(m, p);
            break;
        case kMenuChooser:
            chooser_page(m, p);
            break;
        case kMenuPlayback:
            playback_page(m, p);
            break;
        case kMenuSeriesList:
            series_list_page(p);
            break;
        case kMenuSeriesTable:
            series_table_page(m, p);
            break;
        case kMenuTimeTrial:
            time_trial_page(m, p);
            break;
        case kMenuBikeSetup:
            bike_setup_page(m, p);
            break;
        case kMenuSuspension:
            suspension_page(p);
            break;
        case kMenuStability:
            stability_page(p);
            break;
        case kMenuControls:
            controls_page(m, p);
            break;
        case kMenuGraphics:
            graphics_page(m, p);
            break;
        case kMenuAdvancedGraphics:
            advanced_graphics_page(p);
            break;
        case kMenuMultiplayer:
            multiplayer_page(m, p);
            break;
        case kMenuQuit:
            p.title = "Quit";
            p.lines.push_back("Press any key to exit or ESC to keep playing");
            break;
        default:
            break;
    }
    return p;
}

MenuAction menu_key(MenuState& m, uint32_t code) {
    MenuAction none;
    // The chat page takes no menu keys; chat_key handles them.
    if (!menu_open(m) || m.page == kMenuChat) return none;
    if (m.page == kMenuQuit) {
        // Enter, Tab, backspace and esc also arrive as typed control
        // characters (8, 9, 13, 27) right after their key: the key that
        // opened this page must not answer it.
        if (code < 32 || is_key(code, m.keys.esc)) return none;
        MenuAction a;
        a.kind = MenuActionKind::quit;
        return a;
    }
    MenuPage page = build_menu_page(m, m.page);
    int& h = m.highlight[m.page];
    int n = int(page.items.size());
    // The item count can change between calls, so the stored highlight is clamped first.
    h = n > 0 ? std::clamp(h, 0, n - 1) : 0;
    // Up and down act even on a page with no items, before the empty check.
    if (is_key(code, m.keys.down)) {
        h = std::min(h + 1, std::max(n - 1, 0));
        return none;
    }
    if (is_key(code, m.keys.up)) {
        h = std::max(h - 1, 0);
        return none;
    }
    if (n == 0) return none;
    MenuItem& it = page.items[size_t(h)];
    bool left = is_key(code, m.keys.left), right = is_key(code, m.keys.right);
    bool enter = is_key(code, m.keys.enter) || is_key(code, m.keys.keypad_enter);

    // Every code below 256 that is not up or down goes to the text.
    if (it.kind == MenuItemKind::text && code < 256) {
        // A text item takes the space bar as a character.
        edit_menu_text(*it.text, it.text_cap, code);
        return none;
    }
    // A click moves the highlight to the item under the pointer. A number item jumps to the
    // pointed value; any other item is activated. A click on no item does nothing.
    if (is_key(code, m.keys.cursor_left)) {
        MenuLayout layout = layout_menu(page, m.width, m.height, h);
        int at = menu_item_at(layout, m.pointer_x, m.pointer_y);
        if (at < 0) return none;
        h = at;
        MenuItem& hit = page.items[size_t(at)];
        if (hit.kind == MenuItemKind::number) {
            number_from_pointer(m, hit, layout, m.pointer_x);
            return none;
        }
        return activate(m, hit);
    }
    // menu_pointer sends this code while the button is held; only number items follow the drag.
    if (code == kMenuDragCode) {
        MenuLayout layout = layout_menu(page, m.width, m.height, h);
        int at = menu_item_at(layout, m.pointer_x, m.pointer_y);
        if (at >= 0 && page.items[size_t(at)].kind == MenuItemKind::number) {
            h = at;
            number_from_pointer(m, page.items[size_t(at)], layout, m.pointer_x);
        }
        return none;
    }
    // "*" on Stability opens the advanced stability page.
    if (code == '*' && it.setup_number == &player_setup().stability) {
        open_menu(m, kMenuStability);
        return none;
    }
    switch (it.kind) {
        case MenuItemKind::choice:
            // A choice steps back on left and forward on right, enter or space; a number moves
            // only on left and right.
            if (left) step_choice(it, -1);
            if (right || enter || code == ' ') step_choice(it, 1);
            return none;
        case MenuItemKind::number:
            if (left) step_number(m, it, -1);
            if (right) step_number(m, it, 1);
            return none;
        case MenuItemKind::chooser:
            // Left or right steps a chooser's entry in place; enter falls through to open the
            // chooser.
            if (left || right) {
                step_chooser_entry(m, it.arg, left ? -1 : 1);
                return none;
            }
            break;
        default:
            break;
    }
    if (enter || code == ' ') return activate(m, it);
    return none;
}

// The pointer position is always recorded, even when the menu is closed. A held button drags;
// otherwise hovering only moves the highlight.
MenuAction menu_pointer(MenuState& m, float x, float y, bool button_held) {
    m.pointer_x = x;
    m.pointer_y = y;
    if (!menu_open(m) || m.page == kMenuChat || m.page == kMenuQuit) return MenuAction();
    if (button_held) return menu_key(m, kMenuDragCode);
    MenuPage page = build_menu_page(m, m.page);
    int at = menu_item_at(layout_menu(page, m.width, m.height, m.highlight[m.page]), x, y);
    if (at >= 0) m.highlight[m.page] = at;
    return MenuAction();
}

MenuLayout layout_menu(const MenuPage& page, int width, int height, int highlight) {
    MenuLayout l;
    float w = float(std::max(width, 1)), h = float(std::max(height, 1));
    // The scale is a whole multiple of a 320x240 screen, at least 1: at 1280x720, min(3, 4) gives
    // 3.
    l.scale = std::max(1.0f, std::floor(std::min(h / 240.0f, w / 320.0f)));
    const float row = (kFontLineHeight + 2) * l.scale;
    const float margin = 8 * l.scale;
    l.title = {margin, margin, w - 2 * margin, kFontLineHeight * 2 * l.scale};
    float top = l.title.y + l.title.h + 4 * l.scale;
    int n = int(page.items.size());
    // Lines under the items keep at most half the screen; a page with more
    // items than fit shows a window of them that keeps the highlight in view.
    int line_rows = std::min(int(page.lines.size()), std::max(0, int((h - top) * 0.5f / row)));
    // The final -1 leaves one row spare. A page needs at least one item row.
    int fit = std::max(1, int((h - top - margin - float(line_rows) * row) / row) - 1);
    l.first = 0;
    l.visible = std::min(n, fit);
    // Example: 30 items, 10 fit, highlight 20 gives first = clamp(15, 0, 20) = 15.
    if (n > fit) l.first = std::clamp(highlight - fit / 2, 0, n - fit);
    float item_w = std::min(w - 2 * margin, 300 * l.scale);
    float item_x = (w - item_w) * 0.5f;
    l.value_x = item_x + item_w * 0.5f;
    l.bar_x = l.value_x;
    l.bar_w = item_w * 0.5f;
    for (int i = 0; i < n; ++i) {
        int r = i - l.first;
        if (r < 0 || r >= l.visible)
            l.items.push_back({item_x, 0, 0, 0});  // scrolled out of view
        else
            l.items.push_back({item_x, top + float(r) * row, item_w, row});
    }
    float ly = top + float(l.visible) * row + row * 0.5f;
    for (int i = 0; i < line_rows; ++i)
        l.lines.push_back({margin, ly + float(i) * row, w - 2 * margin, row});
    // A table takes the rest of the page under the lines.
    if (page.has_table) {
        float ty = ly + float(line_rows) * row + row * 0.5f;
        if (ty < h - margin) l.table = {margin, ty, w - 2 * margin, h - margin - ty};
    }
    return l;
}

// Items scrolled out of view have zero width and are skipped; -1 means no item is under the point.
int menu_item_at(const MenuLayout& layout, float x, float y) {
    for (size_t i = 0; i < layout.items.size(); ++i)
        if (layout.items[i].w > 0 && layout.items[i].contains(x, y)) return int(i);
    return -1;
}

// Full strength for the first 9 seconds, then a linear fade to zero at 10: at 9.5 seconds the
// strength is 0.5.
float menu_notice_strength(double total_time) {
    if (total_time < 9.0) return 1.0f;
    if (total_time >= 10.0) return 0.0f;
    return float(10.0 - total_time);
}

std::vector<int> new_race_kinds(const Settings& s) {
    std::vector<int> kinds(kSlotsInRace, 0);
    // Only the first kGateSlots entries come from the gate settings; the rest stay 0.
    for (int i = 0; i < kGateSlots; ++i) kinds[size_t(i)] = s.slots[i].index;
    return kinds;
}

void rotate_gate_settings(Settings& s, int rotation) {
    // Slot i's kind moves to slot (i + r). Negative rotations wrap, so -1 acts like kGateSlots -
    // 1, and a multiple of kGateSlots changes nothing.
    int r = ((rotation % kGateSlots) + kGateSlots) % kGateSlots;
    if (r == 0) return;
    int old[kGateSlots];
    for (int i = 0; i < kGateSlots; ++i) old[i] = s.slots[i].index;
    for (int i = 0; i < kGateSlots; ++i) s.slots[(i + r) % kGateSlots].index = old[i];
}

// Returns the first gate slot set to human, or 0 when there is none.
int race_against_slot(const Settings& s) {
    for (int i = 0; i < kGateSlots; ++i)
        if (s.slots[i].index == slot_human) return i;
    return 0;
}

// Puts name first, drops empty entries and earlier copies of it, and shifts the rest down: [b, a,
// c] with a gives [a, b, c]. Entries past count are lost and each is cut to kServerHistoryMax
// characters.
void remember_server(std::string history[], int count, const std::string& name) {
    if (count <= 0 || name.empty()) return;
    std::vector<std::string> kept{name};
    for (int i = 0; i < count; ++i)
        if (!history[i].empty() && history[i] != name) kept.push_back(history[i]);
    for (int i = 0; i < count; ++i) {
        history[i] = i < int(kept.size()) ? kept[size_t(i)] : std::string();
        if (history[i].size() > size_t(kServerHistoryMax)) history[i].resize(kServerHistoryMax);
    }
}

// Returns whether the text changed. Code 8 deletes the last character. Other codes below 32, 127
// and codes above 255 are refused, as is any character once cap is reached.
bool edit_menu_text(std::string& text, size_t cap, uint32_t code) {
    if (code == 8) {
        if (text.empty()) return false;
        text.pop_back();
        return true;
    }
    if (code < 32 || code > 255 || code == 127) return false;
    if (text.size() >= cap) return false;
    text.push_back(char(code));
    return true;
}
