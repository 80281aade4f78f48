// The chat line and the console commands, with a host of our own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "data/settings.h"
#include "ui/console.h"
#include "ui/menu.h"

namespace {

// Key codes bound to the menu keys in SetUp; chat_key compares incoming keys against these
// bindings.
constexpr uint32_t kUp = 0x1100, kDown = 0x1101, kEnter = 0x1104, kPageUp = 0x1107,
                   kPageDown = 0x1108;

class Console : public ::testing::Test {
protected:
    // Settings are global, so each test starts from defaults. The host clock starts at 100, and
    // outgoing chat is collected in sent instead of reaching a server.
    void SetUp() override {
        settings() = Settings();
        c = ConsoleState();
        keys.up = kUp;
        keys.down = kDown;
        keys.enter = kEnter;
        keys.page_up = kPageUp;
        keys.page_down = kPageDown;
        host.now = 100;
        host.frame_histogram = histogram;
        host.send_chat = [this](const std::string& t) { sent.push_back(t); };
    }
    // The messages a line showed.
    std::vector<std::string> run(const std::string& line, bool* ok = nullptr) {
        long before = messages_posted();
        bool r = execute_line(c, host, line);
        if (ok) *ok = r;
        std::vector<std::string> out;
        // messages_posted tells how many lines this command added. recent_message(0) is the
        // newest, so counting k down returns them oldest first.
        for (long k = messages_posted() - before - 1; k >= 0; --k) out.push_back(recent_message(int(k)));
        return out;
    }
    void type(const std::string& text) {
        // Going through unsigned char keeps bytes above 127 from turning into negative key codes.
        for (char ch : text) chat_key(c, host, keys, static_cast<unsigned char>(ch));
    }
    ConsoleState c;
    ConsoleHost host;
    MenuKeys keys;
    int histogram[8] = {};
    std::vector<std::string> sent;
};

TEST_F(Console, CommandsMatchByTheirGroup) {
    struct Case {
        const char* line;
        bool accepted;
    } cases[] = {
        {"/togglefps", true},   {"\\togglefps", true},    {"/Togglefps", false},
        {"/ togglefps", false}, {"/togglefps ", false},   {"/togglefpsx", false},
        {"/ listfiles zzzq", true}, {"/listfiles", true}, {"/listfilesx", false},
        {"/fov 90", true},      {"/fov90", true},         {"/FOV 90", false},
        {"/nosuchthing", false}, {"/", false},            {"/messagelines 5", true},
        {"/  messagelines 5", true},
    };
    for (const Case& k : cases) {
        bool ok = false;
        run(k.line, &ok);
        EXPECT_EQ(ok, k.accepted) << k.line;
    }
}

TEST_F(Console, ARefusedLineStaysInTheField) {
    type("/Togglefps");
    // A refused Enter must leave the text in place for editing and store nothing in history.
    EXPECT_EQ(chat_key(c, host, keys, kEnter), ChatKeyResult::refused);
    EXPECT_EQ(c.line, "/Togglefps");
    EXPECT_EQ(c.stored, 0);
}

TEST_F(Console, TogglesSayOnThenOffAndReachTheRunningGame) {
    int running = 0;
    host.draw_fps = &running;
    // A toggle updates the saved setting and, through host.draw_fps, the running value.
    EXPECT_EQ(run("/togglefps"), std::vector<std::string>{"FPS display ON"});
    EXPECT_EQ(settings().draw_fps, 1);
    EXPECT_EQ(running, 1);
    EXPECT_EQ(run("/togglefps"), std::vector<std::string>{"FPS display OFF"});
    EXPECT_EQ(running, 0);
    EXPECT_EQ(run("/togglespy"), std::vector<std::string>{"Spy mode ON"});
    EXPECT_EQ(run("/togglekeycam"), std::vector<std::string>{"Keycam mode ON"});
    EXPECT_TRUE(c.keycam);
}

TEST_F(Console, NumbersAreClampedAndBadArgumentsGiveTheUsage) {
    // Out-of-range numbers are clamped, not refused: fov 300 → 170 and messagelines 5000 → 1000. A
    // non-number prints usage and leaves the value unchanged.
    EXPECT_EQ(run("/fov 300"), std::vector<std::string>{"fov set"});
    EXPECT_EQ(settings().fov.value, 170);
    EXPECT_EQ(run("/fov abc"), std::vector<std::string>{"Usage: fov <degrees>"});
    EXPECT_EQ(settings().fov.value, 170);
    EXPECT_EQ(run("/messagelines 5000"),
              std::vector<std::string>{"Maximum showing messages is now 1000"});
    EXPECT_EQ(settings().message_lines, 1000);
    run("/messagelines -4");
    EXPECT_EQ(settings().message_lines, 0);
    // Puts the live message count back after /messagelines −4 set it to 0.
    set_message_lines(20);
    EXPECT_EQ(run("/demobackups 250"), std::vector<std::string>{"Now keeping 100 demo backups"});
    EXPECT_EQ(run("/demobackups -1"), std::vector<std::string>{"Now keeping 0 demo backups"});
    EXPECT_EQ(run("/bbopt 12"), std::vector<std::string>{"Billboard optimization window is now 12"});
    EXPECT_EQ(settings().billboard_optimize_lookahead, 12);
}

TEST_F(Console, FrameHistogramShowsTheFramesSinceItWasLastShown) {
    histogram[0] = 5;
    histogram[3] = 2;
    // Buckets print from index 0 as 128 down to index 7 as 1.
    EXPECT_EQ(run("/fpshist"), std::vector<std::string>{"128=5 64=0 32=0 16=2 8=0 4=0 2=0 1=0 "});
    histogram[7] = 1;
    // The second call prints only the counts added since the first, so the command keeps the last
    // values it showed.
    EXPECT_EQ(run("/fpshist"), std::vector<std::string>{"128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=1 "});
}

TEST_F(Console, CommandsThatNeedABikeAreRefusedWithoutOne) {
    bool ok = true;
    run("/camangle 10 20", &ok);
    EXPECT_FALSE(ok);
    // Without host.pipe the command is refused even with no arguments.
    run("/pipe", &ok);
    EXPECT_FALSE(ok);
    float got[5] = {};
    host.pipe = [&](float a, float b, float g, int first, int last) {
        got[0] = a, got[1] = b, got[2] = g, got[3] = float(first), got[4] = float(last);
        return true;
    };
    EXPECT_EQ(run("/pipe 2 0.5"), std::vector<std::string>{"Pipe updated"});
    EXPECT_FLOAT_EQ(got[0], 2);
    EXPECT_FLOAT_EQ(got[1], 0.5f);
    // Omitted arguments take defaults: −0.75 for the third and 15 for the last.
    EXPECT_FLOAT_EQ(got[2], -0.75f);  // the rest keep their defaults
    EXPECT_FLOAT_EQ(got[4], 15);
}

TEST_F(Console, BadSetupNamesTouchNoFile) {
    // Parent steps, either slash, a leading dot and a blank name are all refused before any file
    // is opened.
    for (const char* line : {"/writesetup ../escape", "/writesetup a/b", "/writesetup a\\b",
                             "/writesetup .hidden", "/writesetup   ", "/readsetup ../config"})
        EXPECT_EQ(run(line), std::vector<std::string>{"Bad setup name"}) << line;
}

TEST_F(Console, ChatIsGuardedAgainstFloodsAndCut) {
    // The refused send still starts the flood timer, so a line typed 1.5 s later is rejected too.
    EXPECT_EQ(run("hello"), std::vector<std::string>{"Not connected to server"});
    host.now += 1.5;
    type("again");
    EXPECT_EQ(chat_key(c, host, keys, kEnter), ChatKeyResult::refused);
    EXPECT_EQ(c.line, "again");
    EXPECT_EQ(shown_message(shown_message_count() - 1), std::string("No one likes a spammer"));

    host.connected = true;
    // Two more seconds clear the timer; the 500-character line is sent once, cut to 466
    // characters.
    host.now += 2.0;
    run(std::string(500, 'w'));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 466u);
}

