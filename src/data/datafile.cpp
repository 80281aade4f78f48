// The data-file layer: the search list (home folder, then data folder), the
// index of every file in those folders and of every ".saf" archive member,
// and the one stream type every loader reads through.
//
// Read streams are C library FILE objects made with fopencookie over a window
// of a real file (a whole plain file or one archive member), optionally
// inflated on the fly; so scanf and friends work unchanged on every source.
// Replacing writes go to a temporary file that is renamed over the target
// when the stream closes cleanly.
#include "data/datafile.h"

#include "core/log.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A replacing write goes to "<target>.rutline-tmp.XXXXXX" (mkstemp fills the
// X's); only names of exactly that shape are ever swept up as strays.
constexpr const char kTemporarySuffix[] = ".rutline-tmp.";
// A temporary file younger than this may belong to a game still writing it.
constexpr int kStrayAgeSeconds = 60;

// Compressed data is read from the file in blocks of this size.
constexpr size_t kInflateBlock = 16 * 1024;
// An archive header (names and sizes only) never comes near this.
constexpr size_t kMaxArchiveHeader = 64 * 1024 * 1024;

// Process-wide state of the data-file layer: built once, kept for the run.
struct DataFiles {
    bool folders_built = false;
    std::vector<std::string> folders;  // each ends in "/"
    bool index_built = false;
    std::vector<DataIndexEntry> index;
    std::vector<std::string> names;
};
DataFiles g_data;

// ---------------------------------------------------------------- names ----

int lower(int c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

int compare_blind(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        int d = lower(static_cast<unsigned char>(a[i])) - lower(static_cast<unsigned char>(b[i]));
        if (d) return d;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool ends_with_blind(const std::string& s, const char* tail) {
    const size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(static_cast<unsigned char>(s[s.size() - n + i])) !=
            lower(static_cast<unsigned char>(tail[i])))
            return false;
    return true;
}

// Every "\" becomes "/", and runs of "/" collapse to one.
std::string normalise_path(std::string p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (c == '\\') c = '/';
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

bool is_write_mode(const char* mode) {
    return !std::strchr(mode, 'r') || std::strchr(mode, '+');
}
// "w" modes replace the whole file: those go through a temporary file.
bool is_replacing_mode(const char* mode) {
    return mode[0] == 'w';
}

// A name that climbs out of its folder ("..") must never be written to.
bool climbs_out(const std::string& rest) {
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (rest.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// ---------------------------------------------------------- search list ----

std::string home_from_environment() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return normalise_path(std::string(xdg) + "/Rutline/");
    const char* home = std::getenv("HOME");
    if (home && home[0]) return normalise_path(std::string(home) + "/.local/share/Rutline/");
    return {};
}

// A folder that looks like it holds game data: its marker file (plain or
// compressed) or an archive, which may carry the marker inside.
bool folder_has_game_data(const std::string& folder) {
    std::error_code ec;
    for (const char* marker : {"gamedata", "gamedata.gz"})
        if (fs::is_regular_file(folder + marker, ec)) return true;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (compare_blind(it->path().extension().string(), ".saf") == 0) return true;
    }
    return false;
}

std::string data_folder_from_environment() {
    const char* qz = std::getenv("QZ_HOME");
    if (qz && qz[0]) return normalise_path(std::string(qz) + "/");
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = 0;
    std::string path(exe);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return data_folder_for_executable(path.substr(0, slash + 1));
}

void build_folders() {
    if (g_data.folders_built) return;
    g_data.folders_built = true;
    for (std::string f : {home_from_environment(), data_folder_from_environment()})
        if (!f.empty()) g_data.folders.push_back(f);
}

// ---------------------------------------------------------------- index ----

void walk_folder(const std::string& folder, int number, std::vector<DataIndexEntry>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec) || fec) continue;
        std::string path = it->path().string();
        if (path.compare(0, folder.size(), folder) != 0) continue;
        DataIndexEntry e;
        e.path = path;
        e.name = path.substr(folder.size());
        e.size = static_cast<int64_t>(it->file_size(fec));
        if (fec) e.size = 0;
        e.source = number;
        e.folder = number;
        out.push_back(std::move(e));
    }
}

