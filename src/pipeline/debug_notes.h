// The --debug warnings about the keys and the global options, written to standard error
// before the run.
#pragma once
#include "pipeline/sort_options.h"

namespace morva {

void print_debug_notes(const PipeOptions& options);

}  // namespace morva
