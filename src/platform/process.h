// Ending the run, the clock and the system's error text.
#pragma once

// Ends the process with the exit code. Nothing is cleaned up: files stay as they are.
[[noreturn]] void end_run(int code);

// The system's text for the last error and a line end on standard error, no prefix.
void print_error_text();

// The clock in whole seconds.
long clock_seconds();
