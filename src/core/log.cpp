// The log file, the message ring, platform options, aliases, the name store
// and interning. Everything lives in one state struct per service.
#include "core/log.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <forward_list>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// A log_printf text starting with this prefix names the log file and is not logged; sizeof minus
// one gives the prefix length without its terminator.
constexpr char kSetupPrefix[] = "VEKT_LOGFILE=";
// Written as the second line once the log opens.
constexpr char kBanner[] = "VEKT 0.31\n";

// started is set by the first log_printf call or by log_close, and only log_reset_for_run clears
// it. file stays null when no name is given or fopen fails, and then every line is dropped.
struct LogState {
    FILE* file = nullptr;
    bool started = false;
    // Toggled by control messages; while true, each line is flushed and synced to disk.
    bool flush_mode = false;
    int level = 0;
    std::string last_error = "Unknown";
};

LogState& log_state() {
    static LogState state;
    return state;
}

constexpr int kRingLines = 1000;
constexpr int kRingLineBytes = 128;

// A circular buffer: next is the slot the next message fills, so the newest line sits at next-1
// modulo 1000. shown counts the newest lines on screen, capped by max_shown, and visible_until is
// the total_time after which age_messages may hide one.
struct MessageRing {
    char lines[kRingLines][kRingLineBytes] = {};
    int next = 0;
    int shown = 0;
    int max_shown = 5;
    double visible_until = 0.0;
    // The last time given to age_messages; show_message measures its hold from this, not from the
    // real time of the call.
    double total_time = 0.0;
    int scrollback = 0;  // lines the chat line has scrolled the list back
    long posted = 0;     // messages ever shown
};

MessageRing& message_ring() {
    static MessageRing ring;
    return ring;
}

// text caches VEKT_OPTIONS; while read is false, the next lookup reads the environment again.
struct OptionsState {
    bool read = false;
    std::string text;
};

OptionsState& options_state() {
    static OptionsState state;
    return state;
}

struct Alias {
    std::string name;
    std::string replacement;
};

// Names, aliases and interned strings live for the whole run: callers keep
// the pointers these give out.
struct NameState {
    std::forward_list<Alias> aliases;  // newest first
    // std::less<> lets find take a string_view without building a std::string, and the set's nodes
    // never move, so the c_str pointers handed out stay valid across later inserts.
    std::set<std::string, std::less<>> store;
    // Owns every interned copy; the keys of interned_index are views into these buffers, so both
    // must live together.
    std::vector<std::unique_ptr<char[]>> interned;
    std::unordered_map<std::string_view, const char*> interned_index;
};

NameState& name_state() {
    static NameState state;
    return state;
}

// running marks that fatal_out_of_memory has begun, so a second entry exits at once.
struct FatalHooks {
    void (*hooks[8])() = {};
    int count = 0;
    bool running = false;
};

FatalHooks& fatal_hooks() {
    static FatalHooks hooks;
    return hooks;
}

// Until start-up installs the game clock, stamps count from the log's first
// reading on a steady clock of its own.
void steady_clock_reading(int& seconds, int& micros) {
    // origin is fixed at the first call, so the first stamp reads zero.
    static const auto origin = std::chrono::steady_clock::now();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - origin)
                       .count();
    // Example: 3723456 ms gives seconds 3723 and micros 456000.
    seconds = static_cast<int>(ms / 1000);
    micros = static_cast<int>((ms % 1000) * 1000);
}

// Without a message box the fatal text still reaches the player's terminal.
void fatal_text_to_stderr(const char* caption, const char* text, bool) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

LogPlatform& log_platform() {
    // These defaults stay in use until set_log_platform replaces them.
    static LogPlatform platform{steady_clock_reading, fatal_text_to_stderr};
    return platform;
}

// VEKT_LOGFILE in the environment wins over the name from the set-up line. started is set even
// when no file opens, so later calls never try again.
void open_log(const char* setup_name) {
    LogState& st = log_state();
    st.started = true;
    const char* env_name = std::getenv("VEKT_LOGFILE");
    const char* env_flags = std::getenv("VEKT_LOGFILE_FLAGS");
    const char* name = env_name ? env_name : setup_name;
    if (!name || !*name) return;
    const char* mode = "w";
    // A leading ">>" appends and a single ">" is stripped, keeping truncate mode: ">>run.txt"
    // opens run.txt with mode "a".
    if (std::strncmp(name, ">>", 2) == 0) {
        mode = "a";
        name += 2;
    } else if (name[0] == '>') {
        name += 1;
    }
    // A non-empty VEKT_LOGFILE_FLAGS replaces the mode chosen above, including the append chosen
    // by ">>".
    if (env_flags && *env_flags) mode = env_flags;
    st.file = std::fopen(name, mode);
    if (!st.file) return;
    // Whole lines reach the file as they are written, so the log of a game
    // that dies says how far it got.
    std::setvbuf(st.file, nullptr, _IOLBF, 0);
    // These go back through log_printf, which now sees started set and writes them with stamps.
    log_printf("Logfile \"%s\" opened\n", name);
    log_printf("%s", kBanner);
}

