// The steps of a sort spread over several machines, each a run of morva with the job given
// as for any sort (replies or a response file) and one of these options:
//   --sample=N                 the job's output gets N-1 splitters of the job's order;
//   --partition=SPLITS --range=LO:HI
//                              the records whose first byte lies in [LO, HI) of the input
//                              go to OUTPUT.Pnnn by the splitters, with OUTPUT.MFT;
//   --pieces=LIST              the sort's input is the pieces LIST names (a directory or
//                              a file of names), in that order;
//   --concat=LIST              the output is the sorted ranges LIST names, joined.
#pragma once

#include "platform/status.h"

namespace morva {

// Applies "--sample=", "--partition=", "--range=", "--pieces=" or "--concat="; false for
// any other argument. A value that cannot be one is refused: a stop with exit code 8.
Result<bool> apply_dist_option(const char* argument);

// The lines of the usage text for these options.
extern const char* const dist_usage_text;

// Whether this run is a step of its own (sample, partition or concat), which replaces the
// sort; a run with --pieces is a sort.
bool dist_step_requested();

// Whether the step is the join (--concat), after which the table's memo file is copied.
bool dist_step_joins();

// After the job is described: runs the step asked for and returns its exit code, or the
// stop of a file that failed.
Result<int> run_dist_step();

// After the job is described, for --pieces: gathers the pieces into the job's own copy,
// which the sort then reads under the input's name, and returns -1 (also without --pieces).
// Pieces without a record give an empty output at once: the exit code is returned then, as
// it is when the pieces cannot be gathered; a failed read or write is a stop.
Result<int> take_input_from_pieces();

// Back to the state at program start (for tests).
void reset_dist_options();

}  // namespace morva
