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
#include "job/sort_figures.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/merge_passes.h"
#include "merge/work_files.h"
#include "platform/files.h"

namespace morva {

namespace {

constexpr int console_handle = -1;

// Before a first pass that writes work files: room on the drive of the level-2 entries.
Status check_first_pass_drive() {
    if (params.work_file_count >= params.string_count) return Status::ok();  // the first pass is normally final
    if (params.input_level != 1) return Status::ok();  // a resumed later pass: its inputs hold the level-2 names
    if (params.job_state == job_state_merged) return Status::ok();  // the merge is done: no pass needs room
    char drive[2] = {params.input_name[0] == params.level1_drive ? params.level1_drive : params.level2_drive, 0};
    MORVA_RETURN_IF_STOPPED(check_work_space(drive, input_bytes(), params.hard_disk_mode));
    for (int entry = 10; entry <= 18; ++entry)
        if (params.file_names[entry][0] != 0) params.file_names[entry][0] = drive[0];
    return Status::ok();
}


Result<int> open_memo_input() {
    for (;;) {
        int handle = file_open_read(params.input_name);
        if (handle_is_open(handle)) return handle;
        std::printf("Please mount disk containing %s", params.input_name);
        Result<const char*> answered = transitional_job().replies.next_reply(" and press any key to begin copy. ");
        if (!answered.is_ok()) return answered.status();
    }
}

}  // namespace

Status merge_files(unsigned char* dbase_work_buffer, WorkerPool& pool) {
    auto** current_records = static_cast<unsigned char**>(std::calloc(merge_input_limit, sizeof(unsigned char*)));
    if (current_records == nullptr) return Status::stop(1, "Insufficient Memory!");
    if (params.saved_replies[0] != 0) restore_saved_replies(transitional_job());
    // Before any room is measured for the next pass.
    if (params.job_state != job_state_merged) remove_other_level_files(params.input_level);
    Status merged = check_first_pass_drive();
    if (merged.is_ok()) merged = merge_passes(pool, current_records, dbase_work_buffer);
    std::free(current_records);
    if (merged.stopped()) return merged;
    std::puts("Merge Complete.");
    return Status::ok();
}

Status copy_memo_file() {
    int size = buffer_size > 0 ? buffer_size : standard_buffer_size;
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(static_cast<unsigned char*>(std::malloc((size_t)size)),
                                                                &std::free);
    if (buffer == nullptr) return Status::stop(1, "Insufficient Memory!\n");
    int input = -1, output = -1;
    MORVA_ASSIGN_OR_RETURN(input, open_memo_input());
    MORVA_RETURN_IF_STOPPED(check_output_file_space(params.output_name, input_bytes(), params.hard_disk_mode));
    MORVA_ASSIGN_OR_RETURN(output, create_or_fail(params.output_name));
    int got;
    do {
        MORVA_ASSIGN_OR_RETURN(got, read_or_fail(input, buffer.get(), size, params.input_name));
        if (got <= 0) continue;
        MORVA_RETURN_IF_STOPPED(write_to_channel(output, buffer.get(), got, params.output_name));
    } while (got == size);
    if (output == console_handle) {
        user_output(nullptr, -1);
    } else {
        const unsigned char mark = end_of_data_mark;
        MORVA_RETURN_IF_STOPPED(write_or_fail(output, &mark, 1, params.output_name));
        MORVA_RETURN_IF_STOPPED(close_or_fail(output, params.output_name));
    }
    file_close(input);
    return Status::ok();
}

}  // namespace morva
