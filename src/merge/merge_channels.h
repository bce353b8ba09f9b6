// Buffered merge channels: up to nine input channels that read large blocks of a pass's
// input files and frame the records in them, and one output channel that collects
// records and writes them in large blocks. Buffers are sized from the sort's memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/job.h"
#include "keys/compare.h"
#include "platform/status.h"

namespace morva {

struct PassHelpers;  // the helper threads of a pass (merge_channels.cpp)
class WorkerPool;

// How a channel moves its bytes.
enum class ChannelKind : uint8_t {
    own_buffer,    // through its own buffer, at the handle's position
    read_ahead,    // input: in the blocks the pass's read-ahead helper reads (its file: helper)
    positional,    // input: through its own buffer, at its own offsets (read_from, read_left)
    write_behind,  // output: through a ring of buffers the pass's write-behind helper writes
};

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
    ChannelKind kind = ChannelKind::own_buffer;
    int32_t helper = -1;       // read_ahead: its file of the pass's read-ahead helper
    // input: the prefix image of the record read last when the read-ahead helper made it
    // (image_state 1; 2: that record has none; 0: not made, the merge makes it).
    uint8_t image_state = 0;
    uint64_t image = 0;
    uint32_t record_bytes = 0;   // input: the bytes of the current line record (it may hold a NUL)
    // positional (an input of a group merged side by side): the file offset its next read
    // starts at, the file offset of buffer[0], and the bytes it may still read (-1: up to
    // the file's end).
    int64_t read_from = 0;
    int64_t buffer_offset = 0;
    int64_t read_left = -1;
    // input: k + 1 for the k-th file of a merge job (the user's, whose ^Z follows the rules
    // of disk/end_mark.h), 0 for a work file (whose ^Z is its own end mark).
    int8_t user_input = 0;
    int64_t received = 0;        // input: the file offset after the last byte the channel got
    // The helper threads of the pass the channel belongs to (nullptr: none).
    PassHelpers* helpers = nullptr;
    // A channel of a group or range merged beside others on a worker thread (side_merges.h):
    // its progress lines go into *side_progress, and what would print a message or fail a
    // read or a write stops the channel instead, so that the pass merges that group itself,
    // which then prints and fails exactly where a pass without side merges does.
    std::string* side_progress = nullptr;
    // The run's job: how its lines end, where the channel notes data it leaves out, and the
    // job the user output routine writes for. Set when the channel is opened.
    Job* job = nullptr;
    // Why the channel stopped giving or taking records (read_record's nullptr, put_record's
    // false): a message and exit code for the run; for a side merge's channel only the fact.
    Status stop{};
};

constexpr int merge_input_limit = 9;
constexpr int merge_output_channel = 9;
// Every input buffer ends in record_guard_bytes zeroed bytes (job/parameters.h), so a key
// that reaches past the last record of a buffer never reads outside the allocation.

// The channels of a pass: entries 0-8 the input channels, entry 9 the output channel, and
// the helper threads they share. Owned by the pass and passed down; releases what it holds.
struct MergeChannels {
    MergeChannel channel[merge_output_channel + 1] = {};
    // 1 when an input channel has no further record.
    uint8_t done[merge_input_limit] = {};
    PassHelpers* helpers = nullptr;  // while the pass reads ahead and writes behind
    WorkerPool* pool = nullptr;      // the run's threads; none: the pass runs on this thread alone

    MergeChannel& output() { return channel[merge_output_channel]; }
    MergeChannels() = default;
    ~MergeChannels();
    MergeChannels(const MergeChannels&) = delete;
    MergeChannels& operator=(const MergeChannels&) = delete;
};

// The allocator behind the merge buffers; tests replace it to make memory run short.
using MergeAllocator = void* (*)(size_t size);
void set_merge_allocator(MergeAllocator allocate);  // nullptr restores the usual one
void* merge_allocate(size_t size);

// The merge memory for a pass of `files` inputs: the larger of total_buffer_bytes (the
// sort's figure, or an earlier pass's) and a probe in blocks of 160,000 bytes (at most one
// per input file); stored in total_buffer_bytes.
int32_t merge_memory(Job& job, int files);

// A line longer than the merge buffers hold: its message, exit code 1.
Status line_beyond_merge_buffers(int64_t room);

// Opens the pass's input files (file_names entries input_level ..), obtains the buffers,
// fetches each first record into current_records and sets done. Stops (exit code 1) when
// the memory does not allow the buffers. positions, when given, says where each file is
// read from (-1: from its end, the file is done).
Status open_merge_inputs(Job& job, const Comparator& comparator, MergeChannels& pass, int files, int input_level,
                         const FileSlot* file_names, unsigned char** current_records, int record_length,
                         unsigned dbase_kind, const int64_t* positions = nullptr);

// The stop of a side merge's channel: nothing is printed, the pass merges the group itself.
Status side_merge_abandoned();

// Refills an input channel; a record cut off by the previous fill is carried to the front.
// False when the channel stopped (its stop says why).
bool fill_channel(int record_length, MergeChannel* channel);

// The next record of an input channel, or nullptr at the end of its data or when the
// channel stopped (its stop is then set). A line record is its text followed by two NULs
// (in place of its CR LF); its bytes go to record_bytes.
unsigned char* read_record(MergeChannel* channel, int record_length, unsigned dbase_kind);

// Appends one record to the output channel; handle -1 sends it to the user output routine.
// line_bytes: a line record's bytes (its channel's record_bytes); -1 takes its text up to the NUL.
// False when the channel stopped (a side merge's failed write).
bool put_record(int handle, const unsigned char* record, int record_length, MergeChannel* output,
                int64_t line_bytes = -1);

// Writes out what waits in the output channel; a pass's writes behind are all made.
// False when the channel stopped.
bool flush_channel(int handle, MergeChannel* output);

// Prints a progress line of a group writing to handle through output (print_progress): in
// a pass that writes a file behind, it is printed once the file holds what a pass without
// helpers has written by then; a side merge keeps it. Only for groups whose comparisons
// print nothing.
void show_progress(MergeChannel* output, int handle, const char* text);

// Before anything else is printed during a pass: waits for the writes behind the channel's
// pass, and reports one that failed, so the console shows what a pass without helper
// threads shows. A side merge's channel prints nothing: it is stopped as abandoned, and
// the result is false.
bool settle_output(MergeChannel* channel);

// Closes the pass's input files and releases every buffer, the output's included.
void release_merge_channels(MergeChannels& pass, int files);

}  // namespace morva
