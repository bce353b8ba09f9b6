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

void put16(unsigned char* at, int16_t value) {
    const uint16_t bits = (uint16_t)value;
    at[0] = (unsigned char)(bits & 0xFF);
    at[1] = (unsigned char)(bits >> 8);
}
void put32(unsigned char* at, int32_t value) {
    const uint32_t bits = (uint32_t)value;
    for (int k = 0; k < 4; ++k) at[k] = (unsigned char)(bits >> (8 * k));
}
int16_t get16(const unsigned char* at) { return (int16_t)(uint16_t)(at[0] | at[1] << 8); }
int32_t get32(const unsigned char* at) {
    uint32_t bits = 0;
    for (int k = 0; k < 4; ++k) bits |= (uint32_t)at[k] << (8 * k);
    return (int32_t)bits;
}

bool terminated_within(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// A sort's slots hold its own work file names ("A:WKMERGE1.DAT", the ':' cleared until the
// file is made), the output's name once the final pass took a slot, or nothing. A merge
// job's hold the user's files, which a sort's passes would remove as their inputs.
bool is_sort_slot_name(const SortParameters& block, const FileSlot& slot) {
    const char* name = slot.name();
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
        if (state == OwnFile::own) MORVA_RETURN_IF_STOPPED(file_remove_own(typed_names_file).status());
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
        remember_typed_name(TypedRole::input, block.file_names[k].name());
    if (!merge) remember_typed_name(TypedRole::input, block.input_name);
    remember_typed_name(TypedRole::output, block.output_name);
    return Status::ok();
}

}  // namespace

void encode_parameters(const SortParameters& block, unsigned char* bytes) {
    namespace at = block_offset;
    for (int k = 0; k < 1025; ++k) put32(bytes + at::run_table + 4 * k, block.run_table[k]);
    put16(bytes + at::record_length, block.record_length);
    put16(bytes + at::string_count, block.string_count);
    put16(bytes + at::max_record_length, block.max_record_length);
    put16(bytes + at::dbase_header_length, block.dbase_header_length);
    for (int k = 0; k < 32; ++k) {
        const KeyField& key = block.key_table[k];
        unsigned char* entry = bytes + at::key_table + at::key_entry_size * k;
        put32(entry, key.compare);
        put16(entry + 4, key.start);
        put16(entry + 6, key.sequence);
        entry[8] = key.length;
        entry[9] = (unsigned char)key.type;
        entry[10] = key.reserved[0];
        entry[11] = key.reserved[1];
    }
    std::memcpy(bytes + at::dbase_header, block.dbase_header, sizeof block.dbase_header);
    for (int k = 0; k < 19; ++k) block.file_names[k].store(bytes + at::file_names + file_name_size * k);
    std::memcpy(bytes + at::input_name, block.input_name, file_name_size);
    std::memcpy(bytes + at::output_name, block.output_name, file_name_size);
    std::memcpy(bytes + at::saved_replies, block.saved_replies, sizeof block.saved_replies);
    bytes[at::input_level] = block.input_level;
    bytes[at::pass_number] = (unsigned char)block.pass_number;
    bytes[at::input_drive] = (unsigned char)block.input_drive;
    bytes[at::method] = (unsigned char)block.method;
    bytes[at::key_count] = (unsigned char)block.key_count;
    bytes[at::work_file_count] = (unsigned char)block.work_file_count;
    bytes[at::level1_drive] = (unsigned char)block.level1_drive;
    bytes[at::level2_drive] = (unsigned char)block.level2_drive;
    bytes[at::job_state] = block.job_state;
    bytes[at::mode] = (unsigned char)block.mode;
    bytes[at::hard_disk_mode] = block.hard_disk_mode;
    bytes[at::end_mark] = block.end_mark;
    bytes[at::options] = block.options;
    put16(bytes + at::input_bytes_high, (int16_t)block.input_bytes_high);
}