void sort_index(std::vector<DataIndexEntry>& index) {
    std::stable_sort(index.begin(), index.end(),
                     [](const DataIndexEntry& a, const DataIndexEntry& b) {
                         int d = compare_blind(a.name, b.name);
                         return d ? d < 0 : a.source < b.source;
                     });
}

// Reads the header of one archive file, growing the read until the header is
// complete or proven bad.
ArchiveHeader read_archive_header(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ArchiveHeader h;
        h.status = ArchiveStatus::rejected;
        h.problem = std::string("cannot be opened: ") + std::strerror(errno);
        return h;
    }
    // Each read doubles what is held, so a long header is parsed a few times
    // rather than once per block; a header beyond the cap is not an archive.
    std::vector<uint8_t> bytes;
    ArchiveHeader h;
    size_t want = 64 * 1024;
    for (;;) {
        const size_t old = bytes.size();
        bytes.resize(old + want);
        const size_t got = std::fread(bytes.data() + old, 1, want, f);
        bytes.resize(old + got);
        const bool at_end = got < want;
        h = parse_archive_header(bytes.data(), bytes.size(), at_end);
        if (h.status != ArchiveStatus::need_more || at_end) break;
        if (bytes.size() >= kMaxArchiveHeader) {
            h.status = ArchiveStatus::rejected;
            h.problem = "header longer than any archive's";
            break;
        }
        want = bytes.size();
    }
    std::fclose(f);
    return h;
}

void build_index() {
    if (g_data.index_built) return;
    g_data.index_built = true;
    build_folders();
    std::vector<DataIndexEntry> index;
    const int folders = static_cast<int>(g_data.folders.size());
    for (int i = 0; i < folders; ++i) walk_folder(g_data.folders[i], i, index);
    sort_index(index);

    int ordinal = 0;
    const size_t plain_count = index.size();
    for (size_t i = 0; i < plain_count; ++i) {
        if (index[i].name.size() <= 4 || !ends_with_blind(index[i].name, ".saf")) continue;
        // Copies: members are appended to the same vector below.
        const std::string archive_path = index[i].path;
        const int archive_folder = index[i].folder;
        const int source = folders + ordinal++;
        ArchiveHeader h = read_archive_header(archive_path);
        if (h.status != ArchiveStatus::complete) {
            log_printf("Archive '%s' skipped: %s\n", archive_path.c_str(), h.problem.c_str());
            continue;
        }
        for (ArchiveMember& m : h.members) {
            DataIndexEntry e;
            e.path = archive_path;
            e.name = std::move(m.name);
            e.offset = m.offset;
            e.size = m.size;
            e.source = source;
            e.folder = archive_folder;
            index.push_back(std::move(e));
        }
    }
    sort_index(index);

    for (const DataIndexEntry& e : index)
        if (g_data.names.empty() || compare_blind(g_data.names.back(), e.name) != 0)
            g_data.names.push_back(e.name);
    g_data.index = std::move(index);
}

// The entry with the lowest source number for a name (any letter case).
const DataIndexEntry* find_entry(const std::string& name) {
    auto& index = g_data.index;
    auto it = std::lower_bound(
        index.begin(), index.end(), name,
        [](const DataIndexEntry& e, const std::string& n) { return compare_blind(e.name, n) < 0; });
    if (it == index.end() || compare_blind(it->name, name) != 0) return nullptr;
    return &*it;
}

}  // namespace

std::string data_folder_for_executable(const std::string& exe_folder) {
    std::string own = normalise_path(exe_folder + "/");
    if (folder_has_game_data(own)) return own;
    // "<prefix>/bin/" -> "<prefix>/share/rutline/"
    const std::string prefix = fs::path(own).parent_path().parent_path().string();
    std::string installed = normalise_path(prefix + "/share/rutline/");
    if (folder_has_game_data(installed)) return installed;
    return own;
}

// -------------------------------------------------------------- streams ----

struct DataStream {
    FILE* file = nullptr;  // the real file
    FILE* io = nullptr;    // what the operations use: the cookie for reads, the file for writes
    bool writing = false;

    // Read window within the file.
    int64_t start = 0;
    int64_t length = -1;  // -1: unbounded (a whole plain file)
    int64_t pos = 0;      // bytes given out so far

    // Inflater for compressed data.
    bool compressed = false;
    bool inflating = false;  // z is initialised
    bool inflate_done = false;
    z_stream z{};
    std::vector<uint8_t> in;
    int64_t raw_left = -1;  // compressed bytes of the member not yet read; -1 unbounded

