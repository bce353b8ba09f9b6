// The job parameter block on disk: "SORTPARM.DAT" (and "db3parm.dat" with the header
// of a dBase III table), written at every checkpoint and read back to resume a job.
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Where each field of the job's record stands in SORTPARM.DAT; numbers little-endian.
namespace block_offset {
constexpr int run_table = 0;                          // 1,025 int32
constexpr int record_length = run_table + 4 * 1025;   // int16
constexpr int string_count = record_length + 2;       // int16
constexpr int max_record_length = string_count + 2;   // int16
constexpr int dbase_header_length = max_record_length + 2;  // int16
constexpr int key_table = dbase_header_length + 2;    // 32 keys of key_entry_size bytes
constexpr int key_entry_size = 12;                    // compare int32, start, sequence int16, length, type, 2 reserved
constexpr int dbase_header = key_table + 32 * key_entry_size;  // 521 bytes
constexpr int file_names = dbase_header + 521;        // 19 names of 256 bytes
constexpr int input_name = file_names + 19 * file_name_size;
constexpr int output_name = input_name + file_name_size;
constexpr int saved_replies = output_name + file_name_size;  // 128 bytes
constexpr int input_level = saved_replies + 128;
constexpr int pass_number = input_level + 1;
constexpr int input_drive = pass_number + 1;
constexpr int method = input_drive + 1;
constexpr int key_count = method + 1;
constexpr int work_file_count = key_count + 1;
constexpr int level1_drive = work_file_count + 1;
constexpr int level2_drive = level1_drive + 1;
constexpr int job_state = level2_drive + 1;
constexpr int mode = job_state + 1;
constexpr int hard_disk_mode = mode + 1;
constexpr int end_mark = hard_disk_mode + 1;
constexpr int options = end_mark + 1;
constexpr int input_bytes_high = options + 1;         // uint16
constexpr int end = input_bytes_high + 2;
}  // namespace block_offset

static_assert(block_offset::end == parameter_block_size, "SORTPARM.DAT is 10,532 bytes");
static_assert(block_offset::file_names == 5013 && block_offset::job_state == 10525 && block_offset::options == 10529,
              "the block's fields stand where earlier blocks have them");

// The job's record as the bytes of SORTPARM.DAT (parameter_block_size of them).
void encode_parameters(const SortParameters& block, unsigned char* bytes);

// The bytes of SORTPARM.DAT as the job's record, as they are: no check.
void decode_parameter_block(const unsigned char* bytes, SortParameters& block);

// Reads count bytes of a saved block into the job's record and checks it as -R does:
// nullptr when it describes a job this program can run, else a short text saying what is
// wrong (a block of fewer than parameter_block_size bytes among them).
const char* decode_parameters(const unsigned char* bytes, int count, Job& job);

// Writes the job's block to "SORTPARM.DAT" (through a temporary file renamed over it,
// so an interruption never leaves half a block). Stops the run on failure.
Status save_parameters(Job& job);

// Writes the first dbase_header_length bytes of the header image to "db3parm.dat", on
// stable storage, before the job's first save_parameters. A block of an earlier job is
// removed first, so that it is never resumed with this header.
Status save_dbase3_header(const Job& job, const unsigned char* dbase_work_buffer);

// Reads "sortparm.dat" into the job's block (and "db3parm.dat" for a dBase III job) and checks that the
// block describes a job this program can run; stops the run with exit code 4 if not.
Status load_parameters(Job& job, unsigned char* dbase_work_buffer);

// Returns nullptr when the block is sound, else a short text saying what is wrong.
const char* check_parameters(const Job& job);

// Removes "sortparm.dat" and "db3parm.dat"; a missing file is no error. The stop of a
// look-up of a name that failed.
Status delete_parameter_files();

// Removes a "SORTPARM.TMP" that a stopped save left behind (the next save would replace
// it, but a finished job saves nothing more); the stop of a look-up of its name that failed.
Status remove_stale_parameter_copy();

}  // namespace morva
