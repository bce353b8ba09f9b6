// Files by handle. Handles are positive ints; -1 stands for the console.
// Every routine that fails leaves errno set for print_error_text.
#pragma once
#include <cstdint>

int file_open_read(const char* name);        // -1 on failure
int file_open_read_write(const char* name);  // -1 on failure; positioned at the start
int file_create(const char* name);           // create or truncate, mode 0600; -1 on failure
int file_read(int handle, void* buffer, int count);          // bytes read, 0 at end, -1 on failure
// Reads up to want bytes in pieces of at most 65,536 bytes; a short or failed piece ends the
// reading (the end of the file). Returns the bytes read.
int file_read_block(int handle, void* buffer, int want);
int file_write(int handle, const void* buffer, int count);   // bytes written, -1 on failure
int64_t file_seek_end(int handle);
int file_close(int handle);
int file_remove(const char* name);           // 0 when removed
bool file_size(const char* name, int64_t* size);  // false when the file's status cannot be had
bool file_rename(const char* from, const char* to);
