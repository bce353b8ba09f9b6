// Loading a chunk of records into the record buffers and entering each record's address
// in the record pointer table of the record store (record_store.h), from a file or from the user input routine.
//
// Records in memory: a line is its text with its CR LF overwritten by two NULs; a console
// line is its text and one NUL; a fixed-length record is its bytes as read.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/status.h"
#include "sort/record_store.h"

namespace morva {

class WorkerPool;
struct Job;

// The loads of one sort: the record store they fill and what one load hands the next
// (the unfinished line, the records and bytes taken so far), and how the lines of the
// chunk just loaded end. A run makes one; a new one starts with nothing kept.
class RecordLoader {
public:
    explicit RecordLoader(RecordStore& store) : store_(store) {}
    RecordLoader(const RecordLoader&) = delete;
    RecordLoader& operator=(const RecordLoader&) = delete;

    RecordStore& store() const { return store_; }

    // Fills entries 1..*count of the store's table. capacity: usable bytes of each buffer.
    // The pool's threads read large blocks and frame their lines.
    // channel -1 is the user input routine. Returns -1 when the input ended with this chunk
    // (the chunk may still hold records), any other value when more input may follow.
    Result<int> load_chunk(Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int record_length,
                           int16_t* max_record_length, int64_t* input_bytes);

    // Lines ended by CR LF (variable-length and delimited records): 1 or -1.
    Result<int> load_lines(Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel,
                           int16_t* max_record_length, int64_t* input_bytes);

    // Records of record_length bytes; dbase: a record position starting with 0x1A ends the table.
    // record_length or -1.
    Result<int> load_fixed(Job& job, WorkerPool& pool, int32_t* count, int32_t capacity, int channel, int record_length,
                           int64_t* input_bytes, bool dbase);

    // Console lines through user_input, into the first buffer only. A fixed-length job's line
    // shorter than the record is padded with blanks.
    Result<int> load_console(Job& job, int32_t* count, int32_t capacity, int record_length, int16_t* max_record_length,
                             int64_t* input_bytes);

    // Obtains the store anew for a larger chunk plan (RecordStore::obtain), with the
    // unfinished line kept between loads moved to the start of the new first buffer.
    Status obtain_keeping_unfinished_line(int32_t bytes_per_buffer, int32_t buffers, int32_t pointers);

    // Whether a line record of the chunk just loaded (lines or console lines) holds a NUL
    // byte. Such a line keeps all its bytes: its length is not that of its text up to the NUL.
    bool lines_hold_nul() const { return lines_hold_nul_; }

    // The bytes of a line record of the chunk just loaded, without its line end.
    int32_t line_length(const unsigned char* record) const;

private:
    void forget_line_bounds();
    Status keep_line_bounds(int32_t count, const unsigned char* const* ends, int end_count, int32_t end_bytes);

    RecordStore& store_;
    // The bytes of the line reader not yet taken: [tail_offset_, tail_end_) of buffer tail_buffer_.
    int tail_buffer_ = -1;
    int32_t tail_offset_ = 0;
    int32_t tail_end_ = 0;
    // Records taken by all loads of the run, for the message about an overlong line.
    int64_t records_taken_ = 0;
    // Bytes the line reader has read from the input: the file offset after the last read.
    int64_t line_bytes_read_ = 0;
    // A line that holds a NUL byte keeps all its bytes, so its end is not its first NUL. For
    // a chunk with such a line the loader keeps, in address order, the start of every line
    // record and, behind each buffer's last one, the start of what follows it: a record
    // ends line_end_bytes_ before the next entry.
    bool lines_hold_nul_ = false;
    std::vector<const unsigned char*> line_bounds_;
    int32_t line_end_bytes_ = 2;
};

// A line longer than a chunk can hold, after the records before it: its message, exit code 4.
Status too_long_line(int64_t limit, int64_t records);

}  // namespace morva
