#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../data/fixtures/data_folders.h"
#include "game/app.h"
#include "game/app_menus.h"
#include "game/app_seams.h"
#include "data/settings.h"
#include "platform/controls.h"
#include "platform/events.h"

namespace {

constexpr uint32_t kThrottleKey = 0x102D;  // "x"
constexpr uint32_t kLeftKey = 0x114B;
constexpr uint32_t kRightKey = 0x114D;
constexpr uint32_t kLeanForwardKey = 0x1031;

void bind_key(int binding, uint32_t code) {
    Binding& b = settings().bindings[binding];
    b.key_code = code;
    b.key_resolved = true;
    b.axis = -1;
}

void queue_key(uint32_t code, bool pressed, double at) {
    InputEvent e;
    e.code = code;
    e.pressed = pressed;
    e.time = clock_from_seconds(at);
    queue_event(game_event_queue(), e);
}

std::vector<std::vector<float>> g_seen;  // control inputs of every tick
void record_tick(AppState& app) {
    g_seen.emplace_back(app.control_inputs, app.control_inputs + kControlInputs);
}

class TickLoop : public ::testing::Test {
   protected:
    void SetUp() override {
        clear_event_queue(game_event_queue());
        g_seen.clear();
        for (Binding& b : settings().bindings) {
            b.key_resolved = false;
            b.axis = -1;
        }
        bind_key(bind_throttle, kThrottleKey);
        bind_key(bind_left, kLeftKey);
        bind_key(bind_right, kRightKey);
        bind_key(bind_lean_forward, kLeanForwardKey);
        app_ = AppState();
        app_.view_mode = 0;
    }
    // Grants `ticks` ticks of time ending at wall-clock `now` and runs them.
    void run(int ticks, double now) {
        app_.clock.target_time += ticks * kTickLength;
        run_ticks(app_, now, record_tick);
    }
    AppState app_;
};

TEST_F(TickLoop, KeyPressedBetweenTwoTicksReachesTheLaterTickOnly) {
    // Also after days of running, when a float clock could no longer tell the ticks apart.
    for (double now : {100.0, 300000.0}) {
        SetUp();
        // Tick 1 stands for now - 1 tick, tick 2 for now: the press falls between.
        queue_key(kThrottleKey, true, now - 0.5 * kTickLength);
        run(2, now);
        ASSERT_EQ(g_seen.size(), 2u);
        EXPECT_EQ(g_seen[0][input_throttle], 0.0f) << now;
        EXPECT_EQ(g_seen[1][input_throttle], 1.0f) << now;
    }
}

TEST_F(TickLoop, NewestTickTakesEveryPendingEventAndKeysStayHeld) {
    const double now = 50.0;
    queue_key(kThrottleKey, true, now - 3.0 * kTickLength);
    queue_key(kThrottleKey, false, now + 1.0);  // stamped after the pass's time
    run(3, now);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0][input_throttle], 1.0f);
    EXPECT_EQ(g_seen[1][input_throttle], 1.0f);  // held, no event in this tick
    EXPECT_EQ(g_seen[2][input_throttle], 0.0f);  // the release comes in the newest tick
    EXPECT_EQ(queued_event_count(game_event_queue()), 0);

    // A release before the first tick of the next pass ends the hold at once.
    queue_key(kThrottleKey, true, now + 1.5);
    queue_key(kThrottleKey, false, now + 1.5 + 0.1 * kTickLength);
    run(1, now + 2.0);
    EXPECT_EQ(g_seen.back()[input_throttle], 0.0f);
}