// Flushes stdio's buffer, then asks the system to put the file on disk, so the line reaches the
// disk and not only the kernel's cache.
void commit_line(FILE* f) {
    std::fflush(f);
    fsync(fileno(f));
}

}  // namespace

// hundredths come from micros / 10000: seconds 3723 and micros 456000 give "[1:02:03.45] ". The
// snprintf count is returned, which can exceed size when the stamp is cut.
int format_log_stamp(char* out, size_t size, int seconds, int micros) {
    return std::snprintf(out, size, "[%d:%02d:%02d.%02d] ", seconds / 3600, (seconds / 60) % 60,
                         seconds % 60, micros / 10000);
}

int log_printf(const char* fmt, ...) {
    // A null format closes the log instead of writing.
    if (!fmt) {
        log_close();
        return 0;
    }
    // Format into a stack buffer first: the out-of-memory path logs too.
    char small[2048];
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The first vsnprintf uses up args, so the second pass into the heap buffer reads from this
    // copy.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, args);
    va_end(args);
    char* text = small;
    char* big = nullptr;
    // n is the full formatted length; at 2048 or more the text was cut, so it is formatted again
    // into n+1 heap bytes.
    if (n >= static_cast<int>(sizeof small)) {
        big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (big) {
            std::vsnprintf(big, static_cast<size_t>(n) + 1, fmt, copy);
            text = big;
        } else {
            // When malloc fails, the cut text already in small is written, counted as its 2047
            // characters.
            n = static_cast<int>(sizeof small) - 1;
        }
    }
    va_end(copy);
    // A negative n means formatting failed; nothing is written.
    if (n < 0) return 0;

    LogState& st = log_state();
    int written = 0;
    if (static_cast<unsigned char>(text[0]) == 0x13) {
        // Control messages steer the log and are never written.
        if (std::strcmp(text + 1, "FLUSH") == 0)
            st.flush_mode = true;
        else if (std::strcmp(text + 1, "NOFLUSH") == 0)
            st.flush_mode = false;
    } else if (!st.started) {
        // The first ordinary call opens the log. A set-up text supplies the file name; any other
        // text opens with the environment's name only and is then written by a second call, which
        // finds started set and does not recurse again.
        bool setup = std::strncmp(text, kSetupPrefix, sizeof kSetupPrefix - 1) == 0;
        open_log(setup ? text + sizeof kSetupPrefix - 1 : nullptr);
        if (!setup) written = log_printf("%s", text);
    } else if (st.file && std::strncmp(text, kSetupPrefix, sizeof kSetupPrefix - 1) != 0) {
        // A late set-up call has nothing left to set up and is not a line.
        int seconds = 0, micros = 0;
        // The installed clock, the steady clock by default, gives the stamp.
        log_platform().read_clock(seconds, micros);
        char stamp[64];
        int s = format_log_stamp(stamp, sizeof stamp, seconds, micros);
        std::fputs(stamp, st.file);
        std::fwrite(text, 1, static_cast<size_t>(n), st.file);
        // Counts the stamp and the text, not what the file actually accepted.
        written = s + n;
        if (st.flush_mode) commit_line(st.file);
    }
    // big is null unless the heap path was taken, and freeing null does nothing.
    std::free(big);
    return written;
}

int log_debug(int level, const char* fmt, ...) {
    // Example: at level 1, log_debug(2, ...) returns 0 without formatting; texts longer than 2047
    // characters are cut here, unlike log_printf's heap path.
    if (log_state().level < level) return 0;
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return log_printf("%s", text);
}

void log_close() {
    LogState& st = log_state();
    st.started = true;  // nothing is written after the close
    // A second close finds file null and only sets started again.
    if (st.file) {
        std::fclose(st.file);
        st.file = nullptr;
    }
}

// Unlike log_close, this clears started so the next log_printf opens a file again; the debug level
// is kept.
void log_reset_for_run() {
    LogState& st = log_state();
    if (st.file) std::fclose(st.file);
    st.file = nullptr;
    st.started = false;
    st.flush_mode = false;
    st.last_error = "Unknown";
}

bool log_is_open() {
    return log_state().file != nullptr;
}
bool log_flush_mode() {
    return log_state().flush_mode;
}

int log_level() {
    return log_state().level;
}
void set_log_level(int level) {
    log_state().level = level;
}

void report_error(const char* text) {
    // A null text becomes "", so last_error never gives null; the text is copied into last_error.
    if (!text) text = "";
    log_printf("Error: %s\n", text);
    log_state().last_error = text;
}

