// The menus without a window: navigation, item kinds, the chooser, and what
// each game mode asks of the race setup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "data/settings.h"
#include "platform/controls.h"
#include "race/series.h"
#include "render/hud_layout.h"
#include "sim/catalogue.h"
#include "sim/setup.h"
#include "ui/menu.h"

namespace {

// Made-up codes for the fixed keys: far from typed characters and from 16.
constexpr uint32_t kUp = 0x1100, kDown = 0x1101, kLeft = 0x1102, kRight = 0x1103,
                   kEnter = 0x1104, kPadEnter = 0x1105, kEsc = 0x1106, kClick = 0x2000;

// Fixture for the menu tests. Settings and the player's bike setup are process-wide globals that
// the menus change in place, so each test first resets them, then gives the menu the made-up key
// codes and two tracks. Each track is a pair: the name stored in settings().track and the label
// the menu shows.
class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        // Both resets run before the MenuState is rebuilt, so no value set through a page in one
        // test can reach the next.
        settings() = Settings();
        bike_setup_globals().player = BikeSetup();
        m = MenuState();
        // menu_key compares each incoming code with these fields, so a test presses a key by
        // passing the matching constant; kClick activates whatever item lies under pointer_x and
        // pointer_y.
        m.keys.up = kUp;
        m.keys.down = kDown;
        m.keys.left = kLeft;
        m.keys.right = kRight;
        m.keys.enter = kEnter;
        m.keys.keypad_enter = kPadEnter;
        m.keys.esc = kEsc;
        m.keys.cursor_left = kClick;
        m.tracks = {{"practice", "Practice Ground"}, {"motocross", "Motocross"}};
        m.chosen_track = 0;
        // Empties the message log, so last_message reads only what this test produced.
        clear_messages();
        set_message_lines(20);
    }
    MenuAction key(uint32_t code) { return menu_key(m, code); }
    // Moves the highlight to the item labelled `label` on the open page.
    void go_to(const std::string& label) {
        // The page is rebuilt on every call, so labels follow the current settings, chooser page
        // and connection state.
        MenuPage p = build_menu_page(m, m.page);
        for (size_t i = 0; i < p.items.size(); ++i)
            if (p.items[i].label == label) {
                m.highlight[m.page] = int(i);
                return;
            }
        // FAIL() returns only from this helper; the test goes on, and later expectations report
        // against whatever item stayed highlighted.
        FAIL() << "no item " << label << " on page " << m.page;
    }
    MenuItem item(const std::string& label) {
        MenuPage p = build_menu_page(m, m.page);
        for (const MenuItem& it : p.items)
            if (it.label == label) return it;
        // A missing label is a non-fatal failure, and the default-constructed item lets the
        // caller's comparisons fail visibly.
        ADD_FAILURE() << "no item " << label;
        return {};
    }
    std::string last_message() {
        int n = shown_message_count();
        // Returns the newest shown message, or an empty string when none has been shown.
        return n > 0 ? shown_message(n - 1) : "";
    }
    // Highlights Start on New Race and presses Enter; the returned action carries the race
    // request, and the menu applies any line-up rotation while doing so.
    MenuAction start_new_race() {
        open_menu(m, kMenuNewRace);
        go_to("Start");
        return key(kEnter);
    }
    // Gives the first gate whose slot holds the human, or -1 when no slot does.
    int human_gate() const {
        for (int i = 0; i < kGateSlots; ++i)
            if (settings().slots[i].index == slot_human) return i;
        return -1;
    }
    MenuState m;
};

TEST_F(Menus, HighlightStaysOnThePageAndStartsAtTheTopOfEachPage) {
    open_menu(m, kMenuMain);
    // Up on the first item stays at 0: the highlight does not wrap at the top.
    key(kUp);
    EXPECT_EQ(m.highlight[kMenuMain], 0);
    // Twenty presses are more than the nine items, so this shows that Down stops at the last item
    // instead of wrapping.
    for (int i = 0; i < 20; ++i) key(kDown);
    EXPECT_EQ(m.highlight[kMenuMain], 8);  // "Quit", the last of nine
    // A highlight left on a page is dropped when the page opens, so opening always starts at item
    // 0.
    m.highlight[kMenuNewRace] = 5;
    key(kUp);
    open_menu(m, kMenuNewRace);
    EXPECT_EQ(m.highlight[kMenuNewRace], 0);
}

