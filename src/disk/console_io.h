// The user input and output routines for names beginning with ':'. The defaults use the
// console; a site may load its own from the shared library named by MORVA_EXITS.
#pragma once
#include <cstdint>

namespace morva {

// Stores the next record (at most room bytes with its NUL) and returns text length + 1,
// or -1 at the end of the data.
int user_input(char* destination, int room);

// length > 0: that many bytes and a newline; 0: the text and a newline;
// -1 or no record: end of output (0x1A).
void user_output(const char* record, int length);

// A line record of bytes bytes to user_output: as a text (length 0), or with its length
// when it holds a NUL byte, so that no byte after the NUL is lost.
void user_output_line(const unsigned char* record, int32_t bytes);

// Writes bytes to a file channel (a short write ends the run, naming name), or to
// user_output as one record when the channel is the console (-1).
void write_to_channel(int channel, const void* bytes, int length, const char* name);

// Loads the routines of MORVA_EXITS when it is set; ends the run (exit 4) if it cannot.
// A library may define any of morva_user_input, morva_user_output and
// morva_user_compare_x/_y/_z; each one it defines replaces the default.
void load_user_exits();

// Restores the default routines and their first-use notices.
void reset_console_io();

}  // namespace morva
