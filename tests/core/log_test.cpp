/*
 * Tests the logging module: how the first log_printf call names and opens the log file or leaves
 * the log silent, how environment variables override the file name and open mode, how control
 * messages switch flush mode, and how errors are reported. It also covers the on-screen message
 * ring and its timed expiry, options read from VEKT_OPTIONS, aliases, the name helpers and the
 * out-of-memory path. The fixture clears the environment and resets log, option and message state
 * before and after each test, so every fixture test starts from a first call. Each fixture test
 * writes to its own temporary file named after the test.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

namespace {

// When the file cannot be opened, the result is an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

class LogTest : public ::testing::Test {
   protected:
    void SetUp() override {
        unsetenv("VEKT_LOGFILE");
        unsetenv("VEKT_LOGFILE_FLAGS");
        unsetenv("VEKT_OPTIONS");
        // log_reset_for_run makes the next log_printf act as the first call of a run, which the
        // set-up tests rely on.
        log_reset_for_run();
        reload_options();
        clear_messages();
        // Five lines and clock time zero give every test the same ring size and starting time.
        set_message_lines(5);
        age_messages(0.0);
        path_ = ::testing::TempDir() + "log_test_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // Removing the file lets a test tell a freshly created file from one left by an earlier
        // run.
        std::remove(path_.c_str());
    }
    void TearDown() override {
        // Closing and resetting here keeps one test's open file or environment from reaching the
        // next test.
        log_reset_for_run();
        unsetenv("VEKT_LOGFILE");
        unsetenv("VEKT_LOGFILE_FLAGS");
        unsetenv("VEKT_OPTIONS");
        reload_options();
        std::remove(path_.c_str());
    }
    std::string path_;
};

TEST(LogStamp, FormatsHoursMinutesSecondsHundredths) {
    struct Case {
        int s, u;
        const char* want;
    } cases[] = {
        {3725, 990000, "[1:02:05.99] "},
        {0, 0, "[0:00:00.00] "},
        {59, 9999, "[0:00:59.00] "},
        {36000 + 3599, 999999, "[10:59:59.99] "},
    };
    // Worked case: 3725 s is 1 h 2 min 5 s and 990000 us is 99 hundredths, while 9999 us gives
    // .00, so the fraction is truncated rather than rounded.
    for (const Case& c : cases) {
        char buf[64];
        // The return value is the number of characters written, without the terminator.
        int n = format_log_stamp(buf, sizeof buf, c.s, c.u);
        EXPECT_STREQ(buf, c.want) << c.s << " " << c.u;
        EXPECT_EQ(n, static_cast<int>(std::string(c.want).size()));
    }
}

TEST_F(LogTest, SetupCallOpensDefaultFileTruncatingAndWritesBanner) {
    // This old content must vanish, which shows that the default open truncates.
    write_file(path_, "old run\n");
    // This first call only names the log file; its own text is never written.
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    int n = log_printf("hello %d\n", 7);
    log_close();
    // After log_close, calls write nothing and return 0.
    EXPECT_EQ(log_printf("after close\n"), 0);
    std::string text = read_file(path_);
    EXPECT_EQ(text.find("old run"), std::string::npos);
    EXPECT_NE(text.find("Logfile \"" + path_ + "\" opened\n"), std::string::npos);
    size_t banner = text.find("] VEKT 0.31\n");
    size_t line = text.find("] hello 7\n");
    ASSERT_NE(banner, std::string::npos);
    ASSERT_NE(line, std::string::npos);
    EXPECT_LT(banner, line);
    EXPECT_EQ(text.find("VEKT_LOGFILE"), std::string::npos);
    EXPECT_EQ(text.find("after close"), std::string::npos);
    // Characters written: the time stamp and the text.
    EXPECT_EQ(n, static_cast<int>(std::string("[0:00:00.00] hello 7\n").size()));
}

TEST_F(LogTest, EnvironmentChoosesFileAndOpenMode) {
    struct Case {
        const char* prefix;
        const char* flags;
        // True when the earlier "kept line" must survive the open.
        bool appends;
    } cases[] = {
        {"", nullptr, false}, {">", nullptr, false}, {">>", nullptr, true},
        {"", "a", true},      {">>", "w", false},
    };
    // No prefix and ">" truncate, ">>" appends, and VEKT_LOGFILE_FLAGS overrides the prefix either
    // way: "a" appends, and "w" truncates even with ">>".
    for (const Case& c : cases) {
        write_file(path_, "kept line\n");
        setenv("VEKT_LOGFILE", (std::string(c.prefix) + path_).c_str(), 1);
        if (c.flags)
            setenv("VEKT_LOGFILE_FLAGS", c.flags, 1);
        else
            unsetenv("VEKT_LOGFILE_FLAGS");
        // Resetting makes each case open the file again from the environment.
        log_reset_for_run();
        // The environment wins over the set-up call's default name.
        log_printf("VEKT_LOGFILE=%s.unused", path_.c_str());
        log_printf("line\n");
        log_close();
        std::string text = read_file(path_);
        EXPECT_EQ(text.find("kept line") != std::string::npos, c.appends)
            << c.prefix << " " << (c.flags ? c.flags : "");
        EXPECT_NE(text.find("] line\n"), std::string::npos);
        EXPECT_NE(text.find("Logfile \"" + path_ + "\" opened"), std::string::npos);
        std::remove((path_ + ".unused").c_str());
        EXPECT_FALSE(std::ifstream(path_ + ".unused").good());
    }
}

TEST_F(LogTest, FirstOrdinaryCallWithoutAnyNameLeavesLogSilent) {
    // With no name from the environment or from the first call, the log stays closed and calls
    // return 0.
    EXPECT_EQ(log_printf("nothing to write to\n"), 0);
    EXPECT_FALSE(log_is_open());
    // A set-up call after the log started has nothing left to set up.
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    EXPECT_FALSE(log_is_open());
}

TEST_F(LogTest, FlushControlMessagesAreNeverWritten) {
    // A message that starts with this control byte switches flush mode, even while no file is
    // open.
    log_printf(
        "\x13"
        "FLUSH");  // while closed: still switches
    EXPECT_TRUE(log_flush_mode());
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    log_printf(
        "\x13"
        "NOFLUSH");
    EXPECT_FALSE(log_flush_mode());
    log_printf(
        "\x13"
        "FLUSH");
    log_printf("flushed line\n");
    // Flush mode commits every line: readable before the close.
    EXPECT_NE(read_file(path_).find("] flushed line\n"), std::string::npos);
    // A control word other than FLUSH or NOFLUSH leaves the mode as it was.
    log_printf(
        "\x13"
        "SOMETHING");
    EXPECT_TRUE(log_flush_mode());
    log_close();
    // Control messages never reach the file, whatever their word.
    EXPECT_EQ(read_file(path_).find("FLUSH"), std::string::npos);
    EXPECT_EQ(read_file(path_).find("SOMETHING"), std::string::npos);
}

TEST_F(LogTest, ReportErrorLogsAndRemembers) {
    // Before any error is reported, last_error gives "Unknown".
    EXPECT_STREQ(last_error(), "Unknown");
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    // report_error stores the text for last_error and also logs it with an "Error: " prefix.
    report_error("disk on fire");
    EXPECT_STREQ(last_error(), "disk on fire");
    log_close();
    EXPECT_NE(read_file(path_).find("] Error: disk on fire\n"), std::string::npos);
}

TEST_F(LogTest, ShowMessageLogsWithResetAfterEscapes) {
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    show_message("plain");
    show_message("\033[31mred\n");
    log_close();
    std::string text = read_file(path_);
    EXPECT_NE(text.find("] plain\n"), std::string::npos);
    // A message that contains an escape sequence is logged with a reset sequence after its full
    // text, newline included.
    EXPECT_NE(text.find("] \033[31mred\n\033[0m"), std::string::npos);
}

TEST_F(LogTest, RingWrapsAndCutsLongMessages) {
    // The ring holds 1000 lines, so the 1001st message overwrites the oldest.
    set_message_lines(1000);
    for (int i = 0; i < 1001; i++) show_message("m%d", i);
    EXPECT_EQ(shown_message_count(), 1000);
    EXPECT_STREQ(shown_message(0), "m1");  // m0's line was overwritten
    EXPECT_STREQ(shown_message(999), "m1000");
    // An index past the count yields an empty string.
    EXPECT_STREQ(shown_message(1000), "");

    set_message_lines(5);
    std::string longer(200, 'x');
    show_message("%s", longer.c_str());
    // Messages are cut to 127 characters; index 4 is the newest of the five shown lines.
    EXPECT_EQ(std::string(shown_message(4)), std::string(127, 'x'));
}

TEST_F(LogTest, ShownLinesAgeTwoSecondsThenEveryFive) {
    set_message_lines(5);
    // Messages shown at time 10 stay visible until 12.
    age_messages(10.0);
    for (int i = 0; i < 6; i++) show_message("quick %d", i);
    EXPECT_EQ(shown_message_count(), 5);
    EXPECT_STREQ(shown_message(0), "quick 1");
    EXPECT_STREQ(shown_message(4), "quick 5");

    age_messages(12.0);  // not yet past visible-until
    EXPECT_EQ(shown_message_count(), 5);
    age_messages(12.01);
    EXPECT_EQ(shown_message_count(), 4);
    EXPECT_STREQ(shown_message(0), "quick 2");  // the oldest goes first
    age_messages(17.0);
    EXPECT_EQ(shown_message_count(), 4);
    // The next line expires about five seconds after the first, between 17.0 and 17.02.
    age_messages(17.02);
    EXPECT_EQ(shown_message_count(), 3);
    // Advancing the clock in half-second steps expires all remaining lines.
    for (double t = 17.02; t < 60.0; t += 0.5) age_messages(t);
    EXPECT_EQ(shown_message_count(), 0);

    // With zero lines, new messages are not shown at all.
    set_message_lines(0);
    show_message("hidden");
    EXPECT_EQ(shown_message_count(), 0);
    set_message_lines(5000);  // beyond the ring: clamped, never reads past it
    for (int i = 0; i < 1500; i++) show_message("n%d", i);
    EXPECT_EQ(shown_message_count(), 1000);
    // With 1500 messages in 1000 slots, n500 is the oldest line left.
    EXPECT_STREQ(shown_message(0), "n500");
}

TEST_F(LogTest, PlatformOptions) {
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    // Entries take the form [name:value]; a value may have a leading space, and the last entry has
    // no closing bracket.
    setenv("VEKT_OPTIONS",
           "[threaded:on][fullscreen:maybe][dsnd:no][waveout:yes][sound-rate: "
           "-22050][sound-channels:x]"
           "[sound-mixahead:22050",
           1);
    reload_options();
    // "on" and "yes" give 1 and "no" gives 0; an unrecognized word such as "maybe" keeps the
    // default and is logged.
    EXPECT_EQ(option_flag("threaded", 0), 1);
    EXPECT_EQ(option_flag("fullscreen", 7), 7);
    EXPECT_EQ(option_flag("dsnd", 1), 0);
    EXPECT_EQ(option_flag("waveout", 0), 1);
    EXPECT_EQ(option_flag("dinput", 1), 1);
    EXPECT_EQ(option_number("sound-rate", 44100), -22050);
    // A non-numeric value keeps the default and is logged too.
    EXPECT_EQ(option_number("sound-channels", 2), 2);
    EXPECT_EQ(option_number("sound-mixahead", 5), 22050);  // no closing bracket needed
    EXPECT_EQ(option_number("absent", 9), 9);
    // Read once: later changes to the environment are not seen.
    setenv("VEKT_OPTIONS", "[threaded:off]", 1);
    EXPECT_EQ(option_flag("threaded", 0), 1);
    log_close();
    std::string text = read_file(path_);
    EXPECT_NE(text.find("unrecognized setting for fullscreen\n"), std::string::npos);
    EXPECT_NE(text.find("unrecognized setting for sound-channels\n"), std::string::npos);
}

TEST_F(LogTest, FirstAliasWins) {
    log_printf("VEKT_LOGFILE=%s", path_.c_str());
    const char* name = "test-alias-x";
    // An unknown name comes back as the same pointer.
    EXPECT_EQ(resolve_alias(name), name);
    EXPECT_EQ(add_alias(name, "cursor.axis[0]"), 1);
    EXPECT_STREQ(resolve_alias(name), "cursor.axis[0]");
    // A second alias for a name returns 0, keeps the first target and logs a notice.
    EXPECT_EQ(add_alias(name, "other"), 0);
    EXPECT_STREQ(resolve_alias(name), "cursor.axis[0]");
    EXPECT_STREQ(resolve_alias("TEST-ALIAS-X"), "TEST-ALIAS-X");  // case matters
    // Not applied repeatedly.
    EXPECT_EQ(add_alias("test-alias-a", "test-alias-b"), 1);
    EXPECT_EQ(add_alias("test-alias-b", "test-alias-c"), 1);
    // Resolution takes one step only: a resolves to b, not on to c.
    EXPECT_STREQ(resolve_alias("test-alias-a"), "test-alias-b");
    log_close();
    EXPECT_NE(read_file(path_).find("Second alias for 'test-alias-x' ('other') ignored\n"),
              std::string::npos);
}

TEST(Names, CompareNamesIgnoresCaseAndTreatsUnderscoreAsSpace) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"Left Ctrl", "left ctrl", 0},
        {"left_ctrl", "Left Ctrl", 0},
        {"Left\tCtrl", "left ctrl", 0},
        {"a", "b", -1},
        {"B", "a", 1},
        {"Left", "Left Ctrl", -1},
        {"Left Ctrl", "Left", 1},
        {"", "", 0},
        {"_", "a", -1},
    };
    for (const Case& c : cases) {
        int r = compare_names(c.a, c.b);
        // Only the sign of the result is checked, as with strcmp.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    // At an end the raw bytes decide: 'L' (76) against the terminator.
    EXPECT_EQ(compare_names("abL", "ab"), 'L');
}

TEST(Names, StoreAndInternGiveOneCopyPerText) {
    std::string a = "Joystick1 button 3";
    const char* s1 = store_name(a.c_str());
    const char* s2 = store_name(std::string(a).c_str());
    EXPECT_EQ(s1, s2);
    EXPECT_NE(s1, a.c_str());
    EXPECT_STREQ(s1, "Joystick1 button 3");
    // store_name compares bytes, so a difference only in case gives a separate copy.
    EXPECT_NE(store_name("joystick1 button 3"), s1);  // byte order, not name order

    const char* i1 = intern_string(a.c_str());
    EXPECT_STREQ(i1, a.c_str());
    // The filler strings check that the earlier copy is still found after many more entries.
    for (int i = 0; i < 100; i++) intern_string(("filler " + std::to_string(i)).c_str());
    EXPECT_EQ(intern_string(std::string(a).c_str()), i1);
    EXPECT_NE(intern_string("Joystick1 button 4"), i1);
}

// The hooks print to standard error so that the exit check can match their order.
void close_window_hook() {
    std::fprintf(stderr, "close window\n");
}
void close_audio_hook() {
    std::fprintf(stderr, "close audio\n");
}

// Hooks run in reverse order of registration, so audio, added last, closes first; then the error
// is printed and the process exits with status 1. Calling the installed new-handler directly
// stands in for a failed allocation inside the EXPECT_EXIT child process.
TEST(OutOfMemory, ClosesAudioThenWindowAndExitsWithOne) {
    // The variable is set before EXPECT_EXIT, so the child process inherits it.
    setenv("RUTLINE_NO_MESSAGE_BOX", "1", 1);
    EXPECT_EXIT(
        {
            add_fatal_close(close_window_hook);  // the window opens first
            add_fatal_close(close_audio_hook);
            install_out_of_memory_handler();
            std::get_new_handler()();
        },
        ::testing::ExitedWithCode(1), "close audio.*close window.*Error: Out of virtual memory");
}

}  // namespace