TEST_F(Menus, ButtonsAnswerEnterKeypadEnterSpaceAndAClickInside) {
    // Each of the three codes activates item 0 of the main page, which opens New Race.
    for (uint32_t code : {kEnter, kPadEnter, uint32_t(' ')}) {
        open_menu(m, kMenuMain);
        key(code);
        EXPECT_EQ(m.page, kMenuNewRace) << code;
    }
    open_menu(m, kMenuMain);
    MenuPage p = build_menu_page(m, kMenuMain);
    // The layout uses the menu's own size and scroll 0, so rect 8 is where Quit is drawn and its
    // centre is inside that item.
    MenuLayout l = layout_menu(p, m.width, m.height, 0);
    const MenuRect& quit = l.items[8];
    m.pointer_x = quit.x + quit.w * 0.5f;
    m.pointer_y = quit.y + quit.h * 0.5f;
    key(kClick);
    EXPECT_EQ(m.page, kMenuQuit);
    // Outside every item a click does nothing.
    open_menu(m, kMenuMain);
    // The bottom-left corner lies outside every item rect, so the click leaves the page as it was.
    m.pointer_x = 1;
    m.pointer_y = float(m.height - 1);
    key(kClick);
    EXPECT_EQ(m.page, kMenuMain);
    // Other keys do not activate.
    key('x');
    key(kEsc);
    EXPECT_EQ(m.page, kMenuMain);
}

TEST_F(Menus, ChoicesWrapAndNumbersStepWithinTheirRange) {
    open_menu(m, kMenuNewRace);
    go_to("Record Demo");
    // Record Demo holds No and Yes. Right moves No to Yes, Enter moves on and wraps to No, and
    // Left wraps back to Yes.
    key(kRight);
    EXPECT_STREQ(settings().record.text(), "Yes");
    key(kEnter);  // enter steps forward too, and wraps
    EXPECT_STREQ(settings().record.text(), "No");
    key(kLeft);  // and left wraps the other way
    EXPECT_STREQ(settings().record.text(), "Yes");

    go_to("Laps");
    // Starting from 49, two steps right stop at the top of the 0..50 range.
    settings().laps.value = 49;
    key(kRight);
    key(kRight);
    EXPECT_EQ(settings().laps.value, 50);
    go_to("Minutes");
    // Left ends at 0, the bottom of the Minutes range, and one step right gives 1.
    key(kLeft);
    EXPECT_EQ(settings().minutes.value, 0);
    key(kRight);
    EXPECT_EQ(settings().minutes.value, 1);
    key(kEnter);  // enter leaves a number alone
    EXPECT_EQ(settings().minutes.value, 1);
}

TEST_F(Menus, PointerHighlightsAndSetsNumbersAlongTheBar) {
    open_menu(m, kMenuNewRace);
    MenuPage p = build_menu_page(m, kMenuNewRace);
    MenuLayout l = layout_menu(p, m.width, m.height, 0);
    // Item 6 on New Race is Laps; the assert keeps the rect index tied to the label.
    const MenuRect& laps = l.items[6];
    ASSERT_EQ(p.items[6].label, "Laps");
    menu_pointer(m, laps.x + 1, laps.y + 1, false);
    EXPECT_EQ(m.highlight[kMenuNewRace], 6);
    EXPECT_EQ(settings().laps.value, 5);  // hovering changes nothing
    // Held button: the number follows the pointer along its bar (0..50).
    menu_pointer(m, l.bar_x + l.bar_w - 0.5f, laps.y + 1, true);
    EXPECT_EQ(settings().laps.value, 50);
    menu_pointer(m, l.bar_x + l.bar_w * 0.2f, laps.y + 1, true);
    EXPECT_EQ(settings().laps.value, 10);
    // A click sets it the same way.
    m.pointer_x = l.bar_x;
    key(kClick);
    EXPECT_EQ(settings().laps.value, 0);
}

