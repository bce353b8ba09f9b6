#include "merge/merge_passes.h"

#include <cstdio>
#include <string>

#include "disk/output_file.h"
#include "disk/parameter_file.h"
#include "disk/space_checks.h"
#include "disk/string_starts.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "keys/dbase.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/side_merges.h"
#include "merge/work_files.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/console.h"

namespace morva {

namespace {

// The block as the next pass starts from: a stopped run repeats that pass.
void write_checkpoint(int strings, char drive) {
    params.string_count = (int16_t)strings;
    params.input_drive = drive;
    store_saved_replies();
    stop_run_if_stopped(save_parameters());  // merge/ converts this
}

void announce_pass(int strings, const PassPlan& plan) {
    std::printf("Pass %u.  Merging %d ", (unsigned)(uint8_t)params.pass_number, strings);
    const int64_t all_open = (int64_t)strings * uncounted_mark;
    if (params.pass_number == 1 && plan.total == all_open)
        std::printf(" strings to %d files.\n", plan.groups);
    else
        std::printf(" strings, %lld records to %d files.\n", (long long)plan.total, plan.groups);
}

bool decide_final(int strings, char drive, int files, int t) {
    // A merge job has no work files for an extra pass onto the other merge drive: a working
    // drive outside both merge drives rules that pass out, so a last pass is final.
    char tested_drive = is_merge_job() ? '\0' : drive;
    bool final = value_or_stop_run(final_pass_test(strings, tested_drive, files, t)) == 1;  // merge/ converts this
    if (!final && is_merge_job()) report_merge_logic_error();
    return final;
}

// Creating the output would empty an input of the same pass before it is read (a merge
// job into one of its own files, or a sort's output named like one of its work files).
void refuse_output_among_inputs(int input_level, int files, int t) {
    const char* output = params.file_names[t];
    if (output[0] == ':') return;
    for (int k = 0; k < files; ++k) {
        if (!same_file(params.file_names[input_level + k], output)) continue;
        std::fprintf(stderr, output_among_inputs_text, output);
        end_run(4);
    }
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
void refuse_overfull_strings(int strings, int files) {
    for (int first = 1; first <= strings; first += files) {
        int64_t records = 0;
        for (int s = first; s < first + files && s <= strings; ++s) records += params.run_table[s];
        if (records <= INT32_MAX) continue;
        std::fprintf(stderr, "Too many records: a merged string would hold more than %ld records.\n", (long)INT32_MAX);
        end_run(4);
    }
}

// Returns the records of the output.
int64_t run_passes(WorkerPool& pool, unsigned char** current_records, const unsigned char* dbase3_header) {
    int strings = params.string_count;
    char drive = params.input_drive;
    write_checkpoint(strings, drive);
    for (;;) {
        int t = params.input_level == 1 ? 10 : 1;
        params.pass_number = (int8_t)(params.pass_number + 1);
        PassPlan plan = plan_pass(strings, params.work_file_count, params.run_table);
        // Only a damaged parameter file gives a pass that cannot reduce its strings.
        if (plan.files == 0 || (plan.files == 1 && strings > 1)) report_merge_logic_error();
        announce_pass(strings, plan);
        params.run_table[strings + 1] = 0;
        bool final = decide_final(strings, drive, plan.files, t);
        if (final) refuse_output_among_inputs(params.input_level, plan.files, t);
        else refuse_overfull_strings(strings, plan.files);

        int input_level = params.input_level;
        // Strings are dealt over the files in turn, so group g reads strings g*files ..
        // in input order on channels 0 ..; its output string g is dealt the same way. With
        // the lowest channel first on ties, equal records keep their input order (--stable).
        StringStarts next_starts;
        open_string_starts(&next_starts, plan.files);
        int64_t positions[merge_input_limit];
        int g = 0;
        if (!final && !is_merge_job())
            g = merge_side_groups({plan.files, strings, plan.groups, input_level, t, pool}, positions, &next_starts);
        if (final && merge_final_in_ranges({plan.files, strings, input_level, t, pool})) g = 1;
        int consumed = g * plan.files;
        if (consumed < strings) {
            open_merge_inputs(pool, merge_channels, plan.files, input_level, params.file_names, channel_done,
                              current_records, params.record_length, dbase_kind(), g > 0 ? positions : nullptr);
            int file_index = g % plan.files;
            while (consumed < strings) {
                MergeGroup group{plan.files, g, consumed, strings, t, final, dbase3_header, &next_starts};
                consumed += merge_group(group, &file_index, current_records);
                ++file_index;
                ++g;
            }
        }
        // Every string of the pass is merged: an input with records left after its last
        // string holds records the block does not count, which would be lost.
        for (int k = 0; k < plan.files; ++k)
            if (!channel_done[k]) report_merge_logic_error();
        params.input_level = (uint8_t)t;
        // Only the output's own count can pass 32 bits; the block keeps it saturated.
        for (int k = 0; k < g; ++k)
            params.run_table[k + 1] = output_counts[k] > INT32_MAX ? INT32_MAX : (int32_t)output_counts[k];
        strings = g;
        close_string_starts(&next_starts, strings);
        string_starts = next_starts;
        release_merge_channels(merge_channels, plan.files);
        drive = drive == params.level1_drive ? params.level2_drive : params.level1_drive;

        // The outputs are complete and closed: save the job as the next pass will start
        // it (or, after the final pass, as finished) before the inputs go, so that an
        // interruption from here on loses nothing and a resumed run finds every file it names.
        if (final) params.job_state = job_state_merged;
        write_checkpoint(strings, drive);
        if (!is_merge_job())
            for (int k = 0; k < plan.files; ++k) remove_file_quietly(params.file_names[input_level + k]);
        if (final) return output_counts[0];
    }
}

}  // namespace

void merge_passes(WorkerPool& pool, unsigned char** current_records, const unsigned char* dbase3_header) {
    // A run stopped after the final pass resumes with the clean-up alone.
    int64_t records = params.run_table[1];
    if (params.job_state != job_state_merged) records = run_passes(pool, current_records, dbase3_header);
    // Saved as merged: a sort onto its own input now has its output put in the input's place.
    stop_run_if_stopped(put_output_in_place(params.output_name));  // merge/ converts this
    remove_work_files();
    // The trailing blanks only wipe what a progress line left.
    std::printf("End Merge.  %lld records written.%*s\n", (long long)records, progress_shown() ? 31 : 0, "");
}

}  // namespace morva
