// Record after record out of a small text file with scanf patterns, in one
// pass: each record is matched where the last one ended, so a file of n
// records costs n record reads and not n reads of all that remains (scanning a
// C string measures the whole rest of it on every call). Also counts lines,
// so that a refused record can be named.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

struct RecordScanner {
    // The text up to its first NUL, where a text reader stops anyway.
    explicit RecordScanner(std::string_view text);
    ~RecordScanner();
    RecordScanner(const RecordScanner&) = delete;
    RecordScanner& operator=(const RecordScanner&) = delete;

    std::string text;
    FILE* stream = nullptr;  // null for an empty text
    size_t counted = 0;      // bytes whose line feeds are in `lines`
    int lines = 0;
};

// One record: vfscanf on the stream; the number of conversions, or EOF.
int scan_record(RecordScanner& s, const char* format, ...) __attribute__((format(scanf, 2, 3)));
// The line (from 1) on which the next record starts, after blank space.
int record_line(RecordScanner& s);
