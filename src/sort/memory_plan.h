// The memory plan of a sort: how large the record buffers and the pointer table are,
// from the machine's memory, the input's size and record length, and -U / -F.
#pragma once
#include <cstdint>

#include "platform/status.h"

namespace morva {

struct Job;

struct MemoryPlan {
    int32_t buffer_size;
    int32_t buffer_count;
    int32_t pointer_count;
    // The sort memory announced ("bytes will be used by sort"); for the start values, the
    // bytes their buffers and 4-byte slots count.
    int64_t share = 0;
};

// memory: the machine's memory figure T (not positive: unknown, the start values stand).
// input_size: S. record_length: L as stored (-1, 0 or n). console_input: the input has
// no size and is planned as one that does not fit. Writes the plan's lines to standard error.
// A -U / -F figure in kilobytes is used as it stands; one whose plan cannot hold a record
// stops the run (exit code 4).
Result<MemoryPlan> plan_memory(const Job& job, int64_t memory, int64_t size_of_input, int record_length, bool console_input);

// The longest line a sort's loading can take, as far as it can be known before the input's
// size: an input with a longer line does not fit in the sort memory, and the buffers of
// one that does not fit are smaller. Prints nothing.
int64_t longest_line_taken(const Job& job, int64_t memory, int record_length);

// The plan with factor times its record bytes and pointers, for a job that would otherwise
// need more strings than the run table holds. Buffers stay within their largest size; lines
// and fixed records take more buffers instead, console records stay in the first.
MemoryPlan enlarged_plan(const MemoryPlan& plan, int64_t factor, int record_length, bool console_input);

// Bytes a record buffer must hold for one record: L for fixed-length files, a line end
// for line files, one console line and its NUL for console input.
int32_t smallest_record_buffer(int record_length, bool console_input);

}  // namespace morva