// The chooser lists 45 bikes, 20 names to a page, plus three paging and cancel items. That makes
// pages of 20, 20 and 5, numbered 0 to 2.
TEST_F(Menus, BikeChooserPagesFortyFiveBikesInThreePages) {
    open_menu(m, kMenuBikeSetup);
    go_to("Bike");
    key(kEnter);
    ASSERT_EQ(m.page, kMenuChooser);
    EXPECT_EQ(build_menu_page(m, kMenuChooser).title, "Choose Bike");
    auto names_on_page = [&] { return int(build_menu_page(m, kMenuChooser).items.size()) - 3; };
    EXPECT_EQ(names_on_page(), 20);
    go_to("Next Page");
    key(kEnter);
    EXPECT_EQ(names_on_page(), 20);
    // The highlight stays on Next Page after it turns the page, so a second Enter turns the page
    // again.
    key(kEnter);
    EXPECT_EQ(names_on_page(), 5);
    go_to("Next Page");
    // On the last page Next Page does nothing, so chooser_page stays at 2.
    key(kEnter);  // no fourth page
    EXPECT_EQ(m.chooser_page, 2);
    go_to("Prev Page");
    key(kEnter);
    EXPECT_EQ(m.chooser_page, 1);

    // Choosing a name sets the bike and goes back to the caller.
    std::string wanted = bike_menu_keys()[22];
    go_to(wanted);
    key(kEnter);
    EXPECT_EQ(m.page, kMenuBikeSetup);
    EXPECT_STREQ(bike_setup_globals().player.bike.text(), wanted.c_str());
}

TEST_F(Menus, ANewBikeWearsItsOwnGraphics) {
    BikeSetup& p = bike_setup_globals().player;
    // A texture that belongs to another bike is selected, to check that changing the bike puts the
    // texture back to "default".
    p.bike_texture.choices = {"default", "@someone-else.png"};
    p.bike_texture.values = {"", "@someone-else.png"};
    p.bike_texture.index = 1;
    open_menu(m, kMenuBikeSetup);
    go_to("Bike");
    int before = p.bike.index;
    key(kRight);  // left and right step through the list without the chooser
    EXPECT_EQ(m.page, kMenuBikeSetup);
    // Right steps the bike index through the model list and wraps modulo kBikeModelCount without
    // opening the chooser.
    EXPECT_EQ(p.bike.index, (before + 1) % kBikeModelCount);
    EXPECT_STREQ(p.bike_texture.text(), "default");
    key(kLeft);
    EXPECT_EQ(p.bike.index, before);
}

TEST_F(Menus, TrackChooserSetsTheTrackAndAnEmptyChooserStillPagesAndCancels) {
    open_menu(m, kMenuNewRace);
    go_to("Track");
    key(kEnter);
    ASSERT_EQ(m.page, kMenuChooser);
    go_to("Motocross");
    key(kEnter);
    EXPECT_EQ(m.page, kMenuNewRace);
    // Choosing the track stores its index, writes its name into the settings, and makes the Track
    // item show its label.
    EXPECT_EQ(m.chosen_track, 1);
    EXPECT_EQ(settings().track, "motocross");
    EXPECT_EQ(item("Track").value, "Motocross");

    // With no tracks the chooser still opens, with only its three buttons, and paging and Cancel
    // still work.
    m.tracks.clear();
    go_to("Track");
    key(kEnter);
    ASSERT_EQ(m.page, kMenuChooser);
    EXPECT_EQ(build_menu_page(m, kMenuChooser).items.size(), 3u);
    go_to("Next Page");
    key(kEnter);
    go_to("Prev Page");
    key(kEnter);
    go_to("Cancel");
    key(kEnter);
    EXPECT_EQ(m.page, kMenuNewRace);
}

