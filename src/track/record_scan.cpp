/*
 * Wraps a copy of the text in a read-only memory stream, so each vfscanf call continues where the
 * previous match stopped. record_line turns the stream position into a line number by counting
 * only the newlines it has not seen yet.
 */
#include "track/record_scan.h"

#include <cstdarg>

RecordScanner::RecordScanner(std::string_view t)
    : text(t.substr(0, t.find('\0') == std::string_view::npos ? t.size() : t.find('\0'))) {
    if (!text.empty()) stream = fmemopen(text.data(), text.size(), "r");
}

RecordScanner::~RecordScanner() {
    if (stream) std::fclose(stream);
}

int scan_record(RecordScanner& s, const char* format, ...) {
    if (!s.stream) return EOF;
    va_list ap;
    va_start(ap, format);
    int n = std::vfscanf(s.stream, format, ap);
    va_end(ap);
    return n;
}

int record_line(RecordScanner& s) {
    long at = s.stream ? std::ftell(s.stream) : 0;
    size_t end = at < 0 ? s.text.size() : static_cast<size_t>(at);
    // Skips the blank space a leading space in the pattern would skip, so the line is where the
    // record's first character sits.
    while (end < s.text.size() && (s.text[end] == ' ' || s.text[end] == '\t' ||
                                   s.text[end] == '\n' || s.text[end] == '\r' ||
                                   s.text[end] == '\f' || s.text[end] == '\v'))
        ++end;
    // Only forwards: the stream never goes back, so each byte is counted once.
    for (; s.counted < end; ++s.counted)
        if (s.text[s.counted] == '\n') ++s.lines;
    return s.lines + 1;
}
