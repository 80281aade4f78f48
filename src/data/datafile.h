// Data files: the search list (home folder first, then the data folder), the
// index of every data folder and ".saf" archive, and one read/write stream over
// plain files, archive members and gzip-compressed data.
//
// A name beginning with "@" is a data-file name, looked up along the search
// list and then in the index (also with ".gz", ".scram", ".gz.scram"); any
// other name is a plain path. Writes go to the home folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct DataStream;

// Opens a stream; mode is a C library mode ("rb", "wb", ...). Null on failure.
DataStream* data_open(const char* name, const char* mode);
void data_close(DataStream* s);

struct DataStreamCloser {
    void operator()(DataStream* s) const { data_close(s); }
};
using DataStreamPtr = std::unique_ptr<DataStream, DataStreamCloser>;

int data_getc(DataStream* s);
int data_peek(DataStream* s);
char* data_gets(DataStream* s, char* buf, int size);
size_t data_read(DataStream* s, void* buf, size_t len);
bool data_seek(DataStream* s, long pos);
int data_scanf(DataStream* s, const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
int data_read_int(DataStream* s);
void data_skip_comments(DataStream* s);
int data_putc(DataStream* s, int c);
int data_puts(DataStream* s, const char* text);
size_t data_write(DataStream* s, const void* buf, size_t len);
int data_printf(DataStream* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// The stream as a C FILE* (read or write), for code that wants stdio directly.
FILE* data_stdio(DataStream* s);

// What one read may take. No file of the game data comes near either: the
// largest, a full-size ground's shading, holds about 48 MB. A plain file or
// archive member larger than kMaxDataFileBytes is not opened; compressed data
// stops at kMaxInflatedBytes of output (a stream then reads as ended, with a
// log line). Only regular files are read, and no "@" name that climbs out of
// its folder with "..".
constexpr int64_t kMaxDataFileBytes = 256LL << 20;
constexpr int64_t kMaxInflatedBytes = 128LL << 20;

// Reads a whole data file (decompressed) into out. False when it cannot be
// opened or is larger than the caps above.
bool data_read_all(const char* name, std::vector<uint8_t>& out);
// Writes bytes to a temporary file beside the target and renames it over the
// target, so a failed write never destroys the old file.
bool data_write_all(const char* name, const void* bytes, size_t len);

// A save interrupted between the temporary write and the rename (the game
// killed, the machine stopped) leaves "<target>.rutline-tmp.XXXXXX" behind.
// Start-up removes those in the home folder: only files of exactly that
// name, not links, and none written in the last minute (another running game
// may be saving). Gives the number removed.
int remove_stray_temporary_files();

// Closes the stream and says whether it all went well. For a stream that
// replaces a file ("w" modes) the bytes go to a temporary file beside the
// target, which is renamed over the target only when every write, the flush
// and the close succeeded; otherwise the temporary file is removed and the old
// target stays as it was. data_close is the same without the answer.
bool data_close_checked(DataStream* s);
// Closes a replacing write stream without touching its target (the caller
// found a problem half-way). Other streams are simply closed.
void data_abandon(DataStream* s);

// Search list and index.
//
// The data folder is QZ_HOME when set, else data_folder_for_executable() of
// the running program's folder.
const char* home_folder();
const char* data_folder(int i);
const std::vector<std::string>& data_name_list();
// Forgets the index (the search list stays): the next use walks the folders
// again, so files written since (a demo recorded in this run) are listed.
// References to the old name list or index are not valid after it.
void data_rescan();

// One indexed file: a plain file in a data folder, or a member of a ".saf"
// archive found among them.
struct DataIndexEntry {
    std::string path;  // the real file to open (the archive for a member)
    std::string name;  // data-file name relative to its folder
    int64_t offset = 0;
    int64_t size = 0;
    int source = 0;  // folder number, or folders + archive ordinal for members
    int folder = 0;  // search-list folder the file (or its archive) lives in
};
const std::vector<DataIndexEntry>& data_index();
// "name -> path" of index entry i, or an empty text past the end.
std::string data_describe_entry(int i);

// Renames a file; names beginning with "@" mean the home folder plus the rest.
// The target is replaced. True on success.
bool data_rename(const char* old_name, const char* new_name);

// Where the game data lives for an executable in exe_folder: that folder
// when it holds game data (a build, or an unpacked copy), else the installed
// layout's "<exe_folder>/../share/rutline/" when that does, else exe_folder
// itself (and the start-up check then reports the data missing).
std::string data_folder_for_executable(const std::string& exe_folder);

// Forgets the search list and the index so that the next use rebuilds them
// from the environment. For tests and tools that change folders; the game
// builds both once per run.
void data_reset();

// Start-up of the data files: builds the search list, creates the home
// folder, points the log at "<home>/lastlog.txt" (one log_printf set-up call)
// and looks for the game data. False when no data folder holds it; the caller
// then shows "Problem starting Rutline" / "Can't find game data".
bool datafile_startup();
// True when a data folder holds the file "gamedata" (plain, compressed, or as
// a member of a ".saf" archive in that folder).
bool game_data_present();

// The digest of the shipped physics shapes (lower-case hexadecimal), kept in
// datafile_shapes.cpp beside the generated data it describes.
extern const char kShippedShapeDigest[];
// Digests the seven physics-shape files (those that open, in their fixed
// order) and remembers whether the result equals kShippedShapeDigest.
bool check_physics_shapes();
// The remembered result; the multiplayer client refuses to join without it.
bool physics_shapes_match();
// The digest text of the shape files as they are now (used by the check).
std::string physics_shape_digest_hex();

// Skin list for a texture prefix: values[0] is null with label "default",
// then one "@<name>" per matching ".png" in the name list. Texts are interned.
struct SkinList {
    std::vector<const char*> values;
    std::vector<const char*> labels;
};
SkinList build_skin_list(const char* prefix);

// Creates the home folder and asks the desktop to show it (xdg-open). False,
// with a message naming the folder, when that is not possible.
bool open_home_folder();

// Readers of the two binary-ish layouts, pure functions over bytes.
//
// Archive header: lines "<size><one separator><name>\n", ended by "-\n".
struct ArchiveMember {
    std::string name;
    int64_t offset = 0;  // from the start of the archive file
    int64_t size = 0;
};
enum class ArchiveStatus { complete, need_more, rejected };
struct ArchiveHeader {
    ArchiveStatus status = ArchiveStatus::need_more;
    std::vector<ArchiveMember> members;  // only when complete
    size_t header_length = 0;            // bytes up to and including the terminator line
    std::string problem;                 // why it was rejected
};
// bytes: the start of the archive; at_end: bytes hold the whole file.
ArchiveHeader parse_archive_header(const uint8_t* bytes, size_t len, bool at_end);

// Gzip header (RFC 1952). Gives the length of the header, after which the raw
// deflate data starts, or 0 when the bytes are not a gzip header we can use.
size_t parse_gzip_header(const uint8_t* bytes, size_t len);