TEST_F(Menus, NewRaceAsksForTheGatesAndTurnsTheLineUp) {
    Settings& s = settings();
    s.minutes.value = 3;
    // Laps of 4.9 reaches the race as 4, the whole part.
    s.laps.value = 4.9;
    s.skill.index = 2;
    s.record.index = 1;
    MenuAction a = start_new_race();
    ASSERT_EQ(a.kind, MenuActionKind::start);
    EXPECT_FALSE(menu_open(m));
    const MenuStart& st = a.start;
    EXPECT_EQ(st.mode, MenuStartMode::race);
    // The request always has 160 kinds, but only the first 40 gates may be set; the default
    // line-up has the human on gate 19 and a robot on gate 17.
    ASSERT_EQ(st.kinds.size(), 160u);
    EXPECT_EQ(st.kinds[19], slot_human);
    EXPECT_EQ(st.kinds[17], slot_robot);
    for (size_t i = 40; i < 160; ++i) ASSERT_EQ(st.kinds[i], 0);
    // Three minutes give 3 × 7680 ticks, so one minute of time limit is 7680 ticks.
    EXPECT_EQ(st.time_limit_ticks, 3 * 7680);
    EXPECT_EQ(st.laps, 4);
    EXPECT_EQ(st.skill, 2);
    EXPECT_TRUE(st.record);
    EXPECT_EQ(st.track, "practice");
    EXPECT_EQ(human_gate(), 19);  // no rotation: the line-up stays

    struct Case {
        int rotation, from, starts, to;
    } cases[] = {{1, 19, 2, 21}, {-1, 19, 1, 18}, {1, 39, 1, 0}, {41, 19, 1, 20}, {-81, 0, 1, 39}};
    for (const Case& c : cases) {
        settings() = Settings();
        // Every other slot is emptied, so the only thing rotating is the single human, and exactly
        // one must remain.
        for (ChoiceSetting& slot : settings().slots) slot.index = slot_empty;
        settings().slots[c.from].index = slot_human;
        m.rotate_lineup = c.rotation;
        for (int i = 0; i < c.starts; ++i) start_new_race();
        EXPECT_EQ(human_gate(), c.to) << "rotation " << c.rotation << " from gate " << c.from + 1;
        int humans = 0;
        for (const ChoiceSetting& slot : settings().slots) humans += slot.index == slot_human;
        EXPECT_EQ(humans, 1);
    }
}

TEST_F(Menus, TimeTrialAsksForNoKindsAndAThousandLaps) {
    open_menu(m, kMenuTimeTrial);
    go_to("Start");
    MenuAction a = key(kEnter);
    ASSERT_EQ(a.kind, MenuActionKind::start);
    EXPECT_EQ(a.start.mode, MenuStartMode::time_trial);
    EXPECT_TRUE(a.start.kinds.empty());
    // A time trial asks for 1000 laps, no kinds, no recording and no time limit.
    EXPECT_EQ(a.start.laps, 1000);
    EXPECT_FALSE(a.start.record);
    EXPECT_EQ(a.start.time_limit_ticks, 0);
}

