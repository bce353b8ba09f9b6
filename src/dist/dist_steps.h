// The steps of a sort spread over several machines, each a run of morva with the job given
// as for any sort (replies or a response file) and one of these options:
//   --sample=N                 the job's output gets N-1 splitters of the job's order;
//   --partition=SPLITS --range=LO:HI
//                              the records whose first byte lies in [LO, HI) of the input
//                              go to OUTPUT.Pnnn by the splitters, with OUTPUT.MFT;
//   --pieces=LIST              the sort's input is the pieces LIST names (a directory or
//                              a file of names), in that order, read where they lie;
//   --concat=LIST              the output is the sorted ranges LIST names, joined.
// The options live in the run's job (job.spread).
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Applies "--sample=", "--partition=", "--range=", "--pieces=" or "--concat=" to the job;
// false for any other argument. A value that cannot be one is refused: a stop with exit
// code 8.
Result<bool> apply_dist_option(Job& job, const char* argument);

// Whether argument is one of these options, with or without a value that would be taken.
bool names_dist_option(const char* argument);

// The lines of the usage text for these options.
extern const char* const dist_usage_text;

// Whether this run is a step of its own (sample, partition or concat), which replaces the
// sort; a run with --pieces is a sort.
bool dist_step_requested(const Job& job);

// Whether the step is the join (--concat), after which the table's memo file is copied.
bool dist_step_joins(const Job& job);

// After the job is described: runs the step asked for and returns its exit code, or the
// stop of a file that failed.
Result<int> run_dist_step(Job& job);

// A new job, just before its block is first saved: removes the note of the pieces an
// earlier job left, and for --pieces finds the pieces and their sizes and notes them beside
// the block (SORTPARM.PCS, on stable storage), so that -R reads the same pieces. Pieces that
// cannot be found are noted in the job, for take_input_from_pieces to report.
Status note_pieces_input(Job& job);

// After a new job is described, for --pieces: from here on the input's name reads the
// pieces, in order, where they lie (a table: the input's header first), and -1 is returned
// (also without --pieces). Pieces without a record give an empty output at once: the exit
// code is returned then, as it is when the pieces cannot be read; a failed read or write
// is a stop.
Result<int> take_input_from_pieces(Job& job);

// -R, once the block is loaded: a sort that reads its input again reads the pieces its
// note names. A piece that is gone or no longer of its noted size stops the run (exit
// code 4): the job cannot be resumed.
Status take_up_pieces_input(Job& job);

// Removes the note of the pieces, after the block it belongs to.
void remove_pieces_note();

}  // namespace morva
