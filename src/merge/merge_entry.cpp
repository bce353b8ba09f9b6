/*
 * Starts the merge passes of a job and, separately, copies a memo file byte for byte with an end
 * mark added. The merge path puts back saved replies, clears files of the other level, checks the
 * room for a first pass and only then hands over to merge_passes; a stop in one step skips those
 * after it. The copy shares no state with the merge beyond the job, and takes both its file names
 * and its buffer size from there.
 */
#include "merge/merge_entry.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "disk/space_checks.h"
#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "keys/compare.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/merge_passes.h"
#include "merge/work_files.h"
#include "platform/files.h"

namespace morva {

namespace {

// Compared with the output handle of the memo copy, to tell the console from a file that must be
// marked and closed.
constexpr int console_handle = -1;

// Before a first pass that writes work files: room on the drive of the level-2 entries.
Status check_first_pass_drive(Job& job) {
    if (job.params.work_file_count >= job.params.string_count) return Status::ok();  // the first pass is normally final
    if (job.params.input_level != 1) return Status::ok();  // a resumed later pass: its inputs hold the level-2 names
    if (job.params.job_state == job_state_merged) return Status::ok();  // the merge is done: no pass needs room
    char drive[2] = {
        job.params.input_name[0] == job.params.level1_drive ? job.params.level1_drive : job.params.level2_drive, 0};
    MORVA_RETURN_IF_STOPPED(check_work_space(job, drive, job.input_bytes(), job.params.hard_disk_mode));
    // begin_pass writes to the entries from 10 on when its inputs are level 1, so these names need
    // the checked drive before merge_passes creates files under them.
    for (int entry = 10; entry <= 18; ++entry)
        if (job.params.file_names[entry].in_use()) job.params.file_names[entry].set_drive(drive[0]);
    return Status::ok();
}

// Asks again after each failed open; the loop ends with an open handle or with the Status of a
// stopped open or reply.
Result<int> open_memo_input(Job& job) {
    for (;;) {
        int handle = -1;
        MORVA_ASSIGN_OR_RETURN(handle, file_open_read(job.params.input_name));
        if (handle_is_open(handle)) return handle;
        std::printf("Please mount disk containing %s", job.params.input_name);
        Result<const char*> answered = job.replies.next_reply(" and press any key to begin copy. ");
        if (!answered.is_ok()) return answered.status();
    }
}

}  // namespace

Status merge_files(Job& job, unsigned char* dbase_work_buffer, WorkerPool& pool) {
    auto** current_records = static_cast<unsigned char**>(std::calloc(merge_input_limit, sizeof(unsigned char*)));
    if (current_records == nullptr) return Status::stop(1, "Insufficient Memory!");
    if (job.params.saved_replies[0] != 0) restore_saved_replies(job);
    // Before any room is measured for the next pass.
    Status merged = Status::ok();
    // A job already merged skips this, since merge_passes then goes straight to its own clean-up.
    if (job.params.job_state != job_state_merged) merged = remove_other_level_files(job, job.params.input_level);
    if (merged.is_ok()) merged = check_first_pass_drive(job);
    if (merged.is_ok()) {
        // Every pass orders its records by the job's keys, bound once for the whole merge.
        const Comparator comparator(job.params);
        merged = merge_passes(job, comparator, pool, current_records, dbase_work_buffer);
    }
    // Reached on success and on a stop alike, which is why the steps above keep their Status in
    // merged instead of returning it.
    std::free(current_records);
    if (merged.stopped()) return merged;
    std::puts("Merge Complete.");
    return Status::ok();
}

Status copy_memo_file(Job& job) {
    int size = job.figures.buffer_size > 0 ? job.figures.buffer_size : standard_buffer_size;
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(static_cast<unsigned char*>(std::malloc((size_t)size)),
                                                                &std::free);
    if (buffer == nullptr) return Status::stop(1, "Insufficient Memory!\n");
    int input = -1, output = -1;
    MORVA_ASSIGN_OR_RETURN(input, open_memo_input(job));
    MORVA_RETURN_IF_STOPPED(
        check_output_file_space(job, job.params.output_name, job.input_bytes(), job.params.hard_disk_mode));
    MORVA_ASSIGN_OR_RETURN(output, create_or_fail(job.params.output_name));
    int got;
    // A read shorter than the buffer ends the copy. With a size of 4096, a file of 8192 bytes
    // takes three reads: 4096, 4096 and 0; the last writes nothing, and continue goes on to the
    // loop's condition, which fails.
    do {
        MORVA_ASSIGN_OR_RETURN(got, read_or_fail(input, buffer.get(), size, job.params.input_name));
        if (got <= 0) continue;
        MORVA_RETURN_IF_STOPPED(write_to_channel(job, output, buffer.get(), got, job.params.output_name));
    } while (got == size);
    if (output == console_handle) {
        user_output(job, nullptr, -1);
    } else {
        const unsigned char mark = end_of_data_mark;
        MORVA_RETURN_IF_STOPPED(write_or_fail(output, &mark, 1, job.params.output_name));
        MORVA_RETURN_IF_STOPPED(close_or_fail(output, job.params.output_name));
    }
    file_close(input);
    return Status::ok();
}

}  // namespace morva