TEST_F(Menus, PlaybackKindsFollowThePlaybackMode) {
    m.demo_names = {"demos/default.qzdemo", "demos/fast.qzdemo"};
    m.demo_labels = {"default", "fast"};
    Settings& s = settings();
    s.record.index = 1;
    auto play = [&](const std::string& label) {
        open_menu(m, kMenuPlayback);
        go_to(label);
        return key(kEnter);
    };
    auto humans = [](const MenuStart& st) {
        std::vector<int> at;
        for (size_t i = 0; i < st.kinds.size(); ++i)
            if (st.kinds[i] == slot_human) at.push_back(int(i));
        return at;
    };
    // Playback Only: nobody rides, nothing is recorded.
    MenuAction a = play("fast");
    ASSERT_EQ(a.kind, MenuActionKind::start);
    // The start request names the demo file with a leading '@'.
    EXPECT_EQ(a.start.demo, "@demos/fast.qzdemo");
    EXPECT_EQ(a.start.laps, 10);
    // In Playback Only no human is placed, and recording stays off even though the settings turn
    // it on.
    EXPECT_TRUE(humans(a.start).empty());
    EXPECT_FALSE(a.start.record);

    set_choice(s.playback_mode, "Race Against");
    for (ChoiceSetting& slot : s.slots) slot.index = slot_empty;
    s.slots[6].index = slot_human;
    s.slots[9].index = slot_human;
    a = play("fast");
    // In Race Against only the first human slot, gate 6, is kept; the second human, on gate 9, is
    // not placed.
    EXPECT_EQ(humans(a.start), std::vector<int>{6});
    EXPECT_TRUE(a.start.record);
    s.slots[6].index = slot_robot;
    s.slots[9].index = slot_empty;
    a = play("fast");
    // When the line-up has no human, the human goes on gate 0.
    EXPECT_EQ(humans(a.start), std::vector<int>{0});

    // The default recording cannot be raced against while recording to it.
    a = play("default");
    EXPECT_FALSE(a.start.record);
    EXPECT_EQ(last_message(), "Can't record and play from same file - recording disabled");
}

TEST_F(Menus, PointsSeriesPagesStartTheNextEvent) {
    Series s;
    s.file = "@menu_test_cup.series";
    s.title = "Menu Test Cup";
    s.skill = 1;
    s.numbers = {41, 42};
    for (int i = 0; i < 2; ++i) {
        SeriesEvent e;
        e.name = "Moto " + std::to_string(i + 1);
        e.track = "motocross";
        e.laps = 3;
        s.events.push_back(e);
    }
    // series_book() is global; the test fills it here and empties it at the end so other tests
    // don't see this series.
    series_book().list = {s};
    open_menu(m, kMenuSeriesList);
    go_to("Menu Test Cup");
    // The list item shows completed events out of all events.
    EXPECT_EQ(item("Menu Test Cup").value, "0 of 2 raced");
    key(kEnter);
    ASSERT_EQ(m.page, kMenuSeriesTable);
    EXPECT_EQ(build_menu_page(m, kMenuSeriesTable).title, "Menu Test Cup");
    go_to("Practice Next Event");
    MenuAction a = key(kEnter);
    ASSERT_EQ(a.kind, MenuActionKind::start);
    EXPECT_EQ(a.start.mode, MenuStartMode::series_practice);
    EXPECT_EQ(a.start.series, 0);
    EXPECT_EQ(a.start.track, "motocross");
    EXPECT_EQ(a.start.laps, 3);
    EXPECT_EQ(a.start.skill, 1);
    // The practice start copies the next event's track and laps, the series skill, and the same
    // kinds that series_event_race gives for event 0.
    EXPECT_EQ(a.start.kinds, series_event_race(s, 0).kinds);

    // A finished series starts nothing until its points are reset.
    for (SeriesEvent& e : series_book().list[0].events) e.positions = {0, 1, 2};
    // completed equal to the number of events marks the series as finished, so Enter Next Event
    // returns no action and the page stays open.
    series_book().list[0].completed = 2;
    open_menu(m, kMenuSeriesTable);
    go_to("Enter Next Event");
    EXPECT_EQ(key(kEnter).kind, MenuActionKind::none);
    EXPECT_EQ(m.page, kMenuSeriesTable);
    go_to("Reset Points");
    key(kEnter);
    // Reset Points sets completed back to 0, and the next Enter starts a series race.
    EXPECT_EQ(series_book().list[0].completed, 0);
    go_to("Enter Next Event");
    a = key(kEnter);
    EXPECT_EQ(a.start.mode, MenuStartMode::series);
    series_book().list.clear();
}