TEST_F(Console, HistoryKeepsTheLastNinetyNineLines) {
    for (int i = 1; i <= 120; ++i) {
        // Three seconds between lines stay clear of the flood guard.
        host.now += 3;
        type("line " + std::to_string(i));
        ASSERT_EQ(chat_key(c, host, keys, kEnter), ChatKeyResult::done);
        ASSERT_EQ(c.line, "");
    }
    EXPECT_EQ(c.history[1], "line 120");
    // Slots 1 to 99 hold the newest 99 lines, 120 down to 22; older lines are dropped.
    EXPECT_EQ(c.history[99], "line 22");
    // Up walks back to the oldest kept and no further; down comes back to
    // the line being edited.
    type("draft");
    chat_key(c, host, keys, kUp);
    EXPECT_EQ(c.line, "line 120");
    for (int i = 0; i < 150; ++i) chat_key(c, host, keys, kUp);
    EXPECT_EQ(c.line, "line 22");
    for (int i = 0; i < 150; ++i) chat_key(c, host, keys, kDown);
    EXPECT_EQ(c.line, "draft");
}

TEST_F(Console, LineLengthScrollBackAndTheOpeningKey) {
    // swallow_char eats the next typed character, here the "t", once.
    c.swallow_char = true;
    type("tx");
    EXPECT_EQ(c.line, "x");  // the "t" that opened the line
    type(std::string(200, 'y'));
    EXPECT_EQ(int(c.line.size()), kChatLineMax);
    // Code 8 deletes one character from the full line.
    chat_key(c, host, keys, 8);
    EXPECT_EQ(int(c.line.size()), kChatLineMax - 1);
    chat_key(c, host, keys, kPageDown);
    EXPECT_EQ(c.scrollback, 0);
    // Scrollback stops at 0 going down and at kChatScrollMax going up.
    for (int i = 0; i < 1000; ++i) chat_key(c, host, keys, kPageUp);
    EXPECT_EQ(c.scrollback, kChatScrollMax);
    chat_key(c, host, keys, kPageDown);
    EXPECT_EQ(c.scrollback, kChatScrollMax - 1);
    set_message_scrollback(0);
}

