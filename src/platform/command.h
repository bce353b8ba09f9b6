// The command interpreter: COMSPEC when set, else /bin/sh, run with -c.
#pragma once
#include <string>

namespace morva {

// Quotes each blank-separated word of a fixed command line for a POSIX shell, so the
// program started receives exactly those words ("*.*" and "$" are not expanded).
std::string quote_command_words(const char* line);

// Runs the command line through the interpreter and waits for it; returns its status.
int run_command_line(const char* line);

}  // namespace morva
