// The long options ("--name") of the command line and the texts of --help and --version.
// One table serves the flag scan and the usage text, so every option is listed where it works.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

extern const char* const product_version;
extern const char* const product_copyright;

// Applies the long option "--name" to the job (--stable and --unique set option bits of its
// requested_options: a new job takes them into its block, a resumed job keeps the ones it
// was saved with); false when there is none of that name. --help and
// --version stop the run with their text on standard output and exit code 0.
Result<bool> apply_long_option(Job& job, const char* argument);

// Whether argument is a long option that changes what the job writes: --stable, --unique
// and a spread sort's options (with their "=").
bool is_output_option(const char* argument);

// The usage text of --help, on standard output.
void print_usage();

}  // namespace morva
