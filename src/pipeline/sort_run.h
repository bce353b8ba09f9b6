// The sort filter's run: reads the inputs as streams, sorts them in memory on the worker
// threads, beyond the buffer size in sorted runs on work files merged at the end; merges
// sorted inputs (-m) or checks one (-c, -C).
#pragma once
#include "pipeline/sort_options.h"

namespace morva {

// Runs the job; returns the exit code (0, 1 for a disorder found by -c or -C); an error
// prints its message, removes the work files and ends the process with code 2.
int run_pipe_sort(const PipeOptions& options);

}  // namespace morva