TEST_F(Menus, SeriesPageDrawsItsStandingsTableUnderTheButtons) {
    Series s;
    s.title = "Layout Cup";
    s.numbers = {41, 42};
    for (int i = 0; i < 3; ++i) {
        SeriesEvent e;
        e.name = "Moto " + std::to_string(i + 1);
        e.track = "motocross";
        e.laps = 2;
        s.events.push_back(e);
    }
    s.events[0].positions = {2, 0, 1};
    s.completed = 1;
    series_book().list = {s};
    open_menu(m, kMenuSeriesList);
    go_to("Layout Cup");
    key(kEnter);
    ASSERT_EQ(m.page, kMenuSeriesTable);
    MenuPage p = build_menu_page(m, kMenuSeriesTable);
    ASSERT_TRUE(p.has_table);
    // The page keeps one text line, the next event, because the standings go into the table.
    EXPECT_EQ(p.lines.size(), 1u);  // the next event; the standings are the table
    EXPECT_EQ(p.table.rows.size(), 3u);
    EXPECT_EQ(p.table_names.back(), "You");
    // At each screen size the table box must be non-empty, sit inside the screen height, and lie
    // below every item and every line.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1024, 768}, std::pair{320, 240}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        MenuLayout l = layout_menu(p, w, h, 0);
        ASSERT_GT(l.table.w, 0);
        ASSERT_GT(l.table.h, 0);
        EXPECT_LE(l.table.y + l.table.h, float(h));
        for (const MenuRect& r : l.items) EXPECT_LE(r.y + r.h, l.table.y);
        for (const MenuRect& r : l.lines) EXPECT_LE(r.y + r.h, l.table.y);
        // Everything the table draws stays in its box.
        HudLayout t = layout_series_table_in(p.table, p.table_names, l.table.x, l.table.y, l.table.w,
                                             l.table.h);
        ASSERT_FALSE(t.items.empty());
        for (const HudItem& it : t.items) {
            // Text is checked at its single anchor, and its height comes from its size; a shape is
            // checked at each of its corners.
            const int n = it.kind == HudItem::kText ? 1 : it.corners;
            for (int k = 0; k < n; ++k) {
                EXPECT_GE(it.x[k], l.table.x) << it.text;
                EXPECT_LE(it.x[k], l.table.x + l.table.w) << it.text;
                EXPECT_GE(it.y[k], l.table.y) << it.text;
                EXPECT_LE(it.y[k] + (it.kind == HudItem::kText ? it.size : 0), l.table.y + l.table.h)
                    << it.text;
            }
        }
    }
    // Other pages have none.
    EXPECT_EQ(layout_menu(build_menu_page(m, kMenuMain), 640, 480, 0).table.w, 0);
    series_book().list.clear();
}

TEST_F(Menus, PresetButtonsSetTheColumnAndTheLabelFollows) {
    open_menu(m, kMenuGraphics);
    // Starting from the compatibility preset makes the switch to high detail a real change.
    apply_graphics_preset(settings(), preset_compatibility);
    go_to("Use High Detail Settings");
    key(kEnter);
    EXPECT_EQ(matching_graphics_preset(settings()), preset_high_detail);
    MenuPage p = build_menu_page(m, kMenuGraphics);
    EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), "Current Settings: High Detail"), p.lines.end());
    go_to("Model Geometric Detail");
    key(kLeft);
    p = build_menu_page(m, kMenuGraphics);
    // Changing one detail setting matches no preset any more, so the label becomes Custom.
    EXPECT_NE(std::find(p.lines.begin(), p.lines.end(), "Current Settings: Custom"), p.lines.end());
}

TEST_F(Menus, StabilityOpensItsPageAndWholeStepsReapplyTheLevel) {
    BikeSetup& p = bike_setup_globals().player;
    open_menu(m, kMenuBikeSetup);
    go_to("Stability");
    // '*' on the Stability item opens its own page instead of stepping the value.
    key('*');
    EXPECT_EQ(m.page, kMenuStability);

    open_menu(m, kMenuBikeSetup);
    go_to("Stability");
    // The expected setup is built by applying the preset one level down, so the hand-set leveling
    // of 77 must be overwritten, and the whole formatted setup must match.
    BikeSetup expect = p;
    expect.stability.value -= 1;
    apply_stability_preset(expect, expect.stability.value);
    p.leveling.value = 77;  // a hand-set assist the level overrides
    key(kLeft);
    // One step left from the default gives 99.
    EXPECT_EQ(p.stability.value, 99);
    EXPECT_NE(p.leveling.value, 77);
    EXPECT_EQ(format_setup(p), format_setup(expect));
}

