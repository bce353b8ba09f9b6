#include "merge/merge_entry.h"

#include <cstdio>
#include <cstdlib>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "disk/space_checks.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "job/sort_figures.h"
#include "merge/merge_channels.h"
#include "merge/merge_core.h"
#include "merge/merge_passes.h"
#include "merge/work_files.h"
#include "platform/files.h"
#include "platform/process.h"

namespace morva {

namespace {

constexpr int console_handle = -1;

// Before a first pass that writes work files: room on the drive of the level-2 entries.
void check_first_pass_drive() {
    if (params.work_file_count >= params.string_count) return;  // the first pass is normally final
    if (params.input_level != 1) return;  // a resumed later pass: its inputs hold the level-2 names
    if (params.job_state == job_state_merged) return;  // the merge is done: no pass needs room
    char drive[2] = {params.input_name[0] == params.level1_drive ? params.level1_drive : params.level2_drive, 0};
    stop_run_if_stopped(check_work_space(drive, input_bytes(), params.hard_disk_mode));  // merge/ converts this
    for (int entry = 10; entry <= 18; ++entry)
        if (params.file_names[entry][0] != 0) params.file_names[entry][0] = drive[0];
}


int open_memo_input() {
    for (;;) {
        int handle = file_open_read(params.input_name);
        if (handle_is_open(handle)) return handle;
        std::printf("Please mount disk containing %s", params.input_name);
        value_or_stop_run(next_reply(" and press any key to begin copy. "));  // merge/ converts this
    }
}

}  // namespace

void merge_files(unsigned char* dbase_work_buffer, WorkerPool& pool) {
    auto** current_records = static_cast<unsigned char**>(std::calloc(merge_input_limit, sizeof(unsigned char*)));
    if (current_records == nullptr) {
        std::fputs("Insufficient Memory!", stderr);
        end_run(1);
    }
    if (params.saved_replies[0] != 0) restore_saved_replies();
    // Before any room is measured for the next pass.
    if (params.job_state != job_state_merged) remove_other_level_files(params.input_level);
    check_first_pass_drive();
    merge_passes(pool, current_records, dbase_work_buffer);
    std::puts("Merge Complete.");
    std::free(current_records);
}

void copy_memo_file() {
    int size = buffer_size > 0 ? buffer_size : standard_buffer_size;
    auto* buffer = static_cast<unsigned char*>(std::malloc((size_t)size));
    if (buffer == nullptr) {
        std::fputs("Insufficient Memory!\n", stderr);
        end_run(1);
    }
    int input = open_memo_input();
    stop_run_if_stopped(check_output_file_space(params.output_name, input_bytes(), params.hard_disk_mode));  // merge/ converts this
    int output = value_or_stop_run(create_or_fail(params.output_name));  // merge/ converts this
    int got;
    do {
        got = value_or_stop_run(read_or_fail(input, buffer, size, params.input_name));  // merge/ converts this
        if (got <= 0) continue;
        stop_run_if_stopped(write_to_channel(output, buffer, got, params.output_name));  // merge/ converts this
    } while (got == size);
    if (output == console_handle) {
        user_output(nullptr, -1);
    } else {
        const unsigned char mark = end_of_data_mark;
        stop_run_if_stopped(write_or_fail(output, &mark, 1, params.output_name));  // merge/ converts this
        stop_run_if_stopped(close_or_fail(output, params.output_name));  // merge/ converts this
    }
    file_close(input);
    std::free(buffer);
}

}  // namespace morva