void decode_parameter_block(const unsigned char* bytes, SortParameters& block) {
    namespace at = block_offset;
    for (int k = 0; k < 1025; ++k) block.run_table[k] = get32(bytes + at::run_table + 4 * k);
    block.record_length = get16(bytes + at::record_length);
    block.string_count = get16(bytes + at::string_count);
    block.max_record_length = get16(bytes + at::max_record_length);
    block.dbase_header_length = get16(bytes + at::dbase_header_length);
    for (int k = 0; k < 32; ++k) {
        KeyField& key = block.key_table[k];
        const unsigned char* entry = bytes + at::key_table + at::key_entry_size * k;
        key.compare = get32(entry);
        key.start = get16(entry + 4);
        key.sequence = get16(entry + 6);
        key.length = entry[8];
        key.type = (char)entry[9];
        key.reserved[0] = entry[10];
        key.reserved[1] = entry[11];
    }
    std::memcpy(block.dbase_header, bytes + at::dbase_header, sizeof block.dbase_header);
    for (int k = 0; k < 19; ++k) block.file_names[k].load(bytes + at::file_names + file_name_size * k);
    std::memcpy(block.input_name, bytes + at::input_name, file_name_size);
    std::memcpy(block.output_name, bytes + at::output_name, file_name_size);
    std::memcpy(block.saved_replies, bytes + at::saved_replies, sizeof block.saved_replies);
    block.input_level = bytes[at::input_level];
    block.pass_number = (int8_t)bytes[at::pass_number];
    block.input_drive = (char)bytes[at::input_drive];
    block.method = (char)bytes[at::method];
    block.key_count = (int8_t)bytes[at::key_count];
    block.work_file_count = (int8_t)bytes[at::work_file_count];
    block.level1_drive = (char)bytes[at::level1_drive];
    block.level2_drive = (char)bytes[at::level2_drive];
    block.job_state = bytes[at::job_state];
    block.mode = (char)bytes[at::mode];
    block.hard_disk_mode = bytes[at::hard_disk_mode];
    block.end_mark = bytes[at::end_mark];
    block.options = bytes[at::options];
    block.input_bytes_high = (uint16_t)get16(bytes + at::input_bytes_high);
}

const char* decode_parameters(const unsigned char* bytes, int count, Job& job) {
    if (count < parameter_block_size) return "the file is shorter than 10532 bytes";
    decode_parameter_block(bytes, job.params);
    return check_parameters(job);
}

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
    unsigned char bytes[parameter_block_size];
    encode_parameters(job.params, bytes);
    MORVA_RETURN_IF_STOPPED(write_or_fail(handle, bytes, parameter_block_size, logged_drive_text));
    // On stable storage before it replaces the last checkpoint, or a crash of the system
    // could leave an empty SORTPARM.DAT after the rename.
    MORVA_RETURN_IF_STOPPED(sync_or_fail(handle, logged_drive_text));
    MORVA_RETURN_IF_STOPPED(close_or_fail(handle, logged_drive_text));
    Result<bool> renamed = file_rename(parameter_temp_file, parameter_file);
    if (!renamed.is_ok() || !renamed.value()) {
        Status failed = renamed.is_ok() ? create_failure(parameter_file) : renamed.status();
        // A look-up that fails at the removal is the stop reported.
        Result<int> removed = file_remove_own(parameter_temp_file);
        return removed.is_ok() ? failed : removed.status();
    }
    return Status::ok();
}

Status save_dbase3_header(const Job& job, const unsigned char* dbase_work_buffer) {
    MORVA_RETURN_IF_STOPPED(file_remove_own(parameter_file).status());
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
        if (!block.file_names[slot].terminated()) return "a work file name is not terminated";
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
    unsigned char bytes[parameter_block_size];
    int got = file_read_block(handle, bytes, parameter_block_size);
    if (got < 0) return read_failure("sortparm.dat");
    file_close(handle);
    if (const char* fault = decode_parameters(bytes, got, job)) return damaged(fault);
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

Status remove_stale_parameter_copy() { return file_remove_own(parameter_temp_file).status(); }

Status delete_parameter_files() {
    // The block goes last: while it is there, -R can finish whatever is left.
    MORVA_RETURN_IF_STOPPED(file_remove_own("db3parm.dat").status());
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_file_state(typed_names_file));
    if (state == OwnFile::own) MORVA_RETURN_IF_STOPPED(file_remove_own(typed_names_file).status());
    return file_remove_own("sortparm.dat").status();
}

}  // namespace morva