TEST_F(Console, MessageListScrollsBack) {
    clear_messages();
    set_message_lines(3);
    for (int i = 0; i < 10; ++i) show_message("m%d", i);
    EXPECT_STREQ(shown_message(2), "m9");
    // With 3 lines shown, scrolling back 4 moves the window from m7..m9 to m3..m5.
    set_message_scrollback(4);
    EXPECT_EQ(shown_message_count(), 3);
    EXPECT_STREQ(shown_message(0), "m3");
    EXPECT_STREQ(shown_message(2), "m5");
    set_message_scrollback(0);
    EXPECT_STREQ(shown_message(2), "m9");
    // Restores the count other tests expect.
    set_message_lines(20);
}

TEST_F(Console, KeyframesAreAddedListedDeletedAndFlown) {
    bool ok = true;
    run("/addkey", &ok);
    EXPECT_FALSE(ok);  // no camera to take a key from
    Vec3 at{0, 0, 0};
    host.camera = [&] {
        CameraKey k;
        k.position = at;
        return k;
    };
    for (int t : {0, 128, 256}) {
        host.tick = t;
        at = Vec3{float(t), 10, 0};
        EXPECT_EQ(run("/addkey"), std::vector<std::string>{"Keyframe added"});
    }
    std::vector<std::string> list = run("/listkeys");
    ASSERT_EQ(list.size(), 3u);
    // The key taken at tick 128 shows time 1.00, so 128 ticks make one unit of time.
    EXPECT_EQ(list[1], "pos = { 128.00, 10.00, 0.00 }, rot = { 1.00, 0.00, 0.00, 0.00 }, time = 1.00");

    CameraKey k;
    // Times before the first key or after the last clamp to the end keys.
    ASSERT_TRUE(keycam_pose(c.keys, -5, k));
    EXPECT_FLOAT_EQ(k.position.x, 0);
    ASSERT_TRUE(keycam_pose(c.keys, 1000, k));
    EXPECT_FLOAT_EQ(k.position.x, 256);
    ASSERT_TRUE(keycam_pose(c.keys, 64, k));
    EXPECT_NEAR(k.position.x, 64, 1e-3);  // evenly spaced keys: even speed
    EXPECT_NEAR(k.position.y, 10, 1e-4);

    host.tick = 120;
    // At tick 120 the nearest key is the one at 128, so it is removed and 0 and 256 remain.
    run("/rmkey");
    ASSERT_EQ(c.keys.size(), 2u);
    EXPECT_EQ(c.keys[1].tick, 256);  // the key nearest the time went
    run("/deletekey");
    run("/deletekey");  // with fewer than two left, all go
    EXPECT_TRUE(c.keys.empty());
    EXPECT_FALSE(keycam_pose(c.keys, 0, k));
}

TEST(ConsoleFingerprint, ThirtyTwoBytesInHex) {
    std::string line = build_fingerprint_line();
    // The 10-character "CURRENT = " prefix is followed by 64 hex digits, two per byte for 32
    // bytes.
    ASSERT_EQ(line.rfind("CURRENT = ", 0), 0u);
    EXPECT_EQ(line.size(), 10u + 64u);
}

}  // namespace