TEST_F(Menus, TextItemsTakeTypedCharactersUpToTheirCap) {
    BikeSetup& p = bike_setup_globals().player;
    open_menu(m, kMenuBikeSetup);
    go_to("Name");
    // Backspace (8) on an empty name leaves it empty.
    for (int i = 0; i < 40; ++i) key(8);
    EXPECT_EQ(p.name, "");
    // Forty letters are typed and only 31 are kept.
    for (int i = 0; i < 40; ++i) key(uint32_t('a' + i % 26));
    EXPECT_EQ(p.name.size(), 31u);
    key(' ');  // a space is a character here, not an activation
    key(27);   // control characters are not typed
    EXPECT_EQ(p.name.size(), 31u);
    // Backspace frees one place, so the next space goes in as the last character.
    key(8);
    key(' ');
    EXPECT_EQ(p.name.back(), ' ');
    go_to("Number");
    // Number keeps 7 characters, so typing 1–9 leaves "1234567", which ends in "1234".
    for (const char* c = "123456789"; *c; ++c) key(uint32_t(*c));
    EXPECT_EQ(p.number.size(), 7u);
    EXPECT_EQ(p.number.substr(p.number.size() - 4), "1234");
}

TEST_F(Menus, ControlsAskForABindingCapture) {
    open_menu(m, kMenuControls);
    go_to("Throttle");
    MenuAction a = key(kEnter);
    // Enter on a control item asks the caller to capture a binding; the menu does not bind it
    // itself.
    EXPECT_EQ(a.kind, MenuActionKind::capture_binding);
    EXPECT_EQ(a.binding, bind_throttle);
    EXPECT_EQ(item("Throttle").value, "x");
    // The page has one item per binding plus one more.
    EXPECT_EQ(build_menu_page(m, kMenuControls).items.size(), size_t(binding_count) + 1);
}

TEST_F(Menus, QuitPageQuitsOnAnyKeyButEscAndTheEchoesOfKeys) {
    open_menu(m, kMenuMain);
    go_to("Quit");
    EXPECT_EQ(key(kEnter).kind, MenuActionKind::none);
    ASSERT_EQ(m.page, kMenuQuit);
    // Code 13 is the typed echo of the Enter that opened this page, and it must not quit.
    EXPECT_EQ(key(13).kind, MenuActionKind::none);  // the enter that opened it, typed
    EXPECT_EQ(key(kEsc).kind, MenuActionKind::none);
    // Any other key quits, an arrow as well as a letter.
    EXPECT_EQ(key(kDown).kind, MenuActionKind::quit);
    EXPECT_EQ(key('q').kind, MenuActionKind::quit);
}

