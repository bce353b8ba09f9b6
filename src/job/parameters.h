// The job parameter block: everything a job needs to run or to be resumed.
// It is saved byte for byte as "SORTPARM.DAT", so its layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

namespace morva {

#pragma pack(push, 1)
struct KeyField {
    int32_t compare;    // written as 0 in files; the bound routines live in the key compare table
    int16_t start;      // 0-based byte offset, or 0-based field number for delimited records
    int16_t sequence;   // -1 ascending, +1 descending
    uint8_t length;     // 1..255
    char type;          // type code
    uint8_t reserved[2];
};

struct SortParameters {
    int32_t run_table[1025];        // element 0 is input_bytes, then the record count of each string
    int16_t record_length;          // -1 delimited, 0 lines, 1..4096 fixed
    int16_t string_count;
    int16_t max_record_length;
    int16_t dbase_header_length;
    KeyField key_table[32];
    unsigned char dbase_header[521];  // byte 0 is dbase_kind
    char file_names[19][256];         // 1..9 level-1 names, 10..18 level-2 names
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
#pragma pack(pop)

static_assert(sizeof(KeyField) == 12, "KeyField is 12 bytes on disk");
static_assert(sizeof(SortParameters) == 10532, "SortParameters is 10,532 bytes on disk");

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

constexpr int parameter_block_size = sizeof(SortParameters);
constexpr int dbase_work_buffer_size = 9400;
constexpr int dbase2_header_size = 521;
constexpr int32_t uncounted_mark = 0x0FFFFFFF;
constexpr int max_strings = 1023;
constexpr int largest_record_length = 4096;  // of fixed-length records, a dBase table's too
constexpr int max_merge_inputs = 5;
constexpr int file_name_size = 256;

// ^Z: ends console input, a dBase table and the output written for either.
constexpr unsigned char end_of_data_mark = 0x1A;
// The buffer of the standard memory plan; also the size of a plain staging buffer, a merge
// probe block and the memo copy's buffer.
constexpr int32_t standard_buffer_size = 160000;
// Every record buffer ends in this many zeroed bytes, so that a key or a framing step
// reading past the last record (a 4,096-byte record and a 255-byte key) stays inside it.
constexpr int32_t record_guard_bytes = 4352;

// The last users' stand-ins: src/dist and the tests of the parameter file and the work
// files still reach a job through these globals. `params` is the block of
// transitional_job() (job/job.h); the routines read or clear it as a Job's own members do,
// and job/line_framing.h has three more. Nothing else uses them; they go with those users.
extern SortParameters& params;
inline uint8_t dbase_kind() { return params.dbase_header[0]; }
inline bool unique_job() { return (params.options & option_unique) != 0; }
void reset_parameters();

}  // namespace morva
