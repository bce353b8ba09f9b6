#include "merge/merge_passes.h"

#include <cstdio>
#include <memory>
#include <string>

#include "disk/output_file.h"
#include "disk/parameter_file.h"
#include "disk/space_checks.h"
#include "disk/string_starts.h"
#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "keys/dbase.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/side_merges.h"
#include "merge/work_files.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/console.h"

namespace morva {

namespace {

// The block as the next pass starts from: a stopped run repeats that pass.
Status write_checkpoint(Job& job, int strings, char drive) {
    job.params.string_count = (int16_t)strings;
    job.params.input_drive = drive;
    store_saved_replies(job);
    return save_parameters(job);
}

void announce_pass(const Job& job, int strings, const PassPlan& plan) {
    std::printf("Pass %u.  Merging %d ", (unsigned)(uint8_t)job.params.pass_number, strings);
    const int64_t all_open = (int64_t)strings * uncounted_mark;
    if (job.params.pass_number == 1 && plan.total == all_open)
        std::printf(" strings to %d files.\n", plan.groups);
    else
        std::printf(" strings, %lld records to %d files.\n", (long long)plan.total, plan.groups);
}

Result<bool> decide_final(Job& job, MergeChannels& channels, int strings, char drive, int files, int t) {
    // A merge job has no work files for an extra pass onto the other merge drive: a working
    // drive outside both merge drives rules that pass out, so a last pass is final.
    char tested_drive = is_merge_job(job) ? '\0' : drive;
    int tested = 0;
    MORVA_ASSIGN_OR_RETURN(tested, final_pass_test(job, strings, tested_drive, files, t));
    const bool final = tested == 1;
    if (!final && is_merge_job(job)) return merge_logic_error(channels);
    return final;
}

// Creating the output would empty an input of the same pass before it is read (a merge
// job into one of its own files, or a sort's output named like one of its work files).
Status refuse_output_among_inputs(const Job& job, int input_level, int files, int t) {
    const char* output = job.params.file_names[t].name();
    if (output[0] == ':') return Status::ok();
    for (int k = 0; k < files; ++k) {
        bool same = false;
        MORVA_ASSIGN_OR_RETURN(same, same_file(job.params.file_names[input_level + k].name(), output));
        if (!same) continue;
        char text[file_name_size + 96];
        std::snprintf(text, sizeof text, output_among_inputs_text, output);
        return Status::stop(4, text);
    }
    return Status::ok();
}

}  // namespace

const char* const output_among_inputs_text = "%s is also an input of the merge; give the output another name.\n";

PassPlan plan_pass(int strings, int work_file_count, const int32_t* run_table) {
    int limit = work_file_count < strings ? work_file_count : strings;
    PassPlan plan{0, 0, 0};
    while (plan.files < limit && run_table[plan.files + 1] > 0) ++plan.files;
    for (int s = 1; s <= strings; ++s) plan.total += run_table[s];
    plan.groups = plan.files > 0 ? (strings + plan.files - 1) / plan.files : 0;
    return plan;
}

namespace {

// A string's record count is 32-bit in the block: a pass that is not final refuses, before it
// writes anything, to merge strings into one of more records than that holds.
Status refuse_overfull_strings(const Job& job, int strings, int files) {
    for (int first = 1; first <= strings; first += files) {
        int64_t records = 0;
        for (int s = first; s < first + files && s <= strings; ++s) records += job.params.run_table[s];
        if (records <= INT32_MAX) continue;
        char text[96];
        std::snprintf(text, sizeof text, "Too many records: a merged string would hold more than %ld records.\n",
                      (long)INT32_MAX);
        return Status::stop(4, text);
    }
    return Status::ok();
}

// What one pass does, once its plan is checked.
struct PassWork {
    int strings;
    int files;
    int groups;
    int input_level;
    int t;       // file_names entry of the first output file
    bool final;
};

// Announces the pass and checks that it can reduce its strings and write its output.
Result<PassWork> begin_pass(Job& job, MergeChannels& channels, int strings, char drive) {
    const int t = job.params.input_level == 1 ? 10 : 1;
    job.params.pass_number = (int8_t)(job.params.pass_number + 1);
    PassPlan plan = plan_pass(strings, job.params.work_file_count, job.params.run_table);
    // Only a damaged parameter file gives a pass that cannot reduce its strings.
    if (plan.files == 0 || (plan.files == 1 && strings > 1)) return merge_logic_error(channels);
    announce_pass(job, strings, plan);
    job.params.run_table[strings + 1] = 0;
    Result<bool> decided = decide_final(job, channels, strings, drive, plan.files, t);
    if (!decided.is_ok()) return decided.status();
    const bool final = decided.value();
    Status refused = final ? refuse_output_among_inputs(job, job.params.input_level, plan.files, t)
                           : refuse_overfull_strings(job, strings, plan.files);
    if (refused.stopped()) return refused;
    return PassWork{strings, plan.files, plan.groups, job.params.input_level, t, final};
}

// Merges every group of the pass; returns the strings it wrote. Strings are dealt over the
// files in turn, so group g reads strings g*files .. in input order on channels 0 ..; its
// output string g is dealt the same way. With the lowest channel first on ties, equal
// records keep their input order (--stable).
Result<int> merge_pass_groups(Job& job, const Comparator& comparator, MergePass& pass, const PassWork& work,
                              unsigned char** current_records, const unsigned char* dbase3_header,
                              StringStarts* next_starts) {
    const int files = work.files, strings = work.strings;
    int64_t positions[merge_input_limit];
    int g = 0;
    if (!work.final && !is_merge_job(job))
        MORVA_ASSIGN_OR_RETURN(
            g, merge_side_groups(job, comparator, pass,
                                 {files, strings, work.groups, work.input_level, work.t, *pass.channels.pool},
                                 positions, next_starts));
    if (work.final) {
        bool in_ranges = false;
        MORVA_ASSIGN_OR_RETURN(in_ranges,
                               merge_final_in_ranges(job, comparator, pass,
                                                     {files, strings, work.input_level, work.t, *pass.channels.pool}));
        if (in_ranges) g = 1;
    }
    int consumed = g * files;
    if (consumed < strings) {
        Status opened =
            open_merge_inputs(job, comparator, pass.channels, files, work.input_level, job.params.file_names,
                              current_records, job.params.record_length, job.dbase_kind(), g > 0 ? positions : nullptr);
        if (opened.stopped()) return opened;
        int file_index = g % files;
        for (; consumed < strings; ++file_index, ++g) {
            MergeGroup group{files, g, consumed, strings, work.t, work.final, dbase3_header, next_starts};
            Result<int> merged = merge_group(job, comparator, pass, group, &file_index, current_records);
            if (!merged.is_ok()) return merged.status();
            consumed += merged.value();
        }
    }
    // Every string of the pass is merged: an input with records left after its last
    // string holds records the block does not count, which would be lost.
    for (int k = 0; k < files; ++k)
        if (!pass.channels.done[k]) return merge_logic_error(pass.channels);
    return g;
}

// Returns the records of the output.
Result<int64_t> run_passes(Job& job, const Comparator& comparator, MergePass& pass, unsigned char** current_records,
                           const unsigned char* dbase3_header) {
    int strings = job.params.string_count;
    char drive = job.params.input_drive;
    MORVA_RETURN_IF_STOPPED(write_checkpoint(job, strings, drive));
    for (;;) {
        Result<PassWork> begun = begin_pass(job, pass.channels, strings, drive);
        if (!begun.is_ok()) return begun.status();
        const PassWork& work = begun.value();
        StringStarts next_starts;
        open_string_starts(&next_starts, work.files);
        Result<int> written =
            merge_pass_groups(job, comparator, pass, work, current_records, dbase3_header, &next_starts);
        if (!written.is_ok()) return written.status();
        const int g = written.value();
        job.params.input_level = (uint8_t)work.t;
        // Only the output's own count can pass 32 bits; the block keeps it saturated.
        for (int k = 0; k < g; ++k)
            job.params.run_table[k + 1] =
                pass.output_counts[k] > INT32_MAX ? INT32_MAX : (int32_t)pass.output_counts[k];
        strings = g;
        close_string_starts(&next_starts, strings);
        job.string_starts = next_starts;
        release_merge_channels(pass.channels, work.files);
        drive = drive == job.params.level1_drive ? job.params.level2_drive : job.params.level1_drive;

        // The outputs are complete and closed: save the job as the next pass will start
        // it (or, after the final pass, as finished) before the inputs go, so that an
        // interruption from here on loses nothing and a resumed run finds every file it names.
        if (work.final) job.params.job_state = job_state_merged;
        MORVA_RETURN_IF_STOPPED(write_checkpoint(job, strings, drive));
        if (!is_merge_job(job))
            for (int k = 0; k < work.files; ++k)
                MORVA_RETURN_IF_STOPPED(remove_file_quietly(job.params.file_names[work.input_level + k].name()));
        if (work.final) return pass.output_counts[0];
    }
}

}  // namespace

Status merge_passes(Job& job, const Comparator& comparator, WorkerPool& pool, unsigned char** current_records,
                    const unsigned char* dbase3_header) {
    // A run stopped after the final pass resumes with the clean-up alone.
    int64_t records = job.params.run_table[1];
    if (job.params.job_state != job_state_merged) {
        // The passes' working state: its tables are larger than a stack frame should hold.
        auto pass = std::unique_ptr<MergePass>(new MergePass);
        pass->channels.pool = &pool;
        Result<int64_t> written = run_passes(job, comparator, *pass, current_records, dbase3_header);
        if (!written.is_ok()) return written.status();
        records = written.value();
    }
    // Saved as merged: a sort onto its own input now has its output put in the input's place.
    MORVA_RETURN_IF_STOPPED(put_output_in_place(job, job.params.output_name));
    MORVA_RETURN_IF_STOPPED(remove_work_files(job));
    // The trailing blanks only wipe what a progress line left.
    std::printf("End Merge.  %lld records written.%*s\n", (long long)records, progress_shown() ? 31 : 0, "");
    return Status::ok();
}

}  // namespace morva
