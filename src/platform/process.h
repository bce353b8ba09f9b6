// Ending the run, the clock and the system's error text.
#pragma once

// Ends the process with the exit code. Nothing is cleaned up: files stay as they are.
[[noreturn]] void end_run(int code);

// A routine that end_run calls before it ends the process; it must not return (the fuzz
// targets throw from it, so that one input's end of the run is not the fuzzer's).
// nullptr (the start value) ends the process at once.
using RunEndHook = void (*)(int code);
void set_run_end_hook(RunEndHook hook);

// The system's text for the last error and a line end on standard error, no prefix.
void print_error_text();

// The clock in whole seconds.
long clock_seconds();
