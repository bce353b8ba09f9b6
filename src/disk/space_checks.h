// Free space on the output and work drives, with the prompts that let the user change
// drive or disk, and the final-pass test of the merge passes. The prompts are questions of
// the reply line (a reply given ahead answers them); at the end of standard input a prompt
// stops the run with exit code 4 and no message (the mount request is a pause).
#pragma once
#include <cstdint>
#include <string>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// drive: a one-letter text changed in place when the user names another drive.
// hard_disk_mode 1: fixed disks; 0: diskettes (the user is asked to mount the output disk).
// An output that replaces the job's input takes no room from the file of its name.
Status check_output_space(Job& job, char* drive, int64_t size, char* name, int hard_disk_mode);
Status check_work_space(Job& job, char* drive, int64_t size, int hard_disk_mode);

// check_output_space for the drive of an output file name (nothing for the console, ':');
// the name's drive letter changes when the user names another drive.
Status check_output_file_space(Job& job, char* name, int64_t size, int hard_disk_mode);
// The same for the output's name in a file_names slot: the slot's drive changes.
Status check_output_file_space(Job& job, FileSlot& slot, int64_t size, int hard_disk_mode);

// "Not enough space on drive %c." and "You need %lld bytes and have only %lld bytes." on
// standard error; short_of_room_text is that text.
std::string short_of_room_text(char letter, int64_t needed, int64_t free_bytes);
void report_short_of_room(char letter, int64_t needed, int64_t free_bytes);

// 1 when the pass may write the output (file_names entry t of the job then holds the output
// name), else 0.
Result<int> final_pass_test(Job& job, int strings, char drive, int files, int t);

}  // namespace morva
