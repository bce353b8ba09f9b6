// The N-way merge: one group takes the current string of each of up to nine input
// channels and merges them into one output string, picking records by the job's comparator.
#pragma once
#include <cstdint>
#include <string>

#include "disk/string_starts.h"
#include "merge/merge_channels.h"

namespace morva {

constexpr int max_output_strings = 1024;

// The working state of one merge pass, owned by the pass and passed down to its groups.
struct MergePass {
    MergeChannels channels;
    // Records still to take from each channel's current string; the entry after the
    // group's last channel is 0.
    int32_t group_counts[merge_input_limit + 1] = {};
    // The handle of each output file of the pass, by output file index.
    int output_handles[merge_input_limit] = {};
    // Records written into each output string of the pass.
    int64_t output_counts[max_output_strings] = {};
};

// A pass whose inputs do not hold the strings the block counts (a damaged parameter
// file, or work files that changed): "Merge Logic Error." and exit code 4, before the
// pass removes anything; the writes behind the pass are made first.
Status merge_logic_error(MergeChannels& channels);

// One group of a merge pass.
struct MergeGroup {
    int files;         // input files of the pass
    int index;         // the group's number within the pass (g)
    int consumed;      // strings of the pass merged before it
    int strings;       // strings of the pass
    int first_output;  // file_names entry of the pass's first output file (t)
    bool final;        // the pass writes the output
    const unsigned char* dbase3_header;  // the image a final pass writes in front (nullptr: none)
    StringStarts* next_starts = nullptr;  // notes where the group's output string begins
};

// Merges a group: opens the output file (entry first_output + *file_index, created for its
// first group, else reopened at its end), writes the dBase header in the final pass, merges
// n = min(strings - consumed, files) strings, closes the output and returns n. A counted
// string whose file ends before its count is used is a merge logic error. *file_index wraps
// to 0 when it equals files.
Result<int> merge_group(Job& job, const Comparator& comparator, MergePass& pass, const MergeGroup& group,
                        int* file_index, unsigned char** current_records);

// Merges the current strings of channels 0..n-1 into the output (entry
// merge_output_channel); on ties the lowest channel goes first (a unique job writes only
// that first one). Returns the records written; counts[k] keeps what channel k's string
// still lacked when its file ended. A channel that stops stops the merge with its stop.
Result<int64_t> merge_strings(Job& job, const Comparator& comparator, MergeChannel* channels, int32_t* counts,
                              int handle, unsigned char** current_records, uint8_t* done, int n);

// Whether comparing records may print on the console (the warnings about the fields of a
// delimited record, a site's key routines): then a progress line is printed in its place
// among them rather than handed to the writer behind the output.
bool comparisons_may_print(const Job& job);

// The console lines of a group: before its records (naming its output), at each
// percentage shown, and once it is merged.
std::string group_start_line(const char* output_name);
std::string group_percent_line(int shown);
std::string group_end_line();

// The progress plan of a group of `sum` records: the shown percentage grows by `step`
// every `interval` records (0: shown once, at the start).
struct ProgressPlan {
    int step;
    int64_t interval;
};
ProgressPlan progress_plan(int64_t sum);

}  // namespace morva
