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

// Debug level for extra log lines (debug lines are written when level >= n).
int log_level();
void set_log_level(int level);

void report_error(const char* text);
const char* last_error();

// Logs the text and appends it to the on-screen message ring.
void show_message(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Exhausted memory: closes audio and window if open, shows "Out of virtual
// memory" and exits with status 1. Installed as the global new-handler.
[[noreturn]] void fatal_out_of_memory();
void install_out_of_memory_handler();

// Platform options from "VEKT_OPTIONS", e.g. "[threaded:yes][sound-rate:44100]".
int option_flag(const char* name, int default_value);
int option_number(const char* name, int default_value);

int add_alias(const char* name, const char* replacement);
const char* resolve_alias(const char* name);
const char* store_name(const char* text);
int compare_names(const char* a, const char* b);
const char* intern_string(const char* text);
