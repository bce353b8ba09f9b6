#include "disk/parameter_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "job/parameters.h"
#include "keys/dbase.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/process.h"

namespace morva {

namespace {

const char* const parameter_file = "SORTPARM.DAT";
const char* const parameter_temp_file = "SORTPARM.TMP";
const char* const dbase3_parameter_file = "db3parm.dat";
// The spellings the user typed for the job's names, where they are not the upper case the
// block holds: beside the block, written and synced before it, read back with it.
const char* const typed_names_file = "SORTPARM.NAM";
const char typed_names_head[] = "MORVA typed names 1\n";

Status damaged(const char* what) { return Status::stop(4, "SORTPARM.DAT is damaged: " + std::string(what) + ".\n"); }

// Writes bytes to a new file of the job's own, on stable storage.
Status write_own_file(const char* name, const void* bytes, int count) {
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, create_own_or_fail(name));
    MORVA_RETURN_IF_STOPPED(write_or_fail(handle, bytes, count, logged_drive_text));
    MORVA_RETURN_IF_STOPPED(sync_or_fail(handle, logged_drive_text));
    return close_or_fail(handle, logged_drive_text);
}

bool is_drive_letter(char c) { return c >= 'A' && c <= 'Z'; }

bool terminated_within(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// A sort's slots hold its own work file names ("A:WKMERGE1.DAT", the ':' cleared until the
// file is made), the output's name once the final pass took a slot, or nothing. A merge
// job's hold the user's files, which a sort's passes would remove as their inputs.
bool is_sort_slot_name(const SortParameters& block, const char* name) {
    if (name[0] == 0 || std::strcmp(name, block.output_name) == 0) return true;
    return is_drive_letter(name[0]) && (name[1] == ':' || name[1] == 0) && std::strncmp(name + 2, "WKMERGE", 7) == 0 &&
           std::isalnum((unsigned char)name[9]) && std::strcmp(name + 10, ".DAT") == 0;
}

bool spelled_as_held(const std::string& spelling) {
    for (size_t k = 1; k < spelling.size(); ++k)
        if (std::toupper((unsigned char)spelling[k]) != (unsigned char)spelling[k]) return false;
    return true;
}

// Once per run, before the first block it saves: the typed spellings that differ from the
// held names (each a role letter, the spelling and a NUL), or no file at all.
Status save_typed_names(Job& job) {
    if (job.typed_names_saved) return Status::ok();
    job.typed_names_saved = true;
    std::string text = typed_names_head;
    bool needed = false;
    for (const TypedName& name : typed_names()) {
        needed = needed || !spelled_as_held(name.spelling);
        text += (char)name.role;
        text += name.spelling;
        text += '\0';
    }
    if (!needed) {
        OwnFile state = OwnFile::missing;
        MORVA_ASSIGN_OR_RETURN(state, own_file_state(typed_names_file));
        if (state == OwnFile::own) file_remove_own(typed_names_file);
        return Status::ok();
    }
    return write_own_file(typed_names_file, text.data(), (int)text.size());
}

// -R: the spellings saved beside the block, then the block's own names (what a name typed
// in upper case, or a block without the file, stands for).
Status load_typed_names(const SortParameters& block) {
    forget_typed_names();
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_file_state(typed_names_file));
    if (state == OwnFile::own) {
        int handle = -1;
        MORVA_ASSIGN_OR_RETURN(handle, open_own_or_fail(typed_names_file));
        std::string text;
        char piece[4096];
        for (int got; (got = file_read_block(handle, piece, sizeof piece)) != 0;) {
            if (got < 0) return read_failure(typed_names_file);
            text.append(piece, (size_t)got);
        }
        file_close(handle);
        if (text.compare(0, sizeof typed_names_head - 1, typed_names_head) == 0) {
            for (size_t at = sizeof typed_names_head - 1, end; (end = text.find('\0', at)) != std::string::npos;
                 at = end + 1) {
                const char role = text[at];
                if (end - at >= 3 && (role == 'I' || role == 'O'))
                    remember_typed_name(static_cast<TypedRole>(role), text.substr(at + 1, end - at - 1));
            }
        }
    }
    const bool merge = block.method == 'm';
    for (int k = 1; merge && k <= block.work_file_count && k < 6; ++k)
        remember_typed_name(TypedRole::input, block.file_names[k]);
    if (!merge) remember_typed_name(TypedRole::input, block.input_name);
    remember_typed_name(TypedRole::output, block.output_name);
    return Status::ok();
}

}  // namespace

Status save_parameters(Job& job) {
    // Data after a ^Z was found: the last checkpoint stays, so that -R reads the input again.
    if (input_data_left_out(job)) return Status::ok();
    MORVA_RETURN_IF_STOPPED(save_typed_names(job));
    // A temporary file left by a stopped run is replaced here. A link or another user's
    // file at either name is not this job's to replace, and is refused.
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_file_state(parameter_file));
    if (state == OwnFile::refused) return refused_file(parameter_file);
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_create_own(parameter_temp_file));
    if (!handle_is_open(handle)) {
        if (errno == EEXIST) return refused_file(parameter_temp_file);
        return create_failure(parameter_file);
    }
    MORVA_RETURN_IF_STOPPED(write_or_fail(handle, &job.params, parameter_block_size, logged_drive_text));
    // On stable storage before it replaces the last checkpoint, or a crash of the system
    // could leave an empty SORTPARM.DAT after the rename.
    MORVA_RETURN_IF_STOPPED(sync_or_fail(handle, logged_drive_text));
    MORVA_RETURN_IF_STOPPED(close_or_fail(handle, logged_drive_text));
    Result<bool> renamed = file_rename(parameter_temp_file, parameter_file);
    if (!renamed.is_ok() || !renamed.value()) {
        Status failed = renamed.is_ok() ? create_failure(parameter_file) : renamed.status();
        file_remove_own(parameter_temp_file);
        return failed;
    }
    return Status::ok();
}

