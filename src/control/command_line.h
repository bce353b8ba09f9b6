// The long options ("--name") of the command line and the texts of --help and --version.
// One table serves the flag scan and the usage text, so every option is listed where it works.
#pragma once
#include <cstdint>

#include "platform/status.h"

namespace morva {

extern const char* const product_version;
extern const char* const product_copyright;

// Option bits (option_... of the parameter block) asked for on this command line; a new job
// takes them into its block, a resumed job keeps the ones it was saved with.
extern uint8_t& requested_job_options;

// Applies the long option "--name"; false when there is none of that name. --help and
// --version stop the run with their text on standard output and exit code 0.
Result<bool> apply_long_option(const char* argument);

// The usage text of --help, on standard output.
void print_usage();

// Back to the state at program start (for tests).
void reset_command_line_options();

}  // namespace morva