TEST_F(TickLoop, BindingSignsMakeTheNineInputs) {
    const double now = 10.0;
    queue_key(kLeftKey, true, now - 2 * kTickLength);
    queue_key(kRightKey, true, now - 0.5 * kTickLength);
    queue_key(kLeanForwardKey, true, now - 0.5 * kTickLength);
    run(2, now);
    EXPECT_EQ(g_seen[0][input_steering], 1.0f);  // left alone steers +1
    EXPECT_EQ(g_seen[1][input_steering], 0.0f);  // left and right cancel
    EXPECT_EQ(g_seen[1][input_lean], -1.0f);     // lean forward is negative

    // An axis binding adds its scaled value every tick.
    int dev = add_input_device("TestPad", DeviceKind::Virtual, 1, false, 0);
    ASSERT_GE(dev, 0);
    Binding& b = settings().bindings[bind_front_brake];
    b.axis = open_axis("TestPad.axis[0]");
    ASSERT_GE(b.axis, 0);
    b.low = 0.0f;
    b.high = 1.0f;
    set_device_axis(dev, 0, 16384.0f);
    run(1, now + 1.0);
    EXPECT_FLOAT_EQ(g_seen.back()[input_front_brake], 0.5f);
    close_axis(b.axis);
    b.axis = -1;
    remove_all_input_devices();
}

double g_fake_now = 0;
double fake_now() {
    return g_fake_now;
}
void fake_sleep(double s) {
    g_fake_now += s;
}

TEST(FrameTiming, GrantsLockedClampedAndShortFrames) {
    LoopClock clock{fake_now, fake_sleep};
    struct Case {
        float lock_fps;
        bool warp;
        double real_frame;  // wall-clock seconds since the last frame
        double granted;
    } cases[] = {
        {30, false, 0.010, 1.0 / 30},    // short: sleeps to 1/30
        {30, false, 0.200, 1.0 / 30},    // long: still exactly 1/30
        {0, false, 0.5, 0.125},          // a stall is granted 16 ticks
        {0, false, 0.003, kTickLength},  // shorter than a tick: sleeps the rest
        {0, false, 0.02, 0.02},         {0, true, 0.02, 100 * kTickLength},
        {-5, false, 0.02, 0.02},  // a lock of 0 or less is off
    };
    for (const Case& c : cases) {
        AppState app;
        app.options.lock_fps = c.lock_fps;
        app.options.warp = c.warp;
        g_fake_now = 1000.0;
        app.clock.last_frame_time = g_fake_now;
        g_fake_now += c.real_frame;
        time_frame(app, clock);
        EXPECT_NEAR(app.clock.target_time, c.granted, 1e-9) << c.lock_fps << " " << c.real_frame;
        EXPECT_NEAR(app.clock.total_time, c.granted, 1e-9);
        int counted = 0;
        for (int n : app.clock.histogram) counted += n;
        EXPECT_EQ(counted, 1);  // a frame that slept is counted once
    }
}

TEST(FrameTiming, HistogramBinsAndCatchUpFactor) {
    struct Bin {
        double elapsed;
        int bin;
    } bins[] = {{0.0, 0},
                {kTickLength * 0.99, 0},
                {kTickLength, 1},
                {kTickLength * 3, 2},
                {kTickLength * 63, 6},
                {kTickLength * 64, 7},
                {1.0, 7}};
    for (const Bin& b : bins) EXPECT_EQ(frame_histogram_bin(b.elapsed), b.bin) << b.elapsed;

    struct Factor {
        double lag;
        bool before_drop;
        double factor;
    } factors[] = {{-2.0, false, 0.5},      {-0.5, false, 0.75}, {0.0, true, 1.0},
                   {0.25, true, 1.75},      {5.0, true, 4.0},    {0.0, false, 1.0},
                   {0.0625, false, 1.0625}, {1.0, false, 1.125}};
    for (const Factor& f : factors)
        EXPECT_DOUBLE_EQ(catch_up_factor(f.lag, f.before_drop), f.factor) << f.lag;
}