const char* last_error() {
    return log_state().last_error.c_str();
}

void show_message(const char* fmt, ...) {
    char text[2048];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);

    size_t len = std::strlen(text);
    bool ends_in_newline = len > 0 && text[len - 1] == '\n';
    // When the text holds an escape byte (27), an ANSI reset is appended to the logged line so its
    // colour codes end with it.
    const char* reset = std::strchr(text, 27) ? "\033[0m" : "";
    if (ends_in_newline)
        log_printf("%s%s", text, reset);
    else
        log_printf("%s%s\n", text, reset);

    MessageRing& ring = message_ring();
    // A ring line keeps at most 127 characters plus its terminator; after 1000 messages the newest
    // overwrites the oldest.
    std::snprintf(ring.lines[ring.next], kRingLineBytes, "%.127s", text);
    ring.next = (ring.next + 1) % kRingLines;
    ring.posted++;
    if (ring.shown < ring.max_shown) ring.shown++;
    ring.visible_until = ring.total_time + 2.0;
}

void set_message_lines(int lines) {
    MessageRing& ring = message_ring();
    // The ring holds 1000 lines; more can never be shown.
    ring.max_shown = lines < 0 ? 0 : (lines > kRingLines ? kRingLines : lines);
    if (ring.shown > ring.max_shown) ring.shown = ring.max_shown;
}

void age_messages(double total_time) {
    MessageRing& ring = message_ring();
    ring.total_time = total_time;
    // At most one line hides per call, and the next no sooner than 5 s later, so lines leave one
    // at a time.
    if (total_time > ring.visible_until && ring.shown > 0) {
        ring.shown--;
        ring.visible_until = total_time + 5.0;
    }
}

int shown_message_count() {
    MessageRing& ring = message_ring();
    // Scrolled back, the list shows a full page of older lines.
    return ring.scrollback > 0 ? ring.max_shown : ring.shown;
}

const char* shown_message(int i) {
    MessageRing& ring = message_ring();
    int count = shown_message_count();
    if (i < 0 || i >= count) return "";
    // Counts back from next: with next 3, count 5, scrollback 0 and i 0, (3-5) % 1000 is -2, and
    // adding 1000 then taking % 1000 gives 998, the oldest shown line. The double modulo keeps
    // negative sums inside 0..999.
    int index =
        ((ring.next - count + i - ring.scrollback) % kRingLines + kRingLines) % kRingLines;
    return ring.lines[index];
}

long messages_posted() {
    return message_ring().posted;
}

const char* recent_message(int back) {
    MessageRing& ring = message_ring();
    // back 0 is slot next-1; any back outside 0..999 gives "".
    if (back < 0 || back >= kRingLines) return "";
    return ring.lines[((ring.next - 1 - back) % kRingLines + kRingLines) % kRingLines];
}

void set_message_scrollback(int lines) {
    // Clamped to 0..1000, the ring's size.
    message_ring().scrollback = lines < 0 ? 0 : (lines > kRingLines ? kRingLines : lines);
}

void clear_messages() {
    // posted, max_shown and scrollback are kept.
    MessageRing& ring = message_ring();
    for (auto& line : ring.lines) line[0] = 0;
    ring.next = 0;
    ring.shown = 0;
    ring.visible_until = 0.0;
}

void set_log_platform(const LogPlatform& platform) {
    LogPlatform& p = log_platform();
    // Each member is replaced only when non-null, so a partial platform keeps the current function
    // for the rest.
    if (platform.read_clock) p.read_clock = platform.read_clock;
    if (platform.show_fatal_text) p.show_fatal_text = platform.show_fatal_text;
}

void add_fatal_close(void (*close)()) {
    // A closer already registered is not added twice, and once 8 are held any further one is
    // dropped without notice.
    FatalHooks& h = fatal_hooks();
    for (int i = 0; i < h.count; i++)
        if (h.hooks[i] == close) return;
    if (h.count < 8) h.hooks[h.count++] = close;
}

void remove_fatal_close(void (*close)()) {
    FatalHooks& h = fatal_hooks();
    // Later closers shift down one place, keeping registration order, which the fatal path walks
    // backwards.
    for (int i = 0; i < h.count; i++) {
        if (h.hooks[i] == close) {
            for (int j = i + 1; j < h.count; j++) h.hooks[j - 1] = h.hooks[j];
            h.count--;
            return;
        }
    }
}

void fatal_out_of_memory() {
    FatalHooks& h = fatal_hooks();
    if (h.running) std::_Exit(1);  // out of memory again while closing down
    h.running = true;
    // Newest first: the audio device opens after the window, so it closes first.
    for (int i = h.count - 1; i >= 0; i--) h.hooks[i]();
    // false passes may_allocate as false, since memory is exhausted.
    log_platform().show_fatal_text("Error", "Out of virtual memory", false);
    // The log is flushed by hand because _Exit need not flush stdio streams.
    if (log_state().file) std::fflush(log_state().file);
    std::_Exit(1);
}

