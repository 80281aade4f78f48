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

// Reads a whole data file (decompressed) into out. False when it cannot be opened.
bool data_read_all(const char* name, std::vector<uint8_t>& out);
// Writes bytes to a temporary file beside the target and renames it over the
// target, so a failed write never destroys the old file.
bool data_write_all(const char* name, const void* bytes, size_t len);

// Search list and index.
const char* home_folder();
const char* data_folder(int i);
const std::vector<std::string>& data_name_list();
