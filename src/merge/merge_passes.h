// Merge passes: each pass merges the current generation of strings, held in up to nine
// work files of one level, in groups onto the other level, until a pass judged final
// writes the output. The job is saved before every pass, so a stopped run repeats it.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "keys/compare.h"
#include "platform/status.h"

namespace morva {

class WorkerPool;

// What one pass does with S strings: the input files it reads, the strings it writes,
// and the total of the strings' record counts.
struct PassPlan {
    int files;
    int groups;
    int64_t total;
};

// The refusal of an output that is one of a pass's inputs (the name of the output).
extern const char* const output_among_inputs_text;

// files: the leading strings with a positive count, at most min(work_file_count, S);
// 0 when the first string has none.
PassPlan plan_pass(int strings, int work_file_count, const int32_t* run_table);

// Runs every pass and the clean-up, and reports the records of the output. dbase3_header:
// the header image of a dBase III table, written in front of the output by the final pass.
// Stops the run (the Status) where a pass refuses its strings or its output.
Status merge_passes(Job& job, const Comparator& comparator, WorkerPool& pool, unsigned char** current_records,
                    const unsigned char* dbase3_header);

}  // namespace morva