TEST_F(Menus, MultiplayerWithoutTheNetworkSaysSo) {
    open_menu(m, kMenuMultiplayer);
    // The server name is highlighted on entry; a click still reaches Connect.
    MenuLayout l = layout_menu(build_menu_page(m, kMenuMultiplayer), m.width, m.height, 0);
    // Item 1 is Connect. A click there acts even though item 0, the server name, was highlighted
    // on entry.
    m.pointer_x = l.items[1].x + 4;
    m.pointer_y = l.items[1].y + 4;
    key(kClick);
    EXPECT_EQ(last_message(), "Multiplayer is not available");
    clear_messages();
    go_to("Connect");
    EXPECT_EQ(key(kEnter).kind, MenuActionKind::none);
    EXPECT_EQ(last_message(), "Multiplayer is not available");
    m.network_available = true;
    settings().server_name = "b.example";
    settings().server_name_hist[0] = "a.example";
    settings().server_name_hist[1] = "b.example";
    // With the network up, the server being connected to moves to the front of the history: "b"
    // goes first, "a" second, and no duplicate is kept.
    MenuAction a = key(kEnter);
    EXPECT_EQ(a.kind, MenuActionKind::connect);
    EXPECT_EQ(a.server, "b.example");
    EXPECT_EQ(settings().server_name_hist[0], "b.example");
    EXPECT_EQ(settings().server_name_hist[1], "a.example");
    EXPECT_EQ(settings().server_name_hist[2], "");
    // A recent server fills the name.
    MenuPage page = build_menu_page(m, kMenuMultiplayer);
    // The last item offers a recent server other than the current one; activating it copies that
    // server into server_name.
    ASSERT_EQ(page.items.back().value, "a.example");
    m.highlight[kMenuMultiplayer] = int(page.items.size()) - 1;
    key(kEnter);
    EXPECT_EQ(settings().server_name, "a.example");
    m.connected = true;
    // Once connected, the Disconnect item carries cmd_connect, and Enter returns a disconnect
    // action.
    EXPECT_EQ(item("Disconnect").command, cmd_connect);
    go_to("Disconnect");
    EXPECT_EQ(key(kEnter).kind, MenuActionKind::disconnect);
}

TEST_F(Menus, ServerHistoryKeepsSixteenWithoutDuplicates) {
    std::string h[kServerHistory];
    // Twenty names go into 16 places: s19 is newest at 0, and s4 is oldest at 15, because s0..s3
    // were pushed out.
    for (int i = 0; i < 20; ++i) remember_server(h, kServerHistory, "s" + std::to_string(i));
    EXPECT_EQ(h[0], "s19");
    EXPECT_EQ(h[15], "s4");
    // Adding s10 again moves it to the front rather than adding a copy.
    remember_server(h, kServerHistory, "s10");
    EXPECT_EQ(h[0], "s10");
    EXPECT_EQ(h[1], "s19");
    int tens = 0;
    for (const std::string& s : h) tens += s == "s10";
    EXPECT_EQ(tens, 1);
}

TEST_F(Menus, LongPagesScrollToKeepTheHighlightInView) {
    MenuPage p = build_menu_page(m, kMenuNewRace);
    for (int h : {0, 23, 46}) {
        // The last argument is the highlighted item; the layout scrolls so that item has a real
        // rect and fewer items than the page holds are drawn.
        MenuLayout l = layout_menu(p, 640, 480, h);
        EXPECT_GT(l.items[size_t(h)].w, 0) << h;
        EXPECT_LT(l.visible, int(p.items.size()));
        // What is drawn is what the pointer finds.
        const MenuRect& r = l.items[size_t(h)];
        // Hit testing uses the same scrolled rects that are drawn.
        EXPECT_EQ(menu_item_at(l, r.x + 2, r.y + 2), h);
    }
}

TEST(MenuKeyNames, EveryFixedMenuKeyResolves) {
    add_control_aliases();
    MenuKeys k = resolve_menu_keys();
    for (uint32_t code : {k.up, k.down, k.left, k.right, k.enter, k.keypad_enter, k.esc, k.page_up,
                          k.page_down})
        EXPECT_GE(code, kKeyCodeBase);
    EXPECT_EQ(k.cursor_left, kMouseLeftCode);  // the pointer's button clicks items
    EXPECT_NE(k.enter, k.keypad_enter);
}

TEST(MenuNotice, FullForNineSecondsThenFadesInTheTenth) {
    EXPECT_EQ(menu_notice_strength(0), 1.0f);
    EXPECT_EQ(menu_notice_strength(8.99), 1.0f);
    // Strength is 1 up to 9 seconds and then falls linearly over the tenth: 9.25 s gives 0.75, and
    // 10 s gives 0.
    EXPECT_NEAR(menu_notice_strength(9.25), 0.75f, 1e-6);
    EXPECT_EQ(menu_notice_strength(10), 0.0f);
}

}  // namespace
