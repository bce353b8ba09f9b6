// Buffered merge channels: up to nine input channels that read large blocks of a pass's
// input files and frame the records in them, and one output channel that collects
// records and writes them in large blocks. Buffers are sized from the sort's memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace morva {

class WorkerPool;

struct MergeChannel {
    unsigned char* buffer;
    uint32_t next;      // input: offset of the next record; output: bytes waiting
    uint32_t end;       // input: offset past the data held; output: flush threshold
    int32_t capacity;   // buffer size in bytes
    int32_t at_end;     // input: 1 once the file's data is exhausted
    int32_t handle;     // input: the file's handle
    // input: the file's name, for a read failure; output: the device text a failed write
    // names (nullptr: output_drive_text)
    const char* name = nullptr;
    // The buffer size that decides which lines are too long for the merge buffers
    // (0: capacity). A threaded pass reads into larger buffers; the rule stays the same.
    int32_t record_room = 0;
    int32_t helper = -1;       // input: its read-ahead file; output: 0 when written behind
    // input: the prefix image of the record read last when the read-ahead helper made it
    // (image_state 1; 2: that record has none; 0: not made, the merge makes it).
    uint8_t image_state = 0;
    uint64_t image = 0;
    uint32_t record_bytes = 0;   // input: the bytes of the current line record (it may hold a NUL)
    // input of a group merged side by side: the file offset its next read starts at (it
    // reads with its own position); -1: the handle's position.
    int64_t read_from = -1;
    int64_t buffer_offset = 0;   // then: the file offset of buffer[0]
    int64_t read_left = -1;      // then: the bytes it may still read (-1: up to the file's end)
    // input: k + 1 for the k-th file of a merge job (the user's, whose ^Z follows the rules
    // of disk/end_mark.h), 0 for a work file (whose ^Z is its own end mark).
    int8_t user_input = 0;
    int64_t received = 0;        // input: the file offset after the last byte the channel got
};

constexpr int merge_input_limit = 9;
constexpr int merge_output_channel = 9;
// Every input buffer ends in record_guard_bytes zeroed bytes (job/parameters.h), so a key
// that reaches past the last record of a buffer never reads outside the allocation.

// Entries 0-8 are the input channels of the current pass, entry 9 the output channel.
extern MergeChannel merge_channels[10];
// 1 when an input channel has no further record.
extern uint8_t channel_done[merge_input_limit];

// Releases every buffer and clears the channels (the state before a pass).
void reset_merge_channels();

// The allocator behind the merge buffers; tests replace it to make memory run short.
using MergeAllocator = void* (*)(size_t size);
void set_merge_allocator(MergeAllocator allocate);  // nullptr restores the usual one
void* merge_allocate(size_t size);

// The merge memory for a pass of `files` inputs: the larger of total_buffer_bytes (the
// sort's figure, or an earlier pass's) and a probe in blocks of 160,000 bytes (at most one
// per input file); stored in total_buffer_bytes.
int32_t merge_memory(int files);

// A line longer than the merge buffers hold: its message, exit code 1.
[[noreturn]] void refuse_line_beyond_merge_buffers(int64_t room);

// Opens the pass's input files (file_names entries input_level ..), obtains the buffers,
// fetches each first record into current_records and sets channel_done. Ends the run
// (exit code 1) when the memory does not allow the buffers. positions, when given, says
// where each file is read from (-1: from its end, the file is done).
void open_merge_inputs(WorkerPool& pool, MergeChannel* channels, int files, int input_level, char (*file_names)[256],
                       uint8_t* done, unsigned char** current_records, int record_length, unsigned dbase_kind,
                       const int64_t* positions = nullptr);

// A group or a range merged beside others on a worker thread (merge/side_merges.h) prints
// nothing and ends no run. While a scope is open on a thread, what it would show as progress
// goes into *progress, and anything that would print a message or fail a read or a write
// throws SideMergeAbandoned instead, so that the pass merges that group itself, which then
// prints and fails exactly where a pass without side merges does.
struct SideMergeAbandoned {};
class SideMergeScope {
public:
    explicit SideMergeScope(std::string* progress);
    ~SideMergeScope();
    SideMergeScope(const SideMergeScope&) = delete;
    SideMergeScope& operator=(const SideMergeScope&) = delete;
};

// Refills an input channel; a record cut off by the previous fill is carried to the front.
void fill_channel(int record_length, MergeChannel* channel);

// The next record of an input channel, or nullptr at the end of its data. A line record
// is its text followed by two NULs (in place of its CR LF); its bytes go to record_bytes.
unsigned char* read_record(MergeChannel* channel, int record_length, unsigned dbase_kind);

// Appends one record to the output channel; handle -1 sends it to the user output routine.
// line_bytes: a line record's bytes (its channel's record_bytes); -1 takes its text up to the NUL.
void put_record(int handle, const unsigned char* record, int record_length, MergeChannel* output,
                int64_t line_bytes = -1);

// Writes out what waits in the output channel; a pass's writes behind are all made.
void flush_channel(int handle, MergeChannel* output);

// Prints a progress line of a group writing to handle (print_progress): in a pass that
// writes a file behind, it is printed once the file holds what a pass without helpers
// has written by then. Only for groups whose comparisons print nothing.
void show_progress(int handle, const char* text);

// Before anything else is printed during a pass: waits for the writes behind, and reports one
// that failed, so the console shows what a pass without helper threads shows.
void settle_output();

// Closes the pass's input files and releases every buffer, the output's included.
void release_merge_channels(MergeChannel* channels, int files);

}  // namespace morva