    // A replacing write: the temporary file and the target it replaces.
    std::string temp_path;
    std::string target_path;

    std::string name;  // for log lines
    bool too_large = false;  // stopped at the size cap
};

namespace {

// Refuses the rest of a stream that has given out more than it may: the
// stream then reads as ended and data_read_all reports the file as unread.
bool over_cap(DataStream* s, int64_t cap, const char* what) {
    if (s->pos < cap) return false;
    if (!s->too_large)
        log_printf("'%s' %s more than %lld MB; it is not read\n", s->name.c_str(), what,
                   static_cast<long long>(cap >> 20));
    s->too_large = true;
    return true;
}

ssize_t read_plain(DataStream* s, char* buf, size_t size) {
    if (over_cap(s, kMaxDataFileBytes, "holds")) return 0;
    if (s->length >= 0) {
        int64_t left = s->length - s->pos;
        if (left <= 0) return 0;
        if (static_cast<int64_t>(size) > left) size = static_cast<size_t>(left);
    }
    size_t got = std::fread(buf, 1, size, s->file);
    s->pos += static_cast<int64_t>(got);
    return static_cast<ssize_t>(got);
}

// Fills the inflater's input from the file, never past the member's end.
bool refill(DataStream* s) {
    size_t want = kInflateBlock;
    if (s->raw_left >= 0 && static_cast<int64_t>(want) > s->raw_left)
        want = static_cast<size_t>(s->raw_left);
    if (want == 0) return false;
    size_t got = std::fread(s->in.data(), 1, want, s->file);
    if (got == 0) return false;
    if (s->raw_left >= 0) s->raw_left -= static_cast<int64_t>(got);
    s->z.next_in = s->in.data();
    s->z.avail_in = static_cast<uInt>(got);
    return true;
}

ssize_t read_compressed(DataStream* s, char* buf, size_t size) {
    if (s->inflate_done) return 0;
    // A few megabytes that inflate to gigabytes would take the game's memory.
    if (over_cap(s, kMaxInflatedBytes, "inflates to")) {
        s->inflate_done = true;
        return 0;
    }
    size = std::min<size_t>(size, static_cast<size_t>(kMaxInflatedBytes - s->pos));
    s->z.next_out = reinterpret_cast<Bytef*>(buf);
    s->z.avail_out = static_cast<uInt>(std::min<size_t>(size, UINT_MAX));
    const uInt asked = s->z.avail_out;
    while (s->z.avail_out > 0) {
        if (s->z.avail_in == 0 && !refill(s)) {
            log_printf("'%s': compressed data ends early\n", s->name.c_str());
            s->inflate_done = true;
            break;
        }
        int ret = inflate(&s->z, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            s->inflate_done = true;
            break;
        }
        if (ret != Z_OK && !(ret == Z_BUF_ERROR && s->z.avail_in == 0)) {
            log_printf("'%s': bad compressed data (%s)\n", s->name.c_str(),
                       s->z.msg ? s->z.msg : "inflate failed");
            s->inflate_done = true;
            break;
        }
    }
    size_t made = asked - s->z.avail_out;
    s->pos += static_cast<int64_t>(made);
    return static_cast<ssize_t>(made);
}

ssize_t cookie_read(void* cookie, char* buf, size_t size) {
    auto* s = static_cast<DataStream*>(cookie);
    return s->compressed ? read_compressed(s, buf, size) : read_plain(s, buf, size);
}

// Seeking is possible on plain windows only, and only inside the window.
int cookie_seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<DataStream*>(cookie);
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            target = *offset;
            break;
        case SEEK_CUR:
            target = s->pos + *offset;
            break;
        case SEEK_END:
            if (s->length < 0) return -1;
            target = s->length + *offset;
            break;
        default:
            return -1;
    }
    if (target == s->pos) {  // asking where we are is always fine
        *offset = target;
        return 0;
    }
    if (s->compressed || target < 0 || (s->length >= 0 && target >= s->length)) return -1;
    if (fseeko(s->file, s->start + target, SEEK_SET) != 0) return -1;
    s->pos = target;
    *offset = target;
    return 0;
}

int cookie_close(void*) {
    return 0;
}  // the stream owns the file and closes it itself

