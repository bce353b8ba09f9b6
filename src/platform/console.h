// The console: unbuffered standard streams, line input, single characters and key presses.
#pragma once

namespace morva {

// Makes standard output and standard error unbuffered.
void make_console_unbuffered();

// Reads one line from standard input into buffer (room bytes, NUL-terminated), without
// its line end (LF or CR LF). Returns the length stored, or -1 when standard input has
// ended before any byte. A line longer than room - 1 is read whole; its first room - 1
// bytes are kept and *too_long is set (when too_long is given).
int read_console_line(char* buffer, int room, bool* too_long = nullptr);

// True once a read of standard input has failed (read_console_line and read_console_char
// then return as at its end); errno tells why.
bool console_read_failed();

// One character from standard input; -1 at end of input.
int read_console_char();

// Waits for one key press: raw and without echo on a terminal, else one byte.
// End of input counts as a key.
void wait_key_press();

// Progress lines (the percentages and the texts that rewrite one console line in place)
// are shown unless the run was asked for none (--no-progress), as a log wants.
void set_progress_shown(bool shown);
bool progress_shown();
// printf to standard output when progress is shown; nothing otherwise.
void print_progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace morva
