// Ending the run, the clock, the system's error text and where the program is installed.
#pragma once
#include <string>
#include <utility>

#include "platform/status.h"

namespace morva {

// Ends the process with the exit code. Nothing is cleaned up: files stay as they are.
[[noreturn]] void end_run(int code);

// A routine that end_run calls before it ends the process; it must not return (the fuzz
// targets throw from it, so that one input's end of the run is not the fuzzer's).
// nullptr (the start value) ends the process at once.
using RunEndHook = void (*)(int code);
void set_run_end_hook(RunEndHook hook);

// Prints a stopped Status's message on its stream, as it stands, and ends the run with its
// exit code: what the run driver does with the Status a routine returned.
[[noreturn]] void stop_run(const Status& status);

// For a caller outside the run driver that returns no Status (the tests drive single
// routines so): stop_run when status stopped, and a Result's value when it holds one.
// Nothing below the run driver uses them: a stop goes up to it.
inline void stop_run_if_stopped(const Status& status) {
    if (status.stopped()) stop_run(status);
}
template <typename T>
T value_or_stop_run(Result<T> result) {
    stop_run_if_stopped(result.status());
    return std::move(result.value());
}

// The system's text for the last error and a line end on standard error, no prefix.
void print_error_text();

// The clock in whole seconds.
long clock_seconds();

// The host path of a file installed beside the program: share/morva next to the bin
// directory that holds the running binary (found through /proc/self/exe, so an installed
// tree works wherever it was put). Empty when the binary's place cannot be had.
std::string installed_data_path(const char* name);

}  // namespace morva