void free_stream(DataStream* s) {
    if (s->io && s->io != s->file) std::fclose(s->io);
    if (s->inflating) inflateEnd(&s->z);
    if (s->file) std::fclose(s->file);
    delete s;
}

void log_scrambled(const std::string& name) {
    log_printf("'%s' is a scrambled file; this game cannot read scrambled files\n", name.c_str());
}

// Makes a read stream over [offset, offset + size) of an open file (size -1:
// to the end), compressed when asked. Takes the file; null on failure.
DataStream* make_read_stream(FILE* f, const std::string& name, int64_t offset, int64_t size,
                             bool compressed) {
    auto* s = new DataStream;
    s->file = f;
    s->name = name;
    s->start = offset;
    if (offset != 0 && fseeko(f, offset, SEEK_SET) != 0) {
        free_stream(s);
        return nullptr;
    }
    if (compressed) {
        s->compressed = true;
        s->raw_left = size;
        s->in.resize(kInflateBlock);
        s->z.avail_in = 0;
        if (!refill(s)) {
            log_printf("'%s': no compressed data\n", name.c_str());
            free_stream(s);
            return nullptr;
        }
        size_t header = parse_gzip_header(s->in.data(), s->z.avail_in);
        if (header == 0) {
            log_printf("'%s' is not gzip-compressed data\n", name.c_str());
            free_stream(s);
            return nullptr;
        }
        s->z.next_in = s->in.data() + header;
        s->z.avail_in -= static_cast<uInt>(header);
        if (inflateInit2(&s->z, -15) != Z_OK) {
            free_stream(s);
            return nullptr;
        }
        s->inflating = true;
        s->length = -1;
    } else {
        s->length = size;
        int64_t whole = size;
        struct stat st;
        if (whole < 0 && fstat(fileno(f), &st) == 0) whole = st.st_size - offset;
        if (whole > kMaxDataFileBytes) {
            log_printf("'%s' holds more than %lld MB; it is not read\n", name.c_str(),
                       static_cast<long long>(kMaxDataFileBytes >> 20));
            free_stream(s);
            return nullptr;
        }
    }
    cookie_io_functions_t fns{cookie_read, nullptr, cookie_seek, cookie_close};
    s->io = fopencookie(s, "r", fns);
    if (!s->io) {
        free_stream(s);
        return nullptr;
    }
    return s;
}

// Opens a regular file for reading. Folders do not count; devices, pipes and
// sockets are refused with a log line (a data name may be made to point at
// one, and reading it would never end or never start). The open itself does
// not wait, so a pipe with no writer cannot hold the game up.
FILE* open_file_for_reading(const std::string& path, const char* mode) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode))
            log_printf("'%s' is not a regular file; it is not read\n", path.c_str());
        close(fd);
        return nullptr;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

bool make_parent_folders(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    std::error_code ec;
    fs::create_directories(path.substr(0, slash), ec);
    return !ec;
}

mode_t file_mode_for(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    mode_t mask = umask(022);
    umask(mask);
    return 0666 & ~mask;
}

DataStream* open_write(const std::string& path, const char* mode) {
    make_parent_folders(path);
    auto* s = new DataStream;
    s->writing = true;
    s->name = path;
    struct stat st;
    bool special = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (is_replacing_mode(mode) && !special) {
        std::string temp = path + kTemporarySuffix + "XXXXXX";
        int fd = mkstemp(temp.data());
        if (fd < 0) {
            delete s;
            return nullptr;
        }
        fchmod(fd, file_mode_for(path));
        s->file = fdopen(fd, mode);
        if (!s->file) {
            close(fd);
            unlink(temp.c_str());
            delete s;
            return nullptr;
        }
        s->temp_path = temp;
        s->target_path = path;
    } else {
        s->file = std::fopen(path.c_str(), mode);
        if (!s->file) {
            delete s;
            return nullptr;
        }
    }
    s->io = s->file;
    return s;
}

