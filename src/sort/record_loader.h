// Loading a chunk of records into the record buffers and entering each record's address
// in the record pointer table of the record store (record_store.h), from a file or from the user input routine.
//
// Records in memory: a line is its text with its CR LF overwritten by two NULs; a console
// line is its text and one NUL; a fixed-length record is its bytes as read.
#pragma once
#include <cstdint>

#include "platform/status.h"

namespace morva {

class WorkerPool;
struct Job;

// Fills entries 1..*count of record_store's table. capacity: usable bytes of each buffer.
// The pool's threads read large blocks and frame their lines.
// channel -1 is the user input routine. Returns -1 when the input ended with this chunk
// (the chunk may still hold records), any other value when more input may follow.
Result<int> load_chunk(Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int record_length, int16_t* max_record_length,
               int64_t* input_bytes);

// Lines ended by CR LF (variable-length and delimited records): 1 or -1.
Result<int> load_lines(const Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int16_t* max_record_length, int64_t* input_bytes);

// Records of record_length bytes; dbase: a record position starting with 0x1A ends the table.
// record_length or -1.
Result<int> load_fixed(const Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int record_length, int64_t* input_bytes, bool dbase);

// Console lines through user_input, into the first buffer only. A fixed-length job's line
// shorter than the record is padded with blanks.
Result<int> load_console(int32_t* count, int32_t capacity, int record_length, int16_t* max_record_length,
                 int64_t* input_bytes);

// Obtains record_store anew for a larger chunk plan (record_store.obtain), with the
// unfinished line kept between loads moved to the start of the new first buffer.
Status obtain_keeping_unfinished_line(int32_t bytes_per_buffer, int32_t buffers, int32_t pointers);

// Whether a line record of the chunk just loaded (lines or console lines) holds a NUL
// byte. Such a line keeps all its bytes: its length is not that of its text up to the NUL.
bool chunk_lines_hold_nul();

// The bytes of a line record of the chunk just loaded, without its line end.
int32_t chunk_line_length(const unsigned char* record);

// A line longer than a chunk can hold, after the records before it: its message, exit code 4.
Status too_long_line(int64_t limit, int64_t records);

// Forgets the unfinished line kept between loads (the state at the start of a run).
void reset_record_loader();

}  // namespace morva
