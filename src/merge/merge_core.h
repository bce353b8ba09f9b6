// The N-way merge: one group takes the current string of each of up to nine input
// channels and merges them into one output string, picking records by compare_records.
#pragma once
#include <cstdint>

#include "merge/merge_channels.h"

constexpr int max_output_strings = 1024;

// Records still to take from each channel's current string; the entry after the group's
// last channel is 0.
extern int32_t group_counts[merge_input_limit + 1];
// The handle of each output file of the pass, by output file index.
extern int output_handles[merge_input_limit];
// Records written into each output string of the pass.
extern int32_t output_counts[max_output_strings];
// The dBase III header image that the final pass writes in front of the output.
extern const unsigned char* merge_header_image;

// A pass whose inputs do not hold the strings the block counts (a damaged parameter
// file, or work files that changed): "Merge Logic Error." and exit code 4, before the
// pass removes anything.
[[noreturn]] void report_merge_logic_error();

// Clears the tables above (the state before a merge).
void reset_merge_core();

// Merges group g of a pass of `files` input files: opens the output file (entry t +
// *file_index, created for its first group, else reopened at its end), writes the dBase
// header in the final pass, merges n = min(strings - consumed, files) strings and closes
// the output. A counted string whose file ends before its count is used is a merge logic
// error. *file_index wraps to 0 when it equals files.
void merge_group(int* file_index, int files, int g, int consumed, int strings, int t, bool final,
                 unsigned char** current_records, int* merged);

// Merges the current strings of channels 0..n-1 into the output; on ties the lowest
// channel goes first. Returns the records written; counts[k] keeps what channel k's
// string still lacked when its file ended.
int32_t merge_strings(MergeChannel* channels, int32_t* counts, int handle, unsigned char** current_records,
                      uint8_t* done, int n);

// The progress plan of a group of `sum` records: the shown percentage grows by `step`
// every `interval` records (0: shown once, at the start).
struct ProgressPlan {
    int step;
    int64_t interval;
};
ProgressPlan progress_plan(int64_t sum);