// A plain path: the file itself, else its compressed and scrambled variants.
DataStream* open_plain(const std::string& path, const char* mode) {
    if (is_write_mode(mode)) return open_write(path, mode);
    if (FILE* f = open_file_for_reading(path, mode)) return make_read_stream(f, path, 0, -1, false);
    if (path.size() + 3 < 1024)
        if (FILE* f = open_file_for_reading(path + ".gz", mode))
            return make_read_stream(f, path + ".gz", 0, -1, true);
    for (const char* tail : {".scram", ".gz.scram"}) {
        std::string p = path + tail;
        if (p.size() >= 1024) continue;
        if (access(p.c_str(), F_OK) == 0) {
            log_scrambled(p);
            return nullptr;
        }
    }
    return nullptr;
}

DataStream* open_indexed(const std::string& rest, const char* mode) {
    build_index();
    static const char* const tails[] = {"", ".gz", ".scram", ".gz.scram"};
    const DataIndexEntry* best = nullptr;
    int best_tail = 0;
    for (int t = 0; t < 4; ++t) {
        const DataIndexEntry* e = find_entry(rest + tails[t]);
        if (e && (!best || e->source < best->source)) {
            best = e;
            best_tail = t;
        }
    }
    if (!best) return nullptr;
    if (best_tail >= 2) {
        log_scrambled(best->name);
        return nullptr;
    }
    FILE* f = open_file_for_reading(best->path, mode);
    if (!f) return nullptr;
    const bool plain_file = best->source < static_cast<int>(g_data.folders.size());
    // A member's problems name its archive too: the member alone cannot be
    // found on disk by whoever reads the log.
    const std::string shown = plain_file ? best->name : best->path + " (member " + best->name + ")";
    return make_read_stream(f, shown, best->offset, plain_file ? -1 : best->size,
                            best_tail == 1);
}

}  // namespace

DataStream* data_open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    if (name[0] != '@') return open_plain(name, mode);

    build_folders();
    std::string rest = normalise_path(name + 1);
    if (is_write_mode(mode)) {
        // Player files are written to the home folder only.
        if (g_data.folders.empty()) return nullptr;
        if (climbs_out(rest)) {
            log_printf("Refusing to write '%s': it leaves the home folder\n", name);
            return nullptr;
        }
        return open_plain(normalise_path(g_data.folders[0] + rest), mode);
    }
    // Nor is anything read from outside the data folders.
    if (climbs_out(rest)) {
        log_printf("Refusing to read '%s': it leaves the data folders\n", name);
        return nullptr;
    }
    for (const std::string& folder : g_data.folders)
        if (DataStream* s = open_plain(normalise_path(folder + rest), mode)) return s;
    return open_indexed(rest, mode);
}

bool data_close_checked(DataStream* s) {
    if (!s) return false;
    if (s->temp_path.empty()) {
        bool ok = true;
        if (s->writing) {
            ok = std::fflush(s->file) == 0 && !std::ferror(s->file);
            ok = std::fclose(s->file) == 0 && ok;
            s->file = s->io = nullptr;
        }
        free_stream(s);  // a read stream's cookie goes before the file under it
        return ok;
    }
    bool ok = std::fflush(s->file) == 0 && !std::ferror(s->file) && fsync(fileno(s->file)) == 0;
    ok = std::fclose(s->file) == 0 && ok;
    s->file = s->io = nullptr;
    if (ok && std::rename(s->temp_path.c_str(), s->target_path.c_str()) != 0) ok = false;
    if (!ok) {
        log_printf("Couldn't write '%s'; the old file is kept\n", s->target_path.c_str());
        unlink(s->temp_path.c_str());
    }
    free_stream(s);
    return ok;
}

void data_close(DataStream* s) {
    data_close_checked(s);
}

void data_abandon(DataStream* s) {
    if (!s) return;
    if (!s->temp_path.empty()) {
        std::fclose(s->file);
        s->file = s->io = nullptr;
        unlink(s->temp_path.c_str());
    }
    free_stream(s);
}

int data_getc(DataStream* s) {
    return std::fgetc(s->io);
}

int data_peek(DataStream* s) {
    int c = std::fgetc(s->io);
    if (c != EOF) std::ungetc(c, s->io);
    return c;
}

char* data_gets(DataStream* s, char* buf, int size) {
    return size > 1 ? std::fgets(buf, size, s->io) : nullptr;
}

size_t data_read(DataStream* s, void* buf, size_t len) {
    return std::fread(buf, 1, len, s->io);
}

bool data_seek(DataStream* s, long pos) {
    if (s->writing || s->compressed || pos < 0 || (s->length >= 0 && pos >= s->length))
        return false;
    return fseeko(s->io, pos, SEEK_SET) == 0;
}

