// Opening, creating, reading, writing and closing data files: any failure stops the run
// (exit code 4) with the file's name and the system's error text on standard error.
// A name beginning with ':' stands for the console, handle -1.
#pragma once

#include "platform/status.h"

namespace morva {

// The open modes as the open message prints them (raw bytes, read only / read and write).
constexpr int open_mode_read = 32768;
constexpr int open_mode_read_write = 32770;

// Device texts reported in place of a file name.
extern const char* const logged_drive_text;   // " logged drive "
extern const char* const output_drive_text;   // " output drive "
extern const char* const work_drive_text;     // " work drive ": the merge work files

Result<int> open_or_fail(const char* name, int mode = open_mode_read);
Result<int> create_or_fail(const char* name);

// Before the first record is read: the output's directory must exist and take new files,
// else the failed create's message now ("Unable to create %s.  Processing Terminated.\n"
// and the system's text, exit code 4), not after the whole sort. The console passes.
Status check_output_place(const char* name);

// The same for the files a job makes for itself (work files, the parameter files; see
// file_create_own): a link or another user's file at the name is never followed or
// replaced, and is refused with "%s is a link or another user's file: not overwritten.
// Processing Terminated.\n"; reading one never follows a link ("%s is a link: not read.
// Processing Terminated.\n"). Exit code 4.
Result<int> create_own_or_fail(const char* name);
Result<int> open_own_or_fail(const char* name, int mode = open_mode_read);
Status refused_file(const char* name);
// The stop of a failed create: "Unable to create %s.  Processing Terminated.\n" and the
// system's text (errno as the create left it).
Status create_failure(const char* name);
// The stop of a failed write, close or sync ("Output error on %s channel %d.\n" and the
// system's text, errno as the call left it).
Status write_failure(int handle, const char* name);

// Writes count bytes; a short or failed write stops with write_failure.
Status write_or_fail(int handle, const void* data, int count, const char* name);

// Reading data files: read_or_fail in platform/files.h (the key layer reads dBase headers).

// Closes a file that was written: a failure (data the system could not put away after
// all) stops with write_failure. The console handle is left alone.
Status close_or_fail(int handle, const char* name);

// Puts a written file's data on stable storage; a failure stops with write_failure.
Status sync_or_fail(int handle, const char* name);

}  // namespace morva
