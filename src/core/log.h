// The log file, the on-screen message ring, the platform options and the
// control-name helpers (aliases, name store, interning).
//
// The log opens on its first call. Start-up makes that call with
// "VEKT_LOGFILE=<home>/lastlog.txt" so the log lands in the home folder unless
// the environment says otherwise. log_close() ends it at shutdown.
#pragma once

#include <cstddef>

// Writes one time-stamped line (the format supplies its own newline); a text
// starting with byte 0x13 is a control message ("\x13" "FLUSH" / "\x13" "NOFLUSH").
// Returns the number of characters written.
int log_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_close();
// Writes the line only when log_level() >= level.
int log_debug(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "[h:mm:ss.cc] " for a clock reading; returns its length.
int format_log_stamp(char* out, size_t size, int seconds, int micros);
bool log_is_open();
bool log_flush_mode();
// Forgets the log so the next call opens it afresh (tests, tools that run
// the start-up twice in one process).
void log_reset_for_run();

// Debug level for extra log lines (debug lines are written when level >= n).
int log_level();
void set_log_level(int level);

void report_error(const char* text);
const char* last_error();

// Logs the text and appends it to the on-screen message ring.
void show_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The ring shows at most this many lines (the "message_lines" setting, 0..1000).
void set_message_lines(int lines);
// Called once per main-loop pass with the loop's total time: gives the clock
// that show_message reads, and hides one line when the list has been still
// long enough (2 s after the last message, then every 5 s).
void age_messages(double total_time);
int shown_message_count();
// The i-th shown line, 0 the oldest; "" outside 0..count-1.
const char* shown_message(int i);
void clear_messages();
// The chat line's scroll-back: the list is shown this many lines further
// back (a full page of "message_lines" lines while above 0).
void set_message_scrollback(int lines);
// Every message shown so far, and the ring's line `back` lines before the
// newest (0 the newest), shown on screen or not (tools that print them).
long messages_posted();
const char* recent_message(int back);

// What the log borrows from the platform layer, installed at start-up: the
// game clock for its stamps and the fatal-message box. Until then stamps come
// from a steady clock of the log's own and fatal texts go to stderr.
struct LogPlatform {
    void (*read_clock)(int& seconds, int& micros) = nullptr;
    void (*show_fatal_text)(const char* caption, const char* text, bool may_allocate) = nullptr;
};
// Null members keep what is installed.
void set_log_platform(const LogPlatform& platform);

// Exhausted memory: closes audio and window if open, shows "Out of virtual
// memory" and exits with status 1. Installed as the global new-handler.
[[noreturn]] void fatal_out_of_memory();
void install_out_of_memory_handler();
// Closers run by the fatal path, newest first (the audio device registers
// after the window, so it closes first). At most 8.
void add_fatal_close(void (*close)());
void remove_fatal_close(void (*close)());

// Platform options from "VEKT_OPTIONS", e.g. "[threaded:yes][sound-rate:44100]".
int option_flag(const char* name, int default_value);
int option_number(const char* name, int default_value);
// Makes the next option lookup read "VEKT_OPTIONS" again (tests).
void reload_options();

int add_alias(const char* name, const char* replacement);
const char* resolve_alias(const char* name);
const char* store_name(const char* text);
int compare_names(const char* a, const char* b);
const char* intern_string(const char* text);