int data_scanf(DataStream* s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfscanf(s->io, fmt, ap);
    va_end(ap);
    return n;
}

int data_read_int(DataStream* s) {
    int v;
    return std::fscanf(s->io, "%d", &v) == 1 ? v : INT_MIN;
}

void data_skip_comments(DataStream* s) {
    // Blank space and whole "#" lines; the line feed ending a comment stays,
    // as it is blank space for whatever reads next.
    for (;;) {
        int c;
        do c = std::fgetc(s->io);
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
        if (c != '#') {
            if (c != EOF) std::ungetc(c, s->io);
            return;
        }
        do c = std::fgetc(s->io);
        while (c != '\n' && c != EOF);
        if (c == EOF) return;
        std::ungetc(c, s->io);
    }
}

int data_putc(DataStream* s, int c) {
    return std::fputc(c, s->io);
}
int data_puts(DataStream* s, const char* text) {
    return std::fputs(text, s->io);
}
size_t data_write(DataStream* s, const void* buf, size_t len) {
    return std::fwrite(buf, 1, len, s->io);
}

int data_printf(DataStream* s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(s->io, fmt, ap);
    va_end(ap);
    return n;
}

FILE* data_stdio(DataStream* s) {
    return s->io;
}

bool data_read_all(const char* name, std::vector<uint8_t>& out) {
    DataStreamPtr s(data_open(name, "rb"));
    if (!s) return false;
    out.clear();
    uint8_t buf[16384];
    size_t got;
    while ((got = data_read(s.get(), buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + got);
    if (s->too_large) {
        out.clear();
        out.shrink_to_fit();
        return false;
    }
    return true;
}

bool data_write_all(const char* name, const void* bytes, size_t len) {
    DataStream* s = data_open(name, "wb");
    if (!s) return false;
    if (len && data_write(s, bytes, len) != len) {
        data_abandon(s);
        return false;
    }
    return data_close_checked(s);
}

const char* data_folder(int i) {
    build_folders();
    if (i < 0 || i >= static_cast<int>(g_data.folders.size())) return nullptr;
    return g_data.folders[i].c_str();
}

const char* home_folder() {
    return data_folder(0);
}

const std::vector<std::string>& data_name_list() {
    build_index();
    return g_data.names;
}

void data_rescan() {
    g_data.index_built = false;
    g_data.index.clear();
    g_data.names.clear();
}

const std::vector<DataIndexEntry>& data_index() {
    build_index();
    return g_data.index;
}

std::string data_describe_entry(int i) {
    build_index();
    if (i < 0 || i >= static_cast<int>(g_data.index.size())) return {};
    return g_data.index[i].name + " -> " + g_data.index[i].path;
}

bool data_rename(const char* old_name, const char* new_name) {
    auto resolve = [](const char* n) -> std::string {
        if (n[0] != '@') return n;
        const char* home = home_folder();
        if (!home) return {};
        std::string p = normalise_path(std::string(home) + (n + 1));
        return p.size() > 511 ? std::string() : p;
    };
    std::string from = resolve(old_name), to = resolve(new_name);
    if (from.empty() || to.empty()) return false;
    // rename replaces the target in one step, so the target is never lost
    // when the rename itself fails.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

namespace {
bool is_stray_temporary_name(const std::string& name) {
    const size_t n = sizeof kTemporarySuffix - 1;
    if (name.size() < n + 7) return false;
    size_t at = name.size() - 6 - n;
    if (name.compare(at, n, kTemporarySuffix) != 0) return false;
    for (size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}
}  // namespace

int remove_stray_temporary_files() {
    const char* home = home_folder();
    if (!home) return 0;
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        // Links are never followed nor removed: only our own plain files.
        if (it->symlink_status(fec).type() != fs::file_type::regular) continue;
        if (!is_stray_temporary_name(it->path().filename().string())) continue;
        auto written = it->last_write_time(fec);
        if (fec || now - written < std::chrono::seconds(kStrayAgeSeconds)) continue;
        if (fs::remove(it->path(), fec)) {
            log_printf("Removed '%s', left over from an interrupted save\n",
                       it->path().c_str());
            ++removed;
        }
    }
    return removed;
}

void data_reset() {
    g_data = DataFiles{};
}
