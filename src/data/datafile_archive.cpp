// The two byte layouts the data-file layer reads itself: the text header of a
// ".saf" archive and the header of a gzip-compressed file. Pure functions over
// bytes, so every rule can be checked without touching the disk.
#include "data/datafile.h"

#include <cstring>

namespace {

// A header line, line feed included, is at most this long.
constexpr size_t kMaxHeaderLine = 1023;
// Sizes beyond this are junk, not archive members (and would overflow offsets).
constexpr int64_t kMaxMemberSize = int64_t(1) << 40;

ArchiveHeader reject(std::string why) {
    ArchiveHeader h;
    h.status = ArchiveStatus::rejected;
    h.problem = std::move(why);
    return h;
}

// Member names use "/" only once: runs of separators collapse to one.
std::string collapse_slashes(const char* p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(p[i]);
    }
    return out;
}

}  // namespace

ArchiveHeader parse_archive_header(const uint8_t* bytes, size_t len, bool at_end) {
    const char* text = reinterpret_cast<const char*>(bytes);
    std::vector<ArchiveMember> members;
    size_t pos = 0;
    int line_no = 0;
    for (;;) {
        ++line_no;
        const size_t avail = len - pos;
        const void* lf =
            std::memchr(text + pos, '\n', avail < kMaxHeaderLine ? avail : kMaxHeaderLine);
        if (!lf) {
            if (avail >= kMaxHeaderLine)
                return reject("header line " + std::to_string(line_no) + " is too long");
            if (at_end) return reject("header ends without the \"-\" line");
            ArchiveHeader h;
            h.status = ArchiveStatus::need_more;
            return h;
        }
        const size_t line_len =
            static_cast<const char*>(lf) - (text + pos);  // without the line feed
        const char* line = text + pos;
        const size_t next = pos + line_len + 1;

        if (line_len == 1 && line[0] == '-') {
            ArchiveHeader h;
            h.status = ArchiveStatus::complete;
            h.header_length = next;
            int64_t offset = static_cast<int64_t>(next);
            for (ArchiveMember& m : members) {
                m.offset = offset;
                offset += m.size;
            }
            // Members with no name take up their bytes but cannot be asked for.
            for (ArchiveMember& m : members)
                if (!m.name.empty()) h.members.push_back(std::move(m));
            return h;
        }

        // "<decimal size><separator><name>": the size as strtol reads it
        // (leading blanks and a sign allowed), then exactly one separator.
        size_t i = 0;
        while (i < line_len && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' ||
                                line[i] == '\v' || line[i] == '\f'))
            ++i;
        bool negative = false;
        if (i < line_len && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
        const size_t digits_start = i;
        int64_t size = 0;
        while (i < line_len && line[i] >= '0' && line[i] <= '9') {
            if (size <= kMaxMemberSize) size = size * 10 + (line[i] - '0');
            ++i;
        }
        if (i == digits_start)
            return reject("header line " + std::to_string(line_no) + " does not start with a size");
        if (negative && size != 0)
            return reject("header line " + std::to_string(line_no) + " has a negative size");
        if (size > kMaxMemberSize)
            return reject("header line " + std::to_string(line_no) + " has an impossible size");
        if (i < line_len) ++i;  // the separator, whatever it is
        members.push_back({collapse_slashes(line + i, line_len - i), 0, size});
        pos = next;
    }
}

size_t parse_gzip_header(const uint8_t* b, size_t len) {
    enum : uint8_t { kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16 };
    if (len < 10 || b[0] != 0x1F || b[1] != 0x8B || b[2] != 8 || b[3] >= 32) return 0;
    const uint8_t flags = b[3];
    size_t pos = 10;  // magic, method, flags, time (4), extra flags, system
    if (flags & kExtra) {
        if (len - pos < 2) return 0;
        size_t xlen = b[pos] | size_t(b[pos + 1]) << 8;
        pos += 2;
        if (len - pos < xlen) return 0;
        pos += xlen;
    }
    for (uint8_t zero_ended : {kName, kComment}) {
        if (!(flags & zero_ended)) continue;
        const void* z = std::memchr(b + pos, 0, len - pos);
        if (!z) return 0;
        pos = static_cast<const uint8_t*>(z) - b + 1;
    }
    if (flags & kHeaderCrc) {
        if (len - pos < 2) return 0;
        pos += 2;
    }
    return pos;
}
