// Files by handle. Handles of data files are positive ints; -1 stands for the console.
// Every routine that fails leaves errno set for print_error_text. A look-up of a name
// that fails (lookup_failure) is the stop each routine that takes a name returns; none of
// them ends the run.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/status.h"

namespace morva {

// True for the handle of an open data file. Descriptors 0-2 are never data files (see
// guard_standard_handles), so 0 can mark "no file" and -1 the console.
inline bool handle_is_open(int handle) { return handle > 0; }

// Opens each of standard input, output and error that is closed on /dev/null, so that
// no data file is ever given one of their descriptors.
void guard_standard_handles();

// Every file is opened close-on-exec: a command the run starts inherits none of them. The
// stop of a look-up of the name that failed, nothing opened.
Result<int> file_open_read(const char* name);        // -1 on failure
Result<int> file_open_read_write(const char* name);  // -1 on failure; positioned at the start
Result<int> file_create(const char* name);           // create or truncate, mode 0666 less the umask; -1 on failure

// Whether a file could be made at the name: its directory exists and takes new files (a
// nameless file is made there and dropped, so a read-only file system or a directory this
// user may not write shows, whoever the user is). False with errno set when not; the stop
// of a look-up of the name or of its directory that failed.
Result<bool> directory_takes_files(const char* name);

// The files a job makes for itself (work files, the parameter files) lie in directories
// other users may share, so no link at their names is followed and no file of someone
// else is taken over. What a name holds, as such a file:
//   missing  nothing (a create makes it);
//   own      a regular file of this user (a leftover of the job, replaced or removed);
//   refused  a link (dangling or not), another user's file, or anything but a regular
//            file or a directory: left as it is.
// A directory is none of them: it counts as own here, and a create fails on it (EISDIR).
// A look-up of the name that fails (lookup_failure) is the stop returned.
enum class OwnFile { missing, own, refused };
Result<OwnFile> own_file_state(const char* name);
// Creates such a file, mode 0600: a leftover regular file of this user is removed first,
// then the file is made new (O_EXCL, O_NOFOLLOW). -1 on failure; errno EEXIST when the
// name holds something refused (or something appeared there meanwhile). The stop of a
// look-up of the name that failed.
Result<int> file_create_own(const char* name);
// Opens such a file without following a link at its name (errno ELOOP for a link); the
// stop of a look-up of the name that failed.
Result<int> file_open_read_own(const char* name);        // -1 on failure
Result<int> file_open_read_write_own(const char* name);  // -1 on failure; positioned at the start
// Removes such a file only when it is a regular file of this user; anything refused is
// left (errno EPERM). A missing file is passed on to the remove, which fails (ENOENT).
// The stop of a look-up of the name that failed, nothing removed.
Result<int> file_remove_own(const char* name);
int file_read(int handle, void* buffer, int count);          // bytes read, 0 at end, -1 on failure
// A read at offset, the handle's position untouched: bytes read, 0 at end, -1 on failure.
ssize_t file_read_at(int handle, void* buffer, size_t count, off_t offset);
// Reads up to want bytes at offset, fewer only at the end of the file; -1 when a read fails.
int file_read_full_at(int handle, void* buffer, int want, int64_t offset);
// Reads up to want bytes in pieces of at most 65,536 bytes. Returns the bytes read, fewer
// than want only at the end of the file, or -1 when a read fails.
int file_read_block(int handle, void* buffer, int want);
// As file_read_block, but a failed read is never taken for the end of the file: it stops
// the run with read_failure.
Result<int> read_or_fail(int handle, void* buffer, int want, const char* name);
// The stop of a failed read of the named file (errno as the read left it): "Unable to read
// %s.  Processing Terminated.\n" and the system's error text on standard error, exit code 4.
Status read_failure(const char* name);
int file_write(int handle, const void* buffer, int count);   // bytes written, -1 on failure
int64_t file_seek_end(int handle);
int64_t file_position(int handle);              // -1 on failure
bool file_seek(int handle, int64_t offset);     // false when the position cannot be set
bool file_truncate(int handle, int64_t size);   // cuts or extends to size and positions there
int file_close(int handle);                  // 0 when closed
bool file_sync(int handle);                  // true once the file's data is on stable storage
// 0 when removed; the stop of a look-up of the name that failed, nothing removed.
Result<int> file_remove(const char* name);
// False when nothing that can be had is there; the stop of a look-up of the name that failed.
Result<bool> file_size(const char* name, int64_t* size);
// False when the rename fails; the stop of a look-up of either name that failed.
Result<bool> file_rename(const char* from, const char* to);
// What a name stands for: a regular file, something else (a pipe, a device, a directory),
// or nothing that can be found; the stop of a look-up of the name that failed.
enum class FileKind { missing, regular, other };
Result<FileKind> file_kind(const char* name);

// Inputs that are no regular files (a pipe, a device, a file of /proc) are read once to
// their end into a copy; from then on file_open_read, file_size and file_kind take the
// name as given (the job's own spelling) for that copy, a regular file at host_path.
void read_input_from_copy(const char* name, const std::string& host_path);
// Whether the named input holds its data only as a stream read to its end: a pipe, a
// character or block device, a socket, or a regular file whose size says 0 but that
// holds data (as the files of /proc do). Missing files and directories are not. The stop
// of a look-up of the name that failed.
Result<bool> file_is_stream(const char* name);
// Opens such an input for reading. A pipe that no program has opened for writing is
// waited for up to wait_seconds; when none comes, -1 with *no_writer set. The bytes read
// while waiting (at most room) are put into first, their count into *first_got. The stop
// of a look-up of the name that failed.
Result<int> file_open_stream(const char* name, int wait_seconds, bool* no_writer, void* first, int room, int* first_got);
// The size of an open file, -1 when it cannot be had.
int64_t file_handle_size(int handle);
// Whether two names stand for one file: the same device and inode when both can be found
// (through any spelling or link), else the same path once ".", ".." and linked directories
// are resolved (names of files not made yet). A name found is never one not found. The
// stop of a look-up of either that failed.
Result<bool> same_file(const char* a, const char* b);
// Creates a file that must not be there yet, never through a link at its name, with the
// permission bits of the file mode_of names (0600 when there is none); -1 on failure. The
// stop of a look-up of either name that failed (the file made is then closed and left).
Result<int> file_create_exclusive(const char* name, const char* mode_of);
// Renames from over the file that over stands for (through a link at over, onto the file it
// leads to) and puts the directory's entry on stable storage; false on failure. The stop
// of a look-up of either name that failed, nothing renamed.
Result<bool> file_replace(const char* from, const char* over);

// Text files read through the C library's streams (response files, the help file), at a
// host path: nullptr with errno set when the file cannot be opened; a line (or the part
// of one that fits room) as fgets reads it, nullptr at the end or on failure (ferror tells);
// a byte as getc reads it.
std::FILE* text_file_open(const std::string& host_path, const char* mode);
char* text_file_line(char* piece, int room, std::FILE* file);
int text_file_char(std::FILE* file);
void text_file_close(std::FILE* file);

}  // namespace morva