TEST(EngineSound, GainsFollowPauseMenusAndTheViewedRider) {
    struct Factor {
        bool paused, editor, menu, live;
        double want;
    } factors[] = {{true, false, false, true, 0},
                   {false, true, false, true, 0},
                   {false, false, true, true, 0},
                   {false, false, true, false, 0.25},
                   {false, false, false, true, 1}};
    for (const Factor& f : factors)
        EXPECT_DOUBLE_EQ(engine_sound_factor(f.paused, f.editor, f.menu, f.live), f.want);
    EXPECT_DOUBLE_EQ(engine_sound_gain(1.0, 8.0, 5.0, true, true), 0.8);
    EXPECT_DOUBLE_EQ(engine_sound_gain(1.0, 8.0, 5.0, true, false), 0.4);
    EXPECT_DOUBLE_EQ(engine_sound_gain(1.0, 8.0, 5.0, false, true), 0.0);
}

// The view a frame is drawn in; the trackside view stays while the player
// rides (Tab and the digits reach it).
TEST(Events, ViewModeFixedForTheFrame) {
    struct Case {
        int mode;
        bool track, bike;
        int fixed;
    };
    const Case cases[] = {
        {4, true, true, 4}, {3, true, true, 3},  {0, true, true, 0},  {2, true, true, 2},
        {5, true, true, 0}, {0, true, false, 4}, {3, false, true, 5}, {5, false, false, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fixed_view_mode(c.mode, c.track, c.bike), c.fixed)
            << c.mode << " " << c.track << " " << c.bike;
}

TEST(Events, ViewCyclingCamerasPauseAndClose) {
    EXPECT_EQ(next_view_mode(0, false), 3);
    EXPECT_EQ(next_view_mode(0, true), 2);
    EXPECT_EQ(next_view_mode(3, false), 4);
    EXPECT_EQ(next_view_mode(4, false), 0);
    EXPECT_EQ(next_view_mode(2, true), 3);
    EXPECT_EQ(next_view_mode(5, true), 5);
    EXPECT_EQ(trackside_camera_for_digit(0, 3), -1);
    EXPECT_EQ(trackside_camera_for_digit(2, 3), 1);
    EXPECT_EQ(trackside_camera_for_digit(9, 3), 2);

    bind_key(bind_pause, 0x1045);
    AppState& app = app_state();
    app.view_mode = 0;
    app.paused = false;
    InputEvent e;
    e.code = 0x1045;
    e.pressed = true;
    handle_event(app, e);
    EXPECT_TRUE(app.paused);
    e.pressed = false;
    handle_event(app, e);
    EXPECT_TRUE(app.paused);  // only presses toggle
    e.code = 9;
    e.pressed = true;
    handle_event(app, e);
    EXPECT_EQ(app.view_mode, 3);
    app.view_mode = 5;
    handle_event(app, e);
    EXPECT_EQ(app.view_mode, 5);
    e.code = kCloseCode;
    handle_event(app, e);
    EXPECT_TRUE(app.quit);
}

TEST(Events, PrevNextStepThroughTheRaceList) {
    std::vector<int> riders = {0, 4, 7};
    struct Case {
        int viewed, step, want;
    } cases[] = {{4, 1, 7}, {4, -1, 0}, {7, 1, 7}, {0, -1, 0}, {5, 1, 7}, {5, -1, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(step_viewed_slot(riders, c.viewed, c.step), c.want) << c.viewed;
    EXPECT_EQ(step_viewed_slot({}, 3, 1), 3);
}

TEST_F(TickLoop, CaptureTakesTheAxisMovedPastHalfOrAKey) {
    int dev = add_input_device("CapturePad", DeviceKind::Virtual, 2, false, 2);
    ASSERT_GE(dev, 0);
    start_binding_capture(app_, bind_throttle);
    ASSERT_EQ(app_.capture_axes.size(), 2u);
    set_device_axis(dev, 0, 10000.0f);   // under half travel: ignored
    set_device_axis(dev, 1, -20000.0f);  // over half: wins
    run(1, 5.0);
    EXPECT_FALSE(app_.capturing_binding);
    const Binding& b = settings().bindings[bind_throttle];
    ASSERT_NE(b.axis_name, nullptr);
    EXPECT_STREQ(b.axis_name, "CapturePad.axis[1]");
    EXPECT_GE(b.axis, 0);
    EXPECT_FALSE(b.key_resolved);
    EXPECT_TRUE(app_.capture_axes.empty());

    // A key press during capture binds the key and drops the axis.
    start_binding_capture(app_, bind_throttle);
    set_device_axis(dev, 1, 0.0f);
    queue_key(0x1030, true, 6.0);  // "B"
    run(1, 6.0);
    EXPECT_FALSE(app_.capturing_binding);
    EXPECT_TRUE(settings().bindings[bind_throttle].key_resolved);
    EXPECT_EQ(settings().bindings[bind_throttle].key_code, 0x1030u);
    EXPECT_EQ(settings().bindings[bind_throttle].axis, -1);

    // The Enter that chose the control types a 13 after its press: the
    // capture waits on for a real key.
    start_binding_capture(app_, bind_throttle);
    queue_key(13, true, 7.0);
    run(1, 7.0);
    EXPECT_TRUE(app_.capturing_binding);
    queue_key(0x1010, true, 8.0);  // "Q"
    run(1, 8.0);
    EXPECT_FALSE(app_.capturing_binding);
    EXPECT_EQ(settings().bindings[bind_throttle].key_code, 0x1010u);
    remove_all_input_devices();
}

// The Playback Race page lists the demos on disk as it opens, not as they
// were at start-up: one recorded since is there to choose.
TEST(StartLists, PlaybackPageListsADemoRecordedSinceStartUp) {
    DataFolders folders;
    DataFolders::put(folders.home + "demos/before.qzdemo", "x");
    AppState& app = app_state();
    app.demos = build_demo_list(data_name_list());
    ASSERT_EQ(app.demos.size(), 1u);
    DataFolders::put(folders.home + "demos/since.qzdemo", "x");
    MenuState& m = menu_state();
    m.keys = resolve_menu_keys();
    open_menu(m, kMenuMain);
    seam_menu_event(app, m.keys.down, true);  // "Playback Race"
    seam_menu_event(app, m.keys.enter, true);
    ASSERT_EQ(m.page, kMenuPlayback);
    EXPECT_EQ(m.demo_labels, (std::vector<std::string>{"before", "since"}));
    ASSERT_EQ(app.demos.size(), 2u);
    EXPECT_EQ(app.demos[1].name, "demos/since.qzdemo");
    close_menu(m);
    app.demos.clear();
}

TEST(StartLists, TracksSortedByDescriptionAndDemos) {
    std::vector<std::string> names = {"tracks/b/terrain.hf",
                                      "tracks/a/terrain.hf.gz",
                                      "tracks/c/terrain.hf.gz.scram",
                                      "tracks/c/terrain.hf",
                                      "tracks/d/terrain.hfx",
                                      "tracks/f/TERRAIN.HF",
                                      "tracks/e/desc",
                                      "demos/run one.qzdemo",
                                      "demos/x.txt",
                                      "other/y.qzdemo"};
    auto describe = [](const std::string& folder) -> std::string {
        if (folder == "tracks/a") return "zebra Hill";
        if (folder == "tracks/b") return "Apple valley";
        return "";
    };
    auto tracks = build_track_list(names, describe);
    ASSERT_EQ(tracks.size(), 4u);
    EXPECT_EQ(tracks[0].description, "Apple valley");
    EXPECT_EQ(tracks[1].folder, "tracks/c");  // no description: the folder name
    EXPECT_EQ(tracks[2].description, "tracks/f");  // the height field named in capitals
    EXPECT_EQ(tracks[3].description, "zebra Hill");
    auto demos = build_demo_list(names);
    ASSERT_EQ(demos.size(), 1u);
    EXPECT_EQ(demos[0].display, "run one");

    EXPECT_EQ(choose_start_track(tracks, "tracks/c", "tracks/a"), 1);
    EXPECT_EQ(choose_start_track(tracks, "nowhere", "tracks/a"), 3);  // the settings' track
    EXPECT_EQ(choose_start_track(tracks, "nowhere", "gone"), 0);
    EXPECT_EQ(choose_start_track({}, "x", "y"), -1);
}

}  // namespace