void install_out_of_memory_handler() {
    // After this, a failing operator new calls fatal_out_of_memory, which never returns, instead
    // of throwing bad_alloc.
    std::set_new_handler([] { fatal_out_of_memory(); });
}

namespace {

const std::string& options_text() {
    // An unset VEKT_OPTIONS gives an empty text, so every lookup returns its default.
    OptionsState& st = options_state();
    if (!st.read) {
        const char* v = std::getenv("VEKT_OPTIONS");
        st.text = v ? v : "";
        st.read = true;
    }
    return st.text;
}

// The text right after "[name:", or null when the option is not given.
const char* find_option(const char* name) {
    char key[80];
    // The name is cut to 60 characters. The colon in the key keeps "[rate:" from matching
    // "[rate-x:", and the first match in the text wins.
    std::snprintf(key, sizeof key, "[%.60s:", name);
    const std::string& text = options_text();
    size_t at = text.find(key);
    if (at == std::string::npos) return nullptr;
    return text.c_str() + at + std::strlen(key);
}

}  // namespace

void reload_options() {
    options_state().read = false;
}

int option_flag(const char* name, int default_value) {
    const char* v = find_option(name);
    if (!v) return default_value;
    // Only lower-case yes, on, no or off followed directly by "]" count: "[sound:Yes]" logs a
    // warning and gives the default.
    if (std::strncmp(v, "yes]", 4) == 0 || std::strncmp(v, "on]", 3) == 0) return 1;
    if (std::strncmp(v, "no]", 3) == 0 || std::strncmp(v, "off]", 4) == 0) return 0;
    log_printf("unrecognized setting for %s\n", name);
    return default_value;
}

int option_number(const char* name, int default_value) {
    const char* v = find_option(name);
    if (!v) return default_value;
    char* end = nullptr;
    errno = 0;
    // Digits are read up to the first non-digit, so "[sound-rate:44100]" gives 44100 and the "]"
    // is ignored.
    long n = std::strtol(v, &end, 10);
    if (end == v) {
        log_printf("unrecognized setting for %s\n", name);
        return default_value;
    }
    // Out-of-range values saturate: "[x:99999999999]" gives INT_MAX, and a large negative number
    // gives INT_MIN.
    if (errno == ERANGE || n > INT_MAX || n < INT_MIN) return n < 0 ? INT_MIN : INT_MAX;
    return static_cast<int>(n);
}

int add_alias(const char* name, const char* replacement) {
    // resolve_alias returns the very pointer it was given only when no alias exists, so comparing
    // pointers detects an earlier alias, which is kept.
    const char* current = resolve_alias(name);
    if (current != name) {
        log_printf("Second alias for '%s' ('%s') ignored\n", name, replacement);
        return 0;
    }
    name_state().aliases.push_front(Alias{name, replacement});
    return 1;
}

const char* resolve_alias(const char* name) {
    for (const Alias& a : name_state().aliases)
        if (a.name == name) return a.replacement.c_str();
    return name;
}

// Returns the set's own copy: equal texts give the same pointer, which lives for the whole run.
const char* store_name(const char* text) {
    auto& store = name_state().store;
    auto it = store.find(std::string_view(text));
    if (it == store.end()) it = store.emplace(text).first;
    return it->c_str();
}

int compare_names(const char* a, const char* b) {
    // Case is ignored and whitespace and "_" compare as a space, so "Front_Brake" equals "front
    // brake".
    auto map = [](unsigned char c) -> int {
        if (std::isspace(c) || c == '_') return ' ';
        return std::tolower(c);
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
    while (*p && *q && map(*p) == map(*q)) {
        p++;
        q++;
    }
    // When one name ends first, raw bytes are subtracted, so the shorter name sorts first; when
    // both end, the result is 0.
    if (!*p || !*q) return *p - *q;
    return map(*p) - map(*q);
}

// Unlike store_name, the copy is a plain heap buffer owned by interned. The index key views that
// copy, not the caller's text, so it stays valid after the caller's buffer is gone.
const char* intern_string(const char* text) {
    NameState& st = name_state();
    auto it = st.interned_index.find(std::string_view(text));
    if (it != st.interned_index.end()) return it->second;
    size_t len = std::strlen(text);
    auto owned = std::make_unique<char[]>(len + 1);
    char* copy = owned.get();
    std::memcpy(copy, text, len + 1);
    st.interned.push_back(std::move(owned));
    st.interned_index.emplace(std::string_view(copy, len), copy);
    return copy;
}
