#include "merge/work_files.h"

#include <cctype>
#include <cstring>
#include <string>

#include "disk/file_layer.h"
#include "job/parameters.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

bool has_work_file_form(const char* name) {
    return std::strlen(name) >= 14 && std::memcmp(name + 1, ":WKMERGE", 8) == 0 &&
           std::memcmp(name + 10, ".DAT", 4) == 0;
}

void form_work_file_name(char* name, char drive, int slot) {
    std::memcpy(name, "A:WKMERGE1.DAT", work_file_name_size);
    name[0] = drive;
    name[9] = slot <= 9 ? (char)('0' + slot) : (char)('A' + slot - 10);
}

bool is_merge_job(const Job& job) { return job.params.method == 'm' || job.params.method == 'M'; }

Result<int> create_work_file(FileSlot& slot, bool mark_created) {
    // The output: its name is the user's.
    if (!mark_created) return create_or_fail(slot.name());
    slot.mark_created();
    return create_own_or_fail(slot.name());
}

Result<int> reopen_for_append(const char* name) {
    Result<int> handle = open_own_or_fail(name, open_mode_read_write);
    // Written from its start, the file would lose the strings it holds.
    if (handle.is_ok() && handle_is_open(handle.value()) && file_seek_end(handle.value()) < 0)
        return write_failure(handle.value(), work_drive_text);
    return handle;
}

Status remove_file_quietly(const char* name) { return file_remove_own(name).status(); }

namespace {

// A work file name that is neither the job's input nor its output (a table of the sort
// phase refuses such an input, but a damaged block may hold anything).
Result<bool> is_spare_work_name(const Job& job, const char* name) {
    std::string path;
    std::string output;
    std::string input;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    MORVA_ASSIGN_OR_RETURN(output, find_host_path(job.params.output_name));
    MORVA_ASSIGN_OR_RETURN(input, find_host_path(job.params.input_name));
    return path != output && path != input;
}

// Removes the work file at name when it is a spare one.
Status remove_if_spare(const Job& job, const char* name) {
    bool spare = false;
    MORVA_ASSIGN_OR_RETURN(spare, is_spare_work_name(job, name));
    return spare ? remove_file_quietly(name) : Status::ok();
}

}  // namespace

Status remove_other_level_files(const Job& job, int input_level) {
    if (is_merge_job(job)) return Status::ok();
    int first = input_level == 1 ? 10 : 1;
    for (int slot = first; slot < first + 9; ++slot) {
        char drive = job.params.file_names[slot].drive();
        if (!std::isalpha((unsigned char)drive)) continue;
        char name[work_file_name_size];
        form_work_file_name(name, drive, slot);
        MORVA_RETURN_IF_STOPPED(remove_if_spare(job, name));
    }
    return Status::ok();
}

Status remove_leftover_work_files(const Job& job) {
    for (char drive : {job.params.level1_drive, job.params.level2_drive}) {
        if (!std::isalpha((unsigned char)drive)) continue;
        for (int slot = 1; slot <= 18; ++slot) {
            char name[work_file_name_size];
            form_work_file_name(name, drive, slot);
            OwnFile state = OwnFile::missing;
            MORVA_ASSIGN_OR_RETURN(state, own_file_state(name));
            if (state == OwnFile::own) MORVA_RETURN_IF_STOPPED(remove_if_spare(job, name));
        }
    }
    return Status::ok();
}

Status remove_work_files(const Job& job) {
    int user_inputs = is_merge_job(job) ? job.params.work_file_count : 0;
    for (int entry = 1; entry <= 18; ++entry) {
        const char* name = job.params.file_names[entry].name();
        if (entry <= user_inputs) continue;
        if (!has_work_file_form(name)) continue;
        if (std::strcmp(name, job.params.output_name) == 0) continue;  // the output took a work name
        MORVA_RETURN_IF_STOPPED(remove_file_quietly(name));
    }
    if (is_merge_job(job)) return Status::ok();
    // The final pass writes the output's name into the slot of the work file it would have
    // written, and a string left there by an earlier pass is named by no slot any more:
    // every name the job can give a work file goes, on both merge drives.
    for (char drive : {job.params.level1_drive, job.params.level2_drive}) {
        if (!std::isalpha((unsigned char)drive)) continue;
        for (int slot = 1; slot <= 18; ++slot) {
            char name[work_file_name_size];
            form_work_file_name(name, drive, slot);
            MORVA_RETURN_IF_STOPPED(remove_if_spare(job, name));
        }
    }
    return Status::ok();
}

}  // namespace morva
