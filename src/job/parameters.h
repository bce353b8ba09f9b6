// The job parameter block: everything a job needs to run or to be resumed.
// disk/parameter_file encodes it as "SORTPARM.DAT", whose layout is fixed; the record here
// is the job's in memory and is never written or read as it lies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morva {

constexpr int file_name_size = 256;

struct KeyField {
    int32_t compare;    // written as 0 in files; the bound routines live in the key compare table
    int16_t start;      // 0-based byte offset, or 0-based field number for delimited records
    int16_t sequence;   // -1 ascending, +1 descending
    uint8_t length;     // 1..255
    char type;          // type code
    uint8_t reserved[2];
};

// One entry of the job's file names: a work file's (the drive letter, whether the file has
// been made, the rest of the name), a merge job's input, or the output's once the final pass
// took the entry. Saved as the 256 bytes of the name, byte 1 NUL for a work file not yet
// made; the slot keeps those bytes (those after the name's end too, so the block saved
// again is the block read), and is read and changed through these routines only.
class FileSlot {
public:
    // The name as the file layer takes it ("C:WKMERGE1.DAT" once made; only the drive
    // letter before; "" when the entry holds nothing).
    const char* name() const { return bytes_; }
    char drive() const { return bytes_[0]; }
    bool in_use() const { return bytes_[0] != 0; }
    bool created() const { return bytes_[1] == ':'; }
    // The name the work file has once made, whether or not it is made yet.
    void made_name(char* name) const {
        std::memcpy(name, bytes_, file_name_size);
        name[1] = ':';
    }
    void set_drive(char drive) { bytes_[0] = drive; }
    void clear_drive() { bytes_[0] = 0; }
    void mark_created() {
        if (bytes_[1] == 0) bytes_[1] = ':';
    }
    // A whole name: a user's file or the output. The bytes after its end stay as they were.
    void assign(const char* name) { std::memcpy(bytes_, name, std::strlen(name) + 1); }
    // A work file's name, "X:WKMERGEn.DAT" (form_work_file_name), not yet made.
    void assign_work_name(const char* name) {
        assign(name);
        bytes_[1] = 0;
    }
    // The field a reply is read into whole, for the dialogue's questions.
    char* reply_field() { return bytes_; }
    // Whether the name ends within the entry.
    bool terminated() const { return std::memchr(bytes_, 0, file_name_size) != nullptr; }
    // The entry's 256 bytes as the block holds them, and back (disk/parameter_file).
    void store(unsigned char* bytes) const { std::memcpy(bytes, bytes_, file_name_size); }
    void load(const unsigned char* bytes) { std::memcpy(bytes_, bytes, file_name_size); }

private:
    char bytes_[file_name_size];
};

struct SortParameters {
    int32_t run_table[1025];        // element 0 is input_bytes, then the record count of each string
    int16_t record_length;          // -1 delimited, 0 lines, 1..4096 fixed
    int16_t string_count;
    int16_t max_record_length;
    int16_t dbase_header_length;
    KeyField key_table[32];
    unsigned char dbase_header[521];  // byte 0 is dbase_kind
    FileSlot file_names[19];          // 1..9 level-1 names, 10..18 level-2 names
    char input_name[256];
    char output_name[256];
    char saved_replies[128];          // byte 0 marker (0xFF once filled), then the text
    uint8_t input_level;
    int8_t pass_number;
    char input_drive;
    char method;                      // 's', 'q', 'h', 'm' or 0
    int8_t key_count;                 // key fields plus one
    int8_t work_file_count;
    char level1_drive;
    char level2_drive;
    uint8_t job_state;                // 0, or job_state_merged
    char mode;                        // 'S' or 'M'
    uint8_t hard_disk_mode;
    uint8_t end_mark;                 // always 26
    uint8_t options;                  // job options kept for -R (option_... bits); 0 today's behaviour
    uint16_t input_bytes_high;        // bits 32-47 of input_bytes; 0 for every job under 4 GB
};

// job_state once the final pass has written and closed the output: only the clean-up
// (removing the work files, the memo copy) is left. 0 is every other state of a job.
constexpr uint8_t job_state_merged = 1;

// The bits of the options byte. They describe the job, so a resumed job keeps them; how a
// run shows itself (progress lines) is no part of the job and is given to every run anew.
constexpr uint8_t option_lf_lines = 0x01;  // text files end their lines with LF alone
constexpr uint8_t option_stable = 0x02;    // records with equal keys keep their input order
constexpr uint8_t option_unique = 0x04;    // only the first of records with equal keys is written
// The output is the sort's input under some name: the final output goes through a temporary
// file that takes the input's place only once complete (disk/output_file.h).
constexpr uint8_t option_replaces_input = 0x08;
constexpr uint8_t known_options = option_lf_lines | option_stable | option_unique | option_replaces_input;

// The bytes of SORTPARM.DAT (the layout is disk/parameter_file's).
constexpr int parameter_block_size = 10532;
constexpr int dbase_work_buffer_size = 9400;
constexpr int dbase2_header_size = 521;
constexpr int32_t uncounted_mark = 0x0FFFFFFF;
constexpr int max_strings = 1023;
constexpr int largest_record_length = 4096;  // of fixed-length records, a dBase table's too
constexpr int max_merge_inputs = 5;

// ^Z: ends console input, a dBase table and the output written for either.
constexpr unsigned char end_of_data_mark = 0x1A;
// The buffer of the standard memory plan; also the size of a plain staging buffer, a merge
// probe block and the memo copy's buffer.
constexpr int32_t standard_buffer_size = 160000;
// Every record buffer ends in this many zeroed bytes, so that a key or a framing step
// reading past the last record (a 4,096-byte record and a 255-byte key) stays inside it.
constexpr int32_t record_guard_bytes = 4352;

}  // namespace morva
