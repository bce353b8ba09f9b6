// Merging the groups of a pass side by side. When this run wrote the strings a pass reads
// (string_starts), the groups of a wave, at most one per output file, each read their
// strings from where they begin, on threads of their own, into their own output files;
// their progress lines are printed afterwards, in group order. The first group that cannot
// be merged so (one that would print a message, a read or a write that fails, strings that
// are not where the table says) the pass merges itself, with every group after it, from
// where the groups before it left each input: what it prints and writes is then exactly
// what a pass without side groups prints and writes.
#pragma once
#include <cstdint>

#include "disk/string_starts.h"
#include "merge/merge_core.h"

namespace morva {

class WorkerPool;

struct SidePass {
    int files;         // input files of the pass, and output files
    int strings;       // strings of the pass
    int groups;        // groups of the pass
    int input_level;   // file_names entry of the first input file
    int first_output;  // file_names entry of the first output file
    WorkerPool& pool;  // the run's threads
};

// Merges groups 0, 1, .. of a pass that is not the final one side by side, and returns how
// many it merged (0 when side groups do not apply: one thread, strings whose starts this
// run does not know, comparisons that may print, too little memory). For those groups it
// sets the output counts and done entries of merge and next_starts; positions gets where
// each input file stands after them (-1: at its end), where the pass goes on with the
// group after them. A group's failure is only that it was not merged.
Result<int> merge_side_groups(Job& job, const Comparator& comparator, MergePass& merge, const SidePass& pass,
                              int64_t* positions, StringStarts* next_starts);

struct FinalPass {
    int files;         // input files of the pass, each holding one string
    int strings;       // strings of the pass
    int input_level;   // file_names entry of the first input file
    int output_entry;  // file_names entry of the output
    WorkerPool& pool;  // the run's threads
};

// The final pass in key ranges, one per thread: splitter records cut every input at the
// same places of the merged order, and each range merges its parts of the inputs into its
// part of the output. A merge job's output is then read back: only inputs in order give an
// output in order, and only then are the ranges what one thread writes. When it returns
// true it has written the output and printed the progress lines of the pass's one group,
// and set the output count and done entries of merge; false leaves nothing the pass must undo (the
// pass merges the group itself): one thread, a unique or dBase job, comparisons that may
// print, an output on the console, small inputs, inputs whose last record is cut, a range
// that was abandoned, or an output out of order.
Result<bool> merge_final_in_ranges(Job& job, const Comparator& comparator, MergePass& merge, const FinalPass& pass);

}  // namespace morva
