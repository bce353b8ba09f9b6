// Ending the run, the clock, the system's error text and where the program is installed.
#pragma once
#include <string>

// Ends the process with the exit code. Nothing is cleaned up: files stay as they are.
[[noreturn]] void end_run(int code);

// The system's text for the last error and a line end on standard error, no prefix.
void print_error_text();

// The clock in whole seconds.
long clock_seconds();

// The host path of a file installed beside the program: share/morva next to the bin
// directory that holds the running binary (found through /proc/self/exe, so an installed
// tree works wherever it was put). Empty when the binary's place cannot be had.
std::string installed_data_path(const char* name);