Status save_dbase3_header(const Job& job, const unsigned char* dbase_work_buffer) {
    file_remove_own(parameter_file);
    return write_own_file(dbase3_parameter_file, dbase_work_buffer, job.params.dbase_header_length);
}

const char* check_parameters(const Job& job) {
    const SortParameters& block = job.params;
    if (block.method == 0) return nullptr;  // no job in it: the block is cleared for a new one
    if (block.job_state > job_state_merged) return "the job state is unknown";
    // A method read wrongly would run a merge job as a sort (which then removes its inputs).
    if (std::strchr("sqhm", block.method) == nullptr) return "the method is none of s, q, h and m";
    if (block.mode != 'S' && block.mode != 'M') return "the mode is neither S nor M";
    // A job resumed without an option it was saved with would frame or order records otherwise.
    if (block.options & ~known_options) return "the options byte holds an unknown option";
    if (!is_drive_letter(block.level1_drive) || !is_drive_letter(block.level2_drive))
        return "a merge drive is not a letter from A to Z";
    // Before its first pass a sort from the user input routine compares the routine's ':'.
    bool console_start = block.input_drive == ':' && block.input_name[0] == ':';
    if (!is_drive_letter(block.input_drive) && !console_start) return "the input drive is not a letter from A to Z";
    if (block.key_count < 1 || block.key_count > 32) return "the key count is out of range";
    if (block.string_count < 0 || block.string_count > max_strings) return "the string count is out of range";
    if (block.work_file_count < 0 || block.work_file_count > 9) return "the work file count is out of range";
    if (block.input_level != 1 && block.input_level != 10) return "the input level is neither 1 nor 10";
    // A table's records are fixed-length ones of 1 to 4,096 bytes too.
    if (block.record_length < (is_dbase_kind(job.dbase_kind()) ? 1 : -1) || block.record_length > largest_record_length)
        return "the record length is out of range";
    if (block.dbase_header_length < 0 || block.dbase_header_length > dbase_work_buffer_size)
        return "the dBase header length is out of range";
    for (int k = 0; k < block.key_count - 1; ++k) {
        if (block.key_table[k].start < 0) return "a key starts before the record";
        // Any other value would put each of two records after the other: no order at all.
        int sequence = block.key_table[k].sequence;
        if (sequence != -1 && sequence != 1) return "a key is neither ascending nor descending";
    }
    for (int slot = 1; slot < 19; ++slot)
        if (!terminated_within(block.file_names[slot], file_name_size)) return "a work file name is not terminated";
    if (!terminated_within(block.input_name, file_name_size)) return "the input name is not terminated";
    if (!terminated_within(block.output_name, file_name_size)) return "the output name is not terminated";
    if (block.method == 'm') {
        // One string per input file until the merge is done; then the output's one.
        if (block.job_state != job_state_merged && (block.string_count < 1 || block.string_count > max_merge_inputs || block.string_count != block.work_file_count))
            return "the string count does not fit the merge job";
    } else {
        for (int slot = 1; slot < 19; ++slot)
            if (!is_sort_slot_name(block, block.file_names[slot])) return "a work file name is none of the sort's";
    }
    if (!terminated_within(block.saved_replies + 1, sizeof block.saved_replies - 1))
        return "the saved replies are not terminated";
    if (is_dbase3_kind(job.dbase_kind()) && block.dbase_header_length < 33)
        return "the dBase header length is out of range";
    return nullptr;
}

Status load_parameters(Job& job, unsigned char* dbase_work_buffer) {
    SortParameters& block = job.params;
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, open_own_or_fail("sortparm.dat"));
    int got = file_read_block(handle, &block, parameter_block_size);
    if (got < 0) return read_failure("sortparm.dat");
    file_close(handle);
    if (got < parameter_block_size) return damaged("the file is shorter than 10532 bytes");
    if (const char* fault = check_parameters(job)) return damaged(fault);
    MORVA_RETURN_IF_STOPPED(load_typed_names(block));
    // Marked merged, the job is only cleaned up: without its output that would end with
    // exit code 0 and remove a sort's strings. (Output to the user routine leaves no file.)
    int64_t output_size;
    if (block.job_state == job_state_merged && block.output_name[0] != ':') {
        bool found = false;
        MORVA_ASSIGN_OR_RETURN(found, file_size(block.output_name, &output_size));
        if (!found) return damaged("the job is marked merged but its output is missing");
    }
    if (block.method != 0 && is_dbase3_kind(job.dbase_kind())) {
        int header = -1;
        MORVA_ASSIGN_OR_RETURN(header, open_own_or_fail(dbase3_parameter_file));
        int length = block.dbase_header_length;
        int read_bytes = file_read_block(header, dbase_work_buffer, length);
        if (read_bytes < 0) return read_failure(dbase3_parameter_file);
        file_close(header);
        if (read_bytes < length) return damaged("db3parm.dat is shorter than the dBase header length");
        int stored = dbase3_header_length(dbase_work_buffer);
        if (stored != length) return damaged("db3parm.dat does not match the dBase header length");
    }
    return Status::ok();
}

void remove_stale_parameter_copy() { file_remove_own(parameter_temp_file); }

void delete_parameter_files() {
    // The block goes last: while it is there, -R can finish whatever is left.
    file_remove_own("db3parm.dat");
    if (value_or_stop_run(own_file_state(typed_names_file)) == OwnFile::own) file_remove_own(typed_names_file);
    file_remove_own("sortparm.dat");
}

}  // namespace morva
