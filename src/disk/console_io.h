// The user input and output routines for names beginning with ':'. The defaults use the
// console; a site may load its own from the shared library named by MORVA_EXITS.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// The default routines show their notice once for the job, and keep a failed read of the
// console in it (job.console).

// Stores the next record (at most room bytes with its NUL) and returns text length + 1,
// or -1 at the end of the data. A failed read of the console ends the data too, and
// user_input_status then holds its stop (read_failure of the job's input).
int user_input(Job& job, char* destination, int room);
Status user_input_status(const Job& job);

// length > 0: that many bytes and a newline; 0: the text and a newline;
// -1 or no record: end of output (0x1A).
void user_output(Job& job, const char* record, int length);

// A line record of bytes bytes to user_output: as a text (length 0), or with its length
// when it holds a NUL byte, so that no byte after the NUL is lost.
void user_output_line(Job& job, const unsigned char* record, int32_t bytes);

// Writes bytes to a file channel (a short write stops the run, naming name), or to
// user_output as one record when the channel is the console (-1).
Status write_to_channel(Job& job, int channel, const void* bytes, int length, const char* name);

// Loads the routines of MORVA_EXITS when it is set; stops the run (exit 4) if it cannot.
// A library may define any of morva_user_input, morva_user_output and
// morva_user_compare_x/_y/_z; each one it defines replaces the default.
Status load_user_exits();

// Restores the default routines, and the job's first-use notices.
void reset_console_io(Job& job);

}  // namespace morva
